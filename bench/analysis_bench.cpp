// The quality analysis at 12 megapixels: the size curve (baseline and progressive, with the time
// its coarse pass arrives), PSNR and SSIM, butteraugli's value and map, the distance curve, the
// size curve's parallel efficiency (its time on one thread over threads x its time on all), and
// the extra memory each takes (the peak resident size above what the process held before); what
// starting one butteraugli worker process costs beside a tile's call, and how soon a cancel stops
// the read-outs in their butteraugli stage.
// Machines here are shared and noisy: read ratios from one run.
//
//   build/bin/analysis_bench
#include "analysis/analysis.h"
#include "analysis/butteraugli.h"
#include "analysis/jobs.h"
#include "analysis/pixels.h"
#include "analysis/qualitychoice.h"
#include "jpeg/jpeg.h"
#include "jpeg/tablequality.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int Width = 4000;  // 12 megapixels
constexpr int Height = 3000;

// A real photo when the shared corpus is beside the project (scaled up smoothly to 12 MP), else
// gradients with fine noise: either compresses and measures like a photo, not like a test card.
const TBitmap& Photo()
{
    static const std::unique_ptr<TBitmap> photo = [] {
        QImage picture;
        const std::filesystem::path shared = std::filesystem::path(PELORANT_SOURCE_DIR) / ".." /
                                             "shared" / "testdata" / "bmp" / "libjpeg-turbo" /
                                             "vgl_6548_0026a.bmp";
        if (std::filesystem::exists(shared)) {
            TBitmap loaded;
            loaded.LoadFromFile(shared.string());
            loaded.SetPixelFormat(TPixelFormat::pf24bit);
            picture = loaded.Image()
                          .scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_BGR888);
        } else {
            picture = QImage(Width, Height, QImage::Format_BGR888);
            uint32_t state = 7;
            for (int y = 0; y < Height; ++y) {
                uint8_t* row = picture.scanLine(y);
                for (int x = 0; x < Width; ++x) {
                    state = state * 1664525u + 1013904223u;
                    const int n = int(state >> 28);
                    row[3 * x + 0] = uint8_t((x * 255 / Width + n) & 255);
                    row[3 * x + 1] = uint8_t((y * 255 / Height + n) & 255);
                    row[3 * x + 2] = uint8_t(((x + y) * 127 / Height + n) & 255);
                }
            }
        }
        auto b = std::make_unique<TBitmap>();
        b->SetImage(picture);
        return b;
    }();
    return *photo;
}

// The photo compressed at quality 75 and decoded, for the read-outs.
const TBitmap& Decoded75()
{
    static const std::unique_ptr<TBitmap> decoded = [] {
        TJPEGImage writer;
        writer.Quality = 75;
        TBitmap photo;
        photo.Assign(Photo());  // its pixels shared
        writer.Assign(&photo);
        TMemoryStream bytes;
        writer.SaveToStream(bytes);
        bytes.SetPosition(0);
        TJPEGImage reader;
        reader.SetOutputDepth(od24Bit);
        reader.LoadFromStream(bytes);
        auto b = std::make_unique<TBitmap>();
        b->Assign(&reader);
        return b;
    }();
    return *decoded;
}

// Resident memory in MiB from /proc: the peak (VmHWM) or now (VmRSS).
double ResidentMiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::string(field).size() + 1)) / 1024.0;
    return 0;
}

// Resident memory of the butteraugli workers running now, in MiB: the children of every thread
// of this process (/proc/self/task/*/children), each by its own VmRSS. The pages of the shared
// libraries are counted once for each worker, so this is a little more than the workers cost.
double WorkersResidentMiB()
{
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (long pid; children >> pid;) {
            // A child caught between its start and its exec still shows this process's memory:
            // only the worker program itself is counted (its name, cut to 15 characters).
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            bool worker = false;
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("Name:", 0) == 0)
                    worker = line.find("pelorant-butter") != std::string::npos;
                if (worker && line.rfind("VmRSS:", 0) == 0)
                    total += std::stod(line.substr(6)) / 1024.0;
            }
        }
    }
    return total;
}

