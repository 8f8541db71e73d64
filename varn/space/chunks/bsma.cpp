#include "varn/space/chunks/bsma.hpp"

#include <fmt/format.h>

namespace varn::chunks::bsma {

namespace {

constexpr std::uint32_t none = 0xFFFFFFFF;

struct Property {
    const std::string* name = nullptr;
    PropertyValue value;
    bool pendingVector = false;  // a type-5 value still holding its index into the vector table
};

}  // namespace

Materials get(ByteStream& f, const StringMap& strings, int debug) {
    ChunkReader r(f, "bsma");
    TableView materials = r.table("materials");
    materials.requireAtLeast(12);
    materials.requireWords();
    if (debug != 0) {
        print_table(materials.entry_size, materials.entry_count);
    }

    TableView effectTable = r.table("effects");
    effectTable.requireExactly(4);
    std::vector<const std::string*> effects(effectTable.entry_count);
    for (std::size_t i = 0; i < effects.size(); ++i) {
        effects[i] = &effectTable.text(strings, i, 0, "effect name");
    }

    TableView propertyTable = r.table("properties");
    propertyTable.requireAtLeast(12);
    propertyTable.requireWords();
    if (debug != 0) {
        print_table(propertyTable.entry_size, propertyTable.entry_count);
    }
    std::vector<Property> properties(propertyTable.entry_count);
    for (std::size_t i = 0; i < properties.size(); ++i) {
        Property& p = properties[i];
        p.name = &propertyTable.text(strings, i, 0, "property name");
        std::uint32_t raw = propertyTable.u32(i, 2);
        switch (propertyTable.u32(i, 1)) {
            case 1:
                p.value.emplace<bool>(raw > 0);
                break;
            case 2:
                if (propertyTable.entry_size != 12) {
                    propertyTable.fail(i, "a real value needs entries of exactly 12 bytes");
                }
                p.value.emplace<float>(propertyTable.f32(i, 2));
                break;
            case 5:
                p.value.emplace<std::uint32_t>(raw);
                p.pendingVector = true;
                break;
            case 6:
                p.value.emplace<std::string>(propertyTable.text(strings, i, 2, "text"));
                break;
            default:
                p.value.emplace<std::uint32_t>(raw);
                break;
        }
    }

    TableView matrices = r.table("matrices");
    matrices.requireWords();
    if (debug != 0) {
        print_table(matrices.entry_size, matrices.entry_count);
    }

    TableView vectorTable = r.table("vectors");
    vectorTable.requireWords();
    if (debug != 0) {
        print_table(vectorTable.entry_size, vectorTable.entry_count);
    }

    // Runs may overlap, and each material gets its own copy of every value in its run; the copies are held to
    // the chunk's size so that runs repeated over and over cannot exhaust memory.
    std::uint64_t budget = r.cursor().size() + 65536;
    Materials out;
    out.reserve(materials.entry_count);
    for (std::size_t i = 0; i < materials.entry_count; ++i) {
        auto m = std::make_shared<Material>();
        std::uint32_t effect = materials.u32(i, 0);
        if (effect != none) {
            if (effect >= effects.size()) {
                materials.fail(i,
                               fmt::format("effect {} is past the effect table ({} effects)", effect, effects.size()));
            }
            m->fx = *effects[effect];
        }
        std::uint32_t first = materials.u32(i, 1);
        std::uint32_t last = materials.u32(i, 2);
        if (first != none && last != none) {
            for (std::uint64_t k = first; k <= last; ++k) {
                if (k >= properties.size()) {
                    materials.fail(
                        i, fmt::format("property {} is past the property table ({} properties)", k, properties.size()));
                }
                Property& p = properties[k];
                if (p.pendingVector) {
                    std::uint32_t index = std::get<std::uint32_t>(p.value);
                    if (index >= vectorTable.entry_count) {
                        propertyTable.fail(k, fmt::format("vector {} is past the vector table ({} vectors)", index,
                                                          vectorTable.entry_count));
                    }
                    Vector v(vectorTable.entry_size / 4);
                    for (std::size_t j = 0; j < v.size(); ++j) {
                        v[j] = vectorTable.f32(index, j);
                    }
                    p.value = std::move(v);
                    p.pendingVector = false;
                }
                const Vector* vector = std::get_if<Vector>(&p.value);
                std::uint64_t cost = 1 + (vector != nullptr ? vector->size() : 0);
                if (cost > budget) {
                    materials.fail(i, "property runs repeat beyond what the chunk can hold");
                }
                budget -= cost;
                m->properties.assign(*p.name, p.value);
            }
        }
        out.push_back(std::move(m));
    }
    r.finish();
    return out;
}

void toJSON(JsonWriter& out, const Material& material) {
    out.beginObject().key("properties").beginObject();
    for (const auto& [name, value] : material.properties) {
        out.key(name);
        std::visit(
            [&](const auto& x) {
                if constexpr (std::is_same_v<std::decay_t<decltype(x)>, Vector>) {
                    out.beginArray();
                    for (float v : x) {
                        out.value(v);
                    }
                    out.endArray();
                } else {
                    out.value(x);
                }
            },
            value);
    }
    out.endObject();
    if (material.fx) {
        out.key("fx").value(*material.fx);
    }
    out.endObject();
}

void toJSON(JsonWriter& out, const Materials& materials) {
    out.beginArray();
    for (const auto& m : materials) {
        toJSON(out, *m);
    }
    out.endArray();
}

}  // namespace varn::chunks::bsma
