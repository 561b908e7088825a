// What the preview benchmarks share: the cases (size, quality, mode, decoding), the photo-like
// pictures, this run's scratch file and one preview as the window runs it. The preview benchmark
// and the window benchmark both link it, so the window's share is measured against the very
// preview that the other benchmark times.
#pragma once

#include <benchmark/benchmark.h>

#include <QImage>

#include <functional>
#include <string>

class TBitmap;
class TJPEGImage;

namespace benchcases {

enum Mode { Baseline = 0, Progressive = 1, Grayscale = 2 };

struct Case {
    int megapixels;
    int quality;
    Mode mode;
    bool fast;
    int Width() const { return megapixels == 24 ? 6000 : 4000; }
    int Height() const { return megapixels == 24 ? 4000 : 3000; }
};

Case CaseOf(const benchmark::State& state);

// Smooth gradients with fine noise at 12 or 24 megapixels, made once.
const QImage& Photo(int megapixels);

// This run's scratch folder and its one file, removed at exit.
const std::string& ScratchFolder();
const std::string& ScratchFile();

void SetOptions(TJPEGImage& image, const Case& c);
void PreviewOnce(TBitmap& source, TBitmap& pane, const Case& c);

// Runs a product and its reference by turns, as one benchmark. Each iteration times both back to
// back, the product first in one iteration and second in the next, so that whatever the machine
// does over seconds (these are shared virtual machines) falls on both alike. Each runs twice
// untimed first. The benchmark's time is the product's; the counters give the reference's time
// (reference_ms) and the ratio of the two over this repetition's pairs (ratio: the product's time
// over the reference's).
void RunPaired(benchmark::State& state, const std::function<void()>& product,
               const std::function<void()>& reference);

// Makes the pictures before any case is timed, then runs the cases the command line selects.
int RunCases(int argc, char** argv);

// Columns: megapixels, quality, mode, fast.
void AllCases(benchmark::internal::Benchmark* b);
void ColourAccurateCases(benchmark::internal::Benchmark* b);

}  // namespace benchcases

// A paired case: two pairs per repetition, one in each order.
#define PELORANT_PAIRED_CASE(fn, cases)                                                            \
    BENCHMARK(fn)->Apply(cases)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime()
