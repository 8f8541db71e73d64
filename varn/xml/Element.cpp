#include "varn/xml/Element.hpp"

#include "varn/core/Error.hpp"
#include "varn/xml/detail/TreeStorage.hpp"

#include <algorithm>
#include <new>
#include <ostream>

namespace varn {

// ---- XmlText

void XmlText::assign(std::string_view text) {
    if (text.size() > UINT32_MAX) {
        throw Error(ErrorKind::limit, "a tag or text of 4 GiB or more");
    }
    char* copy = nullptr;
    if (!text.empty()) {
        copy = new char[text.size()];
        std::copy(text.begin(), text.end(), copy);
    }
    release();
    data_ = copy;
    size_ = static_cast<std::uint32_t>(text.size());
    kind_ = copy != nullptr ? Kind::Owned : Kind::Shared;
    if (copy == nullptr) {
        data_ = "";
    }
}

std::ostream& operator<<(std::ostream& out, const XmlText& text) {
    if (!text) {
        return out << "(absent)";
    }
    return out << '"' << text.view() << '"';
}

// ---- ElementList

void ElementList::destroy(Element* first, Element* last) noexcept {
    for (; first != last; ++first) {
        // An element with no Extra, no owned text and no child block would free nothing, so its
        // destructor is skipped.
        if (first->extra_ || first->tag.owned() || first->text.owned() || first->children.data_ != nullptr) {
            first->~Element();
        }
    }
}

void ElementList::own(std::size_t n) {
    n = std::max<std::size_t>(n, size_);
    if (n == 0) {
        return;
    }
    if (n >= PRISTINE) {
        throw Error(ErrorKind::limit, "more than 4294967295 children");
    }
    auto* block = static_cast<Element*>(::operator new(n * sizeof(Element)));
    for (std::size_t i = 0; i < size_; ++i) {
        new (block + i) Element(std::move(data_[i]));
    }
    destroy(data_, data_ + size_);
    if (ownsBlock()) {
        ::operator delete(data_);
    }
    data_ = block;
    capacity_ = static_cast<std::uint32_t>(n);
}

ElementList::ElementList(std::initializer_list<Element> elements) {
    reserve(elements.size());
    for (const Element& e : elements) {
        new (data_ + size_) Element(e);
        ++size_;
    }
}

ElementList::ElementList(const ElementList& other) {
    reserve(other.size_);
    for (const Element& e : other) {
        new (data_ + size_) Element(e);
        ++size_;
    }
}

ElementList& ElementList::operator=(const ElementList& other) {
    if (this != &other) {
        ElementList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ElementList& ElementList::operator=(ElementList&& other) noexcept {
    ElementList moved(std::move(other));
    std::swap(data_, moved.data_);
    std::swap(size_, moved.size_);
    std::swap(capacity_, moved.capacity_);
    return *this;
}

ElementList& ElementList::operator=(std::initializer_list<Element> elements) {
    return *this = ElementList(elements);
}

ElementList::~ElementList() {
    if (capacity_ != PRISTINE) {
        destroy(data_, data_ + size_);
    }
    if (ownsBlock()) {
        ::operator delete(data_);
    }
}

void ElementList::reserve(std::size_t n) {
    if (!ownsBlock() || n > capacity_) {
        own(n);
    }
}

void ElementList::push_back(const Element& element) {
    push_back(Element(element));
}

void ElementList::push_back(Element&& element) {
    // The element may be one of ours: take it before the block moves.
    Element taken(std::move(element));
    if (!ownsBlock() || size_ == capacity_) {
        // Growth doubles: an empty list gets room for 4, then 8, then 16. A borrowed block of 10
        // moves into room for 20.
        own(std::max<std::size_t>(4, std::size_t(size_) * 2));
    }
    new (data_ + size_) Element(std::move(taken));
    ++size_;
}

Element* ElementList::insert(const Element* at, Element element) {
    // Kept as an index because push_back() may move the block and leave the pointer dangling.
    std::size_t index = static_cast<std::size_t>(at - data_);
    touch();
    push_back(std::move(element));
    // Turns the appended element into place: with index 1, [a b c x] becomes [a x b c].
    std::rotate(data_ + index, data_ + size_ - 1, data_ + size_);
    return data_ + index;
}

Element* ElementList::erase(const Element* at) {
    return erase(at, at + 1);
}

Element* ElementList::erase(const Element* first, const Element* last) {
    std::size_t index = static_cast<std::size_t>(first - data_);
    touch();
    std::size_t count = static_cast<std::size_t>(last - first);
    // Later elements move down over the gap and the leftovers are popped: erasing indices 1 and 2
    // of five moves 3 and 4 to 1 and 2, and two pops leave three.
    std::move(data_ + index + count, data_ + size_, data_ + index);
    for (std::size_t i = 0; i < count; ++i) {
        pop_back();
    }
    return data_ + index;
}

void ElementList::pop_back() {
    touch()[size_ - 1].~Element();
    --size_;
}

void ElementList::clear() noexcept {
    if (capacity_ != PRISTINE) {
        destroy(data_, data_ + size_);
    }
    size_ = 0;
    // A block of the list's own is kept with its capacity for reuse; a borrowed one is let go, and
    // the PRISTINE mark with it.
    if (!ownsBlock()) {
        data_ = nullptr;
        capacity_ = 0;
    }
}

bool operator==(const ElementList& a, const ElementList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---- Element

struct Element::Extra {
    std::vector<Attribute> attributes;
    XmlText tail;
    std::unique_ptr<detail::Arena> storage;
};

void Element::ExtraDeleter::operator()(Extra* extra) const noexcept {
    delete extra;
}

Element::Element(std::string_view tag) : tag(tag) {}
Element::Element(Element&& other) noexcept = default;
Element::~Element() = default;

Element::Element(const Element& other) : tag(other.tag), text(other.text), children(other.children) {
    // The storage is not copied, as the copied texts and lists own their data. An Extra is made
    // only for attributes or a tail, and a tail that is present but empty counts.
    if (other.extra_ && (!other.extra_->attributes.empty() || other.extra_->tail)) {
        extra_.reset(new Extra());
        extra_->attributes = other.extra_->attributes;
        extra_->tail = other.extra_->tail;
    }
}

Element& Element::operator=(const Element& other) {
    if (this != &other) {
        Element copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Element& Element::operator=(Element&& other) noexcept {
    // Through a temporary, so an element can take the place of one of its own descendants.
    Element moved(std::move(other));
    std::swap(extra_, moved.extra_);
    tag.swap(moved.tag);
    text.swap(moved.text);
    std::swap(children, moved.children);
    return *this;
}

const Element* Element::find(std::string_view childTag) const {
    for (const Element& child : children) {
        if (child.tag.view() == childTag) {
            return &child;
        }
    }
    return nullptr;
}

Element* Element::find(std::string_view childTag) {
    // Through the non-const list: the caller may change what it finds.
    for (Element& child : children) {
        if (child.tag.view() == childTag) {
            return &child;
        }
    }
    return nullptr;
}

std::vector<const Element*> Element::findAll(std::string_view childTag) const {
    std::vector<const Element*> out;
    for (const Element& child : children) {
        if (child.tag.view() == childTag) {
            out.push_back(&child);
        }
    }
    return out;
}

// Creates the Extra on first use, so merely calling the non-const attributes() or tail() allocates
// one.
Element::Extra& Element::extra() {
    if (!extra_) {
        extra_.reset(new Extra());
    }
    return *extra_;
}

const std::vector<Attribute>& Element::attributes() const {
    static const std::vector<Attribute> none;
    return extra_ ? extra_->attributes : none;
}

std::vector<Attribute>& Element::attributes() {
    return extra().attributes;
}

const std::string* Element::attribute(std::string_view name) const {
    for (const Attribute& a : attributes()) {
        if (a.name == name) {
            return &a.value;
        }
    }
    return nullptr;
}

const XmlText& Element::tail() const {
    static const XmlText none;
    return extra_ ? extra_->tail : none;
}

XmlText& Element::tail() {
    return extra().tail;
}

// Compares content and not ownership: a missing Extra equals one with no attributes and an absent
// tail, while an absent text differs from an empty one.
bool Element::operator==(const Element& other) const {
    return tag == other.tag && text == other.text && children == other.children && attributes() == other.attributes() &&
           tail() == other.tail();
}

// ---- storage

namespace detail {

void Arena::grow(std::size_t n) {
    // A request larger than nextBlock_ gets a block of just its size. nextBlock_ doubles until it
    // reaches 4 MiB or more, whatever size was asked for.
    std::size_t size = std::max(n, nextBlock_);
    if (nextBlock_ < (std::size_t(4) << 20)) {
        nextBlock_ *= 2;
    }
    blocks_.emplace_back(new char[size]);
    reserved_ += size;
    blockStart_ = blocks_.back().get();
    next_ = blockStart_;
    limit_ = blockStart_ + size;
}

void TreeAccess::keep(Element& root, std::unique_ptr<Arena> arena) {
    // An arena already kept here is freed by the assignment, so nothing in use may still point
    // into it.
    root.extra().storage = std::move(arena);
}

}  // namespace detail

}  // namespace varn
