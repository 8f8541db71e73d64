// The element tree: what packed and plain XML decode into, and what the model reader reads.
// A text may be absent or present-but-empty; plain XML adds attributes and the tail (text after the element),
// kept out of line so the many elements of a packed document stay small.
#pragma once

#include <memory>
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
    Element(const Element& other);
    Element& operator=(const Element& other);
    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;
    ~Element() = default;

    std::string tag;
    std::optional<std::string> text;
    std::vector<Element> children;

    // The first direct child with the tag, or nullptr.
    const Element* find(std::string_view childTag) const;
    Element* find(std::string_view childTag);
    // All direct children with the tag, in document order.
    std::vector<const Element*> findAll(std::string_view childTag) const;

    Element& append(std::string childTag) { return children.emplace_back(std::move(childTag)); }

    // Plain XML only: attributes in document order, and the text that follows the element inside its parent.
    const std::vector<Attribute>& attributes() const;
    std::vector<Attribute>& attributes();
    const std::string* attribute(std::string_view name) const;
    const std::optional<std::string>& tail() const;
    std::optional<std::string>& tail();

    auto begin() const { return children.begin(); }
    auto end() const { return children.end(); }
    auto begin() { return children.begin(); }
    auto end() { return children.end(); }
    std::size_t size() const { return children.size(); }

    bool operator==(const Element& other) const;

private:
    struct Plain {
        std::vector<Attribute> attributes;
        std::optional<std::string> tail;
    };
    Plain& plain();

    std::unique_ptr<Plain> plain_;
};

}  // namespace varn
