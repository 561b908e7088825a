/*
 * Shows the quality plot and turns pointer and key input into qualities. A fresh painter is built
 * from the stored data and the current size for each paint, hover and click, so hit-testing
 * follows the same axes as the drawing. A chosen quality is only emitted; the line moves when
 * SetData brings new data.
 */
#include "app/analysiswindow/qualityplotwidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

TQualityPlotWidget::TQualityPlotWidget(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // no figures.
    setMouseTracking(true);
    setMinimumSize(360, 200);
}

void TQualityPlotWidget::SetData(const TQualityPlotData& data)
{
    data_ = data;
    update();
}

void TQualityPlotWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Painter().Paint(painter);
    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TQualityPlotWidget::mouseMoveEvent(QMouseEvent* event)
{
    const int quality = Painter().QualityAtX(event->position().x());
    QToolTip::showText(event->globalPosition().toPoint(),
                       QString::fromStdString(PlotPointText(data_, quality)), this);
}

void TQualityPlotWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    emit QualityChosen(Painter().QualityAtX(event->position().x()));
}

void TQualityPlotWidget::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    // A negative current quality leaves nothing to step from.
    if (step == 0 || data_.CurrentQuality < 0)
        return QWidget::keyPressEvent(event);
    emit QualityChosen(std::clamp(data_.CurrentQuality + step, 0, 100));
}
