#include "analysis/workerpool.h"

#include <algorithm>
#include <new>

std::unique_ptr<TChildProcess> TWorkerPool::Take()
{
    std::vector<std::unique_ptr<TChildProcess>> stale;  // ended once the lock is let go
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++busy_;
        while (!idle_.empty()) {
            std::unique_ptr<TChildProcess> worker = std::move(idle_.back());
            idle_.pop_back();
            if (worker->Idle())
                return worker;
            stale.push_back(std::move(worker));  // killed from outside, or wrote out of turn
        }
        // Each call under way holds one worker, and the waiting ones are in idle_.
        peak_ = std::max(peak_, size_t(busy_) + idle_.size());
    }
    try {
        return std::make_unique<TChildProcess>(what_, program_());
    } catch (...) {
        Give(nullptr);
        throw;
    }
}

void TWorkerPool::Give(std::unique_ptr<TChildProcess> worker) noexcept
{
    std::vector<std::unique_ptr<TChildProcess>> ending;  // killed once the lock is let go
    std::lock_guard<std::mutex> guard(lock_);
    if (worker) {
        // Called from a destructor, so it must not throw: with no room to keep the worker, it is
        // ended with the call.
        try {
            idle_.push_back(std::move(worker));
        } catch (const std::bad_alloc&) {
        }
    }
    if (--busy_ == 0) {
        ending.swap(idle_);
        // All signalled before any is reaped, so they end side by side, not one after another.
        for (const std::unique_ptr<TChildProcess>& w : ending)
            w->Signal();
    }
}

size_t TWorkerPool::TakePeak()
{
    std::lock_guard<std::mutex> guard(lock_);
    const size_t peak = peak_;
    peak_ = 0;
    return peak;
}
