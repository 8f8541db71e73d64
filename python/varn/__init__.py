"""varn: read a game engine's asset files (models, packed XML, packages, space files, compiled trees) from Python.

The readers run in C++ with the interpreter's lock released, so threads read in parallel. Geometry comes as NumPy
arrays, which are the model's own data: the writers write what they hold. Everything a file cannot give ends in
varn.Error, which says what went wrong, in which file and where (a file the system cannot open is also the OSError
Python has for it, such as FileNotFoundError); what a reader passes over is a warning of category varn.Warning.

    import varn
    model = varn.read_model("crate.primitives_processed", "crate.visual_processed")
    for group in model.groups():
        print(group.material.identifier, group.positions.shape)
    varn.write_obj(model, "crate.obj")
"""

from __future__ import annotations

import copy as _copy
import io
import json
import os
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _varn

Error = _varn.Error
Warning = _varn.Warning  # noqa: A001 (varn.Warning, as varn.Error)
__version__ = _varn.version

# A path, the bytes of a file, or a file object open for binary reading (read from where it stands to its end).
PathOrBytes = Union[str, bytes, bytearray, memoryview, "os.PathLike[str]", BinaryIO]

__all__ = [
    "Error", "Warning", "MaterialProperty", "Material", "Group", "RenderSet", "Model", "read_model", "ModelLevel", "read_model_file", "visual_path_for", "obj_texts",
    "write_obj", "collada_text", "write_collada", "write_gltf", "Element", "read_xml", "TreeObject", "Tree",
    "read_tree", "Space", "read_space", "PackageFile", "Packages", "Image", "read_dds", "encode_png", "write_png",
    "pack_xml", "write_game_model", "write_map", "map_glb", "write_tree",
    "ImportedModel", "ImportedTexture", "import_model", "write_dds", "pack_directions", "pack_tangents",
    "create_package", "add_to_package", "export",
]


def _is_bytes(value: Any) -> bool:
    return isinstance(value, (bytes, bytearray, memoryview)) or (
        hasattr(value, "read") and not isinstance(value, (str, os.PathLike)))


def _path(value: Union[str, bytes, "os.PathLike[str]"]) -> str:
    """A path as str (bytes and os.PathLike ones decoded as os.fsdecode does). varn takes paths as UTF-8 text: one
    that is not is a varn.Error naming it, here, whichever function it was given to."""
    path = os.fspath(value)
    if isinstance(path, bytes):
        try:
            path = os.fsdecode(path)
        except UnicodeDecodeError:
            path = path.decode("utf-8", "surrogateescape")
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        shown = path.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
        error = Error(f"{shown}: the path is not UTF-8 text")
        error.message, error.file, error.offset, error.kind = "the path is not UTF-8 text", shown, None, "invalid"
        raise error from None
    return path


