// DDS textures into NumPy pixels, and pixels into PNG and DDS, for varn.read_dds, encode_png, write_png and
// write_dds.
#include "python/bindings.hpp"
#include "python/support.hpp"
#include "varn/core/File.hpp"
#include "varn/varn.hpp"

#include <pybind11/stl/filesystem.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace varn::python {

namespace {

// (pixels as uint8 (height, width, 4), channels), the reader's warnings issued as varn.Warning.
py::tuple imageTuple(Image&& image, Warnings& warnings) {
    warnings.issue();
    auto height = static_cast<py::ssize_t>(image.height);
    auto width = static_cast<py::ssize_t>(image.width);
    return py::make_tuple(adopt(std::move(image.rgba), {height, width, 4}), image.channels);
}

py::tuple readDdsBytes(const py::bytes& input, const std::string& name) {
    std::string_view bytes = input;
    Image image;
    Warnings warnings;
    {
        py::gil_scoped_release release;
        image = readDds(asBytes(bytes), name, &warnings);
    }
    return imageTuple(std::move(image), warnings);
}

py::tuple readDdsFile(const std::filesystem::path& path) {
    Image image;
    Warnings warnings;
    {
        py::gil_scoped_release release;
        Bytes bytes = readFile(path);
        image = readDds(bytes, path.string(), &warnings);
    }
    return imageTuple(std::move(image), warnings);
}

// The package hands over RGBA rows (height, width, 4) and the channels to keep.
Image imageFrom(const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>& pixels, int channels) {
    // The number of dimensions is tested first, because shape(2) does not exist for an array with
    // fewer than three.
    if (pixels.ndim() != 3 || pixels.shape(2) != 4) {
        throw py::value_error("pixels: a uint8 array of shape (height, width, 4)");
    }
    if (channels < 1 || channels > 4) {
        throw py::value_error("channels: 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA)");
    }
    // Both sizes are narrowed to 32 bits below; without this check a height of 4294967296 would
    // turn into 0.
    constexpr auto most = static_cast<py::ssize_t>(std::numeric_limits<std::uint32_t>::max());
    if (pixels.shape(0) > most || pixels.shape(1) > most) {
        throw Error(ErrorKind::limit, "the image is larger than a PNG can hold", "<image>");
    }
    Image image;
    image.height = static_cast<std::uint32_t>(pixels.shape(0));
    image.width = static_cast<std::uint32_t>(pixels.shape(1));
    image.channels = channels;
    // c_style and forcecast in the parameter type make pybind11 pass a contiguous uint8 array,
    // converting if need be, so data() to data() + size() covers the rows in order.
    image.rgba.assign(pixels.data(), pixels.data() + pixels.size());
    return image;
}

py::bytes writeDds(const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>& pixels,
                   const std::string& format, bool normalMap) {
    if (pixels.ndim() != 3 || pixels.shape(2) != 4) {
        throw py::value_error("pixels: a uint8 array of shape (height, width, 4)");
    }
    if (pixels.shape(0) > py::ssize_t(MAX_IMAGE_SIDE) || pixels.shape(1) > py::ssize_t(MAX_IMAGE_SIDE)) {
        throw Error(ErrorKind::limit, "an image wider or taller than " + std::to_string(MAX_IMAGE_SIDE) + " pixels");
    }
    Image image;
    image.height = static_cast<std::uint32_t>(pixels.shape(0));
    image.width = static_cast<std::uint32_t>(pixels.shape(1));
    image.rgba.assign(pixels.data(), pixels.data() + pixels.size());
    std::optional<DdsFormat> named = format.empty() ? std::optional<DdsFormat>() : ddsFormatNamed(format);
    if (!format.empty() && !named) {
        throw py::value_error("format: bc1, bc3, bc5 or bgra8, not '" + format + "'");
    }
    std::string out;
    {
        py::gil_scoped_release release;
        out = encodeDds(image, named.value_or(ddsFormatFor(image, normalMap)));
    }
    return py::bytes(out);
}

}  // namespace

void bindTextures(py::module_& m) {
    m.def("read_dds_bytes", &readDdsBytes, "Decodes a DDS texture's top level into RGBA pixels.");
    m.def("read_dds_file", &readDdsFile, "Decodes a DDS file's top level into RGBA pixels.");
    m.def(
        "encode_png",
        [](const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>& pixels, int channels) {
            Image image = imageFrom(pixels, channels);
            std::string png;
            {
                py::gil_scoped_release release;
                png = encodePng(image);
            }
            return py::bytes(png);
        },
        "The PNG file of RGBA pixels, keeping the given channels.");
    m.def(
        "write_png",
        [](const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>& pixels, int channels,
           const std::filesystem::path& path) {
            Image image = imageFrom(pixels, channels);
            py::gil_scoped_release release;
            writePng(image, path);
        },
        "Writes RGBA pixels as a PNG file, atomically.");
    m.def("write_dds", &writeDds, "The DDS file of RGBA pixels (height, width, 4) with its mip chain.");
}

}  // namespace varn::python
