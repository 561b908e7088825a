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

// What a pixel of the source costs once, whatever the threads: the source and the decoded
// preview as red, green, blue planes (3 + 3 bytes) with their luma (1 + 1), the distance map
// (4), and a 24-bit copy of a source of another depth (3).
constexpr int64_t BytesPerPixel = 15;
// What a pixel costs each thread at most: in the size curve, an encode's coefficients of a
// progressive picture (3 bytes) and its output (up to 4 with its stream's spare room at quality
// 100); in PSNR and SSIM, the decoded pictures waiting for their bands (fewer than two a thread,
// 3 bytes each) and a decode under way. Measured at 12 megapixels, progressive: 11.5 bytes a pixel
// on one thread, 80 on 15, so 4.9 for each thread beyond the first.
constexpr int64_t BytesPerPixelPerThread = 8;
// One butteraugli worker: libjxl on a 640 x 640 cut-out (the read-outs' and the whole-picture
// check's tiles), measured at 111 to 115 MiB resident (26 MiB on the distance curve's smaller
// cut-outs).
constexpr int64_t WorkerBytes = int64_t(128) << 20;

std::atomic<int64_t> budgetSet{0};

}  // namespace

int64_t AnalysisBytesNeeded(int64_t pixels, unsigned threads)
{
    const int64_t worker = ButteraugliAvailable() ? WorkerBytes : 0;
    return pixels * BytesPerPixel + int64_t(threads) * (pixels * BytesPerPixelPerThread + worker);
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

unsigned AnalysisThreadsFor(int64_t pixels)
{
    const int64_t budget = AnalysisMemoryBudget();
    if (pixels > MaxBitmapPixels || AnalysisBytesNeeded(pixels, 1) > budget)
        return 0;
    const int64_t perThread = AnalysisBytesNeeded(pixels, 2) - AnalysisBytesNeeded(pixels, 1);
    const int64_t fit =
        1 + (budget - AnalysisBytesNeeded(pixels, 1)) / std::max<int64_t>(1, perThread);
    return unsigned(std::min<int64_t>(AnalysisThreads(), fit));
}

int64_t AnalysisPixelLimit()
{
    // The largest n with AnalysisBytesNeeded(n, 1) within the budget, and never more than a bitmap
    // may hold.
    const int64_t worker = ButteraugliAvailable() ? WorkerBytes : 0;
    const int64_t room = std::max<int64_t>(0, AnalysisMemoryBudget() - worker);
    return std::min(MaxBitmapPixels, room / (BytesPerPixel + BytesPerPixelPerThread));
}

unsigned TAnalysisCall::Threads(const TBitmap& source)
{
    const int64_t pixels = int64_t(source.GetWidth()) * source.GetHeight();
    if (pixels == 0)
        throw EInvalidGraphicOperation("There is no picture to analyse");
    const unsigned threads = AnalysisThreadsFor(pixels);
    if (threads == 0)
        throw EOutOfMemory(PixelLimitMessage(pixels));
    return threads;
}

std::string PixelLimitMessage(int64_t pixels)
{
    const std::string allows = LimitSetBinds() ? std::string(MemoryLimitGivenBy()) + " " +
                                                     std::to_string(MemoryLimitSet()) + " allows"
                                               : std::string("this machine's memory allows");
    return "The picture has " + std::to_string(pixels) + " pixels; " + allows +
           " the analysis at most " + std::to_string(AnalysisPixelLimit());
}

TAnalysisCall::TAnalysisCall(const TBitmap& source) : cap_(Threads(source)) {}
