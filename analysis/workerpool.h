// Worker processes kept between calls. While calls that need a worker are under way, a worker
// that answered in full waits here for the next call, so the tiles of one stage share a few
// processes instead of starting one each (a start costs 10 to 20 ms of a core beside a
// butteraugli tile's 300 ms, which made the read-outs 12 % slower). When the last call under way
// ends, it ends the waiting workers too, so none outlives the engine calls that used it.
// Internal to analysis/.
#pragma once

#include "analysis/childprocess.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TWorkerPool {
public:
    // Workers are started as TChildProcess(what, program()); program() is asked at each start
    // and may throw (a missing worker), which Take passes on.
    TWorkerPool(std::string what, std::function<std::string()> program)
        : what_(std::move(what)), program_(std::move(program))
    {}
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // A worker for one call: a waiting one that is still between exchanges, else a new one.
    // Every Take is matched by one Give, also when Take throws (it gives nothing back itself).
    std::unique_ptr<TChildProcess> Take();
    // Ends a call's use of its worker: the worker waits for the next call, or is null when it
    // failed or was cancelled (and has been killed and reaped). Never throws.
    void Give(std::unique_ptr<TChildProcess> worker) noexcept;
    // The most workers that were alive at once (in calls or waiting) since the last TakePeak.
    size_t TakePeak();

private:
    const std::string what_;
    const std::function<std::string()> program_;
    std::mutex lock_;
    std::vector<std::unique_ptr<TChildProcess>> idle_;
    int busy_ = 0;  // calls under way
    size_t peak_ = 0;
};

// A call's worker, given back on every path; kept for the next call only once the call marked it
// Answered (it read the whole answer, so nothing is left unread between them).
class TWorkerLease {
public:
    explicit TWorkerLease(TWorkerPool& pool) : pool_(pool), worker_(pool.Take()) {}
    ~TWorkerLease()
    {
        if (!answered_)
            worker_.reset();  // killed and reaped: it may be in the middle of an exchange
        pool_.Give(std::move(worker_));
    }
    TWorkerLease(const TWorkerLease&) = delete;
    TWorkerLease& operator=(const TWorkerLease&) = delete;

    TChildProcess& operator*() const { return *worker_; }
    TChildProcess* operator->() const { return worker_.get(); }
    void Answered() { answered_ = true; }

private:
    TWorkerPool& pool_;
    std::unique_ptr<TChildProcess> worker_;
    bool answered_ = false;
};
