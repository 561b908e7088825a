// The analysis engine's one place for threads: a plain list of jobs run on a few threads of the
// call's own, a cancel flag, and progress counted in one place. Algorithms hand in a job count
// and a function of the job's index; they never start threads or count progress themselves.
#pragma once

#include "analysis/analysis.h"

#include <cstddef>
#include <functional>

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
// (analysis.h) or the fewer an engine call's memory allows (TThreadCap).
unsigned JobThreads();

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
