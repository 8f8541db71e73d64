#include "varn/core/MemoryBudget.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/Platform.hpp"

#include <fmt/format.h>

namespace varn {

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void MemoryBudget::Lease::release() {
    if (budget_ != nullptr) {
        budget_->give(bytes_);
        budget_ = nullptr;
    }
}

MemoryBudget::Lease MemoryBudget::take(std::uint64_t bytes, std::string_view what) {
    if (bytes > total_) {
        throw Error(ErrorKind::limit,
                    fmt::format("{} needs about {} bytes, more than the memory budget of {} bytes ({})", what, bytes,
                                total_, what_));
    }
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return free_ >= bytes; });
    free_ -= bytes;
    return Lease(this, bytes);
}

void MemoryBudget::give(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        free_ += bytes;
    }
    freed_.notify_all();
}

std::uint64_t MemoryBudget::halfTheMemory() {
    std::uint64_t memory = platform::physicalMemory();
    if (memory == 0) {
        return std::uint64_t(1) << 31;  // unknown: 2 GiB
    }
    return memory / 2;
}

}  // namespace varn
