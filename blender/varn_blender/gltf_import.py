"""Blender's own glTF importer, run for varn's GLB files: the arrays of a model's groups, or a whole scene (maps).

Blender 3.4's importer still names numpy.bool, which NumPy 1.24 removed; the alias is set for the importer's run
only and taken away after it."""

from __future__ import annotations

import contextlib
import json
import re
import struct
from typing import Dict, List

import bpy
import numpy as np

from .scene import GroupArrays

_DATA = ("objects", "meshes", "materials", "images", "textures", "armatures", "actions", "node_groups", "cameras",
         "lights", "collections")
# varn names the node of render set R's mesh "set_R" (Blender adds ".001" and the like to names taken).
_SET = re.compile(r"^set_(\d+)(?:\.\d+)?$")


@contextlib.contextmanager
def numpy_bool_alias():
    had = "bool" in np.__dict__
    previous = np.__dict__.get("bool")
    np.bool = bool
    try:
        yield
    finally:
        if had:
            np.bool = previous
        else:
            del np.bool


def import_gltf(path: str) -> Dict[str, list]:
    """Runs the importer on path; returns the datablocks it made, by kind."""
    before = {kind: set(getattr(bpy.data, kind)) for kind in _DATA}
    with numpy_bool_alias():
        result = bpy.ops.import_scene.gltf(filepath=path, import_shading="NORMALS")
    if "FINISHED" not in result:
        raise RuntimeError(f"Blender's glTF importer did not finish on {path}")
    return {kind: [d for d in getattr(bpy.data, kind) if d not in before[kind]] for kind in _DATA}


def remove(made: Dict[str, list]) -> None:
    for kind in _DATA:
        collection = getattr(bpy.data, kind)
        for block in made.get(kind, []):
            with contextlib.suppress(ReferenceError):
                collection.remove(block)


def _vertex_values(mesh, corners: np.ndarray, values: np.ndarray, width: int) -> np.ndarray:
    out = np.zeros((len(mesh.vertices), width), np.float32)
    out[corners] = values.reshape(-1, width)
    return out


def mesh_arrays(mesh, obj=None) -> GroupArrays:
    """A mesh of triangles as one group's arrays: the vertices as they are, loop values back on their vertices."""
    n, loops = len(mesh.vertices), len(mesh.loops)
    positions = np.empty(n * 3, np.float32)
    mesh.vertices.foreach_get("co", positions)
    corners = np.empty(loops, np.int32)
    mesh.loops.foreach_get("vertex_index", corners)
    mesh.calc_normals_split()
    normals = np.empty(loops * 3, np.float32)
    mesh.loops.foreach_get("normal", normals)
    uvs = []
    for layer in mesh.uv_layers:
        values = np.empty(loops * 2, np.float32)
        layer.data.foreach_get("uv", values)
        uvs.append(_vertex_values(mesh, corners, values, 2))
    colours = None
    if len(mesh.color_attributes):
        attribute = mesh.color_attributes[0]
        values = np.empty(len(attribute.data) * 4, np.float32)
        attribute.data.foreach_get("color", values)
        colours = (_vertex_values(mesh, corners, values, 4) if attribute.domain == "CORNER"
                   else values.reshape(-1, 4))
    bones = weights = names = None
    if obj is not None and len(obj.vertex_groups):
        names = [group.name for group in obj.vertex_groups]
        bones, weights = _influences(mesh)
    return GroupArrays(positions=positions.reshape(-1, 3), triangles=corners.reshape(-1, 3),
                       normals=_vertex_values(mesh, corners, normals, 3), uvs=uvs[0] if uvs else None,
                       uv2=uvs[1] if len(uvs) > 1 else None, colours=colours, bone_indices=bones,
                       bone_weights=weights, bone_names=names)


def _influences(mesh):
    """Per vertex: its three heaviest vertex groups (indices into the object's groups) and their weights. The
    importer keeps a skin's weights only in vertex groups, which Python reads vertex by vertex."""
    bones = np.zeros((len(mesh.vertices), 3), np.int32)
    weights = np.zeros((len(mesh.vertices), 3), np.float64)
    for vertex in mesh.vertices:
        heaviest = sorted(((g.weight, g.group) for g in vertex.groups if g.weight > 0), reverse=True)[:3]
        for k, (weight, group) in enumerate(heaviest):
            bones[vertex.index, k], weights[vertex.index, k] = group, weight
    return bones, weights


