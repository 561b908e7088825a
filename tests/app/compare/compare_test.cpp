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
#include <QLabel>
#include <QPushButton>
#include <QScreen>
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

// The panels at and above 100 %, for every pixel format a bitmap may hold: each panel pixel is the
// picture pixel under its centre (TCompareViewport::PixelAt), or the background off the picture
// and outside the part drawn. The coming preview's part drawn over a panel shows its own pixels
// inside it and the panel's outside; drawn alone (the part covers all that shows) it equals that.
// {name, format, zoom (0 = fit), picture size, panel size, picture point at the panel's centre,
//  the part of the panel drawn (empty: all)}
struct PanelCase {
    const char* name;
    QImage::Format format;
    double zoom;
    QSize picture, panel;
    QPointF centre;
    QRect part;
};

QImage InFormat(const QImage& picture, QImage::Format format)
{
    // Indexed pictures through Qt's own palette conversion; the rest converted directly.
    return format == QImage::Format_Indexed8
               ? picture.convertToFormat(format, Qt::ThresholdDither | Qt::AvoidDither)
               : picture.convertToFormat(format);
}

class PanelRender : public ::testing::TestWithParam<PanelCase> {};

TEST_P(PanelRender, EveryPanelPixelIsThePicturePixelUnderItsCentre)
{
    const PanelCase c = GetParam();
    const QImage picture =
        InFormat(testsupport::TestPicture(c.picture.width(), c.picture.height(), 5), c.format);
    const QImage coming =
        InFormat(testsupport::TestPicture(c.picture.width(), c.picture.height(), 9), c.format);
    TCompareViewport v;
    v.SetPictureSize(c.picture);
    v.SetPanelSize(c.panel);
    v.SetZoom(c.zoom);
    v.CentreOn(c.centre);
    ASSERT_GE(v.Scale(), 1.0);
    const QColor background(40, 50, 60);
    const QRgb ground = background.rgb();
    const QRect drawn = c.part.isNull() ? QRect(QPoint(0, 0), c.panel) : c.part;
    const QRect visible = v.VisiblePart().toAlignedRect() & QRect(QPoint(0, 0), c.picture);
    // The coming part: one covering what shows (with an odd margin), one inside it.
    const QRect covering = visible.adjusted(-3, -5, 7, 2) & QRect(QPoint(0, 0), c.picture);
    const QRect inner = visible.adjusted(visible.width() / 4, visible.height() / 3,
                                         -visible.width() / 5, -visible.height() / 4);
    ASSERT_FALSE(inner.isEmpty());
    // A panel of another background made and dropped first: the next panel of its size is likely
    // given its memory, so a pixel the drawing leaves unwritten shows.
    const auto dropOne = [&] { RenderPicturePanel(picture, v, QColor(1, 2, 3), c.part); };
    dropOne();
    const QImage panel = RenderPicturePanel(picture, v, background, c.part);
    QImage over = panel;
    OverlayPatch(over, coming.copy(inner), inner.topLeft(), v, c.part);
    dropOne();
    const QImage alone =
        RenderPatchPanel(coming.copy(covering), covering.topLeft(), v, background, c.part);
    ASSERT_EQ(panel.size(), c.panel);
    ASSERT_EQ(alone.size(), c.panel);
    int shown = 0;
    for (int y = 0; y < c.panel.height(); ++y)
        for (int x = 0; x < c.panel.width(); ++x) {
            const QPoint p = v.PixelAt({x, y});
            const bool onPicture = drawn.contains(x, y) && picture.rect().contains(p);
            shown += onPicture;
            const QRgb was = onPicture ? picture.pixel(p) | 0xff000000u : ground;
            ASSERT_EQ(panel.pixel(x, y), was) << "panel pixel (" << x << ", " << y << ")";
            ASSERT_EQ(over.pixel(x, y),
                      onPicture && inner.contains(p) ? coming.pixel(p) | 0xff000000u : was)
                << "with the part over it, panel pixel (" << x << ", " << y << ")";
            ASSERT_EQ(alone.pixel(x, y), onPicture ? coming.pixel(p) | 0xff000000u : ground)
                << "the part alone, panel pixel (" << x << ", " << y << ")";
        }
    EXPECT_GT(shown, 0);
}

