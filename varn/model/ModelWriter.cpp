#include "varn/model/ModelWriter.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/detail/Pieces.hpp"
#include "varn/core/detail/TextOutput.hpp"
#include "varn/model/detail/ModelDetail.hpp"
#include "varn/model/detail/ObjLines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace varn {

using detail::TextOutput;

namespace {

// Starts both texts, so the MTL text holds it even when no materials are written.
constexpr std::string_view HEADER = "# Exported by varn-mesh-lib 2.0.0\n\n";

void appendLine(TextOutput& out, std::string_view keyword, std::string_view text) {
    out.append(keyword);
    out.append(" ");
    // Only the text takes this route, as it can come from the model or the caller; the keywords
    // are literals in this file.
    out.appendLineSafe(text);
    out.append("\n");
}

template <std::size_t N>
const std::array<double, N>& field(const std::optional<std::array<double, N>>& value, const char* what,
                                   const std::string& group, std::size_t vertex) {
    if (!value) {
        throw Error(ErrorKind::invalid, fmt::format("{}: vertex {} has no {}", group, vertex, what));
    }
    return *value;
}

// Writes keyword and the components multiplied by the scale factors, blank-separated, and a line end.
template <std::size_t N>
char* writeVector(char* p, std::string_view keyword, const double* value, const std::array<double, 3>& factors) {
    // Writes into space the caller has already claimed and returns the new end, with no bounds
    // check of its own.
    std::memcpy(p, keyword.data(), keyword.size());
    p += keyword.size();
    // With N of 2 only the first two factors are used.
    for (std::size_t k = 0; k < N; ++k) {
        *p++ = ' ';
        p = writeFixed6(p, value[k] * factors[k]);
    }
    *p++ = '\n';
    return p;
}

// The scale, then the output's axes: a position or normal in the records' axes as the file holds it.
struct Frame {
    std::array<double, 3> factors;
    axes::AxisMap map;

    char* write(char* p, std::string_view keyword, const double* value) const {
        std::memcpy(p, keyword.data(), keyword.size());
        p += keyword.size();
        for (std::size_t k = 0; k < 3; ++k) {
            auto from = static_cast<std::size_t>(map.from[k]);
            *p++ = ' ';
            p = writeFixed6(p, map.sign[k] * (value[from] * factors[from]));
        }
        *p++ = '\n';
        return p;
    }
};

// Texture coordinates go through writeVector as well, but the model's scale must not change them.
constexpr std::array<double, 3> UNSCALED{1.0, 1.0, 1.0};
// Room for one vertex's v, vn and vt lines together: three lines of up to three numbers, each with
// 8 characters to spare. The longest, a vn line, needs 6 of them: two for the keyword, three
// blanks and a line end. faceLines claims the same amount per line.
constexpr std::size_t LINE_CHARS = 3 * (3 * FIXED6_MAX_CHARS + 8);

// All lines of a vertex are written after a single claim, so both kinds of output must be able to
// grant that much at once.
static_assert(LINE_CHARS <= TextOutput::MAX_CLAIM && LINE_CHARS <= detail::PieceText::MAX_CLAIM);

// A block of vertices' values in arrays of their own, each with eight values of room past the last vertex, which
// the wide line writer may read.
struct VertexBlock {
    static constexpr std::size_t SIZE = 256;
    double positions[SIZE * 3 + 8];
    double normals[SIZE * 3 + 8];
    double uvs[SIZE * 2 + 8];
};

// The v, vn and vt lines of the block's first n vertices.
template <typename Output>
void blockLines(Output& out, const VertexBlock& block, std::size_t n, bool normals, bool uv, const Frame& frame) {
    constexpr std::size_t WIDE_BATCH = detail::PieceText::MAX_CLAIM / detail::WIDE_VERTEX_ROOM;
    const bool wide = normals && uv && detail::hasWideLines();
    const detail::LineFrame lineFrame{{frame.map.from[0], frame.map.from[1], frame.map.from[2]},
                                      {frame.factors[0], frame.factors[1], frame.factors[2]},
                                      {frame.map.sign[0], frame.map.sign[1], frame.map.sign[2]}};
    for (std::size_t i = 0; i < n;) {
        if (wide) {
            std::size_t batch = std::min(n - i, WIDE_BATCH);
            std::size_t done = 0;
            char* p = detail::writeVertexLinesWide(out.claim(batch * detail::WIDE_VERTEX_ROOM), block.positions + 3 * i,
                                                   block.normals + 3 * i, block.uvs + 2 * i, batch, lineFrame, done);
            out.advance(p);
            i += done;
            if (done == batch) {
                continue;
            }
        }
        // Every vertex without the wide writer, or one that it leaves to the one-number path.
        char* p = frame.write(out.claim(LINE_CHARS), "v", block.positions + 3 * i);
        if (normals) {
            p = frame.write(p, "vn", block.normals + 3 * i);
        }
        if (uv) {
            p = writeVector<2>(p, "vt", block.uvs + 2 * i, UNSCALED);
        }
        out.advance(p);
        ++i;
    }
}

// The v, vn and vt lines of a group's records [from, to).
template <typename Output>
void vertexLines(Output& out, const PrimitiveGroup& group, const std::string& name, bool normals, bool uv,
                 const Frame& frame, std::size_t from, std::size_t to) {
    VertexBlock block;
    for (std::size_t first = from; first < to; first += VertexBlock::SIZE) {
        std::size_t n = std::min(VertexBlock::SIZE, to - first);
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t i = first + k;
            const Vertex& v = group.vertices[i];
            std::memcpy(block.positions + 3 * k, field(v.position, "position", name, i).data(), 3 * sizeof(double));
            if (normals) {
                std::memcpy(block.normals + 3 * k, field(v.normal, "normal", name, i).data(), 3 * sizeof(double));
            }
            if (uv) {
                std::memcpy(block.uvs + 2 * k, field(v.uv, "uv", name, i).data(), 2 * sizeof(double));
            }
        }
        blockLines(out, block, n, normals, uv, frame);
    }
}

