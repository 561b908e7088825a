// A lane: one thread of its own that runs the newest job it was given, cancelling the one it runs
// when a newer one arrives, at niceness 10, below the window thread. The analysis window
// runs each kind of result on a lane of its own, so that the engine's blocking calls never run on
// the window thread (the cancel route from a lane down to the codec: analysis/jobs.h).
#pragma once

#include "analysis/analysis.h"

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// One worker thread running the newest job. The thread exists only while there is work: it
// ends when it finds nothing pending, so a stopped lane leaves no thread behind.
class TWorkLane {
public:
    using TJob = std::function<void(const TCancelFlag&)>;
    // Finished jobs go to Release (with whatever they hold) to be destroyed where it says.
    explicit TWorkLane(std::function<void(TJob)> release) : release_(std::move(release)) {}
    ~TWorkLane();
    TWorkLane(const TWorkLane&) = delete;
    TWorkLane& operator=(const TWorkLane&) = delete;

    // Cancels the running job and makes this one the next; an older pending job is dropped.
    void Submit(TJob job);
    // Cancels the running job and drops the pending one; returns at once.
    void Stop();
    // True while a job runs or waits.
    bool Busy() const;

private:
    void Run();
    std::function<void(TJob)> release_;
    mutable std::mutex mutex_;
    TCancelFlag cancel_;
    std::optional<TJob> pending_;
    bool running_ = false;  // the thread is inside Run and will look at pending_ again
    std::thread thread_;
};
