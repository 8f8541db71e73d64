// varn tree FILE: a compiled tree as one JSON document on standard output. Texture names are bytes, so each byte
// becomes the code point of the same value.
#include "TreeJson.hpp"
#include "Verb.hpp"

#include "varn/core/JsonWriter.hpp"
#include "varn/tree/TreesReader.hpp"

#include <cstdio>
#include <memory>

namespace varn::tool {

namespace {

template <std::size_t N>
void reals(JsonWriter& json, const char* key, const std::array<double, N>& values) {
    json.key(key).beginArray();
    for (double v : values) {
        json.value(v);
    }
    json.endArray();
}

void writeVertex(JsonWriter& json, const trees::Vertex& v) {
    json.beginObject();
    reals(json, "position", v.position);
    reals(json, "normal", v.normal);
    reals(json, "uv", v.uv);
    json.key("width").value(v.width);
    json.key("height").value(v.height);
    json.key("index").value(v.index);
    // Only leaves vertices have the field at all.
    if (v.vn) {
        json.key("vn").value(*v.vn);
    }
    json.endObject();
}

}  // namespace

std::string treeJson(const Tree& tree) {
    JsonWriter json;
    json.beginObject().key("objects").beginArray();
    for (const TreeObject& object : tree.objects) {
        json.beginObject();
        json.key("name").value(object.name);
        json.key("vertices").beginArray();
        for (const trees::Vertex& v : object.vertices) {
            writeVertex(json, v);
        }
        json.endArray();
        json.key("indices").beginArray();
        for (const std::vector<std::uint32_t>& lod : object.indices) {
            json.beginArray();
            for (std::uint32_t index : lod) {
                json.value(index);
            }
            json.endArray();
        }
        json.endArray();
        json.key("indicesFormat").value(object.indicesFormat);
        json.key("textures").beginArray();
        for (const std::string& name : object.textures) {
            json.bytes(name);
        }
        json.endArray();
        json.key("lods").value(object.lods);
        json.endObject();
    }
    json.endArray().endObject();
    return json.take();
}

namespace {

std::function<int()> setup(CLI::App& tool) {
    auto file = std::make_shared<std::string>();
    CLI::App* sub = tool.add_subcommand("tree", "Print a compiled tree (.ctree) as JSON");
    sub->add_option("FILE", *file, "The compiled tree file")->required();
    return [file] {
        std::string text = treeJson(readTree(*file));
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    };
}

}  // namespace

VARN_VERB(tree, setup);

}  // namespace varn::tool