// The same lines from a view: a block of vertices at a time is decoded into a few kilobytes, then written.
template <typename Output>
void vertexLines(Output& out, const GroupView& group, const std::string&, bool normals, bool uv,
                 const Frame& frame, std::size_t from, std::size_t to) {
    VertexBlock block;
    for (std::size_t first = from; first < to; first += VertexBlock::SIZE) {
        std::size_t n = std::min(VertexBlock::SIZE, to - first);
        group.vertices.decode(first, n, block.positions, block.normals, block.uvs);
        blockLines(out, block, n, normals, uv, frame);
    }
}

template <typename Indices>
std::array<std::int64_t, 3> triangleOf(const Indices& indices, std::size_t t) {
    return {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
}

std::array<std::int64_t, 3> triangleOf(const IndexRun& indices, std::size_t t) {
    return indices.triangle(t);
}

// A corner whose number is beyond eight digits or not positive (indices are written as computed): the general path,
// kept out of the loop.
[[gnu::noinline]] char* writeCornerText(char* p, std::int64_t number, int repeats, std::size_t separator) {
    char text[INTEGER_MAX_CHARS];
    auto size = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, number).ptr - text);
    for (int rep = 0; rep <= repeats; ++rep) {
        if (rep > 0) {
            std::memcpy(p, "//", separator);
            p += separator;
        }
        std::memcpy(p, text, size);
        p += size;
    }
    return p;
}

// One corner of a face line: a blank, then the number once and REPEATS more times after a separator of SEPARATOR
// slashes. The digits are written as whole words; each write covers the bytes past the one before.
template <int REPEATS, std::size_t SEPARATOR>
inline char* writeCorner(char* p, std::int64_t number) {
    *p++ = ' ';
    if (number <= 0 || number >= 100'000'000) [[unlikely]] {
        return writeCornerText(p, number, REPEATS, SEPARATOR);
    }
    std::uint64_t digits = detail::digits8(static_cast<std::uint32_t>(number));
    int zeros = std::countr_zero(digits | std::uint64_t(1) << 63) / 8;
    std::uint64_t text = (digits + detail::ASCII_ZEROS) >> (8 * zeros);
    auto length = static_cast<std::size_t>(8 - zeros);
    std::memcpy(p, &text, 8);
    p += length;
    for (int rep = 0; rep < REPEATS; ++rep) {
        std::memcpy(p, "//", 2);
        p += SEPARATOR;
        std::memcpy(p, &text, 8);
        p += length;
    }
    return p;
}

