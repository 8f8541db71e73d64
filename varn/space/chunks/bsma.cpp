/*
 * Decodes the material chunk and writes materials as JSON. The reader takes five tables in the
 * order they stand in the chunk: materials, effects, properties, matrices and vectors. Only then
 * does it build the materials, since a material row merely holds an effect number and a run of
 * property numbers, and a property may in turn point to a vector. Copies made for a material are
 * charged to a byte budget. The two entry points, for bytes and for a stream, share this reader.
 */
#include "varn/space/chunks/bsma.hpp"

#include <fmt/format.h>

namespace varn::chunks::bsma {

namespace {

// Marks a material without an effect, or without a property run when it stands at either end of
// the run.
constexpr std::uint32_t none = 0xFFFFFFFF;

struct Property {
    std::string_view name;
    PropertyValue value;
    std::uint32_t vectorIndex = 0;
    bool pendingVector = false;  // a type-5 value still waiting for its vector
};

// Reads the next table; debug prints its size and count.
TableView traced(ChunkReader& r, const char* name, const DecodeOptions& options) {
    TableView t = r.table(name);
    if (options.debug != 0) {
        print_table(t.entry_size, t.entry_count, options.sink());
    }
    return t;
}

std::vector<float> floats(Cursor e) {
    // One float for every 4 bytes: a 16-byte entry gives four.
    std::vector<float> out(e.remaining() / 4);
    for (float& v : out) {
        v = e.f32("vector value");
    }
    return out;
}

Materials read(ChunkReader& r, const StringMap& strings, const DecodeOptions& options) {
    TableView materials = traced(r, "materials", options);
    materials.requireAtLeast(12);
    materials.requireWords();

    TableView effectTable = r.table("effects");
    effectTable.requireExactly(4);
    SharedTexts shared(strings);
    std::vector<SharedText> effects(effectTable.entry_count);
    for (std::size_t i = 0; i < effects.size(); ++i) {
        effects[i] = effectTable.text(shared, effectTable.entry(i).u32("effect name id"), i, "effect name");
    }

    TableView propertyTable = traced(r, "properties", options);
    propertyTable.requireAtLeast(12);
    propertyTable.requireWords();
    std::vector<Property> properties(propertyTable.entry_count);
    for (std::size_t i = 0; i < properties.size(); ++i) {
        Property& p = properties[i];
        Cursor e = propertyTable.entry(i);
        p.name = propertyTable.text(strings, e.u32("property name id"), i, "property name");
        std::uint32_t type = e.u32("value type");
        // Name id, type and value take 12 bytes; what a longer entry holds beyond them is not
        // read.
        Cursor value = e.sub(4, "value");
        switch (type) {
            case 1:
                p.value.emplace<bool>(value.u32() > 0);
                break;
            case 2:
                if (propertyTable.entry_size != 12) {
                    propertyTable.fail(i, "a real value needs entries of exactly 12 bytes");
                }
                p.value.emplace<float>(value.f32());
                break;
            case 5:
                // The vector table comes later in the chunk, so only the index is kept for now. It
                // is checked and replaced by the floats when a material first uses the property;
                // an index that no material uses is never checked.
                p.vectorIndex = value.u32();
                p.value.emplace<std::uint32_t>(p.vectorIndex);
                p.pendingVector = true;
                break;
            case 6:
                p.value.emplace<std::string>(propertyTable.text(strings, value.u32(), i, "text"));
                break;
            default:
                // Other types keep their raw 32 bits as an unsigned number.
                p.value.emplace<std::uint32_t>(value.u32());
                break;
        }
    }

    // No matrix is used, but the table must be read to reach the vectors behind it.
    traced(r, "matrices", options).requireWords();
    TableView vectorTable = traced(r, "vectors", options);
    vectorTable.requireWords();

    // Runs may overlap, and each material gets its own copy of its effect name and of every value in its run; the
    // copies are charged in bytes, so that runs or names repeated over and over cannot exhaust memory.
    Spending spending(options.budget, r.cursor().size() + strings.text_bytes());
    // Call this before making the copy it pays for, so that an exceeded budget stops the work
    // before the memory is taken.
    auto charge = [&](std::size_t i, std::uint64_t bytes) {
        if (!spending.spend(bytes)) {
            materials.fail(
                i,
                fmt::format("property runs repeat beyond what the chunk can hold ({} bytes at most)", spending.limit()),
                ErrorKind::limit);
        }
    };
    Materials out;
    out.reserve(materials.entry_count);
    for (std::size_t i = 0; i < materials.entry_count; ++i) {
        Cursor e = materials.entry(i);
        std::uint32_t effect = e.u32("effect");
        std::uint32_t first = e.u32("first property");
        std::uint32_t last = e.u32("last property");
        auto m = std::make_shared<Material>();
        // The charges follow material_cost and should change together with it. They differ when a
        // run repeats a property name: each repeat is charged here, while material_cost counts the
        // name once.
        charge(i, 16);
        if (effect != none) {
            if (effect >= effects.size()) {
                materials.fail(i,
                               fmt::format("effect {} is past the effect table ({} effects)", effect, effects.size()));
            }
            charge(i, effects[effect].size());  // written out in full for every material that names it
            m->fx = effects[effect];
        }
        if (first != none && last != none) {
            // The run includes its last property: 3 to 5 gives three properties, and a last below
            // first gives none. A run reaching past the table fails at the first number outside
            // it.
            for (std::uint64_t k = first; k <= last; ++k) {
                if (k >= properties.size()) {
                    materials.fail(
                        i, fmt::format("property {} is past the property table ({} properties)", k, properties.size()));
                }
                Property& p = properties[k];
                if (p.pendingVector) {
                    if (p.vectorIndex >= vectorTable.entry_count) {
                        propertyTable.fail(k, fmt::format("vector {} is past the vector table ({} vectors)",
                                                          p.vectorIndex, vectorTable.entry_count));
                    }
                    p.value = floats(vectorTable.entry(p.vectorIndex));
                    // The floats now stay in the property table, so later materials with this
                    // property reuse them.
                    p.pendingVector = false;
                }
                // Charged once the vector is in place, so that its full size counts rather than
                // the 16 of a bare index.
                charge(i, value_cost(p.value) + p.name.size());
                // A property name met again in the run replaces the earlier value.
                m->properties.assign(p.name, p.value);
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

// A budget weight rather than an exact size: a text of 10 bytes costs 18, a vector of four floats
// 8 + 16 * 4 = 72, and a bool or number 16.
std::uint64_t value_cost(const PropertyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return 8 + text->size();
    }
    if (const auto* vector = std::get_if<Vector>(&value)) {
        return 8 + 16 * vector->size();
    }
    return 16;
}

std::uint64_t material_cost(const Material& material) {
    std::uint64_t cost = 16 + (material.fx ? material.fx->size() : 0);
    for (const auto& [name, value] : material.properties) {
        cost += name.size() + value_cost(value);
    }
    return cost;
}

Materials decode(ByteView chunk, const StringMap& strings, const DecodeOptions& options) {
    ChunkReader r(chunk, "bsma");
    return read(r, strings, options);
}

Materials get(ByteStream& f, const StringMap& strings, int debug, Diagnostics* diagnostics) {
    // A stream's caller cannot set a budget, so the default one applies.
    return over_stream(f, "bsma", [&](ChunkReader& r) { return read(r, strings, {debug, diagnostics, {}}); });
}

void toJSON(JsonWriter& out, const Material& material) {
    out.beginObject().key("properties").beginObject();
    for (const auto& [name, value] : material.properties) {
        out.key(name);
        std::visit(
            [&](const auto& x) {
                // Must be decided at compile time: the loop over x would not compile for a bool or
                // a number.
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
    // Without an effect the key is left out, not written as null.
    if (material.fx) {
        out.key("fx").value(material.fx->str());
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
