// What the preview benchmarks share: the cases (size, quality, mode, decoding), the photo-like
// pictures, this run's scratch file and one preview as the window runs it. The preview benchmark
// and the window benchmark both link it, so the window's share is measured against the very
// preview that the other benchmark times.
#pragma once

#include <benchmark/benchmark.h>

#include <QImage>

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

// The benchmark of PreviewOnce, registered by both programs.
void BM_Preview(benchmark::State& state);

// Makes the pictures before any case is timed, then runs the cases the command line selects.
int RunCases(int argc, char** argv);

// Columns: megapixels, quality, mode, fast.
void AllCases(benchmark::internal::Benchmark* b);
void ColourAccurateCases(benchmark::internal::Benchmark* b);

}  // namespace benchcases

#define PELORANT_CASE(fn, cases) \
    BENCHMARK(fn)->Apply(cases)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime()
