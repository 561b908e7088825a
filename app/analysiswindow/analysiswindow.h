// The quality-analysis window beside the main window: the quality plot, the read-outs of the
// current preview against its source, the suggested quality for a target distance, and the
// damage map. It follows the main window through two notifications (a new source, a finished
// preview) and answers back only as the quality bar would: a click on the plot moves the bar and
// ends the movement, so the main window previews exactly as after a scroll that comes to rest.
// With the window closed nothing runs.
#pragma once

#include "app/analysiswindow/analysiscontroller.h"
#include "app/analysiswindow/qualityplot.h"
#include "app/shared/texts.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QRadioButton;
class QScrollArea;
class TForm1;
class TScrollBar;

// Moves the bar to a quality the way a thumb dragged there and released does: the position
// with scPosition (its listener may change it), then the one end-of-scroll.
void ScrollQualityTo(TScrollBar& bar, int quality);

class TQualityPlotWidget : public QWidget {
    Q_OBJECT
public:
    explicit TQualityPlotWidget(QWidget* parent = nullptr);
    void SetData(const TQualityPlotData& data);
    const TQualityPlotData& Data() const { return data_; }
    // The plot's geometry in this widget (for tests and hit-testing).
    TQualityPlotPainter Painter() const { return TQualityPlotPainter(data_, rect()); }
    QSize sizeHint() const override { return {640, 300}; }

signals:
    void QualityChosen(int quality);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TQualityPlotData data_;
};

class TDamageMapWidget : public QWidget {
    Q_OBJECT
public:
    explicit TDamageMapWidget(QWidget* parent = nullptr);
    void SetView(std::shared_ptr<const TDamageMapView> view);
    const TDamageMapView* View() const { return view_.get(); }
    // The read-out for a point of the map, or "" outside it.
    QString TextAt(const QPoint& point) const;

signals:
    void Hovered(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::shared_ptr<const TDamageMapView> view_;
};

class TQualityAnalysisWindow : public QWidget {
    Q_OBJECT
public:
    explicit TQualityAnalysisWindow(TForm1& form);
    ~TQualityAnalysisWindow() override;

    // Shows the window, or brings it to the front when it is open.
    void ShowOrRaise();
    TAnalysisController& Controller() { return *controller_; }

    TQualityPlotWidget* Plot;
    std::vector<QLabel*> Readouts;
    QLabel* Suggestion;
    QLabel* SuggestionBasis;
    QDoubleSpinBox* Target;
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
    bool eventFilter(QObject* watched, QEvent* event) override;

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

    TForm1& form_;
    std::unique_ptr<TAnalysisController> controller_;
    int previewQuality_ = -1;
    qint64 previewBytes_ = 0;
    qint64 sourceKey_ = 0;
    bool sourceLoaded_ = false;
    bool previewShown_ = false;
    bool followPosted_ = false;
};

// Gives the main window its View menu, after File, with Quality Analysis (F2) and the window
// behind it (made hidden; it runs nothing until shown). The window is the main window's child.
TQualityAnalysisWindow* AttachQualityAnalysis(TForm1& form);
