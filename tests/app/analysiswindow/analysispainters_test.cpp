// The analysis window's painters rendered into images: every mark of the quality plot and of the
// size-against-distance view lies where its axes put it.
#include "app/analysiswindow/qualityplot.h"
#include "app/analysiswindow/sizedistanceplot.h"
#include "tests/support/pictures.h"

#include <QImage>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>

#include <cmath>

using testsupport::ColourDistance;

namespace {

// The image starts with undefined pixels, so Paint has to fill the background itself. It lays the
// plot out in image.rect(); a test that builds a second painter from the same data and rectangle
// gets the same axes, and can work out where a mark must lie.
QImage RenderPlot(const TQualityPlotData& data, const QSize& size = {600, 300})
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    TQualityPlotPainter(data, image.rect()).Paint(painter);
    return image;
}

// A size curve like a photo's: growing by about 3 % a quality, steeply above 90.
TQualityPlotData PhotoLikeData()
{
    TQualityPlotData data;
    // At 90 and below the second factor is 1, and from 91 it grows by 15 % a step without a jump.
    // Quality 1 comes to 4120 bytes and quality 100 to about 311,000, so the whole decades around
    // the curve run from 1000 to 1,000,000. Bytes[0] is left unset.
    for (int q = 1; q <= 100; ++q)
        data.Bytes[size_t(q)] =
            int64_t(4000 * std::pow(1.03, q) * (q > 90 ? std::pow(1.15, q - 90) : 1));
    data.Distances = {{10, 7.5}, {30, 4.0}, {50, 2.6}, {70, 1.8}, {80, 1.4}, {90, 0.9}, {100, 0.3}};
    data.CurrentQuality = 40;
    data.TargetDistance = 1.5;
    data.SuggestedQuality = 77;
    return data;
}

// Checks the axis functions alone, without painting: quality to x and back, the ends of the byte
// axis, and the distance axis that shares the frame.
TEST(QualityPlot, AxesMapQualitiesAndWholeDecadesBothWays)
{
    const TQualityPlotData data = PhotoLikeData();
    const TQualityPlotPainter plot(data, QRect(0, 0, 600, 300));
    // XOfQuality gives a fractional position, so the way back has to land on the same whole
    // quality for each of the 101 values; a click or a hover depends on it.
    for (int q = 0; q <= 100; ++q)
        EXPECT_EQ(plot.QualityAtX(plot.XOfQuality(q)), q);
    // Positions left or right of the frame are held to the ends of the scale, not carried on past
    // 0 or 100.
    EXPECT_EQ(plot.QualityAtX(-50), 0);
    EXPECT_EQ(plot.QualityAtX(5000), 100);

    EXPECT_LE(plot.BytesAxisLow(), data.Bytes[1]);
    EXPECT_GE(plot.BytesAxisHigh(), data.Bytes[100]);
    EXPECT_EQ(plot.BytesAxisLow(), 1000) << "whole decades around 4 kB .. 120 kB";
    EXPECT_EQ(plot.BytesAxisHigh(), 1000000);
    EXPECT_NEAR(plot.YOfBytes(plot.BytesAxisLow()), plot.Frame().bottom(), 1e-9);
    EXPECT_NEAR(plot.YOfBytes(plot.BytesAxisHigh()), plot.Frame().top(), 1.0);
    // The byte axis is logarithmic: 1000 to 10,000 takes the same height as 10,000 to 100,000. Y
    // grows downwards, so the smaller size has the larger y and both differences are positive.
    EXPECT_NEAR(plot.YOfBytes(10000) - plot.YOfBytes(100000),
                plot.YOfBytes(1000) - plot.YOfBytes(10000), 1e-9)
        << "each decade is as tall as the next";
    EXPECT_GE(plot.DistanceAxisHigh(), 7.5);
    EXPECT_NEAR(plot.YOfDistance(0), plot.Frame().bottom(), 1e-9);
}

