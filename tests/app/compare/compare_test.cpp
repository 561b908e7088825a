// The compare view: every panel on the same picture pixel at every zoom and after every pan,
// the split line between source and preview, the overview's click, and "Next worst area"
// visiting damaged spots in falling order of distance.
#include "app/compare/compareview.h"
#include "app/compare/worstareas.h"
#include "app/shared/heatmap.h"
#include "tests/support/pictures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Each pixel names its place: red and green the low bits of x and y, blue their high bits. A
// panel one pixel off shows another colour.
QImage CoordinatePattern(int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, ((x >> 8) << 4) | (y >> 8)));
    return image;
}

QImage Inverted(QImage image)
{
    image.invertPixels();
    return image;
}

std::shared_ptr<const TBitmap> BitmapOf(const QImage& image)
{
    return std::make_shared<testsupport::PictureBitmap>(image);
}

int Channelwise(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Rows under the panels' captions are left out of the comparisons.
constexpr int CaptionRows = 30;

class CompareCanvas : public ::testing::Test {
protected:
    void Show(QSize picture, QSize canvasSize = {800, 400})
    {
        source = CoordinatePattern(picture.width(), picture.height());
        preview = Inverted(source);
        canvas = std::make_unique<TCompareCanvas>();
        canvas->resize(canvasSize);
        canvas->setFocusPolicy(Qt::NoFocus);  // no focus frame over the panels' edges
        canvas->SetSource(source);
        canvas->SetPreview(preview);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    }
    QImage Grab() { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QImage source, preview;
    std::unique_ptr<TCompareCanvas> canvas;
};

// {zoom choice (0 = fit), picture width, picture height, pan keys right, pan keys down}
struct LockCase {
    double zoom;
    int width, height, right, down;
};

class ZoomAndPan : public CompareCanvas, public ::testing::WithParamInterface<LockCase> {};

TEST_P(ZoomAndPan, KeepBothSidesOnTheSamePicturePixel)
{
    const LockCase c = GetParam();
    Show({c.width, c.height});
    canvas->SetZoom(c.zoom);
    for (int i = 0; i < c.right; ++i)
        QTest::keyClick(canvas.get(), Qt::Key_Right);
    for (int i = 0; i < c.down; ++i)
        QTest::keyClick(canvas.get(), Qt::Key_Down);
    const QImage shot = Grab();
    const auto rects = canvas->PanelRects();
    ASSERT_EQ(rects.size(), 2u);
    ASSERT_EQ(rects[0].size(), rects[1].size());
    const TCompareViewport& v = canvas->Viewport();
    const bool exact = v.Scale() >= 1.0;  // below 100 % panel pixels are means of samples
    int inside = 0;
    for (int y = CaptionRows; y < rects[0].height(); ++y)
        for (int x = 0; x < rects[0].width(); ++x) {
            // Inside the picture only (below 100 %, off its edge pixels, which mix in the ground).
            const QPoint p = v.PixelAt({x, y});
            const QRect inner =
                QRect(QPoint(0, 0), source.size())
                    .adjusted(exact ? 0 : 3, exact ? 0 : 3, exact ? 0 : -3, exact ? 0 : -3);
            if (!inner.contains(p))
                continue;
            const QRgb left = shot.pixel(rects[0].left() + x, y);
            const QRgb right = shot.pixel(rects[1].left() + x, y);
            // The preview is the source inverted, pixel for pixel.
            ASSERT_LE(
                Channelwise(left, qRgb(255 - qRed(right), 255 - qGreen(right), 255 - qBlue(right))),
                exact ? 0 : 1)
                << "panel pixel (" << x << ", " << y << ") at zoom " << v.Scale();
            if (!exact)
                continue;
            ++inside;
            ASSERT_EQ(left, source.pixel(p)) << "panel pixel (" << x << ", " << y << ")";
        }
    if (exact)
        EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Zooms, ZoomAndPan,
    ::testing::Values(LockCase{FitZoom, 301, 203, 0, 0}, LockCase{1.0, 301, 203, 0, 0},
                      LockCase{1.0, 1201, 803, 3, 2}, LockCase{2.0, 1201, 803, 5, 7},
                      LockCase{4.0, 1201, 803, 9, 4}, LockCase{8.0, 1201, 803, 2, 11},
                      LockCase{FitZoom, 1201, 803, 0, 0}));

TEST_F(CompareCanvas, ZoomKeepsThePixelUnderThePointerAndDragMovesBothSides)
{
    Show({1201, 803});
    canvas->SetZoom(2.0);
    const QPoint at(150, 200);
    const QPoint before = canvas->Viewport().PixelAt(at);
    QWheelEvent wheel(QPointF(at), QPointF(canvas->mapToGlobal(at)), {}, {0, 120}, Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas.get(), &wheel);
    EXPECT_EQ(canvas->Viewport().Scale(), 4.0);
    EXPECT_EQ(canvas->Viewport().PixelAt(at), before);

    const QPoint offset = canvas->Viewport().Offset();
    QTest::mousePress(canvas.get(), Qt::LeftButton, {}, {300, 300});
    QMouseEvent move(QEvent::MouseMove, QPointF(260, 280), canvas->mapToGlobal(QPointF(260, 280)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas.get(), &move);
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, {260, 280});
    EXPECT_EQ(canvas->Viewport().Offset(), offset + QPoint(40, 20));
}

TEST_F(CompareCanvas, SplitLineShowsTheSourceLeftAndThePreviewRightOfIt)
{
    Show({301, 203});
    canvas->SetLayout(TCompareLayout::Split);
    canvas->SetZoom(4.0);
    const auto check = [this](double split) {
        SCOPED_TRACE(split);
        const QImage shot = Grab();
        const int line = canvas->SplitLineX();
        EXPECT_NEAR(line, split * canvas->width(), 1.5);
        const TCompareViewport& v = canvas->Viewport();
        for (int y = CaptionRows; y < canvas->height(); y += 7)
            for (int x = 0; x < canvas->width(); x += 3) {
                if (std::abs(x - line) <= 1)
                    continue;  // the line itself
                const QPoint p = v.PixelAt({x, y});
                const QImage& expected = x < line ? source : preview;
                ASSERT_EQ(shot.pixel(x, y), expected.pixel(p)) << "at (" << x << ", " << y << ")";
            }
    };
    canvas->SetSplit(0.3);
    check(0.3);
    // Dragging the line moves it; the picture stays where it is.
    const QPoint offset = canvas->Viewport().Offset();
    const int y = canvas->height() / 2;
    QTest::mousePress(canvas.get(), Qt::LeftButton, {}, {canvas->SplitLineX(), y});
    QMouseEvent move(QEvent::MouseMove, QPointF(560, y), canvas->mapToGlobal(QPointF(560, y)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas.get(), &move);
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, {560, y});
    EXPECT_EQ(canvas->Viewport().Offset(), offset);
    EXPECT_NEAR(canvas->Split(), 0.7, 0.01);
    check(0.7);
}

TEST_F(CompareCanvas, DamageOverlayAndPanelSitOnThePreviewsPixels)
{
    Show({301, 203});
    canvas->SetZoom(2.0);
    // Damage only in one 10 x 10 square.
    auto values = std::make_shared<std::vector<float>>(size_t(301 * 203), 0.0f);
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 110; ++x)
            (*values)[size_t(y) * 301 + size_t(x)] = 5.0f;
    canvas->SetDamage(values, TDistanceView{301, 203, *values});
    canvas->SetDamagePanel(true);
    canvas->SetDamageOverlay(true, 1.0);
    canvas->CentreOn({105, 55});
    const QImage shot = Grab();
    const auto rects = canvas->PanelRects();
    ASSERT_EQ(rects.size(), 3u);
    const TCompareViewport& v = canvas->Viewport();
    const QRgb damaged = THeatMapPainter::ColourOf(5.0).rgb();
    const QRgb clean = THeatMapPainter::ColourOf(0.0).rgb();
    for (int y = CaptionRows; y < rects[0].height(); y += 2)
        for (int x = 0; x < rects[0].width(); x += 2) {
            const QPoint p = v.PixelAt({x, y});
            if (!QRect(0, 0, 301, 203).contains(p))
                continue;
            const bool inSpot = QRect(100, 50, 10, 10).contains(p);
            ASSERT_EQ(shot.pixel(rects[2].left() + x, y), inSpot ? damaged : clean);
            // At full opacity the overlay replaces the preview by the map's colour.
            ASSERT_EQ(shot.pixel(rects[1].left() + x, y), inSpot ? damaged : clean);
            ASSERT_EQ(shot.pixel(rects[0].left() + x, y), source.pixel(p));
        }
}

// The part of a coming preview shown over the previous one: its own pixels inside it, the
// previous preview's outside, the source untouched; whether the part covers all that shows (then
// it is drawn alone) or only some of it.
// {name, the part's margin around the visible part in picture pixels (negative: smaller than it)}
struct PatchCase {
    const char* name;
    int margin;
};

class PreviewPatch : public CompareCanvas, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PreviewPatch, ShowsItsPixelsInsideAndThePreviousPreviewOutside)
{
    Show({301, 203});
    canvas->SetZoom(4.0);
    canvas->CentreOn({150.5, 101.5});
    const QRect visible = canvas->Viewport().VisiblePart().toAlignedRect() & source.rect();
    const QRect area = visible.adjusted(-GetParam().margin, -GetParam().margin, GetParam().margin,
                                        GetParam().margin) &
                       source.rect();
    const QImage coming = CoordinatePattern(301, 203).mirrored(true, false);
    canvas->SetPreviewPatch(coming.copy(area), area.topLeft());
    const QImage shot = Grab();
    const auto rects = canvas->PanelRects();
    ASSERT_EQ(rects.size(), 2u);
    const TCompareViewport& v = canvas->Viewport();
    int inside = 0, outside = 0;
    for (int y = CaptionRows; y < rects[1].height(); y += 3)
        for (int x = 0; x < rects[1].width(); x += 3) {
            const QPoint p = v.PixelAt({x, y});
            if (!source.rect().contains(p))
                continue;
            const bool inPatch = area.contains(p);
            (inPatch ? inside : outside)++;
            ASSERT_EQ(shot.pixel(rects[1].left() + x, y),
                      inPatch ? coming.pixel(p) : preview.pixel(p))
                << "at (" << x << ", " << y << ")";
            ASSERT_EQ(shot.pixel(rects[0].left() + x, y), source.pixel(p));
        }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside > 0, GetParam().margin < 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, PreviewPatch,
                         ::testing::Values(PatchCase{"covering_the_view", 16},
                                           PatchCase{"inside_the_view", -20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompareViewport, ZoomOutEndsAtFitAndAStepDownFromFitStaysThere)
{
    TCompareViewport v;
    v.SetPictureSize({6000, 4000});
    v.SetPanelSize({800, 600});
    EXPECT_DOUBLE_EQ(v.Scale(), 800.0 / 6000);
    v.ZoomIn({400, 300});
    EXPECT_EQ(v.Scale(), 1.0);
    v.ZoomIn({400, 300});
    v.ZoomIn({400, 300});
    v.ZoomIn({400, 300});
    EXPECT_EQ(v.Scale(), 8.0);
    v.ZoomIn({400, 300});
    EXPECT_EQ(v.Scale(), 8.0);
    for (int i = 0; i < 6; ++i)
        v.ZoomOut({400, 300});
    EXPECT_EQ(v.Choice(), FitZoom);
    // The whole picture is shown, and no pan leaves it.
    v.PanBy({500, 500});
    EXPECT_EQ(v.VisiblePart(), QRectF(0, 0, 6000, 4000));
}

TEST(CompareViewport, PanStopsAtThePicturesEdges)
{
    TCompareViewport v;
    v.SetPictureSize({1000, 500});
    v.SetPanelSize({400, 300});
    v.SetZoom(2.0);
    v.PanBy({-100000, -100000});
    EXPECT_EQ(v.Offset(), QPoint(0, 0));
    v.PanBy({100000, 100000});
    EXPECT_EQ(v.Offset(), QPoint(2000 - 400, 1000 - 300));
    EXPECT_EQ(v.PixelAt({399, 299}), QPoint(999, 499));
}

TEST_F(CompareCanvas, OverviewClickCentresTheViewThere)
{
    TCompareView view;
    view.resize(1100, 700);
    const QImage picture = CoordinatePattern(1201, 803);
    view.SetSource(BitmapOf(picture), {});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.Canvas->SetZoom(4.0);
    const QRect thumb = view.Overview->ThumbnailRect();
    ASSERT_FALSE(thumb.isEmpty());
    const QPoint click(thumb.left() + thumb.width() * 3 / 4, thumb.top() + thumb.height() / 4);
    QTest::mouseClick(view.Overview, Qt::LeftButton, {}, click);
    const QPointF target = view.Overview->PicturePointAt(click);
    const QRectF shown = view.Canvas->Viewport().VisiblePart();
    EXPECT_NEAR(shown.center().x(), target.x(), 1.0);
    EXPECT_NEAR(shown.center().y(), target.y(), 1.0);
    EXPECT_EQ(view.Overview->VisiblePart(), shown);
    EXPECT_EQ(view.ZoomBox->currentText(), "400 %");
}

// {cell size}: three spots of different damage, the middle one across a cell border.
class WorstAreas : public ::testing::TestWithParam<int> {};

TEST_P(WorstAreas, AreVisitedInFallingOrderEachSpotOnce)
{
    const int cell = GetParam();
    const int width = 517, height = 301;
    std::vector<float> values(size_t(width) * height, 0.2f);
    const auto spot = [&](int cx, int cy, float d) {
        for (int y = cy - 3; y <= cy + 3; ++y)
            for (int x = cx - 3; x <= cx + 3; ++x)
                values[size_t(y) * width + size_t(x)] = d;
    };
    spot(40, 250, 2.0f);
    spot(cell * 4, 130, 4.5f);  // straddles a cell border
    spot(470, 30, 3.0f);
    const auto areas = FindWorstAreas(TDistanceView{width, height, values}, cell);
    ASSERT_GE(areas.size(), 3u);
    EXPECT_FLOAT_EQ(areas[0].Distance, 4.5f);
    EXPECT_TRUE(areas[0].Cell.adjusted(-cell, -cell, cell, cell).contains(QPoint(cell * 4, 130)));
    EXPECT_FLOAT_EQ(areas[1].Distance, 3.0f);
    EXPECT_TRUE(areas[1].Cell.contains(QPoint(470, 30)));
    EXPECT_FLOAT_EQ(areas[2].Distance, 2.0f);
    EXPECT_TRUE(areas[2].Cell.contains(QPoint(40, 250)));
    for (size_t i = 3; i < areas.size(); ++i)
        EXPECT_FLOAT_EQ(areas[i].Distance, 0.2f);
}

INSTANTIATE_TEST_SUITE_P(CellSizes, WorstAreas, ::testing::Values(32, 64));

TEST(WorstAreas, EmptyOrCleanMapsHaveNone)
{
    EXPECT_TRUE(FindWorstAreas(TDistanceView{}).empty());
    std::vector<float> clean(100, 0.0f);
    EXPECT_TRUE(FindWorstAreas(TDistanceView{10, 10, clean}).empty());
    std::vector<float> tooFew(10, 1.0f);
    EXPECT_TRUE(FindWorstAreas(TDistanceView{10, 10, tooFew}).empty());
}

// The whole way: a smooth picture and a "preview" of it damaged in three spots of different
// strength; the damage is measured by butteraugli and the button visits the spots strongest first.
TEST(CompareView, NextWorstAreaVisitsThreeDamagedSpotsStrongestFirst)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "the installed libjxl has no butteraugli";
    const int width = 384, height = 256;
    QImage source(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            source.setPixel(x, y, qRgb(90 + x / 8, 110 + y / 8, 140));
    QImage damaged = source;
    struct Spot {
        QPoint centre;
        int strength;
    };
    const Spot spots[] = {{{60, 60}, 12}, {{300, 80}, 60}, {{190, 200}, 30}};
    for (const Spot& s : spots)
        for (int y = s.centre.y() - 6; y < s.centre.y() + 6; ++y)
            for (int x = s.centre.x() - 6; x < s.centre.x() + 6; ++x) {
                const int sign = ((x + y) & 1) ? 1 : -1;  // a checker pattern: plainly visible
                const QRgb c = source.pixel(x, y);
                damaged.setPixel(x, y,
                                 qRgb(std::clamp(qRed(c) + sign * s.strength, 0, 255),
                                      std::clamp(qGreen(c) + sign * s.strength, 0, 255), qBlue(c)));
            }
    TCompareView view;
    view.resize(1000, 600);
    view.SetSource(BitmapOf(source), {});
    view.SetPreview(BitmapOf(damaged), 50, 1000);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(view.NextWorst, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !view.DamageBusy() && !view.WorstAreas().empty(); }, 120000));
    const Spot order[] = {spots[1], spots[2], spots[0]};
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            QTest::mouseClick(view.NextWorst, Qt::LeftButton);
        EXPECT_EQ(view.WorstAreaIndex(), i);
        const QRectF shown = view.Canvas->Viewport().VisiblePart();
        EXPECT_TRUE(shown.contains(order[i].centre)) << "visit " << i;
        const QRect cell = view.WorstAreas()[size_t(i)].Cell;
        EXPECT_TRUE(cell.adjusted(-8, -8, 8, 8).contains(order[i].centre)) << "visit " << i;
    }
    EXPECT_GE(view.Canvas->Viewport().Scale(), 1.0);
}

}  // namespace
