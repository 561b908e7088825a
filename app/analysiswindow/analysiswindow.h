// The quality-analysis window beside the main window: the quality plot, the read-outs of the
// current preview against its source, the suggested quality for a target distance, and the
// damage map. It follows the main window through its link (app/shared/mainwindowlink.h): two
// notifications (a new source, a finished preview) and the panes' pictures; it answers back only
// as the quality bar would: a click on the plot moves the bar and ends the movement, so the main
// window previews exactly as after a scroll that comes to rest.
// With the window closed nothing runs. Its layout, texts and first states live in
// analysiswindow.ui; what depends on the installed libjxl (the target kinds) is set here.
#pragma once

#include "app/analysiswindow/analysiscontroller.h"
#include "app/analysiswindow/analysistexts.h"
#include "app/analysiswindow/damagemapwidget.h"
#include "app/analysiswindow/qualityplotwidget.h"
#include "app/analysiswindow/sizedistancewidget.h"
#include "app/shared/texts.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class TMainWindowLink;

namespace Ui {
class TQualityAnalysisWindow;
}

class TQualityAnalysisWindow : public QWidget {
    Q_OBJECT
public:
    explicit TQualityAnalysisWindow(TMainWindowLink& link);
    ~TQualityAnalysisWindow() override;

    // Shows the window, or brings it to the front when it is open.
    void ShowOrRaise();
    TAnalysisController& Controller() { return *controller_; }
    // The target box as a target of the kind wants it: its decimals and step, and the values the
    // command line takes for the kind (app/shared/commandrules.h).
    static void SetTargetBoxFor(TTargetKind Kind, QDoubleSpinBox& Box);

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
    QLabel* CheckStatus;  // the whole-picture check of the suggestion, its own step
    // The codec's warning about the source's file (truncated or corrupt data), shown only then:
    // the figures are those of the picture as it decoded.
    QLabel* SourceWarning;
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
    void resizeEvent(QResizeEvent* event) override;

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
    void ShowSourceWarning();
    void OnTargetKindChanged(int index);
    TTarget Goal() const;
    void UseSearchedSettings();
    void ShowSearchTab(bool on);

    std::unique_ptr<Ui::TQualityAnalysisWindow> ui_;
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
    bool split_ = false;              // the panes have had their first shares
};

// Gives the main window its View menu, after File, with Quality Analysis (F2) and the window
// behind it (made hidden; it runs nothing until shown). The window is the main window's child.
TQualityAnalysisWindow* AttachQualityAnalysis(TMainWindowLink& link);
