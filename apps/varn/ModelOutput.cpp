#include "ModelOutput.hpp"

#include <charconv>

#include "varn/varn.hpp"

namespace varn::tool {

namespace {

void writeObjFiles(const Primitive& model, const std::filesystem::path& out, const GltfOptions& options) {
    ObjOptions obj;
    static_cast<WriterOptions&>(obj) = static_cast<const WriterOptions&>(options);
    writeObj(model, out, obj);
}

void writeColladaFile(const Primitive& model, const std::filesystem::path& out, const GltfOptions& options) {
    ColladaOptions collada;
    static_cast<WriterOptions&>(collada) = static_cast<const WriterOptions&>(options);
    writeCollada(model, out, collada);
}

template <bool Binary>
void writeGltfFile(const Primitive& model, const std::filesystem::path& out, const GltfOptions& options) {
    GltfOptions gltf = options;
    gltf.binary = Binary;
    GltfModelWriter(gltf).write(model, out.string());
}

// Every writer takes the same options, so a format is one line here.
constexpr OutputFormat FORMATS[] = {
    {"obj", OBJModelWriter::ext, writeObjFiles},
    {"dae", ColladaModelWriter::ext, writeColladaFile},
    {"gltf", GltfModelWriter::ext, writeGltfFile<false>},
    {"glb", GltfModelWriter::binaryExt, writeGltfFile<true>},
};

}  // namespace

std::span<const OutputFormat> outputFormats() {
    return FORMATS;
}

const OutputFormat* findOutputFormat(std::string_view name) {
    for (const OutputFormat& format : FORMATS) {
        if (name == format.name) {
            return &format;
        }
    }
    return nullptr;
}

std::string outputFormatNames() {
    std::string names;
    for (const OutputFormat& format : FORMATS) {
        names += names.empty() ? format.name : std::string(", ") + format.name;
    }
    return names;
}

std::vector<std::filesystem::path> outputFiles(const OutputFormat& format, const std::filesystem::path& out,
                                               const WriterOptions& options) {
    std::vector<std::filesystem::path> files{out};
    if (format.write == writeObjFiles && options.material) {
        files.push_back(std::filesystem::path(out).replace_extension(".mtl"));
    }
    if (format.write == writeGltfFile<false>) {
        files.push_back(std::filesystem::path(out).replace_extension(".bin"));
    }
    return files;
}

}  // namespace varn::tool

namespace varn::tool {

bool prefersPng(const OutputFormat& format) {
    return format.write == writeGltfFile<false> || format.write == writeGltfFile<true>;
}

std::optional<std::array<double, 3>> parseScale(std::string_view text) {
    std::array<double, 3> out{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, out[i]);
        if (ec != std::errc() || (i < 2 && (next == end || *next != ','))) {
            return std::nullopt;
        }
        p = i < 2 ? next + 1 : next;
    }
    return p == end ? std::optional(out) : std::nullopt;
}

}  // namespace varn::tool
