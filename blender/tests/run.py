"""The add-on's tests, run inside Blender (blender -b --factory-startup --python run.py); ctest sets the
environment: PYTHONPATH (the varn module), VARN_TOOL (the varn command), VARN_FIXTURES (the program that writes
the test models), VARN_ADDON_ZIP (the add-on as users install it), VARN_TEST_DIR (a folder to work in).

The add-on is installed from its zip and enabled as a user would; every case starts from an empty scene."""

import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

import bpy
import numpy as np

import varn

WORK = Path(os.environ["VARN_TEST_DIR"])
SOURCE = Path(os.environ["VARN_SOURCE_DIR"])
TOOL = os.environ["VARN_TOOL"]
FORMATS = ["xyznuv", "xyznuvtb", "xyznuviiiwwtb", "set3/xyznuvpc", "set3/xyznuvtbpc", "set3/xyznuviiiwwtbpc"]
ENGINES = ("module", "command")
KINDS = ("objects", "meshes", "materials", "images", "collections", "armatures")


def setUpModule():
    global FIXTURES, CRATE
    shutil.rmtree(WORK, ignore_errors=True)
    (WORK / "scripts").mkdir(parents=True)
    FIXTURES = WORK / "fixtures"
    subprocess.run([os.environ["VARN_FIXTURES"], str(FIXTURES)], check=True)
    CRATE = SOURCE / "examples/crate.primitives_processed"
    result = bpy.ops.preferences.addon_install(filepath=os.environ["VARN_ADDON_ZIP"], overwrite=True)
    assert result == {"FINISHED"}, result
    bpy.ops.preferences.addon_enable(module="varn_blender")
    prefs = bpy.context.preferences.addons["varn_blender"].preferences
    prefs.varn_command = TOOL
    prefs.game_folder = str(FIXTURES / "game")


def empty_scene():
    for kind in KINDS:
        collection = getattr(bpy.data, kind)
        bpy.data.batch_remove(list(collection))


def counts():
    return {kind: len(getattr(bpy.data, kind)) for kind in KINDS}


def import_file(path, engine="module", **options):
    return bpy.ops.import_scene.varn(filepath=str(path), engine=engine, **options)


def format_model(vertex_format):
    return FIXTURES / "models" / (vertex_format.replace("/", "_") + ".primitives")


def rich_model():
    """A model whose visual holds what the game's do beyond the four texture slots: properties of every type, the
    material's collision flags and kind, and a hard point 0.8 in front of the root and 0.2 up, turned a quarter
    round the up axis."""
    folder = WORK / "rich"
    folder.mkdir(parents=True, exist_ok=True)
    source = format_model("xyznuvtb")
    shutil.copyfile(source, folder / "rich.primitives")
    root = varn.read_xml(str(source.with_suffix(".visual")))
    E = varn.Element
    material = root.find("renderSet").find("geometry").findall("primitiveGroup")[0].find("material")
    material.children += [E("property", "g_gloss", children=[E("Float", "0.750000")]),
                          E("property", "g_tint", children=[E("Vector4", "1.000000 0.500000 0.250000 1.000000")]),
                          E("property", "doubleSided", children=[E("Bool", "true")]),
                          E("property", "g_layers", children=[E("Int", "3")]),
                          E("collisionFlags", "0"), E("materialKind", "12")]
    rows = ["0.000000 0.000000 -1.000000", "0.000000 1.000000 0.000000", "1.000000 0.000000 0.000000",
            "0.000000 0.200000 0.800000"]
    root.find("node").children.append(E("node", children=[
        E("identifier", "HP_front"), E("transform", children=[E(f"row{r}", rows[r]) for r in range(4)])]))
    varn.pack_xml(root, str(folder / "rich.visual"))
    return folder / "rich.primitives"


def meshes():
    return sorted((o for o in bpy.data.objects if o.type == "MESH"), key=lambda o: o.name)


