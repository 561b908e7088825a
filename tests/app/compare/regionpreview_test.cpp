// The region preview: for every setting the file can have, the pixels of a region compressed and
// decoded on its own equal the same region of the whole preview, pixel for pixel; in the compare
// window a change shows the visible region at the new settings before the whole preview.
#include "app/compare/comparewindow.h"
#include "app/compare/regionpreview.h"
#include "app/explorer/MainWindow.h"
#include "app/explorer/mainwindowlink.h"
#include "tests/support/pictures.h"

#include <QCheckBox>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

namespace {

struct RegionCase {
    const char* name;
    int width, height;
    TPreviewSettings settings;  // {quality, progressive, grey, fast, smoothing, optimise, chroma}
};

// {name, width, height, {quality, progressive, grey, fast decoding, smoothing, optimised, chroma}}
const RegionCase Cases[] = {
    {"baseline_420_accurate", 101, 75, {90, false, false, false, true, false, cs420}},
    {"baseline_420_fast", 333, 257, {50, false, false, true, true, false, cs420}},
    {"baseline_444_accurate", 101, 75, {75, false, false, false, true, false, cs444}},
    {"baseline_422_fast_optimised", 203, 131, {30, false, false, true, false, true, cs422}},
    {"progressive_420_smoothing", 333, 257, {90, true, false, false, true, false, cs420}},
    {"progressive_420_no_smoothing_fast", 203, 131, {20, true, false, true, false, false, cs420}},
    {"progressive_444_smoothing_fast", 101, 75, {60, true, false, true, true, true, cs444}},
    {"grey_fast", 203, 131, {75, false, true, true, true, false, cs420}},
    {"grey_progressive_fast", 333, 257, {40, true, true, true, false, false, cs420}},
};

class RegionPreview : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionPreview, PixelsEqualTheSameRegionOfTheWholePreview)
{
    const RegionCase c = GetParam();
    ASSERT_TRUE(RegionPreviewExact(c.settings));
    const testsupport::PictureBitmap source(testsupport::TestPicture(c.width, c.height, 7));
    const QImage whole = PreviewWhole(source, c.settings);
    ASSERT_EQ(whole.size(), QSize(c.width, c.height));
    // Odd places and sizes: the corner, the middle, the far corner, one pixel, the whole.
    const QRect regions[] = {{0, 0, 37, 29},
                             {13, 21, 50, 33},
                             {c.width - 41, c.height - 23, 41, 23},
                             {35, 17, 1, 1},
                             {0, 0, c.width, c.height}};
    for (const QRect& region : regions) {
        SCOPED_TRACE(testing::Message() << "region " << region.x() << "," << region.y() << " "
                                        << region.width() << "x" << region.height());
        const TRegionPreview part = PreviewRegion(source, region, c.settings);
        ASSERT_TRUE(part.Area.contains(region));
        ASSERT_EQ(part.Pixels.size(), part.Area.size());
        ASSERT_EQ(part.Pixels.format(), whole.format());
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x)
                ASSERT_EQ(part.Pixels.pixel(x - part.Area.left(), y - part.Area.top()),
                          whole.pixel(x, y))
                    << "at (" << x << ", " << y << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, RegionPreview, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegionArea, IsCutOnTheGridWithAMarginAndClippedToThePicture)
{
    EXPECT_EQ(RegionArea({35, 17, 1, 1}, {101, 75}), QRect(QPoint(16, 0), QPoint(63, 47)));
    EXPECT_EQ(RegionArea({90, 60, 20, 20}, {101, 75}), QRect(QPoint(64, 32), QPoint(100, 74)));
    EXPECT_TRUE(RegionArea({200, 200, 5, 5}, {101, 75}).isEmpty());
}

TEST(RegionPreviewExact, AGreyPictureDitheredByErrorDiffusionIsNot)
{
    TPreviewSettings grey;
    grey.Grayscale = true;
    EXPECT_FALSE(RegionPreviewExact(grey)) << "accurate grey: error diffusion across the picture";
    grey.Fast = true;
    EXPECT_TRUE(RegionPreviewExact(grey));
}

}  // namespace

// The compare window in the program: a change of quality shows the visible region at the new
// quality before the main window's preview runs, with the whole preview's pixels; the whole
// preview then takes its place.
namespace {

TEST(CompareWindowRegionFirst, ShowsTheVisibleRegionAtTheNewQualityBeforeTheWholePreview)
{
    TForm1 form;
    auto* window = AttachCompareView(*new TForm1Link(form));
    form.show();
    const QImage picture = testsupport::TestPicture(601, 403, 3);
    form.Image1->Picture()->Bitmap()->SetImage(picture);
    form.GroupBox1->setEnabled(true);
    form.ScrollBar1->setValue(80);
    form.RunPreview();
    window->ShowOrRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(50);  // the window follows the panes
    window->Canvas->SetZoom(4.0);
    window->Canvas->CentreOn({301, 201});

    bool seen = false;
    QObject::connect(&form, &TForm1::PreviewStarting, [&] {
        // Connected after the compare window: its region is already there.
        ASSERT_TRUE(window->Canvas->HasPreviewPatch());
        TPreviewSettings settings;
        settings.Quality = 20;
        settings.Progressive = form.CheckBox1->isChecked();
        settings.Fast = form.CheckBox3->isChecked();
        const testsupport::PictureBitmap source(picture);
        const QImage whole = PreviewWhole(source, settings);
        const QImage& patch = window->Canvas->PreviewPatch();
        const QPoint origin = window->Canvas->PreviewPatchOrigin();
        const QRect visible = window->Canvas->Viewport().VisiblePart().toAlignedRect();
        ASSERT_TRUE(QRect(origin, patch.size()).contains(visible));
        for (int y = visible.top(); y <= visible.bottom(); ++y)
            for (int x = visible.left(); x <= visible.right(); ++x)
                ASSERT_EQ(patch.pixel(x - origin.x(), y - origin.y()), whole.pixel(x, y));
        seen = true;
    });
    form.ScrollBar1->setValue(20);
    form.RunPreview();
    EXPECT_TRUE(seen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Canvas->HasPreviewPatch(); }, 5000));
    EXPECT_EQ(window->Canvas->Preview().cacheKey(),
              dynamic_cast<TBitmap*>(form.Image2->Picture()->Graphic())->Image().cacheKey());
}

}  // namespace