// Measures the extra memory of what runs between the start and the report: the process's peak
// resident size above its size at the start (the peak reset first by writing 5 to clear_refs),
// and beside it the peak of the butteraugli workers' resident sizes added together, sampled every
// 5 ms (each worker is a process of its own, so the process's own peak does not see them).
class ExtraMemory {
public:
    ExtraMemory()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = ResidentMiB("VmRSS:");
        sampler_ = std::thread([this] {
            while (!stop_.load()) {
                workersPeak_ = std::max(workersPeak_.load(), WorkersResidentMiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~ExtraMemory()
    {
        stop_.store(true);
        if (sampler_.joinable())
            sampler_.join();
    }
    void Report(benchmark::State& state)
    {
        stop_.store(true);
        if (sampler_.joinable())
            sampler_.join();
        state.counters["extra_MiB"] = ResidentMiB("VmHWM:") - start_;
        state.counters["workers_MiB"] = workersPeak_.load();
    }

private:
    double start_;
    std::atomic<bool> stop_{false};
    std::atomic<double> workersPeak_{0};
    std::thread sampler_;
};

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The size curve; arg 0 baseline, 1 progressive. Reports when the coarse pass arrived.
void BM_SizeCurve(benchmark::State& state)
{
    const TAnalysisOptions options{state.range(0) != 0, false};
    TCancelFlag cancel;
    double coarse = 0;
    Photo();
    ExtraMemory memory;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const TSizeCurve curve = ComputeSizeCurve(
            Photo(), options, cancel, [&](const TSizeCurve&) { coarse = Seconds(start); });
        benchmark::DoNotOptimize(curve.Bytes.data());
    }
    memory.Report(state);
    state.counters["coarse_s"] = coarse;
}

// The process's processor time so far, user and system, in seconds.
double ProcessorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// What this machine itself allows: a loop that touches no memory, run on one thread and then on
// n threads at once, each thread doing the same work; the time on one over the time on n. On a
// machine whose cores each run as fast beside the others as alone this is 1. On a shared virtual
// machine it is less (its cores share the host's), and no parallel efficiency can exceed it.
double MachineScaling(unsigned threads)
{
    const auto spin = [] {
        uint64_t x = 88172645463325252ull;
        for (int i = 0; i < 200'000'000; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        benchmark::DoNotOptimize(x);
    };
    const auto timed = [&](unsigned n) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> running;
        for (unsigned i = 0; i < n; ++i)
            running.emplace_back(spin);
        for (std::thread& t : running)
            t.join();
        return Seconds(start);
    };
    double one = 1e9, all = 1e9;
    for (int i = 0; i < 2; ++i) {
        one = std::min(one, timed(1));
        all = std::min(all, timed(threads));
    }
    return one / all;
}

// The baseline size curve on one thread and on all, in one run: efficiency = t1 / (n x tn). Each
// iteration runs both, one after the other; the shortest time of each over the iterations is
// taken, since on a shared machine a single run of either may lose a tenth or more to others.
void BM_SizeCurveParallelEfficiency(benchmark::State& state)
{
    TCancelFlag cancel;
    const unsigned threads = AnalysisThreads();
    double one = 1e9, all = 1e9, allBusy = 0;
    for (auto _ : state) {
        SetAnalysisThreads(1);
        auto start = std::chrono::steady_clock::now();
        ComputeSizeCurve(Photo(), {}, cancel);
        one = std::min(one, Seconds(start));
        SetAnalysisThreads(0);
        start = std::chrono::steady_clock::now();
        const double processor = ProcessorSeconds();
        ComputeSizeCurve(Photo(), {}, cancel);
        const double elapsed = Seconds(start), busy = ProcessorSeconds() - processor;
        if (elapsed < all) {
            all = elapsed;
            allBusy = busy / (threads * elapsed);
        }
    }
    state.counters["threads"] = threads;
    state.counters["one_thread_s"] = one;
    state.counters["all_threads_s"] = all;
    state.counters["efficiency"] = one / (threads * all);
    // How busy the threads were in that shortest run on all: near 1, the time above t1 / n went
    // to each encode running slower beside the others, not to threads waiting for work.
    state.counters["all_threads_busy"] = allBusy;
    state.counters["machine_scaling"] = MachineScaling(threads);
}

// What the command --analyse runs for a picture (the size curve, the distance curve, PSNR and SSIM
// at the qualities it measured) on 1, 2, 4, 8 threads and all, by turns: each round runs every
// count once, and each count's shortest time over the rounds is taken, so that what the shared
// machine does over minutes falls on every count alike. The speed-ups are over one thread, per
// stage and for the three together.
void BM_AnalyseOnThreads(benchmark::State& state)
{
    TCancelFlag cancel;
    Photo();
    const unsigned all = AnalysisThreads();
    std::vector<unsigned> counts;
    for (unsigned n : {1u, 2u, 4u, 8u})
        if (n < all)
            counts.push_back(n);
    counts.push_back(all);
    struct TStages {
        double sizes = 1e9, distances = 1e9, similarity = 1e9, total = 1e9;
    };
    std::vector<TStages> best(counts.size());
    for (auto _ : state) {
        for (size_t i = 0; i < counts.size(); ++i) {
            SetAnalysisThreads(counts[i]);
            auto start = std::chrono::steady_clock::now();
            ComputeSizeCurve(Photo(), {}, cancel);
            const double sizes = Seconds(start);
            start = std::chrono::steady_clock::now();
            const std::vector<TDistancePoint> curve =
                ComputeDistanceCurve(Photo(), {}, DefaultButteraugliTarget, cancel);
            const double distances = Seconds(start);
            std::vector<int> qualities;
            for (const TDistancePoint& p : curve)
                qualities.push_back(p.Quality);
            start = std::chrono::steady_clock::now();
            MeasureSimilarityAt(Photo(), {}, qualities, cancel);
            const double similarity = Seconds(start);
            TStages& b = best[i];
            b.sizes = std::min(b.sizes, sizes);
            b.distances = std::min(b.distances, distances);
            b.similarity = std::min(b.similarity, similarity);
            b.total = std::min(b.total, sizes + distances + similarity);
        }
    }
    SetAnalysisThreads(0);
    for (size_t i = 0; i < counts.size(); ++i) {
        const std::string n = std::to_string(counts[i]);
        state.counters["t" + n + "_s"] = best[i].total;
        state.counters["t" + n + "_speedup"] = best[0].total / best[i].total;
        state.counters["t" + n + "_efficiency"] = best[0].total / best[i].total / counts[i];
        state.counters["t" + n + "_sizes_speedup"] = best[0].sizes / best[i].sizes;
        state.counters["t" + n + "_distances_speedup"] = best[0].distances / best[i].distances;
        state.counters["t" + n + "_similarity_speedup"] = best[0].similarity / best[i].similarity;
    }
}

// The whole analysis as the command line runs it (size curve, distance curve, PSNR and SSIM at
// its qualities), then the suggestion checked on the whole picture, timed within the same
// iteration so the ratio of the two sees the same machine. Also how far the sampled estimate lies
// from the whole picture at the qualities the check measured.
void BM_WholePictureCheck(benchmark::State& state)
{
    TCancelFlag cancel;
    Photo();
    std::vector<double> ratios, analysis, check;
    double measures = 0, worstEstimate = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ComputeSizeCurve(Photo(), {}, cancel);
        const std::vector<TDistancePoint> curve =
            ComputeDistanceCurve(Photo(), {}, TTarget{}, cancel);
        std::vector<int> qualities;
        for (const TDistancePoint& p : curve)
            qualities.push_back(p.Quality);
        MeasureSimilarityAt(Photo(), {}, qualities, cancel);
        const double without = Seconds(start);
        start = std::chrono::steady_clock::now();
        const TWholeCheck c = CheckWholePicture(Photo(), {}, TTarget{}, curve, cancel);
        const double checking = Seconds(start);
        analysis.push_back(without);
        check.push_back(checking);
        ratios.push_back((without + checking) / without);
        measures = double(c.Measured.size());
        for (const TWholeMeasure& m : c.Measured)
            for (const TDistancePoint& p : curve)
                if (p.Quality == m.Quality && m.Butteraugli3Norm)
                    worstEstimate =
                        std::max(worstEstimate, std::abs(p.MetricValue / *m.Butteraugli3Norm - 1));
        state.counters["suggested"] = c.Quality;
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["analysis_s"] = median(analysis);
    state.counters["check_s"] = median(check);
    state.counters["with_check_over_without"] = median(ratios);
    state.counters["whole_qualities"] = measures;
    state.counters["sampled_off_whole"] = worstEstimate;
}

void BM_PsnrAndSsim(benchmark::State& state)
{
    TCancelFlag cancel;
    Decoded75();
    ExtraMemory memory;
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureSimilarity(Photo(), Decoded75(), {}, cancel).Ssim);
    memory.Report(state);
}

// The full read-outs with butteraugli's value and map (PSNR and SSIM included).
void BM_ReadoutsWithButteraugliMap(benchmark::State& state)
{
    if (!ButteraugliAvailable()) {
        state.SkipWithError("butteraugli is not available in this build");
        return;
    }
    TCancelFlag cancel;
    Decoded75();
    ExtraMemory memory;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            MeasureReadouts(Photo(), Decoded75(), {}, 75, 1, true, cancel).Map.Values.data());
    memory.Report(state);
}

void BM_DistanceCurve(benchmark::State& state)
{
    TCancelFlag cancel;
    Photo();
    ExtraMemory memory;
    size_t points = 0;
    for (auto _ : state)
        points = ComputeDistanceCurve(Photo(), {}, DefaultButteraugliTarget, cancel).size();
    memory.Report(state);
    state.counters["qualities"] = double(points);
}

// The search over chroma and Huffman tables against one setting's analysis (its size curve and
// its distance curve, as the window computes them for a suggestion), by turns in each iteration:
// search_s, single_s and their ratio (the shortest of each over the iterations).
void BM_SettingSearch(benchmark::State& state)
{
    TCancelFlag cancel;
    Photo();
    double single = 1e9, searched = 1e9, coarse = 0;
    std::string answer;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ComputeSizeCurve(Photo(), {}, cancel);
        ComputeDistanceCurve(Photo(), {}, DefaultButteraugliTarget, cancel);
        single = std::min(single, Seconds(start));
        start = std::chrono::steady_clock::now();
        const TSettingSearch search =
            SearchSettings(Photo(), {}, TTarget{}, 90, cancel,
                           [&](const TSettingSearch&) { coarse = Seconds(start); });
        searched = std::min(searched, Seconds(start));
        answer = "quality " + std::to_string(search.Suggestion.Quality) + ", " +
                 EncoderSettingsText(search.Settings) + "; distances measured:";
        for (size_t i = 0; i < search.Curves.size(); i += search.Settings.Progressive ? 1 : 2)
            answer += " " + ChromaText(search.Curves[i].Options.Chroma) + " " +
                      std::to_string(search.Curves[i].Distances.size());
    }
    state.counters["single_s"] = single;
    state.counters["search_s"] = searched;
    state.counters["search_coarse_s"] = coarse;
    state.counters["ratio"] = searched / single;
    state.SetLabel(answer);
}

