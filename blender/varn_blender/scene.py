"""Blender data from a model's arrays and its visual: one object per render set with a material slot per group, the
scene nodes as empties, Principled materials with the game's textures, the game's values as custom properties.

Every array goes in through foreach_set, and nothing loops over vertices in Python: a million vertices take a
second or two."""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Tuple

import bpy
import numpy as np
from mathutils import Matrix

from . import game

PROPERTY_PREFIX = "varn_"


@dataclass
class GroupArrays:
    """One group's vertices in Blender's axes (float32 rows), and its triangles into them."""
    positions: np.ndarray
    triangles: np.ndarray            # int32 (T, 3)
    normals: Optional[np.ndarray] = None
    uvs: Optional[np.ndarray] = None   # Blender's orientation (v up)
    uv2: Optional[np.ndarray] = None
    colours: Optional[np.ndarray] = None  # float32 (N, 4) red, green, blue, alpha in 0..1
    bone_indices: Optional[np.ndarray] = None  # (N, 3) into the render set's nodes
    bone_weights: Optional[np.ndarray] = None  # (N, 3)
    bone_names: Optional[List[str]] = None  # what bone_indices count in, when not the render set's nodes


# A texture loader: the texture path a visual names to (RGBA uint8 pixels rows top to bottom, name), or None when
# the texture is not there.
TextureLoader = Callable[[str], Optional[Tuple[np.ndarray, str]]]


def _concat(groups: List[GroupArrays], attribute: str, width: int, dtype=np.float32) -> Optional[np.ndarray]:
    if all(getattr(g, attribute) is None for g in groups):
        return None
    parts = []
    for g in groups:
        value = getattr(g, attribute)
        parts.append(np.zeros((len(g.positions), width), dtype) if value is None else value.astype(dtype, copy=False))
    return np.concatenate(parts) if parts else np.zeros((0, width), dtype)


def _smooth_normals_match(mesh, corners: np.ndarray, normals: np.ndarray, tolerance: float) -> bool:
    """Whether the normals Blender gives the smooth mesh on its own equal the file's within tolerance at every
    vertex that a triangle uses; custom split normals are then the same thing at a far higher price (setting them
    costs Blender more than the rest of the import)."""
    own = np.empty(len(mesh.vertices) * 3, np.float32)
    mesh.vertices.foreach_get("normal", own)
    used = np.bincount(corners, minlength=len(mesh.vertices)) > 0
    return bool(np.all(np.abs(own.reshape(-1, 3)[used] - normals[used]) <= tolerance))


def build_mesh(name: str, groups: List[GroupArrays], normal_tolerance: float = 0.0) -> bpy.types.Mesh:
    """One mesh of a render set's groups: the group is the polygon's material index. The normals are custom split
    normals, unless Blender's own smooth normals equal them within normal_tolerance (the packing step of the
    file's normals)."""
    positions = np.concatenate([g.positions for g in groups]).astype(np.float32, copy=False)
    offsets = np.cumsum([0] + [len(g.positions) for g in groups])
    triangles = np.concatenate([g.triangles.astype(np.int32, copy=False) + np.int32(offsets[i])
                                for i, g in enumerate(groups)]) if groups else np.zeros((0, 3), np.int32)
    material = np.repeat(np.arange(len(groups), dtype=np.int32), [len(g.triangles) for g in groups])
    mesh = bpy.data.meshes.new(name)
    vertices, faces = len(positions), len(triangles)
    mesh.vertices.add(vertices)
    mesh.vertices.foreach_set("co", positions.ravel())
    corners = triangles.ravel()
    mesh.loops.add(len(corners))
    mesh.loops.foreach_set("vertex_index", corners)
    mesh.polygons.add(faces)
    mesh.polygons.foreach_set("loop_start", np.arange(0, 3 * faces, 3, dtype=np.int32))
    mesh.polygons.foreach_set("loop_total", np.full(faces, 3, np.int32))
    mesh.polygons.foreach_set("material_index", material)
    mesh.polygons.foreach_set("use_smooth", np.ones(faces, bool))
    mesh.update(calc_edges=True)

    uvs = _concat(groups, "uvs", 2)
    if uvs is not None:
        layer = mesh.uv_layers.new(name="UVMap", do_init=False)
        layer.data.foreach_set("uv", uvs[corners].ravel())
    uv2 = _concat(groups, "uv2", 2)
    if uv2 is not None:
        layer = mesh.uv_layers.new(name="UVMap2", do_init=False)
        layer.data.foreach_set("uv", uv2[corners].ravel())
    colours = _concat(groups, "colours", 4)
    if colours is not None:
        attribute = mesh.color_attributes.new("Colour", "BYTE_COLOR", "POINT")
        attribute.data.foreach_set("color", colours.ravel())
    normals = _concat(groups, "normals", 3)
    if normals is not None and vertices:
        lengths = np.linalg.norm(normals, axis=1, keepdims=True)
        normals = np.divide(normals, lengths, out=np.zeros_like(normals), where=lengths > 0)
        if not _smooth_normals_match(mesh, corners, normals, normal_tolerance):
            mesh.use_auto_smooth = True
            mesh.auto_smooth_angle = np.pi
            mesh.normals_split_custom_set_from_vertices(normals)
    return mesh


