"""What the add-on knows of the game's files without Blender: how the files of a model find each other (in any
letter case), what a visual says beyond the geometry (effects, material properties, render sets, the node tree),
the vertex format of each render set, the level-of-detail chain of a .model file, and the axes.

Nothing here imports bpy, so the same code serves both engines and runs under a plain Python."""

from __future__ import annotations

import os
import struct
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple

import numpy as np

# The records are right-handed with z up and +y toward the back; glTF has them as (-x, z, y), and Blender's z-up
# view of glTF's y-up is (x, -z, y): together a records point (x, y, z) is (-x, -y, z) in Blender, a turn half way
# round the up axis, so triangles keep their winding.
RECORDS_TO_BLENDER = np.array([-1.0, -1.0, 1.0])

# The visual's node transforms are in the axes the game stores, where the records exchange the second and third:
# stored (s0, s1, s2) is records (s0, s2, s1), which Blender has as (-s0, -s2, s1).
STORED_TO_BLENDER = np.array([[-1.0, 0.0, 0.0], [0.0, 0.0, -1.0], [0.0, 1.0, 0.0]])

MODEL_EXTENSIONS = (".primitives", ".primitives_processed")
VISUAL_EXTENSIONS = (".visual", ".visual_processed")
MAX_LOD_DEPTH = 64


class GameFileError(Exception):
    """A file of the game that the add-on cannot use; the text says which and why."""


def find_case(path: str) -> str:
    """The path as it exists: its exact spelling, else the one name in its folder that differs only in letter case.
    Two such names are an error naming both; none gives the path unchanged (the reader reports it missing)."""
    if os.path.exists(path):
        return path
    folder, name = os.path.split(path)
    try:
        entries = os.listdir(folder or ".")
    except OSError:
        return path
    matches = sorted(e for e in entries if e.lower() == name.lower())
    if len(matches) > 1:
        raise GameFileError(f"{path}: more than one file differs only in letter case: {', '.join(matches)}")
    return os.path.join(folder, matches[0]) if matches else path


def split_extension(path: str) -> Tuple[str, str]:
    stem, ext = os.path.splitext(path)
    return stem, ext


def visual_of(primitives: str, exists: Callable[[str], bool] = os.path.exists) -> str:
    """The visual beside a primitives file, as it exists in any letter case: x.primitives pairs with x.visual,
    x.primitives_processed with x.visual_processed."""
    stem, ext = split_extension(primitives)
    wanted = ".visual_processed" if ext.lower() == ".primitives_processed" else ".visual"
    for candidate in (stem + wanted, stem + (wanted.upper() if ext.isupper() else wanted)):
        if exists(candidate):
            return candidate
    return find_case(stem + wanted) if exists is os.path.exists else stem + wanted


def primitives_of(visual: str, exists: Callable[[str], bool] = os.path.exists) -> str:
    """The primitives file a visual describes."""
    stem, ext = split_extension(visual)
    wanted = ".primitives_processed" if ext.lower() == ".visual_processed" else ".primitives"
    if exists(stem + wanted):
        return stem + wanted
    return find_case(stem + wanted) if exists is os.path.exists else stem + wanted


def res_root_of(path: str) -> Optional[str]:
    """The res/ folder that holds a file, or None when no folder above it is called res."""
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        if os.path.basename(folder).lower() == "res":
            return folder
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def texture_candidates(texture: str, model_path: str) -> List[str]:
    """Where a texture path of a visual may be on disk: below the res/ folder that holds the model, else below the
    model's folder and each folder above it. The texture path never climbs out of the folder it is taken from."""
    parts = texture.replace("\\", "/").split("/")
    if texture.startswith("/") or ".." in parts or (parts and ":" in parts[0]):
        return []
    out = []
    root = res_root_of(model_path)
    if root is not None:
        out.append(os.path.join(root, *parts))
    folder = os.path.dirname(os.path.abspath(model_path))
    for _ in range(8):
        out.append(os.path.join(folder, *parts))
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    return out


def dds_name(texture: str) -> str:
    """The texture as the game loads it: every ".tga" is the ".dds" of the same name."""
    return texture.replace(".tga", ".dds")


# ---- The visual ----

@dataclass
class MaterialInfo:
    """A group's material as its visual holds it: the element itself (written back on export) and its values."""
    identifier: str
    fx: str
    properties: List[Tuple[str, str, str]]  # (name, type tag, value text), in document order
    element: ET.Element

    def texture(self, name: str) -> Optional[str]:
        for prop, kind, value in self.properties:
            if prop == name and kind == "Texture":
                return value
        return None

    def value(self, name: str) -> Optional[str]:
        for prop, _kind, value in self.properties:
            if prop == name:
                return value
        return None

    @property
    def textures(self) -> List[Tuple[str, str]]:
        return [(prop, value) for prop, kind, value in self.properties if kind == "Texture" and value]


@dataclass
class RenderSetInfo:
    nodes: List[str]
    vertices: str
    primitive: str
    stream: Optional[str]
    materials: List[MaterialInfo]
    vertex_format: str = ""


@dataclass
class NodeInfo:
    name: str
    matrix: np.ndarray  # 4 x 4, Blender's axes, column vectors
    children: List["NodeInfo"] = field(default_factory=list)


@dataclass
class VisualInfo:
    render_sets: List[RenderSetInfo]
    nodes: List[NodeInfo]
    root: ET.Element


def _text(element: Optional[ET.Element]) -> str:
    return (element.text or "").strip() if element is not None else ""


