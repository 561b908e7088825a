// The analysis's memory rule, as a budget for each engine call: half the machine's memory holds
// the picture's planes and, for every thread, what the thread's jobs hold at once and one
// butteraugli worker. A picture that does not fit with every thread working runs on as many as
// fit; it is refused only when one does not fit.
#include "analysis/budget.h"

#include "analysis/analysis.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <algorithm>
#include <atomic>

#include <unistd.h>

namespace {

// The figures are measured, as bench/memory_budget.sh measures them: the whole command's peak
// resident size on two thread counts at 18 and 107 megapixels (bench/README.md has the runs), a
// little rounded up. They used to be the sum of every buffer's largest size (15 + 8 bytes a
// pixel and 128 MiB a worker), which no run holds at once: at 100 megapixels that budget gave 11
// of 15 threads for a run that peaks below half of it.
//
// What a pixel of the source costs once, whatever the threads: the source and the decoded
// preview as planes with their luma, the distance map, a 24-bit copy of a source of another
// depth. Measured 8.5 bytes at 107 megapixels, 9.3 at 18 (the program's own libraries left out).
constexpr int64_t BytesPerPixel = 10;
// What a pixel costs each thread: in the size curve an encode's coefficients and output, in PSNR
// and SSIM the decoded pictures waiting for their bands. Measured 3.2 bytes at 107 megapixels
// (3.6 at 18) on the default analysis, 3.6 with progressive encodes, and 4.9 in the analysis
// benchmark's progressive size curve at 12 megapixels, the most.
constexpr int64_t BytesPerPixelPerThread = 5;
// One butteraugli worker: libjxl on a 640 x 640 cut-out (the read-outs' and the whole-picture
// check's tiles), whatever the picture's size: measured at 111 MiB resident (its shared
// libraries counted in each), 26 MiB on the distance curve's smaller cut-outs.
constexpr int64_t WorkerBytes = int64_t(120) << 20;
// What a pixel costs each thread with the perceptual encoder instead: its floating-point planes
// and coefficients, its decided values and the codec's copy of them while it writes, beside the
// analysis's own. Measured on the 18-megapixel photo on 1 and 4 threads (the commands fix glibc's
// threshold for large blocks, app/cli/output.h, without which freed planes stay resident): 27 to
// 30 bytes at 4:4:4, which a search over the chroma settings reaches, and 11.5 at 4:2:0.
constexpr int64_t PerceptualBytesPerPixelPerThread = 30;

int64_t PerThreadBytesPerPixel(TJPEGEncoder encoder)
{
    return encoder == ecPerceptual ? PerceptualBytesPerPixelPerThread : BytesPerPixelPerThread;
}

std::atomic<int64_t> budgetSet{0};

}  // namespace

int64_t AnalysisBytesNeeded(int64_t pixels, unsigned threads, TJPEGEncoder encoder)
{
    const int64_t worker = ButteraugliAvailable() ? WorkerBytes : 0;
    return pixels * BytesPerPixel +
           int64_t(threads) * (pixels * PerThreadBytesPerPixel(encoder) + worker);
}

namespace {

int64_t MachineBudget()
{
    const int64_t set = budgetSet.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const int64_t memory = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : int64_t(4) << 30;
    return memory / 2;
}

// Whether a service's memory limit, not the machine, sets the budget.
bool LimitSetBinds() { return MemoryLimitSet() > 0 && MemoryLimitSet() < MachineBudget(); }

}  // namespace

int64_t AnalysisMemoryBudget() { return LimitSetBinds() ? MemoryLimitSet() : MachineBudget(); }

void SetAnalysisMemoryBudget(int64_t bytes)
{
    budgetSet.store(std::max<int64_t>(0, bytes), std::memory_order_relaxed);
}

unsigned AnalysisThreadsFor(int64_t pixels, TJPEGEncoder encoder)
{
    const int64_t budget = AnalysisMemoryBudget();
    const int64_t one = AnalysisBytesNeeded(pixels, 1, encoder);
    if (pixels > MaxBitmapPixels || one > budget)
        return 0;
    const int64_t perThread = AnalysisBytesNeeded(pixels, 2, encoder) - one;
    const int64_t fit = 1 + (budget - one) / std::max<int64_t>(1, perThread);
    return unsigned(std::min<int64_t>(AnalysisThreads(), fit));
}

int64_t AnalysisPixelLimit(TJPEGEncoder encoder)
{
    // The largest n with AnalysisBytesNeeded(n, 1) within the budget, and never more than a bitmap
    // may hold.
    const int64_t worker = ButteraugliAvailable() ? WorkerBytes : 0;
    const int64_t room = std::max<int64_t>(0, AnalysisMemoryBudget() - worker);
    return std::min(MaxBitmapPixels, room / (BytesPerPixel + PerThreadBytesPerPixel(encoder)));
}

unsigned TAnalysisCall::Threads(const TBitmap& source, TJPEGEncoder encoder)
{
    const int64_t pixels = int64_t(source.GetWidth()) * source.GetHeight();
    if (pixels == 0)
        throw EInvalidGraphicOperation("There is no picture to analyse");
    const unsigned threads = AnalysisThreadsFor(pixels, encoder);
    if (threads == 0)
        throw EOutOfMemory(PixelLimitMessage(pixels, encoder));
    return threads;
}

std::string PixelLimitMessage(int64_t pixels, TJPEGEncoder encoder)
{
    const std::string allows = LimitSetBinds() ? std::string(MemoryLimitGivenBy()) + " " +
                                                     std::to_string(MemoryLimitSet()) + " allows"
                                               : std::string("this machine's memory allows");
    return "The picture has " + std::to_string(pixels) + " pixels; " + allows +
           " the analysis at most " + std::to_string(AnalysisPixelLimit(encoder)) +
           (encoder == ecPerceptual ? " with the perceptual encoder" : "");
}

TAnalysisCall::TAnalysisCall(const TBitmap& source, TJPEGEncoder encoder)
    : cap_(Threads(source, encoder))
{}
