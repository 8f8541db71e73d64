"""The way back through the module: models made elsewhere with embedded images, DDS writing, the packing of
tangent frames, and package archives."""

import base64
import json
import struct
import zipfile

import numpy as np
import pytest

import varn


def _gltf_with_image(png: bytes, mime: str = "image/png") -> bytes:
    """A glTF document of one triangle whose material's base colour is an embedded image."""
    data = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    doc = {
        "asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0, "name": "Scene Root"}],
        "meshes": [{"name": "m", "primitives": [{"attributes": {"POSITION": 0}, "material": 0}]}],
        "materials": [{"name": "paint", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
        "textures": [{"source": 0}],
        "images": [{"name": "crate top", "uri": f"data:{mime};base64," + base64.b64encode(png).decode()}],
        "buffers": [{"byteLength": len(data),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode()}],
        "bufferViews": [{"buffer": 0, "byteLength": len(data)}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                       "min": [0, 0, 0], "max": [1, 1, 0]}],
    }
    return json.dumps(doc).encode()


def test_import_model_converts_embedded_images_and_writes_the_model(tmp_path):
    pixels = np.zeros((8, 8, 4), np.uint8)
    pixels[:, :, 0] = 200
    pixels[:, :, 3] = 255
    imported = varn.import_model(_gltf_with_image(varn.encode_png(pixels)), name="m.gltf",
                                 texture_root="vehicles/crate/")
    group = imported.model.render_sets[0].groups[0]
    assert group.material.diffuse_map == "vehicles/crate/crate_top.dds"
    assert imported.formats == ["xyznuv"]
    (texture,) = imported.textures
    assert texture.reference == "vehicles/crate/crate_top.dds"
    assert np.abs(varn.read_dds(texture.dds).pixels.astype(int) - pixels).max() <= 8
    # glTF's y up is the records' z: the triangle's corner at glTF (0, 1, 0) is at records (0, 0, 1).
    assert group.positions[2].tolist() == [0, 0, 1]

    written = imported.write(tmp_path / "res/vehicles/crate/m.primitives", res=tmp_path / "res")
    assert written == [str(tmp_path / "res/vehicles/crate/crate_top.dds")]
    back = varn.read_model(tmp_path / "res/vehicles/crate/m.primitives")
    assert back.render_sets[0].groups[0].material.diffuse_map == "vehicles/crate/crate_top.dds"

    # An image that is not what it says it is: a warning naming it, and no DDS.
    with pytest.warns(varn.Warning, match="crate top"):
        broken = varn.import_model(_gltf_with_image(b"GIF89a....", "image/png"), name="m.gltf")
    assert broken.textures[0].dds is None


def test_import_model_takes_materials_and_nodes_from_the_original(source_dir):
    original = source_dir / "examples/crate.visual_processed"
    template = varn.read_model(source_dir / "examples/crate.primitives_processed")
    material = next(template.groups()).material
    gltf = _gltf_with_image(varn.encode_png(np.full((4, 4, 4), 255, np.uint8)))
    doc = json.loads(gltf)
    doc["materials"][0]["name"] = material.identifier
    imported = varn.import_model(json.dumps(doc).encode(), name="m.gltf", like=original)
    got = imported.model.render_sets[0].groups[0].material
    assert got.fx == material.fx and got.properties == material.properties
    # The image takes the path the original names, as DDS.
    assert got.diffuse_map == material.diffuse_map.rsplit(".", 1)[0] + ".dds"


def test_write_dds_and_the_packing_of_directions():
    pixels = np.arange(6 * 5 * 4, dtype=np.uint8).reshape(5, 6, 4)
    assert np.array_equal(varn.read_dds(varn.write_dds(pixels, format="bgra8")).pixels, pixels)
    assert varn.read_dds(varn.write_dds(pixels[:, :, :3])).pixels.shape == (5, 6, 4)
    with pytest.raises(ValueError):
        varn.write_dds(pixels, format="bc7")

    # Records (x, y, z) are stored as the fields (x, z, y): 11-11-10 bits scaled by 1023 and 511, or bytes.
    axes = np.eye(3)
    assert varn.pack_directions(axes, format="xyznuvtb").tolist() == [1023, 511 << 22, 1023 << 11]
    assert varn.pack_directions(axes, format="set3/xyznuvtbpc").tolist() == [
        0x808000 | 255, 0x8080 | 255 << 16, 0x800080 | 255 << 8]
    # The binormal is on the side w says: w = -1 gives the negated normal x tangent.
    normals = np.array([[0.0, 0.0, 1.0], [0.0, 0.0, 1.0]])
    tangents = np.array([[1.0, 0.0, 0.0, 1.0], [1.0, 0.0, 0.0, -1.0]])
    t, b = varn.pack_tangents(normals, tangents)
    assert t.tolist() == [1023, 1023]
    assert b.tolist() == varn.pack_directions(np.array([[0, 1.0, 0], [0, -1.0, 0]])).tolist()


def test_packages_are_created_and_added_to(tmp_path):
    (tmp_path / "mod/vehicles").mkdir(parents=True)
    (tmp_path / "mod/vehicles/Tank.visual").write_bytes(b"one")
    varn.create_package(tmp_path / "mod", tmp_path / "mod.pkg")
    with zipfile.ZipFile(tmp_path / "mod.pkg") as z:
        assert z.namelist() == ["vehicles/tank.visual"]
    (tmp_path / "mod/vehicles/Tank.visual").write_bytes(b"two")
    added = varn.add_to_package(tmp_path / "mod.pkg", [tmp_path / "mod/vehicles/Tank.visual"], base=tmp_path / "mod")
    assert added == ["vehicles/tank.visual"]
    with zipfile.ZipFile(tmp_path / "mod.pkg") as z:
        assert z.read("vehicles/tank.visual") == b"two"


def test_obj_written_by_write_obj_comes_back_in_the_records_axes(source_dir, tmp_path):
    model = varn.read_model(source_dir / "examples/crate.primitives_processed")
    for up in ("y", "z"):
        varn.write_obj(model, tmp_path / f"crate_{up}.obj", up=up)
        back = varn.import_model(tmp_path / f"crate_{up}.obj", up=up).model
        for a, b in zip(model.groups(), back.groups()):
            assert np.abs(a.positions - b.positions).max() < 1e-6, up
