#include "varn/xml/Element.hpp"

namespace varn {

Element::Element(const Element& other)
    : tag(other.tag),
      text(other.text),
      children(other.children),
      plain_(other.plain_ ? std::make_unique<Plain>(*other.plain_) : nullptr) {}

Element& Element::operator=(const Element& other) {
    if (this != &other) {
        Element copy(other);
        *this = std::move(copy);
    }
    return *this;
}

const Element* Element::find(std::string_view childTag) const {
    for (const Element& child : children) {
        if (child.tag == childTag) {
            return &child;
        }
    }
    return nullptr;
}

Element* Element::find(std::string_view childTag) {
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

Element::Plain& Element::plain() {
    if (!plain_) {
        plain_ = std::make_unique<Plain>();
    }
    return *plain_;
}

const std::vector<Attribute>& Element::attributes() const {
    static const std::vector<Attribute> none;
    return plain_ ? plain_->attributes : none;
}

std::vector<Attribute>& Element::attributes() {
    return plain().attributes;
}

const std::string* Element::attribute(std::string_view name) const {
    for (const Attribute& a : attributes()) {
        if (a.name == name) {
            return &a.value;
        }
    }
    return nullptr;
}

const std::optional<std::string>& Element::tail() const {
    static const std::optional<std::string> none;
    return plain_ ? plain_->tail : none;
}

std::optional<std::string>& Element::tail() {
    return plain().tail;
}

bool Element::operator==(const Element& other) const {
    return tag == other.tag && text == other.text && children == other.children && attributes() == other.attributes() &&
           tail() == other.tail();
}

}  // namespace varn
