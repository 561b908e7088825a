/*
 * Draws one curve of distance against compressed size for each encoder setting. The constructor
 * scans the usable points once to fix both axes, and the two position methods then map values into
 * the frame for the ticks, the target line and the curves alike. The series are held by reference,
 * so the caller's vector must outlive the painter.
 */
#include "app/analysiswindow/sizedistanceplot.h"

#include "app/analysiswindow/plotaxes.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QMargins Margins(46, 22, 12, 34);  // left, top, right, bottom

}  // namespace

std::vector<std::pair<int64_t, double>> TSizeDistancePainter::Points(const TQualityPlotSeries& s)
{
    std::vector<std::pair<int64_t, double>> points;
    // The range test comes first because it guards the array index; a size of 0 means not known,
    // and that point is dropped.
    for (const auto& [q, d] : s.Distances)
        if (q >= 1 && q <= 100 && s.Bytes[size_t(q)] > 0)
            points.emplace_back(s.Bytes[size_t(q)], d);
    return points;
}

TSizeDistancePainter::TSizeDistancePainter(const std::vector<TQualityPlotSeries>& series,
                                           double target, const QRect& area)
    : series_(series), target_(target), area_(area)
{
    frame_ = PlotFrame(area, Margins);
    // Zero stands for no size seen yet, which is unambiguous because Points yields only positive
    // sizes.
    int64_t lo = 0, hi = 0;
    // Starting from the target lets it count towards the axis even when every curve lies below it.
    double top = std::max(target, 0.0);
    for (const TQualityPlotSeries& s : series)
        for (const auto& [b, d] : Points(s)) {
            lo = lo == 0 ? b : std::min(lo, b);
            hi = std::max(hi, b);
            top = std::max(top, d);
        }
    // With no points at all, the size axis keeps its default of 1000 to 1000000.
    if (hi > 0) {
        const auto [low, high] = WholeDecades(lo, hi);
        bytesLow_ = double(low);
        bytesHigh_ = double(high);
    }
    distanceHigh_ = DistanceAxisTop(top);
}

double TSizeDistancePainter::XOfBytes(int64_t bytes) const
{
    return frame_.left() + LogAxisOffset(double(bytes), bytesLow_, bytesHigh_, frame_.width() - 1);
}

double TSizeDistancePainter::YOfDistance(double distance) const
{
    return frame_.bottom() - LinearAxisOffset(distance, distanceHigh_, frame_.height() - 1);
}

void TSizeDistancePainter::Paint(QPainter& painter) const
{
    painter.save();
    painter.fillRect(area_, Qt::white);
    const QFontMetrics metrics(painter.font());
    painter.setPen(Qt::black);
    painter.drawRect(frame_);
    // Decades and their halves across; the distance's steps up.
    for (double b = bytesLow_; b <= bytesHigh_ * 1.0001; b *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double v = b * m;
            // The top decade gives only its first tick: with a top of 1000000, that value is drawn
            // and 2000000 ends the loop. The slight slack keeps rounding from losing the last
            // tick.
            if (v > bytesHigh_ * 1.0001)
                break;
            const double x = XOfBytes(int64_t(v));
            painter.setPen(PlotGridColour);
            painter.drawLine(QPointF(x, frame_.top()), QPointF(x, frame_.bottom()));
            painter.setPen(Qt::black);
            const QString text = BytesText(v);
            painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2.0,
                                     frame_.bottom() + 4 + metrics.ascent()),
                             text);
        }
    }
    PaintTitleBelow(painter, frame_, "size in bytes (log)");
    PaintDistanceTicks(painter, frame_, distanceHigh_, Qt::LeftEdge);
    PaintCornerTitle(painter, area_, "distance against size, one curve a setting", Qt::LeftEdge);

    // Set only after the tick labels and titles, which lie outside the frame. The few extra pixels
    // keep dots on the frame's edge whole.
    painter.setClipRect(frame_.adjusted(-4, -4, 5, 5));
    if (target_ > 0) {
        painter.setPen(QPen(TQualityPlotPainter::TargetColour, 1, Qt::DashLine));
        const double y = std::round(YOfDistance(target_));
        painter.drawLine(QPointF(frame_.left(), y), QPointF(frame_.right(), y));
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    double legendX = frame_.right() - 4, legendY = frame_.top() + 2 + metrics.ascent();
    for (const TQualityPlotSeries& s : series_) {
        const auto points = Points(s);
        QPainterPath path;
        for (size_t i = 0; i < points.size(); ++i) {
            const QPointF p(XOfBytes(points[i].first), YOfDistance(points[i].second));
            i == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        // The brush is still the previous setting's dot colour here, and would fill the area under
        // this curve.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(s.Colour, 2));
        painter.drawPath(path);
        painter.setBrush(s.Colour);
        for (const auto& [b, d] : points)
            painter.drawEllipse(QPointF(XOfBytes(b), YOfDistance(d)), 2.5, 2.5);
        // The legend down the right, each name in its curve's colour.
        const QString name = QString::fromStdString(s.Name);
        painter.setPen(s.Colour);
        painter.drawText(QPointF(legendX - metrics.horizontalAdvance(name), legendY), name);
        legendY += metrics.height();
    }
    painter.restore();
}
