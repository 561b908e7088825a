// The compare window's contents: its controls (layout, zoom, damage overlay and its opacity, the
// damage panel, "Next worst area"), the canvas, the overview and the damage scale. It is given
// the source as a bitmap that shares the pane's pixels, and either a finished preview or a change
// of the settings to make its own preview with.
//
// A change (ChangePreview) is shown in two steps. On the window thread, at once: the part on
// screen, compressed and decoded alone at the new settings (regionpreview.h), when the view is at
// 100 % or above and the settings let a part equal the whole preview (not for a grey picture
// decoded accurately: that step is skipped and the view waits for the whole). Then off the window
// thread, on a lane of its own: the whole preview at the same settings, for the size read-out and
// the damage map; when it arrives it takes the part's place (its pixels there are the part's: the
// view counts any that differ, and there should never be one). Every change, source, given preview
// or stop cancels the whole preview under way (the codec stops at its next row), and a result of
// an older change that still arrives is dropped: nothing of an older change is ever shown.
//
// The preview's damage map is measured off the window thread on another lane; a newer preview or
// source cancels the measurement under way, and a map is shown only with the preview it was
// measured on. It knows nothing of the main window: AttachCompareView (comparewindow.h) connects
// the two.
#pragma once

#include "analysis/analysis.h"
#include "app/compare/comparecanvas.h"
#include "app/compare/overview.h"
#include "app/compare/regionpreview.h"
#include "app/compare/worstareas.h"

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class TBitmap;
class TWorkLane;

class TCompareView : public QWidget {
    Q_OBJECT
public:
    explicit TCompareView(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~TCompareView() override;

    // A new source (or none): the view shows all of it and forgets the preview and its damage.
    void SetSource(std::shared_ptr<const TBitmap> source, const TAnalysisOptions& options);
    // New options for the same source (the damage of the next preview is measured with them).
    void SetOptions(const TAnalysisOptions& options) { options_ = options; }
    const TAnalysisOptions& Options() const { return options_; }
    // A finished preview of the current source at a quality (a change under way is cancelled).
    void SetPreview(std::shared_ptr<const TBitmap> decoded, int quality, int64_t bytes);
    // New settings for the preview of the current source: the part on screen now, the whole
    // preview off the window thread after it (see above).
    void ChangePreview(const TPreviewSettings& settings);
    // A whole preview of a change is being made.
    bool PreviewBusy() const { return wholeWorking_; }
    // While held, a whole preview that arrives waits, and is shown when the hold ends unless a
    // newer change, source or preview has taken its place (it is dropped then).
    void HoldWholePreviews(bool hold);
    // A preview is on its way: the damage of the shown one is no longer measured.
    void CancelDamage();
    // Nothing runs afterwards (the window closed); the pictures stay.
    void Stop();
    // Steps to the next of the worst areas of the damage map (measuring it first when needed).
    void NextWorstArea();

    const std::vector<TWorstArea>& WorstAreas() const { return worst_; }
    int WorstAreaIndex() const { return worstIndex_; }
    bool DamageBusy() const { return damageWorking_; }

    // What became of the changes' whole previews, for tests: begun on the lane (Started), stopped
    // by the cancel flag (Cancelled) or ended otherwise (Finished); of the finished, arrived after
    // a newer change and dropped (Dropped), shown (Shown) or arrived as a failure (Failed).
    struct TWholeCounts {
        int Started = 0;
        int Finished = 0;
        int Cancelled = 0;
        int Dropped = 0;
        int Shown = 0;
        int Failed = 0;
        // Every job begun has ended and every result has arrived.
        bool Settled() const
        {
            return Started == Finished + Cancelled && Finished == Dropped + Shown + Failed;
        }
    };
    TWholeCounts WholeCounts() const;
    // The latest change (1 for the first) and the change whose whole preview is shown (0: none,
    // or a preview given by SetPreview); the thread that made it; and how many pixels of the part
    // shown first it had to replace because they differed.
    uint64_t LatestChange() const { return change_; }
    uint64_t ShownChange() const { return shownChange_; }
    std::thread::id ShownThread() const { return shownThread_; }
    int64_t ShownDiffering() const { return shownDiffering_; }
    TCompareCanvas* Canvas;
    TCompareOverview* Overview;
    QComboBox* LayoutBox;
    QComboBox* ZoomBox;
    QCheckBox* Overlay;
    QSlider* Opacity;
    QCheckBox* DamagePanel;
    QPushButton* NextWorst;
    QLabel* Status;
    QProgressBar* Progress;

signals:
    // A damage map was measured and shown (or failed): for tests and the title.
    void DamageChanged();
    // The whole preview of the latest change was shown (or failed).
    void PreviewArrived();

private:
    void ShowPreview(std::shared_ptr<const TBitmap> decoded, int quality, int64_t bytes);
    void CancelWhole();
    // The part on screen at the settings, over the preview; false when that step does not apply.
    bool ShowRegion(const TPreviewSettings& settings);
    void ShowView();
    void ApplyDamageChoices();
    bool DamageWanted() const;
    void StartDamage();
    void GoToWorstArea();
    // The status line of a measured map, in place of a worst area's that no longer applies.
    void ShowMapLine();

    std::shared_ptr<const TBitmap> source_;
    std::shared_ptr<const TBitmap> decoded_;
    TAnalysisOptions options_;
    int quality_ = -1;
    int64_t bytes_ = 0;
    double firstZoom_ = 0;  // the zoom waiting for the next picture; 0: none (Fit)
    std::shared_ptr<const TDistanceMap> damage_;
    bool damageWorking_ = false;
    bool worstRequested_ = false;
    std::vector<TWorstArea> worst_;
    int worstIndex_ = -1;
    bool worstShown_ = false;  // the status line names the worst area visited
    uint64_t generation_ = 0;
    std::atomic<double> fraction_{0};
    std::atomic<bool> progressPosted_{false};
    // Progress from a lane's thread for the bar: the latest fraction, posted to the window thread
    // at most once until the window has shown it.
    TAnalysisProgress PostedProgress();
    // The changes: the latest, the one shown, and what their whole previews came to.
    uint64_t change_ = 0;
    bool wholeWorking_ = false;
    uint64_t shownChange_ = 0;
    std::thread::id shownThread_;
    int64_t shownDiffering_ = 0;
    std::atomic<int> wholeStarted_{0}, wholeFinished_{0}, wholeCancelled_{0};
    int wholeDropped_ = 0, wholeShown_ = 0, wholeFailed_ = 0;
    bool holdWhole_ = false;
    std::function<void()> heldWhole_;
    // Last: they go (and join) before what their jobs post into.
    std::unique_ptr<TWorkLane> lane_;       // the damage map
    std::unique_ptr<TWorkLane> wholeLane_;  // the whole preview of a change
};
