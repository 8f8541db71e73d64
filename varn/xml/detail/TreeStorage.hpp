// Storage of a decoded document: one arena for its texts and child blocks, owned by the root element.
#pragma once

#include "varn/xml/Element.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace varn::detail {

// A bump allocator: blocks that only grow in number, freed together.
class Arena {
public:
    // n bytes aligned for T; n == 0 gives a valid pointer.
    template <typename T>
    T* allocate(std::size_t count) {
        char* p = take(count * sizeof(T), alignof(T));
        return reinterpret_cast<T*>(p);
    }
    char* chars(std::size_t n) { return take(n, 1); }
    // Gives back what the last allocation did not use, from end on.
    void giveBack(char* end) noexcept {
        if (end >= blockStart_ && end <= next_) {
            next_ = end;
        }
    }
    // Bytes held from the system.
    std::size_t reserved() const noexcept { return reserved_; }

private:
    char* take(std::size_t n, std::size_t align) {
        std::size_t pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
        if (n + pad > static_cast<std::size_t>(limit_ - next_)) {
            grow(n);
            pad = 0;
        }
        char* p = next_ + pad;
        next_ = p + n;
        return p;
    }
    void grow(std::size_t n);

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* blockStart_ = nullptr;
    char* next_ = nullptr;
    char* limit_ = nullptr;
    std::size_t nextBlock_ = std::size_t(64) << 10;
    std::size_t reserved_ = 0;
};

// What the decoders reach inside the tree's classes.
struct TreeAccess {
    // The list takes n elements constructed in storage that outlives it.
    static void adopt(ElementList& list, Element* elements, std::size_t n) noexcept {
        list.data_ = elements;
        list.size_ = static_cast<std::uint32_t>(n);
        list.capacity_ = ElementList::PRISTINE;
    }
    // An element with a tag from the document's storage, at memory for one.
    static Element* construct(Element* at, std::string_view tag) noexcept {
        Element* e = new (at) Element();
        e->tag.data_ = tag.data();
        e->tag.size_ = static_cast<std::uint32_t>(tag.size());
        e->tag.kind_ = XmlText::Kind::Shared;
        return e;
    }
    // A child's data descriptor, kept in its absent text until its value is read.
    static void stash(Element& e, std::uint32_t descriptor) noexcept { e.text.size_ = descriptor; }
    static std::uint32_t stashed(const Element& e) noexcept { return e.text.size_; }
    // The root keeps the storage its tree lives in.
    static void keep(Element& root, std::unique_ptr<Arena> arena);
};

}  // namespace varn::detail
