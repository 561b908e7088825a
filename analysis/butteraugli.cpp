// Butteraugli through libjxl's API (jxl/butteraugli.h, libjxl 0.7; removed in 0.9, then the
// build leaves it out and ButteraugliAvailable() says so).
//
// One call on a whole 12-megapixel picture runs on one core whatever parallel runner it is
// given (about 17 s and 2.7 GiB). The picture is therefore cut into tiles, each measured with
// 64 pixels of the picture around it on every side by a call of its own on its own API instance,
// on the job pool; with that much context the stitched map equals the whole picture's map
// (32 pixels are not enough: they leave differences of 0.06).
//
// The API has no blue-green-red input and aborts the process on a one-channel picture, so it is
// always given red, green, blue, grey as R = G = B.
//
// Butteraugli models the eye on linear light. The API takes bytes as sRGB, which is what a picture
// with no profile, or one whose profile shows as sRGB, is given as: no conversion at all. A
// picture in another RGB profile (Adobe RGB, Display P3) would read as sRGB wrongly (its greens
// much duller than they are), so both the source and the distorted cut-outs go through that
// profile into linear light first (TLinearSrgb, colour/), and the API gets those floats, as
// libjxl's own butteraugli tool does with a tagged picture. The conversion runs on the job's own
// thread, for the cut-out only, so no picture-sized plane of floats is ever held.
//
// Tiles of 512 x 512 pixels: with their context (640 x 640) a call measures 1.56 times the
// pixels of its core, where tiles of 320 (448 x 448) measured 1.96 times; a pixel costs libjxl
// about the same up to cut-outs of some 1,100 pixels a side and more beyond. A 12-megapixel
// picture still gives 48 calls, three rounds of 16 threads, and the read-outs' workers hold about
// 1.7 GiB together (115 MiB each). The whole-picture measures of the suggestion's check and the
// read-outs cut a picture the same way, so the two give the same figure for the same quality.
//
// A libjxl call cannot be interrupted, and a tile of 512 x 512 pixels with its context
// (640 x 640) takes about 0.5 s on one core of a quiet machine, several on a busy one. So every
// call runs in a child process of our own, the worker pelorant-butteraugli (analysis/worker), which
// a cancel kills: the stage stops within the 10 ms its wait looks at the flag, plus the kill. The
// worker is looked for only beside the running program and in ../libexec/pelorant from it (or where
// SetButteraugliWorker says), never in a folder others may write to; a missing worker is an error
// that names where it was looked for, not a quiet fallback.
#include "analysis/butteraugli.h"

#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "analysis/workerpool.h"
#include "analysis/workerprotocol.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

void TDistanceSums::Add(const TDistanceSums& o)
{
    Pixels += o.Pixels;
    Cubes += o.Cubes;
    Sixths += o.Sixths;
    Twelfths += o.Twelfths;
    Max = std::max(Max, o.Max);
}

namespace {

// Every distance added is finite (CheckDistance), so a total that is not is one no real picture
// gives: a worker's figures so large that their powers overflow. Refused where it is added, so
// that the stage stops at once rather than once every tile has been measured.
void CheckTotals(const TDistanceSums& sums)
{
    if (std::isfinite(sums.Cubes) && std::isfinite(sums.Sixths) && std::isfinite(sums.Twelfths))
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%g", sums.Max);
    throw EInvalidGraphicOperation(
        std::string("The butteraugli worker sent an impossible distance (") + text + ")");
}

}  // namespace

void TDistanceSums::AddValue(double d)
{
    const double d3 = d * d * d;
    const double d6 = d3 * d3;
    Pixels += 1;
    Cubes += d3;
    Sixths += d6;
    Twelfths += d6 * d6;
    Max = std::max(Max, d);
    if (!std::isfinite(Twelfths))  // the largest power overflows first
        CheckTotals(*this);
}

