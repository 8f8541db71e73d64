// What `varn view` does between a click on a model and the bytes the page loads: a 100,000-vertex model read and
// written as the GLB the page shows, beside the same model as OBJ text (the peer in the same run).
// `view_bench --installation DIR` instead writes an installation holding that model, for bench/view_first_model.sh,
// which times the whole road in Chromium.
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"

#include "varn/varn.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>

namespace {

namespace t = varn::test;

const t::ModelFiles& model() {
    static const t::ModelFiles files = t::sampleModel("xyznuvtb", 100000, 150000, 4);
    return files;
}

varn::Primitive read() {
    return varn::readModel(varn::Source{varn::asBytes(model().primitives), "big.primitives_processed"},
                           varn::Source{varn::asBytes(model().visual), "big.visual_processed"});
}

void BM_ModelAsPageGlb(benchmark::State& state) {
    varn::GltfOptions options;
    options.binary = true;
    options.writer.textureCallback = [](const std::string& texture, const std::string&) { return "/t/" + texture + ".png"; };
    for (auto _ : state) {
        varn::GltfModelWriter::Content content = varn::gltfContent(read(), "model.glb", options);
        benchmark::DoNotOptimize(content.buffer.data());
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--installation") == 0) {
        writeInstallation(argv[2]);
        std::cout << "content/big/big.primitives_processed\n";
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
