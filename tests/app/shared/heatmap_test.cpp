// The damage map's painter rendered into images: each distance (or its block's maximum) shows in
// the colour of its scale, and the legend names the scale in the palette's text colour.
#include "app/shared/heatmap.h"
#include "tests/support/pictures.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using testsupport::ColourDistance;

namespace {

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

}  // namespace