# ---- Materials ----

def _image(loader: TextureLoader, texture: str, non_colour: bool, cache: Dict[str, bpy.types.Image]):
    key = texture.lower()
    if key in cache:
        return cache[key]
    loaded = loader(texture)
    if loaded is None:
        cache[key] = None
        return None
    pixels, name = loaded
    height, width = pixels.shape[:2]
    image = bpy.data.images.new(name, width, height, alpha=True)
    image.pixels.foreach_set((np.flipud(pixels).astype(np.float32) / 255.0).ravel())
    image.filepath_raw = name
    image.file_format = "PNG"
    image.pack()
    if non_colour:
        image.colorspace_settings.name = "Non-Color"
    image[PROPERTY_PREFIX + "texture"] = texture
    cache[key] = image
    return image


def material_properties(target, info: game.MaterialInfo) -> None:
    """The game's values of a material as custom properties: effect, identifier and each property (its value text,
    and its type tag beside it), in document order."""
    target[PROPERTY_PREFIX + "identifier"] = info.identifier
    target[PROPERTY_PREFIX + "fx"] = info.fx
    target[PROPERTY_PREFIX + "properties"] = {name: value for name, _kind, value in info.properties}
    target[PROPERTY_PREFIX + "property_types"] = {name: kind for name, kind, _value in info.properties}
    # The material's other values (collisionFlags, materialKind), as (tag, text) pairs.
    others = [(child.tag, (child.text or "").strip()) for child in (info.element if info.element is not None else [])
              if child.tag not in ("identifier", "fx", "property")]
    if others:
        target[PROPERTY_PREFIX + "material"] = json.dumps(others)


def build_material(info: game.MaterialInfo, loader: TextureLoader, images: Dict[str, bpy.types.Image]):
    material = bpy.data.materials.new(info.identifier or "material")
    material.use_nodes = True
    material_properties(material, info)
    nodes, links = material.node_tree.nodes, material.node_tree.links
    shader = nodes.get("Principled BSDF")
    x = -700
    used = set()
    diffuse = info.texture("diffuseMap")
    if diffuse:
        image = _image(loader, game.dds_name(diffuse), False, images)
        if image is not None:
            node = nodes.new("ShaderNodeTexImage")
            node.image, node.label, node.location = image, "diffuseMap", (x, 300)
            links.new(node.outputs["Color"], shader.inputs["Base Color"])
            alpha = info.value("alphaTestEnable") in ("true", "1") or _alpha_reference(info) > 0
            if alpha:
                links.new(node.outputs["Alpha"], shader.inputs["Alpha"])
        used.add("diffuseMap")
    normal = info.texture("normalMap")
    if normal:
        image = _image(loader, game.dds_name(normal), True, images)
        if image is not None:
            node = nodes.new("ShaderNodeTexImage")
            node.image, node.label, node.location = image, "normalMap", (x, -100)
            mapping = nodes.new("ShaderNodeNormalMap")
            mapping.location = (-250, -100)
            links.new(node.outputs["Color"], mapping.inputs["Color"])
            links.new(mapping.outputs["Normal"], shader.inputs["Normal"])
        used.add("normalMap")
    row = -500
    for name, texture in info.textures:
        if name in used:
            continue
        image = _image(loader, game.dds_name(texture), True, images)
        if image is not None:
            node = nodes.new("ShaderNodeTexImage")
            node.image, node.label, node.location = image, name, (x, row)
            row -= 300
    reference = _alpha_reference(info)
    if reference > 0:
        material.blend_method = "CLIP"
        material.alpha_threshold = reference / 255.0
    material.use_backface_culling = info.value("doubleSided") not in ("true", "1")
    return material