// The f lines of triangles [first, last) of a group whose vertices are numbered from offset + 1. Every corner
// refers to the same number for position, texture coordinate and normal.
template <int REPEATS, std::size_t SEPARATOR, typename Output, typename Indices>
void faceLinesOf(Output& out, const Indices& indices, std::int64_t offset, std::size_t first, std::size_t last) {
    auto narrow = [&](const std::int64_t* corners) {
        char* p = out.claim(LINE_CHARS);
        *p++ = 'f';
        for (int k = 0; k < 3; ++k) {
            p = writeCorner<REPEATS, SEPARATOR>(p, corners[k]);
        }
        *p++ = '\n';
        out.advance(p);
    };
    constexpr std::size_t BATCH = detail::PieceText::MAX_CLAIM / detail::WIDE_FACE_ROOM;
    const bool wide = REPEATS == 2 && SEPARATOR == 1 && detail::hasWideLines();
    std::int64_t corners[3 * BATCH];
    for (std::size_t t = first; t < last;) {
        std::size_t batch = std::min(last - t, BATCH);
        for (std::size_t k = 0; k < batch; ++k) {
            std::array<std::int64_t, 3> triangle = triangleOf(indices, t + k);
            for (std::size_t c = 0; c < 3; ++c) {
                corners[3 * k + c] = offset + triangle[c] + 1;
            }
        }
        for (std::size_t k = 0; k < batch;) {
            if (wide) {
                std::size_t done = 0;
                char* p = detail::writeFaceLinesWide(out.claim((batch - k) * detail::WIDE_FACE_ROOM), corners + 3 * k,
                                                     batch - k, done);
                out.advance(p);
                k += done;
                if (k == batch) {
                    break;
                }
            }
            narrow(corners + 3 * k++);  // every face without the wide writer, or one that it leaves
        }
        t += batch;
    }
}

template <typename Output, typename Indices>
void faceLines(Output& out, const Indices& indices, std::int64_t offset, bool normals, bool uv, std::size_t first,
               std::size_t last) {
    if (normals && uv) {
        faceLinesOf<2, 1>(out, indices, offset, first, last);
    } else if (normals) {
        faceLinesOf<1, 2>(out, indices, offset, first, last);
    } else if (uv) {
        faceLinesOf<1, 1>(out, indices, offset, first, last);
    } else {
        faceLinesOf<0, 1>(out, indices, offset, first, last);
    }
}