// The quality choice on real photos, as the analyse command asks it (the settings' whole curves,
// PSNR and SSIM at the curve's qualities, the source's own quality as a candidate): by turns in
// each iteration, without the check (--fast), with it, and the settings search with its check
// (--subsampling auto), all with optimised tables as the commands' default. Reported: the median
// over the iterations of the check's ratio (with over without, target 2) and the search's (the
// search with its check over one setting's analysis with its check, target 2.5); what the check
// measured on the whole picture (the qualities it kept, the guesses it made beside them and how
// many it dropped); and once, at the answer, the whole-picture 3-norm against butteraugli_main's on
// the same two pictures (the source and the file's picture, as the program decodes them), written
// to PPM files (target: within 0.2 %).
struct TPhoto {
    std::string path;
    std::unique_ptr<TBitmap> picture;
    int tableQuality = 0;
};

TPhoto LoadPhoto(const std::string& path)
{
    TPhoto photo;
    photo.path = path;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    photo.tableQuality = ScaledTableQuality(bytes.data(), bytes.size()).value_or(0);
    TJPEGImage image;
    image.LoadFromFile(path);
    photo.picture = DecodeForMeasuring(image);
    return photo;
}

void WritePpm(const TPlane& rgb, const std::filesystem::path& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << rgb.Width << " " << rgb.Height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.Data.data()), std::streamsize(rgb.Data.size()));
}

