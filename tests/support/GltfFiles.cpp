#include "tests/support/GltfFiles.hpp"

#include "tests/support/LittleEndian.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace varn::test {

namespace {

// Each three bytes make a 24-bit number that is cut into four 6-bit digits, with '=' for digits
// that have no input. The single byte "M" (0x4D) gives digits 19 and 16, so "TQ==". The casts to
// unsigned keep bytes above 127 from spreading their sign into the other bits.
std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            v |= static_cast<std::uint8_t>(bytes[i + 2]);
        }
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

}  // namespace

std::string gltfBuffer(const GltfMesh& mesh) {
    std::string out;
    for (float f : mesh.positions) {
        putF32(out, f);
    }
    for (float f : mesh.normals) {
        putF32(out, f);
    }
    for (float f : mesh.uvs) {
        putF32(out, f);
    }
    for (float f : mesh.tangents) {
        putF32(out, f);
    }
    for (std::uint32_t i : mesh.indices) {
        mesh.wideIndices ? putU32(out, i) : putU16(out, i);
    }
    while (out.size() % 4 != 0) {
        out += '\0';
    }
    return out;
}

std::string gltfDocument(const GltfMesh& mesh) {
    std::string buffer = gltfBuffer(mesh);
    std::size_t count = mesh.positions.size() / 3;
    std::vector<std::string> views;
    std::vector<std::string> accessors;
    std::string attributes;
    std::size_t offset = 0;
    auto add = [&](std::size_t bytes, std::size_t elements, int componentType, const char* type) {
        views.push_back(fmt::format(R"({{"buffer":0,"byteOffset":{},"byteLength":{}}})", offset, bytes));
        accessors.push_back(fmt::format(R"({{"bufferView":{},"componentType":{},"count":{},"type":"{}"}})",
                                        views.size() - 1, componentType, elements, type));
        offset += bytes;
        return accessors.size() - 1;
    };
    attributes += fmt::format(R"("POSITION":{})", add(mesh.positions.size() * 4, count, 5126, "VEC3"));
    if (!mesh.normals.empty()) {
        attributes += fmt::format(R"(,"NORMAL":{})", add(mesh.normals.size() * 4, count, 5126, "VEC3"));
    }
    if (!mesh.uvs.empty()) {
        attributes += fmt::format(R"(,"TEXCOORD_0":{})", add(mesh.uvs.size() * 4, count, 5126, "VEC2"));
    }
    if (!mesh.tangents.empty()) {
        attributes += fmt::format(R"(,"TANGENT":{})", add(mesh.tangents.size() * 4, count, 5126, "VEC4"));
    }
    std::string primitive = fmt::format(R"({{"attributes":{{{}}},"mode":{},"material":0)", attributes, mesh.mode);
    if (!mesh.indices.empty()) {
        std::size_t at = add(mesh.indices.size() * (mesh.wideIndices ? 4 : 2), mesh.indices.size(),
                             mesh.wideIndices ? 5125 : 5123, "SCALAR");
        primitive += fmt::format(R"(,"indices":{})", at);
    }
    primitive += "}";
    std::string textures;
    std::string material = R"({"name":"painted"})";
    if (mesh.textureWithoutImage) {
        textures = R"(,"textures":[{}])";
        material = R"({"name":"painted","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})";
    } else if (!mesh.textureUri.empty()) {
        textures = fmt::format(R"(,"textures":[{{"source":0}}],"images":[{{"uri":"{}"}}])", mesh.textureUri);
        material = R"({"name":"painted","pbrMetallicRoughness":{"baseColorTexture":{"index":0}},"doubleSided":true,)"
                   R"("alphaMode":"MASK","alphaCutoff":0.25})";
    }
    std::string uri = mesh.bufferUri.empty() ? "data:application/octet-stream;base64," + base64(buffer) : mesh.bufferUri;
    return fmt::format(R"({{"asset":{{"version":"2.0"}},"scene":0,"scenes":[{{"nodes":{}}}],)"
                       R"("nodes":{},"meshes":[{{"name":"hand","primitives":[{}]}}],)"
                       R"("materials":[{}]{},"buffers":[{{"byteLength":{},"uri":"{}"}}],)"
                       R"("bufferViews":[{}],"accessors":[{}]}})",
                       mesh.sceneNodes.empty() ? "[0]" : mesh.sceneNodes,
                       mesh.nodes.empty() ? R"([{"mesh":0}])" : mesh.nodes, primitive, material, textures,
                       buffer.size(), uri, fmt::join(views, ","),
                       fmt::join(accessors, ","));
}

std::string glbFile(const std::string& json, const std::string& buffer) {
    std::string padded = json;
    // JSON is padded with spaces, which a parser skips as whitespace, the binary part with zeros.
    while (padded.size() % 4 != 0) {
        padded += ' ';
    }
    std::string bin = buffer;
    while (bin.size() % 4 != 0) {
        bin += '\0';
    }
    std::string out;
    putU32(out, 0x46546C67);
    putU32(out, 2);
    // File header, then 8 bytes of chunk header before each chunk, padding included: 10 bytes of
    // JSON and 6 of data give 12 + 8 + 12 + 8 + 8 = 48.
    putU32(out, static_cast<std::uint32_t>(12 + 8 + padded.size() + (bin.empty() ? 0 : 8 + bin.size())));
    putU32(out, static_cast<std::uint32_t>(padded.size()));
    putU32(out, 0x4E4F534A);
    out += padded;
    // An empty buffer gets no chunk at all, and the total above leaves it out as well.
    if (!bin.empty()) {
        putU32(out, static_cast<std::uint32_t>(bin.size()));
        putU32(out, 0x004E4942);
        out += bin;
    }
    return out;
}

}  // namespace varn::test
