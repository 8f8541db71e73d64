// What `varn view` does between a click on a model and the bytes the page loads: a 100,000-vertex model read and
// written as the GLB the page shows, beside the same model as OBJ text (the peer in the same run).
// `view_bench --installation DIR` instead writes an installation holding that model, for bench/view_first_model.sh,
// which times the whole road in Chromium.
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/PackedXml.hpp"

#include "varn/varn.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

namespace {

namespace t = varn::test;

// An 11-bit (or 10-bit) field of a stored normal: two's complement of the value scaled by 1023 (or 511).
std::uint32_t normalField(double value, double scale, int bits) {
    auto field = static_cast<std::int32_t>(std::lround(std::clamp(value, -1.0, 1.0) * scale));
    return static_cast<std::uint32_t>(field) & ((1u << bits) - 1);
}

// 100,000 vertices on a closed surface, as a real model has them: a sphere of radius 10 in four groups of 25,000
// (a 250 × 100 grid each, a quarter of the longitudes), 197,208 triangles, each group with its own diffuse map.
// Each triangle covers a few pixels, so what the browser draws costs what a real model's drawing costs.
const t::ModelFiles& model() {
    static const t::ModelFiles files = [] {
        constexpr std::uint32_t groups = 4, columns = 250, rows = 100;
        constexpr double pi = 3.14159265358979323846;
        std::vector<t::StoredVertex> vertices;
        std::vector<std::uint32_t> indices;
        std::vector<t::StoredGroup> table;
        t::VisualSet set{{"Scene Root"}, "big.vertices", "big.indices", std::nullopt, {}};
        for (std::uint32_t g = 0; g < groups; ++g) {
            auto first = static_cast<std::uint32_t>(vertices.size());
            auto firstIndex = static_cast<std::uint32_t>(indices.size());
            for (std::uint32_t r = 0; r < rows; ++r) {
                double latitude = (static_cast<double>(r) / (rows - 1) - 0.5) * pi * 0.95;
                for (std::uint32_t c = 0; c < columns; ++c) {
                    double longitude = (g + static_cast<double>(c) / (columns - 1)) * pi / 2;
                    double n[3] = {std::cos(latitude) * std::cos(longitude), std::sin(latitude),
                                   std::cos(latitude) * std::sin(longitude)};
                    t::StoredVertex v;
                    v.position = {static_cast<float>(10 * n[0]), static_cast<float>(10 * n[1]),
                                  static_cast<float>(10 * n[2])};
                    v.normal = normalField(n[0], 1023, 11) | normalField(n[2], 1023, 11) << 11 |
                               normalField(n[1], 511, 10) << 22;
                    v.uv = {static_cast<float>(c) / (columns - 1) * 4, static_cast<float>(r) / (rows - 1) * 2};
                    vertices.push_back(v);
                }
            }
            for (std::uint32_t r = 0; r + 1 < rows; ++r) {
                for (std::uint32_t c = 0; c + 1 < columns; ++c) {
                    std::uint32_t a = first + r * columns + c, b = a + 1, d = a + columns, e = d + 1;
                    indices.insert(indices.end(), {a, d, b, b, d, e});
                }
            }
            table.push_back({firstIndex, static_cast<std::uint32_t>(indices.size() - firstIndex) / 3, first,
                             static_cast<std::uint32_t>(vertices.size()) - first});
            t::VisualMaterial material{"material_" + std::to_string(g), "shaders/std_effects/lightonly.fx",
                                       "maps/sample_" + std::to_string(g) + ".tga", std::nullopt,
                                       "maps/sample_normal.tga"};
            set.groups.push_back({g, material, std::nullopt});
        }
        std::vector<t::SectionBytes> sections{{"big.vertices", t::vertexSection("xyznuvtb", vertices)},
                                              {"big.indices", t::indexSection("list32", indices, table)}};
        return t::ModelFiles{t::primitivesFile(sections), t::packXml(t::visualTree({set}))};
    }();
    return files;
}

varn::Primitive read() {
    return varn::readModel(varn::Source{varn::asBytes(model().primitives), "big.primitives_processed"},
                           varn::Source{varn::asBytes(model().visual), "big.visual_processed"});
}

// As the viewer makes it: the model's view (its vertices left in the file's bytes) written as GLB.
void BM_ModelAsPageGlb(benchmark::State& state) {
    varn::ModelOptions options;
    options.writer.textures.callback = [](const std::string& texture, const std::string&) {
        return "/t/" + texture + ".png";
    };
    for (auto _ : state) {
        varn::ModelView view =
            varn::readModelView(varn::Source{varn::asBytes(model().primitives), "big.primitives_processed"},
                                varn::Source{varn::asBytes(model().visual), "big.visual_processed"});
        std::string glb = varn::modelBytes(view, varn::ModelFormat::glb, options).main;
        benchmark::DoNotOptimize(glb.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ModelAsPageGlb)->Unit(benchmark::kMillisecond);

void BM_ModelAsObjText(benchmark::State& state) {
    for (auto _ : state) {
        varn::OBJModelWriter::Texts texts = varn::objTexts(read());
        benchmark::DoNotOptimize(texts.obj.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ModelAsObjText)->Unit(benchmark::kMillisecond);

void writeInstallation(const std::string& root) {
    std::vector<std::uint8_t> rgba(64 * 64 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 200, rgba[i + 1] = 120, rgba[i + 2] = 40, rgba[i + 3] = 255;
    }
    std::string dds = t::buildDds({.layout = t::DdsLayout::BC1, .width = 64, .height = 64}, rgba);
    std::vector<t::PackageEntry> maps;
    for (const char* name : {"maps/sample_0.dds", "maps/sample_1.dds", "maps/sample_2.dds", "maps/sample_3.dds",
                             "maps/sample_normal.dds"}) {
        maps.push_back({name, dds});
    }
    t::Installation(root)
        .package("models.pkg", {{"content/big/big.primitives_processed", model().primitives},
                                {"content/big/big.visual_processed", model().visual}})
        .package("maps.pkg", maps);
}

// A model of vertices and indices that are all zero: a few kilobytes in a package, a hundred megabytes read.
t::ModelFiles zeroModel(std::uint32_t vertices) {
    std::string body(std::size_t{vertices} * 32, '\0');
    std::vector<t::SectionBytes> sections{
        {"bomb.vertices", t::vertexSection("xyznuvtb", std::nullopt, vertices, body)},
        {"bomb.indices",
         t::indexSection("list32", std::vector<std::uint32_t>(vertices, 0), {{0, vertices / 3, 0, vertices}})}};
    t::VisualGroup group;
    group.material.identifier = "m";
    t::VisualSet set{{"Scene Root"}, "bomb.vertices", "bomb.indices", std::nullopt, {group}};
    return {t::primitivesFile(sections), t::packXml(t::visualTree({set}))};
}

// The hostile installation of bench/view_memory.sh: eight different models that each decode to about a gigabyte
// from a 100 KB entry (bombs/bomb0 to bomb7), a texture of 16384 x 16384 texels in 130 KB (bombs/huge.dds), and
// the ordinary 100,000-vertex model (content/big/big).
void writeBombs(const std::string& root) {
    t::ModelFiles bomb = zeroModel(3000000);
    std::vector<t::PackageEntry> entries;
    for (int k = 0; k < 8; ++k) {
        std::string stem = "bombs/bomb" + std::to_string(k);
        entries.push_back({stem + ".primitives_processed", bomb.primitives});
        entries.push_back({stem + ".visual_processed", bomb.visual});
    }
    std::string dds = t::buildDds({.layout = t::DdsLayout::BC1, .width = 4, .height = 4},
                                  std::vector<std::uint8_t>(4 * 4 * 4, 0));
    // The same header with a larger size and zero blocks for every texel.
    std::uint32_t side = 16384;
    std::memcpy(&dds[12], &side, 4);
    std::memcpy(&dds[16], &side, 4);
    std::uint32_t linearSize = side / 4 * (side / 4) * 8;
    std::memcpy(&dds[20], &linearSize, 4);
    dds.resize(128);
    dds.append(std::size_t{side / 4} * (side / 4) * 8, '\0');
    t::Installation(root)
        .package("bombs.pkg", entries)
        .package("texture.pkg", {{"bombs/huge.dds", dds}})
        .package("models.pkg", {{"content/big/big.primitives_processed", model().primitives},
                                {"content/big/big.visual_processed", model().visual}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--installation") == 0) {
        writeInstallation(argv[2]);
        std::cout << "content/big/big.primitives_processed\n";
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--bombs") == 0) {
        writeBombs(argv[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
