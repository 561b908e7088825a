// The suggestion checked on the whole picture. The distance curve's tiles only estimate the
// damage; what is suggested must hold for every pixel the user will see, so the qualities around
// the suggestion are measured on the whole picture, exactly as Save As writes them.
#include "analysis/butteraugli.h"
#include "analysis/budget.h"
#include "analysis/compression.h"
#include "analysis/jobs.h"
#include "analysis/similarity.h"
#include "jpeg/jpeg.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

double TWholeMeasure::ValueOf(TTargetKind kind) const
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    switch (kind) {
    case TTargetKind::Butteraugli3Norm:
        return Butteraugli3Norm.value_or(none);
    case TTargetKind::ButteraugliMax:
        return ButteraugliMax.value_or(none);
    case TTargetKind::Ssim:
        return Similarity.Ssim;
    case TTargetKind::Bytes:
        return double(Bytes);
    }
    return none;
}

namespace {

// What every whole-picture measure of one check compares against, made once for all of them:
// the source as a 24-bit bitmap for the encodes, its rows and luma for PSNR and SSIM, and for
// butteraugli its red, green, blue plane (grey: its luma as R = G = B).
struct TWholeSource {
    const TBitmap& source;
    std::unique_ptr<TBitmap> source24;
    TPictureRows rows;
    TPlane luma;
    TPlane rgb;  // empty unless butteraugli is measured

    TWholeSource(const TBitmap& picture, const TAnalysisOptions& options, bool butteraugli,
                 const TCancelFlag& cancel)
        : source(picture), source24(Source24(picture)), rows(picture.Image())
    {
        luma = LumaPlaneInBands(rows, cancel);
        if (!butteraugli)
            return;
        rgb = RgbPlaneOf(source, cancel);
        if (options.Grayscale)
            rgb = RgbFromLuma(LumaPlaneOf(rgb, cancel), cancel);
    }
};

// The part of a decoded picture butteraugli compares, as red, green, blue (grey: its luma as
// R = G = B), made as RgbPlaneOf (and LumaPlaneOf, RgbFromLuma) make it of the whole picture.
TPlane DecodedCut(const QImage& decoded, const TButteraugliTile& t, bool grey,
                  const TCancelFlag& cancel)
{
    TBitmap part;
    part.SetImage(decoded.copy(t.x0, t.y0, t.x1 - t.x0, t.y1 - t.y0));
    TPlane rgb = RgbPlaneOf(part, cancel);
    if (grey)
        rgb = RgbFromLuma(LumaPlaneOf(rgb, cancel), cancel);
    return rgb;
}

// One quality of a batch, from its decode to its last band and tile.
struct TWholeState {
    TJobGate decodedGate;  // settled by the quality's decode
    std::unique_ptr<TBitmap> decoded;
    std::optional<TPictureRows> rows;
    int64_t bytes = 0;
    std::vector<TSimilaritySums> bands;
    std::vector<TDistanceSums> tiles;
    std::atomic<size_t> jobsLeft{0};

