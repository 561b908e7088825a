// The region preview: for every setting the file can have, the pixels of a region compressed and
// decoded on its own equal the same region of the whole preview, pixel for pixel; in the compare
// view a change shows the visible region at the new settings at once and the whole preview after
// it, made off the window thread, with the region's very pixels; a newer change, source, preview
// or stop cancels the whole preview under way and its result is never shown.
#include "app/compare/comparewindow.h"
#include "app/compare/regionpreview.h"
#include "app/explorer/MainWindow.h"
#include "app/explorer/mainwindowlink.h"
#include "app/shared/commandrules.h"
#include "platform/exceptions.h"
#include "tests/support/pictures.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

struct RegionCase {
    const char* name;
    int width, height;
    TPreviewSettings
        settings;  // {{{progressive, grey, optimise, chroma}, quality}, fast, smoothing}
};

// {name, width, height, {{{progressive, grey, optimised, chroma}, quality}, fast decoding,
// smoothing}}
const RegionCase Cases[] = {
    {"baseline_420_accurate", 101, 75, {{{false, false, false, cs420}, 90}, false, true}},
    {"baseline_420_fast", 333, 257, {{{false, false, false, cs420}, 50}, true, true}},
    {"baseline_444_accurate", 101, 75, {{{false, false, false, cs444}, 75}, false, true}},
    {"baseline_422_fast_optimised", 203, 131, {{{false, false, true, cs422}, 30}, true, false}},
    {"progressive_420_smoothing", 333, 257, {{{true, false, false, cs420}, 90}, false, true}},
    {"progressive_420_no_smoothing_fast",
     203,
     131,
     {{{true, false, false, cs420}, 20}, true, false}},
    {"progressive_444_smoothing_fast", 101, 75, {{{true, false, true, cs444}, 60}, true, true}},
    {"grey_fast", 203, 131, {{{false, true, false, cs420}, 75}, true, true}},
    {"grey_progressive_fast", 333, 257, {{{true, true, false, cs420}, 40}, true, false}},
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

// A cancel stops the round trip with EAbort, whether it comes before the work, during the
// compression or during the decoding (the codec itself returns normally with no bytes or with part
// of a picture): a cancelled preview never hands back pixels.
// {name, progressive, cancel once the work is this far (negative: before it starts)}
struct CancelCase {
    const char* name;
    bool progressive;
    double at;
};

const CancelCase CancelCases[] = {
    {"before_the_work", false, -1.0},
    {"while_compressing", false, 0.0},
    {"while_decoding", false, 0.5},
    {"while_compressing_progressive", true, 0.0},
    {"while_decoding_progressive", true, 0.5},
};

class WholePreviewCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(WholePreviewCancel, ThrowsEAbortAndNeverReturnsPixels)
{
    const CancelCase c = GetParam();
    const testsupport::PictureBitmap source(testsupport::TestPicture(333, 257, 5));
    TPreviewSettings settings;
    settings.Progressive = c.progressive;
    std::atomic<bool> cancel{c.at < 0};
    int64_t bytes = -1;
    double reached = -1;
    const auto progress = [&](double f) {
        reached = std::max(reached, f);
        if (f >= c.at)
            cancel = true;
    };
    EXPECT_THROW(PreviewWhole(source, settings, &cancel, &bytes, progress), EAbort);
    if (c.at >= 0.5) {
        EXPECT_GE(reached, 0.5) << "the compression went through before the cancel";
    }
    // Not cancelled, the same call makes the picture and measures its size.
    cancel = false;
    const QImage whole = PreviewWhole(source, settings, &cancel, &bytes);
    EXPECT_EQ(whole.size(), QSize(333, 257));
    EXPECT_GT(bytes, 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, WholePreviewCancel, ::testing::ValuesIn(CancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DifferingPixels, CountsOnlyThePixelsThatDifferAndThoseOutsideTheWhole)
{
    const QImage whole = testsupport::TestPicture(64, 48, 2);
    QImage part = whole.copy(10, 20, 30, 20);
    EXPECT_EQ(DifferingPixels(part, {10, 20}, whole), 0);
    EXPECT_EQ(DifferingPixels(part, {11, 20}, whole) > 0, true) << "one pixel off";
    part.setPixel(29, 19, ~part.pixel(29, 19) | 0xff000000u);
    EXPECT_EQ(DifferingPixels(part, {10, 20}, whole), 1);
    // Hanging 6 columns past the right edge: 6 x 20 pixels with nothing to equal.
    EXPECT_EQ(DifferingPixels(whole.copy(40, 0, 30, 20), {40, 0}, whole), 6 * 20);
}

// A part of a picture taken without a copy holds the same pixels as a copy of it, keeps them after
// the picture is gone, and shares the picture's rows where it can.
// {name, format, rect (clipped to the 61 x 43 picture), shares the picture's rows}
struct SharedPartCase {
    const char* name;
    QImage::Format format;
    QRect rect;
    bool shares;
};

const SharedPartCase SharedPartCases[] = {
    {"bgr888_odd_place", QImage::Format_BGR888, {13, 7, 31, 19}, true},
    {"rgb32_clipped_at_the_far_edges", QImage::Format_RGB32, {40, 30, 50, 50}, true},
    {"grey_one_pixel", QImage::Format_Grayscale8, {60, 42, 1, 1}, true},
    {"indexed_copied", QImage::Format_Indexed8, {5, 5, 20, 20}, false},
    {"mono_copied", QImage::Format_Mono, {3, 9, 17, 11}, false},
};

class SharedPartOf : public ::testing::TestWithParam<SharedPartCase> {};

TEST_P(SharedPartOf, HoldsTheSamePixelsAsACopyAfterThePictureIsGone)
{
    const SharedPartCase c = GetParam();
    auto picture =
        std::make_unique<QImage>(testsupport::TestPicture(61, 43, 4).convertToFormat(c.format));
    const QImage copied = picture->copy(c.rect & picture->rect());
    const QImage part = SharedPart(*picture, c.rect);
    const uchar* rows = picture->constBits();
    const bool inside =
        part.constBits() >= rows && part.constBits() < rows + picture->sizeInBytes();
    EXPECT_EQ(inside, c.shares);
    picture.reset();
    ASSERT_EQ(part.size(), copied.size());
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            ASSERT_EQ(part.pixel(x, y), copied.pixel(x, y)) << "at (" << x << ", " << y << ")";
}

INSTANTIATE_TEST_SUITE_P(Formats, SharedPartOf, ::testing::ValuesIn(SharedPartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Waits for the view's whole previews to end and arrive, looking at them structurally: every job
// begun has ended, and every result has been shown or dropped. No time limit: the run's own
// deadline catches a hang.
void WaitUntilSettled(const TCompareView& view)
{
    while (view.PreviewBusy() || !view.WholeCounts().Settled()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);  // what the last jobs posted
}

// A compare view on a source, zoomed so that only a part shows.
struct ViewOnSource {
    explicit ViewOnSource(const QImage& picture, double zoom = 4.0, QPointF centre = {})
        : source(std::make_shared<testsupport::PictureBitmap>(picture))
    {
        view.resize(520, 420);
        view.SetSource(source, {});
        view.show();
        view.Canvas->SetZoom(zoom);
        view.Canvas->CentreOn(
            centre.isNull() ? QPointF(picture.width() / 2.0 + 7.5, picture.height() / 2.0 - 3.5)
                            : centre);
    }
    std::shared_ptr<testsupport::PictureBitmap> source;
    TCompareView view;
};

// The whole preview of a change comes from another thread, with the pixels of the part shown
// first and the whole preview's own everywhere else, for the picture table above.
class ViewChange : public ::testing::TestWithParam<RegionCase> {};

TEST_P(ViewChange, WholePreviewArrivesOffTheWindowThreadWithTheRegionsPixels)
{
    const RegionCase c = GetParam();
    const QImage picture = testsupport::TestPicture(c.width, c.height, 11);
    ViewOnSource v(picture);
    v.view.ChangePreview(c.settings);
    ASSERT_TRUE(v.view.Canvas->HasPreviewPatch()) << "the part on screen is shown at once";
    const QImage patch = v.view.Canvas->PreviewPatch();
    const QPoint origin = v.view.Canvas->PreviewPatchOrigin();
    ASSERT_TRUE(
        QRect(origin, patch.size())
            .contains(v.view.Canvas->Viewport().VisiblePart().toAlignedRect() & picture.rect()));
    WaitUntilSettled(v.view);
    EXPECT_EQ(v.view.WholeCounts().Shown, 1);
    EXPECT_EQ(v.view.ShownChange(), v.view.LatestChange());
    EXPECT_NE(v.view.ShownThread(), std::thread::id());
    EXPECT_NE(v.view.ShownThread(), std::this_thread::get_id());
    EXPECT_EQ(v.view.ShownDiffering(), 0) << "the whole preview replaced pixels of the part";
    EXPECT_FALSE(v.view.Canvas->HasPreviewPatch());
    // The whole preview shown is the whole preview made here, and so is its size.
    int64_t bytes = 0;
    const QImage whole = PreviewWhole(*v.source, c.settings, nullptr, &bytes);
    const QImage& shown = v.view.Canvas->Preview();
    ASSERT_EQ(shown.size(), whole.size());
    EXPECT_EQ(DifferingPixels(shown, {0, 0}, whole), 0);
    EXPECT_EQ(DifferingPixels(patch, origin, shown), 0);
    EXPECT_TRUE(v.view.Status->text().contains(QString("%1 bytes").arg(bytes)))
        << v.view.Status->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Settings, ViewChange, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a change paints at once is the whole preview's pixels: the preview's panel as the screen
// holds it when ChangePreview returns (the window's backing store, read back, not drawn again)
// against the same panel once the whole preview has arrived and been painted, over a preview of
// another quality shown before; on a photo-sized view of a larger picture.
// {name, zoom, settings: {{{progressive, grey, optimised, chroma}, quality}, fast decoding,
// smoothing}}
struct ScreenCase {
    const char* name;
    double zoom;
    TPreviewSettings settings;
};

const ScreenCase ScreenCases[] = {
    {"baseline_420_at_100", 1.0, {{{false, false, false, cs420}, 90}, false, true}},
    {"progressive_444_at_200", 2.0, {{{true, false, false, cs444}, 75}, false, true}},
    {"grey_fast_at_100", 1.0, {{{false, true, false, cs420}, 60}, true, false}},
};

class ViewChangeOnScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ViewChangeOnScreen, ThePartPaintedAtOnceIsTheWholePreviewsPixels)
{
    const ScreenCase c = GetParam();
    const QImage picture = testsupport::TestPicture(1203, 901, 13);
    ViewOnSource v(picture, c.zoom, QPointF(611.5, 437.5));
    v.view.resize(900, 600);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v.view));
    TPreviewSettings older = c.settings;
    older.Quality = 10;
    auto shownBefore = std::make_shared<TBitmap>();
    shownBefore->SetImage(PreviewWhole(*v.source, older));
    v.view.SetPreview(shownBefore, older.Quality, 0);
    const auto paintPending = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    paintPending();
    // The preview's panel on screen, below its caption.
    const auto panelOnScreen = [&] {
        const QRect panel = v.view.Canvas->PanelRects()[1].adjusted(0, 30, 0, 0);
        return v.view.screen()
            ->grabWindow(v.view.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32)
            .copy(panel.translated(v.view.Canvas->mapTo(&v.view, QPoint(0, 0))));
    };
    const QImage before = panelOnScreen();
    v.view.ChangePreview(c.settings);
    ASSERT_TRUE(v.view.Canvas->HasPreviewPatch());
    const QImage atOnce = panelOnScreen();
    WaitUntilSettled(v.view);
    ASSERT_EQ(v.view.WholeCounts().Shown, 1);
    ASSERT_FALSE(v.view.Canvas->HasPreviewPatch());
    paintPending();
    const QImage whole = panelOnScreen();
    ASSERT_EQ(atOnce.size(), whole.size());
    int64_t differing = 0, changed = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            differing += atOnce.pixel(x, y) != whole.pixel(x, y);
            changed += before.pixel(x, y) != whole.pixel(x, y);
        }
    EXPECT_EQ(differing, 0) << "pixels painted at once that the whole preview changed";
    EXPECT_GT(changed, int64_t(whole.width()) * whole.height() / 4)
        << "the older preview is not what was painted at once";
}

INSTANTIATE_TEST_SUITE_P(Settings, ViewChangeOnScreen, ::testing::ValuesIn(ScreenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A flat grey that is none of the 236 grey levels of the decoded picture: every pixel is dithered.
QImage FlatGreyBetweenLevels()
{
    QImage picture(333, 257, QImage::Format_BGR888);
    picture.fill(qRgb(121, 121, 121));
    return picture;
}

// Grey decoded accurately: no part can equal the whole (its error diffusion runs across the
// picture), so the part is not shown at all, and the whole preview comes as for any other
// setting. Decoded fast (ordered dither, repeating every 16 pixels) the part is shown and equal.
TEST(ViewChange, AccurateGreySkipsThePartAndWaitsForTheWhole)
{
    const QImage picture = FlatGreyBetweenLevels();
    const testsupport::PictureBitmap bitmap(picture);
    const QRect region(101, 67, 120, 90);
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "accurate");
        TPreviewSettings grey;
        grey.Grayscale = true;
        grey.Fast = fast;
        EXPECT_EQ(RegionPreviewExact(grey), fast);
        // Why the accurate one is skipped: a part made on its own does differ from the whole.
        const QImage whole = PreviewWhole(bitmap, grey);
        const TRegionPreview part = PreviewRegion(bitmap, region, grey);
        const int64_t differing = DifferingPixels(
            part.Pixels.copy(region.translated(-part.Area.topLeft())), region.topLeft(), whole);
        if (fast) {
            EXPECT_EQ(differing, 0);
        } else {
            EXPECT_GT(differing, 0);
        }

        ViewOnSource v(picture, 4.0, QPointF(161.5, 111.5));
        v.view.ChangePreview(grey);
        EXPECT_EQ(v.view.Canvas->HasPreviewPatch(), fast);
        EXPECT_TRUE(v.view.PreviewBusy());
        WaitUntilSettled(v.view);
        EXPECT_EQ(v.view.WholeCounts().Shown, 1);
        EXPECT_NE(v.view.ShownThread(), std::this_thread::get_id());
        EXPECT_EQ(v.view.ShownDiffering(), 0);
        EXPECT_EQ(DifferingPixels(v.view.Canvas->Preview(), {0, 0}, whole), 0);
    }
}

// What takes the place of a change whose whole preview is under way: its result is never shown.
enum class Superseder { NewerChange, GivenPreview, NewSource, Stop };

// {name, what comes while the first change's whole preview runs}
struct SupersedeCase {
    const char* name;
    Superseder by;
};

const SupersedeCase SupersedeCases[] = {
    {"newer_change", Superseder::NewerChange},
    {"given_preview", Superseder::GivenPreview},
    {"new_source", Superseder::NewSource},
    {"stop", Superseder::Stop},
};

class ViewSupersede : public ::testing::TestWithParam<SupersedeCase> {};

TEST_P(ViewSupersede, TheOlderChangesWholePreviewIsCancelledOrDroppedNeverShown)
{
    const SupersedeCase c = GetParam();
    // Large enough that the first whole preview is usually still running when it is cancelled;
    // either way (cancelled, or finished and dropped) it must never be shown.
    const QImage picture = testsupport::TestPicture(2400, 1600, 9);
    ViewOnSource v(picture);
    TPreviewSettings older;
    older.Quality = 20;
    older.Progressive = true;
    v.view.ChangePreview(older);
    const uint64_t olderChange = v.view.LatestChange();
    // Its whole preview has begun on the lane. No events are handled meanwhile, so its result,
    // should it be done already, cannot have been shown.
    while (v.view.WholeCounts().Started < 1)
        std::this_thread::yield();
    TPreviewSettings newer = older;
    newer.Quality = 85;
    const auto given = std::make_shared<testsupport::PictureBitmap>(picture);
    const auto otherSource =
        std::make_shared<testsupport::PictureBitmap>(testsupport::TestPicture(640, 480, 3));
    switch (c.by) {
    case Superseder::NewerChange:
        v.view.ChangePreview(newer);
        break;
    case Superseder::GivenPreview:
        v.view.SetPreview(given, 50, 1234);
        break;
    case Superseder::NewSource:
        v.view.SetSource(otherSource, {});
        break;
    case Superseder::Stop:
        v.view.Stop();
        break;
    }
    WaitUntilSettled(v.view);
    const TCompareView::TWholeCounts counts = v.view.WholeCounts();
    EXPECT_EQ(counts.Cancelled + counts.Dropped, 1) << "the older change's whole preview";
    EXPECT_NE(v.view.ShownChange(), olderChange);
    EXPECT_EQ(counts.Failed, 0);
    if (c.by == Superseder::NewerChange) {
        EXPECT_EQ(counts.Shown, 1);
        EXPECT_EQ(v.view.ShownChange(), v.view.LatestChange());
        const QImage whole = PreviewWhole(*v.source, newer);
        EXPECT_EQ(DifferingPixels(v.view.Canvas->Preview(), {0, 0}, whole), 0)
            << "the newer change's pixels";
    } else {
        EXPECT_EQ(counts.Shown, 0);
        EXPECT_FALSE(v.view.Canvas->HasPreviewPatch()) << "no part of the older change stays";
    }
    if (c.by == Superseder::GivenPreview) {
        EXPECT_EQ(v.view.Canvas->Preview().cacheKey(), given->Image().cacheKey());
    }
    if (c.by == Superseder::NewSource) {
        EXPECT_EQ(v.view.Canvas->Source().cacheKey(), otherSource->Image().cacheKey());
    }
    if (c.by == Superseder::Stop) {
        EXPECT_FALSE(v.view.PreviewBusy());
    }
}

INSTANTIATE_TEST_SUITE_P(Supersede, ViewSupersede, ::testing::ValuesIn(SupersedeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The compare window in the program: a change of quality shows the visible region at the new
// quality before the main window's preview runs, with the whole preview's pixels; the window's own
// whole preview, made off the window thread, then takes its place, and it is the main window's
// preview, pixel for pixel and byte for byte.
namespace {

QImage PaneOf(TImage* pane) { return dynamic_cast<TBitmap*>(pane->Picture()->Graphic())->Image(); }

// A main window with a picture and a first preview, and the compare window open beside it at
// 400 % on the middle of the picture.
struct ProgramWithCompare {
    explicit ProgramWithCompare(const QImage& source) : picture(source)
    {
        window = AttachCompareView(*new TForm1Link(form));
        form.show();
        form.Image1->Picture()->Bitmap()->SetImage(picture);
        form.GroupBox1->setEnabled(true);
        form.ScrollBar1->setValue(80);
        form.RunPreview();
        window->ShowOrRaise();
    }
    QImage picture;
    TForm1 form;
    TCompareWindow* window = nullptr;
};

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
    qint64 measured = -1;
    QObject::connect(&form, &TForm1::PreviewShown, [&](int, qint64 bytes) { measured = bytes; });
    form.ScrollBar1->setValue(20);
    form.RunPreview();
    EXPECT_TRUE(seen);
    WaitUntilSettled(*window);
    EXPECT_FALSE(window->Canvas->HasPreviewPatch());
    EXPECT_EQ(window->ShownChange(), window->LatestChange());
    EXPECT_NE(window->ShownThread(), std::this_thread::get_id());
    EXPECT_EQ(window->ShownDiffering(), 0);
    const QImage pane = PaneOf(form.Image2);
    ASSERT_EQ(window->Canvas->Preview().size(), pane.size());
    EXPECT_EQ(DifferingPixels(window->Canvas->Preview(), {0, 0}, pane), 0);
    ASSERT_GT(measured, 0);
    EXPECT_TRUE(window->Status->text().contains(QString("quality 20: %1 bytes").arg(measured)))
        << window->Status->text().toStdString();
}

// Two previews of the main window back to back (the second before the window thread handles
// anything else): the compare window shows the second, and the first's whole preview is
// cancelled or dropped, never shown; the main window's pane is as it always is.
TEST(CompareWindowOwnPreview, ANewerPreviewOfTheMainWindowCancelsTheOlder)
{
    ProgramWithCompare p(testsupport::TestPicture(1203, 805, 6));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.window));
    WaitUntilSettled(*p.window);
    QCoreApplication::processEvents();  // the window follows the panes
    p.window->Canvas->SetZoom(2.0);
    const TCompareView::TWholeCounts before = p.window->WholeCounts();
    p.form.CheckBox1->setChecked(true);
    p.form.ScrollBar1->setValue(30);
    p.form.RunPreview();
    const uint64_t older = p.window->LatestChange();
    p.form.ScrollBar1->setValue(60);
    p.form.RunPreview();
    WaitUntilSettled(*p.window);
    const TCompareView::TWholeCounts after = p.window->WholeCounts();
    EXPECT_EQ(after.Shown - before.Shown, 1);
    EXPECT_EQ(after.Cancelled + after.Dropped - before.Cancelled - before.Dropped, 1);
    EXPECT_NE(p.window->ShownChange(), older);
    EXPECT_EQ(p.window->ShownChange(), p.window->LatestChange());
    EXPECT_NE(p.window->ShownThread(), std::this_thread::get_id());
    EXPECT_EQ(p.form.Label1->Caption(), QualityCaption(60));
    const QImage pane = PaneOf(p.form.Image2);
    ASSERT_EQ(p.window->Canvas->Preview().size(), pane.size());
    EXPECT_EQ(DifferingPixels(p.window->Canvas->Preview(), {0, 0}, pane), 0);
}

}  // namespace
