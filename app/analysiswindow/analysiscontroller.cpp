/*
 * Runs the quality choice, setting search, preview read-outs and map painting as background jobs
 * in lanes, and brings their results to the window thread. A setter drops the results that no
 * longer hold and submits a job with copies of its inputs; RunJob runs it and posts its results
 * back through Qt's event queue. Each lane has a generation number, changed by Begin and Cancel,
 * and a delivery whose number is no longer current is dropped. So results, failures and working
 * flags change on the window thread, while jobs write directly only the atomic fractions and
 * counters.
 */
#include "app/analysiswindow/analysiscontroller.h"

#include "platform/graphics.h"

#include <algorithm>

// --- TAnalysisController --------------------------------------------------------------------

TAnalysisController::TAnalysisController(QObject* parent) : QObject(parent)
{
    // The posted lambda does nothing when it runs; what counts is its capture, since the job and
    // the bitmaps it shares go when Qt destroys the event.
    for (auto& lane : lanes_)
        lane = std::make_unique<TWorkLane>([this](TWorkLane::TJob job) {
            // The job holds bitmaps: let it go on the window thread.
            QMetaObject::invokeMethod(
                this, [job = std::move(job)] {}, Qt::QueuedConnection);
        });
}

TAnalysisController::~TAnalysisController()
{
    // Every lane is told to stop before the first is destroyed. The lanes go here, not with the
    // other members, because their jobs reach the fractions and counters through this.
    Stop();
    for (auto& lane : lanes_)
        lane.reset();
}

void TAnalysisController::Stop()
{
    for (int lane = 0; lane < LaneCount; ++lane)
        Cancel(Lane(lane));
    emit ProgressChanged();
}

// The new generation makes deliveries already waiting in the event queue stale, which stopping the
// lane alone would not do. Results already shown stay, and no ProgressChanged is emitted here.
void TAnalysisController::Cancel(Lane lane)
{
    ++generation_[size_t(lane)];
    working_[size_t(lane)] = false;
    lanes_[size_t(lane)]->Stop();
    Fail(lane, {});
}

// Opens a new run of a lane and returns its number, which the job must carry to have its results
// accepted. A job still under way keeps the older number, so what it delivers later is dropped.
uint64_t TAnalysisController::Begin(Lane lane)
{
    Fail(lane, {});
    working_[size_t(lane)] = true;
    fraction_[size_t(lane)] = 0;
    emit ProgressChanged();
    return ++generation_[size_t(lane)];
}

bool TAnalysisController::Busy() const
{
    return std::any_of(working_.begin(), working_.end(), [](bool w) { return w; });
}

// The plain mean over the lanes at work, 1.0 when there are none. It can fall: lanes at 0.9 and
// 0.1 give 0.5, and once the first finishes it leaves the mean, which is then 0.1.
double TAnalysisController::Progress() const
{
    double sum = 0;
    int n = 0;
    for (int lane = 0; lane < LaneCount; ++lane)
        if (working_[size_t(lane)]) {
            sum += fraction_[size_t(lane)].load();
            ++n;
        }
    return n ? sum / n : 1.0;
}

