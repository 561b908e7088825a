// What the analysis window's two plots (qualityplot.h, sizedistanceplot.h) share of their axes:
// the frame inside the margins, whole decades of bytes on a logarithmic axis, the steps of a
// linear distance axis, the texts of their ticks and the titles in their places. Plain painting
// on a QPainter, no widget.
#pragma once

#include <QColor>
#include <QMargins>
#include <QRect>
#include <QString>

#include <cstdint>
#include <utility>

class QPainter;

// The light lines across the frame at the ticks.
inline const QColor PlotGridColour{225, 225, 225};

// The frame inside the margins where the curves are drawn; the whole area when it is too small
// to leave room for them (at least 10 x 10).
QRect PlotFrame(const QRect& area, const QMargins& margins);

int64_t PowerOfTen(int exponent);
// The whole decades of bytes that hold every size from low to high (both positive): the high one
// at least a decade above the low one.
std::pair<int64_t, int64_t> WholeDecades(int64_t low, int64_t high);
// How far along an axis of the given length a value lies when the axis spans low to high on a
// logarithmic scale; a value below 1 counts as 1.
double LogAxisOffset(double value, double low, double high, double length);
// The same on a linear axis from 0 to high.
double LinearAxisOffset(double value, double high, double length);

// A linear distance axis: the top that holds the largest value with a tenth to spare, rounded up
// to a whole step (at least 1), and the step between its ticks.
double DistanceAxisTop(double largest);
double DistanceAxisStep(double top);

// "1 kB", "200 kB", "10 MB": bytes in the decimal units file sizes are given in.
QString BytesText(double bytes);
// A distance tick: "1", "1.5".
QString DistanceTickText(double distance);

// The ticks and labels of a distance axis from 0 to top, on the frame's left or right edge, in
// the painter's pen.
void PaintDistanceTicks(QPainter& painter, const QRect& frame, double top, Qt::Edge edge);
// A title under the ticks of the frame's bottom edge, centred.
void PaintTitleBelow(QPainter& painter, const QRect& frame, const QString& title);
// A title in a top corner of the whole area (left or right).
void PaintCornerTitle(QPainter& painter, const QRect& area, const QString& title, Qt::Edge edge);
