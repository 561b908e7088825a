/*
 * Paints the quality plot: sizes on a logarithmic left axis and distances on a linear right axis,
 * over a shared quality axis. The constructor derives the frame and both value ranges from the
 * data once, and the coordinate functions and painting steps depend on them. Paint runs the steps
 * from back to front. QualityAtX goes the other way, from a pixel to a quality, and the free
 * functions at the end look up and word the values at one quality.
 */
#include "app/analysiswindow/qualityplot.h"

#include "app/analysiswindow/plotaxes.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace {

// The room outside the frame holds the byte labels on the left, the distance labels on the right,
// the corner titles above, and the quality labels with their title below.
const QMargins Margins(62, 22, 46, 34);  // left, top, right, bottom

}  // namespace

TQualityPlotPainter::TQualityPlotPainter(const TQualityPlotData& data, const QRect& area)
    : data_(data), area_(area)
{
    frame_ = PlotFrame(area, Margins);

    int64_t lo = 0, hi = 0;
    // A size of zero or less means there is none for that quality, so it must not pull the range
    // down. For the same reason lo == 0 can stand for "nothing taken yet".
    const auto take = [&](int64_t b) {
        if (b <= 0)
            return;
        lo = lo == 0 ? b : std::min(lo, b);
        hi = std::max(hi, b);
    };
    // Bytes is indexed by the quality itself, so it needs 101 entries; entry 0 is not read. The
    // series count too, so that their curves fit on the same axis.
    for (int q = 1; q <= 100; ++q) {
        take(data.Bytes[size_t(q)]);
        for (const TQualityPlotSeries& s : data.Series)
            take(s.Bytes[size_t(q)]);
    }
    // WholeDecades takes logarithms and needs positive sizes, so without any size the range keeps
    // its initial values.
    if (hi > 0)
        std::tie(bytesLow_, bytesHigh_) = WholeDecades(lo, hi);

    // Starting from the target keeps its line inside the frame even when it lies above the
    // measured distances. A negative target counts as 0.
    double top = std::max(data.TargetDistance, 0.0);
    for (const auto& [q, d] : data.Distances)
        top = std::max(top, d);
    for (const TQualityPlotSeries& s : data.Series)
        for (const auto& [q, d] : s.Distances)
            top = std::max(top, d);
    distanceHigh_ = DistanceAxisTop(top);
}

// Uses width - 1 because QRect's right() is left + width - 1, so quality 100 lands exactly on the
// right edge. With left 62 and width 401, quality 50 lies at 62 + 50 * 400 / 100 = 262.
double TQualityPlotPainter::XOfQuality(double quality) const
{
    return frame_.left() + quality * (frame_.width() - 1) / 100.0;
}

// The inverse of XOfQuality, rounded to the nearest whole quality. With left 62 and width 401, x =
// 263 gives 50.25 and so 50. Positions outside the frame clamp to 0 or 100.
int TQualityPlotPainter::QualityAtX(double x) const
{
    const double q = (x - frame_.left()) * 100.0 / (frame_.width() - 1);
    return std::clamp(int(std::lround(q)), 0, 100);
}

// Pixel rows grow downwards, so the offset is taken from the bottom. With a range of 1000 to
// 100000 and a frame 201 high, 10000 lies 100 pixels above the bottom.
double TQualityPlotPainter::YOfBytes(int64_t bytes) const
{
    return frame_.bottom() -
           LogAxisOffset(double(bytes), double(bytesLow_), double(bytesHigh_), frame_.height() - 1);
}

double TQualityPlotPainter::YOfDistance(double distance) const
{
    return frame_.bottom() - LinearAxisOffset(distance, distanceHigh_, frame_.height() - 1);
}

// The axes come before the clip because their labels and titles lie outside the frame. The clip
// reaches a few pixels past the frame so that dots and squares on its edge are not cut in half.
// The marks come last to stay visible above the curves, and restore() gives the caller back its
// clip, pen and brush.
void TQualityPlotPainter::Paint(QPainter& painter) const
{
    painter.save();
    painter.fillRect(area_, Qt::white);
    PaintAxes(painter);
    painter.setClipRect(frame_.adjusted(-4, -4, 5, 5));
    PaintSeries(painter);
    PaintCurves(painter);
    PaintMarks(painter);
    painter.restore();
}