void TAnalysisController::SetSource(std::shared_ptr<const TBitmap> source,
                                    const TAnalysisOptions& options, int sourceQuality)
{
    // Comes before the state is cleared, so that no queued result of the previous picture can fill
    // it again. The goal, the search switch and the map cells are kept for the new picture.
    Stop();
    source_ = std::move(source);
    sourceQuality_ = sourceQuality;
    refused_ = false;
    options_ = options;
    decoded_.reset();
    previewQuality_ = -1;
    sizes_ = {};
    distances_.clear();
    distancesKnown_ = false;
    check_.reset();
    suggestion_.reset();
    readouts_.reset();
    distanceMap_.reset();
    map_.reset();
    search_.reset();
    searchDone_ = false;
    // The slot after the lanes' own holds the refusal of a whole picture. Stop clears the lanes'
    // slots but not this one.
    Fail(LaneCount, {});
    emit SearchChanged();
    emit SizesChanged();
    emit DistancesChanged();
    emit CheckChanged();
    emit ReadoutsChanged();
    emit DamageMapChanged();
    if (!source_)
        return;
    const QImage& pixels = source_->Image();
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds.
    const int64_t count = pixels.isNull() ? 0 : int64_t(pixels.width()) * pixels.height();
    if (count > AnalysisPixelLimit()) {
        // With no source kept, later calls to SetGoal, SetPreview or SetSearch start no job on the
        // refused picture.
        source_.reset();
        refused_ = true;
        Fail(LaneCount, QString::fromStdString(PixelLimitMessage(count)));
        return;
    }
    if (count == 0) {
        source_.reset();
        return;
    }
    StartChoice();
    if (searching_)
        StartSearch();
}

void TAnalysisController::SetSearch(bool on)
{
    if (on == searching_)
        return;
    searching_ = on;
    if (!on) {
        // Cancelled before the result is cleared, or a partial result still in the queue would put
        // it back.
        Cancel(SearchLane);
        search_.reset();
        searchDone_ = false;
        emit SearchChanged();
        emit ProgressChanged();
    } else if (source_) {
        // Without a source just the switch is recorded, and SetSource starts the search when a
        // picture comes.
        StartSearch();
    }
}

void TAnalysisController::StartSearch()
{
    const uint64_t generation = Begin(SearchLane);
    search_.reset();
    searchDone_ = false;
    emit SearchChanged();
    // The job gets copies and its own share of the picture, so the window thread may replace these
    // members while it runs.
    lanes_[SearchLane]->Submit([this, generation, source = source_, options = options_,
                                goal = goal_, quality = sourceQuality_](const TCancelFlag& cancel) {
        RunJob(SearchLane, generation, [&]() -> std::function<void()> {
            // Shows a partial result while searchDone_ is still false. The generation is compared
            // on the window thread, where it also changes, so a search cancelled after the post
            // cannot show.
            const auto coarse = [this, generation](const TSettingSearch& partial) {
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, partial] {
                        if (generation != generation_[SearchLane])
                            return;
                        search_ = partial;
                        emit SearchChanged();
                    },
                    Qt::QueuedConnection);
            };
            TQualityRequest request;
            request.Target = goal;
            request.Settings = options;
            request.Search = true;
            request.SourceQuality = quality;
            TQualityStages stages;
            stages.Search = coarse;
            const TAnalysisProgress progress = ProgressOf(SearchLane);
            // The search, then its answer checked on the whole picture: about two thirds and a
            // third of the time.
            stages.Progress = [&progress](TQualityStage stage, double f) {
                // Maps each stage's 0 to 1 onto its part of the whole: Search at 0.5 gives 0.325,
                // Check at 0.5 gives 0.9, and other stages fill 0.65 to 0.8 between them.
                progress(stage == TQualityStage::Search  ? 0.65 * f
                         : stage == TQualityStage::Check ? 0.8 + 0.2 * f
                                                         : 0.65 + 0.15 * f);
            };
            TQualityAnswer answer = ChooseQuality(*source, request, cancel, stages);
            // Relies on the answer holding a search, which request.Search asked for.
            TSettingSearch found = std::move(*answer.Search);
            return [this, found = std::move(found)] {
                search_ = found;
                searchDone_ = true;
                emit SearchChanged();
            };
        });
    });
}

unsigned TAnalysisController::Threads() const
{
    if (!source_)
        return AnalysisThreads();
    return AnalysisThreadsFor(int64_t(source_->Image().width()) * source_->Image().height());
}

void TAnalysisController::SetTarget(double target) { SetGoal({goal_.Kind, target}); }

