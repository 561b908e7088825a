// The size-against-distance view of the settings search: bytes across on a logarithmic axis, the
// distance up, one curve per encoder setting through the qualities where both are known. For any
// budget of bytes the lowest curve above it is the setting that damages least, and for any target
// the leftmost curve below it the one that costs least. Painted from plain numbers, like the
// quality plot, so that a test finds each point where the axes put it.
#pragma once

#include "app/analysiswindow/qualityplot.h"

#include <QRect>

#include <vector>

class TSizeDistancePainter {
public:
    TSizeDistancePainter(const std::vector<TQualityPlotSeries>& series, double target,
                         const QRect& area);

    void Paint(QPainter& painter) const;
    QRect Frame() const { return frame_; }
    double XOfBytes(int64_t bytes) const;
    double YOfDistance(double distance) const;
    // A setting's points, in quality order: (bytes, distance) where both are known.
    static std::vector<std::pair<int64_t, double>> Points(const TQualityPlotSeries& series);

private:
    const std::vector<TQualityPlotSeries>& series_;
    double target_;
    QRect area_;
    QRect frame_;
    double bytesLow_ = 1000, bytesHigh_ = 1e6;  // whole decades
    double distanceHigh_ = 4;
};