void TQualityPlotPainter::PaintAxes(QPainter& painter) const
{
    const QFontMetrics metrics(painter.font());
    painter.setPen(PlotGridColour);
    // The grid leaves out 0 and 100, and the byte lines below leave out both end decades, since
    // the frame's own edges are drawn there.
    for (int q = 10; q < 100; q += 10)
        painter.drawLine(QPointF(XOfQuality(q), frame_.top()),
                         QPointF(XOfQuality(q), frame_.bottom()));
    for (int64_t b = bytesLow_ * 10; b < bytesHigh_; b *= 10)
        painter.drawLine(QPointF(frame_.left(), YOfBytes(b)), QPointF(frame_.right(), YOfBytes(b)));

    painter.setPen(Qt::black);
    painter.drawRect(frame_);
    for (int q = 0; q <= 100; q += 10) {
        const double x = XOfQuality(q);
        painter.drawLine(QPointF(x, frame_.bottom()), QPointF(x, frame_.bottom() + 3));
        const QString text = QString::number(q);
        painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2.0,
                                 frame_.bottom() + 4 + metrics.ascent()),
                         text);
    }
    PaintTitleBelow(painter, frame_, "quality");

    painter.setPen(SizeColour);
    for (int64_t b = bytesLow_; b <= bytesHigh_; b *= 10) {
        const double y = YOfBytes(b);
        painter.drawLine(QPointF(frame_.left() - 3, y), QPointF(frame_.left(), y));
        const QString text = BytesText(double(b));
        painter.drawText(QPointF(frame_.left() - 5 - metrics.horizontalAdvance(text),
                                 y + metrics.ascent() / 2.0 - 1),
                         text);
        // Leaves after the top decade's tick, before the loop multiplies again: with a top of
        // 10^18 the next value would not fit an int64_t.
        if (b > bytesHigh_ / 10)
            break;
    }
    PaintCornerTitle(painter, area_, "size in bytes (log)", Qt::LeftEdge);

    painter.setPen(DistanceColour);
    PaintDistanceTicks(painter, frame_, distanceHigh_, Qt::RightEdge);
    PaintCornerTitle(painter, area_,
                     QString::fromStdString(data_.DistanceName + data_.DistanceReference),
                     Qt::RightEdge);
}