def loop_normals(mesh):
    """Per vertex: the normal Blender shades each of its corners with (split normals)."""
    mesh.calc_normals_split()
    normals = np.empty(len(mesh.loops) * 3, np.float32)
    mesh.loops.foreach_get("normal", normals)
    corners = np.empty(len(mesh.loops), np.int32)
    mesh.loops.foreach_get("vertex_index", corners)
    out = np.zeros((len(mesh.vertices), 3), np.float32)
    out[corners] = normals.reshape(-1, 3)
    return out


def positions(mesh):
    co = np.empty(len(mesh.vertices) * 3, np.float32)
    mesh.vertices.foreach_get("co", co)
    return co.reshape(-1, 3)


def world_positions(obj):
    m = np.array(obj.matrix_world)
    return positions(obj.data) @ m[:3, :3].T + m[:3, 3]


def snapshot():
    """What the scene holds, engine-independent: per mesh object its name, counts, custom properties, materials
    with theirs, and its vertices sorted."""
    out = {}
    for obj in meshes():
        mesh = obj.data
        out[obj.name] = {
            "vertices": len(mesh.vertices), "triangles": len(mesh.polygons),
            "properties": {k: obj[k] for k in obj.keys() if k.startswith("varn_")},
            "materials": [(m.name, m["varn_fx"], m["varn_properties"].to_dict()) for m in mesh.materials],
            "uv_layers": len(mesh.uv_layers), "colours": len(mesh.color_attributes),
            "positions": np.array(sorted(map(tuple, np.round(world_positions(obj), 4)))),
            "parent": obj.parent.name if obj.parent else None,
        }
    out["images"] = sorted(i.get("varn_texture", "") for i in bpy.data.images if i.get("varn_texture"))
    return out


