"""The samples in Blender 3.4, as a user opens them: run headless (blender -b --python THIS -- OUT).

varn writes the sample crate and the sample map as GLB; Blender's glTF importer turns glTF's y up into its z up and
glTF's front (+z) into its front (-y). The crate must stand on the ground, 1.1 high with its lid handle on top and
its hard point in front; in the map the ground's top, the water and the decals lie flat, and the boxes and oaks
stand up from the ground.
"""

import os
import subprocess
import sys

import bpy
import numpy as np
from mathutils import Vector

out = sys.argv[sys.argv.index("--") + 1]
tool = os.environ["VARN_TOOL"]
source = os.environ["VARN_SOURCE_DIR"]
os.makedirs(out, exist_ok=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def load(glb):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    # Blender 3.4's importer still names numpy.bool, which NumPy 1.24 removed.
    np.bool = bool
    try:
        bpy.ops.import_scene.gltf(filepath=glb)
    finally:
        del np.bool
    bpy.context.view_layer.update()


def extent(objects):
    corners = [o.matrix_world @ Vector(c) for o in objects for c in o.bound_box]
    return [(min(c[k] for c in corners), max(c[k] for c in corners)) for k in range(3)]


def near(a, b, tolerance=1e-4):
    return abs(a - b) <= tolerance


crate = os.path.join(out, "crate.glb")
subprocess.run([tool, "convert", os.path.join(source, "examples/crate.primitives_processed"), "-o", crate,
                "--embed-textures"], check=True)
load(crate)
meshes = [o for o in bpy.data.objects if o.type == "MESH"]
(x0, x1), (y0, y1), (z0, z1) = extent(meshes)
check(near(z0, 0) and near(z1, 1.1), f"the crate stands 0 to 1.1 up: z {z0} to {z1}")
check(near(y1 - y0, 1) and near(x1 - x0, 1), f"the crate is 1 by 1 across: x {x0} to {x1}, y {y0} to {y1}")
handle = [o for o in meshes if any("handle" in s.material.name for s in o.material_slots if s.material)]
check(handle and extent(handle)[2][0] >= 1 - 1e-4, "the handle lies on the lid")
front = bpy.data.objects.get("HP_front")
check(front is not None, "the hard point is there")
if front is not None:
    at = front.matrix_world.translation
    check(near(at.z, 0.5) and near(at.y, -0.5), f"the hard point is halfway up on the front (-y): {tuple(at)}")

scene = os.path.join(out, "map.glb")
subprocess.run([tool, "map", os.path.join(source, "examples/space.bin"), "--game", os.path.join(source, "examples/game"),
                "-o", scene], check=True)
load(scene)
by_root = {}
for o in bpy.data.objects:
    if o.type == "MESH" and o.parent is not None:
        by_root.setdefault(o.parent.name.split(".")[0], []).append(o)
for name in ("water", "decals"):
    flat = by_root.get(name, [])
    check(flat, f"the map has {name}")
    for o in flat:
        (_, _), (_, _), (z0, z1) = extent([o])
        check(near(z0, z1, 1e-3), f"{o.name} lies flat: z {z0} to {z1}")
models = by_root.get("models", [])
tops = sorted(extent([o])[2][1] for o in models)
bottoms = sorted(extent([o])[2][0] for o in models)
# The ground is the one placement whose top is at 0; every other box stands on it, from 0 up.
check(models and near(bottoms[0], -0.2, 1e-3), f"the ground's underside is at -0.2: {bottoms[:3]}")
check(all(near(b, 0, 1e-3) or near(b, 1, 1e-3) or near(b, 2, 1e-3) or near(b, -0.2, 1e-3) for b in bottoms),
      f"the boxes stand on the ground or 1 or 2 up, as placed: {bottoms}")
check(near(tops[0], 0, 1e-3) and all(t > 0 for t in tops[1:]), f"the ground's top is at 0, the boxes above: {tops}")
trees = by_root.get("trees", [])
check(trees and all(near(extent([o])[2][0], 0, 1e-3) and extent([o])[2][1] > 4 for o in trees),
      f"the oaks stand up from the ground: {[extent([o])[2] for o in trees]}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("upright in Blender")
