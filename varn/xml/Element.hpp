// The element tree: what packed and plain XML decode into, and what the model reader reads.
// A text may be absent or present-but-empty; plain XML adds attributes and the tail (text after the element),
// kept out of line so the many elements of a packed document stay small.
// A decoded packed document keeps its tags, texts and child blocks in storage owned by its root element: no
// allocation per element. Elements built or changed by a caller own what they are given. A copy of any element
// owns all of its data; an element moved out of a decoded tree still points into the storage of that tree's root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class Element;

namespace detail {
struct TreeAccess;
}

// A tag or a text of the tree: absent, a view into the storage of the document it was decoded from, or a copy of
// its own. Reads like std::optional<std::string_view>; assigning a string stores a copy.
class XmlText {
public:
    XmlText() noexcept = default;
    XmlText(std::nullopt_t) noexcept {}
    XmlText(std::string_view text) { assign(text); }
    XmlText(const std::string& text) { assign(text); }
    XmlText(const char* text) { assign(text); }
    XmlText(const std::optional<std::string>& text) {
        if (text) {
            assign(*text);
        }
    }
    XmlText(const XmlText& other) {
        if (other.has_value()) {
            assign(other.view());
        }
    }
    XmlText(XmlText&& other) noexcept : data_(other.data_), size_(other.size_), kind_(other.kind_) {
        other.data_ = nullptr;
        other.size_ = 0;
        other.kind_ = Kind::Absent;
    }
    XmlText& operator=(const XmlText& other) {
        if (this != &other) {
            XmlText copy(other);
            swap(copy);
        }
        return *this;
    }
    XmlText& operator=(XmlText&& other) noexcept {
        XmlText moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~XmlText() { release(); }

    // Text that lives as long as the document storage holding it; no copy is made.
    static XmlText shared(std::string_view text) noexcept {
        XmlText t;
        t.data_ = text.data();
        t.size_ = static_cast<std::uint32_t>(text.size());
        t.kind_ = Kind::Shared;
        return t;
    }

    bool has_value() const noexcept { return kind_ != Kind::Absent; }
    explicit operator bool() const noexcept { return has_value(); }
    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    operator std::optional<std::string>() const {
        return has_value() ? std::optional<std::string>(std::in_place, view()) : std::nullopt;
    }
    std::string_view operator*() const noexcept { return view(); }
    std::string_view value_or(std::string_view fallback) const noexcept { return has_value() ? view() : fallback; }
    struct Arrow {
        std::string_view text;
        const std::string_view* operator->() const noexcept { return &text; }
    };
    Arrow operator->() const noexcept { return {view()}; }
    void reset() noexcept {
        release();
        data_ = nullptr;
        size_ = 0;
        kind_ = Kind::Absent;
    }

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    void swap(XmlText& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(kind_, other.kind_);
    }

    friend bool operator==(const XmlText& a, const XmlText& b) noexcept {
        return a.has_value() == b.has_value() && a.view() == b.view();
    }
    friend bool operator==(const XmlText& a, std::string_view b) noexcept { return a.has_value() && a.view() == b; }
    friend bool operator==(const XmlText& a, const char* b) noexcept { return a == std::string_view(b); }
    friend bool operator==(const XmlText& a, const std::string& b) noexcept { return a == std::string_view(b); }
    friend bool operator==(const XmlText& a, const std::optional<std::string>& b) noexcept {
        return b ? a == std::string_view(*b) : !a.has_value();
    }
    friend bool operator==(const XmlText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend std::ostream& operator<<(std::ostream& out, const XmlText& text);

private:
    enum class Kind : std::uint8_t { Absent, Shared, Owned };

    void assign(std::string_view text);
    friend class ElementList;
    friend struct detail::TreeAccess;
    bool owned() const noexcept { return kind_ == Kind::Owned; }
    void release() noexcept {
        if (kind_ == Kind::Owned) {
            delete[] data_;
        }
    }

    const char* data_ = nullptr;
    std::uint32_t size_ = 0;
    Kind kind_ = Kind::Absent;
};

// The children of an element: one contiguous block, read like a std::vector<Element>. A decoded document's blocks
// live in its storage; the first change to a block moves it into an allocation of the list's own.
class ElementList {
public:
    using value_type = Element;
    using iterator = Element*;
    using const_iterator = const Element*;
    using size_type = std::size_t;

    ElementList() noexcept = default;
    ElementList(std::initializer_list<Element> elements);
    ElementList(const ElementList& other);
    ElementList(ElementList&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    ElementList& operator=(const ElementList& other);
    ElementList& operator=(ElementList&& other) noexcept;
    ElementList& operator=(std::initializer_list<Element> elements);
    ~ElementList();

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Non-const access marks the block as possibly changed (see destroy).
    Element* data() noexcept { return touch(); }
    const Element* data() const noexcept { return data_; }
    Element* begin() noexcept { return touch(); }
    Element* end() noexcept;
    const Element* begin() const noexcept { return data_; }
    const Element* end() const noexcept;
    Element& operator[](std::size_t i) noexcept;
    const Element& operator[](std::size_t i) const noexcept;
    Element& front() noexcept { return *touch(); }
    const Element& front() const noexcept { return *data_; }
    Element& back() noexcept;
    const Element& back() const noexcept;

    void reserve(std::size_t n);
    void push_back(const Element& element);
    void push_back(Element&& element);
    template <typename... Args>
    Element& emplace_back(Args&&... args);
    Element* insert(const Element* at, Element element);
    template <typename It>
    Element* insert(const Element* at, It first, It last);
    Element* erase(const Element* at);
    Element* erase(const Element* first, const Element* last);
    void pop_back();
    void clear() noexcept;

    friend bool operator==(const ElementList& a, const ElementList& b);
    template <typename Predicate>
    friend std::size_t erase_if(ElementList& list, Predicate predicate);

private:
    friend struct detail::TreeAccess;

    // A block in a document's storage that nobody was given non-const access to: its elements, and all below
    // them, are as decoded and hold nothing to release, so the list's end need not visit them.
    static constexpr std::uint32_t PRISTINE = UINT32_MAX;

    bool ownsBlock() const noexcept { return capacity_ != 0 && capacity_ != PRISTINE; }
    Element* touch() noexcept {
        if (capacity_ == PRISTINE) {
            capacity_ = 0;
        }
        return data_;
    }
    // Makes the block the list's own with room for n elements.
    void own(std::size_t n);
    // Ends the elements' lives, passing over the many of a decoded document that hold nothing to release.
    static void destroy(Element* first, Element* last) noexcept;

    Element* data_ = nullptr;
    std::uint32_t size_ = 0;
    // The room of a block of the list's own; 0 or PRISTINE: the block lives in a document's storage.
    std::uint32_t capacity_ = 0;
};

struct Attribute {
    std::string name;
    std::string value;
    bool operator==(const Attribute&) const = default;
};

class Element {
private:
    // Attributes and tail of plain XML, and the storage of a decoded document (held by its root). Declared first so
    // it goes last: the children's blocks may live in it.
    struct Extra;
    struct ExtraDeleter {
        void operator()(Extra* extra) const noexcept;
    };
    std::unique_ptr<Extra, ExtraDeleter> extra_;

public:
    Element() noexcept = default;
    explicit Element(std::string_view tag);
    Element(const Element& other);
    Element& operator=(const Element& other);
    Element(Element&& other) noexcept;
    Element& operator=(Element&& other) noexcept;
    ~Element();

    XmlText tag;
    XmlText text;
    ElementList children;

    // The first direct child with the tag, or nullptr.
    const Element* find(std::string_view childTag) const;
    Element* find(std::string_view childTag);
    // All direct children with the tag, in document order.
    std::vector<const Element*> findAll(std::string_view childTag) const;

    Element& append(std::string_view childTag) { return children.emplace_back(childTag); }

    // Plain XML only: attributes in document order, and the text that follows the element inside its parent.
    const std::vector<Attribute>& attributes() const;
    std::vector<Attribute>& attributes();
    const std::string* attribute(std::string_view name) const;
    const XmlText& tail() const;
    XmlText& tail();

    auto begin() const { return children.begin(); }
    auto end() const { return children.end(); }
    auto begin() { return children.begin(); }
    auto end() { return children.end(); }
    std::size_t size() const { return children.size(); }

    bool operator==(const Element& other) const;

private:
    friend struct detail::TreeAccess;
    friend class ElementList;
    Extra& extra();
};

inline Element* ElementList::end() noexcept {
    return touch() + size_;
}
inline const Element* ElementList::end() const noexcept {
    return data_ + size_;
}
inline Element& ElementList::operator[](std::size_t i) noexcept {
    return touch()[i];
}
inline const Element& ElementList::operator[](std::size_t i) const noexcept {
    return data_[i];
}
inline Element& ElementList::back() noexcept {
    return touch()[size_ - 1];
}
inline const Element& ElementList::back() const noexcept {
    return data_[size_ - 1];
}

template <typename... Args>
Element& ElementList::emplace_back(Args&&... args) {
    Element element(std::forward<Args>(args)...);
    push_back(std::move(element));
    return back();
}

template <typename It>
Element* ElementList::insert(const Element* at, It first, It last) {
    std::size_t start = static_cast<std::size_t>(at - data_);
    std::size_t index = start;
    for (; first != last; ++first, ++index) {
        insert(data_ + index, Element(*first));
    }
    return data_ + start;
}

template <typename Predicate>
std::size_t erase_if(ElementList& list, Predicate predicate) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!predicate(list[i])) {
            if (kept != i) {
                list[kept] = std::move(list[i]);
            }
            ++kept;
        }
    }
    std::size_t removed = list.size() - kept;
    while (list.size() > kept) {
        list.pop_back();
    }
    return removed;
}

}  // namespace varn