def _input(value: PathOrBytes, name: Optional[str], what: str) -> Tuple[bool, Any, str]:
    """(is_bytes, value, name): bytes-like values and the content of file objects as bytes, paths as str."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return True, bytes(value), name if name is not None else f"<{what}>"
    if isinstance(value, (str, os.PathLike)):
        path = _path(value)
        return False, path, path
    if hasattr(value, "read"):
        data = "" if isinstance(value, io.TextIOBase) else value.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"{what}: a file object must be open for binary reading ('rb'), "
                            f"not give {type(data).__name__}")
        if name is None:
            label = getattr(value, "name", None)
            name = os.fsdecode(label) if isinstance(label, (str, bytes, os.PathLike)) else f"<{what}>"
        return True, bytes(data), name
    raise TypeError(f"{what}: expected a path (str or os.PathLike), bytes or a binary file object, "
                    f"not {type(value).__name__}")


# ---- Models ----

@dataclass(frozen=True)
class MaterialProperty:
    """One property of a material as the visual writes it: name ("diffuseMap", "g_detailUVTiling"), type (the
    value's tag: "Texture", "Float", "Vector4", "Bool", "Int", ...) and value (its text, as written)."""
    name: str
    type: str
    value: str


@dataclass(frozen=True)
class Material:
    """The material a visual gives a group; None where the visual says nothing. properties: every property the
    visual gives it, in its order, those the fields above take too."""
    fx: Optional[str] = None
    collision_flags: Optional[str] = None
    material_kind: Optional[str] = None
    identifier: Optional[str] = None
    diffuse_map: Optional[str] = None
    diffuse_map2: Optional[str] = None
    double_sided: Optional[bool] = None
    specular_map: Optional[str] = None
    alpha_reference: Optional[int] = None
    normal_map: Optional[str] = None
    properties: Tuple[MaterialProperty, ...] = ()


@dataclass
class Group:
    """One drawable piece with one material. Arrays hold one row per vertex of the group; an attribute that the
    vertex format lacks is None. indices are three per triangle into this group's vertices (a leftover index of an
    unfinished triangle is kept). The arrays are the group's data: edit them in place or replace them (every
    attribute with one row per vertex, positions deciding how many) and the writers write what they hold; a row of
    NaN in a real attribute is a vertex without it."""
    material: Material
    origin: Optional[List[float]]
    positions: Optional[np.ndarray]      # float64 (N, 3)
    normals: Optional[np.ndarray]        # float64 (N, 3)
    uvs: Optional[np.ndarray]            # float64 (N, 2): u, 1 - v
    indices: np.ndarray                  # int32 (M,)
    uv2: Optional[np.ndarray] = None     # float64 (N, 2)
    colours: Optional[np.ndarray] = None  # uint8 (N, 4), in stored order
    bone_indices: Optional[np.ndarray] = None   # uint8 (N, 3)
    bone_indices2: Optional[np.ndarray] = None  # uint8 (N, 3)
    bone_weights: Optional[np.ndarray] = None   # float64 (N, 3)
    tangents: Optional[np.ndarray] = None   # uint32 (N,), packed as stored
    binormals: Optional[np.ndarray] = None  # uint32 (N,), packed as stored

    @property
    def vertex_count(self) -> int:
        """The rows of positions."""
        return 0 if self.positions is None else len(self.positions)

    @property
    def triangles(self) -> np.ndarray:
        """The whole triangles as an int32 (T, 3) array (a leftover index is left out)."""
        whole = len(self.indices) - len(self.indices) % 3
        return self.indices[:whole].reshape(-1, 3)


@dataclass
class RenderSet:
    """Groups that share one vertex list and one index list in the primitives file."""
    nodes: List[Optional[str]]
    groups: List[Group]
    # As the files say: the vertex format's name ("" when unknown), the kinds of stream the vertices took, and
    # the visual's treatAsWorldSpaceObject (None when it has none).
    vertex_format: str = ""
    streams: List[str] = field(default_factory=list)
    treat_as_world_space_object: Optional[bool] = None


@dataclass
class Model:
    """A model read from a primitives file and its visual. Its values are its data: the writers write the render
    sets, groups (arrays, materials), scene nodes and bounding box as they are when the writer is called. copy()
    gives a model that shares nothing with this one."""
    render_sets: List[RenderSet]
    nodes: Dict[str, Any]
    bounding_box: Tuple[List[float], List[float]]

    def copy(self) -> "Model":
        """An independent model: its arrays, lists and dicts are copies."""
        return _copy.deepcopy(self)

    def groups(self) -> Iterator[Group]:
        """Every group of every render set, in order."""
        for render_set in self.render_sets:
            yield from render_set.groups

    @property
    def vertex_count(self) -> int:
        """The vertices of all groups."""
        return sum(group.vertex_count for group in self.groups())

    def __repr__(self) -> str:
        groups = sum(len(s.groups) for s in self.render_sets)
        triangles = sum(len(g.indices) // 3 for g in self.groups())
        return (f"<varn.Model: {len(self.render_sets)} render sets, {groups} groups, {self.vertex_count} vertices, "
                f"{triangles} triangles>")


def _model(data: Dict[str, Any]) -> Model:
    sets = []
    for s in data["render_sets"]:
        groups = []
        for g in s["groups"]:
            g = dict(g)
            m = dict(g["material"])
            m["properties"] = tuple(MaterialProperty(*p) for p in m["properties"])
            g["material"] = Material(**m)
            groups.append(Group(**g))
        sets.append(RenderSet(nodes=s["nodes"], groups=groups, vertex_format=s["vertex_format"],
                              streams=s["streams"], treat_as_world_space_object=s["treat_as_world_space_object"]))
    return Model(render_sets=sets, nodes=data["nodes"], bounding_box=data["bounding_box"])


def visual_path_for(primitives: Union[str, "os.PathLike[str]"]) -> str:
    """The visual beside a primitives file: x.primitives pairs with x.visual, x.primitives_processed with
    x.visual_processed."""
    path = _path(primitives)
    root, ext = os.path.splitext(path)
    return root + (".visual_processed" if ext == ".primitives_processed" else ".visual")


@dataclass(frozen=True)
class ModelLevel:
    """One level of detail of a model object (a .model file). visual and parent are resource paths without
    extension; extent is the distance at which the level gives way to its parent; meta_data is the metaData element
    as XML text; files is (primitives, visual) of the level on disk, None when they are not there."""
    name: str
    visual: Optional[str]
    nodeless: bool
    parent: Optional[str]
    extent: Optional[float]
    visibility_box: Optional[Tuple[Tuple[float, ...], Tuple[float, ...]]]
    material_names: Tuple[str, ...]
    casts_shadow: Optional[bool]
    meta_data: Optional[str]
    files: Optional[Tuple[str, str]]


def read_model_file(path: Union[str, "os.PathLike[str]"]) -> List[ModelLevel]:
    """The levels of detail of a .model file, the file itself first, following each level's parent below the folder
    that its own visual path shows to be the top of its resources. Raises varn.Error for a chain that loops or runs
    1,000 deep; a parent that is not there ends the chain with a varn.Warning."""
    return [ModelLevel(**level) for level in _varn.read_model_object(_path(path))]


def read_model(primitives: PathOrBytes, visual: Optional[PathOrBytes] = None, *,
               primitives_name: Optional[str] = None, visual_name: Optional[str] = None, lod: int = 0) -> Model:
    """Reads a model from its primitives file and visual description, or from a model object (a .model path: its
    level lod, 0 the model itself).

    Each is a path (str or os.PathLike), the file's contents as bytes or a binary file object; a visual left out is
    the one beside the primitives path (spelt in any letter case when its exact name is missing). The names are used
    in error messages for bytes (default: a file object's name, or "<primitives>" and "<visual>"). Raises varn.Error
    for a file that cannot be read."""
    if visual is None and isinstance(primitives, (str, os.PathLike)) and \
            _path(primitives).lower().endswith(".model"):
        levels = read_model_file(primitives)
        if not 0 <= lod < len(levels):
            raise ValueError(f"read_model: lod {lod}: the model has {len(levels)} levels of detail")
        if levels[lod].files is None:
            raise Error(f"{levels[lod].name}: the primitives of visual {levels[lod].visual!r} are not there")
        primitives, visual = levels[lod].files
    if visual is None:
        if _is_bytes(primitives):
            raise TypeError("read_model: bytes of a primitives file need the visual's bytes too")
        # The visual as it is there: in any letter case when its exact name is missing.
        visual = (_varn.find_visual_file(_path(primitives)) if isinstance(primitives, (str, os.PathLike))
                  else visual_path_for(primitives))
    p_bytes, p, p_name = _input(primitives, primitives_name, "primitives")
    v_bytes, v, v_name = _input(visual, visual_name, "visual")
    if not p_bytes and not v_bytes:
        return _model(_varn.read_model_files(p, v))
    if not p_bytes:
        p = _varn.read_file(p)
    if not v_bytes:
        v = _varn.read_file(v)
    return _model(_varn.read_model_bytes(p, p_name, v, v_name))


def _writer_options(material: bool, normals: bool, uv: bool, texture_base: str, compress: bool,
                    scale: Optional[Sequence[float]], clean_faces: bool, up: str = "z") -> Dict[str, Any]:
    if scale is not None:
        scale = tuple(float(v) for v in scale)
        if len(scale) != 3:
            raise ValueError("scale: three factors (x, y, z)")
    if up not in ("y", "z"):
        raise ValueError(f"up: 'y' or 'z', not {up!r}")
    return {"material": material, "normals": normals, "uv": uv, "texture_base": texture_base,
            "compress": compress, "scale": scale, "clean_faces": clean_faces, "up": up}


def _handle(model: Model) -> Model:
    if not isinstance(model, Model):
        raise TypeError(f"expected a varn.Model, not {type(model).__name__}")
    return model


def obj_texts(model: Model, *, material: bool = True, normals: bool = True, uv: bool = True,
              texture_base: str = "", scale: Optional[Sequence[float]] = None, clean_faces: bool = False,
              material_library: str = "model.mtl", up: str = "y") -> Tuple[str, str]:
    """The OBJ and MTL texts of a model, as write_obj would write them (uncompressed); the OBJ's mtllib line names
    material_library."""
    options = _writer_options(material, normals, uv, texture_base, False, scale, clean_faces, up)
    options.update(material_library=material_library, material_file="")
    return _varn.obj_texts(_handle(model), options)


def write_obj(model: Model, path: Union[str, "os.PathLike[str]"], *, material: bool = True, normals: bool = True,
              uv: bool = True, texture_base: str = "", compress: bool = False,
              scale: Optional[Sequence[float]] = None, clean_faces: bool = False, material_library: str = "",
              material_file: Optional[Union[str, "os.PathLike[str]"]] = None, up: str = "y") -> Tuple[str, str]:
    """Writes a model as OBJ and (with material on) its MTL file, each atomically; returns both paths.

    material, normals, uv: what goes in. texture_base: prefix of every texture path. compress: each file one zlib
    stream. scale: per-axis factors (x, y, z) for positions and normals. clean_faces: drop triangles that repeat a
    vertex or point outside their group instead of failing. material_file: where the MTL goes (default: the OBJ's
    path with .mtl); material_library: the name on the mtllib line (default: the MTL's file name). up: "y" writes
    y up, as OBJ readers take it (the records (x, y, z) as (-x, z, y)); "z" writes the records as they are."""
    options = _writer_options(material, normals, uv, texture_base, compress, scale, clean_faces, up)
    options.update(material_library=material_library,
                   material_file=_path(material_file) if material_file is not None else "")
    obj, mtl = _varn.write_obj(_handle(model), _path(path), options)
    return obj, mtl


def collada_text(model: Model, *, material: bool = True, normals: bool = True, uv: bool = True,
                 texture_base: str = "", scale: Optional[Sequence[float]] = None,
                 clean_faces: bool = False, up: str = "z") -> str:
    """The COLLADA document of a model, as write_collada would write it (uncompressed)."""
    options = _writer_options(material, normals, uv, texture_base, False, scale, clean_faces, up)
    return _varn.collada_text(_handle(model), options)


def write_collada(model: Model, path: Union[str, "os.PathLike[str]"], *, material: bool = True,
                  normals: bool = True, uv: bool = True, texture_base: str = "", compress: bool = False,
                  scale: Optional[Sequence[float]] = None, clean_faces: bool = False, up: str = "z") -> None:
    """Writes a model as one COLLADA document, atomically. The options are write_obj's; up: "z" (the records as
    they are, Z_UP) or "y" (the glTF mapping, Y_UP)."""
    options = _writer_options(material, normals, uv, texture_base, compress, scale, clean_faces, up)
    _varn.write_collada(_handle(model), _path(path), options)


def write_gltf(model: Model, path: Union[str, "os.PathLike[str]"], *, binary: Optional[bool] = None,
               embed_textures: bool = False, texture_folder: Optional[Union[str, "os.PathLike[str]"]] = None,
               material: bool = True, normals: bool = True, uv: bool = True, texture_base: str = "",
               scale: Optional[Sequence[float]] = None, clean_faces: bool = False) -> Tuple[str, str]:
    """Writes a model as glTF 2.0: a .gltf JSON file with its .bin buffer beside it, or one GLB file (binary; by
    default when path ends in .glb). Returns the file and the buffer file ("" for GLB). It keeps tangents, colours,
    second uvs and the node tree. embed_textures: PNG images go into the buffer; texture_folder: where texture paths
    are looked up, below it only and in any letter case (default: the output's folder); only a file that decodes
    as a PNG is embedded. The other options are write_obj's."""
    path = _path(path)
    options = _writer_options(material, normals, uv, texture_base, False, scale, clean_faces)
    options.update(binary=path.lower().endswith(".glb") if binary is None else binary,
                   embed_textures=embed_textures,
                   texture_folder=_path(texture_folder) if texture_folder is not None else "")
    written, buffer = _varn.write_gltf(_handle(model), path, options)
    return written, buffer


# ---- Element trees ----

@dataclass
class Element:
    """One element of a packed or plain XML document. text is None when the element has none; attributes and tail
    come only from plain XML."""
    tag: str
    text: Optional[str] = None
    attributes: Dict[str, str] = field(default_factory=dict)
    tail: Optional[str] = None
    children: List["Element"] = field(default_factory=list)

    def __iter__(self) -> Iterator["Element"]:
        return iter(self.children)

    def __len__(self) -> int:
        return len(self.children)

    def __getitem__(self, index: int) -> "Element":
        return self.children[index]

    def find(self, tag: str) -> Optional["Element"]:
        """The first direct child with the tag, or None."""
        return next((c for c in self.children if c.tag == tag), None)

    def findall(self, tag: str) -> List["Element"]:
        """Every direct child with the tag, in document order."""
        return [c for c in self.children if c.tag == tag]

    def to_etree(self) -> ET.Element:
        """The same tree as xml.etree.ElementTree elements."""
        def convert(e: "Element") -> ET.Element:
            out = ET.Element(e.tag, dict(e.attributes))
            out.text, out.tail = e.text, e.tail
            out.extend(convert(c) for c in e.children)
            return out
        return convert(self)


def _element(t: Tuple[Any, ...]) -> Element:
    tag, text, attributes, tail, children = t
    return Element(tag, text, dict(attributes), tail, [_element(c) for c in children])


def read_xml(source: PathOrBytes, *, name: Optional[str] = None) -> Element:
    """The element tree of a packed (binary) or plain XML file, given as a path or as bytes (name: the bytes' name
    in error messages). Raises varn.Error for bytes that are neither."""
    is_bytes, value, label = _input(source, name, "xml")
    return _element(_varn.read_xml_bytes(value, label) if is_bytes else _varn.read_xml_file(value))


# ---- Compiled trees ----

@dataclass
class TreeObject:
    """One part of a compiled tree (stock, branches, leaves or billboard) that has vertices. widths, heights and vn
    are given only for leaves; indices holds one uint32 array per level of detail; textures are raw bytes."""
    name: str
    positions: np.ndarray   # float64 (N, 3)
    normals: np.ndarray     # float64 (N, 3)
    uvs: np.ndarray         # float64 (N, 2)
    widths: Optional[np.ndarray]
    heights: Optional[np.ndarray]
    vn: Optional[np.ndarray]
    indices: List[np.ndarray]
    indices_format: str
    textures: List[bytes]
    lods: int


@dataclass
class Tree:
    """A compiled tree: one object per part that has vertices, in part order."""
    objects: List[TreeObject]


def read_tree(source: PathOrBytes, *, name: Optional[str] = None) -> Tree:
    """Reads a compiled tree (.ctree) from a path or its bytes. Raises varn.Error for a file that cannot be read."""
    is_bytes, value, label = _input(source, name, "tree")
    objects = _varn.read_tree_bytes(value, label) if is_bytes else _varn.read_tree_file(value)
    return Tree([TreeObject(**o) for o in objects])


# ---- Space files ----

class Space:
    """A space file's chunks. Each accessor decodes its chunk anew and returns plain dicts and lists with the values
    that `varn space` writes as JSON under the same key; a missing chunk raises KeyError."""

    _PARTS = (("strings", "bwst"), ("water", "bwwa"), ("trees", "sptr"), ("geometries", "bwsg"),
              ("materials", "bsma"), ("matrices", "bsmi"), ("models", "bsmo"), ("decals", "wgsd"))

    def __init__(self, handle: Any) -> None:
        self._space = handle

    @property
    def chunks(self) -> List[str]:
        """The chunk names (lower case), in file order."""
        return self._space.chunks

    def chunk(self, name: str) -> bytes:
        """A chunk's raw bytes."""
        return self._space.chunk(name.lower())

    def _part(self, key: str, chunk: str, with_vertices: bool = False) -> Any:
        if not self._space.has(chunk):
            raise KeyError(f"no {chunk} chunk")
        return json.loads(self._space.json(key, with_vertices))

    def strings(self) -> Dict[str, str]:
        """The string table (bwst): id (as text) to string."""
        return self._part("strings", "bwst")

    def water(self) -> List[Dict[str, Any]]:
        """The water surfaces (bwwa)."""
        return self._part("water", "bwwa")

    def trees(self) -> Any:
        """The placed trees (sptr)."""
        return self._part("trees", "sptr")

    def geometries(self) -> Any:
        """The static geometries (bwsg)."""
        return self._part("geometries", "bwsg")

    def materials(self) -> Any:
        """The materials (bsma)."""
        return self._part("materials", "bsma")

    def matrices(self) -> Any:
        """The placement matrices by model (bsmi)."""
        return self._part("matrices", "bsmi")

    def models(self, with_vertices: bool = False) -> Any:
        """The static models (bsmo); with_vertices gives their primitive groups the vertices."""
        return self._part("models", "bsmo", with_vertices)

    def decals(self) -> Any:
        """The decals (wgsd)."""
        return self._part("decals", "wgsd")

    def to_dict(self, with_vertices: bool = False) -> Dict[str, Any]:
        """Every part whose chunk the file has, under `varn space`'s keys and in its order."""
        return {key: self._part(key, chunk, with_vertices) for key, chunk in self._PARTS if self._space.has(chunk)}

    def __repr__(self) -> str:
        return f"<varn.Space: chunks {', '.join(self.chunks)}>"


def read_space(source: PathOrBytes, *, name: Optional[str] = None) -> Space:
    """Reads a space file's chunk table from a path or its bytes; the chunks are decoded by the accessors. Raises
    varn.Error for a file that is not a space file."""
    is_bytes, value, label = _input(source, name, "space")
    return Space(_varn.read_space_bytes(value, label) if is_bytes else _varn.read_space_file(value))


# ---- Packages ----

@dataclass(frozen=True)
class PackageFile:
    """A resource: its path below res/, its size, the package that holds it (empty for a loose file) or the loose
    file's path, and the modification time of that package or file (nanoseconds since 1970)."""
    path: str
    size: int = 0
    package: str = ""
    loose: str = ""
    mtime: int = 0

    @property
    def is_loose(self) -> bool:
        """Whether the resource is a loose file below res/."""
        return bool(self.loose)


class Packages:
    """A game installation: the zip packages in res/packages/ and the loose files below res/, by path below res/
    (letter case ignored in packages). The index of every package is built once, or loaded from cache/index.cache
    when a cache folder is given (and saved there after a build)."""

    def __init__(self, game: Union[str, "os.PathLike[str]"],
                 cache: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
        self.game = _path(game)
        self.cache = _path(cache) if cache is not None else None
        self._installation = _varn.open_packages(self.game, self.cache)

    def find(self, path: str) -> Optional[PackageFile]:
        """Where the file at path lives (a loose file first), or None when there is none or path is a folder."""
        found = self._installation.find(path)
        return None if found is None else PackageFile(*found)

    def open(self, path: str) -> bytes:
        """The whole content of the file at path. Raises varn.Error when there is no such file."""
        return self._installation.read(path)

    def extract(self, path: str, target: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the file at path to target, creating target's folders."""
        self._installation.extract(path, _path(target))

    def walk(self, folder: str = "", recursive: bool = True) -> Iterator[str]:
        """The paths of the files below folder (all of them for ""): the packaged ones in the index's order, then
        the loose ones sorted; recursive off: the folder's own files only. Raises varn.Error when there is no such
        folder."""
        yield from self._installation.walk(folder, recursive)

    @property
    def problems(self) -> List[Tuple[str, str]]:
        """The packages that could not be read, as (package path, message); their files are missing."""
        return self._installation.problems()

    def __repr__(self) -> str:
        return f"<varn.Packages: {self.game}>"


# ---- Back into the game's formats ----

_MAX_XML_DEPTH = 256  # what the packed form holds


def _element_tuple(root: Element) -> Tuple[Any, ...]:
    """The tuple tree pack_xml hands over, made without recursion: texts checked to be str that UTF-8 holds (no
    lone surrogates), an element inside itself and nesting past what the packed form holds refused."""
    def text(value: Any, what: str, optional: bool) -> Any:
        if value is None and optional:
            return None
        if not isinstance(value, str):
            raise TypeError(f"pack_xml: {what} must be str, not {type(value).__name__}")
        try:
            value.encode("utf-8")
        except UnicodeEncodeError as e:
            raise Error(f"pack_xml: {what} {value!r} holds a lone surrogate, which UTF-8 cannot hold") from e
        return value

    def shallow(e: Element) -> List[Any]:
        if not isinstance(e, Element):
            raise TypeError(f"pack_xml: an element must be varn.Element, not {type(e).__name__}")
        attributes = [(text(k, "an attribute name", False), text(v, "an attribute value", False))
                      for k, v in e.attributes.items()]
        return [text(e.tag, "a tag", False), text(e.text, "a text", True), attributes,
                text(e.tail, "a tail", True), []]

    top = shallow(root)
    # (element, its tuple's child list, the ids of the elements above it and itself)
    stack = [(root, top[4], frozenset({id(root)}))]
    while stack:
        element, children, above = stack.pop()
        if len(above) > _MAX_XML_DEPTH:
            raise Error(f"pack_xml: elements nest deeper than {_MAX_XML_DEPTH} levels, which packed XML cannot hold")
        for child in element.children:
            if id(child) in above:
                raise Error(f"pack_xml: element <{child.tag}> contains itself")
            made = shallow(child)
            children.append(made)
            stack.append((child, made[4], above | {id(child)}))
    return tuple(top)


def pack_xml(root: Element, path: Optional[Union[str, "os.PathLike[str]"]] = None, *,
             typed_values: bool = True) -> bytes:
    """The packed (binary) XML of an element tree, as read_xml reads it back; written atomically to path when given.

    A text is stored as an integer, floats or Base64 only when unpacking that gives back the very same text.
    Raises varn.Error for what the packed form cannot hold: attributes, text between child elements, names that
    are not XML names, more than 65,535 children or 65,536 names."""
    return _varn.pack_xml(_element_tuple(root), typed_values, "" if path is None else _path(path))


def write_game_model(model: Model, primitives: Union[str, "os.PathLike[str]"],
                     visual: Optional[Union[str, "os.PathLike[str]"]] = None, *, format: str = "",
                     packed_visual: bool = True, formats: Sequence[str] = ()) -> None:
    """Writes a model as the game's primitives file and visual description (default: the visual beside the
    primitives path), which read_model reads back into the same model. format: one of the six vertex formats
    (default: from what the vertices carry); formats: one per render set, winning over format where not empty.
    Raises varn.Error for what the formats cannot hold."""
    if visual is None:
        visual = visual_path_for(primitives)
    _varn.write_game_model(_handle(model), _path(primitives), _path(visual), format, packed_visual,
                           list(formats))


# ---- The way back: models made elsewhere, DDS textures, packages ----

@dataclass
class ImportedTexture:
    """A texture an imported model's materials name: the image it comes from (label), the path below res/ the
    visual names (reference, always a .dds file), its file name, and its DDS bytes (None when the image could not
    be converted; a varn.Warning said why)."""
    label: str
    reference: str
    name: str
    normal_map: bool
    dds: Optional[bytes]


@dataclass
class ImportedModel:
    """What import_model gives: the model records, the vertex format of each render set, and the textures."""
    model: Model
    formats: List[str]
    textures: List[ImportedTexture]

    def write(self, primitives: Union[str, "os.PathLike[str]"],
              visual: Optional[Union[str, "os.PathLike[str]"]] = None, *, res: Optional[Union[str, "os.PathLike[str]"]] = None,
              packed_visual: bool = True) -> List[str]:
        """Writes the model's primitives and visual files and every texture's DDS file: below res (the folder the
        texture paths start from) when given, else beside the primitives file. Returns the DDS files written."""
        folder = os.path.dirname(_path(primitives)) or "."
        os.makedirs(folder, exist_ok=True)
        write_game_model(self.model, primitives, visual, packed_visual=packed_visual, formats=self.formats)
        written = []
        for texture in self.textures:
            if texture.dds is None:
                continue
            if res is not None:
                parts = [p for p in texture.reference.replace("\\", "/").split("/") if p not in ("", ".")]
                if ".." in parts:
                    raise Error(f"texture path '{texture.reference}' leaves res/")
                target = os.path.join(_path(res), *parts)
            else:
                target = os.path.join(folder, texture.name)
            os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
            with open(target, "wb") as f:
                f.write(texture.dds)
            written.append(target)
        return written


def import_model(source: PathOrBytes, *, name: Optional[str] = None, format: str = "", texture_root: str = "",
                 fx: Optional[str] = None, up: str = "y", like: Optional[PathOrBytes] = None,
                 root: Optional[Union[str, "os.PathLike[str]"]] = None,
                 folder: Optional[Union[str, "os.PathLike[str]"]] = None) -> ImportedModel:
    """A glTF, GLB or OBJ model (a path, its bytes or a binary file object; the kind from the name's extension) as
    the game's model records, as `varn import` makes them: geometry in the records' axes under every node
    transform, what varn's glTF extras kept (effects, properties, texture paths, render sets, nodes) read back,
    every image it names or embeds converted to DDS. format: one of the six vertex formats (default: from the
    extras or what the model carries); texture_root: put before each texture's file name when nothing names its
    path; fx: the effect of materials nothing else gives one; up: an OBJ file's up axis ("y", as write_obj writes
    it by default, or "z"); like: the
    original visual (path or bytes) that lends materials and nodes of the same name to a model made elsewhere;
    root: images are read only from below it (default: the input's folder); folder: for bytes, where external
    buffers and images are read from (default: nowhere). Raises varn.Error for a model that cannot be read."""
    is_bytes, value, label = _input(source, name, "model")
    like_bytes, like_name = None, ""
    if like is not None:
        l_is_bytes, l_value, like_name = _input(like, None, "visual")
        like_bytes = l_value if l_is_bytes else _varn.read_file(l_value)
    options = dict(format=format, texture_root=texture_root, fx=fx, up=up, like=like_bytes, like_name=like_name,
                   root="" if root is None else _path(root), folder="" if folder is None else _path(folder))
    data = _varn.import_model(value, is_bytes, label, options)
    textures = [ImportedTexture(**t) for t in data["textures"]]
    return ImportedModel(model=_model(data["model"]), formats=list(data["formats"]), textures=textures)


def pack_directions(directions: np.ndarray, *, format: str = "xyznuvtb") -> np.ndarray:
    """Directions (N, 3) in the records' axes (normals, tangents, binormals) packed as the vertex format stores
    them: uint32 (N,), what Group.tangents and Group.binormals hold."""
    return _varn.pack_directions(np.asarray(directions, dtype=np.float64), format)


def pack_tangents(normals: np.ndarray, tangents: np.ndarray, *,
                  format: str = "xyznuvtb") -> Tuple[np.ndarray, np.ndarray]:
    """Packed tangents and binormals (uint32 (N,) each) from normals (N, 3) and tangents (N, 4) in the records'
    axes, glTF style: the tangent's direction and w, the side of the binormal, which is w times normal x tangent."""
    n = np.asarray(normals, dtype=np.float64)
    t = np.asarray(tangents, dtype=np.float64)
    if n.ndim != 2 or n.shape[1] != 3 or t.ndim != 2 or t.shape[1] != 4 or len(n) != len(t):
        raise ValueError("normals (N, 3) and tangents (N, 4) of the same N")
    b = np.cross(n, t[:, :3]) * np.where(t[:, 3:] < 0, -1.0, 1.0)
    return pack_directions(t[:, :3], format=format), pack_directions(b, format=format)


def create_package(folder: Union[str, "os.PathLike[str]"], package: Union[str, "os.PathLike[str]"], *,
                   lower_case: bool = True) -> None:
    """Writes a package archive (a zip the game reads from res/packages/) holding every file below folder, named
    by its path below it (lower-cased unless lower_case is off). Written whole or not at all."""
    _varn.create_package(_path(folder), _path(package), lower_case)


def add_to_package(package: Union[str, "os.PathLike[str]"], paths: Sequence[Union[str, "os.PathLike[str]"]], *,
                   base: Union[str, "os.PathLike[str]"] = ".", lower_case: bool = True) -> List[str]:
    """Adds files (a folder: every file below it) to a package archive (made when missing), each named by its path
    below base; an entry of the same name is replaced. Returns the names added."""
    return _varn.add_to_package(_path(package), [_path(p) for p in paths], _path(base), lower_case)


# ---- Whole installations ----

def export(game: Union[Packages, str, "os.PathLike[str]"], out: Union[str, "os.PathLike[str]"], *,
           paths: Sequence[Union[str, "os.PathLike[str]"]] = (), format: str = "obj",
           textures: Optional[str] = None, material: bool = True, normals: bool = True, uv: bool = True, scale: Optional[Sequence[float]] = None, up: Optional[str] = None,
           compress: bool = False, texture_base: Optional[str] = None, embed_textures: bool = False,
           optimize: bool = False, clean_faces: bool = True, maps: bool = False, trees: bool = False,
           jobs: Optional[int] = None, force: bool = False, shard: Tuple[int, int] = (1, 1),
           fail_fast: bool = False, list_only: bool = False, memory_limit: Optional[int] = None,
           cache: Optional[Union[str, "os.PathLike[str]"]] = None,
           progress: Optional[Callable[[int, int], Any]] = None) -> Dict[str, Any]:
    """Exports every model of an installation (a varn.Packages, or a game folder opened with cache) into out, as
    `varn export` does and with its outputs, stamps and up-to-date checks: OUT/<folder below res/>/<name>.<format>
    with the textures the materials name brought once to OUT/<their path>. paths: folders or files below res/
    (default: all of it); textures: "dds", "png" or "both" (default: "png" for glTF and GLB, which also keep a
    named DDS as the preferred source with "dds"); texture_base: refer to textures as this prefix and their path
    below OUT (default: relative to each output); clean_faces: drop the faces that repeat a vertex or point
    outside their group (off: such a model fails); maps, trees: the spaces and compiled trees as glTF scenes too;
    jobs: models converted at once (default: every core); force: convert what is up to date too; shard: (K, N),
    the K-th of N even shares; fail_fast: stop at the first failure; list_only: convert nothing, list the models
    that would be; memory_limit: bytes the jobs in flight may take (default: half the machine's memory);
    progress: called as progress(done, total) as jobs end (an exception it raises is raised when the run is
    over). Ctrl+C (a KeyboardInterrupt, from it or the signal) stops the run before the next job and is raised once
    the jobs in flight are done; their outputs are whole, and running again does the rest. The other options are write_obj's and write_gltf's. Returns the report: converted, empty, failed,
    up_to_date, textures, stopped (by fail_fast), models (path, status, message, vertices, triangles,
    milliseconds for each selected model), failures ((file, message) for each job that failed) and listed. A
    model that fails is in the report, not raised; what the run passes over is a varn.Warning. Raises varn.Error
    for what stops it before any job (a path that holds nothing to export)."""
    formats = ("obj", "dae", "gltf", "glb")
    if format not in formats:
        raise ValueError(f"format: one of {', '.join(formats)}, not {format!r}")
    if textures not in (None, "dds", "png", "both"):
        raise ValueError(f"textures: 'dds', 'png' or 'both', not {textures!r}")
    _flags(material=material, normals=normals, uv=uv, compress=compress, embed_textures=embed_textures,
           optimize=optimize, clean_faces=clean_faces, maps=maps, trees=trees, force=force, fail_fast=fail_fast,
           list_only=list_only)
    if jobs is None:
        jobs = os.cpu_count() or 1
    if isinstance(jobs, bool) or not isinstance(jobs, int) or not 1 <= jobs < 2**16:
        raise ValueError(f"jobs: at least 1, not {jobs!r}")
    k, n = shard
    if any(isinstance(v, bool) or not isinstance(v, int) for v in (k, n)) or not 1 <= k <= n:
        raise ValueError(f"shard: (K, N) with 1 <= K <= N, not {shard!r}")
    if memory_limit is not None and (isinstance(memory_limit, bool) or not isinstance(memory_limit, int)
                                     or memory_limit < 1):
        raise ValueError(f"memory_limit: a number of bytes, not {memory_limit!r}")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress: a callable, not {type(progress).__name__}")
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths: a sequence of paths below res/, not one str")
    if not isinstance(game, Packages):
        game = Packages(game, cache=cache)
    elif cache is not None:
        raise ValueError("cache: for a game folder; a varn.Packages has its own")
    options = _writer_options(material, normals, uv, "", compress, scale, False, "z" if up is None else up)
    # The library chooses what is left open: the textures and the up axis by format.
    options.update(up=up, format=format, textures=textures, texture_prefix=texture_base,
                   embed_textures=embed_textures, optimize=optimize, drop_bad_faces=clean_faces,
                   paths=[_path(p) for p in paths], shard=(k, n), jobs=jobs, force=force, fail_fast=fail_fast,
                   list_only=list_only, maps=maps, trees=trees, memory_limit=memory_limit)
    return _varn.export(game._installation, _path(out), options, progress)


# ---- Scenes ----

def _space_source(space: Union[Space, PathOrBytes], name: Optional[str]) -> Tuple[Any, str]:
    if isinstance(space, Space):
        return [(chunk, space.chunk(chunk)) for chunk in space.chunks], name or "<space>"
    is_bytes, value, label = _input(space, name, "space")
    return value, label


def _flags(**flags: Any) -> None:
    """TypeError for a switch that is no bool ("yes" is not True)."""
    for name, value in flags.items():
        if not isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{name}: True or False, not {value!r}")


def _map_options(binary: bool, trees: bool, water: bool, decals: bool, game: Optional[Packages],
                 optimize: bool) -> Dict[str, Any]:
    _flags(binary=binary, trees=trees, water=water, decals=decals, optimize=optimize)
    if game is not None and not isinstance(game, Packages):
        raise TypeError(f"game: a varn.Packages, not {type(game).__name__}")
    return dict(binary=binary, trees=trees, water=water, decals=decals, optimize=optimize,
                game=game._installation if game is not None else None)


def write_map(space: Union[Space, PathOrBytes], path: Union[str, "os.PathLike[str]"], *,
              binary: Optional[bool] = None, trees: bool = True, water: bool = True, decals: bool = True,
              game: Optional[Packages] = None, optimize: bool = False, name: Optional[str] = None) -> Dict[str, int]:
    """Writes a space (a Space, a space file's path or its bytes) as one glTF scene: its static models placed where
    the space places them, its trees, water and decals under the root nodes "models", "trees", "water" and
    "decals". One GLB file (binary; by default when path ends in .glb) or a .gltf with its .bin beside it. With
    game, the trees are read from that installation. optimize: the meshes reordered, quantized and compressed
    (KHR_mesh_quantization, EXT_meshopt_compression): far smaller, for viewers that know both extensions. Returns
    what the scene holds (models, unplaced_models, model_nodes, meshes, groups_left_out, tree_nodes,
    trees_without_mesh, water, decals); what the scene passes over (a tree without a mesh, a group left out) is a
    varn.Warning. Raises varn.Error for a chunk that cannot be decoded; nothing is written then."""
    path = _path(path)
    source, label = _space_source(space, name)
    options = _map_options(path.lower().endswith(".glb") if binary is None else binary, trees, water, decals, game,
                           optimize)
    return _varn.write_map(source, label, path, options)


def map_glb(space: Union[Space, PathOrBytes], *, trees: bool = True, water: bool = True, decals: bool = True,
            game: Optional[Packages] = None, optimize: bool = False,
            name: Optional[str] = None) -> Tuple[bytes, Dict[str, int]]:
    """The GLB bytes of write_map's scene, in memory, and what it holds."""
    source, label = _space_source(space, name)
    return _varn.map_glb(source, label, _map_options(True, trees, water, decals, game, optimize))


def write_tree(source: PathOrBytes, path: Union[str, "os.PathLike[str]"], *, binary: Optional[bool] = None,
               lod: int = 0, optimize: bool = False, name: Optional[str] = None) -> str:
    """Writes a compiled tree (a path or its bytes) as glTF: one node and mesh per part with vertices, from the
    index lists of level of detail lod; a part whose list is a triangle list becomes triangles, any other points
    (leaves with the attributes _WIDTH, _HEIGHT and _VN); optimize as in write_map. Returns the path written."""
    path = _path(path)
    _flags(optimize=optimize)
    if isinstance(lod, bool) or not isinstance(lod, int) or not 0 <= lod < 2**16:
        raise ValueError(f"lod: a level of detail from 0, not {lod!r}")
    is_bytes, value, label = _input(source, name, "tree")
    _varn.write_tree(value, label, path, path.lower().endswith(".glb") if binary is None else binary, lod, optimize)
    return path


# ---- Textures ----

@dataclass
class Image:
    """A decoded texture: pixels uint8 (height, width, 4), red, green, blue and alpha, rows top to bottom; channels
    says what the texture really carries (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), which encode_png and write_png
    keep. Grey textures repeat the grey value in red, green and blue."""
    pixels: np.ndarray
    channels: int = 4

    @property
    def width(self) -> int:
        """Pixels per row."""
        return int(self.pixels.shape[1])

    @property
    def height(self) -> int:
        """Rows."""
        return int(self.pixels.shape[0])


def read_dds(source: PathOrBytes, *, name: Optional[str] = None) -> Image:
    """The top level of a DDS texture (a path, bytes or a binary file object) as RGBA pixels; a cube map or array
    gives its first face or slice with a varn.Warning. Raises varn.Error for a texture that cannot be decoded."""
    is_bytes, value, label = _input(source, name, "dds")
    pixels, channels = _varn.read_dds_bytes(value, label) if is_bytes else _varn.read_dds_file(value)
    return Image(pixels, channels)


def _rgba(image: Union[Image, np.ndarray]) -> Tuple[np.ndarray, int]:
    """(RGBA pixels, channels) of an Image or of a uint8 array (height, width) grey or (height, width, C) with C 1
    to 4 channels."""
    if isinstance(image, Image):
        return image.pixels, image.channels
    pixels = np.asarray(image)
    if pixels.dtype != np.uint8:
        raise TypeError(f"pixels: a uint8 array, not {pixels.dtype}")
    if pixels.ndim == 2:
        pixels = pixels[:, :, None]
    if pixels.ndim != 3 or not 1 <= pixels.shape[2] <= 4:
        raise ValueError(f"pixels: shape (height, width) or (height, width, 1 to 4), not {pixels.shape}")
    channels = pixels.shape[2]
    rgba = np.empty(pixels.shape[:2] + (4,), np.uint8)
    colour = pixels[:, :, :3] if channels >= 3 else pixels[:, :, :1]
    rgba[:, :, :3] = colour
    rgba[:, :, 3] = pixels[:, :, channels - 1] if channels in (2, 4) else 255
    return rgba, channels


def encode_png(image: Union[Image, np.ndarray]) -> bytes:
    """The PNG file of an Image, or of uint8 pixels (height, width) or (height, width, C): C = 1 grey, 2 grey and
    alpha, 3 RGB, 4 RGBA. The same pixels give the same bytes."""
    pixels, channels = _rgba(image)
    return _varn.encode_png(pixels, channels)


def write_png(image: Union[Image, np.ndarray], path: Union[str, "os.PathLike[str]"]) -> None:
    """Writes encode_png's bytes to path, atomically."""
    pixels, channels = _rgba(image)
    _varn.write_png(pixels, channels, _path(path))


def write_dds(image: Union[Image, np.ndarray], path: Optional[Union[str, "os.PathLike[str]"]] = None, *,
              format: Optional[str] = None, normal_map: bool = False) -> bytes:
    """The DDS file of an Image or of uint8 pixels (as encode_png takes them), with its whole mip chain: format
    "bc1", "bc3", "bc5" or "bgra8" (default: BC5 for a normal map, BC3 when some pixel is not opaque, else BC1).
    Written to path when given. The same pixels give the same bytes."""
    pixels, _ = _rgba(image)
    data = _varn.write_dds(pixels, format or "", normal_map)
    if path is not None:
        with open(_path(path), "wb") as f:
            f.write(data)
    return data