void TQualityPlotPainter::PaintCurves(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath sizes;
    bool started = false;
    for (int q = 1; q <= 100; ++q) {
        const int64_t b = data_.Bytes[size_t(q)];
        // A quality without a size is skipped, not drawn as zero, so the line runs straight
        // between its neighbours. With sizes only at 40 and 50, one segment joins the two.
        if (b <= 0)
            continue;
        const QPointF p(XOfQuality(q), YOfBytes(b));
        if (started)
            sizes.lineTo(p);
        else
            sizes.moveTo(p);
        started = true;
    }
    painter.setPen(QPen(SizeColour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(sizes);

    QPainterPath distances;
    // Points are joined in stored order, so they must be sorted by quality or the line would
    // double back. DistanceAtQuality needs the same order.
    for (size_t i = 0; i < data_.Distances.size(); ++i) {
        const QPointF p(XOfQuality(data_.Distances[i].first),
                        YOfDistance(data_.Distances[i].second));
        if (i == 0)
            distances.moveTo(p);
        else
            distances.lineTo(p);
    }
    painter.setPen(QPen(DistanceColour, 2));
    painter.drawPath(distances);
    painter.setBrush(DistanceColour);
    for (const auto& [q, d] : data_.Distances)
        painter.drawEllipse(QPointF(XOfQuality(q), YOfDistance(d)), 2.5, 2.5);
    painter.setBrush(Qt::NoBrush);
    // Whole-picture values are hollow squares without a joining line, which sets them apart from
    // the sampled dots even at the same quality.
    for (const auto& [q, d] : data_.WholeDistances)
        painter.drawRect(QRectF(XOfQuality(q) - 4, YOfDistance(d) - 4, 8, 8));
    // Switched off again so that the upright and level lines of PaintMarks stay sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (!data_.Distances.empty()) {
        // The two kinds of point in words, so the line is never taken for the whole picture's.
        painter.setPen(QPen(DistanceColour, 1));
        const QFontMetrics metrics(painter.font());
        const QString legend =
            data_.WholeDistances.empty()
                ? QString("line: estimated from sampled tiles")
                : QString("line: estimated from sampled tiles; squares: the whole picture");
        painter.drawText(QPointF(frame_.left() + 4, frame_.bottom() - metrics.descent() - 2),
                         legend);
    }
}

QColor SeriesColour(size_t index)
{
    static const QColor colours[] = {{0, 114, 178},   {86, 180, 233}, {0, 158, 115},
                                     {120, 200, 160}, {213, 94, 0},   {230, 159, 0}};
    // Colours repeat from the seventh series on: index 6 gets the colour of index 0.
    return colours[index % 6];
}

// Runs before PaintCurves, so the main curves lie over these. Gaps in the sizes and the order of
// the distances follow the same rules as there.
void TQualityPlotPainter::PaintSeries(QPainter& painter) const
{
    // Sizes solid, distances dashed, each setting in its colour; the legend at the frame's top.
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFontMetrics metrics(painter.font());
    double legendX = frame_.left() + 4, legendY = frame_.top() + 2 + metrics.ascent();
    for (const TQualityPlotSeries& s : data_.Series) {
        QPainterPath sizes;
        bool started = false;
        for (int q = 1; q <= 100; ++q) {
            const int64_t b = s.Bytes[size_t(q)];
            if (b <= 0)
                continue;
            const QPointF p(XOfQuality(q), YOfBytes(b));
            started ? sizes.lineTo(p) : sizes.moveTo(p);
            started = true;
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(s.Colour, 1.5));
        painter.drawPath(sizes);
        QPainterPath distances;
        for (size_t i = 0; i < s.Distances.size(); ++i) {
            const QPointF p(XOfQuality(s.Distances[i].first), YOfDistance(s.Distances[i].second));
            i == 0 ? distances.moveTo(p) : distances.lineTo(p);
        }
        painter.setPen(QPen(s.Colour, 1.5, Qt::DashLine));
        painter.drawPath(distances);
        const QString name = QString::fromStdString(s.Name);
        // Wraps to a new row when the name would cross the right edge, but not when it is the
        // first on its row: a name wider than the frame would gain nothing and leave an empty row.
        if (legendX + metrics.horizontalAdvance(name) > frame_.right() &&
            legendX > frame_.left() + 4) {
            legendX = frame_.left() + 4;
            legendY += metrics.height();
        }
        painter.setPen(s.Colour);
        painter.drawText(QPointF(legendX, legendY), name);
        legendX += metrics.horizontalAdvance(name) + 12;
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void TQualityPlotPainter::PaintMarks(QPainter& painter) const
{
    // Each of the three marks is optional, and a value outside its range means it is absent. For
    // the target that is zero or less.
    if (data_.TargetDistance > 0) {
        QPen dashed(TargetColour, 1, Qt::DashLine);
        painter.setPen(dashed);
        // Rounding to a whole pixel gives the thin line one definite row.
        const double y = std::round(YOfDistance(data_.TargetDistance));
        painter.drawLine(QPointF(frame_.left(), y), QPointF(frame_.right(), y));
    }
    if (data_.CurrentQuality >= 0 && data_.CurrentQuality <= 100) {
        painter.setPen(QPen(CurrentColour, 1));
        const double x = std::round(XOfQuality(data_.CurrentQuality));
        painter.drawLine(QPointF(x, frame_.top()), QPointF(x, frame_.bottom()));
        const QString text = QString("current %1").arg(data_.CurrentQuality);
        const QFontMetrics metrics(painter.font());
        // The label moves to the left of the line when it would reach the right edge. With the
        // edge at 500 and a text 60 wide, a line at 450 would need 513, so the text starts at 387.
        const double left = x + 3 + metrics.horizontalAdvance(text) < frame_.right()
                                ? x + 3
                                : x - 3 - metrics.horizontalAdvance(text);
        painter.drawText(QPointF(left, frame_.top() + metrics.ascent() + 1), text);
    }
    // Starts at 1, unlike the current quality, because the value indexes Bytes, whose entry 0 is
    // not used.
    if (data_.SuggestedQuality >= 1 && data_.SuggestedQuality <= 100) {
        const int64_t b = data_.Bytes[size_t(data_.SuggestedQuality)];
        // The diamond sits on the size curve. While the size is unknown it rests on the frame's
        // bottom instead, 6 pixels up, which is its half height.
        const QPointF at(std::round(XOfQuality(data_.SuggestedQuality)),
                         std::round(b > 0 ? YOfBytes(b) : frame_.bottom() - 6));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(SuggestedColour, 1));
        painter.setBrush(SuggestedColour);
        const QPointF diamond[] = {at + QPointF(0, -6), at + QPointF(6, 0), at + QPointF(0, 6),
                                   at + QPointF(-6, 0)};
        painter.drawPolygon(diamond, 4);
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QString text = QString("suggested %1").arg(data_.SuggestedQuality);
        const QFontMetrics metrics(painter.font());
        // Centred over the diamond, but ending at least 2 pixels before the right edge. With the
        // edge at 500, a text 80 wide and the diamond at 480, it starts at 418 instead of 440.
        const double left = std::min(at.x() - metrics.horizontalAdvance(text) / 2.0,
                                     frame_.right() - 2.0 - metrics.horizontalAdvance(text));
        painter.drawText(QPointF(left, at.y() - 9), text);
    }
}

// The flag is true for a measured point and false for a value interpolated between two neighbours.
// Nothing is extrapolated: below the first point, above the last, or without points the result is
// empty.
std::optional<std::pair<double, bool>> DistanceAtQuality(const TQualityPlotData& data, int quality)
{
    const auto& points = data.Distances;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].first == quality)
            return std::pair{points[i].second, true};
        if (i > 0 && points[i - 1].first < quality && quality < points[i].first) {
            // With 3.0 at quality 40 and 2.0 at 60, quality 45 gives t = 0.25 and a distance of
            // 2.75. The strict comparisons above ensure that the divisor is positive.
            const double t =
                double(quality - points[i - 1].first) / (points[i].first - points[i - 1].first);
            return std::pair{points[i - 1].second + t * (points[i].second - points[i - 1].second),
                             false};
        }
    }
    return std::nullopt;
}

