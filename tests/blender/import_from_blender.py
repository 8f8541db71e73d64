"""glTF as Blender 3.4 writes it, through `varn import`: run headless by Blender (blender -b --python THIS -- OUT).

The scene: a cube turned 90 degrees with a parented cube of its own turn, scale and offset, a mirrored cube, three
materials (a flat colour, an image packed into the file, an image with a normal map), vertex colours. Exported as
GLB (images embedded) and as glTF with separate images; each imported with the varn command. Every image must come
out as a DDS file beside the model, every triangle must face outward with its normals, the flat colour must stay.
"""

import math
import os
import subprocess
import sys

import bpy
import numpy as np

import varn

out = sys.argv[sys.argv.index("--") + 1]
tool = os.environ["VARN_TOOL"]
os.makedirs(out, exist_ok=True)
bpy.ops.wm.read_factory_settings(use_empty=True)


def image(name, colour):
    img = bpy.data.images.new(name, 8, 8, alpha=True)
    pixels = np.tile(np.array(colour, np.float32), 64)
    img.pixels.foreach_set(pixels)
    img.pack()
    return img


def material(name, colour=None, base=None, normal=None):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    shader = m.node_tree.nodes["Principled BSDF"]
    if colour is not None:
        shader.inputs["Base Color"].default_value = colour
    if base is not None:
        node = m.node_tree.nodes.new("ShaderNodeTexImage")
        node.image = base
        m.node_tree.links.new(node.outputs["Color"], shader.inputs["Base Color"])
    if normal is not None:
        node = m.node_tree.nodes.new("ShaderNodeTexImage")
        node.image = normal
        node.image.colorspace_settings.name = "Non-Color"
        map_node = m.node_tree.nodes.new("ShaderNodeNormalMap")
        m.node_tree.links.new(node.outputs["Color"], map_node.inputs["Color"])
        m.node_tree.links.new(map_node.outputs["Normal"], shader.inputs["Normal"])
    return m


def cube(name, location, rotation, scale, mat, parent=None):
    bpy.ops.mesh.primitive_cube_add(size=2, location=location, rotation=rotation)
    obj = bpy.context.active_object
    obj.scale = scale  # the object's scale, which the exporter keeps on the node (the operator's goes into the mesh)
    obj.name = name
    obj.data.materials.append(mat)
    if parent is not None:
        obj.parent = parent
    return obj


red = material("red", colour=(0.8, 0.1, 0.1, 1.0))
painted = material("painted", base=image("paint", (0.2, 0.6, 0.9, 1.0)))
bumped = material("bumped", base=image("rust", (0.5, 0.3, 0.1, 1.0)), normal=image("bumps", (0.5, 0.5, 1.0, 1.0)))
turned = cube("turned", (0, 0, 0), (math.pi / 2, 0, 0), (1, 1, 1), red)
child = cube("child", (0, 3, 0), (0, math.pi / 6, 0), (0.5, 2, 1), painted, parent=turned)
mirrored = cube("mirrored", (-4, 0, 0), (0, 0, 0), (-1, 1, 1), bumped)
colours = turned.data.color_attributes.new("Col", "BYTE_COLOR", "CORNER")
for i, c in enumerate(colours.data):
    c.color = (i % 2, 0.5, 1.0, 1.0)

failures = []
for kind in ("GLB", "GLTF_SEPARATE"):
    name = "scene.glb" if kind == "GLB" else "scene.gltf"
    folder = os.path.join(out, kind)
    os.makedirs(folder, exist_ok=True)
    bpy.ops.export_scene.gltf(filepath=os.path.join(folder, name), export_format=kind, export_colors=True)
    target = os.path.join(folder, "game", "res", "things", "scene")
    done = subprocess.run([tool, "import", os.path.join(folder, name), "-o", target], capture_output=True, text=True)
    if done.returncode != 0:
        failures.append(f"{kind}: varn import failed: {done.stderr}")
        continue
    for texture in ("paint", "rust", "bumps"):
        dds = os.path.join(folder, "game", "res", "things", texture + ".dds")
        if not os.path.exists(dds):
            failures.append(f"{kind}: no {texture}.dds ({done.stderr})")
        elif varn.read_dds(dds).pixels.shape != (8, 8, 4):
            failures.append(f"{kind}: {texture}.dds is not the 8 x 8 image")
    model = varn.read_model(target + ".primitives")
    materials = {g.material.identifier: g.material for g in model.groups()}
    if [p.value for p in materials["red"].properties if p.name == "diffuseColour"] == []:
        failures.append(f"{kind}: the flat colour is lost: {materials['red']}")
    if materials["bumped"].normal_map != "things/bumps.dds":
        failures.append(f"{kind}: the normal map is {materials['bumped'].normal_map}")
    if not any(g.colours is not None for g in model.groups()):
        failures.append(f"{kind}: the vertex colours are lost")
    for s, render_set in enumerate(model.render_sets):
        points = np.concatenate([g.positions for g in render_set.groups])
        centre = points.mean(axis=0)
        for g in render_set.groups:
            tri = g.positions[g.triangles]
            face = np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
            outward = np.einsum("ij,ij->i", face, tri.mean(axis=1) - centre) > 0
            along = np.all(np.einsum("ijk,ik->ij", g.normals[g.triangles], face) > 0, axis=1)
            if not outward.all() or not along.all():
                failures.append(f"{kind}: render set {s}: {np.count_nonzero(~outward)} of {len(face)} triangles "
                                f"face inward, {np.count_nonzero(~along)} disagree with their normals")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("every texture as DDS, every triangle facing outward")
