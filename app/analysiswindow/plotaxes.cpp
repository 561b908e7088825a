/*
 * Turns values into pixel offsets along an axis and paints the ticks and titles that go with them.
 * The offsets count from the axis origin, so a caller with a vertical axis subtracts them from the
 * frame's bottom. Ranges come first: WholeDecades and DistanceAxisTop widen the data to round
 * limits, and the offset functions then divide by those limits and rely on them not being
 * degenerate.
 */
#include "app/analysiswindow/plotaxes.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

QRect PlotFrame(const QRect& area, const QMargins& margins)
{
    const QRect frame = area.marginsRemoved(margins);
    // Margins wider than the area give a negative size. The fallback of at least 10 pixels keeps
    // width() - 1 and height() - 1 positive, which callers use as axis lengths and divisors.
    if (frame.width() < 10 || frame.height() < 10)
        return QRect(area.topLeft(),
                     QSize(std::max(area.width(), 10), std::max(area.height(), 10)));
    return frame;
}

// An exponent of 0 or less gives 1; above 18 the product would overflow.
int64_t PowerOfTen(int exponent)
{
    int64_t v = 1;
    for (int i = 0; i < exponent; ++i)
        v *= 10;
    return v;
}

std::pair<int64_t, int64_t> WholeDecades(int64_t low, int64_t high)
{
    const int lowExponent = int(std::floor(std::log10(double(low))));
    int highExponent = int(std::ceil(std::log10(double(high))));
    // Sizes from 2500 to 40000 give exponents 3 and 5, so 1000 to 100000. When both are exactly
    // 1000 the exponents are equal, and the extra decade keeps LogAxisOffset from dividing by
    // zero.
    if (highExponent <= lowExponent)
        highExponent = lowExponent + 1;
    // 10^18 is the last decade an int64_t holds.
    return {PowerOfTen(std::max(lowExponent, 0)), PowerOfTen(std::min(highExponent, 18))};
}

double LogAxisOffset(double value, double low, double high, double length)
{
    const double lo = std::log10(low), hi = std::log10(high);
    const double v = std::log10(std::max(value, 1.0));
    // On an axis from 1000 to 100000 that is 200 long, 10000 lies at (4 - 3) * 200 / 2 = 100.
    return (v - lo) * length / (hi - lo);
}

double LinearAxisOffset(double value, double high, double length) { return value * length / high; }

double DistanceAxisStep(double top) { return top <= 3 ? 0.5 : top <= 8 ? 1 : top <= 20 ? 2 : 5; }

double DistanceAxisTop(double largest)
{
    const double top = largest * 1.1;
    const double step = DistanceAxisStep(top);
    // A largest value of 2.9 becomes 3.19, takes step 1 and rounds up to 4. With no distances the
    // top is 1, so LinearAxisOffset has a divisor above zero.
    return std::max(1.0, std::ceil(top / step) * step);
}

QString BytesText(double bytes)
{
    static const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    int unit = 0;
    // The limit on unit keeps the index inside the table; larger amounts stay in TB with more
    // digits.
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    return QString("%1 %2").arg(std::lround(bytes)).arg(units[unit]);
}

QString DistanceTickText(double distance)
{
    return QString::number(distance, 'f', distance == std::floor(distance) ? 0 : 1);
}

void PaintDistanceTicks(QPainter& painter, const QRect& frame, double top, Qt::Edge edge)
{
    const QFontMetrics metrics(painter.font());
    // Gives the same step that DistanceAxisTop rounded to, because the limits 3, 8 and 20 are
    // whole multiples of their steps and rounding up cannot cross them.
    const double step = DistanceAxisStep(top);
    for (double d = 0; d <= top + 1e-9; d += step) {
        const double y = frame.bottom() - LinearAxisOffset(d, top, frame.height() - 1);
        const QString text = DistanceTickText(d);
        if (edge == Qt::RightEdge) {
            painter.drawLine(QPointF(frame.right(), y), QPointF(frame.right() + 3, y));
            painter.drawText(QPointF(frame.right() + 5, y + metrics.ascent() / 2.0 - 1), text);
        } else {
            painter.drawLine(QPointF(frame.left() - 3, y), QPointF(frame.left(), y));
            painter.drawText(QPointF(frame.left() - 5 - metrics.horizontalAdvance(text),
                                     y + metrics.ascent() / 2.0 - 1),
                             text);
        }
    }
}

void PaintTitleBelow(QPainter& painter, const QRect& frame, const QString& title)
{
    const QFontMetrics metrics(painter.font());
    // The baseline skips one text row, which the tick labels fill.
    painter.drawText(QPointF(frame.center().x() - metrics.horizontalAdvance(title) / 2.0,
                             frame.bottom() + 4 + metrics.height() + metrics.ascent()),
                     title);
}

void PaintCornerTitle(QPainter& painter, const QRect& area, const QString& title, Qt::Edge edge)
{
    const QFontMetrics metrics(painter.font());
    const double x = edge == Qt::RightEdge ? area.right() - 2 - metrics.horizontalAdvance(title)
                                           : area.left() + 2;
    painter.drawText(QPointF(x, area.top() + metrics.ascent() + 2), title);
}
