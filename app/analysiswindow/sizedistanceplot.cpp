#include "app/analysiswindow/sizedistanceplot.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int LeftMargin = 46;
constexpr int RightMargin = 12;
constexpr int TopMargin = 22;
constexpr int BottomMargin = 34;

QString BytesText(double bytes)
{
    static const char* units[] = {"B", "kB", "MB", "GB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 3) {
        bytes /= 1000;
        ++unit;
    }
    return QString("%1 %2").arg(std::lround(bytes)).arg(units[unit]);
}

}  // namespace

std::vector<std::pair<int64_t, double>> TSizeDistancePainter::Points(const TQualityPlotSeries& s)
{
    std::vector<std::pair<int64_t, double>> points;
    for (const auto& [q, d] : s.Distances)
        if (q >= 1 && q <= 100 && s.Bytes[size_t(q)] > 0)
            points.emplace_back(s.Bytes[size_t(q)], d);
    return points;
}

TSizeDistancePainter::TSizeDistancePainter(const std::vector<TQualityPlotSeries>& series,
                                           double target, const QRect& area)
    : series_(series), target_(target), area_(area)
{
    frame_ = area.adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
    if (frame_.width() < 10 || frame_.height() < 10)
        frame_ =
            QRect(area.topLeft(), QSize(std::max(area.width(), 10), std::max(area.height(), 10)));
    double lo = 0, hi = 0, top = std::max(target, 0.0);
    for (const TQualityPlotSeries& s : series)
        for (const auto& [b, d] : Points(s)) {
            lo = lo == 0 ? double(b) : std::min(lo, double(b));
            hi = std::max(hi, double(b));
            top = std::max(top, d);
        }
    if (hi > 0) {
        bytesLow_ = std::pow(10.0, std::floor(std::log10(lo)));
        bytesHigh_ = std::pow(10.0, std::max(std::ceil(std::log10(hi)), std::log10(bytesLow_) + 1));
    }
    top *= 1.1;
    const double step = top <= 3 ? 0.5 : top <= 8 ? 1 : top <= 20 ? 2 : 5;
    distanceHigh_ = std::max(1.0, std::ceil(top / step) * step);
}

double TSizeDistancePainter::XOfBytes(int64_t bytes) const
{
    const double lo = std::log10(bytesLow_), hi = std::log10(bytesHigh_);
    const double v = std::log10(double(std::max<int64_t>(bytes, 1)));
    return frame_.left() + (v - lo) * (frame_.width() - 1) / (hi - lo);
}

double TSizeDistancePainter::YOfDistance(double distance) const
{
    return frame_.bottom() - distance * (frame_.height() - 1) / distanceHigh_;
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
            if (v > bytesHigh_ * 1.0001)
                break;
            const double x = XOfBytes(int64_t(v));
            painter.setPen(QColor(225, 225, 225));
            painter.drawLine(QPointF(x, frame_.top()), QPointF(x, frame_.bottom()));
            painter.setPen(Qt::black);
            const QString text = BytesText(v);
            painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2.0,
                                     frame_.bottom() + 4 + metrics.ascent()),
                             text);
        }
    }
    const QString across = "size in bytes (log)";
    painter.drawText(QPointF(frame_.center().x() - metrics.horizontalAdvance(across) / 2.0,
                             frame_.bottom() + 4 + metrics.height() + metrics.ascent()),
                     across);
    const double step = distanceHigh_ <= 3    ? 0.5
                        : distanceHigh_ <= 8  ? 1
                        : distanceHigh_ <= 20 ? 2
                                              : 5;
    for (double d = 0; d <= distanceHigh_ + 1e-9; d += step) {
        const double y = YOfDistance(d);
        painter.drawLine(QPointF(frame_.left() - 3, y), QPointF(frame_.left(), y));
        const QString text = QString::number(d, 'f', d == std::floor(d) ? 0 : 1);
        painter.drawText(QPointF(frame_.left() - 5 - metrics.horizontalAdvance(text),
                                 y + metrics.ascent() / 2.0 - 1),
                         text);
    }
    painter.drawText(QPointF(area_.left() + 2, area_.top() + metrics.ascent() + 2),
                     "distance against size, one curve a setting");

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
