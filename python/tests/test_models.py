"""Models through the module: arrays against the OBJ text that `varn convert` writes, dtypes and shapes per vertex
format, every input kind, the writers, and reads from several threads at once."""

import json
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import varn

FORMATS = {
    # file stem: the optional attributes its groups have
    "xyznuv": set(),
    "xyznuvtb": {"tangents", "binormals"},
    "xyznuviiiwwtb": {"tangents", "binormals", "bone_indices", "bone_weights", "colours"},
    "set3_xyznuvpc": set(),
    "set3_xyznuvtbpc": {"tangents", "binormals"},
    "set3_xyznuviiiwwtbpc": {"tangents", "binormals", "bone_indices", "bone_indices2", "bone_weights", "colours"},
}
OPTIONAL = {"uv2": (np.float64, 2), "colours": (np.uint8, 4), "bone_indices": (np.uint8, 3),
            "bone_indices2": (np.uint8, 3), "bone_weights": (np.float64, 3), "tangents": (np.uint32, None),
            "binormals": (np.uint32, None)}


def model_files(fixtures: Path, source_dir: Path):
    """(primitives, visual) of the crate and of every vertex format."""
    files = [(source_dir / "examples/crate.primitives_processed", source_dir / "examples/crate.visual_processed")]
    files += [(fixtures / f"models/{stem}.primitives", fixtures / f"models/{stem}.visual") for stem in FORMATS]
    return files


def parse_obj(text: str):
    """The v/vn/vt rows and, per object, the faces' position indices (0-based) of an OBJ text."""
    rows = {"v": [], "vn": [], "vt": []}
    faces = {}
    current = None
    for line in text.splitlines():
        word, _, rest = line.partition(" ")
        if word in rows:
            rows[word].append([float(x) for x in rest.split()])
        elif word == "o":
            current = faces.setdefault(rest, [])
        elif word == "f":
            current.append([int(corner.split("/")[0]) - 1 for corner in rest.split()])
    return {k: np.array(v) for k, v in rows.items()}, faces


def test_model_arrays_match_the_obj_of_varn_convert(fixtures, source_dir, tool, tmp_path):
    for primitives, visual in model_files(fixtures, source_dir):
        model = varn.read_model(primitives, visual)
        tool("convert", "-o", tmp_path, primitives)
        cli = (tmp_path / (primitives.name.split(".")[0] + ".obj")).read_text()
        rows, faces = parse_obj(cli)
        groups = list(model.groups())

        def y_up(a):  # the records (x, y, z) as the OBJ's default y-up axes hold them: (-x, z, y)
            return np.stack([-a[:, 0], a[:, 2], a[:, 1]], axis=1)

        np.testing.assert_allclose(rows["v"], y_up(np.concatenate([g.positions for g in groups])), atol=5e-7)
        np.testing.assert_allclose(rows["vn"], y_up(np.concatenate([g.normals for g in groups])), atol=5e-7)
        np.testing.assert_allclose(rows["vt"], np.concatenate([g.uvs for g in groups]), atol=5e-7)
        # Faces index the OBJ's one vertex list: each group's start where the previous group's vertices end.
        starts = np.cumsum([0] + [g.vertex_count for g in groups])
        expected = [(g.triangles + start).tolist() for g, start in zip(groups, starts)]
        assert list(faces.values()) == expected, primitives.name
        # The module's OBJ text is the tool's, but for the mtllib line that names where the MTL went.
        obj, mtl = varn.obj_texts(model)
        drop_mtllib = lambda text: [l for l in text.splitlines() if not l.startswith("mtllib ")]
        assert drop_mtllib(obj) == drop_mtllib(cli), primitives.name
        assert mtl == (tmp_path / (primitives.name.split(".")[0] + ".mtl")).read_text()


