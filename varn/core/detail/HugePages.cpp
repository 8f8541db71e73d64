/*
 * Wraps the heap, mmap and madvise so that large buffers can sit on huge pages; madvise results
 * are ignored because the advice is optional.
 */
#include "varn/core/detail/HugePages.hpp"

#include <sys/mman.h>
#include <cstdint>

namespace varn::detail {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

}  // namespace

void adviseHugePages(const void* data, std::size_t bytes) {
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounded inward to whole pages: 6 MB starting at 3 MB gives the range from 4 MB to 8 MB.
    std::uintptr_t start = (begin + hugePage - 1) / hugePage * hugePage;
    std::uintptr_t end = (begin + bytes) / hugePage * hugePage;
    if (data != nullptr && end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

void* allocateLarge(std::size_t bytes) {
    if (bytes < 2 * hugePage) {
        return ::operator new(bytes);
    }
    std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

// bytes must be the size given to allocateLarge, since it alone decides between heap and mapping
// and gives the mapped length.
void freeLarge(void* p, std::size_t bytes) noexcept {
    if (bytes < 2 * hugePage) {
        ::operator delete(p);
        return;
    }
    ::munmap(p, (bytes + hugePage - 1) / hugePage * hugePage);
}

}  // namespace varn::detail
