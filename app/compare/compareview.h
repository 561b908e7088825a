// The compare window's contents: its controls (layout, zoom, damage overlay and its opacity, the
// damage panel, "Next worst area"), the canvas, the overview and the damage scale. It is given
// the source and each finished preview as bitmaps that share the panes' pixels, and measures the
// preview's damage map off the window thread on a lane of its own; a newer preview or source
// cancels the measurement under way, and a map is shown only with the preview it was measured on.
// It knows nothing of the main window: AttachCompareView (comparewindow.h) connects the two.
#pragma once

#include "analysis/analysis.h"
#include "app/compare/comparecanvas.h"
#include "app/compare/overview.h"
#include "app/compare/worstareas.h"

#include <QWidget>

#include <atomic>
#include <memory>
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
    // A finished preview of the current source at a quality.
    void SetPreview(std::shared_ptr<const TBitmap> decoded, int quality, int64_t bytes);
    // A preview is on its way: the damage of the shown one is no longer measured.
    void CancelDamage();
    // Nothing runs afterwards (the window closed); the pictures stay.
    void Stop();
    // Steps to the next of the worst areas of the damage map (measuring it first when needed).
    void NextWorstArea();

    const std::vector<TWorstArea>& WorstAreas() const { return worst_; }
    int WorstAreaIndex() const { return worstIndex_; }
    bool DamageBusy() const { return damageWorking_; }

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

private:
    void ShowView();
    void ApplyDamageChoices();
    bool DamageWanted() const;
    void StartDamage();
    void GoToWorstArea();

    std::shared_ptr<const TBitmap> source_;
    std::shared_ptr<const TBitmap> decoded_;
    TAnalysisOptions options_;
    int quality_ = -1;
    int64_t bytes_ = 0;
    std::shared_ptr<const TDistanceMap> damage_;
    bool damageWorking_ = false;
    bool worstRequested_ = false;
    std::vector<TWorstArea> worst_;
    int worstIndex_ = -1;
    uint64_t generation_ = 0;
    std::atomic<double> fraction_{0};
    std::atomic<bool> progressPosted_{false};
    std::unique_ptr<TWorkLane> lane_;  // last: it goes (and joins) before what its jobs post into
};