@pytest.mark.parametrize("stem", FORMATS)
def test_group_arrays_have_the_format_dtypes_and_shapes(fixtures, stem):
    model = varn.read_model(fixtures / f"models/{stem}.primitives", fixtures / f"models/{stem}.visual")
    assert [len(s.groups) for s in model.render_sets] == [3]
    for group in model.groups():
        n = group.vertex_count
        assert n > 0
        for name, width in (("positions", 3), ("normals", 3), ("uvs", 2)):
            array = getattr(group, name)
            assert array.dtype == np.float64 and array.shape == (n, width), name
        assert group.indices.dtype == np.int32 and group.indices.ndim == 1
        assert group.indices.min() >= 0 and group.indices.max() < n
        present = {name for name in OPTIONAL if getattr(group, name) is not None}
        assert present == FORMATS[stem]
        for name in present:
            dtype, width = OPTIONAL[name]
            array = getattr(group, name)
            assert array.dtype == dtype and array.shape == ((n,) if width is None else (n, width)), name
        if group.bone_weights is not None:
            # The third weight is what the stored two leave.
            np.testing.assert_allclose(group.bone_weights.sum(axis=1), 1.0)
        assert group.material.identifier is not None and group.material.fx is not None


def test_crate_from_paths_pathlike_and_bytes_alike(source_dir):
    primitives = source_dir / "examples/crate.primitives_processed"
    visual = source_dir / "examples/crate.visual_processed"
    models = [varn.read_model(str(primitives), str(visual)), varn.read_model(primitives),
              varn.read_model(primitives.read_bytes(), visual.read_bytes()),
              varn.read_model(bytearray(primitives.read_bytes()), visual)]
    assert repr(models[0]) == "<varn.Model: 2 render sets, 4 groups, 48 vertices, 24 triangles>"
    first = list(models[0].groups())
    for model in models[1:]:
        for a, b in zip(first, model.groups()):
            assert a.material == b.material
            for name in ("positions", "normals", "uvs", "indices"):
                np.testing.assert_array_equal(getattr(a, name), getattr(b, name))
    assert first[0].material.diffuse_map == "maps/crate_top.dds"
    # Every property as the visual writes it, beside the fields (which read ".tga" as ".dds").
    assert first[0].material.properties == (varn.MaterialProperty("diffuseMap", "Texture", "maps/crate_top.tga"),
                                            varn.MaterialProperty("normalMap", "Texture",
                                                                  "maps/crate_top_normal.tga"))
    assert [(s.vertex_format, s.streams, s.treat_as_world_space_object) for s in models[0].render_sets] == [
        ("set3/xyznuvpc", [], None)] * 2
    assert models[0].bounding_box[0] and models[0].nodes["Scene Root"]["transform"]


def test_writers_take_keyword_options(source_dir, tmp_path):
    model = varn.read_model(source_dir / "examples/crate.primitives_processed")
    obj, mtl = varn.write_obj(model, tmp_path / "crate.obj", normals=False, scale=(2, 2, 2),
                              texture_base="textures/", up="z")
    text = Path(obj).read_text()
    assert "mtllib crate.mtl" in text and "\nvn " not in text
    assert "v 1.000000 1.000000 2.000000" in text  # a corner of the lid, 1 up (z, the records' up) before the scale
    assert "textures/maps/crate_top.dds" in Path(mtl).read_text()
    assert varn.obj_texts(model, uv=False)[0].count("\nvt ") == 0
    varn.write_collada(model, tmp_path / "crate.dae")
    assert (tmp_path / "crate.dae").read_text() == varn.collada_text(model)
    with pytest.raises(ValueError):
        varn.write_obj(model, tmp_path / "x.obj", scale=(1, 2))
    with pytest.raises(ValueError):
        varn.obj_texts(model, up="x")
    with pytest.raises(TypeError):
        varn.write_obj("not a model", tmp_path / "x.obj")


