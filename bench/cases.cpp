#include "bench/cases.h"

#include "jpeg/jpeg.h"
#include "platform/graphics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace benchcases {

Case CaseOf(const benchmark::State& state)
{
    return {int(state.range(0)), int(state.range(1)), Mode(state.range(2)), state.range(3) != 0};
}

// Smooth gradients with fine noise: compresses like a photo, not like a flat test card.
const QImage& Photo(int megapixels)
{
    static std::map<int, QImage> made;
    QImage& img = made[megapixels];
    if (img.isNull()) {
        const Case c{megapixels, 0, Baseline, false};
        const int w = c.Width(), h = c.Height();
        img = QImage(w, h, QImage::Format_BGR888);
        std::mt19937 rng(7);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = img.scanLine(y);
            for (int x = 0; x < w; ++x) {
                const int n = int(rng() & 15);
                row[3 * x + 0] = uint8_t((x * 255 / w + n) & 255);
                row[3 * x + 1] = uint8_t((y * 255 / h + n) & 255);
                row[3 * x + 2] = uint8_t(((x + y) * 127 / h + n) & 255);
            }
        }
    }
    return img;
}

const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        static char made[] = "/tmp/pelorant-bench-XXXXXX";
        if (!mkdtemp(made))
            std::abort();
        std::atexit([] {
            std::remove((std::string(made) + "/temp.jpg").c_str());
            rmdir(made);
        });
        return std::string(made);
    }();
    return folder;
}

const std::string& ScratchFile()
{
    static const std::string file = ScratchFolder() + "/temp.jpg";
    return file;
}

void SetOptions(TJPEGImage& image, const Case& c)
{
    image.SetGrayscale(c.mode == Grayscale);
    image.Progressive = c.mode == Progressive;
    image.SetDecodeSpeed(c.fast ? dsFast : dsAccurate);
    image.Quality = uint8_t(c.quality);
}

// One preview as the window runs it: a writing image takes the source bitmap and saves to the
// scratch file, a reading image with the same options loads it, and the pane's bitmap takes the
// decoded picture. The pane keeps the previous picture until then, as the window's does.
void PreviewOnce(TBitmap& source, TBitmap& pane, const Case& c)
{
    const std::string& file = ScratchFile();
    {
        TJPEGImage writer;
        SetOptions(writer, c);
        writer.Assign(&source);
        writer.SaveToFile(file);
    }
    TJPEGImage reader;
    SetOptions(reader, c);
    reader.LoadFromFile(file);
    pane.Assign(&reader);
    benchmark::DoNotOptimize(pane.Image().constBits());
}
namespace {

double SecondsOf(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void RunPaired(benchmark::State& state, const std::function<void()>& product,
               const std::function<void()>& reference)
{
    // Twice each before timing: a product that keeps its last result while it makes the next (the
    // pane holds its picture while the next preview decodes) reaches its steady state, the pixel
    // storage of the picture before last reused, only at its second run.
    for (int i = 0; i < 2; ++i) {
        product();
        reference();
    }
    double productSeconds = 0, referenceSeconds = 0;
    bool productFirst = true;
    for (auto _ : state) {
        double p, r;
        if (productFirst) {
            p = SecondsOf(product);
            r = SecondsOf(reference);
        } else {
            r = SecondsOf(reference);
            p = SecondsOf(product);
        }
        productFirst = !productFirst;
        state.SetIterationTime(p);
        productSeconds += p;
        referenceSeconds += r;
    }
    const auto pairs = double(state.iterations());
    state.counters["reference_ms"] = referenceSeconds * 1000 / pairs;
    state.counters["ratio"] = productSeconds / referenceSeconds;
}

// Columns: megapixels, quality, mode, fast.
void AllCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"mp", "q", "mode", "fast"});
    for (int mp : {12, 24})
        for (int q : {50, 90})
            for (int mode : {Baseline, Progressive, Grayscale})
                for (int fast : {0, 1})
                    b->Args({mp, q, mode, fast});
}

void ColourAccurateCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"mp", "q", "mode", "fast"});
    for (int mp : {12, 24})
        for (int q : {50, 90})
            for (int mode : {Baseline, Progressive})
                b->Args({mp, q, mode, 0});
}

int RunCases(int argc, char** argv)
{
    Photo(12);
    Photo(24);
    // Machines like this one run a memory monitor that pages out file pages left untouched for a
    // few seconds, code included. With the cases interleaved, the code of a case not run for a
    // while comes back from disk on its next run, at a random cost far above the 5 % the ratios
    // must resolve. Locking what is mapped now (every library's code, the pictures) keeps it in
    // memory; memory mapped later is not locked, so the cases' own allocations behave as ever.
    if (mlockall(MCL_CURRENT) != 0)
        std::fprintf(stderr, "mlockall failed: the code may be paged out between cases\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchcases
