#include "analysis/lanes.h"

#include <sys/resource.h>
#include <unistd.h>

TWorkLane::~TWorkLane()
{
    Stop();
    if (thread_.joinable())
        thread_.join();
}

void TWorkLane::Submit(TJob job)
{
    std::thread finished;
    {
        std::lock_guard lock(mutex_);
        cancel_.Cancel();
        pending_ = std::move(job);
        if (running_)
            return;  // the running thread takes it as soon as its job stops
        running_ = true;
        finished = std::move(thread_);
        thread_ = std::thread(&TWorkLane::Run, this);
    }
    // A previous thread has already left its loop (running_ was false): this returns at once.
    if (finished.joinable())
        finished.join();
}

void TWorkLane::Stop()
{
    std::optional<TJob> dropped;
    std::lock_guard lock(mutex_);
    cancel_.Cancel();
    dropped.swap(pending_);
}

bool TWorkLane::Busy() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

void TWorkLane::Run()
{
    // Below the window thread: the engine's threads, which this one starts and which inherit its
    // niceness (a Linux thread's own), take the cores only when the window and its preview don't
    // need them. Raising one's own niceness is always allowed; a failure leaves the default.
    setpriority(PRIO_PROCESS, id_t(gettid()), 10);
    std::unique_lock lock(mutex_);
    while (pending_) {
        TJob job = std::move(*pending_);
        pending_.reset();
        cancel_.Reset();
        lock.unlock();
        job(cancel_);
        release_(std::move(job));
        lock.lock();
    }
    running_ = false;
}