template <typename Model>
void buildObj(const WriterOptions& writer, const Model& model, const std::string& materialFile, TextOutput& obj,
              TextOutput& mtl) {
    obj.append(HEADER);
    mtl.append(HEADER);

    auto mapTexture = [&](const std::string& texture, const std::string& type) {
        return writer.textures.mapped(texture, type);
    };
    const Frame frame{writer.scale.value_or(std::array<double, 3>{1.0, 1.0, 1.0}), axes::recordTo(writer.up)};
    const bool normals = writer.normals;
    const bool uv = writer.uv;

    if (writer.material) {
        appendLine(obj, "mtllib", materialFile);
    }
    std::int64_t offset = 0;
    for (std::size_t r = 0; r < model.renderSets.size(); ++r) {
        const auto& set = model.renderSets[r];
        for (std::size_t g = 0; g < set.groups.size(); ++g) {
            const auto& group = set.groups[g];
            std::string name = fmt::format("set_{}_group_{}", r, g);
            const std::string& materialName = group.material.identifier ? *group.material.identifier : name;
            appendLine(obj, "o", name);
            if (writer.material) {
                appendLine(obj, "usemtl", materialName);
                appendLine(mtl, "newmtl", materialName);
                const std::pair<const char*, const std::optional<std::string>*> maps[] = {
                    {"diffuseMap", &group.material.diffuseMap},
                    {"specularMap", &group.material.specularMap},
                    {"normalMap", &group.material.normalMap}};
                const char* keywords[] = {"map_Kd", "map_Ks", "map_norm"};
                for (std::size_t k = 0; k < 3; ++k) {
                    const std::optional<std::string>& path = *maps[k].second;
                    if (path && !path->empty()) {
                        appendLine(mtl, keywords[k], mapTexture(*path, maps[k].first));
                    }
                }
            }

            // A large group is formatted on several threads, in pieces that go out in order.
            auto emit = [&obj](std::string_view piece) { obj.append(piece); };
            detail::formatInPieces(
                obj, group.vertices.size(),
                [&](auto& out, std::size_t first, std::size_t last) {
                    vertexLines(out, group, name, normals, uv, frame, first, last);
                },
                emit);
            detail::formatInPieces(
                obj, group.indices.size() / 3,
                [&](auto& out, std::size_t first, std::size_t last) {
                    faceLines(out, group.indices, offset, normals, uv, first, last);
                },
                emit);
            offset += static_cast<std::int64_t>(group.vertices.size());
        }
    }
}

template <typename Model>
ObjTexts buildTextsOf(const WriterOptions& writer, const Model& model, const std::string& materialFile) {
    TextOutput obj;
    TextOutput mtl;
    buildObj(writer, model, materialFile, obj, mtl);
    return {std::move(obj.text()), std::move(mtl.text())};
}

// Both files fill as the texts are made; the OBJ file replaces its target first, then the MTL file.
template <typename Model>
WrittenFiles writeFiles(const WriterOptions& writer, const Model& model, const std::string& filename,
                        const std::string& materialFile, const std::string& materialLibrary) {
    AtomicFile objFile(platform::pathFromUtf8(filename));
    TextOutput obj(objFile, writer.compress);
    std::optional<AtomicFile> mtlFile;
    std::optional<TextOutput> mtlStreamed;
    TextOutput mtlDropped;
    if (writer.material) {
        mtlFile.emplace(platform::pathFromUtf8(materialFile));
        mtlStreamed.emplace(*mtlFile, writer.compress, std::size_t(256) << 10);
    }
    buildObj(writer, model, materialLibrary, obj, mtlStreamed ? *mtlStreamed : mtlDropped);
    obj.finish();
    if (mtlStreamed) {
        mtlStreamed->finish();
    }
    objFile.commit();
    if (mtlFile) {
        mtlFile->commit();
    }
    return {filename, materialFile};
}

}  // namespace

std::string objMaterialFileName(const std::string& filename) {
    constexpr std::string_view from = ".obj";
    if (filename.find(from) == std::string::npos) {
        // Replacing would give the OBJ name itself and the library would overwrite the geometry.
        return filename + ".mtl";
    }
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = filename.find(from); at != std::string::npos; at = filename.find(from, start)) {
        out.append(filename, start, at - start);
        out += ".mtl";
        start = at + from.size();
    }
    out.append(filename, start);
    return out;
}

ObjTexts buildObjTexts(const Primitive& model, const WriterOptions& options, const std::string& materialLibrary) {
    return buildTextsOf(options, model, materialLibrary);
}

ObjTexts buildObjTexts(const ModelView& model, const WriterOptions& options, const std::string& materialLibrary) {
    return buildTextsOf(options, model, materialLibrary);
}

WrittenFiles writeObjFiles(const Primitive& model, const WriterOptions& options, const std::string& obj,
                           const std::string& mtl, const std::string& materialLibrary) {
    return writeFiles(options, model, obj, mtl, materialLibrary);
}

WrittenFiles writeObjFiles(const ModelView& model, const WriterOptions& options, const std::string& obj,
                           const std::string& mtl, const std::string& materialLibrary) {
    return writeFiles(options, model, obj, mtl, materialLibrary);
}

}  // namespace varn
