// The quality plot of the analysis window, painted from plain numbers: quality 0 to 100 across,
// the compressed size in bytes on a logarithmic axis at the left, the butteraugli 3-norm on a
// linear axis at the right, a line at the current quality, a dashed line at the target distance
// and a marker at the suggested quality. It holds no widget and no engine: a test renders it into
// a QImage and finds each mark where the axes say it must be.
#pragma once

#include <QColor>
#include <QRect>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QPainter;

// One encoder setting's curves (the settings search): the sizes known (the coarse pass and
// those near its answer) and the distances of its chroma setting.
struct TQualityPlotSeries {
    std::string Name;  // the settings in words, "4:4:4, optimised"
    std::array<int64_t, 101> Bytes{};
    std::vector<std::pair<int, double>> Distances;
    QColor Colour;
};

// A colour for each of up to six settings, told apart on white and by most colour-blind eyes.
QColor SeriesColour(size_t index);

struct TQualityPlotData {
    // Compressed size at each quality 1..100; 0 where not (yet) known. Index 0 is unused.
    std::array<int64_t, 101> Bytes{};
    // The 3-norm estimated from sampled tiles at some qualities, in increasing quality order
    // (drawn as dots on a line), and measured on the whole picture at a few (drawn as squares).
    std::vector<std::pair<int, double>> Distances;
    std::vector<std::pair<int, double>> WholeDistances;
    int CurrentQuality = -1;    // no line when outside 0..100
    double TargetDistance = 0;  // no dashed line when not positive
    int SuggestedQuality = 0;   // no marker when outside 1..100
    // What the right axis measures and its reference; another metric stands in where the
    // distance can't be measured.
    std::string DistanceName = "butteraugli 3-norm";
    std::string DistanceReference = " at 80 nits";
    // The searched settings' curves, thin, beside the main ones, with a legend of their names.
    std::vector<TQualityPlotSeries> Series;
};

class TQualityPlotPainter {
public:
    static inline const QColor SizeColour{0, 90, 200};
    static inline const QColor DistanceColour{210, 80, 0};
    static inline const QColor CurrentColour{0, 150, 60};
    static inline const QColor TargetColour{170, 0, 170};
    static inline const QColor SuggestedColour{220, 0, 0};

    TQualityPlotPainter(const TQualityPlotData& data, const QRect& area);

    void Paint(QPainter& painter) const;

    // The frame inside the margins where the curves are drawn.
    QRect Frame() const { return frame_; }
    double XOfQuality(double quality) const;
    // The nearest quality to a horizontal position, clamped to 0..100.
    int QualityAtX(double x) const;
    // Vertical positions; the size axis spans whole decades around the known sizes.
    double YOfBytes(int64_t bytes) const;
    double YOfDistance(double distance) const;
    int64_t BytesAxisLow() const { return bytesLow_; }
    int64_t BytesAxisHigh() const { return bytesHigh_; }
    double DistanceAxisHigh() const { return distanceHigh_; }

private:
    void PaintAxes(QPainter& painter) const;
    void PaintCurves(QPainter& painter) const;
    void PaintMarks(QPainter& painter) const;
    void PaintSeries(QPainter& painter) const;

    const TQualityPlotData& data_;
    QRect area_;
    QRect frame_;
    int64_t bytesLow_ = 1000;
    int64_t bytesHigh_ = 1000000;
    double distanceHigh_ = 4;
};

// The 3-norm at a quality: the measured value there, else the straight line between the measured
// qualities on either side; nothing outside the measured range. The bool says it was measured.
std::optional<std::pair<double, bool>> DistanceAtQuality(const TQualityPlotData& data, int quality);

// What hovering over a quality shows: quality, bytes and the distance, each with its unit, or
// saying in words what is not known yet.
std::string PlotPointText(const TQualityPlotData& data, int quality);