// The sizes are kept, as they do not depend on the goal: StartChoice hands a complete curve back
// to the engine. A goal set without a source is used when one comes.
void TAnalysisController::SetGoal(const TTarget& goal)
{
    goal_ = goal;
    if (source_)
        StartChoice();
    if (source_ && searching_)
        StartSearch();
}

void TAnalysisController::SetPreview(std::shared_ptr<const TBitmap> decoded, int quality,
                                     int64_t bytes)
{
    // Both lanes are cancelled first, so that nothing measured on the previous preview can arrive
    // after the clearing below. A null picture just clears.
    Cancel(ReadoutLane);
    Cancel(MapLane);
    decoded_ = std::move(decoded);
    previewQuality_ = quality;
    previewBytes_ = bytes;
    readouts_.reset();
    distanceMap_.reset();
    map_.reset();
    emit ReadoutsChanged();
    emit DamageMapChanged();
    if (!source_)
        return;
    // A curve that failed is not left failed for good: it is tried again now, and its failure
    // line goes as it starts.
    if (!failures_[SizeLane].isEmpty() || !failures_[DistanceLane].isEmpty() ||
        !failures_[CheckLane].isEmpty())
        StartChoice();
    if (decoded_)
        StartReadouts();
}

// Stops the work but leaves the read-outs and map already delivered on show.
void TAnalysisController::CancelPreview()
{
    Cancel(ReadoutLane);
    Cancel(MapLane);
    emit ProgressChanged();
}

void TAnalysisController::SetMapCells(THeatMapCells cells)
{
    cells_ = cells;
    // The kept distances are painted again with the new cells, without another measurement.
    if (distanceMap_)
        StartMap();
}

// Sets a lane's failure line, or clears it with an empty message. The index is an int because
// LaneCount is valid too. An unchanged line emits nothing, so Begin and Cancel can clear without a
// check.
void TAnalysisController::Fail(int lane, const QString& message)
{
    if (failures_[size_t(lane)] == message)
        return;
    failures_[size_t(lane)] = message;
    emit FailureChanged();
}

// A refused picture comes before the lanes' failures, which are then taken in lane order.
QString TAnalysisController::Failure() const
{
    if (!failures_[LaneCount].isEmpty())
        return failures_[LaneCount];
    for (const QString& failure : failures_)
        if (!failure.isEmpty())
            return failure;
    return {};
}

void TAnalysisController::Finished(Lane lane)
{
    working_[size_t(lane)] = false;
    if (lane == DistanceLane) {
        // The choice's job ends (or fails) for its sizes and its check too.
        working_[SizeLane] = false;
        working_[CheckLane] = false;
    }
    emit ProgressChanged();
}

// Relaxed order is enough, as these are plain counts that no other data depends on.
void TAnalysisController::NoteWork()
{
    workReports_.fetch_add(1, std::memory_order_relaxed);
    if (std::this_thread::get_id() == windowThread_)
        workOnWindowThread_.fetch_add(1, std::memory_order_relaxed);
}

TAnalysisProgress TAnalysisController::ProgressOf(Lane lane)
{
    // Called from the engine's threads, often: store the fraction and post at most one update.
    return [this, lane](double fraction) {
        NoteWork();
        // Stored before the flag is tested: a report that finds an update already posted leaves
        // its fraction for that update to read. A hundred reports before the event loop runs thus
        // make one signal.
        fraction_[size_t(lane)].store(fraction);
        if (!progressPosted_.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the signal, so a report that comes while the listeners run
                    // posts a new update instead of being lost.
                    progressPosted_ = false;
                    emit ProgressChanged();
                },
                Qt::QueuedConnection);
    };
}