class Import(unittest.TestCase):
    def setUp(self):
        empty_scene()

    def test_models_match_the_records(self):
        for path in [CRATE] + [format_model(f) for f in FORMATS]:
            with self.subTest(model=path.name):
                empty_scene()
                self.assertEqual(import_file(path), {"FINISHED"})
                model = varn.read_model(str(path), varn.visual_path_for(str(path))) if path != CRATE else \
                    varn.read_model(str(path))
                objects = meshes()
                self.assertEqual(len(objects), len(model.render_sets))
                identifiers = {g.material.identifier for g in model.groups()}
                self.assertEqual({m.name.split(".")[0] for m in bpy.data.materials if "varn_fx" in m},
                                 identifiers)
                textures = {t for g in model.groups() for t in (g.material.diffuse_map, g.material.normal_map)
                            if t}
                self.assertEqual(len([i for i in bpy.data.images if i.get("varn_texture")]),
                                 len([t for t in textures if os.path.exists(path.parent / t)]))
                for obj, render_set in zip(sorted(objects, key=lambda o: o["varn_render_set"]),
                                           model.render_sets):
                    groups = [g for g in render_set.groups if g.positions is not None]
                    mesh = obj.data
                    self.assertEqual(len(mesh.vertices), sum(g.vertex_count for g in groups))
                    self.assertEqual(len(mesh.polygons), sum(len(g.triangles) for g in groups))
                    self.assertEqual(len(mesh.materials), len(groups))
                    want = np.concatenate([g.positions for g in groups])
                    # Records have z up and +y to the back; Blender turns them half way round its z axis.
                    np.testing.assert_allclose(positions(mesh), want * [-1, -1, 1], atol=1e-5)
                    step = 2 / 127 if obj["varn_vertex_format"].startswith("set3/") else 2 / 511
                    normals = np.concatenate([g.normals for g in groups]) * [-1, -1, 1]
                    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
                    np.testing.assert_allclose(loop_normals(mesh), normals, atol=step + 1e-4)
                    self.assertIn(obj["varn_vertex_format"], FORMATS)
                    if path != CRATE:
                        self.assertEqual(obj["varn_vertex_format"], path.stem.replace("_", "/", 1)
                                         if path.stem.startswith("set3") else path.stem)

    def test_upright_against_the_visual(self):
        # The visual's bounding box keeps the height along the stored second axis: Blender's z.
        import_file(CRATE)
        box = varn.read_xml(str(CRATE).replace("primitives", "visual")).find("boundingBox")
        low = [float(v) for v in box.find("min").text.split()]
        high = [float(v) for v in box.find("max").text.split()]
        points = np.concatenate([world_positions(o) for o in meshes()])
        self.assertAlmostEqual(points[:, 2].max() - points[:, 2].min(), high[1] - low[1], places=4)

    def test_hard_point_in_front_and_up(self):
        import_file(rich_model())
        point = bpy.data.objects["HP_front"]
        # The stored third axis points forward, which Blender's front view sees as -y; the second is up.
        np.testing.assert_allclose(point.matrix_world.translation, [0, -0.8, 0.2], atol=1e-6)
        self.assertEqual(point.parent.name, "Scene Root")
        material = bpy.data.materials["material_0"]
        self.assertEqual(material["varn_properties"]["g_tint"], "1.000000 0.500000 0.250000 1.000000")
        self.assertEqual(material["varn_property_types"]["g_tint"], "Vector4")
        self.assertFalse(material.use_backface_culling)  # doubleSided

    def test_materials_properties_and_textures(self):
        import_file(CRATE)
        material = bpy.data.materials["crate_top"]
        self.assertEqual(material["varn_fx"], "shaders/std_effects/normalmap.fx")
        self.assertEqual(material["varn_properties"].to_dict(),
                         {"diffuseMap": "maps/crate_top.tga", "normalMap": "maps/crate_top_normal.tga"})
        nodes = material.node_tree.nodes
        base = nodes["Principled BSDF"].inputs["Base Color"].links[0].from_node
        self.assertEqual(base.image["varn_texture"], "maps/crate_top.dds")
        self.assertTrue(base.image.packed_file)
        expected = varn.read_dds(str(SOURCE / "examples/maps/crate_top.dds")).pixels
        pixels = np.empty(base.image.size[0] * base.image.size[1] * 4, np.float32)
        base.image.pixels.foreach_get(pixels)
        got = np.flipud(np.round(pixels.reshape(expected.shape) * 255).astype(np.uint8))
        np.testing.assert_array_equal(got, expected)
        normal = nodes["Principled BSDF"].inputs["Normal"].links[0].from_node
        self.assertEqual(normal.type, "NORMAL_MAP")
        self.assertEqual(normal.inputs["Color"].links[0].from_node.image.colorspace_settings.name, "Non-Color")
        self.assertTrue(material.use_backface_culling)
        obj = bpy.data.objects["crate_set_0"]
        self.assertEqual(json.loads(obj["varn_nodes"]), ["Scene Root"])
        self.assertEqual(obj.parent.name, "Scene Root")
        self.assertEqual(obj.parent.parent.name, "crate")

    def test_skinned_sets_become_an_armature(self):
        # The fixture's bone indices (1 to 3) name nodes its render set does not list: give it four.
        model = varn.read_model(str(format_model("set3/xyznuviiiwwtbpc")))
        bones = {f"bone{n}": {"transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, n, 0], "children": {}} for n in (1, 2, 3)}
        model.nodes["Scene Root"]["children"].update(bones)
        model.render_sets[0].nodes = ["Scene Root", *bones]
        path = WORK / "skinned.primitives"
        varn.write_game_model(model, str(path), format="set3/xyznuviiiwwtbpc")
        import_file(path)
        obj = meshes()[0]
        armature = obj.parent
        self.assertEqual(armature.type, "ARMATURE")
        self.assertEqual(obj.modifiers["Armature"].object, armature)
        nodes = model.render_sets[0].nodes
        self.assertEqual([g.name for g in obj.vertex_groups], nodes)
        self.assertEqual([b.name for b in armature.data.bones], nodes)
        # bone2 sits 2 up the stored second axis: Blender's z.
        head = armature.matrix_world @ armature.data.bones["bone2"].head_local
        self.assertAlmostEqual(head.z, 2.0, places=4)
        group = model.render_sets[0].groups[0]
        def influences(bones, weights):
            out = {}
            for bone, weight in zip(bones, weights):
                if weight > 0:
                    out[nodes[bone]] = out.get(nodes[bone], 0) + weight
            return out

        for vertex in (0, len(group.positions) - 1):
            weights = {obj.vertex_groups[g.group].name: g.weight for g in obj.data.vertices[vertex].groups}
            want = influences(group.bone_indices[vertex], group.bone_weights[vertex])
            self.assertEqual(weights.keys(), want.keys())
            for name in want:
                self.assertAlmostEqual(weights[name], want[name], places=3)
        # The command gives the same vertex groups with the same weights.
        module = {v.index: {obj.vertex_groups[g.group].name: round(g.weight, 3) for g in v.groups}
                  for v in obj.data.vertices}
        empty_scene()
        import_file(path, "command")
        other = meshes()[0]
        self.assertEqual(other.parent.type, "ARMATURE")
        self.assertEqual([g.name for g in other.vertex_groups], nodes)
        self.assertEqual({v.index: {other.vertex_groups[g.group].name: round(g.weight, 3) for g in v.groups}
                          for v in other.data.vertices}, module)
        empty_scene()
        import_file(path)
        obj = meshes()[0]
        # Exported again, every vertex keeps its bones and weights.
        bpy.ops.object.select_all(action="SELECT")
        out = WORK / "skinned-out.primitives"
        self.assertEqual(bpy.ops.export_scene.varn(filepath=str(out), engine="module"), {"FINISHED"})
        back = varn.read_model(str(out))
        self.assertEqual(back.render_sets[0].nodes, nodes)
        before = {tuple(np.round(p, 4)): influences(b, w) for p, b, w in
                  zip(group.positions, group.bone_indices, group.bone_weights)}
        for p, b, w in zip(back.render_sets[0].groups[0].positions, back.render_sets[0].groups[0].bone_indices,
                           back.render_sets[0].groups[0].bone_weights):
            want = before[tuple(np.round(p, 4))]
            got = influences(b, w)
            self.assertEqual(got.keys(), want.keys())
            for name in want:
                self.assertAlmostEqual(got[name], want[name], delta=0.01)

    def test_model_object_with_levels_of_detail(self):
        folder = WORK / "lods"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "res/objects").mkdir(parents=True)
        for n, vertex_format in enumerate(["xyznuv", "xyznuvtb", "set3/xyznuvpc"]):
            source = format_model(vertex_format)
            shutil.copyfile(source, folder / f"res/objects/level{n}.primitives")
            shutil.copyfile(source.with_suffix(".visual"), folder / f"res/objects/Level{n}.VISUAL")
            children = [varn.Element("nodefullVisual", f"objects/level{n}"), varn.Element("extent", str(10 * (n + 1)))]
            if n < 2:
                children.append(varn.Element("parent", f"objects/thing_{n + 1}"))
            varn.pack_xml(varn.Element("root", children=children),
                          folder / f"res/objects/thing{'' if n == 0 else f'_{n}'}.model")
        self.assertEqual(import_file(folder / "res/objects/thing.model"), {"FINISHED"})
        lods = [bpy.data.collections[f"thing_lod{n}"] for n in range(3)]
        self.assertEqual([c.hide_viewport for c in lods], [False, True, True])
        self.assertEqual([bpy.data.objects[f"thing_lod{n}"]["varn_extent"] for n in range(3)], [10.0, 20.0, 30.0])
        self.assertEqual(meshes()[0].users_collection[0].name, "thing_lod0")
        # A chain that comes back to its start is refused, and nothing is added.
        varn.pack_xml(varn.Element("root", children=[varn.Element("nodefullVisual", "objects/level2"),
                                                     varn.Element("parent", "objects/thing")]),
                      folder / "res/objects/thing_2.model")
        before = counts()
        with self.assertRaisesRegex(RuntimeError, "loop"):
            import_file(folder / "res/objects/thing.model")
        self.assertEqual(counts(), before)

    def test_map_with_linked_duplicates(self):
        for engine in ENGINES:
            with self.subTest(engine=engine):
                empty_scene()
                self.assertEqual(import_file(FIXTURES / "map.space", engine), {"FINISHED"})
                placed = [o for o in bpy.data.objects if o.type == "MESH"]
                self.assertGreater(len(placed), 4)
                self.assertTrue(any(m.users > 1 for m in bpy.data.meshes), "placements share their mesh")
                self.assertEqual({c.name for c in bpy.data.collections}, {"map.space"})

    def test_file_in_the_installation(self):
        for engine in ENGINES:
            with self.subTest(engine=engine):
                empty_scene()
                result = bpy.ops.import_scene.varn(game_path="models/Box.primitives", engine=engine)
                self.assertEqual(result, {"FINISHED"})
                self.assertEqual(len(meshes()), 1)
                self.assertEqual(meshes()[0]["varn_vertex_format"], "xyznuv")

    def test_engines_give_the_same_objects(self):
        for path in [CRATE] + [format_model(f) for f in FORMATS if "iii" not in f]:
            with self.subTest(model=path.name):
                got = {}
                for engine in ENGINES:
                    empty_scene()
                    self.assertEqual(import_file(path, engine), {"FINISHED"})
                    got[engine] = snapshot()
                module, command = got["module"], got["command"]
                self.assertEqual(module.keys(), command.keys())
                for name in module:
                    if name == "images":
                        self.assertEqual(module[name], command[name])
                        continue
                    a, b = module[name], command[name]
                    np.testing.assert_allclose(a.pop("positions"), b.pop("positions"), atol=2e-4)
                    self.assertEqual(a, b)

    def test_broken_file_reports_varn_message_and_adds_nothing(self):
        broken = WORK / "broken"
        broken.mkdir(exist_ok=True)
        data = CRATE.read_bytes()
        (broken / "crate.primitives_processed").write_bytes(data[: len(data) // 2] + data[-8:])
        shutil.copyfile(SOURCE / "examples/crate.visual_processed", broken / "crate.visual_processed")
        import_file(CRATE)
        before = counts()
        for engine in ENGINES:
            with self.subTest(engine=engine):
                with self.assertRaises(RuntimeError) as caught:
                    import_file(broken / "crate.primitives_processed", engine)
                self.assertIn("crate.primitives_processed", str(caught.exception))
                self.assertIn("offset", str(caught.exception))
                self.assertEqual(counts(), before)


class Export(unittest.TestCase):
    def setUp(self):
        empty_scene()

    def round_trip(self, source, engine, **options):
        import_file(source, engine)
        out = WORK / f"export-{engine}"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        bpy.ops.object.select_all(action="SELECT")
        target = out / "model.primitives"
        self.assertEqual(bpy.ops.export_scene.varn(filepath=str(target), engine=engine, **options), {"FINISHED"})
        return target

    @staticmethod
    def visual_summary(path):
        root = varn.read_xml(str(path))
        sets = []
        for render_set in root.findall("renderSet"):
            groups = []
            for group in render_set.find("geometry").findall("primitiveGroup"):
                material = group.find("material")
                groups.append((material.find("identifier").text, material.find("fx").text,
                               [(p.text, p.children[0].tag, p.children[0].text) for p in material.findall("property")],
                               [(c.tag, c.text) for c in material if c.tag not in ("identifier", "fx", "property")]))
            sets.append(([n.text for n in render_set.findall("node")], groups))

        def nodes(parent):
            return [(n.find("identifier").text, [round(float(v), 5) for r in n.find("transform") for v in r.text.split()],
                     nodes(n)) for n in parent.findall("node")]
        return sets, nodes(root)

    def test_import_export_keeps_the_visual_and_the_geometry(self):
        for engine in ENGINES:
            for source in (CRATE, rich_model()):
                with self.subTest(engine=engine, model=source.name):
                    empty_scene()
                    target = self.round_trip(source, engine)
                    visual = varn.visual_path_for(str(source))
                    self.assertEqual(self.visual_summary(target.with_suffix(".visual")), self.visual_summary(visual))
                    before, after = varn.read_model(str(source), visual), varn.read_model(str(target))
                    self.assertEqual(len(after.render_sets), len(before.render_sets))
                    for a, b in zip(before.groups(), after.groups()):
                        self.assertEqual(len(b.triangles), len(a.triangles))
                        corners_a = np.round(a.positions[a.triangles.ravel()], 4)
                        corners_b = np.round(b.positions[b.triangles.ravel()], 4)
                        np.testing.assert_allclose(np.array(sorted(map(tuple, corners_b))),
                                                   np.array(sorted(map(tuple, corners_a))), atol=2e-4)

    def test_vertex_format_choice_and_plain_processed_visual(self):
        target = self.round_trip(CRATE, "module", vertex_format="set3/xyznuvpc", processed=True,
                                 packed_visual=False)
        processed = target.with_suffix(".primitives_processed")
        self.assertTrue(processed.exists())
        self.assertTrue(Path(varn.visual_path_for(str(processed))).read_bytes().startswith(b"<"))
        from varn_blender import game
        info = game.read_visual(varn.read_xml(varn.visual_path_for(str(processed))).to_etree())
        game.vertex_formats(processed.read_bytes(), info)
        self.assertEqual({s.vertex_format for s in info.render_sets}, {"set3/xyznuvpc"})

    @unittest.skipUnless(hasattr(varn, "write_dds"), "this varn module writes no DDS")
    def test_model_made_in_blender_with_its_image_as_dds(self):
        bpy.ops.mesh.primitive_cube_add(size=2)
        cube = bpy.context.active_object
        material = bpy.data.materials.new("painted")
        material.use_nodes = True
        image = bpy.data.images.new("paint.png", 8, 8, alpha=True)
        pixels = np.zeros((8, 8, 4), np.float32)
        pixels[..., 0], pixels[..., 3] = np.linspace(0, 1, 8)[None, :], 1
        image.pixels.foreach_set(pixels.ravel())
        node = material.node_tree.nodes.new("ShaderNodeTexImage")
        node.image = image
        shader = material.node_tree.nodes["Principled BSDF"]
        material.node_tree.links.new(node.outputs["Color"], shader.inputs["Base Color"])
        cube.data.materials.append(material)
        out = WORK / "made" / "res" / "objects"
        shutil.rmtree(WORK / "made", ignore_errors=True)
        out.mkdir(parents=True)
        package = WORK / "made" / "mod.pkg"
        for engine in ENGINES:
            with self.subTest(engine=engine):
                bpy.ops.object.select_all(action="DESELECT")
                cube.select_set(True)
                result = bpy.ops.export_scene.varn(filepath=str(out / f"cube_{engine}.primitives"), engine=engine,
                                                   package=str(package), package_folder="objects")
                self.assertEqual(result, {"FINISHED"})
                model = varn.read_model(str(out / f"cube_{engine}.primitives"))
                self.assertEqual(sum(len(g.triangles) for g in model.groups()), 12)
                group = next(model.groups())
                self.assertEqual(group.material.identifier, "painted")
                self.assertEqual(group.material.diffuse_map, "objects/paint.dds")
                decoded = varn.read_dds(str(out / "paint.dds")).pixels
                self.assertEqual(decoded.shape, (8, 8, 4))
                self.assertGreater(int(decoded[0, 7, 0]), 200)  # red grows to the right
                self.assertLess(int(decoded[0, 0, 0]), 50)
        import zipfile
        names = set(zipfile.ZipFile(package).namelist())
        self.assertTrue({"objects/cube_module.primitives", "objects/cube_module.visual", "objects/paint.dds",
                         "objects/cube_command.primitives"} <= names, names)

    def test_tangents_follow_the_texture(self):
        # A plane whose u runs along Blender's +x and v along +y: the tangent follows u, the binormal the stored v,
        # which runs the other way.
        bpy.ops.mesh.primitive_plane_add(size=2)
        plane = bpy.context.active_object
        plane.data.materials.append(bpy.data.materials.new("flat"))
        out = WORK / "tangents.primitives"
        result = bpy.ops.export_scene.varn(filepath=str(out), engine="module", vertex_format="xyznuvtb")
        self.assertEqual(result, {"FINISHED"})
        group = next(varn.read_model(str(out)).groups())
        np.testing.assert_array_equal(group.tangents, varn.pack_directions(np.tile([[-1.0, 0, 0]], (4, 1))))
        np.testing.assert_array_equal(group.binormals, varn.pack_directions(np.tile([[0, 1.0, 0]], (4, 1))))

    def test_moved_hard_point_is_written_back(self):
        path = format_model("xyznuv")
        import_file(path)
        nodes = [o for o in bpy.data.objects if o.type == "EMPTY" and "varn_node" in o]
        self.assertTrue(nodes)
        nodes[-1].location.z += 0.5  # up, which the visual stores along its second axis
        out = WORK / "moved"
        out.mkdir(exist_ok=True)
        bpy.ops.object.select_all(action="SELECT")
        bpy.ops.export_scene.varn(filepath=str(out / "moved.primitives"), engine="module")
        _sets, before = self.visual_summary(varn.visual_path_for(str(path)))
        _sets, after = self.visual_summary(out / "moved.visual")

        def last(tree):
            while tree[-1][2]:
                tree = tree[-1][2]
            return tree[-1]
        self.assertAlmostEqual(last(after)[1][10] - last(before)[1][10], 0.5, places=4)


class GltfOfVarn(unittest.TestCase):
    """varn's own GLB in Blender's glTF importer, as a user opens an exported model without the add-on."""

    def setUp(self):
        empty_scene()

    def test_skinned_set_opens_as_an_armature_with_vertex_groups(self):
        # Four bones in a chain under a node turned about the up axis; the fixture's vertices weigh bones 0 to 3.
        model = varn.read_model(str(format_model("xyznuviiiwwtb")))
        chain = {}
        link = chain
        for n in range(4):
            link[f"bone_{n}"] = {"transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.3, 0], "children": {}}
            link = link[f"bone_{n}"]["children"]
        c, s = np.cos(0.5), np.sin(0.5)
        model.nodes["Scene Root"]["children"]["Hull"] = {"transform": [c, 0, -s, 0, 1, 0, s, 0, c, 1, 0, 0],
                                                         "children": chain}
        for render_set in model.render_sets:
            render_set.nodes = [f"bone_{n}" for n in range(4)]
        path = WORK / "skinned.glb"
        varn.write_gltf(model, path, material=False)
        from varn_blender import gltf_import
        made = gltf_import.import_gltf(str(path))
        armatures = [o for o in made["objects"] if o.type == "ARMATURE"]
        self.assertEqual(len(armatures), 1)
        self.assertEqual([b.name for b in armatures[0].data.bones], [f"bone_{n}" for n in range(4)])
        mesh = next(o for o in made["objects"] if o.type == "MESH")
        self.assertEqual([g.name for g in mesh.vertex_groups], [f"bone_{n}" for n in range(4)])
        self.assertEqual(mesh.modifiers[0].type, "ARMATURE")
        for vertex in mesh.data.vertices:
            self.assertAlmostEqual(sum(g.weight for g in vertex.groups), 1.0, places=5)


if __name__ == "__main__":
    argv = [sys.argv[0]] + (sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])
    result = unittest.main(argv=argv, exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
