// The damage map that the analysis window and the compare view both show, painted from plain
// numbers: a butteraugli distance per pixel becomes a colour on one fixed scale (so two qualities
// and two windows can be compared by eye), either pixel by pixel or as the maximum of each 8 x 8
// block (the unit a JPEG encoder works in), with a legend that names the scale. No widget and no
// engine: tests render it into a QImage.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class QPainter;
class QPalette;

enum class THeatMapCells { PerPixel, PerBlock };

class THeatMapPainter {
public:
    // Distances at or above the top of the scale all get its last colour.
    static constexpr double ScaleTop = 6.0;
    static constexpr int BlockSize = 8;

    // Values: Width x Height distances, row-major; fewer values than that make an empty map.
    THeatMapPainter(int32_t width, int32_t height, std::span<const float> values,
                    THeatMapCells cells);

    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    // The map at natural size, one pixel per source pixel.
    QImage Render() const;
    // The distance the map shows at a pixel (its block's maximum per block); none outside.
    std::optional<float> ValueAt(int32_t x, int32_t y) const;

    static QColor ColourOf(double distance);
    // The colour bar with its ticks and the name of its unit, filling the rectangle; the lines
    // and labels in the palette's text colour (that of the widget the legend is drawn on).
    static void PaintLegend(QPainter& painter, const QRect& area, const QPalette& palette);

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::span<const float> values_;
    THeatMapCells cells_;
    int32_t blocksAcross_ = 0;
    std::vector<float> blockMaxima_;
};
