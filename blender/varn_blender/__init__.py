"""Game models, objects and maps in and out of Blender, through varn."""

bl_info = {
    "name": "varn: game models",
    "author": "varn",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > Game model (varn), File > Export > Game model (varn)",
    "description": "Imports the game's models, .model objects and space files; exports models back to the game",
    "category": "Import-Export",
}

import os

import bpy
from bpy.props import BoolProperty, EnumProperty, StringProperty
from bpy_extras.io_utils import ExportHelper, ImportHelper

from . import engines, game

ENGINES = (("auto", "Automatic", "The varn module when Blender's Python imports it, else the varn command"),
           ("module", "Module", "The varn Python module"),
           ("command", "Command", "The varn command at the path below"))


class VarnPreferences(bpy.types.AddonPreferences):
    bl_idname = __name__

    game_folder: StringProperty(name="Game installation", subtype="DIR_PATH",
                                description="The folder that holds the game's res folder")
    varn_command: StringProperty(name="varn command", subtype="FILE_PATH", default="varn",
                                 description="The varn program, used when Blender's Python cannot import varn")
    engine: EnumProperty(name="Engine", items=ENGINES, default="auto")

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "game_folder")
        layout.prop(self, "varn_command")
        layout.prop(self, "engine")


def preferences(context=None):
    context = context or bpy.context
    addon = context.preferences.addons.get(__name__)
    if addon is None:
        return None
    return addon.preferences


def engine_for(context, override: str = ""):
    prefs = preferences(context)
    choice = override if override and override != "PREFS" else (prefs.engine if prefs else "auto")
    program = (prefs.varn_command if prefs else "") or "varn"
    return engines.choose(choice, bpy.path.abspath(program) if program.startswith("//") else program)


def _game_models(self, context, edit_text):
    prefs = preferences(context)
    if not prefs or not prefs.game_folder:
        return []
    try:
        engine = engine_for(context)
        handle = engine.open_game(prefs.game_folder)
        return [p for p in engine.game_models(handle) if edit_text.lower() in p.lower()][:500]
    except Exception:  # noqa: BLE001 (a search list that cannot be built is empty)
        return []


