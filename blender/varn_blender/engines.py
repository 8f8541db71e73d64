"""The two ways the add-on reaches varn: the `varn` Python module, when Blender's Python imports it, or the `varn`
command (for a Blender whose Python cannot load the module). Both give the same arrays and element trees, so the
objects they make are the same."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET
from typing import List, Optional, Sequence, Tuple, Union

import numpy as np

from . import game
from .scene import GroupArrays

Source = Union[str, bytes]  # a path, or a file's bytes


class EngineError(Exception):
    """varn's message for a file it cannot read or write."""


def _groups_from_records(render_set) -> List[GroupArrays]:
    flip = game.RECORDS_TO_BLENDER.astype(np.float32)
    out = []
    for g in render_set.groups:
        if g.positions is None:
            continue
        colours = None
        if g.colours is not None:
            c = g.colours.astype(np.float32) / 255.0
            colours = c[:, [2, 1, 0, 3]]  # the engine's 32-bit colour is B G R A in memory
        uv2 = None
        if g.uv2 is not None:
            uv2 = g.uv2.astype(np.float32)
            uv2[:, 1] = 1.0 - uv2[:, 1]
        out.append(GroupArrays(
            positions=g.positions.astype(np.float32) * flip,
            triangles=g.triangles,
            normals=None if g.normals is None else g.normals.astype(np.float32) * flip,
            uvs=None if g.uvs is None else g.uvs.astype(np.float32),
            uv2=uv2, colours=colours,
            bone_indices=g.bone_indices, bone_weights=g.bone_weights))
    return out


class ModuleEngine:
    """The varn module, in Blender's own Python."""
    name = "module"

    def __init__(self) -> None:
        import varn  # noqa: F401 (ImportError: the module is not importable here)
        self.varn = varn

    def _guard(self, call, *args, **kwargs):
        try:
            return call(*args, **kwargs)
        except self.varn.Error as e:
            raise EngineError(str(e)) from e

    def read_bytes(self, path: str) -> bytes:
        with open(path, "rb") as f:
            return f.read()

    def read_xml(self, source: Source, name: str) -> ET.Element:
        return self._guard(lambda: self.varn.read_xml(source, name=name if isinstance(source, bytes) else None)
                           .to_etree())

    def read_model(self, primitives: Source, p_name: str, visual: Source, v_name: str) -> List[List[GroupArrays]]:
        model = self._guard(self.varn.read_model, primitives, visual,
                            primitives_name=p_name if isinstance(primitives, bytes) else None,
                            visual_name=v_name if isinstance(visual, bytes) else None)
        return [_groups_from_records(s) for s in model.render_sets]

    def read_dds(self, source: Source, name: str) -> np.ndarray:
        return self._guard(self.varn.read_dds, source, name=name if isinstance(source, bytes) else None).pixels

    def map_glb(self, space: str, output: str, game_folder: Optional[str]) -> None:
        packages = self._guard(self.varn.Packages, game_folder) if game_folder else None
        self._guard(self.varn.write_map, space, output, game=packages)

    def write_dds(self, pixels: np.ndarray, path: str, normal_map: bool) -> None:
        writer = getattr(self.varn, "write_dds", None)
        if writer is None:
            raise EngineError("this varn module writes no DDS")
        self._guard(writer, pixels, path, normal_map=normal_map)

    def pack_xml(self, root: ET.Element, path: str) -> None:
        def convert(e: ET.Element):
            return self.varn.Element(e.tag, e.text, {}, None, [convert(c) for c in e])
        self._guard(self.varn.pack_xml, convert(root), path)

    def write_model(self, model, primitives: str, visual: str, formats: List[str], packed: bool) -> None:
        """Writes the model with each render set in its own vertex format (a module without per-set formats: the
        first set's for all)."""
        try:
            self._guard(self.varn.write_game_model, model, primitives, visual, packed_visual=packed, formats=formats)
        except TypeError:
            self._guard(self.varn.write_game_model, model, primitives, visual, format=formats[0] if formats else "",
                        packed_visual=packed)

    # Installation files.
    def open_game(self, folder: str):
        return self._guard(self.varn.Packages, folder)

    def game_read(self, handle, path: str) -> bytes:
        return self._guard(handle.open, path)

    def game_exists(self, handle, path: str) -> bool:
        return handle.find(path) is not None

    def game_models(self, handle) -> List[str]:
        return [p for p in self._guard(lambda: list(handle.walk(""))) if p.lower().endswith(
            game.MODEL_EXTENSIONS + (".model",))]