// Paints once, then reads single pixels back at positions computed from the same axes. The
// straight lines and the marker must have their exact colour; the curves are smoothed and need
// only come close to theirs.
TEST(QualityPlot, DrawsTheCurvesAndEachMarkWhereTheAxesSay)
{
    const TQualityPlotData data = PhotoLikeData();
    const QImage image = RenderPlot(data);
    const TQualityPlotPainter plot(data, image.rect());
    const QRect frame = plot.Frame();

    // The current quality: a solid vertical line over the frame's height.
    const int xCurrent = int(std::lround(plot.XOfQuality(40)));
    // The frame's own top and bottom rows are left out. A tenth of the height may have another
    // colour, which leaves room for curves and lines that cross this column.
    int current = 0;
    for (int y = frame.top() + 1; y < frame.bottom(); ++y)
        current += image.pixelColor(xCurrent, y) == TQualityPlotPainter::CurrentColour;
    EXPECT_GT(current, frame.height() * 9 / 10);

    // The target distance: a dashed horizontal line, so both its colour and gaps along it.
    const int yTarget = int(std::lround(plot.YOfDistance(1.5)));
    // Each pixel of the row is counted either as the target's colour or as something else. The
    // bounds of a third and a fifth do not fix the dash pattern, but a solid line or a missing one
    // fails.
    int on = 0, off = 0;
    for (int x = frame.left() + 1; x < frame.right(); ++x)
        (image.pixelColor(x, yTarget) == TQualityPlotPainter::TargetColour ? on : off)++;
    EXPECT_GT(on, frame.width() / 3);
    EXPECT_GT(off, frame.width() / 5) << "the target line is dashed";

    // The suggestion: a marker on the size curve at its quality.
    const QPoint suggested(int(std::lround(plot.XOfQuality(77))),
                           int(std::lround(plot.YOfBytes(data.Bytes[77]))));
    EXPECT_EQ(image.pixelColor(suggested), TQualityPlotPainter::SuggestedColour);

    // The curves pass through their points (within the pen's width and smoothing).
    const auto near = [&](double x, double y, QColor colour) {
        // The best match in a window 3 pixels wide and 5 tall around the point; 1000 is the
        // starting value that the first closer pixel replaces.
        int best = 1000;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                best = std::min(best, ColourDistance(image.pixelColor(int(std::lround(x)) + dx,
                                                                      int(std::lround(y)) + dy),
                                                     colour));
        return best;
    };
    // These qualities keep clear of the vertical line at 40 and the marker at 77, either of which
    // could cover the size curve.
    for (int q : {5, 20, 60, 95})
        EXPECT_LT(near(plot.XOfQuality(q), plot.YOfBytes(data.Bytes[size_t(q)]),
                       TQualityPlotPainter::SizeColour),
                  60)
            << q;
    for (const auto& [q, d] : data.Distances)
        EXPECT_LT(
            near(plot.XOfQuality(q), plot.YOfDistance(d), TQualityPlotPainter::DistanceColour), 60)
            << q;
}

TEST(QualityPlot, CoarseCurveJoinsTheKnownQualitiesAndEmptyDataDrawsOnlyTheAxes)
{
    TQualityPlotData coarse;
    // The sizes are 10,000, 50,000 and 90,000 bytes. The qualities between them stay at zero,
    // which means not computed yet, so the curve has to skip them and not drop to the bottom.
    for (int q : {10, 50, 90})
        coarse.Bytes[size_t(q)] = 1000 * q;
    const QImage image = RenderPlot(coarse);
    const TQualityPlotPainter plot(coarse, image.rect());
    // Halfway between 10 and 50 on the axes' scale, the straight segment between them.
    const double x = (plot.XOfQuality(10) + plot.XOfQuality(50)) / 2;
    // The mean of two heights on a logarithmic axis is the geometric mean of the sizes: the
    // segment passes quality 30 at about 22,400 bytes, not at 30,000.
    const double y = (plot.YOfBytes(10000) + plot.YOfBytes(50000)) / 2;
    int best = 1000;
    for (int dy = -2; dy <= 2; ++dy)
        best = std::min(
            best, ColourDistance(image.pixelColor(int(std::lround(x)), int(std::lround(y)) + dy),
                                 TQualityPlotPainter::SizeColour));
    EXPECT_LT(best, 60);

    // With no sizes at all the painter must still find a frame and a scale to draw.
    const TQualityPlotData empty;
    const QImage blank = RenderPlot(empty);
    const QRect frame = TQualityPlotPainter(empty, blank.rect()).Frame();
    for (int yy = frame.top() + 1; yy < frame.bottom(); ++yy)
        for (int xx = frame.left() + 1; xx < frame.right(); ++xx) {
            const QColor c = blank.pixelColor(xx, yy);
            // White and the neutral grey of a grid pass because their red equals their green.
            // ASSERT stops at the first wrong pixel, so a stray curve gives one message and not
            // thousands.
            ASSERT_TRUE(c == Qt::white || c.red() == c.green())
                << "nothing but the grid at " << xx << "," << yy;
        }
}