std::string PlotPointText(const TQualityPlotData& data, int quality)
{
    std::string text = "Quality " + std::to_string(quality) + ": ";
    // The codec takes quality 0 as 1, so the bar's lowest position costs what 1 costs.
    const int sized = quality == 0 ? 1 : quality;
    // The range check protects the index; a quality outside 1 to 100 reads as having no size.
    const int64_t bytes = sized >= 1 && sized <= 100 ? data.Bytes[size_t(sized)] : 0;
    text += bytes > 0 ? std::to_string(bytes) + " bytes" : "size not computed yet";
    if (quality == 0)
        text += " (compressed as quality 1)";
    const auto distance = DistanceAtQuality(data, quality);
    // A whole-picture value wins over the sampled one at the same quality. Only an exact match
    // counts, as these values are not interpolated.
    const auto whole = std::find_if(data.WholeDistances.begin(), data.WholeDistances.end(),
                                    [quality](const auto& p) { return p.first == quality; });
    if (whole != data.WholeDistances.end()) {
        char number[32];
        std::snprintf(number, sizeof number, "%.2f", whole->second);
        // DistanceReference follows the number directly, so any space between them has to be part
        // of that string.
        text += ", " + data.DistanceName + " " + number + data.DistanceReference +
                " on the whole picture";
    } else if (!distance) {
        text += ", " + data.DistanceName + " not measured here";
    } else {
        char number[32];
        std::snprintf(number, sizeof number, "%.2f", distance->first);
        // An interpolated 2.75 reads "about 2.75" and ends in "(between measured qualities)"; a
        // measured one stands without either.
        text += ", " + data.DistanceName + " " + (distance->second ? "" : "about ") + number +
                data.DistanceReference + (distance->second ? "" : " (between measured qualities)");
    }
    return text;
}
