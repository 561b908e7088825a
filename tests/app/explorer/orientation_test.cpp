// A photo whose EXIF says how it is shown: the window shows it that way up in both panes and in
// the compare view, the analysis gets it upright, and Save As writes the pixels as the photo
// stores them with its tag, so the file shows as the photo did (or upright without a tag when
// the metadata is left out). A photo in a wide-gamut profile reaches the analysis with it, upright
// or not, and is measured as the commands measure it.
#include "app/compare/comparecanvas.h"
#include "app/compare/comparewindow.h"
#include "analysis/analysis.h"
#include "app/shared/sourcepicture.h"
#include "colour/colour.h"
#include "app/explorer/mainwindowlink.h"
#include "jpeg/exif.h"
#include "jpeg/markers.h"
#include "tests/app/explorer/window_support.h"
#include "tests/support/jpegsegments.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QAction>
#include <QColorSpace>
#include <QTransform>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

QImage PaneOf(TImage* pane)
{
    return dynamic_cast<TBitmap*>(pane->Picture()->Graphic())
        ->Image()
        .convertToFormat(QImage::Format_RGB888);
}

QImage Plain(const Bytes& jpeg)
{
    Bytes ppm;
    EXPECT_TRUE(RunTool("djpeg", "-pnm", jpeg, ppm));
    QImage picture;
    picture.loadFromData(ppm.data(), int(ppm.size()));
    return picture.convertToFormat(QImage::Format_RGB888);
}

// Columns: the EXIF orientation, Qt's turn of the stored picture that shows it upright.
using TurnCase = std::tuple<int, QTransform>;
class OrientedPhoto : public ::testing::TestWithParam<TurnCase> {};

TEST_P(OrientedPhoto, ShowsUprightInBothPanesAndTheCompareViewAndSavesAsStoredWithItsTag)
{
    REQUIRE_CODEC_TOOLS();
    const auto& [orientation, turn] = GetParam();
    TempDir dir;
    const Bytes stored = Cjpeg("-quality 95", TestPicture(64, 40, 5));
    TJPEGMarker exif = MinimalExifMarker(orientation);
    WriteFileBytes(dir / "photo.jpg", InsertAfterHeader(stored, {{exif.Code, exif.Data}}));
    const QImage upright = Plain(stored).transformed(turn);

    apptest::Seams seams;
    TForm1 form;
    auto* link = new TForm1Link(form);
    TCompareWindow* compare = AttachCompareView(*link);
    form.show();
    form.OpenFile((dir / "photo.jpg").string());
    ASSERT_TRUE(seams.errors.empty()) << seams.errors.front().text;
    EXPECT_EQ(PaneOf(form.Image1), upright);
    EXPECT_EQ(PaneOf(form.Image2).size(), upright.size());
    EXPECT_EQ(link->Source()->Image().convertToFormat(QImage::Format_RGB888), upright);

    compare->ShowOrRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(compare));
    for (int i = 0; i < 100000 && compare->Canvas->Preview().isNull(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(compare->Canvas->Source().convertToFormat(QImage::Format_RGB888), upright);
    EXPECT_EQ(compare->Canvas->Preview().size(), upright.size());

    // Save As at quality 100 keeps the metadata by default: the stored way round, tagged.
    form.ScrollBar1->setValue(100);
    seams.answers.push_back((dir / "saved.jpg").string());
    form.SaveAs1Click();
    ASSERT_TRUE(seams.errors.empty()) << seams.errors.front().text;
    const Bytes saved = ReadFileBytes(dir / "saved.jpg");
    const TJPEGMarkers markers = ReadJPEGMarkers(saved.data(), saved.size());
    EXPECT_EQ(ExifOrientation(markers), orientation);
    EXPECT_EQ(Plain(saved).size(), QSize(64, 40));
}

INSTANTIATE_TEST_SUITE_P(Turns, OrientedPhoto,
                         ::testing::Values(TurnCase{6, QTransform().rotate(90)},
                                           TurnCase{8, QTransform().rotate(270)},
                                           TurnCase{3, QTransform().rotate(180)},
                                           TurnCase{2, QTransform().scale(-1, 1)}));

// Columns: the EXIF orientation (1: none said).
class WideGamutPhoto : public ::testing::TestWithParam<int> {};

TEST_P(WideGamutPhoto, ReachesTheAnalysisInItsProfileAndIsMeasuredAsTheCommandsMeasureIt)
{
    REQUIRE_CODEC_TOOLS();
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is not available in this build";
    const int orientation = GetParam();
    const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const TICCProfile profile(icc.begin(), icc.end());
    TempDir dir;
    TJPEGMarkers markers;
    if (orientation > 1)
        markers.push_back(MinimalExifMarker(orientation));
    SetICCProfile(markers, profile);
    std::vector<Segment> segments;
    for (const TJPEGMarker& m : markers)
        segments.push_back({m.Code, m.Data});
    const Bytes plain = Cjpeg("-quality 95", TestPicture(96, 64, 3));
    WriteFileBytes(dir / "photo.jpg", InsertAfterHeader(plain, segments));
    WriteFileBytes(dir / "plain.jpg", plain);

    apptest::Seams seams;
    TForm1 form;
    auto* link = new TForm1Link(form);
    form.OpenFile((dir / "photo.jpg").string());
    ASSERT_TRUE(seams.errors.empty()) << seams.errors.front().text;
    const std::shared_ptr<const TBitmap> shown = link->Source();
    EXPECT_EQ(shown->Image().colorSpace().iccProfile(), icc);
    if (orientation > 1)
        return;  // the window's source is upright, the commands' as stored: not one picture

    // The window's source and the commands' (the one loader) give one figure, and it is not the
    // figure of the same values read as sRGB.
    const TSourcePicture loaded = LoadSourceWithMetadata((dir / "photo.jpg").string());
    const TSourcePicture untagged = LoadSourceWithMetadata((dir / "plain.jpg").string());
    TCancelFlag cancel;
    const auto Distance = [&](const TBitmap& source) {
        return MeasureWholeAt(source, {}, 40, true, cancel).Butteraugli3Norm.value_or(-1);
    };
    const double window = Distance(*shown);
    EXPECT_EQ(window, Distance(*loaded.Picture));
    EXPECT_GT(std::fabs(window / Distance(*untagged.Picture) - 1), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Orientations, WideGamutPhoto, ::testing::Values(1, 6));

}  // namespace
