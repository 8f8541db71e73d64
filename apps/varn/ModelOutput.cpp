#include "ModelOutput.hpp"

#include "varn/collada/ColladaModelWriter.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"

#include <fmt/format.h>
#include <zlib.h>

namespace varn::tool {

namespace {

std::string compressText(const std::string& text, const std::filesystem::path& file) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                           static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
    if (status != Z_OK) {
        throw Error(fmt::format("zlib compression failed ({})", status), file.string());
    }
    out.resize(size);
    return out;
}

std::filesystem::path materialFile(const std::filesystem::path& out) {
    std::filesystem::path mtl = out;
    return mtl.replace_extension(".mtl");
}

void writeObj(const Primitive& model, const std::filesystem::path& out, const WriterOptions& options) {
    OBJModelWriter writer(options);
    std::filesystem::path mtl = materialFile(out);
    OBJModelWriter::Texts texts = writer.buildTexts(model, mtl.filename().string());
    if (options.compress) {
        texts.obj = compressText(texts.obj, out);
        texts.mtl = compressText(texts.mtl, mtl);
    }
    writeFileAtomic(out, texts.obj);
    if (options.material) {
        writeFileAtomic(mtl, texts.mtl);
    }
}

template <typename Writer>
void writeWith(const Primitive& model, const std::filesystem::path& out, const WriterOptions& options) {
    Writer writer(options);
    writer.write(model, out.string());
}

// Every writer takes the same options, so a format is one line here.
constexpr OutputFormat FORMATS[] = {
    {"obj", OBJModelWriter::ext, writeObj},
    {"dae", ColladaModelWriter::ext, writeWith<ColladaModelWriter>},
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
    if (format.write == writeObj && options.material) {
        files.push_back(materialFile(out));
    }
    return files;
}

}  // namespace varn::tool