class CommandEngine:
    """The `varn` command: GLB through Blender's glTF importer for geometry, the verbs for the rest."""
    name = "command"

    def __init__(self, program: str) -> None:
        found = shutil.which(program) if program else None
        if not found:
            raise EngineError(f"the varn command '{program}' is not there (set its path in the add-on's preferences)")
        self.program = found
        self.temp = tempfile.mkdtemp(prefix="varn-blender-")

    def close(self) -> None:
        shutil.rmtree(self.temp, ignore_errors=True)

    def run(self, *args: str, names: Sequence[Tuple[str, str]] = ()) -> bytes:
        done = subprocess.run([self.program, *args], stdin=subprocess.DEVNULL, capture_output=True)
        if done.returncode != 0:
            message = done.stderr.decode("utf-8", "replace").strip()
            for temp, name in names:
                message = message.replace(temp, name)
            lines = [line for line in message.splitlines() if not re.fullmatch(r"\d+ converted, \d+ failed", line)]
            raise EngineError("\n".join(lines) or f"varn {args[0]} failed with status {done.returncode}")
        return done.stdout

    def _file(self, source: Source, name: str) -> Tuple[str, List[Tuple[str, str]]]:
        if isinstance(source, str):
            return source, []
        folder = tempfile.mkdtemp(dir=self.temp)
        path = os.path.join(folder, os.path.basename(name.replace("\\", "/")) or "file")
        with open(path, "wb") as f:
            f.write(source)
        return path, [(path, name)]

    def read_bytes(self, path: str) -> bytes:
        with open(path, "rb") as f:
            return f.read()

    def read_xml(self, source: Source, name: str) -> ET.Element:
        path, names = self._file(source, name)
        text = self.run("xml", path, names=names)
        try:
            return ET.fromstring(text)
        except ET.ParseError as e:
            raise EngineError(f"{name}: varn xml gave text that does not parse: {e}") from e

    def read_model(self, primitives: Source, p_name: str, visual: Source, v_name: str) -> List[List[GroupArrays]]:
        from . import gltf_import
        names: List[Tuple[str, str]] = []
        if isinstance(primitives, bytes) or isinstance(visual, bytes):
            folder = tempfile.mkdtemp(dir=self.temp)
            p_path = os.path.join(folder, os.path.basename(p_name))
            v_path = os.path.join(folder, os.path.basename(game.visual_of(p_name, lambda _p: False)))
            for path, data in ((p_path, primitives), (v_path, visual)):
                if isinstance(data, str):
                    shutil.copyfile(data, path)
                else:
                    with open(path, "wb") as f:
                        f.write(data)
            names = [(p_path, p_name), (v_path, v_name)]
            primitives = p_path
        out = os.path.join(tempfile.mkdtemp(dir=self.temp), "model.glb")
        self.run("convert", "--format", "glb", "--no-material", "-o", out, primitives, names=names)
        return gltf_import.groups_of_glb(out)

    def read_dds(self, source: Source, name: str) -> np.ndarray:
        from . import gltf_import
        path, names = self._file(source, name)
        png = os.path.join(tempfile.mkdtemp(dir=self.temp), "texture.png")
        self.run("texture", path, "-o", png, names=names)
        return gltf_import.png_pixels(png)

    def map_glb(self, space: str, output: str, game_folder: Optional[str]) -> None:
        self.run("map", space, "-o", output, *(["--game", game_folder] if game_folder else []))

    def write_dds(self, pixels: np.ndarray, path: str, normal_map: bool) -> None:
        from . import gltf_import
        png = os.path.join(tempfile.mkdtemp(dir=self.temp), "texture.png")
        gltf_import.write_png(pixels, png)
        self.run("texture", png, "-o", path, *(["--format", "bc5"] if normal_map else []), names=[(png, path)])

    def pack_xml(self, root: ET.Element, path: str) -> None:
        text = os.path.join(tempfile.mkdtemp(dir=self.temp), "visual.xml")
        ET.ElementTree(root).write(text, encoding="utf-8")
        self.run("xml", "--pack", text, "-o", path)

    def write_model(self, glb: str, stem: str, vertex_format: str, processed: bool, packed: bool) -> None:
        args = ["import", glb, "-o", stem]
        if vertex_format:
            args += ["--format", vertex_format]
        if processed:
            args.append("--processed")
        if not packed:
            args.append("--plain-visual")
        self.run(*args)

    # Installation files.
    def open_game(self, folder: str):
        if not os.path.isdir(os.path.join(folder, "res")):
            raise EngineError(f"{folder}: not a game installation (it has no res folder)")
        return folder

    def game_read(self, handle, path: str) -> bytes:
        return self.run("pkg", "--game", handle, "cat", path)

    def game_exists(self, handle, path: str) -> bool:
        done = subprocess.run([self.program, "pkg", "--game", handle, "find", path], stdin=subprocess.DEVNULL,
                              capture_output=True)
        return done.returncode == 0 and bool(done.stdout.strip())

    def game_models(self, handle) -> List[str]:
        listing = self.run("pkg", "--game", handle, "ls", "-r", "-0", "")
        return [p for p in listing.decode("utf-8", "replace").split("\0")
                if p.lower().endswith(game.MODEL_EXTENSIONS + (".model",))]


def choose(preference: str, program: str):
    """The engine the preferences ask for: "module", "command", or "auto" (the module when it imports, else the
    command)."""
    if preference in ("auto", "module"):
        try:
            return ModuleEngine()
        except ImportError as e:
            if preference == "module":
                raise EngineError(f"the varn module cannot be imported in Blender's Python: {e}") from e
    return CommandEngine(program or "varn")