// Runs work in the lane's job; the function it returns is run later on the window thread, if the
// generation still holds. Exceptions end here: a failure becomes a delivery that sets the lane's
// line, and EAbort, caught ahead of std::exception, leaves the delivery empty.
void TAnalysisController::RunJob(Lane lane, uint64_t generation,
                                 const std::function<std::function<void()>()>& work)
{
    NoteWork();
    std::function<void()> deliver;
    try {
        deliver = work();
    } catch (const EAbort&) {
        // Cancelled: a newer job or Stop has taken its place; nothing to show.
    } catch (const std::exception& error) {
        // One line, whatever the message holds.
        const QString message = QString("The analysis failed: %1")
                                    .arg(QString::fromStdString(error.what()).simplified());
        deliver = [this, lane, message] { Fail(lane, message); };
    } catch (...) {
        deliver = [this, lane] { Fail(lane, "The analysis failed for an unknown reason"); };
    }
    QMetaObject::invokeMethod(
        this,
        [this, lane, generation, deliver = std::move(deliver)] {
            if (generation != generation_[size_t(lane)])
                return;  // superseded or stopped: stale
            if (deliver)
                deliver();
            // Comes after the delivery, so whoever hears this lane's last ProgressChanged finds
            // the results in place. It also runs for an empty delivery, or an aborted job of the
            // current generation would leave the lane busy.
            Finished(lane);
        },
        Qt::QueuedConnection);
}

// One job in DistanceLane does the sizes, the estimate and the check, and reports for three lanes.
// Cancelling the other two drops their flags and failure lines; SizeLane is marked working only
// after that, since Cancel would unmark it.
void TAnalysisController::StartChoice()
{
    const uint64_t generation = Begin(DistanceLane);
    Cancel(CheckLane);
    Cancel(SizeLane);
    std::optional<TSizeCurve> known;
    if (sizes_.Complete())
        known = sizes_;
    else
        working_[SizeLane] = true;
    distances_.clear();
    distancesKnown_ = false;
    check_.reset();
    suggestion_.reset();
    emit DistancesChanged();
    emit CheckChanged();
    lanes_[DistanceLane]->Submit([this, generation, source = source_, options = options_,
                                  goal = goal_, known,
                                  quality = sourceQuality_](const TCancelFlag& cancel) {
        RunJob(DistanceLane, generation, [&]() -> std::function<void()> {
            // Each stage's results onto its lane's state, on the window thread, while the
            // generation is still the current one.
            const auto post = [this, generation](std::function<void()> show) {
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, show = std::move(show)] {
                        if (generation == generation_[DistanceLane])
                            show();
                    },
                    Qt::QueuedConnection);
            };
            TQualityRequest request;
            request.Target = goal;
            request.Settings = options;
            request.Sizes = known;
            request.SourceQuality = quality;
            TQualityStages stages;
            stages.Sizes = [this, post](const TSizeCurve& curve) {
                post([this, curve] {
                    sizes_ = curve;
                    // A complete curve ends the size lane early, while the same job goes on to the
                    // later stages.
                    if (curve.Complete())
                        Finished(SizeLane);
                    emit SizesChanged();
                });
            };
            // Shows a first suggestion before the check is done; the final answer replaces it.
            stages.Estimate = [this, post](const std::vector<TDistancePoint>& points,
                                           const TSuggestion& estimate) {
                post([this, points, estimate] {
                    distances_ = points;
                    distancesKnown_ = true;
                    suggestion_ = estimate;
                    emit DistancesChanged();
                });
            };
            const TAnalysisProgress sizing = ProgressOf(SizeLane),
                                    estimating = ProgressOf(DistanceLane),
                                    checking = ProgressOf(CheckLane);
            // Progress may come from several engine threads, and the exchange lets just the first
            // Check report through. Until then CheckLane is not counted, so it does not pull the
            // mean down.
            std::atomic<bool> checkBegun{false};
            stages.Progress = [&, post](TQualityStage stage, double f) {
                if (stage == TQualityStage::Check && !checkBegun.exchange(true)) {
                    post([this] {
                        working_[CheckLane] = true;
                        emit ProgressChanged();
                    });
                }
                (stage == TQualityStage::Sizes   ? sizing
                 : stage == TQualityStage::Check ? checking
                                                 : estimating)(f);
            };
            TQualityAnswer answer = ChooseQuality(*source, request, cancel, stages);
            // Sets the whole final state, replacing what the stages showed. RunJob then finishes
            // DistanceLane itself.
            return [this, answer = std::move(answer)] {
                sizes_ = answer.Sizes;
                distances_ = answer.Distances;
                distancesKnown_ = true;
                check_ = answer.Check;
                suggestion_ = answer.Suggestion;
                Finished(SizeLane);
                Finished(CheckLane);
                emit SizesChanged();
                emit DistancesChanged();
                emit CheckChanged();
            };
        });
    });
}

