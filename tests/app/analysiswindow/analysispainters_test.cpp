// The analysis window's painters rendered into images: every mark of the quality plot lies where
// its axes put it, and the damage map shows each distance (or its block's maximum) in the colour
// of its scale.
#include "app/analysiswindow/heatmap.h"
#include "app/analysiswindow/qualityplot.h"
#include "app/analysiswindow/sizedistanceplot.h"

#include <QImage>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>

#include <cmath>

namespace {

QImage RenderPlot(const TQualityPlotData& data, const QSize& size = {600, 300})
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    TQualityPlotPainter(data, image.rect()).Paint(painter);
    return image;
}

int ColourDistance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// A size curve like a photo's: growing by about 3 % a quality, steeply above 90.
TQualityPlotData PhotoLikeData()
{
    TQualityPlotData data;
    for (int q = 1; q <= 100; ++q)
        data.Bytes[size_t(q)] =
            int64_t(4000 * std::pow(1.03, q) * (q > 90 ? std::pow(1.15, q - 90) : 1));
    data.Distances = {{10, 7.5}, {30, 4.0}, {50, 2.6}, {70, 1.8}, {80, 1.4}, {90, 0.9}, {100, 0.3}};
    data.CurrentQuality = 40;
    data.TargetDistance = 1.5;
    data.SuggestedQuality = 77;
    return data;
}

TEST(QualityPlot, AxesMapQualitiesAndWholeDecadesBothWays)
{
    const TQualityPlotData data = PhotoLikeData();
    const TQualityPlotPainter plot(data, QRect(0, 0, 600, 300));
    for (int q = 0; q <= 100; ++q)
        EXPECT_EQ(plot.QualityAtX(plot.XOfQuality(q)), q);
    EXPECT_EQ(plot.QualityAtX(-50), 0);
    EXPECT_EQ(plot.QualityAtX(5000), 100);

    EXPECT_LE(plot.BytesAxisLow(), data.Bytes[1]);
    EXPECT_GE(plot.BytesAxisHigh(), data.Bytes[100]);
    EXPECT_EQ(plot.BytesAxisLow(), 1000) << "whole decades around 4 kB .. 120 kB";
    EXPECT_EQ(plot.BytesAxisHigh(), 1000000);
    EXPECT_NEAR(plot.YOfBytes(plot.BytesAxisLow()), plot.Frame().bottom(), 1e-9);
    EXPECT_NEAR(plot.YOfBytes(plot.BytesAxisHigh()), plot.Frame().top(), 1.0);
    EXPECT_NEAR(plot.YOfBytes(10000) - plot.YOfBytes(100000),
                plot.YOfBytes(1000) - plot.YOfBytes(10000), 1e-9)
        << "each decade is as tall as the next";
    EXPECT_GE(plot.DistanceAxisHigh(), 7.5);
    EXPECT_NEAR(plot.YOfDistance(0), plot.Frame().bottom(), 1e-9);
}

