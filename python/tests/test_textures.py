"""DDS textures into pixels and pixels into PNG, against what `varn texture` writes."""

import struct
from io import BytesIO

import numpy as np
import pytest

import varn


def png_header(png: bytes):
    """(width, height, colour type) of a PNG's IHDR: colour type 0 grey, 4 grey and alpha, 2 RGB, 6 RGBA."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR"
    width, height, _depth, colour = struct.unpack(">IIBB", png[16:26])
    return width, height, colour


def test_dds_to_png_gives_the_bytes_of_varn_texture(fixtures, tool, tmp_path):
    dds = fixtures / "textures/bc1.dds"
    tool("texture", dds, "-o", tmp_path / "cli.png")
    image = varn.read_dds(dds)
    assert image.pixels.dtype == np.uint8 and image.pixels.shape == (16, 16, 4)
    assert (image.width, image.height) == (16, 16) and image.channels in (3, 4)
    varn.write_png(image, tmp_path / "module.png")
    assert (tmp_path / "module.png").read_bytes() == (tmp_path / "cli.png").read_bytes()
    assert varn.encode_png(image) == (tmp_path / "cli.png").read_bytes()
    assert np.array_equal(varn.read_dds(BytesIO(dds.read_bytes())).pixels, image.pixels)


@pytest.mark.parametrize("shape,colour", [((3, 5), 0), ((3, 5, 1), 0), ((3, 5, 2), 4), ((3, 5, 3), 2),
                                          ((3, 5, 4), 6)])
def test_arrays_of_one_to_four_channels_become_the_matching_png(shape, colour):
    pixels = np.arange(np.prod(shape), dtype=np.uint8).reshape(shape)
    assert png_header(varn.encode_png(pixels)) == (5, 3, colour)


def test_bad_textures_and_pixels_fail_cleanly(fixtures):
    dds = (fixtures / "textures/bc1.dds").read_bytes()
    for end in (0, 4, 100, len(dds) - 1):
        with pytest.raises(varn.Error) as caught:
            varn.read_dds(dds[:end], name="cut.dds")
        assert caught.value.file == "cut.dds"
    with pytest.raises(TypeError):
        varn.encode_png(np.zeros((2, 2, 3), np.float32))
    with pytest.raises(ValueError):
        varn.encode_png(np.zeros((2, 2, 5), np.uint8))
