"""XML, compiled trees, space files and packages through the module, compared with what the `varn` tool prints."""

import json
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import varn


def test_xml_trees_match_varn_xml(fixtures, source_dir, tool, tmp_path):
    plain = tmp_path / "plain.xml"
    plain.write_text('<root a="1" b="x&amp;y"> head <child>text</child> tail <empty/></root>')
    for path in (source_dir / "examples/crate.visual_processed", fixtures / "models/xyznuv.visual", plain):
        element = varn.read_xml(path)
        assert ET.tostring(element.to_etree(), encoding="unicode") == tool("xml", path).rstrip("\n"), path.name
        assert varn.read_xml(path.read_bytes()) == element
    root = varn.read_xml(plain)
    assert root.attributes == {"a": "1", "b": "x&y"} and root.text == " head "
    assert root.find("child").tail == " tail " and [c.tag for c in root] == ["child", "empty"]
    assert root.find("empty").text is None and root.find("missing") is None


def test_tree_matches_varn_tree(fixtures, tool):
    path = fixtures / "sample.ctree"
    expected = json.loads(tool("tree", path))["objects"]
    tree = varn.read_tree(path)
    assert [o.name for o in tree.objects] == [o["name"] for o in expected]
    for got, want in zip(tree.objects, expected):
        vertices = want["vertices"]
        assert got.positions.dtype == np.float64 and got.positions.shape == (len(vertices), 3)
        np.testing.assert_array_equal(got.positions, [v["position"] for v in vertices])
        np.testing.assert_array_equal(got.normals, [v["normal"] for v in vertices])
        np.testing.assert_array_equal(got.uvs, [v["uv"] for v in vertices])
        for name, key in (("widths", "width"), ("heights", "height"), ("vn", "vn")):
            values = [v.get(key) for v in vertices]
            if got.widths is None:
                assert all(v is None for v in values), name
            else:
                np.testing.assert_array_equal(getattr(got, name), values)
        assert [lod.tolist() for lod in got.indices] == want["indices"]
        assert got.indices_format == want["indicesFormat"] and got.lods == want["lods"]
        assert [t.decode("latin-1") for t in got.textures] == want["textures"]
    assert any(o.widths is not None for o in tree.objects)
    assert varn.read_tree(path.read_bytes()).objects[0].name == tree.objects[0].name


def test_space_matches_varn_space(fixtures, tool):
    path = fixtures / "sample.space"
    space = varn.read_space(path)
    assert space.to_dict() == json.loads(tool("space", path))
    assert space.models(with_vertices=True) == json.loads(tool("space", "--chunk", "models", "--with-vertices", path))["models"]
    accessors = {"strings": space.strings, "water": space.water, "trees": space.trees,
                 "geometries": space.geometries, "materials": space.materials, "matrices": space.matrices,
                 "models": space.models, "decals": space.decals}
    whole = space.to_dict()
    assert set(whole) == set(accessors)
    for key, accessor in accessors.items():
        assert accessor() == whole[key], key
    assert varn.read_space(path.read_bytes()).to_dict() == whole
    assert "bwst" in space.chunks and space.chunk("BWST") == space.chunk("bwst")


def test_packages_find_open_extract_walk(fixtures, tmp_path):
    game = fixtures / "game"
    packages = varn.Packages(game, cache=tmp_path / "cache")
    box = (fixtures / "models/xyznuv.primitives").read_bytes()
    assert packages.open("models/Box.primitives") == box
    assert packages.open("MODELS/box.PRIMITIVES") == box
    assert packages.open("loose/note.txt") == b"a loose file\n"
    found = packages.find("models/Box.primitives")
    assert found.package.endswith("models.pkg") and found.size == len(box) and not found.is_loose
    assert packages.find("loose/note.txt").is_loose
    assert packages.find("models") is None and packages.find("models/none") is None
    assert list(packages.walk()) == ["models/box.primitives", "models/box.visual", "text/readme.txt",
                                     "loose/note.txt", "trees/oak.ctree"]
    assert packages.open("res/models/box.primitives") == box
    assert packages.problems == []
    assert list(packages.walk("models", recursive=False)) == ["models/box.primitives", "models/box.visual"]
    packages.extract("text/readme.txt", tmp_path / "out/readme.txt")
    assert (tmp_path / "out/readme.txt").read_bytes() == b"packaged text\n"
    assert (tmp_path / "cache/index.cache").exists()
    model = varn.read_model(packages.open("models/Box.primitives"), packages.open("models/Box.visual"))
    assert model.vertex_count == 60
