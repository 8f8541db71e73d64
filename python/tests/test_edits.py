"""A model's arrays and values are its data: what is edited in Python is what the writers write, and copy() makes a
model that shares nothing."""

import dataclasses
from io import BytesIO

import numpy as np
import pytest

import varn


@pytest.fixture
def crate(source_dir):
    return varn.read_model(source_dir / "examples/crate.primitives_processed")


def obj_lines(model, word, **options):
    return [l for l in varn.obj_texts(model, **options)[0].splitlines() if l.startswith(word + " ")]


def test_edits_in_place_and_replaced_values_reach_every_writer(crate, tmp_path):
    group = next(crate.groups())
    group.positions[0] = (10, 20, 30)
    group.uvs *= 2
    render_set = crate.render_sets[0]
    render_set.groups[1].material = dataclasses.replace(render_set.groups[1].material, diffuse_map="maps/new.dds")
    assert obj_lines(crate, "v", up="z")[0] == "v 10.000000 20.000000 30.000000"
    assert obj_lines(crate, "v")[0] == "v -10.000000 30.000000 20.000000"  # y up by default
    assert obj_lines(crate, "vt")[0] == "vt %f %f" % tuple(group.uvs[0])
    assert "map_Kd maps/new.dds" in varn.obj_texts(crate)[1]
    assert "30.000000" in varn.collada_text(crate)
    written, _ = varn.write_gltf(crate, tmp_path / "crate.gltf")
    assert "maps/new.dds" in open(written).read()


def test_a_group_can_grow_lose_attributes_and_take_new_triangles(crate):
    group = next(crate.groups())
    n = group.vertex_count
    for name in ("positions", "normals", "uvs"):
        array = getattr(group, name)
        setattr(group, name, np.vstack([array, array[:1]]))
    group.indices = np.concatenate([group.indices, [n, 0, 1]]).astype(np.int32)
    assert group.vertex_count == n + 1
    assert len(obj_lines(crate, "v")) == crate.vertex_count == 49
    assert len(obj_lines(crate, "f")) == 25
    for group in crate.groups():
        group.normals = None
    assert obj_lines(crate, "vn", normals=False) == []
    with pytest.raises(varn.Error, match="has no normal"):
        varn.obj_texts(crate)


BAD_EDITS = [
    ("normals one row short", lambda g: setattr(g, "normals", g.normals[:-1]), "normals has the shape"),
    ("uvs of three columns", lambda g: setattr(g, "uvs", np.zeros((g.vertex_count, 3))), "uvs has the shape"),
    ("indices as a table", lambda g: setattr(g, "indices", g.triangles), "indices is not a flat array"),
    ("positions as words", lambda g: setattr(g, "positions", np.array([["a", "b", "c"]] * g.vertex_count)),
     "positions is not an array of numbers"),
]


@pytest.mark.parametrize("what,edit,message", BAD_EDITS, ids=[b[0] for b in BAD_EDITS])
def test_edits_that_break_the_model_are_a_varn_error_naming_the_group(crate, what, edit, message):
    edit(crate.render_sets[1].groups[0])
    with pytest.raises(varn.Error, match=f"render set 1, group 0: {message}") as caught:
        varn.obj_texts(crate)
    assert caught.value.kind == "invalid"


def test_an_index_outside_its_group_fails_in_the_writer_and_clean_faces_drops_it(crate):
    group = next(crate.groups())
    group.indices[0] = group.vertex_count + 5
    with pytest.raises(varn.Error, match="index 0 .* is outside the group's 8 vertices"):
        varn.collada_text(crate)
    assert len(obj_lines(crate, "f", clean_faces=True)) == 23


def test_copy_gives_an_independent_model(crate):
    before = varn.obj_texts(crate)
    twin = crate.copy()
    for a, b in zip(crate.groups(), twin.groups()):
        assert not np.shares_memory(a.positions, b.positions) and not np.shares_memory(a.indices, b.indices)
    next(twin.groups()).positions += 1
    twin.nodes["Scene Root"]["transform"][0] = 7.0
    assert varn.obj_texts(crate) == before
    assert varn.obj_texts(twin) != before
    assert twin.render_sets[0].groups[0].material == crate.render_sets[0].groups[0].material


def test_file_objects_and_bytesio_are_read_like_bytes(fixtures, source_dir, tool):
    primitives = source_dir / "examples/crate.primitives_processed"
    visual = source_dir / "examples/crate.visual_processed"
    with open(primitives, "rb") as p, open(visual, "rb") as v:
        from_files = varn.read_model(p, v)
    from_memory = varn.read_model(BytesIO(primitives.read_bytes()), BytesIO(visual.read_bytes()))
    assert varn.obj_texts(from_files) == varn.obj_texts(from_memory) == varn.obj_texts(varn.read_model(primitives))
    assert varn.read_xml(BytesIO(visual.read_bytes())) == varn.read_xml(visual)
    with open(fixtures / "sample.ctree", "rb") as f:
        assert varn.read_tree(f).objects[0].name == varn.read_tree(fixtures / "sample.ctree").objects[0].name
    assert varn.read_space(BytesIO((fixtures / "sample.space").read_bytes())).chunks == \
        varn.read_space(fixtures / "sample.space").chunks
    # A file object's name goes into errors; reading starts where the object stands.
    cut = fixtures / "cut.ctree"
    cut.write_bytes((fixtures / "sample.ctree").read_bytes()[:200])
    with open(cut, "rb") as f, pytest.raises(varn.Error) as caught:
        varn.read_tree(f)
    assert caught.value.file == str(cut)
    stream = BytesIO(b"junk" + visual.read_bytes())
    stream.read(4)
    assert varn.read_xml(stream, name="v") == varn.read_xml(visual)
    with open(visual) as text, pytest.raises(TypeError, match="binary"):
        varn.read_xml(text)
    with pytest.raises(TypeError):
        varn.read_model(BytesIO(primitives.read_bytes()))


def test_values_of_the_wrong_type_are_a_varn_error(crate):
    crate.render_sets[0].groups[0].material = varn.Material(identifier=5)
    with pytest.raises(varn.Error, match="wrong type"):
        varn.obj_texts(crate)