    // After a band or a tile: the decoded picture goes with the quality's last job. True after
    // the last.
    bool Done()
    {
        if (jobsLeft.fetch_sub(1) != 1)
            return false;
        rows.reset();
        decoded.reset();
        return true;
    }
};

// Several qualities measured on the whole picture at once, in one list of jobs: every quality's
// encode and decode first (each one job, as the codec runs on one thread), then each quality's
// bands of PSNR and SSIM and its butteraugli tiles, largest first. The encodes and decodes of the
// qualities run side by side instead of one after the other while the other threads wait, and
// the tiles of all fill the threads' rounds together. A band or tile waits for its quality's
// decode, which always comes before it in the list (see analysis/similarity_at.cpp). Each result
// is the one a quality measured alone gives: the sums are kept per band and per tile and added up
// in their own order.
//
// With keepRest, the first quality is the one needed and the others are guesses: their jobs come
// after all of the first's but their decodes, so they run only on threads that have no job of the
// first's left to take (while its decode runs, and in its last round). keepRest is called once,
// on the thread that finished it, with the first quality's measure as soon as it is complete;
// false drops the guesses then: their jobs not yet started are skipped and their butteraugli
// calls under way are stopped, so the first's answer never waits for them; only the first
// quality's measure is returned, and *dropped says so.
std::vector<TWholeMeasure> MeasureWholeTogether(
    const TWholeSource& s, const TAnalysisOptions& options, const std::vector<int>& qualities,
    bool withButteraugli, const TCancelFlag& cancel, const TAnalysisProgress& progress,
    const std::function<bool(const TWholeMeasure& first)>& keepRest = {}, bool* dropped = nullptr)
{
    const int32_t width = s.rows.Width(), height = s.rows.Height();
    const bool distance = withButteraugli && ButteraugliAvailable() && width >= 8 && height >= 8;
    const std::vector<TButteraugliTile> tiles =
        distance ? ButteraugliTiles(width, height) : std::vector<TButteraugliTile>{};
    const std::vector<size_t> tileOrder = ButteraugliTileOrder(tiles);
    const size_t bandCount = SimilarityBands(height);
    std::vector<TWholeState> states(qualities.size());
    for (TWholeState& q : states) {
        q.bands.resize(bandCount);
        q.tiles.resize(tiles.size());
        q.jobsLeft.store(bandCount + tiles.size());
    }
    const auto measureOf = [&](size_t i) {
        TWholeMeasure m;
        m.Quality = qualities[i];
        m.Bytes = states[i].bytes;
        m.Similarity = SimilarityOf(states[i].bands, width, height, options.Grayscale);
        if (distance) {
            TDistanceSums total;
            for (const TDistanceSums& t : states[i].tiles)
                total.Add(t);
            m.Butteraugli3Norm = total.Norm3();
            m.ButteraugliMax = total.Max;
        }
        return m;
    };
    // The guesses' own flag: set when they are dropped, read as set when the call is cancelled.
    TCancelFlag guesses(cancel);
    // A job is (quality, kind, index).
    enum TKind { Decode, Band, Tile };
    struct TJob {
        size_t quality;
        TKind kind;
        size_t index;
    };
    std::vector<TJob> jobs;
    for (size_t i = 0; i < qualities.size(); ++i)
        jobs.push_back({i, Decode, 0});
    for (size_t i = 0; i < qualities.size(); ++i) {
        for (size_t b = 0; b < bandCount; ++b)
            jobs.push_back({i, Band, b});
        for (size_t t : tileOrder)
            jobs.push_back({i, Tile, t});
    }
    const auto run = [&](const TJob& job, const TCancelFlag& flag) {
        TWholeState& q = states[job.quality];
        if (job.kind == Decode) {
            q.decodedGate.SettleBy([&] {
                // The encode and decode watch the call's own flag (the codec sees no parent): a
                // guess's decode runs while the needed one does, and is not stopped half-way.
                const std::unique_ptr<TJPEGImage> image =
                    CompressedAt(*s.source24, options, qualities[job.quality], cancel);
                q.bytes = CompressedBytes(*image);
                q.decoded = DecodedOf(*image, cancel);
                CheckSameSize(s.source.Image(), q.decoded->Image());
                q.rows.emplace(q.decoded->Image());
            });
            return;
        }
        if (!q.decodedGate.Await())
            return;  // the decode's own failure ends the stage
        if (flag.Cancelled() && !cancel.Cancelled())
            return;  // a dropped guess
        if (job.kind == Band) {
            q.bands[job.index] =
                MeasureBand(s.rows, *q.rows, &s.luma, job.index, !options.Grayscale, flag);
        } else {
            const TButteraugliTile& t = tiles[job.index];
            q.tiles[job.index] = ButteraugliTileSums(
                t, PlaneRegion(s.rgb, t.x0, t.y0, t.x1 - t.x0, t.y1 - t.y0),
                DecodedCut(q.decoded->Image(), t, options.Grayscale, flag), flag);
        }
        if (q.Done() && job.quality == 0 && keepRest && !keepRest(measureOf(0)))
            guesses.Cancel();
    };
    RunJobs(
        jobs.size(),
        [&](size_t index) {
            const TJob& job = jobs[index];
            if (job.quality == 0 || !keepRest) {
                run(job, cancel);
                return;
            }
            if (guesses.Cancelled() && !cancel.Cancelled()) {
                if (job.kind == Decode)
                    states[job.quality].decodedGate.Settle(false);  // its bands and tiles end
                return;
            }
            try {
                run(job, guesses);
            } catch (...) {
                if (!guesses.Cancelled() || cancel.Cancelled())
                    throw;
                // stopped by the drop: nothing of it is kept
            }
        },
        cancel, progress);

    const bool drop = keepRest && guesses.Cancelled();
    if (dropped)
        *dropped = drop;
    std::vector<TWholeMeasure> out;
    for (size_t i = 0; i < (drop ? 1 : qualities.size()); ++i)
        out.push_back(measureOf(i));
    return out;
}

}  // namespace