// butteraugli_main's 3-norm of the picture at the quality against the source, on the pictures the
// program measures; NaN when the tool is missing or gives nothing.
double ToolNorm3(const TBitmap& source, const TAnalysisOptions& settings, int quality)
{
    if (std::system("command -v butteraugli_main > /dev/null 2>&1") != 0)
        return std::nan("");
    TCancelFlag never;
    TJPEGEncoding encoding;
    static_cast<TJPEGSettings&>(encoding) = settings;
    encoding.Quality = quality;
    TJPEGImage writer;
    writer.SetEncoding(encoding);
    TBitmap shared;
    shared.Assign(source);
    writer.Assign(&shared);
    TMemoryStream bytes;
    writer.SaveToStream(bytes);
    bytes.SetPosition(0);
    TJPEGImage reader;
    reader.LoadFromStream(bytes);
    const std::unique_ptr<TBitmap> decoded = DecodeForMeasuring(reader);
    char name[] = "/tmp/pelorant-bench-XXXXXX";
    if (!mkdtemp(name))
        return std::nan("");
    const std::filesystem::path dir = name;
    WritePpm(RgbPlaneOf(source, never), dir / "source.ppm");
    WritePpm(RgbPlaneOf(*decoded, never), dir / "decoded.ppm");
    const std::string command = "butteraugli_main '" + (dir / "source.ppm").string() + "' '" +
                                (dir / "decoded.ppm").string() + "' > '" +
                                (dir / "tool.txt").string() + "' 2> /dev/null";
    double toolMax = -1, norm3 = std::nan("");
    if (std::system(command.c_str()) == 0) {
        std::ifstream answer(dir / "tool.txt");
        std::string label;
        answer >> toolMax >> label >> norm3;
        if (label != "3-norm:")
            norm3 = std::nan("");
    }
    std::filesystem::remove_all(dir);
    return norm3;
}

