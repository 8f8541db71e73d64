// Packed XML decoding against pugixml parsing the same document as text.
//   xml_bench                 the timed benchmarks (MB/s of the packed and of the text form)
//   xml_bench --write FILE    writes the generated packed document
//   xml_bench --peak FILE     decodes FILE once and prints the peak memory against its size
// bench/xml_process.sh compares whole processes: `varn xml` against pugixml's load and save of the same text.
#include "tests/support/PackedXml.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include "bench/Peak.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

using varn::test::PackedNode;

// A document shaped like the engine's own: nested groups of mixed values, about 20 MB packed.
const std::string& packedDocument() {
    static const std::string doc = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> real(-1000.0f, 1000.0f);
        PackedNode root = PackedNode::element("root", {});
        for (int g = 0; g < 24000; ++g) {
            PackedNode group = PackedNode::element("renderSet", {}, "");
            group.add(PackedNode::string("identifier", "Mesh_" + std::to_string(g)));
            group.add(PackedNode::integer("count", g, 4));
            group.add(PackedNode::integer("small", g % 100, 1));
            group.add(PackedNode::boolean("treatAsWorldSpaceObject", g % 2 == 0));
            PackedNode transform = PackedNode::element("transform", {});
            for (const char* row : {"row0", "row1", "row2", "row3"}) {
                transform.add(PackedNode::floats(row, {real(rng), real(rng), real(rng)}));
            }
            group.add(std::move(transform));
            PackedNode material = PackedNode::element("material", {});
            material.add(PackedNode::string("fx", "shaders/std_effects/normalmap_specmap.fx"));
            material.add(PackedNode::string("diffuseMap", "maps/textures/tank_" + std::to_string(g) + ".dds"));
            material.add(
                PackedNode::floats("bounds", {real(rng), real(rng), real(rng), real(rng), real(rng), real(rng)}));
            material.add(PackedNode::blob("data", std::string(520, static_cast<char>(g & 0x7F))));
            group.add(std::move(material));
            root.add(std::move(group));
        }
        return varn::test::packXml(root);
    }();
    return doc;
}

const std::string& textDocument() {
    static const std::string text = varn::toXmlText(varn::readXml(varn::asBytes(packedDocument()), "doc"));
    return text;
}

void BM_VarnDecodePacked(benchmark::State& state) {
    const std::string& doc = packedDocument();
    for (auto _ : state) {
        varn::Element root = varn::readXml(varn::asBytes(doc), "doc");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
    state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}

void BM_PugixmlParseText(benchmark::State& state) {
    const std::string& text = textDocument();
    for (auto _ : state) {
        pugi::xml_document d;
        benchmark::DoNotOptimize(d.load_buffer(text.data(), text.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// The tree as XML text, what `varn xml` adds to the decode.
void BM_VarnTreeToText(benchmark::State& state) {
    varn::Element root = varn::readXml(varn::asBytes(packedDocument()), "doc");
    for (auto _ : state) {
        benchmark::DoNotOptimize(varn::toXmlText(root));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * textDocument().size()));
}

BENCHMARK(BM_VarnDecodePacked)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VarnTreeToText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PugixmlParseText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        const std::string& doc = packedDocument();
        std::FILE* f = std::fopen(argv[2], "wb");
        if (f == nullptr || std::fwrite(doc.data(), 1, doc.size(), f) != doc.size() || std::fclose(f) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
        // In a process of its own, so the generator's memory does not count.
        varn::Element root = varn::readXml(argv[2]);
        double size = static_cast<double>(std::filesystem::file_size(argv[2]));
        std::printf("packed %.1f MB; peak RSS %.1f MB (%.2fx the packed size)\n", size / 1e6,
                    varn::bench::peakKb() / 1e3, varn::bench::peakKb() * 1e3 / size);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
