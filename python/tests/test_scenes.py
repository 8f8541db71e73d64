"""Spaces and compiled trees as glTF scenes through the module, compared with what the `varn` tool writes."""

import json
import struct
import warnings

import pytest

import varn


def glb_json(data: bytes) -> dict:
    assert data[:4] == b"glTF"
    (length,) = struct.unpack_from("<I", data, 12)
    return json.loads(data[20:20 + length])


def test_write_map_matches_varn_map(fixtures, tool, tmp_path):
    space = fixtures / "map.space"
    tool("map", space, "-o", tmp_path / "tool.glb")
    summary = varn.write_map(space, tmp_path / "module.glb")
    assert (tmp_path / "module.glb").read_bytes() == (tmp_path / "tool.glb").read_bytes()
    assert summary["model_nodes"] == 40 and summary["models"] == 4 and summary["trees_without_mesh"] == 1
    # The same scene from the bytes, from a read Space, and in memory.
    assert varn.write_map(space.read_bytes(), tmp_path / "bytes.glb") == summary
    varn.write_map(varn.read_space(space), tmp_path / "space.glb")
    assert (tmp_path / "space.glb").read_bytes() == (tmp_path / "tool.glb").read_bytes()
    data, in_memory = varn.map_glb(space)
    assert data == (tmp_path / "tool.glb").read_bytes() and in_memory == summary
    doc = glb_json(data)
    assert [doc["nodes"][i]["name"] for i in doc["scenes"][0]["nodes"]] == ["models", "trees", "water", "decals"]


def test_write_map_options_and_game(fixtures, tmp_path):
    space = fixtures / "map.space"
    game = varn.Packages(fixtures / "game")
    summary = varn.write_map(space, tmp_path / "scene.gltf", game=game, water=False)
    assert summary["trees_without_mesh"] == 0 and summary["water"] == 0
    doc = json.loads((tmp_path / "scene.gltf").read_text())
    assert (tmp_path / "scene.bin").stat().st_size == doc["buffers"][0]["byteLength"]
    assert "children" not in doc["nodes"][2]
    tree = doc["nodes"][doc["nodes"][1]["children"][0]]
    assert "mesh" in tree


def test_what_a_scene_passes_over_is_a_warning_not_output(fixtures, tmp_path, capfd):
    space = fixtures / "map.space"
    with pytest.warns(varn.Warning, match="placed without a mesh: no installation to read it from"):
        varn.write_map(space, tmp_path / "alone.glb")
    with pytest.warns(varn.Warning, match="placed without a mesh"):
        varn.map_glb(space)
    game = varn.Packages(fixtures / "game")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        varn.map_glb(space, game=game)
    assert capfd.readouterr() == ("", "")
    with pytest.raises(TypeError, match="game: a varn.Packages"):
        varn.write_map(space, tmp_path / "bad.glb", game=str(fixtures / "game"))


def test_optimize_matches_varn_map_and_tree(fixtures, tool, tmp_path):
    space = fixtures / "map.space"
    tool("map", space, "-o", tmp_path / "tool.glb", "--optimize")
    varn.write_map(space, tmp_path / "module.glb", optimize=True)
    assert (tmp_path / "module.glb").read_bytes() == (tmp_path / "tool.glb").read_bytes()
    data, _ = varn.map_glb(space, optimize=True)
    assert data == (tmp_path / "tool.glb").read_bytes()
    assert "EXT_meshopt_compression" in glb_json(data)["extensionsRequired"]
    tree = fixtures / "sample.ctree"
    tool("tree", tree, "--format", "glb", "-o", tmp_path / "tree.glb", "--optimize")
    varn.write_tree(tree, tmp_path / "tree_module.glb", optimize=True)
    assert (tmp_path / "tree_module.glb").read_bytes() == (tmp_path / "tree.glb").read_bytes()


def test_write_map_raises_for_a_bad_space(tmp_path):
    with pytest.raises(varn.Error):
        varn.write_map(b"BWTX" + bytes(20), tmp_path / "bad.glb")
    assert not (tmp_path / "bad.glb").exists()


def test_write_tree_matches_varn_tree(fixtures, tool, tmp_path):
    path = fixtures / "sample.ctree"
    tool("tree", path, "--format", "glb", "-o", tmp_path / "tool.glb")
    assert varn.write_tree(path, tmp_path / "module.glb") == str(tmp_path / "module.glb")
    assert (tmp_path / "module.glb").read_bytes() == (tmp_path / "tool.glb").read_bytes()
    varn.write_tree(path.read_bytes(), tmp_path / "lod1.gltf", lod=1)
    doc = json.loads((tmp_path / "lod1.gltf").read_text())
    assert [node["name"] for node in doc["nodes"]] == ["stock", "branches", "leaves", "billboard"]