TEST(QualityPlot, HoverTextGivesBytesAndDistanceWithTheirUnits)
{
    // Quality 40 lies halfway between the measured 30 (2.0) and 50 (1.0), hence about 1.50.
    // Nothing is extrapolated: 90 and 0 lie outside the measured range. Quality 0 takes its size
    // from Bytes[1], and 101 is past the scale and must read as unknown.
    TQualityPlotData data;
    data.Bytes[40] = 12345;
    data.Bytes[1] = 999;
    data.Distances = {{30, 2.0}, {50, 1.0}};
    // {quality, text}
    const std::pair<int, std::string> cases[] = {
        {40, "Quality 40: 12345 bytes, butteraugli 3-norm about 1.50 at 80 nits (between measured "
             "qualities)"},
        {50, "Quality 50: size not computed yet, butteraugli 3-norm 1.00 at 80 nits"},
        {90, "Quality 90: size not computed yet, butteraugli 3-norm not measured here"},
        {0, "Quality 0: 999 bytes (compressed as quality 1), butteraugli 3-norm not measured here"},
        {101, "Quality 101: size not computed yet, butteraugli 3-norm not measured here"},
    };
    for (const auto& [q, text] : cases)
        EXPECT_EQ(PlotPointText(data, q), text);
    // A quality measured on the whole picture reads that value, and says so.
    data.WholeDistances = {{50, 1.04}, {45, 1.21}};
    EXPECT_EQ(PlotPointText(data, 50), "Quality 50: size not computed yet, butteraugli 3-norm 1.04 "
                                       "at 80 nits on the whole picture");
    EXPECT_EQ(PlotPointText(data, 45), "Quality 45: size not computed yet, butteraugli 3-norm 1.21 "
                                       "at 80 nits on the whole picture");
}

// --- Damage map -----------------------------------------------------------------------------

// Two settings' curves: the second smaller at every quality (optimised tables), the same
// distances (the same pixels).
std::vector<TQualityPlotSeries> TwoSettings()
{
    std::vector<TQualityPlotSeries> series(2);
    for (size_t i = 0; i < 2; ++i) {
        series[i].Name = i ? "4:2:0, optimised" : "4:2:0, standard tables";
        series[i].Colour = SeriesColour(i);
        for (int q : {20, 40, 60, 80, 90, 95})
            series[i].Bytes[size_t(q)] = int64_t((i ? 7000 : 9000) * std::pow(1.04, q));
        series[i].Distances = {{20, 4.0}, {40, 2.8}, {60, 2.0}, {80, 1.3}, {90, 0.9}, {95, 0.6}};
    }
    series[1].Bytes[95] = 0;  // a distance without its size yet: no point
    return series;
}

TEST(SizeDistancePlot, EachSettingsPointsSitAtTheirBytesAndDistance)
{
    const auto series = TwoSettings();
    // Six qualities have a distance, but 95 has no size in the second setting, so five points
    // remain.
    EXPECT_EQ(TSizeDistancePainter::Points(series[1]).size(), 5u);
    QImage image(QSize(600, 300), QImage::Format_RGB32);
    QPainter painter(&image);
    const TSizeDistancePainter plot(series, 1.5, image.rect());
    plot.Paint(painter);
    // Painting has to be finished before the pixels are read.
    painter.end();
    // Bytes grow to the right, the distance upwards; the smaller setting lies to the left.
    EXPECT_LT(plot.XOfBytes(7000), plot.XOfBytes(9000));
    // Y grows downwards in the image, so the smaller distance has the larger y.
    EXPECT_GT(plot.YOfDistance(0.5), plot.YOfDistance(2.0));
    for (size_t i = 0; i < series.size(); ++i)
        for (const auto& [b, d] : TSizeDistancePainter::Points(series[i])) {
            int best = 1000;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    best = std::min(
                        best,
                        ColourDistance(image.pixelColor(int(std::lround(plot.XOfBytes(b))) + dx,
                                                        int(std::lround(plot.YOfDistance(d))) + dy),
                                       series[i].Colour));
            EXPECT_LT(best, 60) << series[i].Name << " at " << b << " bytes";
        }
}

TEST(QualityPlot, SearchedSettingsAreDrawnAsCurvesOfTheirOwnBesideTheMainOnes)
{
    // At quality 60 the three curves are well apart: about 23,600 bytes for the main one, 94,700
    // and 73,600 for the two settings. A colour found within a pixel of its point therefore
    // belongs to that setting's curve.
    TQualityPlotData data = PhotoLikeData();
    data.Series = TwoSettings();
    const QImage image = RenderPlot(data);
    const TQualityPlotPainter plot(data, image.rect());
    for (const TQualityPlotSeries& s : data.Series) {
        int best = 1000;
        for (int dy = -1; dy <= 1; ++dy)
            best = std::min(
                best,
                ColourDistance(image.pixelColor(int(std::lround(plot.XOfQuality(60))),
                                                int(std::lround(plot.YOfBytes(s.Bytes[60]))) + dy),
                               s.Colour));
        EXPECT_LT(best, 60) << s.Name;
    }
}

}  // namespace