INSTANTIATE_TEST_SUITE_P(
    FormatsAndZooms, PanelRender,
    ::testing::Values(
        PanelCase{
            "bgr888_100", QImage::Format_BGR888, 1.0, {301, 203}, {157, 111}, {150.5, 99.5}, {}},
        PanelCase{"rgb888_100_picture_smaller_than_panel",
                  QImage::Format_RGB888,
                  1.0,
                  {101, 75},
                  {157, 111},
                  {50, 37},
                  {}},
        PanelCase{"rgb32_200", QImage::Format_RGB32, 2.0, {301, 203}, {157, 111}, {77.5, 141}, {}},
        PanelCase{"argb32_400_left_part",
                  QImage::Format_ARGB32,
                  4.0,
                  {301, 203},
                  {157, 111},
                  {150, 101},
                  {0, 0, 61, 111}},
        PanelCase{"premultiplied_800_right_part",
                  QImage::Format_ARGB32_Premultiplied,
                  8.0,
                  {301, 203},
                  {157, 111},
                  {10, 190},
                  {61, 0, 96, 111}},
        PanelCase{"grey_100_at_the_far_corner",
                  QImage::Format_Grayscale8,
                  1.0,
                  {301, 203},
                  {157, 111},
                  {300, 202},
                  {}},
        PanelCase{
            "indexed_200", QImage::Format_Indexed8, 2.0, {301, 203}, {157, 111}, {150, 101}, {}},
        PanelCase{"rgb16_100_by_qts_own_lookup",
                  QImage::Format_RGB16,
                  1.0,
                  {301, 203},
                  {157, 111},
                  {150, 101},
                  {}},
        PanelCase{"rgb888_200_in_bands",
                  QImage::Format_RGB888,
                  2.0,
                  {1201, 1003},
                  {1000, 900},
                  {600.5, 500},
                  {}},
        PanelCase{"bgr888_fit_uneven_above_100",
                  QImage::Format_BGR888,
                  FitZoom,
                  {61, 43},
                  {157, 111},
                  {30, 21},
                  {}},
        PanelCase{"bgr888_fit_uneven_right_part",
                  QImage::Format_BGR888,
                  FitZoom,
                  {61, 43},
                  {157, 111},
                  {30, 21},
                  {80, 0, 77, 111}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each change repaints only the panels it changes: once its events are handled, what the screen
// holds (the window's backing store, read back, not drawn again) is what the whole canvas drawn
// afresh shows. A panel that should have been repainted and was not shows its old pixels.
// {name, what is set up before (and painted), the change}
struct ScreenCase {
    const char* name;
    void (*setUp)(TCompareCanvas&, const QImage& coming,
                  const std::shared_ptr<std::vector<float>>&);
    void (*change)(TCompareCanvas&, const QImage& coming,
                   const std::shared_ptr<std::vector<float>>&);
};

void PaintPending()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TDistanceView ViewOf(const std::shared_ptr<std::vector<float>>& map)
{
    return TDistanceView{301, 203, *map};
}

// The part of the coming preview around what shows, as the compare view gives it.
void SetCovering(TCompareCanvas& c, const QImage& coming)
{
    const QRect area =
        (c.Viewport().VisiblePart().toAlignedRect() & coming.rect()).adjusted(-16, -16, 16, 16) &
        coming.rect();
    c.SetPreviewPatch(coming.copy(area), area.topLeft());
}

const ScreenCase ScreenCases[] = {
    {"new_preview", [](TCompareCanvas&, const QImage&, const auto&) {},
     [](TCompareCanvas& c, const QImage& coming, const auto&) { c.SetPreview(coming); }},
    {"part_covering_the_view",
     [](TCompareCanvas& c, const QImage&, const auto&) { c.SetZoom(2.0); },
     [](TCompareCanvas& c, const QImage& coming, const auto&) { SetCovering(c, coming); }},
    {"part_inside_the_view", [](TCompareCanvas& c, const QImage&, const auto&) { c.SetZoom(1.0); },
     [](TCompareCanvas& c, const QImage& coming, const auto&) {
         c.SetPreviewPatch(coming.copy(40, 30, 50, 40), {40, 30});
     }},
    {"part_cleared",
     [](TCompareCanvas& c, const QImage& coming, const auto&) {
         c.SetZoom(2.0);
         SetCovering(c, coming);
     },
     [](TCompareCanvas& c, const QImage&, const auto&) { c.ClearPreviewPatch(); }},
    {"part_on_the_split_line",
     [](TCompareCanvas& c, const QImage&, const auto&) {
         c.SetLayout(TCompareLayout::Split);
         c.SetZoom(2.0);
     },
     [](TCompareCanvas& c, const QImage& coming, const auto&) { SetCovering(c, coming); }},
    {"damage_overlaid",
     [](TCompareCanvas& c, const QImage&, const auto&) { c.SetDamageOverlay(true, 0.7); },
     [](TCompareCanvas& c, const QImage&, const auto& map) { c.SetDamage(map, ViewOf(map)); }},
    {"damage_panel", [](TCompareCanvas& c, const QImage&, const auto&) { c.SetDamagePanel(true); },
     [](TCompareCanvas& c, const QImage&, const auto& map) { c.SetDamage(map, ViewOf(map)); }},
    {"damage_cleared",
     [](TCompareCanvas& c, const QImage&, const auto& map) {
         c.SetDamagePanel(true);
         c.SetDamageOverlay(true, 1.0);
         c.SetDamage(map, ViewOf(map));
     },
     [](TCompareCanvas& c, const QImage&, const auto&) { c.SetDamage(nullptr, {}); }},
};

class ScreenAfterChange : public CompareCanvas, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenAfterChange, HoldsWhatTheCanvasDrawnAfreshShows)
{
    Show({301, 203}, {900, 300});
    const QImage coming = CoordinatePattern(301, 203).mirrored(true, true);
    auto map = std::make_shared<std::vector<float>>(size_t(301 * 203), 0.5f);
    for (size_t i = 0; i < map->size(); i += 7)
        (*map)[i] = 4.0f;
    GetParam().setUp(*canvas, coming, map);
    PaintPending();
    const auto onScreen = [&] {
        return canvas->screen()
            ->grabWindow(canvas->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const QImage before = onScreen();
    ASSERT_EQ(before, Grab()) << "the set-up is on screen";
    GetParam().change(*canvas, coming, map);
    PaintPending();
    const QImage fresh = Grab();
    ASSERT_NE(fresh, before) << "the change shows";
    const QImage shown = onScreen();
    ASSERT_EQ(shown.size(), fresh.size());
    int64_t stale = 0;
    for (int y = 0; y < fresh.height(); ++y)
        for (int x = 0; x < fresh.width(); ++x)
            stale += shown.pixel(x, y) != fresh.pixel(x, y);
    EXPECT_EQ(stale, 0) << "pixels on screen that the change left as they were";
}

INSTANTIATE_TEST_SUITE_P(Changes, ScreenAfterChange, ::testing::ValuesIn(ScreenCases),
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
    EXPECT_EQ(view.windowTitle(), "Compare") << "the map is done";
    EXPECT_TRUE(view.Status->text().startsWith("Worst area 3 of "))
        << view.Status->text().toStdString();

    // The line names the area visited only while it applies: in view, and the map shown.
    const QString mapLine =
        "Damage map of quality 50: " + QString::number(view.WorstAreas().size()) +
        " areas to visit with Next worst area";
    view.Canvas->SetZoom(8.0);
    view.Canvas->CentreOn(QPointF(width - 2, 1));  // far from the third spot
    EXPECT_EQ(view.Status->text(), mapLine) << "moved away";
    QTest::mouseClick(view.NextWorst, Qt::LeftButton);
    EXPECT_TRUE(view.Status->text().startsWith("Worst area 4 of "));
    view.Overlay->setChecked(true);
    EXPECT_TRUE(view.Status->text().startsWith("Worst area 4 of ")) << "the overlay shows it";
    view.Overlay->setChecked(false);
    EXPECT_EQ(view.Status->text(), mapLine) << "the overlay off";
}

}  // namespace
