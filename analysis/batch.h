// The batch scheduler: the files of a batch side by side on the analysis's threads, admitted
// while their pictures fit in the memory budget together. Each file's engine calls get their
// share of the threads (TSharedThreads, analysis/jobs.h), a share that grows as the files left
// run out, so a file's result is what a run on that file alone gives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// Admits files while their pictures fit in the budget together; a file larger than the whole
// budget runs once nothing else does.
class TMemoryGate {
public:
    explicit TMemoryGate(int64_t budget) : budget_(budget) {}
    void Acquire(int64_t bytes)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return inUse_ == 0 || inUse_ + bytes <= budget_; });
        inUse_ += bytes;
    }
    void Release(int64_t bytes)
    {
        {
            std::lock_guard lock(mutex_);
            inUse_ -= bytes;
        }
        changed_.notify_all();
    }

private:
    int64_t budget_;
    int64_t inUse_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Runs run(i) for every i below count, as many at once as there are threads (fewer when there
// are fewer items), in the order given, each on its share of the threads; returns when every one
// is done. run must not throw: each item's failure is its own to report.
void RunBatch(size_t count, unsigned threads, const std::function<void(size_t)>& run);
