#include "varn/core/detail/Pieces.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varn::detail {

namespace {

// Threads made on first use and kept until the process ends; they run posted tasks one after another. A task
// never waits for another task, so any number of callers can share them.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static WorkerPool pool;
        return pool;
    }

    std::size_t size() const { return threads_.size(); }

    void post(std::function<void()> task, std::size_t copies) {
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < copies; ++i) {
                tasks_.push_back(task);
            }
        }
        if (copies == 1) {
            wake_.notify_one();
        } else {
            wake_.notify_all();
        }
    }

    // Texts kept from one run to the next, so that their pages are not faulted in again.
    PieceText takeText() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) {
            return {};
        }
        PieceText text = std::move(spare_.back());
        spare_.pop_back();
        return text;
    }
    void giveBack(PieceText text) {
        if (text.capacity() > MAX_SPARE_CAPACITY) {
            return;
        }
        text.clear();
        std::lock_guard lock(mutex_);
        if (spare_.size() < MAX_SPARE) {
            spare_.push_back(std::move(text));
        }
    }

    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

private:
    static constexpr std::size_t MAX_SPARE = 64;
    static constexpr std::size_t MAX_SPARE_CAPACITY = std::size_t(4) << 20;

    WorkerPool() {
        unsigned cores = std::thread::hardware_concurrency();
        std::size_t count = cores > 1 ? cores - 1 : 0;
        try {
            for (std::size_t i = 0; i < count; ++i) {
                threads_.emplace_back([this] { work(); });
            }
        } catch (const std::system_error&) {
            // Fewer threads than cores: the callers format what no helper takes.
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                return;
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<PieceText> spare_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The state of one run, shared by its caller and the helpers that join it. Piece i is formatted into slot
// i % window; it may be taken only once the piece a window before it has been handed on.
class Run {
public:
    Run(std::size_t count, std::size_t piece, std::size_t window, const PieceCalls& calls)
        : count_(count), piece_(piece), pieces_((count + piece - 1) / piece), calls_(calls), slots_(window) {}

    // The caller's part: format what no helper has taken, hand finished pieces on in order.
    void lead() {
        std::unique_lock lock(mutex_);
        try {
            while (emitted_ < pieces_) {
                Slot& slot = slots_[emitted_ % slots_.size()];
                if (slot.done) {
                    if (slot.failure) {
                        std::rethrow_exception(slot.failure);
                    }
                    lock.unlock();
                    calls_.emit(calls_.context, slot.text.view());
                    lock.lock();
                    slot.done = false;
                    ++emitted_;
                    changed_.notify_all();
                } else if (canTake()) {
                    formatNext(lock);
                } else {
                    changed_.wait(lock);
                }
            }
        } catch (...) {
            if (!lock.owns_lock()) {  // emit failed
                lock.lock();
            }
            closed_ = true;
            changed_.notify_all();  // helpers waiting for room leave
            changed_.wait(lock, [this] { return busy_ == 0; });
            throw;
        }
        closed_ = true;
        changed_.notify_all();
    }

    // A helper's part: take pieces while there are any; wait while the window is full.
    void help() {
        std::unique_lock lock(mutex_);
        while (!closed_ && next_ < pieces_) {
            if (canTake()) {
                formatNext(lock);
            } else {
                changed_.wait(lock);
            }
        }
    }

    void keepTexts(WorkerPool& pool) {
        for (Slot& slot : slots_) {
            slot.text = pool.takeText();
        }
    }
    void returnTexts(WorkerPool& pool) {
        for (Slot& slot : slots_) {
            pool.giveBack(std::move(slot.text));
        }
    }

private:
    struct Slot {
        PieceText text;
        std::exception_ptr failure;
        bool done = false;
    };

    bool canTake() const { return !closed_ && next_ < pieces_ && next_ < emitted_ + slots_.size(); }

    // Takes the next piece and formats it with the lock released.
    void formatNext(std::unique_lock<std::mutex>& lock) {
        std::size_t i = next_++;
        ++busy_;
        Slot& slot = slots_[i % slots_.size()];
        lock.unlock();
        std::exception_ptr failure;
        try {
            slot.text.clear();
            std::size_t first = i * piece_;
            calls_.format(calls_.context, slot.text, first, std::min(first + piece_, count_));
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        slot.failure = failure;
        slot.done = true;
        --busy_;
        changed_.notify_all();
    }

    const std::size_t count_;
    const std::size_t piece_;
    const std::size_t pieces_;
    const PieceCalls calls_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;     // the first piece nobody has taken
    std::size_t emitted_ = 0;  // the first piece not yet handed on
    std::size_t busy_ = 0;     // pieces being formatted
    bool closed_ = false;      // no piece may be taken any more: the run has ended or failed
};

constexpr std::size_t MAX_HELPERS = 4;

}  // namespace

void runInPieces(std::size_t count, std::size_t piece, const PieceCalls& calls) {
    WorkerPool& pool = WorkerPool::shared();
    std::size_t pieces = (count + piece - 1) / piece;
    // A few helpers format faster than the caller hands text on to a file; more would only wait for room, and cost
    // wake-ups, page faults and cache traffic. Two pieces for each thread keep them busy meanwhile.
    std::size_t helpers = std::min({pool.size(), pieces - 1, MAX_HELPERS});
    std::size_t window = std::min(pieces, 2 * (helpers + 1));
    auto run = std::make_shared<Run>(count, piece, window, calls);
    run->keepTexts(pool);
    if (helpers > 0) {
        // A helper that starts after the run has ended finds nothing to take; it holds the run, never the caller's
        // callbacks, which it reaches only through a piece it has taken.
        pool.post([run] { run->help(); }, helpers);
    }
    try {
        run->lead();
    } catch (...) {
        run->returnTexts(pool);
        throw;
    }
    run->returnTexts(pool);
}

}  // namespace varn::detail