def test_gltf_and_glb_match_varn_convert(fixtures, tool, tmp_path):
    primitives = fixtures / "models/set3_xyznuviiiwwtbpc.primitives"
    model = varn.read_model(primitives)
    for kind in ("gltf", "glb"):
        tool("convert", "--format", kind, "-o", tmp_path / "cli", primitives)
        written, buffer = varn.write_gltf(model, tmp_path / f"set3_xyznuviiiwwtbpc.{kind}")
        assert Path(written).read_bytes() == (tmp_path / f"cli/set3_xyznuviiiwwtbpc.{kind}").read_bytes()
        assert (buffer == "") == (kind == "glb")
        if buffer:
            assert Path(buffer).read_bytes() == (tmp_path / "cli/set3_xyznuviiiwwtbpc.bin").read_bytes()


def test_four_threads_read_models_at_once(fixtures, source_dir):
    files = model_files(fixtures, source_dir)
    expected = [varn.obj_texts(varn.read_model(p, v)) for p, v in files]
    results = {}
    errors = []

    def work(worker):
        try:
            for round in range(5):
                for i, (p, v) in enumerate(files):
                    text = varn.obj_texts(varn.read_model(p, v))
                    results[(worker, round, i)] = text == expected[i]
        except Exception as e:  # reported below, on the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(w,)) for w in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 4 * 5 * len(files) and all(results.values())


def test_reading_lets_other_threads_run(fixtures):
    primitives = (fixtures / "large.primitives").read_bytes()
    visual = (fixtures / "large.visual").read_bytes()
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.0005)

    thread = threading.Thread(target=ticker)
    thread.start()
    reads = []
    for _ in range(2):
        start = time.perf_counter()
        assert varn.read_model(primitives, visual).vertex_count == 400000
        reads.append((start, time.perf_counter()))
    stop.set()
    thread.join()
    # Holding the GIL, a read would stop the ticker for as long as the read takes.
    for start, end in reads:
        inside = [t for t in ticks if start < t < end]
        longest = max(np.diff([start, *inside, end]))
        assert longest < (end - start) / 2, (longest, end - start)


def test_visual_and_textures_spelt_in_another_case(source_dir, tmp_path):
    """Files from a case-blind system: the visual and the textures are found in any letter case, below the
    texture folder only."""
    (tmp_path / "Crate.primitives_processed").write_bytes(
        (source_dir / "examples/crate.primitives_processed").read_bytes())
    (tmp_path / "crate.VISUAL_PROCESSED").write_bytes((source_dir / "examples/crate.visual_processed").read_bytes())
    (tmp_path / "MAPS").mkdir()
    (tmp_path / "MAPS/Crate_Top.dds").write_bytes((source_dir / "examples/maps/crate_top.dds").read_bytes())
    model = varn.read_model(tmp_path / "Crate.primitives_processed")
    assert repr(model) == "<varn.Model: 2 render sets, 4 groups, 48 vertices, 24 triangles>"
    written, _ = varn.write_gltf(model, tmp_path / "crate.glb", embed_textures=True, texture_folder=tmp_path)
    data = Path(written).read_bytes()
    length = int.from_bytes(data[12:16], "little")
    doc = json.loads(data[20:20 + length])
    assert sum("bufferView" in image for image in doc["images"]) == 1


def test_model_objects_and_their_levels(fixtures):
    first = fixtures / "chain/res/vehicles/tank/lod0/Hull.model"
    levels = varn.read_model_file(first)
    assert [level.visual for level in levels] == [f"vehicles/tank/lod{i}/Hull" for i in range(3)]
    assert [level.extent for level in levels] == [20.0, 40.0, None]
    assert levels[0].material_names == ("hull", "tracks") and levels[0].casts_shadow is True
    assert levels[0].visibility_box == ((-1.0, -2.0, -3.0), (1.0, 2.0, 3.0))
    assert "<author>tests</author>" in levels[0].meta_data
    assert levels[2].files[0].endswith("lod2/Hull.primitives_processed")
    assert sum(len(g.positions) for g in varn.read_model(first).groups()) == 12
    assert sum(len(g.positions) for g in varn.read_model(first, lod=2).groups()) == 20
    with pytest.raises(ValueError):
        varn.read_model(first, lod=3)