def _alpha_reference(info: game.MaterialInfo) -> int:
    try:
        return int(float(info.value("alphaReference") or 0))
    except ValueError:
        return 0


# ---- Objects ----

def _link(obj, collection) -> None:
    collection.objects.link(obj)


def build_nodes(nodes: List[game.NodeInfo], parent, collection, out: Dict[str, bpy.types.Object]) -> None:
    for node in nodes:
        empty = bpy.data.objects.new(node.name or "node", None)
        empty.empty_display_type = "ARROWS" if node.name.startswith("HP_") else "PLAIN_AXES"
        empty.empty_display_size = 0.1
        empty.parent = parent
        empty.matrix_parent_inverse = Matrix.Identity(4)
        empty.matrix_basis = Matrix(node.matrix.tolist())
        empty[PROPERTY_PREFIX + "node"] = node.name
        _link(empty, collection)
        out.setdefault(node.name, empty)
        build_nodes(node.children, empty, collection, out)


def build_armature(name: str, nodes: List[str], node_objects: Dict[str, bpy.types.Object], collection, parent):
    """An armature with one bone per node a skinned render set names, at the node's place in the model."""
    data = bpy.data.armatures.new(name)
    armature = bpy.data.objects.new(name, data)
    armature.parent = parent
    _link(armature, collection)
    view_layer = bpy.context.view_layer
    view_layer.update()
    previous = view_layer.objects.active
    view_layer.objects.active = armature
    bpy.ops.object.mode_set(mode="EDIT")
    for node in nodes:
        bone = data.edit_bones.new(node or "bone")
        source = node_objects.get(node)
        world = parent.matrix_world.inverted() @ source.matrix_world if source is not None else Matrix.Identity(4)
        head = world.translation
        bone.head = head
        bone.tail = head + world.to_3x3().col[2].normalized() * 0.05
    bpy.ops.object.mode_set(mode="OBJECT")
    view_layer.objects.active = previous
    return armature


def _node_indices(group: GroupArrays, nodes: List[str]) -> np.ndarray:
    """A group's bone indices as indices into the render set's nodes."""
    if group.bone_names is None:
        return group.bone_indices.astype(np.int64)
    position = {name: i for i, name in enumerate(nodes)}
    table = np.array([position.get(name, len(nodes)) for name in group.bone_names] + [len(nodes)], np.int64)
    return table[np.minimum(group.bone_indices.astype(np.int64), len(table) - 1)]


