// A photo whose EXIF says how it is shown: the window shows it that way up in both panes and in
// the compare view, the analysis gets it upright, and Save As writes the pixels as the photo
// stores them with its tag, so the file shows as the photo did (or upright without a tag when
// the metadata is left out).
#include "app/compare/comparecanvas.h"
#include "app/compare/comparewindow.h"
#include "app/explorer/mainwindowlink.h"
#include "jpeg/exif.h"
#include "tests/app/explorer/window_support.h"
#include "tests/support/jpegsegments.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QAction>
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

}  // namespace
