#include "varn/core/MemoryBudget.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/Platform.hpp"

#include <fmt/format.h>

namespace varn {

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Returns the bytes held so far before budget_ is overwritten; otherwise they would stay
        // taken for good.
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

bool MemoryBudget::Lease::growTo(std::uint64_t bytes) {
    if (budget_ == nullptr || bytes <= bytes_) {
        return budget_ != nullptr;
    }
    if (!budget_->takeNow(bytes - bytes_)) {
        return false;
    }
    bytes_ = bytes;
    return true;
}

void MemoryBudget::Lease::shrinkTo(std::uint64_t bytes) {
    if (budget_ != nullptr && bytes < bytes_) {
        budget_->give(bytes_ - bytes);
        bytes_ = bytes;
    }
}

void MemoryBudget::refuseAbove(std::uint64_t bytes, std::string_view what) const {
    if (bytes > total_) {
        throw Error(ErrorKind::limit,
                    fmt::format("{} needs about {} bytes, more than the memory budget of {} bytes ({})", what, bytes,
                                total_, what_));
    }
}

MemoryBudget::Lease MemoryBudget::take(std::uint64_t bytes, std::string_view what) {
    refuseAbove(bytes, what);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return free_ >= bytes; });
    free_ -= bytes;
    return Lease(this, bytes);
}

MemoryBudget::Lease MemoryBudget::take(std::uint64_t bytes, std::string_view what, std::chrono::milliseconds wait) {
    refuseAbove(bytes, what);
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, wait, [&] { return free_ >= bytes; })) {
        return Lease();
    }
    free_ -= bytes;
    return Lease(this, bytes);
}

bool MemoryBudget::takeNow(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (free_ < bytes) {
        return false;
    }
    free_ -= bytes;
    return true;
}

void MemoryBudget::give(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        free_ += bytes;
    }
    // Waiters want different amounts, so waking just one might pick a request that still does not
    // fit.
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