TEST(QualityPlot, DrawsTheCurvesAndEachMarkWhereTheAxesSay)
{
    const TQualityPlotData data = PhotoLikeData();
    const QImage image = RenderPlot(data);
    const TQualityPlotPainter plot(data, image.rect());
    const QRect frame = plot.Frame();

    // The current quality: a solid vertical line over the frame's height.
    const int xCurrent = int(std::lround(plot.XOfQuality(40)));
    int current = 0;
    for (int y = frame.top() + 1; y < frame.bottom(); ++y)
        current += image.pixelColor(xCurrent, y) == TQualityPlotPainter::CurrentColour;
    EXPECT_GT(current, frame.height() * 9 / 10);

    // The target distance: a dashed horizontal line, so both its colour and gaps along it.
    const int yTarget = int(std::lround(plot.YOfDistance(1.5)));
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
        int best = 1000;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                best = std::min(best, ColourDistance(image.pixelColor(int(std::lround(x)) + dx,
                                                                      int(std::lround(y)) + dy),
                                                     colour));
        return best;
    };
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
    for (int q : {10, 50, 90})
        coarse.Bytes[size_t(q)] = 1000 * q;
    const QImage image = RenderPlot(coarse);
    const TQualityPlotPainter plot(coarse, image.rect());
    // Halfway between 10 and 50 on the axes' scale, the straight segment between them.
    const double x = (plot.XOfQuality(10) + plot.XOfQuality(50)) / 2;
    const double y = (plot.YOfBytes(10000) + plot.YOfBytes(50000)) / 2;
    int best = 1000;
    for (int dy = -2; dy <= 2; ++dy)
        best = std::min(
            best, ColourDistance(image.pixelColor(int(std::lround(x)), int(std::lround(y)) + dy),
                                 TQualityPlotPainter::SizeColour));
    EXPECT_LT(best, 60);

    const TQualityPlotData empty;
    const QImage blank = RenderPlot(empty);
    const QRect frame = TQualityPlotPainter(empty, blank.rect()).Frame();
    for (int yy = frame.top() + 1; yy < frame.bottom(); ++yy)
        for (int xx = frame.left() + 1; xx < frame.right(); ++xx) {
            const QColor c = blank.pixelColor(xx, yy);
            ASSERT_TRUE(c == Qt::white || c.red() == c.green())
                << "nothing but the grid at " << xx << "," << yy;
        }
}

