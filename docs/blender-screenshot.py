"""Takes docs/blender.png: Blender's window with the sample crate imported through the add-on, textured in the
viewport. Run under a virtual display, with the varn module on the path and an empty .blend to open (a file named
on the command line keeps the splash screen away):
    blender -b --factory-startup --python-expr "import bpy; bpy.ops.wm.save_as_mainfile(filepath='/tmp/e.blend')"
    PYTHONPATH=build/python xvfb-run -a -s "-screen 0 1280x800x24" blender --factory-startup /tmp/e.blend \\
        --python docs/blender-screenshot.py -- blender examples/crate.primitives_processed /tmp/blender.png
    convert /tmp/blender.png -strip -resize 1000x docs/blender.png"""
import math
import sys

import bpy

addon, model, output = sys.argv[sys.argv.index("--") + 1:]
sys.path.insert(0, addon)
import varn_blender  # noqa: E402

varn_blender.register()
for obj in list(bpy.data.objects):
    bpy.data.objects.remove(obj)
bpy.ops.import_scene.varn(filepath=model)
root = bpy.context.view_layer.objects.active
bpy.ops.object.select_all(action="DESELECT")
for obj in sorted(bpy.data.objects, key=lambda o: o.name, reverse=True):  # crate_set_0 ends active
    if obj.type == "MESH":
        obj.select_set(True)
        bpy.context.view_layer.objects.active = obj


def shoot():
    for window in bpy.context.window_manager.windows:
        for area in window.screen.areas:
            if area.type == "VIEW_3D":
                space = area.spaces.active
                space.shading.type = "MATERIAL"
                space.overlay.show_floor = True
                region = next(r for r in area.regions if r.type == "WINDOW")
                view = space.region_3d
                view.view_perspective = "PERSP"
                view.view_rotation = __import__("mathutils").Euler((math.radians(65), 0, math.radians(35))).to_quaternion()
                with bpy.context.temp_override(window=window, area=area, region=region):
                    bpy.ops.view3d.view_selected()
                view.view_distance *= 1.6
                # The properties editor shows the imported material's game values.
            if area.type == "PROPERTIES":
                area.spaces.active.context = "MATERIAL"
    bpy.app.timers.register(save, first_interval=8.0)  # time for the shaders to compile
    return None


def save():
    window = bpy.context.window_manager.windows[0]
    with bpy.context.temp_override(window=window, area=window.screen.areas[0]):
        bpy.ops.screen.screenshot(filepath=output)
    bpy.ops.wm.quit_blender()
    return None


bpy.app.timers.register(shoot, first_interval=2.0)
