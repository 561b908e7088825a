/*
 * Turns a grid of distances into colours on a fixed scale, and gives them back as an image, a
 * single reading or a legend. The constructor checks the sizes and, for block cells, reduces the
 * grid to block maxima once. Render and ValueAt then read the same store, so a reading is the
 * number its pixel's colour came from. Per-pixel cells stay a view of the caller's floats, which
 * must outlive the painter.
 */
#include "app/shared/heatmap.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The scale's stops: dark where nothing shows, green around 1 (the usual "hard to see" bound),
// yellow at the default target 1.5, red where the damage is plain, magenta at the top. No end is
// white or black-on-black: white reads as "nothing" on a light desktop, and the labels take the
// palette's text colour, so the scale reads on light and dark themes alike.
struct Stop {
    double distance;
    QColor colour;
};
// Distances must rise strictly from 0 to ScaleTop: ColourOf divides by the gap between neighbours,
// and the legend places each stop at distance / ScaleTop.
const std::array<Stop, 7> Stops = {{
    {0.0, QColor(16, 16, 48)},
    {0.5, QColor(40, 70, 210)},
    {1.0, QColor(0, 170, 90)},
    {1.5, QColor(240, 220, 0)},
    {3.0, QColor(245, 120, 0)},
    {4.5, QColor(210, 0, 0)},
    {6.0, QColor(190, 0, 190)},
}};

// One step is 6 / 1024, about 0.006 of distance; the table has one entry more, so that ScaleTop
// itself has an index.
constexpr int TableSize = 1024;

// Colours at TableSize steps over the scale, so rendering a 12-megapixel map is one lookup a pixel.
const std::array<QRgb, TableSize + 1>& ColourTable()
{
    static const auto table = [] {
        std::array<QRgb, TableSize + 1> t{};
        for (int i = 0; i <= TableSize; ++i)
            t[size_t(i)] =
                THeatMapPainter::ColourOf(i * THeatMapPainter::ScaleTop / TableSize).rgb();
        return t;
    }();
    return table;
}

}  // namespace

THeatMapPainter::THeatMapPainter(int32_t width, int32_t height, std::span<const float> values,
                                 THeatMapCells cells)
    : cells_(cells)
{
    // A refused grid leaves both sizes at 0, which is what Empty tests. The signs are checked
    // before the casts, and the product is taken in size_t so that it can't overflow int32_t.
    if (width <= 0 || height <= 0 || values.size() < size_t(width) * size_t(height))
        return;
    width_ = width;
    height_ = height;
    values_ = values;
    if (cells != THeatMapCells::PerBlock)
        return;
    // Rounded up, so a partial block at the edge counts: width 17 gives (17 + 7) / 8 = 3 blocks,
    // the last one pixel wide.
    blocksAcross_ = (width + BlockSize - 1) / BlockSize;
    const int32_t blocksDown = (height + BlockSize - 1) / BlockSize;
    // Maxima start at 0, so negatives never show in a block; NaN doesn't either, as std::max keeps
    // its first argument when the comparison fails.
    blockMaxima_.assign(size_t(blocksAcross_) * size_t(blocksDown), 0.0f);
    for (int32_t y = 0; y < height; ++y) {
        float* row = blockMaxima_.data() + size_t(y / BlockSize) * size_t(blocksAcross_);
        const float* v = values.data() + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x)
            row[x / BlockSize] = std::max(row[x / BlockSize], v[x]);
    }
}

std::optional<float> THeatMapPainter::ValueAt(int32_t x, int32_t y) const
{
    if (Empty() || x < 0 || y < 0 || x >= width_ || y >= height_)
        return std::nullopt;
    if (cells_ == THeatMapCells::PerBlock)
        return blockMaxima_[size_t(y / BlockSize) * size_t(blocksAcross_) + size_t(x / BlockSize)];
    // The raw value, not clamped to the scale: 9.0 is returned as 9.0 though it is painted as 6.0.
    return values_[size_t(y) * size_t(width_) + size_t(x)];
}

QImage THeatMapPainter::Render() const
{
    if (Empty())
        return {};
    QImage image(width_, height_, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const auto& table = ColourTable();
    const auto colour = [&table](float d) {
        // NaN and negatives count as no damage; the engine never makes them, a bad map might.
        const double clamped = std::isnan(d) ? 0.0 : std::clamp(double(d), 0.0, ScaleTop);
        // For example, 1.5 * 1024 / 6 is entry 256. The clamp holds the index within 0 to 1024.
        return table[size_t(std::lround(clamped * TableSize / ScaleTop))];
    };
    for (int32_t y = 0; y < height_; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (cells_ == THeatMapCells::PerBlock) {
            const float* blocks =
                blockMaxima_.data() + size_t(y / BlockSize) * size_t(blocksAcross_);
            for (int32_t x = 0; x < width_; ++x)
                out[x] = colour(blocks[x / BlockSize]);
        } else {
            const float* v = values_.data() + size_t(y) * size_t(width_);
            for (int32_t x = 0; x < width_; ++x)
                out[x] = colour(v[x]);
        }
    }
    return image;
}

QColor THeatMapPainter::ColourOf(double distance)
{
    // Written as a negation so that NaN, which fails every comparison, also gets the first colour.
    if (!(distance > Stops.front().distance))
        return Stops.front().colour;
    for (size_t i = 1; i < Stops.size(); ++i) {
        if (distance <= Stops[i].distance) {
            // Linear between two stops: 2.25 lies halfway from 1.5 to 3.0, so t is 0.5 and the
            // colour (243, 170, 0).
            const double t =
                (distance - Stops[i - 1].distance) / (Stops[i].distance - Stops[i - 1].distance);
            const QColor& a = Stops[i - 1].colour;
            const QColor& b = Stops[i].colour;
            return QColor(int(std::lround(a.red() + t * (b.red() - a.red()))),
                          int(std::lround(a.green() + t * (b.green() - a.green()))),
                          int(std::lround(a.blue() + t * (b.blue() - a.blue()))));
        }
    }
    return Stops.back().colour;
}

void THeatMapPainter::PaintLegend(QPainter& painter, const QRect& area, const QPalette& palette)
{
    painter.save();
    const QFontMetrics metrics(painter.font());
    const int barHeight = std::max(6, area.height() - 2 * metrics.height() - 4);
    const QRect bar(area.left() + 4, area.top() + 2, area.width() - 8, barHeight);
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    for (const Stop& s : Stops)
        gradient.setColorAt(s.distance / ScaleTop, s.colour);
    painter.fillRect(bar, gradient);
    painter.setPen(palette.color(QPalette::WindowText));
    // A one-pixel outline reaches one pixel past the rectangle's width and height, hence the
    // shrinking.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    for (int d = 0; d <= int(ScaleTop); ++d) {
        // Scaled by width - 1 so that the last tick falls on the bar's last pixel column.
        const int x = bar.left() + int(std::lround(d * (bar.width() - 1) / ScaleTop));
        painter.drawLine(x, bar.bottom(), x, bar.bottom() + 3);
        const QString text = d == int(ScaleTop) ? QString("%1+").arg(d) : QString::number(d);
        const int w = metrics.horizontalAdvance(text);
        painter.drawText(std::clamp(x - w / 2, area.left(), area.right() - w),
                         bar.bottom() + 4 + metrics.ascent(), text);
    }
    painter.drawText(area.left() + 4, bar.bottom() + 4 + metrics.height() + metrics.ascent(),
                     "butteraugli distance at 80 nits against the source (below 1: hard to see)");
    painter.restore();
}
