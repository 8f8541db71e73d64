"""The writers back into the game's formats through the module: packed XML and the game's model files."""

import numpy as np
import pytest

import varn


def test_pack_xml_gives_back_the_text(fixtures, source_dir, tool, tmp_path):
    for path in (source_dir / "examples/crate.visual_processed", fixtures / "models/xyznuv.visual"):
        root = varn.read_xml(path)
        packed = varn.pack_xml(root, tmp_path / "out.visual")
        assert (tmp_path / "out.visual").read_bytes() == packed
        assert tool("xml", tmp_path / "out.visual") == tool("xml", path)
        assert varn.pack_xml(root, typed_values=False) != packed
    with pytest.raises(varn.Error) as failure:
        varn.pack_xml(varn.Element("root", None, {"a": "1"}, None, []))
    assert "attribute 'a'" in failure.value.message and failure.value.kind == "invalid"


def test_write_game_model_reads_back(source_dir, tmp_path):
    model = varn.read_model(source_dir / "examples/crate.primitives_processed")
    varn.write_game_model(model, tmp_path / "crate.primitives_processed")
    back = varn.read_model(tmp_path / "crate.primitives_processed")
    assert len(back.render_sets) == len(model.render_sets)
    for a, b in zip(model.groups(), back.groups()):
        assert np.array_equal(a.positions, b.positions) and np.array_equal(a.indices, b.indices)
        assert a.material == b.material
    with pytest.raises(varn.Error):
        varn.write_game_model(model, tmp_path / "x.primitives", format="xyz")
