/*
 * Keeps its own copy of the curves and target, and repaints them through a painter made for each
 * paint event.
 */
#include "app/analysiswindow/sizedistancewidget.h"

#include "app/analysiswindow/sizedistanceplot.h"

#include <QPainter>

#include <utility>

TSizeDistanceWidget::TSizeDistanceWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(360, 160);
}

void TSizeDistanceWidget::SetData(std::vector<TQualityPlotSeries> series, double target)
{
    series_ = std::move(series);
    target_ = target;
    update();
}

void TSizeDistanceWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The painter borrows the series, so it lives for this statement only.
    TSizeDistancePainter(series_, target_, rect()).Paint(painter);
}
