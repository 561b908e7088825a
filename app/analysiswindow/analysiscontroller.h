// The work behind the analysis window, kept off the window thread. Each kind of result has a
// lane (analysis/lanes.h): one worker thread of its own that runs the newest job it was given,
// cancelling the one it is running when a newer one arrives. The engine's calls block until done,
// so they run only there. Results come back to the window thread as posted calls and are taken only
// when their generation is still the current one, so a cancelled or superseded job never shows
// anything.
//
// The bitmaps a job reads share their pixels with the panes' bitmaps (QImage's implicit sharing):
// the commands replace the panes' bitmaps and never write into them, and a write through a row
// address would detach, so the pixels a job reads never change under it. The bitmaps are made on
// the window thread and a finished job is handed back there to be let go, so the last owner of a
// bitmap (and of an 8-bit bitmap's palette handle) is always the thread that made it.
#pragma once

#include "analysis/analysis.h"
#include "analysis/qualitychoice.h"
#include "analysis/lanes.h"
#include "app/shared/heatmap.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// A rendered damage map: the distances, the painter that knows each pixel's shown value, and the
// picture it made. Shared so the window can hold one while the next is made.
struct TDamageMapView {
    std::shared_ptr<const TDistanceMap> Map;
    THeatMapCells Cells = THeatMapCells::PerPixel;
    std::unique_ptr<THeatMapPainter> Painter;
    QImage Image;
};

class TAnalysisController : public QObject {
    Q_OBJECT
public:
    explicit TAnalysisController(QObject* parent = nullptr);
    ~TAnalysisController() override;

    // A new source or new options: the size and distance curves start again (and the read-outs
    // of the previous preview are dropped). A source above the engine's bound is refused with a
    // message and nothing runs.
    // sourceQuality: the quality the source's JPEG tables were scaled for, 0 when none (the
    // choice measures it and its neighbours beside the bracket).
    void SetSource(std::shared_ptr<const TBitmap> source, const TAnalysisOptions& options,
                   int sourceQuality = 0);
    // A new target distance: the distance curve starts again (it is refined near the target).
    void SetTarget(double target);
    // A new target of any kind: the distance curve starts again and the suggestion is checked on
    // the whole picture for it. A byte budget reads the exact size curve and needs no check.
    void SetGoal(const TTarget& goal);
    // A finished preview: the read-outs and damage map of its quality are measured against the
    // source, on the bytes Save As writes at that quality decoded with the accurate DCT (grey
    // with no dither), not on the preview's own decode, which follows the display options; and a
    // curve whose last job failed (a worker that died, say) starts again.
    void SetPreview(std::shared_ptr<const TBitmap> decoded, int quality, int64_t bytes);
    void SetMapCells(THeatMapCells cells);
    // Whether the search over chroma and Huffman tables runs beside the curves (off at first). On,
    // it starts again with every new source, options or target.
    void SetSearch(bool on);
    bool Searching() const { return searching_; }
    // The search's answer; the coarse pass only (no distances, no answer yet) while it runs.
    const std::optional<TSettingSearch>& Search() const { return search_; }
    bool SearchDone() const { return searchDone_; }
    // Cancels the read-outs and the map under way (a new preview is on its way); the shown ones
    // stay.
    void CancelPreview();
    // Cancels everything; results still on their way are dropped.
    void Stop();