def skin(obj, nodes: List[str], groups: List[GroupArrays]) -> None:
    """Vertex groups of a skinned render set: one per node, each vertex in the groups its bone indices name with
    their weights (vertices of one weight are added at once)."""
    indices = np.concatenate([_node_indices(g, nodes) for g in groups])
    weights = np.concatenate([g.bone_weights for g in groups]).astype(np.float64)
    vertex_groups = [obj.vertex_groups.new(name=node or "bone") for node in nodes]
    for slot in range(indices.shape[1]):
        bone, weight = indices[:, slot], np.round(weights[:, slot], 4)
        keep = (weight > 0) & (bone < len(vertex_groups))
        if not keep.any():
            continue
        keys = np.stack([bone[keep], np.round(weight[keep] * 10000).astype(np.int64)], axis=1)
        vertex = np.nonzero(keep)[0]
        order = np.lexsort((keys[:, 1], keys[:, 0]))
        keys, vertex = keys[order], vertex[order]
        cuts = np.nonzero(np.any(np.diff(keys, axis=0) != 0, axis=1))[0] + 1
        for start, end in zip(np.r_[0, cuts], np.r_[cuts, len(keys)]):
            vertex_groups[int(keys[start, 0])].add(vertex[start:end].tolist(), keys[start, 1] / 10000.0, "ADD")


def normal_step(vertex_format: str) -> float:
    """How far Blender's own normals may be from the file's and still stand for them: two packing steps of the
    format's normals (8 bits a component in the newer formats, 10 or 11 in the older ones), under a degree."""
    return 2.0 / 127.0 if vertex_format.startswith("set3/") else 2.0 / 511.0


@dataclass
class ModelInput:
    """What an engine gives for one model."""
    name: str
    render_sets: List[List[GroupArrays]]
    visual: game.VisualInfo
    source: str  # the file the model was read from, for the custom properties


def build_model(model: ModelInput, loader: TextureLoader, collection, images: Optional[Dict] = None):
    """The objects of one model in collection; returns its root empty."""
    images = {} if images is None else images
    root = bpy.data.objects.new(model.name, None)
    root.empty_display_type = "PLAIN_AXES"
    root[PROPERTY_PREFIX + "source"] = model.source
    root[PROPERTY_PREFIX + "bounding_box"] = _bounding_box_text(model.visual.root)
    _link(root, collection)
    node_objects: Dict[str, bpy.types.Object] = {}
    build_nodes(model.visual.nodes, root, collection, node_objects)
    bpy.context.view_layer.update()
    materials: Dict[int, bpy.types.Material] = {}
    for index, groups in enumerate(model.render_sets):
        info = model.visual.render_sets[index] if index < len(model.visual.render_sets) else game.RenderSetInfo(
            [], "", "", None, [])
        mesh = build_mesh(f"{model.name}_set_{index}", groups, normal_step(info.vertex_format))
        for g, _group in enumerate(groups):
            material_info = info.materials[g] if g < len(info.materials) else game.MaterialInfo(
                f"group_{g}", "", [], None)
            key = id(material_info.element) if material_info.element is not None else -1 - g
            if key not in materials:
                materials[key] = build_material(material_info, loader, images)
            mesh.materials.append(materials[key])
        obj = bpy.data.objects.new(mesh.name, mesh)
        obj[PROPERTY_PREFIX + "render_set"] = index
        obj[PROPERTY_PREFIX + "nodes"] = json.dumps(info.nodes)
        obj[PROPERTY_PREFIX + "vertex_format"] = info.vertex_format
        obj[PROPERTY_PREFIX + "vertices"] = info.vertices
        obj[PROPERTY_PREFIX + "primitive"] = info.primitive
        if info.stream is not None:
            obj[PROPERTY_PREFIX + "stream"] = info.stream
        _link(obj, collection)
        skinned = any(g.bone_indices is not None for g in groups) and len(info.nodes) > 0
        if skinned:
            armature = build_armature(f"{model.name}_set_{index}_bones", info.nodes, node_objects, collection, root)
            obj.parent = armature
            skin(obj, info.nodes, groups)
            modifier = obj.modifiers.new("Armature", "ARMATURE")
            modifier.object = armature
        else:
            # A rigid render set's vertices are in the space of the node it names.
            obj.parent = node_objects.get(info.nodes[0], root) if info.nodes else root
        obj.matrix_parent_inverse = Matrix.Identity(4)
    return root


def _bounding_box_text(root) -> str:
    box = root.find("boundingBox")
    if box is None:
        return ""
    return json.dumps([(box.findtext("min") or "").strip(), (box.findtext("max") or "").strip()])