double TDistanceSums::Norm3() const
{
    if (Pixels == 0)
        return 0;
    CheckTotals(*this);
    return (std::pow(Cubes / Pixels, 1.0 / 3) + std::pow(Sixths / Pixels, 1.0 / 6) +
            std::pow(Twelfths / Pixels, 1.0 / 12)) /
           3.0;
}

namespace {

constexpr int32_t TileSize = 512;

const char* const WorkerName = "pelorant-butteraugli";

std::mutex workerLock;  // guards the path below
std::string& WorkerOverride()
{
    static std::string path;
    return path;
}

bool IsProgram(const std::filesystem::path& path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The worker: the one SetButteraugliWorker named, else beside the running program (where the
// build puts every program), else in PELORANT_WORKER_FROM_PROGRAM from the program's folder
// (../libexec/pelorant, where cmake --install and the package put it; the build derives it from
// its install folders). Never the current folder, PATH or any other fixed place.
std::string WorkerPath()
{
    {
        std::lock_guard<std::mutex> guard(workerLock);
        const std::string& set = WorkerOverride();
        if (!set.empty()) {
            if (!IsProgram(set))
                throw EInvalidGraphicOperation("The butteraugli worker " + set + " is missing");
            return set;
        }
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw EInvalidGraphicOperation(
            "The butteraugli worker cannot be looked for: the program's own path is unknown (" +
            error.message() + ")");
    const std::filesystem::path beside = self.parent_path() / WorkerName;
    const std::filesystem::path installed =
        (self.parent_path() / PELORANT_WORKER_FROM_PROGRAM / WorkerName).lexically_normal();
    for (const std::filesystem::path& candidate : {beside, installed})
        if (IsProgram(candidate))
            return candidate.string();
    throw EInvalidGraphicOperation("The butteraugli worker is missing: neither " + beside.string() +
                                   " nor " + installed.string() + " is installed");
}

EInvalidGraphicOperation NotComputed(const TPlane& source)
{
    return EInvalidGraphicOperation("The butteraugli distance could not be computed for a " +
                                    std::to_string(source.Width) + " x " +
                                    std::to_string(source.Height) + " pixel picture");
}

// How long one exchange may take before its worker is taken as hung and killed. It is there to
// end a worker that will never answer, not to judge a slow one: a tile of 640 x 640 pixels takes
// about 0.5 s of a core, and a machine loaded many times over has been seen to take 100 times
// that, so the bound is 120 s and 200 us a pixel more (202 s for such a tile).
// PELORANT_WORKER_DEADLINE_MS sets another bound (the tests' hung workers).
std::chrono::milliseconds ExchangeDeadline(size_t pixels)
{
    if (const char* set = std::getenv("PELORANT_WORKER_DEADLINE_MS")) {
        char* end = nullptr;
        const long long ms = std::strtoll(set, &end, 10);
        if (end != set && *end == '\0' && ms > 0)
            return std::chrono::milliseconds(ms);
    }
    return std::chrono::milliseconds(120000 + int64_t(pixels) / 5);
}

void CheckDistance(double d)
{
    if (d >= 0 && std::isfinite(d))
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%g", d);
    throw EInvalidGraphicOperation(
        std::string("The butteraugli worker sent an impossible distance (") + text + ")");
}

EInvalidGraphicOperation Malformed()
{
    return EInvalidGraphicOperation("The butteraugli worker sent a malformed answer");
}

std::span<const uint8_t> BytesOf(const TWorkerRequest& request)
{
    return {reinterpret_cast<const uint8_t*>(&request), sizeof request};
}

// A plane's values in linear light through its colours, 3 floats a pixel.
std::vector<float> LinearLightOf(const TPlane& plane, const TLinearSrgb& colours)
{
    std::vector<float> light(plane.Data.size());
    for (int32_t y = 0; y < plane.Height; ++y)
        colours.Convert(plane.Row(y), light.data() + size_t(y) * size_t(plane.Width) * 3,
                        plane.Width);
    return light;
}

std::span<const uint8_t> FloatBytes(const std::vector<float>& values)
{
    return {reinterpret_cast<const uint8_t*>(values.data()), values.size() * sizeof(float)};
}

// Never destroyed: a call may still run on another thread while the program ends.
TWorkerPool& Pool()
{
    static TWorkerPool* const pool = new TWorkerPool("The butteraugli worker", WorkerPath);
    return *pool;
}

// One call in a worker, killed if the flag is set while it runs.
std::vector<float> MapOf(const TPlane& source, const TPlane& distorted, const TCancelFlag& cancel,
                         double* libraryNorm3)
{
    const size_t pixels = size_t(std::max(0, source.Width)) * size_t(std::max(0, source.Height));
    if (source.Channels != 3 || distorted.Channels != 3 || distorted.Width != source.Width ||
        distorted.Height != source.Height || source.Data.size() != pixels * 3 ||
        distorted.Data.size() != pixels * 3)
        throw EInvalidGraphicOperation(
            "Butteraugli compares two red, green, blue pictures of one size");
    if (!WorkerTakes(uint64_t(source.Width), uint64_t(source.Height)))
        throw NotComputed(source);
    TWorkerRequest request;
    request.Width = uint32_t(source.Width);
    request.Height = uint32_t(source.Height);
    request.Flags = libraryNorm3 ? WorkerWantsNorm3 : 0;
    // A picture in another profile goes in linear light; the distorted one is a file written
    // from it, which carries the same profile.
    std::vector<float> sourceLight, distortedLight;
    if (source.Colours) {
        request.Flags |= WorkerLinearLight;
        sourceLight = LinearLightOf(source, *source.Colours);
        distortedLight = LinearLightOf(distorted, *source.Colours);
    }

    TWorkerLease lease(Pool());
    lease->StartExchange(ExchangeDeadline(pixels));
    if (source.Colours)
        lease->Send({BytesOf(request), FloatBytes(sourceLight), FloatBytes(distortedLight)},
                    cancel);
    else
        lease->Send({BytesOf(request), source.Data, distorted.Data}, cancel);
    TWorkerAnswer header;
    lease->Receive(&header, sizeof header, cancel);
    if (header.Magic != WorkerAnswerMagic || header.Width != request.Width ||
        header.Height != request.Height)
        throw Malformed();
    if (header.Status == WorkerNotComputed) {
        lease->EndExchange();
        lease.Answered();
        throw NotComputed(source);
    }
    if (header.Status != WorkerAnswered)
        throw Malformed();
    std::vector<float> map(pixels);
    lease->Receive(map.data(), pixels * sizeof(float), cancel);
    lease->EndExchange();
    // A distance is a finite number of at least 0; anything else is a worker gone wrong, and a
    // figure made of it would be printed as a good one.
    if (libraryNorm3)
        CheckDistance(header.Norm3);
    for (const float d : map)
        if (!(d >= 0) || !std::isfinite(d))
            CheckDistance(d);
    lease.Answered();
    CountButteraugliWork(int64_t(pixels));
    if (libraryNorm3)
        *libraryNorm3 = header.Norm3;
    return map;
}

}  // namespace

bool ButteraugliAvailable() { return PELORANT_HAVE_BUTTERAUGLI != 0; }

void SetButteraugliWorker(const std::string& path)
{
    std::lock_guard<std::mutex> guard(workerLock);
    WorkerOverride() = path;
}

size_t TakeButteraugliWorkersPeak() { return Pool().TakePeak(); }

std::vector<float> ButteraugliMapOf(const TPlane& source, const TPlane& distorted,
                                    const TCancelFlag& cancel, double* libraryNorm3)
{
    if (!ButteraugliAvailable())
        throw EInvalidGraphicOperation("Butteraugli is not available in this build");
    return MapOf(source, distorted, cancel, libraryNorm3);
}

TPlane PlaneRegion(const TPlane& p, int32_t x0, int32_t y0, int32_t w, int32_t h)
{
    TPlane r;
    r.Width = w;
    r.Height = h;
    r.Channels = p.Channels;
    r.Colours = p.Colours;
    r.Data.resize(size_t(w) * size_t(h) * size_t(p.Channels));
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(p.Row(y0 + y) + size_t(x0) * size_t(p.Channels), size_t(w) * size_t(p.Channels),
                    r.Row(y));
    return r;
}

std::vector<TButteraugliTile> ButteraugliTiles(int32_t width, int32_t height)
{
    const int32_t columns = (width + TileSize - 1) / TileSize;
    const int32_t rows = (height + TileSize - 1) / TileSize;
    std::vector<TButteraugliTile> tiles;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            TButteraugliTile t;
            t.cx = c * TileSize;
            t.cy = r * TileSize;
            t.cw = std::min(TileSize, width - t.cx);
            t.ch = std::min(TileSize, height - t.cy);
            t.x0 = std::max(0, t.cx - ButteraugliContext);
            t.y0 = std::max(0, t.cy - ButteraugliContext);
            t.x1 = std::min(width, t.cx + t.cw + ButteraugliContext);
            t.y1 = std::min(height, t.cy + t.ch + ButteraugliContext);
            tiles.push_back(t);
        }
    return tiles;
}

std::vector<size_t> ButteraugliTileOrder(const std::vector<TButteraugliTile>& tiles)
{
    std::vector<size_t> order(tiles.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return tiles[a].Pixels() > tiles[b].Pixels(); });
    return order;
}

TDistanceSums ButteraugliTileSums(const TButteraugliTile& t, const TPlane& sourceCut,
                                  const TPlane& distortedCut, const TCancelFlag& cancel, float* map,
                                  int32_t mapWidth)
{
    const std::vector<float> distances = ButteraugliMapOf(sourceCut, distortedCut, cancel);
    TDistanceSums s;
    for (int32_t y = t.cy; y < t.cy + t.ch; ++y) {
        const float* in =
            distances.data() + size_t(y - t.y0) * size_t(t.x1 - t.x0) + size_t(t.cx - t.x0);
        for (int32_t x = 0; x < t.cw; ++x)
            s.AddValue(in[x]);
        if (map)
            std::copy_n(in, size_t(t.cw), map + size_t(y) * size_t(mapWidth) + size_t(t.cx));
    }
    return s;
}

std::optional<TButteraugliResult> ButteraugliCompare(const TPlane& source, const TPlane& distorted,
                                                     bool withMap, const TCancelFlag& cancel,
                                                     const TAnalysisProgress& progress)
{
    if (!ButteraugliAvailable() || source.Width < 8 || source.Height < 8)
        return std::nullopt;
    const int32_t width = source.Width, height = source.Height;
    TButteraugliResult out;
    if (withMap) {
        out.Map.Width = width;
        out.Map.Height = height;
        ResizeLarge(out.Map.Values, size_t(width) * size_t(height));
    }
    const std::vector<TButteraugliTile> tiles = ButteraugliTiles(width, height);
    std::vector<TDistanceSums> sums(tiles.size());
    const std::vector<size_t> order = ButteraugliTileOrder(tiles);
    RunJobs(
        sums.size(),
        [&](size_t job) {
            const size_t tile = order[job];
            const TButteraugliTile& t = tiles[tile];
            sums[tile] =
                ButteraugliTileSums(t, PlaneRegion(source, t.x0, t.y0, t.x1 - t.x0, t.y1 - t.y0),
                                    PlaneRegion(distorted, t.x0, t.y0, t.x1 - t.x0, t.y1 - t.y0),
                                    cancel, withMap ? out.Map.Values.data() : nullptr, width);
        },
        cancel, progress);
    TDistanceSums total;
    for (const TDistanceSums& s : sums)
        total.Add(s);
    out.Norm3 = total.Norm3();
    out.Max = total.Max;
    return out;
}
