// The quality-analysis window beside the main window: the quality plot, the read-outs of the
// current preview against its source, the suggested quality for a target distance, and the
// damage map. It follows the main window through its link (app/shared/mainwindowlink.h): two
// notifications (a new source, a finished preview) and the panes' pictures; it answers back only
// as the quality bar would: a click on the plot moves the bar and ends the movement, so the main
// window previews exactly as after a scroll that comes to rest.
// With the window closed nothing runs.
#pragma once

#include "app/analysiswindow/analysiscontroller.h"
#include "app/analysiswindow/damagemapwidget.h"
#include "app/analysiswindow/qualityplotwidget.h"
#include "app/shared/texts.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QLabel;
class QPushButton;
class QProgressBar;
class QRadioButton;
class QScrollArea;
class TMainWindowLink;

// What the suggestion stands on for a target of any kind, checked or not: the kind and value,
// whether the whole picture was measured (and the quality below it), an estimate otherwise, and a
// curve that does not fall steadily.
std::string GoalBasisText(const TSuggestion& suggestion, const TWholeCheck* check,
                          int currentQuality);
// The kinds the target box offers here, in its order (without butteraugli: SSIM and bytes).
std::vector<TTargetKind> OfferedTargetKinds();

// The search's answer with its settings: "Suggested: quality 71, 4:4:4, optimised: 212,431
// bytes, 38 % smaller than quality 90 as saved now".
std::string SettingsSuggestionText(const TSettingSearch& search);
// The searched settings' curves for the plots, each in its colour.
std::vector<TQualityPlotSeries> SearchSeries(const TSettingSearch& search);

// The size-against-distance view of the search (app/analysiswindow/sizedistanceplot.h).
class TSizeDistanceWidget : public QWidget {
public:
    explicit TSizeDistanceWidget(QWidget* parent = nullptr);
    void SetData(std::vector<TQualityPlotSeries> series, double target);
    const std::vector<TQualityPlotSeries>& Series() const { return series_; }
    QSize sizeHint() const override { return {640, 240}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TQualityPlotSeries> series_;
    double target_ = 0;
};

class TQualityAnalysisWindow : public QWidget {
    Q_OBJECT
public:
    explicit TQualityAnalysisWindow(TMainWindowLink& link);
    ~TQualityAnalysisWindow() override;

    // Shows the window, or brings it to the front when it is open.
    void ShowOrRaise();
    TAnalysisController& Controller() { return *controller_; }

    TQualityPlotWidget* Plot;
    std::vector<QLabel*> Readouts;
    QLabel* Suggestion;
    // "Use this quality": moves the main window's quality bar to the suggestion, as a click on
    // the plot there does; enabled while there is a suggestion.
    QPushButton* UseSuggestion;
    QLabel* SuggestionBasis;
    QComboBox* TargetKind;  // what the target is: a 3-norm, a max norm, an SSIM, a byte budget
    QLabel* TargetLabel;
    QDoubleSpinBox* Target;
    QLabel* CheckStatus;    // the whole-picture check of the suggestion, its own step
    QLabel* ReadoutsBasis;  // what the read-outs measure
    // The search over chroma and Huffman tables, its view, and the button that puts its answer
    // into the main window.
    QCheckBox* SearchBox;
    QPushButton* UseSettings;
    TSizeDistanceWidget* SizeDistance;
    QRadioButton* PerPixel;
    QRadioButton* PerBlock;
    QScrollArea* MapArea;
    TDamageMapWidget* Map;
    QLabel* MapReadout;
    QProgressBar* Progress;
    QLabel* Failure;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void OnSourceLoaded();
    void OnPreviewStarting();
    void OnPreviewShown(int quality, qint64 bytes);
    void ScheduleFollow();
    void Follow();
    void FollowSource();
    void FollowPreview();
    void ShowPlot();
    void ShowReadouts();
    void ShowProgress();
    void OnTargetKindChanged(int index);
    TTarget Goal() const;
    void UseSearchedSettings();

    TMainWindowLink& link_;
    int suggestedQuality_ = -1;  // the suggestion shown; -1: none
    std::unique_ptr<TAnalysisController> controller_;
    int previewQuality_ = -1;
    qint64 previewBytes_ = 0;
    qint64 sourceKey_ = 0;
    bool sourceLoaded_ = false;
    bool previewShown_ = false;
    bool followPosted_ = false;
    std::vector<double> kindValues_;  // the last value of each offered kind
};

// Gives the main window its View menu, after File, with Quality Analysis (F2) and the window
// behind it (made hidden; it runs nothing until shown). The window is the main window's child.
TQualityAnalysisWindow* AttachQualityAnalysis(TMainWindowLink& link);
