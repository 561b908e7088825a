// The quality plot as a widget: the painter's picture of the curves (qualityplot.h), a tooltip
// with the figures under the pointer, and a quality chosen by a click or the arrow keys.
#pragma once

#include "app/analysiswindow/qualityplot.h"

#include <QWidget>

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