def _property(prop: ET.Element) -> Tuple[str, str, str]:
    name = (prop.text or "").strip()
    kids = list(prop)
    if not kids:
        return name, "", ""
    return name, kids[0].tag, (kids[0].text or "").strip()


def read_material(element: ET.Element) -> MaterialInfo:
    return MaterialInfo(identifier=_text(element.find("identifier")), fx=_text(element.find("fx")),
                        properties=[_property(p) for p in element.findall("property")], element=element)


def node_matrix(transform: Optional[ET.Element]) -> np.ndarray:
    """A node's transform (rows: the images of the stored axes, then the translation) in Blender's axes."""
    out = np.identity(4)
    if transform is None:
        return out
    rows = []
    for r in range(4):
        try:
            values = [float(v) for v in _text(transform.find(f"row{r}")).split()]
        except ValueError:
            return out
        if len(values) < 3 or not all(np.isfinite(values[:3])):
            return out
        rows.append(values[:3])
    m = np.array(rows)
    linear = STORED_TO_BLENDER @ m[:3].T @ STORED_TO_BLENDER.T
    out[:3, :3] = linear
    out[:3, 3] = STORED_TO_BLENDER @ m[3]
    return out


def _nodes(parent: ET.Element, depth: int = 0) -> List[NodeInfo]:
    if depth > 256:
        raise GameFileError("scene nodes nested more than 256 deep")
    out = []
    for node in parent.findall("node"):
        out.append(NodeInfo(_text(node.find("identifier")), node_matrix(node.find("transform")),
                            _nodes(node, depth + 1)))
    return out


def read_visual(root: ET.Element) -> VisualInfo:
    sets = []
    for render_set in root.findall("renderSet"):
        geometry = render_set.find("geometry")
        if geometry is None:
            geometry = ET.Element("geometry")
        stream = geometry.find("stream")
        sets.append(RenderSetInfo(
            nodes=[_text(n) for n in render_set.findall("node")], vertices=_text(geometry.find("vertices")),
            primitive=_text(geometry.find("primitive")), stream=_text(stream) if stream is not None else None,
            materials=[read_material(g.find("material") if g.find("material") is not None else ET.Element("material"))
                       for g in geometry.findall("primitiveGroup")]))
    return VisualInfo(sets, _nodes(root), root)


def walk_nodes(nodes: List[NodeInfo]):
    for node in nodes:
        yield node
        yield from walk_nodes(node.children)


# ---- The primitives file ----

def _name_field(data: bytes, at: int) -> str:
    raw = data[at:at + 64]
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def section_table(data: bytes) -> Dict[str, Tuple[int, int]]:
    """Section name to (offset, size), from the table at the end of a primitives file; {} when the file has none
    that reads."""
    if len(data) < 8:
        return {}
    (length,) = struct.unpack_from("<I", data, len(data) - 4)
    if length > len(data) - 8:
        return {}
    at, end, position, out = len(data) - 4 - length, len(data) - 4, 4, {}
    while at + 24 <= end:
        size, name_length = struct.unpack_from("<I16xI", data, at)
        if at + 24 + name_length > end:
            break
        name = data[at + 24:at + 24 + name_length].decode("utf-8", "replace")
        out[name] = (position, size)
        position += (size + 3) & ~3
        at += 24 + ((name_length + 3) & ~3)
    return out


def vertex_formats(primitives: bytes, visual: VisualInfo) -> None:
    """Fills each render set's vertex_format from its vertex section's header (the subtype when there is one)."""
    table = section_table(primitives)
    for render_set in visual.render_sets:
        place = table.get(render_set.vertices)
        if place is None or place[1] < 68:
            continue
        offset = place[0]
        kind = _name_field(primitives, offset)
        if "BPVT" in kind and place[1] >= 136:
            kind = _name_field(primitives, offset + 68)
        render_set.vertex_format = kind


# ---- .model files: levels of detail ----

@dataclass
class ModelLevel:
    path: str           # the .model file
    visual: str         # the visual's resource path (no extension), as the file names it
    extent: Optional[float]


def read_model_level(root: ET.Element, path: str) -> Tuple[ModelLevel, Optional[str]]:
    """One level of a .model file and the resource path of its parent (the next level), if any."""
    visual = _text(root.find("nodefullVisual")) or _text(root.find("nodelessVisual"))
    if not visual:
        raise GameFileError(f"{path}: names no visual (nodefullVisual or nodelessVisual)")
    extent = None
    try:
        extent = float(_text(root.find("extent"))) if root.find("extent") is not None else None
    except ValueError:
        extent = None
    parent = _text(root.find("parent")) or None
    return ModelLevel(path, visual, extent), parent


def model_chain(first: str, read_xml: Callable[[str], ET.Element],
                resolve: Callable[[str], Optional[str]]) -> List[ModelLevel]:
    """The levels of detail of a .model file: itself, then each parent in turn. resolve turns a parent's resource
    path (no extension) into the .model file it names. A chain that loops or runs deeper than MAX_LOD_DEPTH is an
    error naming the chain."""
    levels, seen, path = [], [], first
    while path is not None:
        key = os.path.normcase(os.path.abspath(path)) if os.path.isabs(path) or os.path.exists(path) else path.lower()
        if key in seen:
            raise GameFileError("the levels of detail loop: " + " -> ".join(seen + [key]))
        if len(levels) >= MAX_LOD_DEPTH:
            raise GameFileError(f"more than {MAX_LOD_DEPTH} levels of detail from {first}")
        seen.append(key)
        level, parent = read_model_level(read_xml(path), path)
        levels.append(level)
        path = resolve(parent) if parent else None
    return levels
