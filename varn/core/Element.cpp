/*
 * Searches direct children by tag and attributes by name, scanning in stored order without
 * descending further. The pointers returned lead into the element's own vectors, so adding
 * children or attributes can leave them dangling.
 */
#include "varn/core/Element.hpp"

namespace varn {

const Element* Element::find(std::string_view childTag) const {
    for (const Element& child : children) {
        if (child.tag == childTag) {
            return &child;
        }
    }
    return nullptr;
}

Element* Element::find(std::string_view childTag) {
    // The cast is sound because this overload runs only on a non-const element.
    return const_cast<Element*>(static_cast<const Element*>(this)->find(childTag));
}

std::vector<const Element*> Element::findAll(std::string_view childTag) const {
    std::vector<const Element*> out;
    for (const Element& child : children) {
        if (child.tag == childTag) {
            out.push_back(&child);
        }
    }
    return out;
}

const std::string* Element::attribute(std::string_view name) const {
    for (const Attribute& a : attributes) {
        if (a.name == name) {
            return &a.value;
        }
    }
    return nullptr;
}

}  // namespace varn
