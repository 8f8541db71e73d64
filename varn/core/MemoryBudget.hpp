// A budget of bytes for a run that works on many things at once: each piece of work takes what it is estimated to
// need before it allocates, waits while the others hold too much, and gives it back when done. A piece that needs
// more than the whole budget fails at once with an Error of kind limit that names the budget, so the run's peak
// stays near the budget whatever the inputs claim. Safe on many threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace varn {

class MemoryBudget {
public:
    // what: how the budget is set, for messages ("--memory-limit").
    MemoryBudget(std::uint64_t bytes, std::string what) : total_(bytes), free_(bytes), what_(std::move(what)) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t total() const { return total_; }

    // Bytes taken from the budget, given back when it goes.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }
        std::uint64_t bytes() const { return bytes_; }
        void release();
        // Takes bytes more than it holds when they are free now, without waiting; false when they are not.
        bool held() const { return budget_ != nullptr; }
        bool growTo(std::uint64_t bytes);
        // Gives back what it holds beyond bytes.
        void shrinkTo(std::uint64_t bytes);

    private:
        friend class MemoryBudget;
        Lease(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Waits until bytes are free and takes them; an Error (limit) naming what needs them when the whole budget is
    // less. A thread that holds a lease must not take another: two such threads could wait for each other.
    Lease take(std::uint64_t bytes, std::string_view what);
    // The same, but waits no longer than wait: an empty lease (holding nothing) when the bytes were not freed in
    // time.
    Lease take(std::uint64_t bytes, std::string_view what, std::chrono::milliseconds wait);

    // Half (or a quarter of) the machine's memory: the default of a run's (or a server's) budget.
    static std::uint64_t halfTheMemory();
    static std::uint64_t quarterTheMemory() { return halfTheMemory() / 2; }

private:
    void refuseAbove(std::uint64_t bytes, std::string_view what) const;
    bool takeNow(std::uint64_t bytes);
    void give(std::uint64_t bytes);

    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t total_;
    std::uint64_t free_;
    std::string what_;
};

}  // namespace varn
