#include "varn/core/detail/HugePages.hpp"

#include "varn/core/Platform.hpp"

#include <cstdint>

namespace varn::detail {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;
// From here on an array takes whole huge pages (the system starts a mapping of whole 2 MB pages on one where it can).
constexpr std::size_t largeFrom = hugePage;

}  // namespace

void adviseHugePages(const void* data, std::size_t bytes) {
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t start = (begin + hugePage - 1) / hugePage * hugePage;
    std::uintptr_t end = (begin + bytes) / hugePage * hugePage;
    if (data != nullptr && end > start) {
        platform::adviseHugePages(reinterpret_cast<void*>(start), end - start);
    }
}

void* allocateLarge(std::size_t bytes) {
    if (bytes < largeFrom) {
        return ::operator new(bytes);
    }
    std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    void* p = platform::reservePages(rounded);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    platform::adviseHugePages(p, rounded);
    return p;
}

void freeLarge(void* p, std::size_t bytes) noexcept {
    if (bytes < largeFrom) {
        ::operator delete(p);
        return;
    }
    platform::releasePages(p, (bytes + hugePage - 1) / hugePage * hugePage);
}

}  // namespace varn::detail
