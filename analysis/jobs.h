// The analysis engine's one place for threads: a plain list of jobs run on a few threads of the
// call's own, a cancel flag, and progress counted in one place. Algorithms hand in a job count
// and a function of the job's index; they never start threads or count progress themselves.
//
// The threads of the analysis, and the route a cancel takes through them, top to bottom:
//
//   window    The analysis window's controller (app/analysiswindow/analysiscontroller.cpp) runs
//             each kind of result on a lane. A new source, new options, a new preview or closing
//             the window cancels a lane: its generation goes up, so whatever the old job still
//             posts to the window thread is dropped there, and the lane is stopped or given the
//             newer job. The window thread never waits for a job.
//   lane      TWorkLane (analysis/lanes.h) sets the TCancelFlag (analysis/analysis.h) that its
//             running job was given and returns at once; the job ends on the lane's own thread.
//             The flag is reset only when the lane's thread takes its next job.
//   jobs      The engine's call hands the flag to RunJobs (below): no job starts once it is set,
//             the running ones are waited for, and RunJobs throws EAbort.
//   codec     Each job watches the same flag. An encode or decode has it through
//             TJPEGImage::SetCancelFlag (jpeg/jpeg.h): the codec's progress hook looks at it every
//             row and stops; the image returns normally, and analysis/compression.cpp raises
//             EAbort from the flag. The engine's own loops call ThrowIfCancelled between bands.
//   worker    A butteraugli tile runs in a worker process leased from TWorkerPool
//             (analysis/workerpool.h, analysis/butteraugli.cpp), as a library call cannot be
//             interrupted. TChildProcess (analysis/childprocess.h) looks at the flag every 10 ms
//             while it writes the request or waits for the answer; set, it kills and reaps the
//             worker and throws EAbort. The killed worker is never given back for another call;
//             when the last call under way ends, the pool ends its waiting workers too.
//
// Back up: RunJobs has joined its threads and throws EAbort (also over failures the cancel caused
// in jobs stopped half-way); the lane's job catches it and posts nothing to show; the lane's
// thread takes the newer job or ends. No thread or process is left behind at any level.
#pragma once

#include "analysis/analysis.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

// Runs job(0) .. job(count - 1), each once, on up to JobThreads() threads started for this
// call, and returns when all have run. The threads take the next index in order, so a caller
// that lists its longest jobs first balances the load. The calling thread waits; every thread
// has ended before RunJobs returns or throws, so nothing is left running behind it.
//
// Cancel set (before or while running): no further job starts, the running ones are waited for
// (they watch the flag too), and EAbort is thrown. A job that throws: no further job starts and
// the first exception is thrown once all threads have ended.
//
// Progress, when given, receives from, then from + (to - from) * done / count after each job,
// from whichever thread finished it (serialised, so the calls never overlap).
void RunJobs(size_t count, const std::function<void(size_t index)>& job, const TCancelFlag& cancel,
             const TAnalysisProgress& progress = {}, double from = 0.0, double to = 1.0);

// A RunJobs called from inside a job runs its jobs one after another on that thread: the
// threads are already busy with the outer jobs, and more would only share the same processors.
//
// Throws EAbort when the flag is set; for the engine's own loops between bands of work.
void ThrowIfCancelled(const TCancelFlag& cancel);

// The threads RunJobs would start from this thread now: 1 inside a job, else AnalysisThreads()
// (analysis.h) or the fewer an engine call's memory allows (TThreadCap) or its share of threads
// used side by side with other calls (TSharedThreads).
unsigned JobThreads();

// The threads an encode made on this thread now may decide its blocks on (the perceptual
// encoder's; the codec's own encoder runs on one): outside a job, JobThreads(); inside a job of a
// RunJobs that had fewer jobs than threads, the threads it started no job on, shared out evenly
// among the jobs' own (at least 1), so that the encodes of one RunJobs together never run on more
// threads than it had. A RunJobs inside a job keeps its job's share.
unsigned EncodeThreads();

// Holds this thread's engine call to at most `threads` threads while it lives (the memory
// budget's count for the call's picture, analysis/budget.h).
class TThreadCap {
public:
    explicit TThreadCap(unsigned threads);
    ~TThreadCap();
    TThreadCap(const TThreadCap&) = delete;
    TThreadCap& operator=(const TThreadCap&) = delete;

private:
    unsigned previous_;
};

// What later jobs of one RunJobs wait for (a quality's decode, before its bands and tiles): the job
// that makes it settles it once, ready or failed, and the jobs after it in the list wait. RunJobs'
// threads take jobs in order, so the job that settles it is already running when one waits.
class TJobGate {
public:
    void Settle(bool ready)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            state_ = ready ? Ready : Failed;
        }
        changed_.notify_all();
    }
    // Runs the work that opens the gate: ready when it returns, failed when it throws (the
    // exception goes on to the caller, so the stage ends with it and the waiters with nothing).
    template <typename Work>
    void SettleBy(Work&& work)
    {
        try {
            work();
        } catch (...) {
            Settle(false);
            throw;
        }
        Settle(true);
    }
    // True once settled ready; false when it failed (its failure is the stage's).
    bool Await()
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return state_ != Pending; });
        return state_ == Ready;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    enum { Pending, Ready, Failed } state_ = Pending;
};

// The analysis threads shared out among engine calls made side by side on threads of their own
// (the files of a batch). While a thread is a member, each RunJobs it makes gets the threads
// divided by the members at that moment, rounded up: as members leave (their files done, none
// left to take), the ones still working get the processors they free, so the last file of a
// batch does not run on the one thread it had among fifteen. The division is made anew at every
// RunJobs, never in the middle of one. An engine call's results do not depend on its threads.
class TSharedThreads {
public:
    explicit TSharedThreads(unsigned threads) : threads_(std::max(1u, threads)) {}
    TSharedThreads(const TSharedThreads&) = delete;
    TSharedThreads& operator=(const TSharedThreads&) = delete;

    // Makes this thread a member while it lives.
    class TMember {
    public:
        explicit TMember(TSharedThreads& shared);
        ~TMember();
        TMember(const TMember&) = delete;
        TMember& operator=(const TMember&) = delete;

    private:
        TSharedThreads& shared_;
        const TSharedThreads* previous_;
    };

    // The threads one member's RunJobs gets now.
    unsigned Share() const;

private:
    const unsigned threads_;
    std::atomic<unsigned> members_{0};
};
