#include "analysis/jobs.h"

#include "analysis/childprocess.h"
#include "analysis/processors.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::atomic<unsigned> threadsSet{0};
// The cap of the engine call running on this thread (0: none), and whether this thread is
// running a job of RunJobs now.
thread_local unsigned callCap = 0;
thread_local bool insideJob = false;
// Inside a job: the threads its encodes may use (EncodeThreads).
thread_local unsigned jobEncodeThreads = 1;
// The threads this thread's engine calls share with others' (none: not shared).
thread_local const TSharedThreads* callShare = nullptr;

// Marks the thread as running jobs, whose encodes may use `encodeThreads`, while it lives.
struct TInsideJobs {
    bool previous = insideJob;
    unsigned previousEncode = jobEncodeThreads;
    explicit TInsideJobs(unsigned encodeThreads)
    {
        insideJob = true;
        jobEncodeThreads = encodeThreads;
    }
    ~TInsideJobs()
    {
        insideJob = previous;
        jobEncodeThreads = previousEncode;
    }
};
}  // namespace

unsigned AnalysisThreads()
{
    // Read once: the processors given to the program when it started.
    static const unsigned allowed = ProcessorsAllowed();
    const unsigned set = threadsSet.load(std::memory_order_relaxed);
    return set == 0 ? allowed : set;
}

void SetAnalysisThreads(unsigned threads) { threadsSet.store(threads, std::memory_order_relaxed); }

// The job pools and the lanes join their threads before they return or go; the workers waiting
// between calls end with the last call. What remains is the spawner.
void EndAnalysisThreads() { StopChildSpawner(); }

unsigned JobThreads()
{
    if (insideJob)
        return 1;
    unsigned threads = AnalysisThreads();
    if (callShare)
        threads = std::min(threads, callShare->Share());
    return callCap == 0 ? threads : std::min(threads, callCap);
}

unsigned EncodeThreads() { return insideJob ? jobEncodeThreads : JobThreads(); }

TSharedThreads::TMember::TMember(TSharedThreads& shared) : shared_(shared), previous_(callShare)
{
    shared_.members_.fetch_add(1);
    callShare = &shared_;
}

TSharedThreads::TMember::~TMember()
{
    callShare = previous_;
    shared_.members_.fetch_sub(1);
}

unsigned TSharedThreads::Share() const
{
    const unsigned members = std::max(1u, members_.load());
    return (threads_ + members - 1) / members;
}

TThreadCap::TThreadCap(unsigned threads) : previous_(callCap)
{
    callCap = previous_ == 0 ? threads : std::min(previous_, threads);
}

TThreadCap::~TThreadCap() { callCap = previous_; }

void ThrowIfCancelled(const TCancelFlag& cancel)
{
    if (cancel.Cancelled())
        throw EAbort();
}

void RunJobs(size_t count, const std::function<void(size_t index)>& job, const TCancelFlag& cancel,
             const TAnalysisProgress& progress, double from, double to)
{
    ThrowIfCancelled(cancel);
    if (count == 0)
        return;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;  // guards firstFailure, done and the progress calls
    std::exception_ptr firstFailure;
    size_t done = 0;
    if (progress)
        progress(from);

    const unsigned available = JobThreads();
    const size_t threads = std::min<size_t>(available, count);
    // The threads without a job, given to the jobs' encodes; a RunJobs inside a job runs on its
    // one thread and keeps that job's share.
    const unsigned encodeThreads =
        insideJob ? jobEncodeThreads : std::max(1u, unsigned(available / threads));
    auto work = [&] {
        const TInsideJobs inside(encodeThreads);
        for (;;) {
            if (failed.load(std::memory_order_relaxed) || cancel.Cancelled())
                return;
            const size_t index = next.fetch_add(1);
            if (index >= count)
                return;
            try {
                job(index);
            } catch (...) {
                std::lock_guard<std::mutex> guard(lock);
                if (!firstFailure)
                    firstFailure = std::current_exception();
                failed.store(true);
                return;
            }
            if (progress) {
                std::lock_guard<std::mutex> guard(lock);
                ++done;
                progress(from + (to - from) * double(done) / double(count));
            }
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
        for (size_t i = 1; i < threads; ++i)
            pool.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked for: those started and this one do all the jobs.
    }
    work();
    for (std::thread& t : pool)
        t.join();

    // A cancel wins over the failures it caused: a job stopped half-way raises EAbort (the engine
    // raises it after a cancelled encode or decode, which return normally) or may fail in other
    // ways; the caller asked to stop and learns that.
    ThrowIfCancelled(cancel);
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}
