/*
 * Shows a shared, read-only map image at one widget pixel per image pixel and turns pointer
 * positions into read-out text. SetView swaps the view and resizes the widget. From then on
 * painting and TextAt use widget coordinates directly as image coordinates. Pointer moves pass
 * through TextAt and leave as the Hovered signal. The legend shares nothing with the map's state
 * and leaves its drawing to THeatMapPainter.
 */
#include "app/analysiswindow/damagemapwidget.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

TDamageMapWidget::TDamageMapWidget(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt delivers move events only while a button is held, and the read-out
    // would not follow a plain hover.
    setMouseTracking(true);
    resize(0, 0);
}

void TDamageMapWidget::SetView(std::shared_ptr<const TDamageMapView> view)
{
    view_ = std::move(view);
    // A null view shrinks the widget to nothing, and paintEvent and TextAt both test for it.
    resize(view_ ? view_->Image.size() : QSize(0, 0));
    update();
}

QString TDamageMapWidget::TextAt(const QPoint& point) const
{
    if (!view_ || !view_->Painter)
        return {};
    const auto value = view_->Painter->ValueAt(point.x(), point.y());
    if (!value)
        return {};
    const char* what = view_->Cells == THeatMapCells::PerBlock ? "Largest distance in the block at"
                                                               : "Distance at";
    return QString("%1 (%2, %3): %4 at 80 nits")
        .arg(what)
        .arg(point.x())
        .arg(point.y())
        .arg(double(*value), 0, 'f', 2);
}

void TDamageMapWidget::paintEvent(QPaintEvent* event)
{
    if (!view_)
        return;
    QPainter painter(this);
    // Only the exposed part: a 12-megapixel map is drawn a piece at a time as it scrolls.
    const QRect part = event->rect() & view_->Image.rect();
    painter.drawImage(part.topLeft(), view_->Image, part);
}

void TDamageMapWidget::mouseMoveEvent(QMouseEvent* event)
{
    emit Hovered(TextAt(event->position().toPoint()));
}

// The empty text lets a listener clear the read-out once the pointer has gone.
void TDamageMapWidget::leaveEvent(QEvent*) { emit Hovered({}); }

TDamageLegend::TDamageLegend(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(3 * fontMetrics().height() + 8);
}

void TDamageLegend::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    THeatMapPainter::PaintLegend(painter, rect(), palette());
}
