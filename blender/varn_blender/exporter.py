"""Export: selected objects back into a game model (a primitives file and its visual). The game's values kept as
custom properties on import (effects, material properties, texture paths, render sets, the node tree with its
hard points) go back into the visual, so a model imported and exported again keeps them."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

import bpy
import numpy as np
from mathutils import Matrix

from . import game
from .engines import EngineError
from .scene import PROPERTY_PREFIX

P = PROPERTY_PREFIX
DEFAULT_FX = "shaders/std_effects/lightonly.fx"


@dataclass
class ExportOptions:
    vertex_format: str = ""
    processed: bool = False
    packed_visual: bool = True
    textures: bool = True
    package: str = ""
    package_folder: str = ""


def _model_root(obj):
    while obj is not None and P + "source" not in obj and obj.parent is not None:
        obj = obj.parent
    return obj if obj is not None and P + "source" in obj else None


def collect(objects) -> Tuple[List, Optional[bpy.types.Object]]:
    """The mesh objects to export (a selected model root brings its meshes) and the model root they share."""
    meshes, seen = [], set()

    def add(obj):
        if obj.type == "MESH" and obj.name not in seen:
            seen.add(obj.name)
            meshes.append(obj)

    for obj in objects:
        add(obj)
        if obj.type in ("EMPTY", "ARMATURE"):
            for child in obj.children_recursive:
                add(child)
    roots = {r.name: r for r in (_model_root(m) for m in meshes) if r is not None}
    meshes.sort(key=lambda o: (o.get(P + "render_set", 1 << 30), o.name))
    return meshes, next(iter(roots.values())) if len(roots) == 1 else None


# ---- Geometry ----

def _corners(mesh, matrix: Matrix, tangents: bool = False):
    """Per triangle corner: position, normal, uv, uv2, colour (records' axes and orientation), and the material of
    each triangle."""
    mesh.calc_loop_triangles()
    mesh.calc_normals_split()
    t = len(mesh.loop_triangles)
    loops = np.empty(t * 3, np.int32)
    mesh.loop_triangles.foreach_get("loops", loops)
    material = np.empty(t, np.int32)
    mesh.loop_triangles.foreach_get("material_index", material)
    vertex = np.empty(len(mesh.loops), np.int32)
    mesh.loops.foreach_get("vertex_index", vertex)
    co = np.empty(len(mesh.vertices) * 3, np.float32)
    mesh.vertices.foreach_get("co", co)
    normals = np.empty(len(mesh.loops) * 3, np.float32)
    mesh.loops.foreach_get("normal", normals)
    m = np.array(matrix, dtype=np.float64)
    linear = m[:3, :3]
    inverse_transpose = np.linalg.inv(linear).T if abs(np.linalg.det(linear)) > 1e-12 else np.identity(3)
    positions = co.reshape(-1, 3).astype(np.float64) @ linear.T + m[:3, 3]
    normals = normals.reshape(-1, 3).astype(np.float64) @ inverse_transpose.T
    lengths = np.linalg.norm(normals, axis=1, keepdims=True)
    normals = np.divide(normals, lengths, out=np.zeros_like(normals), where=lengths > 0)
    flip = game.RECORDS_TO_BLENDER
    corner_vertex = vertex[loops]
    out = {"position": (positions * flip)[corner_vertex], "normal": (normals * flip)[loops]}
    layers = list(mesh.uv_layers)
    for key, layer in zip(("uv", "uv2"), layers[:2]):
        values = np.empty(len(mesh.loops) * 2, np.float32)
        layer.data.foreach_get("uv", values)
        uv = values.reshape(-1, 2).astype(np.float64)[loops]
        if key == "uv2":
            uv[:, 1] = 1.0 - uv[:, 1]
        out[key] = uv
    if len(mesh.color_attributes):
        attribute = mesh.color_attributes[0]
        values = np.empty(len(attribute.data) * 4, np.float32)
        attribute.data.foreach_get("color", values)
        values = values.reshape(-1, 4)
        rgba = values[loops] if attribute.domain == "CORNER" else values[corner_vertex]
        out["colour"] = np.clip(np.round(rgba * 255.0), 0, 255).astype(np.uint8)[:, [2, 1, 0, 3]]
    if tangents and layers:
        try:
            mesh.calc_tangents(uvmap=layers[0].name)
        except RuntimeError:
            tangents = False
    if tangents and layers:
        values = np.empty(len(mesh.loops) * 3, np.float32)
        mesh.loops.foreach_get("tangent", values)
        signs = np.empty(len(mesh.loops), np.float32)
        mesh.loops.foreach_get("bitangent_sign", signs)
        direction = values.reshape(-1, 3).astype(np.float64) @ linear.T
        lengths = np.linalg.norm(direction, axis=1, keepdims=True)
        direction = np.divide(direction, lengths, out=np.zeros_like(direction), where=lengths > 0) * flip
        # Blender's bitangent follows its v upward; the game's binormal follows the stored v, which runs down.
        out["tangent"] = np.concatenate([direction, -signs[:, None].astype(np.float64)], axis=1)[loops]
    if mesh.polygons and np.linalg.det(linear) < 0:
        # A mirroring transform turns the triangles' fronts around; reverse them so they face outward again.
        for key in out:
            out[key] = out[key].reshape(t, 3, -1)[:, ::-1].reshape(t * 3, -1)
        corner_vertex = corner_vertex.reshape(t, 3)[:, ::-1].ravel()
    return out, material, corner_vertex


def _group(corners: Dict[str, np.ndarray], keep: np.ndarray, varn, material, vertex_format: str) -> "varn.Group":
    """The corners of one material as a group: equal corners share a vertex."""
    columns = [corners[k][keep].astype(np.float64) for k in ("position", "normal", "uv", "uv2", "colour", "bone_indices", "bone_weights", "tangent")
               if k in corners]
    key = np.ascontiguousarray(np.concatenate(columns, axis=1))
    rows = key.view(np.dtype((np.void, key.dtype.itemsize * key.shape[1]))).ravel()
    _unique, first, inverse = np.unique(rows, return_index=True, return_inverse=True)
    # Vertices in the order the triangles first use them.
    order = np.argsort(first, kind="stable")
    rank = np.empty_like(order)
    rank[order] = np.arange(len(order))
    pick = first[order]
    index = rank[inverse].astype(np.int32)

    def take(name):
        return corners[name][keep][pick] if name in corners else None

    packed_tangents = packed_binormals = None
    tangents = take("tangent")
    if tangents is not None and hasattr(varn, "pack_tangents"):
        packed_tangents, packed_binormals = varn.pack_tangents(take("normal"), tangents, format=vertex_format)
    return varn.Group(material=material, origin=None, positions=take("position"), normals=take("normal"),
                      uvs=take("uv"), indices=index, uv2=take("uv2"), colours=take("colour"),
                      bone_indices=take("bone_indices"), bone_weights=take("bone_weights"),
                      tangents=packed_tangents, binormals=packed_binormals)


def skin_arrays(obj, mesh, nodes: List[str]) -> Tuple[np.ndarray, np.ndarray]:
    """Per vertex: the three heaviest of its vertex groups as indices into the render set's nodes, and their
    weights scaled to sum to one."""
    names = [group.name for group in obj.vertex_groups]
    index_of = {name: i for i, name in enumerate(nodes)}
    indices = np.zeros((len(mesh.vertices), 3), np.uint8)
    weights = np.zeros((len(mesh.vertices), 3), np.float64)
    for vertex in mesh.vertices:
        heaviest = sorted(((g.weight, g.group) for g in vertex.groups if g.weight > 0), reverse=True)[:3]
        for k, (weight, group) in enumerate(heaviest):
            indices[vertex.index, k] = index_of.get(names[group], 0)
            weights[vertex.index, k] = weight
    total = weights.sum(axis=1, keepdims=True)
    return indices, np.divide(weights, total, out=np.zeros_like(weights), where=total > 0)


# ---- Materials and nodes ----

def _texture_of(material, socket: str) -> Optional[bpy.types.Image]:
    if material is None or not material.use_nodes:
        return None
    for link in material.node_tree.links:
        if link.to_socket.name == socket and link.to_node.type == "BSDF_PRINCIPLED":
            node = link.from_node
            if node.type == "NORMAL_MAP":
                for inner in material.node_tree.links:
                    if inner.to_node == node and inner.from_node.type == "TEX_IMAGE":
                        return inner.from_node.image
            if node.type == "TEX_IMAGE":
                return node.image
    return None


def material_element(material, texture_for) -> ET.Element:
    """The visual's <material> of a Blender material: what its custom properties keep, with the texture paths of
    images that are not the ones imported."""
    element = ET.Element("material")
    name = material.name if material is not None else "material"
    identifier = str(material.get(P + "identifier", name)) if material is not None else name
    ET.SubElement(element, "identifier").text = identifier
    fx = str(material.get(P + "fx", "")) if material is not None else ""
    ET.SubElement(element, "fx").text = fx or DEFAULT_FX
    properties = dict(material.get(P + "properties", {})) if material is not None else {}
    kinds = dict(material.get(P + "property_types", {})) if material is not None else {}
    for slot, socket in (("diffuseMap", "Base Color"), ("normalMap", "Normal")):
        image = _texture_of(material, socket)
        if image is None:
            continue
        current = properties.get(slot)
        if current is not None and game.dds_name(str(current)) == image.get(P + "texture") and not image.is_dirty:
            continue
        path = texture_for(image, slot == "normalMap")
        if path:
            properties[slot] = path
            kinds[slot] = "Texture"
    for prop, value in properties.items():
        p = ET.SubElement(element, "property")
        p.text = prop
        ET.SubElement(p, str(kinds.get(prop, "Texture")) or "Texture").text = str(value)
    extra = material.get(P + "material") if material is not None else None
    if extra:
        for tag, text in json.loads(str(extra)):
            ET.SubElement(element, tag).text = text
    return element


def _stored_rows(matrix: Matrix) -> List[float]:
    """A node's local transform in Blender's axes as the visual's four rows in the stored axes."""
    m = np.array(matrix, dtype=np.float64)
    s = game.STORED_TO_BLENDER
    linear = (s.T @ m[:3, :3] @ s).T
    translation = s.T @ m[:3, 3]
    return [float(v) for v in np.concatenate([linear.ravel(), translation])]


def node_tree(root) -> Dict[str, dict]:
    """The model's nodes from the empties under its root, with their transforms as they are now."""
    def nodes(parent) -> Dict[str, dict]:
        out = {}
        for child in sorted(parent.children, key=lambda o: o.name):
            if child.type != "EMPTY" or P + "node" not in child:
                continue
            out[str(child[P + "node"])] = {"transform": _stored_rows(child.matrix_basis), "children": nodes(child)}
        return out
    return nodes(root) if root is not None else {}


def _node_elements(nodes: Dict[str, dict]) -> List[ET.Element]:
    out = []
    for name, node in nodes.items():
        element = ET.Element("node")
        ET.SubElement(element, "identifier").text = name
        transform = ET.SubElement(element, "transform")
        rows = node["transform"]
        for r in range(4):
            ET.SubElement(transform, f"row{r}").text = " ".join(f"{v:.6f}" for v in rows[3 * r:3 * r + 3])
        element.extend(_node_elements(node["children"]))
        out.append(element)
    return out


def patch_visual(root: ET.Element, materials: Dict[str, ET.Element], nodes: Dict[str, dict]) -> ET.Element:
    """The written visual with every material (by identifier) as the Blender material says and the node tree of
    the empties."""
    for group in root.iter("primitiveGroup"):
        old = group.find("material")
        if old is None:
            continue
        identifier = (old.findtext("identifier") or "").strip()
        if identifier in materials:
            position = list(group).index(old)
            group.remove(old)
            group.insert(position, materials[identifier])
    if nodes:
        for old in root.findall("node"):
            root.remove(old)
        for position, element in enumerate(_node_elements(nodes)):
            root.insert(position, element)
    return root


class Exporter:
    def __init__(self, engine, options: ExportOptions) -> None:
        self.engine = engine
        self.options = options
        self.warnings: List[str] = []

    def run(self, objects, filepath: str) -> List[str]:
        meshes, root = collect(objects)
        if not meshes:
            raise ValueError("select the objects to export (meshes, or the empty an import made)")
        stem, ext = os.path.splitext(filepath)
        if ext.lower() not in game.MODEL_EXTENSIONS:
            stem, ext = filepath, ""
        processed = self.options.processed or ext.lower() == ".primitives_processed"
        primitives = stem + (".primitives_processed" if processed else ".primitives")
        visual = game.visual_of(primitives, lambda _p: False)
        folder = os.path.dirname(os.path.abspath(primitives))
        os.makedirs(folder, exist_ok=True)
        texture_for = self._texture_writer(folder)
        materials: Dict[str, ET.Element] = {}
        for obj in meshes:
            for slot in obj.material_slots:
                element = material_element(slot.material, texture_for)
                materials.setdefault((element.findtext("identifier") or "").strip(), element)
        if self.engine.name == "module":
            self._module(meshes, root, primitives, visual, materials)
        else:
            self._command(meshes, primitives, visual)
        tree = self.engine.read_xml(visual, visual)
        patch_visual(tree, materials, node_tree(root))
        if self.options.packed_visual:
            self.engine.pack_xml(tree, visual)
        else:
            ET.ElementTree(tree).write(visual, encoding="utf-8")
        written = [primitives, visual] + self.textures_written
        if self.options.package:
            self._package(written)
        return written

    # Images go to DDS beside the model, named after the image, where the visual will name them.
    def _texture_writer(self, folder: str):
        self.textures_written: List[str] = []
        root = game.res_root_of(os.path.join(folder, "x"))
        below = os.path.relpath(folder, root).replace(os.sep, "/") if root else ""

        def write(image, normal_map: bool) -> Optional[str]:
            name = bpy.path.clean_name(os.path.splitext(image.name)[0]) + ".dds"
            path = (below + "/" + name) if below and below != "." else name
            width, height = image.size
            if not self.options.textures or not width or not height:
                return path
            pixels = np.empty(width * height * 4, np.float32)
            image.pixels.foreach_get(pixels)
            rgba = np.flipud(np.round(pixels.reshape(height, width, 4) * 255).astype(np.uint8))
            target = os.path.join(folder, name)
            try:
                self.engine.write_dds(rgba, target, normal_map)
            except EngineError as e:
                self.warnings.append(f"image {image.name}: {e}; the visual names {path}")
                return path
            self.textures_written.append(target)
            return path
        return write

    def _module(self, meshes, root, primitives: str, visual: str, materials: Dict[str, ET.Element]) -> None:
        varn = self.engine.varn
        depsgraph = bpy.context.evaluated_depsgraph_get()
        render_sets, formats = [], []
        for obj in meshes:
            base = obj.parent if obj.parent is not None and obj.parent.type != "ARMATURE" else root
            matrix = (base.matrix_world.inverted() @ obj.matrix_world) if base is not None else obj.matrix_world
            nodes = json.loads(obj.get(P + "nodes", "[]")) if P + "nodes" in obj else []
            if not nodes:
                nodes = [base.get(P + "node")] if base is not None and P + "node" in base else ["Scene Root"]
            skinned = obj.parent is not None and obj.parent.type == "ARMATURE" and len(obj.vertex_groups) > 0
            vertex_format = self.options.vertex_format or str(obj.get(P + "vertex_format", ""))
            if not vertex_format:
                vertex_format = "xyznuviiiwwtb" if skinned else "xyznuv"
            # A skinned set goes out in its rest shape, whatever the pose.
            evaluated = obj if skinned else obj.evaluated_get(depsgraph)
            mesh = obj.data.copy() if skinned else evaluated.to_mesh()
            try:
                corners, material, vertex = _corners(mesh, matrix, "tb" in vertex_format)
                if skinned:
                    bones, weights = skin_arrays(obj, mesh, nodes)
                    corners["bone_indices"], corners["bone_weights"] = bones[vertex], weights[vertex]
                groups = []
                for index in np.unique(material):
                    slot = obj.material_slots[index].material if index < len(obj.material_slots) else None
                    element = material_element(slot, lambda _i, _n: "")
                    record = _material_record(varn, element)
                    keep = np.repeat(material == index, 3)
                    groups.append(_group(corners, keep, varn, record, vertex_format))
            finally:
                if skinned:
                    bpy.data.meshes.remove(mesh)
                else:
                    evaluated.to_mesh_clear()
            render_sets.append(varn.RenderSet(nodes=nodes, groups=groups))
            formats.append(vertex_format)
        model = varn.Model(render_sets=render_sets, nodes=node_tree(root), bounding_box=_box(render_sets))
        self.engine.write_model(model, primitives, visual, formats, True)

    def _command(self, meshes, primitives: str, visual: str) -> None:
        folder = tempfile.mkdtemp(prefix="varn-export-")
        try:
            glb = os.path.join(folder, "model.glb")
            with bpy.context.temp_override(selected_objects=meshes):
                for obj in bpy.context.view_layer.objects:
                    obj.select_set(obj in meshes)
                result = bpy.ops.export_scene.gltf(filepath=glb, export_format="GLB", use_selection=True,
                                                   export_extras=True, export_yup=True, export_apply=True)
            if "FINISHED" not in result:
                raise EngineError("Blender's glTF exporter did not finish")
            formats = {str(o.get(P + "vertex_format", "")) for o in meshes}
            chosen = self.options.vertex_format or (formats.pop() if len(formats) == 1 else "")
            stem = os.path.splitext(primitives)[0]
            self.engine.write_model(glb, stem, chosen, primitives.endswith("_processed"), True)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def _package(self, written: List[str]) -> None:
        varn = getattr(self.engine, "varn", None)
        below = self.options.package_folder.strip("/")
        staging = tempfile.mkdtemp(prefix="varn-package-")
        try:
            names = []
            for path in written:
                name = (below + "/" if below else "") + os.path.basename(path)
                target = os.path.join(staging, *name.split("/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(path, target)
                names.append(name)
            adder = getattr(varn, "add_to_package", None)
            if adder is not None:
                adder(self.options.package, [os.path.join(staging, *n.split("/")) for n in names], base=staging)
                return
            program = getattr(self.engine, "program", None) or shutil.which("varn")
            if program is None:
                raise EngineError("adding to a package needs the varn command (set its path in the preferences)")
            # pkg add takes the files' paths; -C names them by their paths below the staging folder.
            files = [os.path.join(staging, *n.split("/")) for n in names]
            done = subprocess.run([program, "pkg", "add", self.options.package, *files, "-C", staging],
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL)
            if done.returncode != 0:
                raise EngineError(done.stderr.strip())
        finally:
            shutil.rmtree(staging, ignore_errors=True)


def _material_record(varn, element: ET.Element):
    def prop(name):
        for p in element.findall("property"):
            if (p.text or "").strip() == name and len(p):
                return (p[0].text or "").strip()
        return None

    reference = prop("alphaReference")
    double = prop("doubleSided")
    return varn.Material(fx=element.findtext("fx"), identifier=element.findtext("identifier"),
                         diffuse_map=prop("diffuseMap"), diffuse_map2=prop("diffuseMap2"),
                         specular_map=prop("specularMap"), normal_map=prop("normalMap"),
                         alpha_reference=int(float(reference)) if reference else None,
                         double_sided=(double in ("true", "1")) if double is not None else None)


def _box(render_sets) -> Tuple[List[float], List[float]]:
    points = [g.positions for s in render_sets for g in s.groups if g.positions is not None and len(g.positions)]
    if not points:
        return [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]
    stored = np.concatenate(points)[:, [0, 2, 1]]  # the visual keeps the box in the stored axes
    return np.round(stored.min(axis=0), 6).tolist(), np.round(stored.max(axis=0), 6).tolist()