void BM_ChoiceOnPhoto(benchmark::State& state, const std::string& path)
{
    const TPhoto photo = LoadPhoto(path);
    if (!photo.picture) {
        state.SkipWithError("the photo could not be read");
        return;
    }
    TCancelFlag cancel;
    TQualityRequest request;
    request.Settings.OptimizeCoding = true;
    request.Similarity = true;
    request.SourceQuality = photo.tableQuality;
    std::vector<double> fastTimes, checkTimes, searchTimes, checkRatios, searchRatios;
    TQualityAnswer checked, searched;
    for (auto _ : state) {
        TQualityRequest fast = request;
        fast.Check = false;
        auto start = std::chrono::steady_clock::now();
        ChooseQuality(*photo.picture, fast, cancel);
        const double without = Seconds(start);
        start = std::chrono::steady_clock::now();
        checked = ChooseQuality(*photo.picture, request, cancel);
        const double with = Seconds(start);
        TQualityRequest search = request;
        search.Search = true;
        start = std::chrono::steady_clock::now();
        searched = ChooseQuality(*photo.picture, search, cancel);
        const double searching = Seconds(start);
        fastTimes.push_back(without);
        checkTimes.push_back(with);
        searchTimes.push_back(searching);
        checkRatios.push_back(with / without);
        searchRatios.push_back(searching / with);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    state.counters["megapixels"] =
        double(photo.picture->GetWidth()) * double(photo.picture->GetHeight()) / 1e6;
    state.counters["fast_s"] = median(fastTimes);
    state.counters["check_s"] = median(checkTimes);
    state.counters["search_s"] = median(searchTimes);
    state.counters["check_over_fast"] = median(checkRatios);
    state.counters["search_over_one"] = median(searchRatios);
    std::string label = std::filesystem::path(path).filename().string();
    if (photo.tableQuality)
        label += ", saved at " + std::to_string(photo.tableQuality);
    label += "; q" + std::to_string(checked.Suggestion.Quality) + ", measured";
    double norm3 = std::nan("");
    if (checked.Check) {
        for (const TWholeMeasure& m : checked.Check->Measured) {
            label += " " + std::to_string(m.Quality);
            if (m.Quality == checked.Suggestion.Quality && m.Butteraugli3Norm)
                norm3 = *m.Butteraugli3Norm;
        }
        label += ", guesses " + std::to_string(checked.Check->Guesses) + " (dropped " +
                 std::to_string(checked.Check->GuessesDropped) + ")";
        state.counters["whole_measures"] = double(checked.Check->Measured.size());
    }
    label += "; search q" + std::to_string(searched.Suggestion.Quality) + " " +
             EncoderSettingsText(searched.Settings);
    if (searched.Check)
        state.counters["search_whole_measures"] = double(searched.Check->Measured.size());
    const double tool = ToolNorm3(*photo.picture, checked.Settings, checked.Suggestion.Quality);
    state.counters["norm3"] = norm3;
    state.counters["tool_norm3"] = tool;
    state.counters["off_tool_percent"] = 100.0 * (norm3 / tool - 1.0);
    state.SetLabel(label);
}

// The cost of starting a butteraugli worker, per call. A call on 8 x 8 pixels is nearly all fixed
// costs: once with a worker started for the call (calls one after the other, as on one thread),
// once on a worker kept from the call before (a long call on another thread keeps the workers that
// answered). The time reported and spawn_ms are the difference, the start; fresh_ms and kept_ms the
// two calls; tile_ms one call on a tile of the read-outs with its context (448 x 448) on a kept
// worker; spawn_share the start over that tile's call.
void BM_ButteraugliWorkerStart(benchmark::State& state)
{
    if (!ButteraugliAvailable()) {
        state.SkipWithError("butteraugli is not available in this build");
        return;
    }
    TCancelFlag cancel;
    const auto planeOf = [&](const TBitmap& picture, int side) {
        TBitmap part;
        part.SetImage(picture.Image().copy(Width / 2, Height / 2, side, side));
        return RgbPlaneOf(part, cancel);
    };
    const TPlane smallA = planeOf(Photo(), 8), smallB = planeOf(Decoded75(), 8);
    const TPlane tileA = planeOf(Photo(), 448), tileB = planeOf(Decoded75(), 448);
    const TPlane longA = planeOf(Photo(), 1400), longB = planeOf(Decoded75(), 1400);
    const auto call = [&](const TPlane& a, const TPlane& b, int times) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < times; ++i)
            benchmark::DoNotOptimize(ButteraugliMapOf(a, b, cancel).data());
        return Seconds(start) / times;
    };
    double fresh = 0, kept = 0, tile = 0;
    for (auto _ : state) {
        const double f = call(smallA, smallB, 20);
        auto holding =
            std::async(std::launch::async, [&] { ButteraugliMapOf(longA, longB, cancel); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its worker is under way
        call(smallA, smallB, 1);  // starts the worker the next calls keep
        const double k = call(smallA, smallB, 20);
        tile += call(tileA, tileB, 2);
        holding.get();
        fresh += f;
        kept += k;
        state.SetIterationTime(std::max(0.0, f - k));
    }
    const double n = double(state.iterations());
    state.counters["fresh_ms"] = fresh * 1000 / n;
    state.counters["kept_ms"] = kept * 1000 / n;
    state.counters["spawn_ms"] = (fresh - kept) * 1000 / n;
    state.counters["tile_ms"] = tile * 1000 / n;
    state.counters["spawn_share"] = (fresh - kept) / tile;
}

// What both cancel benchmarks time: work runs on a thread of its own, cancel is set once
// untilCancel returns (it waits for the moment), and the result is the seconds from Cancel() to
// the work's EAbort, or -1 when the work ended without one.
double SecondsToStop(TCancelFlag& cancel, const std::function<void()>& work,
                     const std::function<void()>& untilCancel)
{
    auto running = std::async(std::launch::async, work);
    untilCancel();
    const auto cancelled = std::chrono::steady_clock::now();
    cancel.Cancel();
    try {
        running.get();
    } catch (const EAbort&) {
        return Seconds(cancelled);
    }
    return -1;
}

// The read-outs with map on 12 megapixels, cancelled about 0.5 s after they start (and at least
// 0.2 s into the butteraugli stage): the time reported is from Cancel() to the EAbort.
void BM_CancelDuringButteraugli(benchmark::State& state)
{
    if (!ButteraugliAvailable()) {
        state.SkipWithError("butteraugli is not available in this build");
        return;
    }
    Decoded75();
    // One round of tiles as the engine runs them, a 448 x 448 cut-out on every thread at once, in
    // this run: the stop is also reported in rounds (a call that waited for the tiles under way
    // would take about one, one that ran on through its rounds several).
    double roundSeconds = 0;
    {
        TCancelFlag never;
        const auto tileOf = [&](const TBitmap& picture) {
            TBitmap part;
            part.SetImage(picture.Image().copy(Width / 2, Height / 2, 448, 448));
            return RgbPlaneOf(part, never);
        };
        const TPlane a = tileOf(Photo()), b = tileOf(Decoded75());
        const auto start = std::chrono::steady_clock::now();
        RunJobs(
            AnalysisThreads(), [&](size_t) { ButteraugliMapOf(a, b, never); }, never);
        roundSeconds = Seconds(start);
    }
    double stopped = 0;
    for (auto _ : state) {
        TCancelFlag cancel;
        std::promise<void> butteraugli;
        const auto start = std::chrono::steady_clock::now();
        const double stop = SecondsToStop(
            cancel,
            [&] {
                bool first = true;
                MeasureReadouts(Photo(), Decoded75(), {}, 75, 1, true, cancel, [&](double f) {
                    if (f > 0.1 && std::exchange(first, false))
                        butteraugli.set_value();  // PSNR and SSIM are done
                });
            },
            [&] {
                butteraugli.get_future().wait();
                std::this_thread::sleep_until(
                    std::max(start + std::chrono::milliseconds(500),
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
            });
        if (stop < 0) {
            state.SkipWithError("the read-outs ended without EAbort");
            return;
        }
        state.SetIterationTime(stop);
        stopped += stop;
    }
    state.counters["round_ms"] = roundSeconds * 1000;
    state.counters["stop_in_rounds"] = stopped / double(state.iterations()) / roundSeconds;
}

// The progressive size curve on 12 megapixels, cancelled 0.3 s after it starts, with its encodes
// under way on every thread: the time reported is from Cancel() to the EAbort.
void BM_CancelDuringSizeCurve(benchmark::State& state)
{
    for (auto _ : state) {
        TCancelFlag cancel;
        const auto start = std::chrono::steady_clock::now();
        const double stop = SecondsToStop(
            cancel,
            [&] {
                ComputeSizeCurve(Photo(), {true, false}, cancel);
            },
            [&] { std::this_thread::sleep_until(start + std::chrono::milliseconds(300)); });
        if (stop < 0) {
            state.SkipWithError("the size curve ended without EAbort");
            return;
        }
        state.SetIterationTime(stop);
    }
}

BENCHMARK(BM_SizeCurve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SizeCurveParallelEfficiency)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AnalyseOnThreads)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WholePictureCheck)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PsnrAndSsim)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadoutsWithButteraugliMap)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DistanceCurve)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SettingSearch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ButteraugliWorkerStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CancelDuringButteraugli)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_CancelDuringSizeCurve)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The photos of BM_ChoiceOnPhoto, one benchmark each: PELORANT_BENCH_PHOTOS, paths separated
    // by ':'; PELORANT_BENCH_ITERATIONS of each (3 by default).
    const char* iterations = std::getenv("PELORANT_BENCH_ITERATIONS");
    const int rounds = iterations ? std::max(1, std::atoi(iterations)) : 3;
    if (const char* photos = std::getenv("PELORANT_BENCH_PHOTOS")) {
        std::string list = photos;
        for (size_t from = 0; from <= list.size();) {
            const size_t end = std::min(list.find(':', from), list.size());
            const std::string path = list.substr(from, end - from);
            if (!path.empty())
                benchmark::RegisterBenchmark(
                    ("BM_ChoiceOnPhoto/" + std::filesystem::path(path).stem().string()).c_str(),
                    [path](benchmark::State& state) { BM_ChoiceOnPhoto(state, path); })
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(rounds);
            from = end + 1;
        }
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
