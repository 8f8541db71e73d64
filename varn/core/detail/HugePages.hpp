// Huge pages for large buffers that are filled once and read at random: far fewer page faults and TLB misses.
// Only hints and allocation choices; without huge pages everything works the same.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace varn::detail {

// Asks for huge pages over the whole 2 MB pages inside [data, data + bytes).
void adviseHugePages(const void* data, std::size_t bytes);

// Memory for a large array: from the heap when small, else mapped and advised for huge pages.
void* allocateLarge(std::size_t bytes);
void freeLarge(void* p, std::size_t bytes) noexcept;

template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(allocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { freeLarge(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace varn::detail