TWholeMeasure MeasureWholeAt(const TBitmap& source, const TAnalysisOptions& options, int quality,
                             bool withButteraugli, const TCancelFlag& cancel,
                             const TAnalysisProgress& progress)
{
    const TAnalysisCall call(source, options.Encoder);
    const bool distance = withButteraugli && ButteraugliAvailable();
    const TWholeSource whole(source, options, distance, cancel);
    return MeasureWholeTogether(whole, options, {quality}, distance, cancel, progress).front();
}

namespace {

// At most this many qualities are measured on the whole picture; 2 when the estimate is right.
constexpr int MaxWholeMeasures = 10;
// From this measure on the next quality halves the bracket instead of following the estimate,
// so a misleading estimate costs at most a few measures more.
constexpr int FollowEstimateFor = 4;
// Candidates above the bracket's answer are measured up to this many qualities above it.
constexpr int CandidateReachAbove = 4;

}  // namespace

TWholeCheck CheckWholePicture(const TBitmap& source, const TAnalysisOptions& options,
                              const TTarget& requested, const std::vector<TDistancePoint>& estimate,
                              const TCancelFlag& cancel, const TAnalysisProgress& progress,
                              const std::vector<int>& candidates,
                              const std::vector<TWholeMeasure>& known)
{
    TWholeCheck check;
    const TTarget target = UsableTarget(requested);
    if (target.Kind == TTargetKind::Bytes) {
        check.Bracketed = true;  // the size curve is exact: nothing to check
        return check;
    }
    const TAnalysisCall call(source, options.Encoder);
    // Everything below works on damage, larger is worse, whatever the kind.
    const auto damageOf = [&](double v) { return target.Kind == TTargetKind::Ssim ? 1.0 - v : v; };
    const double limit = damageOf(target.Value);
    const auto meets = [&](double damage) { return damage <= limit; };

    std::map<int, double> estimated;
    for (const TDistancePoint& p : estimate)
        if (p.Quality >= 1 && p.Quality <= 100)
            estimated[p.Quality] = damageOf(EstimateValueOf(target, p));
    // The estimate at any quality, read linearly between its points (the nearest end beyond them).
    const auto estimateAt = [&](int q) -> std::optional<double> {
        if (estimated.empty())
            return std::nullopt;
        auto above = estimated.lower_bound(q);
        if (above == estimated.end())
            return std::prev(above)->second;
        if (above->first == q || above == estimated.begin())
            return above->second;
        const auto below = std::prev(above);
        const double t = double(q - below->first) / double(above->first - below->first);
        return below->second + t * (above->second - below->second);
    };

    using TWhole = std::map<int, double>;  // quality: damage measured on the whole picture
    // The estimate scaled to the whole picture by the measurement nearest to q.
    const auto predicted = [&](const TWhole& whole, int q) -> std::optional<double> {
        const std::optional<double> e = estimateAt(q);
        if (!e)
            return std::nullopt;
        // A measurement beyond the estimate's ends (quality 100, where the check looks first when
        // the estimate meets the target nowhere) scales it by the end value: a rough scale, but
        // one that brings the next measure near the answer, where an unscaled estimate that is
        // a third too high would leave the search stepping down from 100.
        double ratio = 1;
        int nearest = 1000;
        for (const auto& [wq, w] : whole) {
            const std::optional<double> ew = estimateAt(wq);
            if (ew && *ew > 0 && std::abs(wq - q) < nearest) {
                nearest = std::abs(wq - q);
                ratio = w / *ew;
            }
        }
        return *e * ratio;
    };

    // What the search carries from one measure to the next besides the measures themselves.
    struct TState {
        int stride = 1;
        int sameSide = 0;      // measures in a row after the first that moved the same end
        bool lastMet = false;  // whether the last measure met the target
    };
    // The quality the search measures at this step, from what is measured so far; 0 once the
    // bracket is found.
    const auto nextQuality = [&](const TWhole& whole, int step, TState& state) {
        int hi = 101;  // the lowest quality measured that meets the target
        for (const auto& [q, d] : whole)
            if (meets(d)) {
                hi = q;
                break;
            }
        int lo = 0;  // the highest quality below it measured that misses
        for (const auto& [q, d] : whole)
            if (q < hi)
                lo = q;
        if ((hi <= 100 && (hi == 1 || lo == hi - 1)) || (hi == 101 && whole.count(100)))
            return 0;
        const int first = lo + 1, last = hi == 101 ? 100 : hi - 1;
        int next = (first + last) / 2;
        if (lo >= 1 && hi <= 100 && state.sameSide < 2) {
            // Measured on both sides: the whole picture's own damage, read linearly between the
            // two ends, says where the target is crossed far better than the samples' shape (on a
            // picture whose damage the samples miss, that shape is off by a third). The quality
            // just above the crossing is measured, or the one below the end that meets when the
            // crossing lies in the last step. Three measures in a row at the same end mean the
            // damage bends away from the line: the bracket is then halved once.
            const double dLo = whole.at(lo), dHi = whole.at(hi);
            const double t = dLo > dHi ? (dLo - limit) / (dLo - dHi) : 0.5;
            const double crossing = double(lo) + std::clamp(t, 0.0, 1.0) * double(hi - lo);
            next = std::clamp(int(std::ceil(crossing - 1e-9)), first, last);
        } else if (step < FollowEstimateFor && !estimated.empty()) {
            // Where no quality in the bracket is expected to meet, the search steps down from hi,
            // a step twice as long each time it meets again.
            next = std::max(first, hi == 101 ? 100 : hi - state.stride);
            bool found = false;
            for (int q = first; q <= last && !found; ++q)
                if (const std::optional<double> p = predicted(whole, q); p && meets(*p)) {
                    next = q;
                    found = true;
                }
            state.stride = found ? 1 : state.stride * 2;
        }
        return next;
    };
    const auto measuredAt = [&](TWhole& whole, int step, TState& state, int q, double damage) {
        whole[q] = damage;
        const bool met = meets(damage);
        state.sameSide = step > 0 && met == state.lastMet ? state.sameSide + 1 : 0;
        state.lastMet = met;
    };

    // Progress only rises: a quality measured ahead that the search then did not take has
    // reported beyond the step that follows it.
    double reported = 0;
    const auto report = [&](double f) {
        if (progress && f > reported)
            progress(reported = f);
    };
    std::optional<TWholeSource> planes;
    TWhole whole;
    TState state;
    // The measures made before the check, taken as its first steps.
    int made = 0;
    for (const TWholeMeasure& m : known) {
        const double value = m.ValueOf(target.Kind);
        if (m.Quality < 1 || m.Quality > 100 || std::isnan(value) || whole.count(m.Quality) ||
            made == MaxWholeMeasures)
            continue;
        measuredAt(whole, made++, state, m.Quality, damageOf(value));
        check.Measured.push_back(m);
    }
    // A quality measured beside the one the search needs, on the guess that the estimate holds
    // there: the quality the search takes next when the needed one measures as predicted. When
    // the estimate is right (the suggestion, then the quality below it) both run side by side,
    // their encodes and decodes at once. The guess runs only on threads the needed quality leaves
    // idle, and is dropped the moment the needed one's measure says it is not next, so the answer
    // never waits for it and the search goes on exactly as it would without it. The guess is made
    // only with processors to spare: when this call has less than half the analysis threads
    // (files of a batch side by side), the others' work keeps them busy, and a dropped guess would
    // take processor time from it.
    const bool guessAhead = 2 * JobThreads() >= AnalysisThreads();
    std::optional<TWholeMeasure> ahead;
    for (int step = made; step < MaxWholeMeasures; ++step) {
        const int next = nextQuality(whole, step, state);
        if (next == 0) {
            check.Bracketed = true;
            break;
        }
        TWholeMeasure m;
        if (ahead && ahead->Quality == next) {
            m = std::move(*ahead);
            ahead.reset();
        } else {
            ahead.reset();
            std::vector<int> qualities = {next};
            if (const std::optional<double> p = predicted(whole, next);
                guessAhead && p && step + 1 < MaxWholeMeasures) {
                TWhole guess = whole;
                TState guessed = state;
                measuredAt(guess, step, guessed, next, *p);
                if (const int after = nextQuality(guess, step + 1, guessed); after != 0)
                    qualities.push_back(after);
            }
            // The guess is kept when the needed quality's own measure leads to it.
            const auto keepGuess = [&](const TWholeMeasure& first) {
                const double value = first.ValueOf(target.Kind);
                if (qualities.size() < 2 || std::isnan(value))
                    return false;
                TWhole after = whole;
                TState afterState = state;
                measuredAt(after, step, afterState, next, damageOf(value));
                return nextQuality(after, step + 1, afterState) == qualities[1];
            };
            // Measure k spans [1 - 2^-k, 1 - 2^-(k+1)] of the progress; two at once, both spans.
            const double from = 1.0 - std::ldexp(1.0, -step);
            const double to = 1.0 - std::ldexp(1.0, -step - int(qualities.size()));
            if (!planes)
                planes.emplace(source, options, target.NeedsButteraugli() && ButteraugliAvailable(),
                               cancel);
            bool dropped = false;
            std::vector<TWholeMeasure> together = MeasureWholeTogether(
                *planes, options, qualities, target.NeedsButteraugli(), cancel,
                [&](double f) { report(from + (to - from) * f); }, keepGuess, &dropped);
            check.Guesses += int(qualities.size()) - 1;
            check.GuessesDropped += dropped ? int(qualities.size()) - 1 : 0;
            m = std::move(together.front());
            if (together.size() > 1)
                ahead = std::move(together[1]);
        }
        const double value = m.ValueOf(target.Kind);
        if (std::isnan(value))
            break;  // butteraugli measures nothing here (a picture below 8 x 8 pixels)
        measuredAt(whole, step, state, next, damageOf(value));
        check.Measured.push_back(std::move(m));
    }
    // The candidates beside the bracket: qualities where the damage may dip below the curve's
    // trend (a JPEG source's own quality and its neighbours). Measured together, then, from the
    // lowest that meets the target, the qualities below it one by one until one misses, so that
    // the answer keeps the quality below it measured and missing.
    const auto measureMore = [&](std::vector<int> qualities) {
        qualities.erase(std::remove_if(qualities.begin(), qualities.end(),
                                       [&](int q) { return q < 1 || q > 100 || whole.count(q); }),
                        qualities.end());
        if (qualities.empty())
            return false;
        if (!planes)
            planes.emplace(source, options, target.NeedsButteraugli() && ButteraugliAvailable(),
                           cancel);
        bool any = false;
        for (TWholeMeasure& m : MeasureWholeTogether(*planes, options, qualities,
                                                     target.NeedsButteraugli(), cancel, {})) {
            const double value = m.ValueOf(target.Kind);
            if (std::isnan(value))
                continue;
            whole[m.Quality] = damageOf(value);
            check.Measured.push_back(std::move(m));
            any = true;
        }
        return any;
    };
    const auto lowestMet = [&]() {
        for (const auto& [q, d] : whole)
            if (meets(d))
                return q;
        return 0;
    };
    // Only a candidate below the bracket's answer can be the answer (the lowest quality that
    // meets). One a little above it is measured too, as it may still miss the target, which the
    // answer then says (not monotone); one further above is not measured.
    std::vector<int> near;
    for (int q : candidates)
        if (lowestMet() == 0 || q < lowestMet() + CandidateReachAbove)
            near.push_back(q);
    if (!near.empty() && measureMore(near)) {
        for (int steps = MaxWholeMeasures; steps > 0; --steps) {
            const int lowest = lowestMet();
            if (lowest <= 1 || whole.count(lowest - 1) || !measureMore({lowest - 1}))
                break;
        }
        const int lowest = lowestMet();
        check.Bracketed = lowest != 0 && (lowest == 1 || whole.count(lowest - 1) > 0);
    }
    std::sort(check.Measured.begin(), check.Measured.end(),
              [](const TWholeMeasure& a, const TWholeMeasure& b) { return a.Quality < b.Quality; });
    check.Quality = lowestMet();
    check.Reached = check.Quality != 0;
    // The damage should fall as the quality rises; any pair of measures that says otherwise
    // makes the answer's neighbourhood not monotone, whichever side of the target they lie.
    double leastBelow = std::numeric_limits<double>::infinity();
    for (const auto& [q, d] : whole) {
        if (d > leastBelow)
            check.Monotone = false;
        leastBelow = std::min(leastBelow, d);
    }
    report(1.0);
    return check;
}