namespace {

// The map is stored in the view first, because the painter is built from the view's own pointer.
// Needs a map that is not null.
std::shared_ptr<const TDamageMapView> MakeView(std::shared_ptr<const TDistanceMap> map,
                                               THeatMapCells cells)
{
    auto view = std::make_shared<TDamageMapView>();
    view->Map = std::move(map);
    view->Cells = cells;
    view->Painter = std::make_unique<THeatMapPainter>(view->Map->Width, view->Map->Height,
                                                      view->Map->Values, cells);
    view->Image = view->Painter->Render();
    return view;
}

}  // namespace

// Needs both a source and a decoded preview, as the job dereferences them; SetPreview checks for
// both.
void TAnalysisController::StartReadouts()
{
    const uint64_t generation = Begin(ReadoutLane);
    lanes_[ReadoutLane]->Submit([this, generation, source = source_, decoded = decoded_,
                                 options = options_, quality = previewQuality_,
                                 cells = cells_](const TCancelFlag& cancel) {
        RunJob(ReadoutLane, generation, [&]() -> std::function<void()> {
            // The preview's own decode follows the display options; only its size is read, to
            // refuse a preview that is not of this source.
            const QImage& shown = decoded->Image();
            const QImage& original = source->Image();
            // Sides are compared, not pixel counts: a 200 x 100 preview of a 100 x 200 source is
            // refused. RunJob turns the exception into the lane's failure line.
            if (shown.size() != original.size())
                throw EInvalidGraphicOperation(
                    "the preview is " + std::to_string(shown.width()) + " x " +
                    std::to_string(shown.height()) + " pixels, the source " +
                    std::to_string(original.width()) + " x " + std::to_string(original.height()));
            TReadouts readouts =
                MeasureReadoutsAt(*source, options, quality, true, cancel, ProgressOf(ReadoutLane));
            std::shared_ptr<const TDistanceMap> map;
            std::shared_ptr<const TDamageMapView> view;
            // The map moves into shared ownership, so copying the read-outs below does not copy
            // its values, and StartMap can paint from it later. With an empty map both pointers
            // stay null, and the delivery clears the map shown.
            if (!readouts.Map.Empty()) {
                map = std::make_shared<const TDistanceMap>(std::move(readouts.Map));
                readouts.Map = {};
                view = MakeView(map, cells);
            }
            return [this, readouts, map, view] {
                readouts_ = readouts;
                distanceMap_ = map;
                map_ = view;
                emit ReadoutsChanged();
                emit DamageMapChanged();
            };
        });
    });
}

// Needs distanceMap_ to be set, which SetMapCells checks. The job ignores its cancel flag: a
// superseded painting runs to its end and is dropped by its generation.
void TAnalysisController::StartMap()
{
    const uint64_t generation = Begin(MapLane);
    lanes_[MapLane]->Submit(
        [this, generation, map = distanceMap_, cells = cells_](const TCancelFlag&) {
            RunJob(MapLane, generation, [&]() -> std::function<void()> {
                auto view = MakeView(map, cells);
                return [this, view] {
                    map_ = view;
                    emit DamageMapChanged();
                };
            });
        });
}