def _split(whole: GroupArrays, materials: np.ndarray) -> List[GroupArrays]:
    """A render set's mesh cut into its groups: each glTF primitive (a group) is one material slot, in order, and
    keeps its own vertices."""
    out = []
    for slot in np.unique(materials):
        triangles = whole.triangles[materials == slot]
        used = np.unique(triangles)
        remap = np.full(len(whole.positions), -1, np.int32)
        remap[used] = np.arange(len(used), dtype=np.int32)
        pick = lambda values: None if values is None else values[used]  # noqa: E731
        out.append(GroupArrays(positions=whole.positions[used], triangles=remap[triangles],
                               normals=pick(whole.normals), uvs=pick(whole.uvs), uv2=pick(whole.uv2),
                               colours=pick(whole.colours), bone_indices=pick(whole.bone_indices),
                               bone_weights=pick(whole.bone_weights), bone_names=whole.bone_names))
    return out


def _triangle_counts(path: str) -> Dict[int, List[int]]:
    """The triangles of each primitive of render set R's mesh, by R, from the GLB's JSON: Blender's importer makes
    one mesh of a glTF mesh's primitives, their triangles one after another, and keeps no mark of where each one
    starts when they share a material (or have none)."""
    with open(path, "rb") as f:
        data = f.read()
    length = struct.unpack_from("<I", data, 12)[0]
    doc = json.loads(data[20:20 + length])
    out: Dict[int, List[int]] = {}
    for node in doc.get("nodes", []):
        match = _SET.match(node.get("name", ""))
        if match and "mesh" in node:
            primitives = doc["meshes"][node["mesh"]]["primitives"]
            out[int(match[1])] = [doc["accessors"][p["indices"]]["count"] // 3 for p in primitives]
    return out


def groups_of_glb(path: str) -> List[List[GroupArrays]]:
    """The groups of varn's GLB of a model, by render set, from the meshes Blender's importer makes of it (one
    object per render set, its primitives the groups); every datablock the importer made is removed again."""
    counts = _triangle_counts(path)
    made = import_gltf(path)
    try:
        found: Dict[int, List[GroupArrays]] = {}
        for obj in made["objects"]:
            match = _SET.match(obj.name)
            if obj.type == "MESH" and match:
                mesh = obj.data
                primitives = counts.get(int(match[1]), [])
                if sum(primitives) == len(mesh.polygons):
                    materials = np.repeat(np.arange(len(primitives), dtype=np.int32), primitives)
                else:  # the importer dropped faces: the material slots still tell the groups apart
                    materials = np.zeros(len(mesh.polygons), np.int32)
                    mesh.polygons.foreach_get("material_index", materials)
                found[int(match[1])] = _split(mesh_arrays(mesh, obj), materials)
        sets = max(found) + 1 if found else 0
        return [found.get(s, []) for s in range(sets)]
    finally:
        remove(made)


def png_pixels(path: str) -> np.ndarray:
    """A PNG's pixels as RGBA uint8, rows top to bottom."""
    image = bpy.data.images.load(path, check_existing=False)
    try:
        width, height = image.size
        values = np.empty(width * height * 4, np.float32)
        image.pixels.foreach_get(values)
        return np.flipud(np.round(values.reshape(height, width, 4) * 255.0).astype(np.uint8))
    finally:
        bpy.data.images.remove(image)


def write_png(pixels: np.ndarray, path: str) -> None:
    """RGBA uint8 pixels (rows top to bottom) as a PNG file, through a scratch image."""
    height, width = pixels.shape[:2]
    image = bpy.data.images.new("varn-scratch", width, height, alpha=True)
    try:
        image.pixels.foreach_set((np.flipud(pixels).astype(np.float32) / 255.0).ravel())
        image.filepath_raw = path
        image.file_format = "PNG"
        image.save()
    finally:
        bpy.data.images.remove(image)