TEST(QualityPlot, HoverTextGivesBytesAndDistanceWithTheirUnits)
{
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

// A 35 x 19 map of small distances with two hot pixels, one in a cut-off block at the corner.
struct HotMap {
    static constexpr int W = 35, H = 19;
    std::vector<float> values = [] {
        std::vector<float> v(size_t(W) * H, 0.25f);
        v[size_t(10) * W + 9] = 5.0f;
        v[size_t(18) * W + 34] = 2.0f;
        return v;
    }();
};

TEST(HeatMap, ShowsEachPixelOrItsBlocksMaximum)
{
    HotMap map;
    const THeatMapPainter pixels(HotMap::W, HotMap::H, map.values, THeatMapCells::PerPixel);
    const THeatMapPainter blocks(HotMap::W, HotMap::H, map.values, THeatMapCells::PerBlock);
    // {x, y, per pixel, per block}
    const struct {
        int x, y;
        float pixel, block;
    } cases[] = {
        {9, 10, 5.0f, 5.0f},   {8, 8, 0.25f, 5.0f},  {15, 15, 0.25f, 5.0f}, {16, 15, 0.25f, 0.25f},
        {7, 10, 0.25f, 0.25f}, {34, 18, 2.0f, 2.0f}, {32, 16, 0.25f, 2.0f}, {31, 16, 0.25f, 0.25f},
    };
    const QImage pixelImage = pixels.Render();
    const QImage blockImage = blocks.Render();
    ASSERT_EQ(pixelImage.size(), QSize(HotMap::W, HotMap::H)) << "natural size";
    for (const auto& c : cases) {
        EXPECT_EQ(pixels.ValueAt(c.x, c.y), c.pixel) << c.x << "," << c.y;
        EXPECT_EQ(blocks.ValueAt(c.x, c.y), c.block) << c.x << "," << c.y;
        EXPECT_LE(
            ColourDistance(pixelImage.pixelColor(c.x, c.y), THeatMapPainter::ColourOf(c.pixel)), 6);
        EXPECT_LE(
            ColourDistance(blockImage.pixelColor(c.x, c.y), THeatMapPainter::ColourOf(c.block)), 6);
    }
    EXPECT_EQ(pixels.ValueAt(-1, 0), std::nullopt);
    EXPECT_EQ(blocks.ValueAt(HotMap::W, 0), std::nullopt);
}

TEST(HeatMap, ScaleRunsFromDarkToMagentaAndClampsWhatLiesOutside)
{
    const QColor bottom = THeatMapPainter::ColourOf(0);
    const QColor top = THeatMapPainter::ColourOf(THeatMapPainter::ScaleTop);
    EXPECT_EQ(THeatMapPainter::ColourOf(-3), bottom);
    EXPECT_EQ(THeatMapPainter::ColourOf(std::nan("")), bottom);
    EXPECT_EQ(THeatMapPainter::ColourOf(100), top);
    // No end in white, which reads as "nothing" on a light desktop: the top is a strong magenta.
    EXPECT_EQ(top, QColor(190, 0, 190));
    EXPECT_LT(top.lightness(), 150);
    EXPECT_LT(bottom.lightness(), 50);
    EXPECT_GT(THeatMapPainter::ColourOf(1.0).green(), THeatMapPainter::ColourOf(1.0).red())
        << "1: green";
    EXPECT_GT(THeatMapPainter::ColourOf(4.5).red(), 200) << "plain damage: red";

    const std::vector<float> odd = {std::nanf(""), -1.0f, 1e9f};
    const QImage image = THeatMapPainter(3, 1, odd, THeatMapCells::PerPixel).Render();
    EXPECT_EQ(image.pixelColor(0, 0), bottom);
    EXPECT_EQ(image.pixelColor(1, 0), bottom);
    EXPECT_EQ(image.pixelColor(2, 0), top);
}

TEST(HeatMap, TooFewValuesMakeAnEmptyMapAndTheLegendSpansTheScale)
{
    const std::vector<float> few(10, 1.0f);
    const THeatMapPainter map(4, 4, few, THeatMapCells::PerBlock);
    EXPECT_TRUE(map.Empty());
    EXPECT_TRUE(map.Render().isNull());
    EXPECT_EQ(map.ValueAt(0, 0), std::nullopt);

    QImage legend(400, 60, QImage::Format_RGB32);
    legend.fill(Qt::gray);
    {
        QPainter painter(&legend);
        THeatMapPainter::PaintLegend(painter, legend.rect(), QPalette(Qt::gray));
    }
    EXPECT_LE(ColourDistance(legend.pixelColor(6, 5), THeatMapPainter::ColourOf(0)), 30);
    EXPECT_LE(ColourDistance(legend.pixelColor(393, 5),
                             THeatMapPainter::ColourOf(THeatMapPainter::ScaleTop)),
              30);
}

// {window colour, text colour}: a light and a dark theme.
class LegendUnderPalette : public ::testing::TestWithParam<std::pair<QColor, QColor>> {};

TEST_P(LegendUnderPalette, LabelsTakeThePalettesTextColour)
{
    const auto [window, text] = GetParam();
    QPalette palette(window);
    palette.setColor(QPalette::WindowText, text);
    QImage legend(500, 60, QImage::Format_RGB32);
    legend.fill(window);
    {
        QPainter painter(&legend);
        THeatMapPainter::PaintLegend(painter, legend.rect(), palette);
    }
    // Below the bar only the labels are drawn: every pixel there is the ground, the text colour or
    // an anti-aliased mix of the two, never black on a dark ground.
    const QFontMetrics metrics(QFont{});
    const int barBottom = 2 + std::max(6, legend.height() - 2 * metrics.height() - 4);
    int textPixels = 0;
    for (int y = barBottom + 4; y < legend.height(); ++y)
        for (int x = 0; x < legend.width(); ++x) {
            const QColor c = legend.pixelColor(x, y);
            ASSERT_LE(ColourDistance(c, window) + ColourDistance(c, text),
                      ColourDistance(window, text) + 60)
                << "at " << x << "," << y;
            if (ColourDistance(c, text) < 40)
                ++textPixels;
        }
    EXPECT_GT(textPixels, 100) << "the labels show in the text colour";
}

INSTANTIATE_TEST_SUITE_P(Themes, LegendUnderPalette,
                         ::testing::Values(std::pair{QColor(240, 240, 240), QColor(0, 0, 0)},
                                           std::pair{QColor(30, 30, 34), QColor(235, 235, 235)}));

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
    EXPECT_EQ(TSizeDistancePainter::Points(series[1]).size(), 5u);
    QImage image(QSize(600, 300), QImage::Format_RGB32);
    QPainter painter(&image);
    const TSizeDistancePainter plot(series, 1.5, image.rect());
    plot.Paint(painter);
    painter.end();
    // Bytes grow to the right, the distance upwards; the smaller setting lies to the left.
    EXPECT_LT(plot.XOfBytes(7000), plot.XOfBytes(9000));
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