    const TAnalysisOptions& Options() const { return options_; }
    bool HasSource() const { return source_ != nullptr; }
    // The threads (and workers) the analysis of the source runs on: fewer than AnalysisThreads()
    // when the picture does not fit with all of them in the memory budget.
    unsigned Threads() const;
    // A source is open but too large for the analysis (Failure says by how much).
    bool SourceRefused() const { return refused_; }
    // The distance curve's last job failed; it is tried again with the next preview or source.
    bool DistancesFailed() const { return !failures_[DistanceLane].isEmpty(); }
    const TSizeCurve& Sizes() const { return sizes_; }
    const std::vector<TDistancePoint>& Distances() const { return distances_; }
    bool DistancesKnown() const { return distancesKnown_; }
    const std::optional<TReadouts>& Readouts() const { return readouts_; }
    std::shared_ptr<const TDamageMapView> DamageMap() const { return map_; }
    double Target() const { return goal_.Value; }
    const TTarget& Goal() const { return goal_; }
    // The whole-picture check of the suggestion, once done for the current curve and goal.
    const std::optional<TWholeCheck>& Check() const { return check_; }
    // The quality choice's answer for the options and the goal: the estimate's while the check
    // runs (Estimate true), then the checked one; none before the estimate is known.
    const std::optional<TSuggestion>& Suggestion() const { return suggestion_; }
    // True while the check runs; its own progress, 0 to 1.
    bool Checking() const { return working_[CheckLane]; }
    double CheckProgress() const { return fraction_[CheckLane].load(); }
    int PreviewQuality() const { return previewQuality_; }
    // True while any lane works; Progress is the mean of the working lanes' fractions.
    bool Busy() const;
    double Progress() const;
    // The one line the window shows: the source's refusal, else the first failed lane's.
    QString Failure() const;
    // Where the work ran: how many of the lanes' jobs and of the engine's progress reports there
    // were, and how many of them ran on the thread that made the controller (the window thread):
    // none, for the window stays free while the engine works.
    int64_t WorkReports() const { return workReports_.load(); }
    int64_t WorkReportsOnWindowThread() const { return workOnWindowThread_.load(); }

signals:
    void SizesChanged();
    void DistancesChanged();
    void CheckChanged();
    void ReadoutsChanged();
    void DamageMapChanged();
    void SearchChanged();
    void ProgressChanged();
    void FailureChanged();

private:
    enum Lane { SizeLane, DistanceLane, CheckLane, ReadoutLane, MapLane, SearchLane, LaneCount };
    // Cancels a lane's job and drops whatever it still delivers.
    void Cancel(Lane lane);
    // Marks a lane as working on a new job and returns the job's generation.
    uint64_t Begin(Lane lane);
    // The quality choice for the options and goal (analysis/qualitychoice.h): its sizes, its
    // estimate and its check, each onto its own lane's state (the sizes, distance and check
    // lanes), run as one job on the distance lane.
    void StartChoice();
    void StartReadouts();
    void StartMap();
    void StartSearch();
    // Runs on a lane: calls work, posts its outcome if its generation is still current.
    void RunJob(Lane lane, uint64_t generation, const std::function<std::function<void()>()>& work);
    TAnalysisProgress ProgressOf(Lane lane);
    // A failure belongs to its lane (or, with LaneCount, to the source) and goes when that lane
    // starts again or is cancelled: a new preview does not show the old preview's failure.
    void Fail(int lane, const QString& message);
    void Finished(Lane lane);
    // Counts a job or a progress report on the thread it runs on.
    void NoteWork();

    std::shared_ptr<const TBitmap> source_;
    bool refused_ = false;
    TAnalysisOptions options_;
    int sourceQuality_ = 0;
    TTarget goal_ = DefaultTarget();
    std::shared_ptr<const TBitmap> decoded_;
    int previewQuality_ = -1;
    int64_t previewBytes_ = 0;
    THeatMapCells cells_ = THeatMapCells::PerPixel;

    TSizeCurve sizes_;
    std::vector<TDistancePoint> distances_;
    bool distancesKnown_ = false;
    std::optional<TWholeCheck> check_;
    std::optional<TSuggestion> suggestion_;
    std::optional<TReadouts> readouts_;
    bool searching_ = false;
    std::optional<TSettingSearch> search_;
    bool searchDone_ = false;
    std::shared_ptr<const TDistanceMap> distanceMap_;
    std::shared_ptr<const TDamageMapView> map_;
    std::array<QString, LaneCount + 1> failures_;

    std::array<uint64_t, LaneCount> generation_{};
    std::array<bool, LaneCount> working_{};
    std::array<std::atomic<double>, LaneCount> fraction_{};
    std::atomic<bool> progressPosted_{false};
    const std::thread::id windowThread_ = std::this_thread::get_id();
    std::atomic<int64_t> workReports_{0};
    std::atomic<int64_t> workOnWindowThread_{0};
    // Last: the lanes go (and join their threads) before anything their jobs post into.
    std::array<std::unique_ptr<TWorkLane>, LaneCount> lanes_;
};
