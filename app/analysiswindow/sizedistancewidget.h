// The size-against-distance view of the settings search as a widget: the painter's picture
// (sizedistanceplot.h) of the searched settings' curves and the target.
#pragma once

#include "app/analysiswindow/qualityplot.h"

#include <QWidget>

#include <vector>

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
