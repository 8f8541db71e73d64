// The element tree: what packed and plain XML decode into, and what the model reader reads.
// A text may be absent or present-but-empty; plain XML adds attributes and the tail (text after the element).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

struct Attribute {
    std::string name;
    std::string value;
    bool operator==(const Attribute&) const = default;
};

class Element {
public:
    Element() = default;
    explicit Element(std::string tag) : tag(std::move(tag)) {}

    std::string tag;
    std::optional<std::string> text;
    std::vector<Attribute> attributes;
    std::optional<std::string> tail;
    std::vector<Element> children;

    // The first direct child with the tag, or nullptr.
    const Element* find(std::string_view childTag) const;
    Element* find(std::string_view childTag);
    // All direct children with the tag, in document order.
    std::vector<const Element*> findAll(std::string_view childTag) const;
    // The value of an attribute, or nullptr.
    const std::string* attribute(std::string_view name) const;

    Element& append(std::string childTag) { return children.emplace_back(std::move(childTag)); }

    auto begin() const { return children.begin(); }
    auto end() const { return children.end(); }
    auto begin() { return children.begin(); }
    auto end() { return children.end(); }
    std::size_t size() const { return children.size(); }

    bool operator==(const Element&) const = default;
};

}  // namespace varn
