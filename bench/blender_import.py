"""Run by bench/blender_import.sh inside Blender: imports the model given after "--" once through the add-on (the
varn module) and its GLB once through Blender's own glTF importer, and prints both times."""
import sys
import time

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
addon, primitives, glb = args
sys.path.insert(0, addon)
import varn_blender  # noqa: E402
from varn_blender import gltf_import  # noqa: E402

varn_blender.register()
for obj in list(bpy.data.objects):
    bpy.data.objects.remove(obj)

start = time.perf_counter()
result = bpy.ops.import_scene.varn(filepath=primitives, engine="module", textures=False)
varn_seconds = time.perf_counter() - start
assert result == {"FINISHED"}, result
vertices = sum(len(o.data.vertices) for o in bpy.data.objects if o.type == "MESH")

start = time.perf_counter()
with gltf_import.numpy_bool_alias():
    result = bpy.ops.import_scene.gltf(filepath=glb, import_shading="NORMALS")
gltf_seconds = time.perf_counter() - start
assert result == {"FINISHED"}, result
print(f"blender import of {vertices} vertices: varn add-on {varn_seconds:.2f} s, "
      f"Blender's glTF importer on varn's GLB {gltf_seconds:.2f} s")
