"""Import: a model (its primitives file or its visual), a .model object with its levels of detail, a space file, or
any of them inside a game installation, into the scene; nothing is added when reading fails."""

from __future__ import annotations

import os
import shutil
import tempfile
from dataclasses import dataclass
from typing import List, Optional, Tuple

import bpy

from . import game
from .engines import EngineError, Source
from .scene import PROPERTY_PREFIX, ModelInput, build_model


@dataclass
class Options:
    textures: bool = True
    lods: bool = True  # every level of a .model (else the first)
    game_folder: str = ""


class DiskFiles:
    """Files beside a model on disk; resource paths are looked up below the res/ folder that holds it, else below
    its folder and the folders above."""

    def __init__(self, near: str) -> None:
        self.near = near

    def find(self, resource: str) -> Optional[str]:
        for candidate in game.texture_candidates(resource, self.near):
            found = game.find_case(candidate)
            if os.path.isfile(found):
                return found
        return None

    def source(self, path: str) -> Tuple[Source, str]:
        return path, path


class GameFiles:
    """Files of a game installation by their path below res/."""

    def __init__(self, engine, folder: str) -> None:
        self.engine = engine
        self.folder = folder
        self.handle = engine.open_game(folder)

    def find(self, resource: str) -> Optional[str]:
        resource = resource.replace("\\", "/").lstrip("/")
        return resource if self.engine.game_exists(self.handle, resource) else None

    def source(self, path: str) -> Tuple[Source, str]:
        return self.engine.game_read(self.handle, path), path


def _companions(files, path: str) -> Tuple[str, str]:
    """(primitives, visual) of a primitives file or a visual."""
    exists = (lambda p: files.find(p) is not None) if isinstance(files, GameFiles) else os.path.exists
    stem, ext = game.split_extension(path)
    if ext.lower() in game.VISUAL_EXTENSIONS:
        return game.primitives_of(path, exists), path
    return path, game.visual_of(path, exists)


def read_model(engine, files, path: str) -> ModelInput:
    primitives, visual = _companions(files, path)
    if isinstance(files, DiskFiles):
        primitives, visual = game.find_case(primitives), game.find_case(visual)
    p_source, p_name = files.source(primitives)
    v_source, v_name = files.source(visual)
    render_sets = engine.read_model(p_source, p_name, v_source, v_name)
    info = game.read_visual(engine.read_xml(v_source, v_name))
    primitive_bytes = p_source if isinstance(p_source, bytes) else engine.read_bytes(p_source)
    game.vertex_formats(primitive_bytes, info)
    name = os.path.basename(game.split_extension(primitives)[0])
    return ModelInput(name=name, render_sets=render_sets, visual=info, source=path)


def texture_loader(engine, files, warnings: List[str]):
    def load(texture: str):
        found = files.find(texture)
        if found is None:
            warnings.append(f"texture {texture} is not there")
            return None
        source, name = files.source(found)
        try:
            return engine.read_dds(source, name), os.path.basename(texture)
        except EngineError as e:
            warnings.append(str(e))
            return None
    return load


def _model_files(files, resource: str) -> Optional[str]:
    for ext in (".primitives_processed", ".primitives"):
        found = files.find(resource + ext)
        if found is not None:
            return found
    visual = files.find(resource + ".visual_processed") or files.find(resource + ".visual")
    return visual


class Importer:
    """One import: reads everything first, then builds; a failure before building leaves the scene as it was."""

    def __init__(self, engine, options: Options) -> None:
        self.engine = engine
        self.options = options
        self.warnings: List[str] = []

    def _files(self, path: str, in_game: bool):
        if in_game:
            return GameFiles(self.engine, self.options.game_folder)
        return DiskFiles(path)

    def run(self, path: str, collection, in_game: bool = False):
        files = self._files(path, in_game)
        lower = path.lower()
        if lower.endswith(".model"):
            return self._model_object(files, path, collection)
        if lower.endswith(".bin") or lower.endswith(".space"):
            if in_game:
                return self._space_in_game(files, path, collection)
            return self._space(path, collection)
        model = read_model(self.engine, files, path)
        return [self._build(model, files, collection)]

    def _build(self, model: ModelInput, files, collection):
        loader = texture_loader(self.engine, files, self.warnings) if self.options.textures else (lambda _t: None)
        return build_model(model, loader, collection)

    def _model_object(self, files, path: str, collection):
        def read_xml(p: str):
            source, name = files.source(p)
            return self.engine.read_xml(source, name)

        def resolve(resource: str) -> Optional[str]:
            found = files.find(resource + ".model")
            if found is None:
                raise game.GameFileError(f"{path}: the level {resource}.model is not there")
            return found

        levels = game.model_chain(path, read_xml, resolve)
        if not self.options.lods:
            levels = levels[:1]
        models = []
        for level in levels:
            found = _model_files(files, level.visual)
            if found is None:
                raise game.GameFileError(f"{level.path}: its visual {level.visual} is not there")
            models.append((level, read_model(self.engine, files, found)))
        name = os.path.basename(game.split_extension(path)[0])
        roots = []
        for number, (level, model) in enumerate(models):
            lod = bpy.data.collections.new(f"{name}_lod{number}")
            collection.children.link(lod)
            root = self._build(model, files, lod)
            root.name = f"{name}_lod{number}"
            root[PROPERTY_PREFIX + "model"] = level.path
            root[PROPERTY_PREFIX + "lod"] = number
            if level.extent is not None:
                root[PROPERTY_PREFIX + "extent"] = level.extent
            if number > 0:
                lod.hide_viewport = True
                lod.hide_render = True
            roots.append(root)
        return roots

    def _space_in_game(self, files, path: str, collection):
        data, _name = files.source(path)
        folder = tempfile.mkdtemp(prefix="varn-space-")
        try:
            local = os.path.join(folder, os.path.basename(path))
            with open(local, "wb") as f:
                f.write(data)
            roots = self._space(local, collection)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        for root in roots:
            root[PROPERTY_PREFIX + "source"] = path
        return roots

    def _space(self, path: str, collection):
        from . import gltf_import
        folder = tempfile.mkdtemp(prefix="varn-map-")
        glb = os.path.join(folder, "map.glb")
        try:
            self.engine.map_glb(path, glb, self.options.game_folder or None)
            made = gltf_import.import_gltf(glb)
            for image in made["images"]:
                if image.has_data and not image.packed_file:
                    image.pack()  # the textures came in the scene's folder, which goes away
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        # The importer links into the active collection: move the map's objects into its own.
        space = bpy.data.collections.new(os.path.basename(path))
        collection.children.link(space)
        for obj in made["objects"]:
            for owner in list(obj.users_collection):
                owner.objects.unlink(obj)
            space.objects.link(obj)
        roots = [o for o in made["objects"] if o.parent is None]
        for root in roots:
            root[PROPERTY_PREFIX + "source"] = path
        return roots