class ImportVarn(bpy.types.Operator, ImportHelper):
    """Import a game model, .model object or space file"""
    bl_idname = "import_scene.varn"
    bl_label = "Import game model (varn)"
    bl_options = {"REGISTER", "UNDO", "PRESET"}

    filename_ext = ""
    filter_glob: StringProperty(
        default="*.primitives;*.primitives_processed;*.visual;*.visual_processed;*.model;*.bin;*.space;"
                "*.PRIMITIVES;*.PRIMITIVES_PROCESSED;*.VISUAL;*.VISUAL_PROCESSED;*.MODEL;*.BIN",
        options={"HIDDEN"})
    game_path: StringProperty(name="Installation file", search=_game_models,
                              description="A file below the installation's res folder (the preferences name the "
                                          "installation); when set, it is imported instead of the file chosen")
    textures: BoolProperty(name="Textures", default=True, description="Decode the game's textures into the materials")
    lods: BoolProperty(name="Levels of detail", default=True,
                       description="Every level of a .model file, each in a collection (the first one shown)")
    engine: EnumProperty(name="Engine", items=(("PREFS", "Preferences", "As the preferences say"),) + ENGINES, default="PREFS")

    def execute(self, context):
        from .importer import Importer, Options
        prefs = preferences(context)
        game_folder = prefs.game_folder if prefs else ""
        try:
            engine = engine_for(context, self.engine)
        except engines.EngineError as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        importer = Importer(engine, Options(textures=self.textures, lods=self.lods, game_folder=game_folder))
        in_game = bool(self.game_path)
        path = self.game_path if in_game else self.filepath
        if in_game and not game_folder:
            self.report({"ERROR"}, "set the game installation in the add-on's preferences first")
            return {"CANCELLED"}
        try:
            roots = importer.run(path, context.collection, in_game)
        except (engines.EngineError, game.GameFileError, OSError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        finally:
            if hasattr(engine, "close"):
                engine.close()
        for warning in importer.warnings:
            self.report({"WARNING"}, warning)
        for obj in context.view_layer.objects:
            obj.select_set(False)
        for root in roots:
            if root.name in context.view_layer.objects:
                root.select_set(True)
                context.view_layer.objects.active = root
        return {"FINISHED"}


class ExportVarn(bpy.types.Operator, ExportHelper):
    """Export the selected objects as a game model (primitives file and visual)"""
    bl_idname = "export_scene.varn"
    bl_label = "Export game model (varn)"
    bl_options = {"REGISTER", "PRESET"}

    filename_ext = ".primitives"
    check_extension = None  # .primitives_processed as well; a name without either gets .primitives
    filter_glob: StringProperty(default="*.primitives;*.primitives_processed", options={"HIDDEN"})
    vertex_format: EnumProperty(name="Vertex format", default="AS_IMPORTED", items=(
        ("AS_IMPORTED", "As imported", "The format each render set came with (else from what its vertices carry)"),
        ("xyznuv", "xyznuv", ""), ("xyznuvtb", "xyznuvtb", "With tangents and binormals"),
        ("xyznuviiiwwtb", "xyznuviiiwwtb", "Skinned"), ("set3/xyznuvpc", "set3/xyznuvpc", ""),
        ("set3/xyznuvtbpc", "set3/xyznuvtbpc", ""), ("set3/xyznuviiiwwtbpc", "set3/xyznuviiiwwtbpc", "")))
    processed: BoolProperty(name="Processed", default=False,
                            description="Write .primitives_processed and .visual_processed")
    packed_visual: BoolProperty(name="Packed visual", default=True,
                                description="The visual as packed XML (off: XML text)")
    textures: BoolProperty(name="Textures as DDS", default=True,
                           description="Write every image of the materials as DDS where the visual names it")
    package: StringProperty(name="Into package", subtype="FILE_PATH", default="",
                            description="Also add the written files to this package (.pkg)")
    package_folder: StringProperty(name="Package path", default="",
                                   description="The folder below res/ the files get in the package")
    engine: EnumProperty(name="Engine", items=(("PREFS", "Preferences", "As the preferences say"),) + ENGINES, default="PREFS")

    def execute(self, context):
        from .exporter import Exporter, ExportOptions
        objects = [o for o in context.selected_objects]
        try:
            engine = engine_for(context, self.engine)
        except engines.EngineError as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        options = ExportOptions(vertex_format="" if self.vertex_format == "AS_IMPORTED" else self.vertex_format, processed=self.processed,
                                packed_visual=self.packed_visual, textures=self.textures,
                                package=bpy.path.abspath(self.package) if self.package else "",
                                package_folder=self.package_folder)
        exporter = Exporter(engine, options)
        try:
            written = exporter.run(objects, self.filepath)
        except (engines.EngineError, game.GameFileError, OSError, ValueError) as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        finally:
            if hasattr(engine, "close"):
                engine.close()
        for warning in exporter.warnings:
            self.report({"WARNING"}, warning)
        self.report({"INFO"}, "wrote " + ", ".join(os.path.basename(w) for w in written))
        return {"FINISHED"}


def menu_import(self, context):
    self.layout.operator(ImportVarn.bl_idname, text="Game model (varn)")


def menu_export(self, context):
    self.layout.operator(ExportVarn.bl_idname, text="Game model (varn)")


CLASSES = (VarnPreferences, ImportVarn, ExportVarn)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_import.append(menu_import)
    bpy.types.TOPBAR_MT_file_export.append(menu_export)


def unregister():
    bpy.types.TOPBAR_MT_file_export.remove(menu_export)
    bpy.types.TOPBAR_MT_file_import.remove(menu_import)
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
