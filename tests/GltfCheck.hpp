// Checks written glTF files: a small reader of GLB files and accessors, and the glTF validator (installed by
// scripts/install-deps under .tools, run with node through tests/gltf/validate.mjs). A check skips its test when
// node or the validator is not installed.
#pragma once

#include "tests/support/DdsBuilder.hpp"
#include "tests/support/Process.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace varn::test {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::uint32_t u32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

struct Gltf {
    json doc;
    std::string buffer;

    // The elements of an accessor, each widened to double.
    std::vector<double> values(std::size_t accessor) const {
        const json& a = doc["accessors"][accessor];
        const json& view = doc["bufferViews"][a["bufferView"].get<std::size_t>()];
        static const std::map<std::string, std::size_t> widths{{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT4", 16}};
        std::size_t n = a["count"].get<std::size_t>() * widths.at(a["type"].get<std::string>());
        int type = a["componentType"].get<int>();
        std::size_t size = type == 5126 || type == 5125 ? 4 : type == 5123 ? 2 : 1;
        EXPECT_EQ(view["byteLength"].get<std::size_t>(), n * size);
        std::vector<double> out;
        const char* p = buffer.data() + view["byteOffset"].get<std::size_t>();
        for (std::size_t i = 0; i < n; ++i, p += size) {
            if (type == 5126) {
                float f;
                std::memcpy(&f, p, 4);
                out.push_back(f);
            } else if (type == 5125) {
                std::uint32_t u;
                std::memcpy(&u, p, 4);
                out.push_back(u);
            } else if (type == 5123) {
                std::uint16_t u;
                std::memcpy(&u, p, 2);
                out.push_back(u);
            } else {
                out.push_back(static_cast<unsigned char>(*p));
            }
        }
        return out;
    }
    std::vector<double> attribute(std::size_t mesh, const std::string& name) const {
        return values(doc["meshes"][mesh]["primitives"][0]["attributes"][name].get<std::size_t>());
    }
};

// A GLB file: the header, the JSON chunk and the BIN chunk, with every length checked.
inline Gltf readGlb(const fs::path& file) {
    std::string bytes = readFileText(file);
    Gltf out;
    EXPECT_GE(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(0, 4), "glTF");
    EXPECT_EQ(u32At(bytes, 4), 2u);
    EXPECT_EQ(u32At(bytes, 8), bytes.size());
    std::uint32_t jsonLength = u32At(bytes, 12);
    EXPECT_EQ(jsonLength % 4, 0u);
    EXPECT_EQ(bytes.substr(16, 4), "JSON");
    out.doc = json::parse(bytes.substr(20, jsonLength));
    std::size_t at = 20 + jsonLength;
    if (at < bytes.size()) {
        std::uint32_t binLength = u32At(bytes, at);
        EXPECT_EQ(bytes.substr(at + 4, 4), std::string("BIN\0", 4));
        EXPECT_EQ(at + 8 + binLength, bytes.size());
        out.buffer = bytes.substr(at + 8);
        EXPECT_EQ(out.doc["buffers"][0]["byteLength"].get<std::size_t>(), binLength);
    }
    return out;
}

// A ".gltf" file with its buffer read from the file its URI names beside it.
inline Gltf readGltf(const fs::path& file) {
    Gltf out;
    out.doc = json::parse(readFileText(file));
    if (out.doc.contains("buffers") && out.doc["buffers"][0].contains("uri")) {
        out.buffer = readFileText(file.parent_path() / out.doc["buffers"][0]["uri"].get<std::string>());
    }
    return out;
}

// What the validator says about DDS itself, and the note on a normal map without stored tangents, are expected.
inline bool expectedIssue(const json& issue) {
    static const std::set<std::string> expected{"UNSUPPORTED_EXTENSION", "IMAGE_UNRECOGNIZED_FORMAT",
                                                "MESH_PRIMITIVE_GENERATED_TANGENT_SPACE"};
    return expected.contains(issue["code"].get<std::string>());
}

struct Validation {
    bool available = false;
    std::vector<std::string> problems;  // errors and warnings not expected, and what three.js could not load
    json issues;
    json three;  // what three.js's GLTFLoader made: {meshes, textures, problems}
};

// three.js's GLTFLoader over the file (tests/gltf/load_three.mjs): its problems are added to out's.
inline void loadWithThree(const fs::path& file, Validation& out) {
    std::string script = std::string(VARN_SOURCE_DIR) + "/tests/gltf/load_three.mjs";
    ProcessResult r = runProcess({"/usr/bin/node", script, file.string()});
    if (r.status != 0) {
        out.problems.push_back("three.js: exit " + std::to_string(r.status) + ": " + r.err);
        return;
    }
    out.three = json::parse(r.out);
    for (const json& problem : out.three["problems"]) {
        out.problems.push_back("three.js: " + problem.get<std::string>());
    }
}

inline Validation validate(const fs::path& file) {
    Validation out;
    std::string script = std::string(VARN_SOURCE_DIR) + "/tests/gltf/validate.mjs";
    if (!linuxTool("/usr/bin/node") ||
        !fs::exists(std::string(VARN_SOURCE_DIR) + "/.tools/node_modules/gltf-validator/package.json") ||
        !fs::exists(std::string(VARN_SOURCE_DIR) + "/.tools/node_modules/three/package.json")) {
        return out;
    }
    ProcessResult r = runProcess({"/usr/bin/node", script, file.string()});
    out.available = true;
    if (r.status != 0) {
        out.problems.push_back("validator: exit " + std::to_string(r.status) + ": " + r.err);
        return out;
    }
    out.issues = json::parse(r.out);
    for (const json& issue : out.issues) {
        if (issue["severity"].get<int>() <= 1 && !expectedIssue(issue)) {
            out.problems.push_back(issue.dump());
        }
    }
    loadWithThree(file, out);
    return out;
}

}  // namespace varn::test

// Skips the test when node, the validator or three.js is missing; otherwise expects no error or warning beyond the
// expected ones, and three.js's GLTFLoader to load the file with every image it asks for.
#define VARN_EXPECT_VALID(file)                                                                      \
    do {                                                                                             \
        ::varn::test::Validation validation_ = ::varn::test::validate(file);                         \
        if (!validation_.available) {                                                                \
            GTEST_SKIP() << "node, the glTF validator or three.js is not installed (scripts/install-deps)"; \
        }                                                                                            \
        EXPECT_TRUE(validation_.problems.empty()) << ::testing::PrintToString(validation_.problems); \
    } while (0)

namespace varn::test {

// A valid 1 × 1 PNG, built here so its checksums are right.
inline std::string pngFile() {
    auto chunk = [](std::string& out, const std::string& type, const std::string& data) {
        auto be32 = [&out](std::uint32_t v) {
            for (int k = 3; k >= 0; --k) {
                out += static_cast<char>((v >> (8 * k)) & 0xFF);
            }
        };
        be32(static_cast<std::uint32_t>(data.size()));
        std::string body = type + data;
        out += body;
        be32(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string ihdr("\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 13);
    std::string raw("\0\xFF\x80\x40\xFF", 5);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string idat(size, '\0');
    compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    idat.resize(size);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", idat);
    chunk(out, "IEND", "");
    return out;
}

// The texture files of a model under folder: a small DDS per map, with the PNG of the same name when png.
inline void placeTextures(const fs::path& folder, const std::vector<std::string>& maps, bool png) {
    for (const std::string& map : maps) {
        fs::path dds = folder / map;
        fs::create_directories(dds.parent_path());
        writeFile(dds, buildDds({.layout = DdsLayout::BGRA8, .width = 4, .height = 4}, ddsPicture(4, 4)));
        if (png) {
            writeFile(fs::path(dds).replace_extension(".png"), pngFile());
        }
    }
}

}  // namespace varn::test
