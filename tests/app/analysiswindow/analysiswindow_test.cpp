// The quality-analysis window beside the main window, on real photo-like pictures: it draws the
// curve of the loaded picture, a click on the plot previews that quality exactly as the quality
// bar would, an option box restarts the curves, the read-outs are the engine's own figures, no
// analysis work runs on the window thread while a large curve runs, a damaged file's warning is
// named, and closing the window stops everything.
#include "tests/app/explorer/window_support.h"

#include "analysis/analysis.h"
#include "analysis/budget.h"
#include "app/analysiswindow/analysiswindow.h"
#include "app/explorer/mainwindowlink.h"
#include "app/shared/commandrules.h"
#include "platform/streams.h"
#include "tests/support/testdata.h"

#include <QCheckBox>
#include <QSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// A photo-like picture: smooth light falling across the frame, a few hard-edged shapes, fine
// texture in one part and flat sky in another, so each quality costs a different number of bytes.
QImage PhotoLike(int width, int height, int seed = 1)
{
    QImage image(width, height, QImage::Format_BGR888);
    // The generator starts from a fixed number plus the seed, so the same size and seed give the
    // same picture in each run. The state must not be zero: the shifts below would keep it at zero
    // for ever.
    uint32_t noise = 2463534242u + uint32_t(seed);
    for (int y = 0; y < height; ++y) {
        // Rows are fetched one at a time because QImage pads them to a multiple of four bytes;
        // with three bytes a pixel, the next row need not follow directly.
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // One xorshift step for each pixel, also where the noise is not used, so the grain at
            // a pixel depends on its place in the scan and not on the shapes drawn.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double u = double(x) / width, v = double(y) / height;
            double r = 90 + 120 * u, g = 110 + 80 * std::sin(3 * v + seed), b = 200 - 120 * v;
            if (v > 0.55) {  // textured ground
                // The remainder 0 to 47 becomes a grain of -24 to 23, the same for red and green
                // and half as strong for blue, so the texture is mostly in brightness.
                const int grain = int(noise % 48) - 24;
                r = 100 + 40 * std::sin(x * 0.21) + grain;
                g = 120 + 30 * std::cos(y * 0.17) + grain;
                b = 60 + grain / 2;
            }
            // The radius is an eighth of the width, since width * width / 64 is its square. For
            // 320 x 240 the disc has its centre at (96, 84) and radius 40, which ends above the
            // textured ground that begins below row 132.
            if ((x - width * 0.3) * (x - width * 0.3) + (y - height * 0.35) * (y - height * 0.35) <
                width * width / 64.0)
                r = 240, g = 230, b = 190;  // a bright disc with a hard edge
            // Format_BGR888 stores blue first, then green, then red.
            row[3 * x + 0] = uchar(std::clamp(int(b), 0, 255));
            row[3 * x + 1] = uchar(std::clamp(int(g), 0, 255));
            row[3 * x + 2] = uchar(std::clamp(int(r), 0, 255));
        }
    }
    return image;
}

// The process's threads, once Qt's shared pool (which large image conversions use and which
// keeps idle threads for a while) has let its idle ones go.
int ThreadCount()
{
    QThreadPool::globalInstance()->waitForDone();
    // Linux lists one entry for each thread of the process in this folder, so the count includes
    // the calling thread.
    return int(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Runs the event loop until the condition holds or the time is up; says which.
bool WaitUntil(const std::function<bool()>& done, int seconds = 120)
{
    // The condition is tested before any event is handled, so one that already holds returns at
    // once. A test that waits for work to end must therefore make sure the work has begun, by
    // running the events first or by also asking for the result it expects.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        // Results from work threads reach the window through this thread's event loop, so a plain
        // sleep would never see them. The short wait after it keeps the loop from spinning.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// Puts a real main window and its attached analysis window on the screen for each test. Tests act
// through the main window's controls, wait on the controller, and compare what the two windows
// show with the engine's own results.
class AnalysisWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>();
        window = AttachQualityAnalysis(*new TForm1Link(*form));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // The analysis window is a child of the form and goes with it, so the window pointer must not
    // be used after this.
    void TearDown() override { form.reset(); }

    // Loads a picture the way a user does, through the Open command, with the file dialog's answer
    // prepared in the seams. BMP keeps the pixels exact. A failed ASSERT leaves only this helper;
    // the test is marked as failed but goes on to its next statement.
    void Open(const QImage& picture)
    {
        const std::string file = (dir / "photo.bmp").string();
        ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
        seams.answers = {file};
        form->Open1Click();
        ASSERT_TRUE(seams.errors.empty()) << seams.errors.front().text;
        // Lets the analysis window hear of the new picture before the test looks at it.
        QApplication::processEvents();
    }
    // Shows the window and runs events until the controller is idle, then insists that nothing
    // failed. A test that expects a failure, or wants to look while work is under way, must show
    // the window itself.
    void OpenWindowAndWait()
    {
        window->ShowOrRaise();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }))
            << "the analysis never finished";
        ASSERT_TRUE(Controller().Failure().isEmpty()) << Controller().Failure().toStdString();
    }
    TAnalysisController& Controller() { return window->Controller(); }
    // The pane bitmaps as the window hands them to the engine.
    static std::shared_ptr<TBitmap> Share(TImage* pane)
    {
        auto copy = std::make_shared<TBitmap>();
        copy->Assign(pane->Picture()->Bitmap());
        return copy;
    }

    // Members are destroyed in reverse order, so the folder and the seams outlive the form that
    // uses them.
    testsupport::TempDir dir;
    Seams seams;
    std::unique_ptr<TForm1> form;
    // Owned by the form, not by the fixture.
    TQualityAnalysisWindow* window = nullptr;
};

TEST(AnalysisTexts, SayEachFigureWithItsUnitAndWhatCouldNotBeMeasured)
{
    // The butteraugli fields stay unset at first, which must give a line that says so and not a
    // figure of zero. Identical pictures have no error, so their PSNR is infinite and is shown in
    // words. 1.2345 has no exact double and the nearest lies just below it, so three digits give
    // 1.234.
    TReadouts r;
    r.Quality = 40;
    r.Bytes = 12345;
    r.BitsPerPixel = 1.2345;
    r.PsnrLuma = 34.567;
    r.PsnrRgb = std::numeric_limits<double>::infinity();
    r.Ssim = 0.98765;
    EXPECT_EQ(ReadoutLines(r),
              (std::vector<std::string>{
                  "Quality 40: 12345 bytes, 1.234 bits per pixel",
                  "PSNR 34.57 dB on luma, infinite (identical) on RGB, against the source",
                  "SSIM 0.9877 on luma against the source (1 = identical)",
                  "butteraugli: not available (the installed libjxl has no butteraugli)"}));
    // With both figures set, the last of the four lines changes from the notice to the values.
    r.Butteraugli3Norm = 1.234;
    r.ButteraugliMax = 5.678;
    EXPECT_EQ(ReadoutLines(r).back(),
              "butteraugli 1.23 (3-norm), 5.68 (maximum) at 80 nits against the source");

    // {suggestion, current quality, headline, basis}
    const struct {
        TSuggestion s;
        int current;
        std::string text, basis;
    } cases[] = {
        {{77, 45678, true, 20000, 30.46, 1234, {TTargetKind::Butteraugli3Norm, 1.5}},
         80,
         "Suggested: 77 (45678 bytes, 30.5 % smaller than quality 90)",
         "the lowest quality with butteraugli 3-norm at most 1.50 at 80 nits; 1234 bytes less than "
         "the current quality 80"},
        {{95, 90000, false, -10000, -12.5, -500, {TTargetKind::Butteraugli3Norm, 0.4}},
         0,
         "Suggested: 95 (90000 bytes, 12.5 % larger than quality 90)",
         "butteraugli 3-norm 0.40 at 80 nits is reached at no quality: the knee of the size curve"},
        {{70, 30000, true, 5000, 14.3, 0, {TTargetKind::Ssim, 0.98}},
         70,
         "Suggested: 70 (30000 bytes, 14.3 % smaller than quality 90)",
         "the lowest quality with SSIM on sampled tiles at least 0.980; the same size as the "
         "current quality 70"},
    };
    // The three cases cover the signs and the ends: 30.46 rounds to 30.5 % smaller, -12.5 is
    // worded as larger without its minus, and a saving of 0 reads as the same size. In the second
    // case the current quality is 0, so the basis makes no comparison although a difference of
    // -500 is given.
    for (const auto& c : cases) {
        EXPECT_EQ(SuggestionText(c.s), c.text);
        EXPECT_EQ(SuggestionBasisText(c.s, c.current), c.basis);
    }
}

// The checked suggestion's line gives its own whole-picture figure beside the quality below's,
// as the command line does, and says a size equal to the current quality's as such.
TEST(AnalysisTexts, TheCheckedSuggestionGivesItsOwnFigureBesideTheOneBelow)
{
    TSuggestion s;
    s.Quality = 70;
    s.TargetReached = true;
    s.Estimate = false;
    s.Goal = {TTargetKind::Butteraugli3Norm, 1.0};
    s.SavedAgainstCurrent = 500;
    TWholeCheck check;
    check.Reached = true;
    check.Quality = 70;
    TWholeMeasure below, at;
    // Quality 69 at 1.02 just misses the goal of 1.0, and 70 at exactly 1.0 meets it, because the
    // goal is "at most". The pair shows the reader why 70 is the lowest quality that will do.
    below.Quality = 69;
    below.Butteraugli3Norm = 1.02;
    at.Quality = 70;
    at.Butteraugli3Norm = 1.0;
    check.Measured = {below, at};
    // The goal's wording is taken from TargetText, so this test covers how the line is put
    // together and not how a target is phrased.
    const std::string head = "the lowest quality whose whole picture has " + TargetText(s.Goal);
    EXPECT_EQ(GoalBasisText(s, &check, 75),
              head + " (1.00; quality 69: 1.02); 500 bytes less than the current quality 75");
    // {the suggestion's size against the current quality's, the line's ending}
    const std::pair<int64_t, std::string> ends[] = {
        {0, "; the same size as the current quality 70"},
        {-12, "; 12 bytes more than the current quality 70"}};
    for (const auto& [saved, end] : ends) {
        s.SavedAgainstCurrent = saved;
        EXPECT_EQ(GoalBasisText(s, &check, 70), head + " (1.00; quality 69: 1.02)" + end);
    }
    check.Measured = {at};  // the quality below not measured: its own figure alone
    // The saving is still -12 from the loop above, yet no comparison follows, because a current
    // quality of 0 means there is none to compare with.
    EXPECT_EQ(GoalBasisText(s, &check, 0), head + " (1.00)");
}

TEST_F(AnalysisWindow, ViewMenuFollowsFileAndShowsOrRaisesTheWindow)
{
    const QList<QAction*> menus = form->MainMenu1->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0], form->File1->menuAction());
    EXPECT_EQ(menus[1], form->View1->menuAction());
    EXPECT_EQ(form->View1->title(), "&View");
    ASSERT_EQ(form->View1->actions().size(), 1);
    EXPECT_EQ(form->View1->actions()[0], form->QualityAnalysis1);
    EXPECT_EQ(form->QualityAnalysis1->text(), "&Quality Analysis");
    EXPECT_EQ(form->QualityAnalysis1->shortcut(), QKeySequence(Qt::Key_F2));

    EXPECT_FALSE(window->isVisible());
    // Triggered twice on purpose: the second time the window must stay visible, and the form must
    // still have one analysis window and not two.
    form->QualityAnalysis1->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow()) << "a window of its own, not a part of the main window";
    form->QualityAnalysis1->trigger();
    EXPECT_TRUE(window->isVisible()) << "raised, not toggled";
    EXPECT_EQ(form->findChildren<TQualityAnalysisWindow*>().size(), 1);

    form->close();
    EXPECT_FALSE(window->isVisible()) << "closed with the main window";
}

TEST_F(AnalysisWindow, OpeningAfterALoadDrawsTheCurve)
{
    Open(PhotoLike(320, 240));
    // Loading alone must not hand the picture to the controller; the source is taken when the
    // window is shown.
    EXPECT_FALSE(Controller().HasSource()) << "nothing runs while the window is closed";
    OpenWindowAndWait();
    const TSizeCurve& sizes = Controller().Sizes();
    ASSERT_TRUE(sizes.Complete());
    EXPECT_LT(sizes.Bytes[10], sizes.Bytes[90]);

    const QImage shown = window->Plot->grab().toImage();
    // The widget's own painter supplies the axes, so the pixels looked at follow the plot's real
    // size on the screen.
    const TQualityPlotPainter plot = window->Plot->Painter();
    for (int q : {10, 50, 90}) {
        const QPoint at(int(std::lround(plot.XOfQuality(q))),
                        int(std::lround(plot.YOfBytes(sizes.Bytes[size_t(q)]))));
        // Above the largest possible sum of three channel differences, 3 * 255 = 765, so the first
        // pixel looked at replaces it.
        int best = 1000;
        for (int dy = -2; dy <= 2; ++dy) {
            const QColor c = shown.pixelColor(at + QPoint(0, dy));
            const QColor s = TQualityPlotPainter::SizeColour;
            best = std::min(best, std::abs(c.red() - s.red()) + std::abs(c.green() - s.green()) +
                                      std::abs(c.blue() - s.blue()));
        }
        EXPECT_LT(best, 60) << "the size curve passes through quality " << q;
    }
    EXPECT_EQ(window->Plot->Data().CurrentQuality, 0) << "the line at the preview's quality";
    EXPECT_EQ(form->Label2->Caption(), FilesizeCaption(sizes.Bytes[1]))
        << "the codec takes quality 0 as 1";
    EXPECT_TRUE(window->Failure->text().isEmpty()) << window->Failure->text().toStdString();
}

TEST_F(AnalysisWindow, ClickOnThePlotPreviewsThatQualityAsTheBarWould)
{
    Open(PhotoLike(320, 240));
    OpenWindowAndWait();
    // Records the scroll codes in the order they are sent. A user's movement ends with
    // scEndScroll, and the click must give the same sequence, so that whatever listens to the bar
    // cannot tell the two apart.
    std::vector<int> codes;
    QObject::connect(form->ScrollBar1, &TScrollBar::Scroll,
                     [&](int code, int&) { codes.push_back(code); });

    // The x comes from the axis for quality 40; half the height is just a place inside the plot.
    const QPoint at(int(std::lround(window->Plot->Painter().XOfQuality(40))),
                    window->Plot->height() / 2);
    QTest::mouseClick(window->Plot, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(codes, (std::vector<int>{scPosition, scEndScroll}))
        << "a movement that comes to rest";
    EXPECT_EQ(form->ScrollBar1->Position(), 40);
    EXPECT_EQ(form->Label1->Caption(), "Quality : 40");
    // Holds because the curve and the preview encode the same picture with the same options; a
    // difference would mean that the analysis measures other files than the main window writes.
    EXPECT_EQ(form->Label2->Caption(), FilesizeCaption(Controller().Sizes().Bytes[40]))
        << "the preview's size is the one the curve shows for 40";

    // With the plot focused, the arrow keys step the quality.
    ASSERT_TRUE(window->Plot->hasFocus() || (window->Plot->setFocus(), true));
    // The plot learns the new quality through the event loop. The arrow key has to step from 40 to
    // 41, so the plot must know of 40 first.
    ASSERT_TRUE(WaitUntil([&] { return window->Plot->Data().CurrentQuality == 40; }));
    QTest::keyClick(window->Plot, Qt::Key_Right);
    EXPECT_EQ(form->Label1->Caption(), "Quality : 41");
    EXPECT_EQ(form->Label2->Caption(), FilesizeCaption(Controller().Sizes().Bytes[41]));
}

TEST_F(AnalysisWindow, UseThisQualityPreviewsTheSuggestionAsAClickOnThePlotWould)
{
    EXPECT_FALSE(window->UseSuggestion->isEnabled()) << "no suggestion before a picture";
    EXPECT_EQ(window->UseSuggestion->text(), "Use this quality");
    Open(PhotoLike(320, 240));
    OpenWindowAndWait();
    // Being idle is not taken as proof that the button is enabled; the test waits for the button
    // itself.
    ASSERT_TRUE(WaitUntil([&] { return window->UseSuggestion->isEnabled(); }));
    const int suggested = window->Plot->Data().SuggestedQuality;
    ASSERT_GE(suggested, 1);
    // If the bar already stood at the suggestion, a click could change nothing and the checks
    // below would prove nothing.
    ASSERT_NE(form->ScrollBar1->Position(), suggested);
    std::vector<int> codes;
    QObject::connect(form->ScrollBar1, &TScrollBar::Scroll,
                     [&](int code, int&) { codes.push_back(code); });
    QTest::mouseClick(window->UseSuggestion, Qt::LeftButton);
    EXPECT_EQ(codes, (std::vector<int>{scPosition, scEndScroll}))
        << "a movement that comes to rest";
    EXPECT_EQ(form->ScrollBar1->Position(), suggested);
    EXPECT_EQ(form->Label1->Caption(), "Quality : " + std::to_string(suggested));
    EXPECT_EQ(form->Label2->Caption(),
              FilesizeCaption(Controller().Sizes().Bytes[size_t(suggested)]));
}

TEST_F(AnalysisWindow, TheSuggestionIsCheckedOnTheWholePictureAsAStepOfItsOwnForEachKindOfTarget)
{
    Open(PhotoLike(320, 240));
    OpenWindowAndWait();
    const bool distance = ButteraugliAvailable();
    ASSERT_TRUE(Controller().Check()) << "the check runs once the curve is known";
    // rfind with position 0 looks at the start alone, so this is a "starts with" test; the rest of
    // the line varies with the result.
    EXPECT_EQ(
        window->CheckStatus->text().toStdString().rfind("Checked on the whole picture at ", 0), 0u)
        << window->CheckStatus->text().toStdString();
    EXPECT_EQ(window->Suggestion->text().indexOf(", an estimate"), -1)
        << window->Suggestion->text().toStdString();
    const std::string basis = window->SuggestionBasis->text().toStdString();
    EXPECT_TRUE(basis.find("whole picture") != std::string::npos) << basis;
    // Without butteraugli the goal is an SSIM one, so the distance points and the 3-norm wording
    // are expected only when the library offers it.
    if (distance) {
        EXPECT_FALSE(window->Plot->Data().WholeDistances.empty())
            << "the whole picture's points are drawn";
        EXPECT_NE(basis.find("a butteraugli 3-norm of at most 1.00 at 80 nits"), std::string::npos)
            << basis;
    }

    // Each kind names itself in the line; a byte budget reads the exact size curve.
    const std::vector<TTargetKind> kinds = OfferedTargetKinds();
    for (int i = 0; i < int(kinds.size()); ++i) {
        // Setting an index that is already current makes Qt send no change signal; that pass then
        // checks the state as it stands. For the others, the events run before the wait so that
        // the controller has taken up the new goal.
        window->TargetKind->setCurrentIndex(i);
        QApplication::processEvents();
        ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
        EXPECT_EQ(Controller().Goal().Kind, kinds[size_t(i)]);
        const std::string line = window->SuggestionBasis->text().toStdString();
        // A byte budget is answered from the size curve, which is exact for the whole picture, so
        // no check is asked for. The other kinds must have one.
        if (kinds[size_t(i)] == TTargetKind::Bytes) {
            EXPECT_NE(line.find("exact size is at most"), std::string::npos) << line;
        } else {
            // The line is compared with the goal after UsableTarget, not with the raw goal,
            // because that is the form in which it is applied.
            ASSERT_TRUE(Controller().Check());
            EXPECT_NE(line.find(TargetText(UsableTarget(Controller().Goal()))), std::string::npos)
                << line;
        }
    }
}

TEST_F(AnalysisWindow, ReadoutsAreTheEnginesFiguresForTheSamePair)
{
    Open(PhotoLike(256, 200));
    OpenWindowAndWait();
    form->ScrollBar1->MoveTo(40);
    // Being idle is not enough, since the controller may not have heard of the new preview yet;
    // the read-outs must also be those of quality 40.
    ASSERT_TRUE(WaitUntil([&] {
        return !Controller().Busy() && Controller().Readouts() &&
               Controller().Readouts()->Quality == 40;
    }));
    const TReadouts& shown = *Controller().Readouts();

    TCancelFlag never;
    // The same two boxes the main window reads. Without equal options the figures below would
    // describe another file.
    const TAnalysisOptions options{form->CheckBox1->isChecked(), form->CheckBox2->isChecked()};
    const int64_t bytes = Controller().Sizes().Bytes[40];
    // The read-outs are those of the bytes Save As writes, decoded with the accurate DCT, whatever
    // the preview's own decode (Faster Preview is on by default).
    TJPEGImage saved;
    // The quality is set before the picture is compressed. EnsureCompressed then makes the JPEG
    // bytes, and DecodeForMeasuring turns them back into the picture that is compared with the
    // source.
    saved.Quality = 40;
    saved.Assign(Share(form->Image1).get());
    saved.EnsureCompressed();
    const TReadouts direct = MeasureReadouts(*Share(form->Image1), *DecodeForMeasuring(saved),
                                             options, 40, bytes, true, never);
    EXPECT_EQ(shown.Bytes, bytes);
    // Compared exactly, without a tolerance: the same engine on the same pair must give the same
    // doubles, whatever threads it ran on.
    EXPECT_EQ(shown.PsnrLuma, direct.PsnrLuma);
    EXPECT_EQ(shown.PsnrRgb, direct.PsnrRgb);
    EXPECT_EQ(shown.Ssim, direct.Ssim);
    EXPECT_EQ(shown.Butteraugli3Norm, direct.Butteraugli3Norm);
    EXPECT_EQ(shown.ButteraugliMax, direct.ButteraugliMax);
    const std::vector<std::string> lines = ReadoutLines(direct);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(window->Readouts[i]->text().toStdString(), lines[i]);

    // The damage map is the engine's map at natural size; hovering reads its distances.
    if (!direct.Map.Empty()) {
        // The map is checked when the engine gave one; a build without butteraugli has an empty
        // map and ends here.
        ASSERT_NE(window->Map->View(), nullptr);
        EXPECT_EQ(window->Map->size(), QSize(256, 200));
        // The map is stored row by row, so the point (77, 120) of a picture 256 wide is value 120
        // * 256 + 77 = 30797.
        const float value = direct.Map.Values[size_t(120) * 256 + 77];
        EXPECT_EQ(window->Map->TextAt({77, 120}).toStdString(),
                  QString("Distance at (77, 120): %1 at 80 nits")
                      .arg(double(value), 0, 'f', 2)
                      .toStdString());
        window->PerBlock->click();
        ASSERT_TRUE(WaitUntil([&] {
            return window->Map->View() && window->Map->View()->Cells == THeatMapCells::PerBlock;
        }));
        // The point (77, 120) lies in the 8 x 8 block that begins at (72, 120). In this view the
        // whole block reads as its largest distance, so hovering at any of its pixels would hide
        // no damage.
        float block = 0;
        for (int y = 120; y < 128; ++y)
            for (int x = 72; x < 80; ++x)
                block = std::max(block, direct.Map.Values[size_t(y) * 256 + size_t(x)]);
        EXPECT_EQ(*window->Map->View()->Painter->ValueAt(77, 120), block);
    }
}

TEST_F(AnalysisWindow, OfTwoPreviewsInARowOnlyTheSecondIsMeasured)
{
    Open(PhotoLike(640, 480));
    OpenWindowAndWait();
    std::vector<int> shown;
    // The signal may also come when the read-outs are cleared, so a quality is noted only when
    // there are some.
    QObject::connect(&Controller(), &TAnalysisController::ReadoutsChanged, [&] {
        if (Controller().Readouts())
            shown.push_back(Controller().Readouts()->Quality);
    });
    // Both previews run before the window hears of either.
    form->ScrollBar1->MoveTo(30);
    form->ScrollBar1->MoveTo(70);
    ASSERT_TRUE(WaitUntil([&] {
        return !Controller().Busy() && Controller().Readouts() &&
               Controller().Readouts()->Quality == 70;
    }));
    // Exactly one entry: a 30 in the list would mean that superseded work still reached the
    // window, and a second 70 that the same result was announced twice.
    EXPECT_EQ(shown, std::vector<int>{70}) << "no read-outs of the superseded preview";
    ASSERT_TRUE(Controller().Readouts());
    EXPECT_EQ(Controller().Readouts()->Bytes, Controller().Sizes().Bytes[70]);
}

TEST_F(AnalysisWindow, AFailingStepSaysSoInOneLineAndLeavesTheMainWindowAlone)
{
    Open(PhotoLike(320, 240));
    OpenWindowAndWait();
    // Kept to show afterwards that the failure changed neither caption.
    const std::string quality = form->Label1->Caption(), size = form->Label2->Caption();
    // A decoded picture of another size than the source: the engine refuses to compare them.
    auto wrong = std::make_shared<TBitmap>();
    wrong->SetImage(PhotoLike(160, 240));
    // Goes straight to the controller, past the main window, which would never produce such a
    // pair: the source is 320 wide and this picture 160.
    Controller().SetPreview(wrong, 50, 1000);
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    const std::string message = window->Failure->text().toStdString();
    // The reason after the prefix is the engine's own text, so only the prefix and the absence of
    // a line break are fixed here.
    EXPECT_EQ(message.rfind("The analysis failed: ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_TRUE(Controller().Sizes().Complete()) << "the other work goes on";
    EXPECT_TRUE(seams.errors.empty()) << "no error box in the main window";
    EXPECT_EQ(form->Label1->Caption(), quality);
    EXPECT_EQ(form->Label2->Caption(), size);

    // A sound preview through the normal route must clear the message, so an old failure is not
    // read as belonging to the new figures.
    form->ScrollBar1->MoveTo(60);
    QApplication::processEvents();
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    EXPECT_TRUE(window->Failure->text().isEmpty()) << "a new preview starts clean";
}

TEST_F(AnalysisWindow, AfterAWorkerDiedTheNextPreviewShowsFreshFiguresAndNoFailureLine)
{
#ifndef PELORANT_BUTTERAUGLI_WORKER
    GTEST_SKIP() << "this build has no butteraugli worker (libjxl without its butteraugli API)";
#else
    // Every worker dies at its first request while the curves and the read-outs run.
    const fs::path dying = dir / "dying-worker";
    // The script ends at once with status 3 and reads nothing; that number must turn up again in
    // the window's failure line.
    std::ofstream(dying) << "#!/bin/sh\nexit 3\n";
    fs::permissions(dying, fs::perms::owner_all);
    // Set before the picture is opened, so the first worker started for it is already the dying
    // one.
    SetButteraugliWorker(dying.string());
    Open(PhotoLike(320, 240));
    // Shown by hand, because OpenWindowAndWait insists on an analysis without a failure.
    window->ShowOrRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    SetButteraugliWorker(PELORANT_BUTTERAUGLI_WORKER);
    // The failure is remembered, so the suggestion says it is not known and does not claim to be
    // still working it out.
    EXPECT_TRUE(Controller().DistancesFailed());
    EXPECT_EQ(window->Failure->text().toStdString(),
              "The analysis failed: The butteraugli worker ended with status 3");
    EXPECT_EQ(
        window->Suggestion->text().toStdString(),
        "Suggested: not known, the analysis failed (it is tried again with the next preview)");

    // The worker works again: the next preview measures afresh and retries the curve.
    form->ScrollBar1->MoveTo(60);
    // Nothing restarts the analysis by itself here; moving the bar gives the next preview, and
    // with it the failed curve gets its second try.
    ASSERT_TRUE(WaitUntil([&] {
        return !Controller().Busy() && Controller().Readouts() &&
               Controller().Readouts()->Quality == 60;
    })) << window->Failure->text().toStdString();
    EXPECT_TRUE(window->Failure->text().isEmpty()) << window->Failure->text().toStdString();
    // Known and failed are separate answers and both are checked: the retry must bring the
    // distances in and also take back the earlier failure.
    EXPECT_TRUE(Controller().DistancesKnown());
    EXPECT_FALSE(Controller().DistancesFailed());
    ASSERT_TRUE(Controller().Readouts());
    EXPECT_EQ(Controller().Readouts()->Quality, 60);
    const std::string suggestion = window->Suggestion->text().toStdString();
    EXPECT_EQ(suggestion.find("not known"), std::string::npos) << suggestion;
    EXPECT_EQ(suggestion.find("working it out"), std::string::npos) << suggestion;
#endif
}

TEST_F(AnalysisWindow, GrayScaleRestartsTheCurveWithOtherValues)
{
    Open(PhotoLike(320, 240));
    OpenWindowAndWait();
    form->ScrollBar1->MoveTo(40);
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    // A copy, because the controller replaces its own curve when the options change.
    const TSizeCurve colour = Controller().Sizes();
    ASSERT_TRUE(colour.Complete());

    QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
    ASSERT_TRUE(form->CheckBox2->isChecked());
    QApplication::processEvents();
    EXPECT_TRUE(Controller().Options().Grayscale);
    // Sizes of the old options must not stay beside the new ones, so the curve has to be
    // incomplete as soon as the change has been heard, before the new sizes are in.
    EXPECT_FALSE(Controller().Sizes().Complete()) << "the colour curve is gone at once";
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    const TSizeCurve grey = Controller().Sizes();
    ASSERT_TRUE(grey.Complete());
    // Holds for the whole scale and not just for a few points, as a grey file carries no colour
    // components.
    for (int q = 1; q <= 100; ++q)
        EXPECT_LT(grey.Bytes[size_t(q)], colour.Bytes[size_t(q)])
            << "grey takes fewer bytes at " << q;
    EXPECT_EQ(form->Label2->Caption(), FilesizeCaption(grey.Bytes[40]));
}

TEST_F(AnalysisWindow, TheChromaQualityAndTheEncoderOfTheMainWindowAreWhatItMeasures)
{
    Open(PhotoLike(160, 120));
    OpenWindowAndWait();
    form->ScrollBar1->MoveTo(60);
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    EXPECT_EQ(Controller().Options().ChromaQuality, 0);
    EXPECT_EQ(Controller().Options().Encoder, ecCodec);
    // The curve before any change, kept as a copy to compare with the one for a separate chroma
    // quality.
    const TSizeCurve same = Controller().Sizes();
    ASSERT_TRUE(same.Complete());

    form->SpinBox1->setFocus();
    form->SpinBox1->selectAll();
    // Typed and closed with Return, as a user would do it, so that the value passes through the
    // box's own editing and signals.
    QTest::keyClicks(form->SpinBox1, "20");
    QTest::keyClick(form->SpinBox1, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Controller().Options().ChromaQuality, 20);
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    const TSizeCurve ownChroma = Controller().Sizes();
    ASSERT_TRUE(ownChroma.Complete());
    // A colour table for quality 20 costs fewer bytes wherever the luma's quality is higher.
    for (int q : {50, 80, 95})
        EXPECT_LT(ownChroma.Bytes[size_t(q)], same.Bytes[size_t(q)]) << q;

    form->ComboBox2->setFocus();
    // One step down the list moves from the codec to the perceptual encoder; the order of the
    // entries matters here.
    QTest::keyClick(form->ComboBox2, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(Controller().Options().Encoder, ecPerceptual);
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    ASSERT_TRUE(Controller().Sizes().Complete());
    // Compares the new curve with the main window's caption at quality 60, with the chroma quality
    // of 20 still in force. It fails if either setting reaches just one of the two windows.
    EXPECT_EQ(form->Label2->Caption(), FilesizeCaption(Controller().Sizes().Bytes[60]))
        << "the curve measures the files the preview writes";
}

TEST_F(AnalysisWindow, TheSettingsSearchNamesItsAnswerAndUseTheseSettingsPutsItInTheMainWindow)
{
    Open(PhotoLike(320, 240));
    OpenWindowAndWait();
    EXPECT_FALSE(window->SizeDistance->isVisible()) << "no search until asked for";
    window->SearchBox->click();
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    ASSERT_TRUE(Controller().SearchDone());
    // A copy, because pressing the button below changes the main window's settings and may start
    // new work in the controller.
    const TSettingSearch search = *Controller().Search();
    EXPECT_TRUE(window->SizeDistance->isVisible());
    // Both plots get one curve for each setting tried, so their counts must agree with the
    // search's own.
    EXPECT_EQ(window->SizeDistance->Series().size(), search.Curves.size());
    EXPECT_EQ(window->Plot->Data().Series.size(), search.Curves.size()) << "a curve a setting";
    EXPECT_EQ(window->Suggestion->text().toStdString(), SettingsSuggestionText(search));
    // Without a reached target the rest of this test would have no promised answer to apply.
    ASSERT_TRUE(search.Suggestion.TargetReached);
    ASSERT_TRUE(window->UseSettings->isEnabled());

    window->UseSettings->click();
    EXPECT_EQ(form->ScrollBar1->Position(), search.Suggestion.Quality);
    EXPECT_EQ(form->CheckBox5->isChecked(), search.Settings.OptimizeCoding);
    // The combo box's entries stand in the order of the chroma enumeration, so the value serves as
    // an index; a new entry must keep the two in step.
    EXPECT_EQ(form->ComboBox1->currentIndex(), int(search.Settings.Chroma));
    // The strongest check of the button: it holds only if the quality, the tables and the chroma
    // setting all arrived in the main window.
    EXPECT_EQ(form->Label2->Caption(), FilesizeCaption(search.Suggestion.Bytes))
        << "the preview writes the suggested file";
}

TEST(AnalysisTexts, TheSearchsSuggestionNamesQualitySettingsAndSavings)
{
    TSettingSearch search;
    search.Settings.Chroma = cs444;
    search.Settings.OptimizeCoding = true;
    search.Suggestion.Quality = 71;
    search.Suggestion.Bytes = 212431;
    search.Suggestion.TargetReached = true;
    // Rounded to a whole percent here, 38.2 to 38, and the bytes are grouped by thousands.
    search.Suggestion.PercentSmallerThan90 = 38.2;
    EXPECT_EQ(
        SettingsSuggestionText(search),
        "Suggested: quality 71, 4:4:4, optimised: 212,431 bytes, 38 % smaller than quality 90 "
        "as saved now");
    // The second half keeps the quality and bytes and changes the rest: a negative percentage is
    // worded as larger, default settings read as 4:2:0 with standard tables, and a missed target
    // adds the remark about the knee.
    search.Suggestion.TargetReached = false;
    search.Suggestion.PercentSmallerThan90 = -3;
    search.Settings = {};
    EXPECT_EQ(
        SettingsSuggestionText(search),
        "Suggested: quality 71, 4:2:0, standard tables: 212,431 bytes, 3 % larger than quality "
        "90 as saved now (no setting reaches the target: the knee of the size curve)");
}

TEST_F(AnalysisWindow, ClosingTheWindowStopsAllWork)
{
    // Counted before the picture is loaded and while the window is closed, so that work of the
    // analysis is not in the figure.
    const int before = ThreadCount();
    Open(PhotoLike(1600, 1200));
    window->ShowOrRaise();
    // Closing proves something only while work is under way; a thread more than before shows that
    // it has begun.
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() > before; }, 10)) << "the analysis started";
    window->close();
    // Asked directly after close, with no events run in between: the controller must call itself
    // idle at once, even if its threads take a moment longer to end.
    EXPECT_FALSE(Controller().Busy());
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }, 5))
        << ThreadCount() << " threads, " << before << " before";
    // Runs events for a while, so a result that was already on its way would be delivered and seen
    // by the checks below.
    QTest::qWait(200);
    EXPECT_FALSE(Controller().Sizes().Complete()) << "nothing arrives after the window closed";
    EXPECT_FALSE(Controller().Readouts());
}

TEST_F(AnalysisWindow, APictureTooLargeForEveryThreadSaysOnTheProgressBarThatItRunsOnFewer)
{
    if (AnalysisThreads() < 2)
        GTEST_SKIP() << "the analysis has one thread here: none to leave out";
    // Puts the budget back when the test leaves early through an ASSERT, so later tests do not run
    // with the small one. A budget of 0 stands for the normal one.
    struct TBudgetBack {
        ~TBudgetBack() { SetAnalysisMemoryBudget(0); }
    } budgetBack;
    // Exactly what one thread needs for a picture of this size, so a second thread would go over
    // it.
    SetAnalysisMemoryBudget(AnalysisBytesNeeded(400 * 300, 1));
    Open(PhotoLike(400, 300));
    window->ShowOrRaise();
    // The text is read while the analysis runs, since it speaks of the run under way.
    ASSERT_TRUE(WaitUntil([&] { return Controller().Busy(); }, 10));
    EXPECT_TRUE(window->Progress->isTextVisible());
    EXPECT_EQ(window->Progress->format().toStdString(),
              "1 of " + std::to_string(AnalysisThreads()) + " threads, to stay within memory");
    // The first run is stopped before the budget changes, so the second picture starts with the
    // normal one and uses all threads.
    window->close();
    SetAnalysisMemoryBudget(0);
    Open(PhotoLike(400, 300, 2));
    window->ShowOrRaise();
    ASSERT_TRUE(WaitUntil([&] { return Controller().Busy(); }, 10));
    EXPECT_FALSE(window->Progress->isTextVisible()) << "all threads: nothing to say";
    window->close();
}

// The window thread only receives finished results and draws them; the engine works on threads
// of its own, below the window thread's priority. Counted, not timed (the longest gap between two
// ticks of the window thread is a benchmark: BM_AnalysisWindowGap in bench/window_bench.cpp):
// every lane job and every progress report of the engine notes the thread it ran on, and none is
// the window thread; meanwhile the window thread takes the results as they come (the coarse
// curve, the progress) before the curve is whole.
TEST_F(AnalysisWindow, NoAnalysisWorkRunsOnTheWindowThreadWhileALargeCurveRuns)
{
    Open(PhotoLike(4000, 3000));  // 12 megapixels
    int partialCurves = 0, progressWhileWorking = 0;
    QObject counting;  // the counting ends with the test, before the controller's last signals
    QObject::connect(&Controller(), &TAnalysisController::SizesChanged, &counting, [&] {
        // A partial curve has at least one size but not all of them. The search begins at index 1
        // because the codec has no quality 0 of its own.
        const TSizeCurve& sizes = Controller().Sizes();
        if (!sizes.Complete() && std::any_of(sizes.Bytes.begin() + 1, sizes.Bytes.end(),
                                             [](int64_t b) { return b > 0; }))
            ++partialCurves;
    });
    QObject::connect(&Controller(), &TAnalysisController::ProgressChanged, &counting, [&] {
        if (Controller().Busy() && !Controller().Sizes().Complete())
            ++progressWhileWorking;
    });
    window->ShowOrRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Also ends when the controller goes idle without a full curve, so a failed analysis is
    // reported by the next line and does not use up the 300 seconds.
    ASSERT_TRUE(
        WaitUntil([&] { return Controller().Sizes().Complete() || !Controller().Busy(); }, 300));
    ASSERT_TRUE(Controller().Sizes().Complete()) << Controller().Failure().toStdString();
    // Gives the zero below its weight: with few or no reports, none on the window thread would
    // prove nothing.
    EXPECT_GT(Controller().WorkReports(), 100) << "the jobs and the engine report as they work";
    EXPECT_EQ(Controller().WorkReportsOnWindowThread(), 0)
        << "analysis work ran on the window thread";
    EXPECT_GE(partialCurves, 1) << "the coarse curve is shown while the rest is computed";
    EXPECT_GE(progressWhileWorking, 2) << "the window thread took the progress as it came";
    // Stops whatever is still to do after the sizes, which this test does not need.
    window->close();
}

// A damaged JPEG file is analysed as it decoded, and the window names the codec's warning beside
// the suggestion; an intact file, or a bitmap, shows no note.
// Columns: the case's name, the bytes kept from the front of a JPEG file (0: all; -1: a bitmap
// file), the codec's warning expected in the note (empty: no note).
struct DamagedSourceCase {
    const char* name;
    int keep;
    const char* warning;
};

// GoogleTest finds this by the argument's type and uses it in its messages; without it, it would
// print the raw bytes of the struct.
void PrintTo(const DamagedSourceCase& c, std::ostream* out) { *out << c.name; }

class AnalysisWindowSources : public AnalysisWindow,
                              public ::testing::WithParamInterface<DamagedSourceCase> {};

TEST_P(AnalysisWindowSources, NameTheCodecsWarningAboutADamagedFile)
{
    const DamagedSourceCase& c = GetParam();
    const QImage picture = PhotoLike(320, 240);
    std::string file = (dir / "photo.bmp").string();
    if (c.keep >= 0) {
        auto bitmap = std::make_shared<TBitmap>();
        bitmap->SetImage(picture);
        TJPEGImage jpeg;
        jpeg.Quality = 90;
        jpeg.Assign(bitmap.get());
        jpeg.EnsureCompressed();
        // A reference into the JPEG object's own data, so jpeg has to live until the file is
        // written.
        TMemoryStream& bytes = *jpeg.Shared()->Data;
        // 6000 writes the first 6000 bytes and 0 writes them all. The assertion after it makes
        // sure that a cut really removes something; otherwise the damaged case would quietly test
        // a whole file.
        const int64_t kept = c.keep > 0 ? std::min<int64_t>(c.keep, bytes.Size()) : bytes.Size();
        ASSERT_LT(c.keep, bytes.Size()) << "the cut falls inside the file";
        file = (dir / "photo.jpg").string();
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk before it is opened.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.Memory()), std::streamsize(kept));
    } else {
        ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
    }
    seams.answers = {file};
    form->Open1Click();
    // Damage of this kind is a warning and not an error: the main window must open the file
    // without an error box.
    ASSERT_TRUE(seams.errors.empty()) << seams.errors.front().text;
    QApplication::processEvents();
    OpenWindowAndWait();
    EXPECT_TRUE(Controller().Sizes().Complete()) << "the picture is analysed as it decoded";
    // An empty text means no note is expected; then the label must be both hidden and empty, so no
    // old wording is left behind it.
    if (*c.warning) {
        EXPECT_TRUE(window->SourceWarning->isVisible());
        EXPECT_EQ(window->SourceWarning->text().toStdString(), DamagedSourceText(c.warning));
    } else {
        EXPECT_FALSE(window->SourceWarning->isVisible());
        EXPECT_TRUE(window->SourceWarning->text().isEmpty());
    }

    // The next picture, intact, takes the note away.
    Open(PhotoLike(320, 240, 2));
    ASSERT_TRUE(WaitUntil([&] { return !Controller().Busy(); }));
    EXPECT_FALSE(window->SourceWarning->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Files, AnalysisWindowSources,
    ::testing::Values(DamagedSourceCase{"TruncatedJpeg", 6000, "Premature end of JPEG file"},
                      DamagedSourceCase{"WholeJpeg", 0, ""}, DamagedSourceCase{"Bitmap", -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalysisTexts, TheDamagedFilesNoteGivesTheCodecsOwnWords)
{
    EXPECT_EQ(DamagedSourceText("Premature end of JPEG file"),
              "The picture's file is damaged: the codec says \"Premature end of JPEG file\"; the "
              "figures are those of the picture as it decoded.");
}

// The window as its stored layout makes it: every control with its caption and first state, in
// its place from the top (the plot, the read-outs' basis and lines, the suggestion's row, ...).
TEST_F(AnalysisWindow, StartsWithTheStoredLayoutAndStates)
{
    EXPECT_EQ(window->objectName(), "QualityAnalysis");
    EXPECT_EQ(window->windowTitle(), "Quality Analysis");
    EXPECT_EQ(window->size(), QSize(700, 800));
    EXPECT_EQ(window->UseSuggestion->text(), "Use this quality");
    EXPECT_FALSE(window->UseSuggestion->isEnabled());
    EXPECT_EQ(window->UseSettings->text(), "Use these settings");
    EXPECT_FALSE(window->UseSettings->isEnabled());
    EXPECT_EQ(window->SearchBox->text(), "&Search chroma and Huffman tables for the smallest file");
    EXPECT_FALSE(window->SearchBox->isChecked());
    EXPECT_TRUE(window->Suggestion->font().bold());
    EXPECT_EQ(window->ReadoutsBasis->text().toStdString(),
              "The read-outs measure the bytes Save As writes at the preview's quality, decoded "
              "with the accurate DCT (grey with all its levels, no dither), whatever the "
              "preview's display options.");
    EXPECT_EQ(window->PerPixel->text(), "per pixel");
    EXPECT_EQ(window->PerBlock->text(), "per 8 x 8 block (its largest distance)");
    EXPECT_TRUE(window->PerPixel->isChecked());
    EXPECT_EQ(window->Map->parentWidget(), window->MapArea->viewport()) << "the map scrolls";
    EXPECT_FALSE(window->MapArea->widgetResizable()) << "the map stays at natural size";
    EXPECT_EQ(window->Progress->maximum(), 1000);
    EXPECT_FALSE(window->Progress->isTextVisible());
    EXPECT_FALSE(window->Target->keyboardTracking()) << "a typed value counts once complete";
    // Target label and default value both depend on whether butteraugli is there; without it the
    // window falls back to SSIM.
    const bool distance = ButteraugliAvailable();
    EXPECT_EQ(window->TargetLabel->text(),
              distance ? "Target butteraugli distance:" : "Target SSIM:");
    EXPECT_EQ(window->Target->value(), distance ? DefaultButteraugliTarget : DefaultSsimTarget);
    EXPECT_EQ(window->TargetKind->count(), int(OfferedTargetKinds().size()));
    // The byte budget needs no picture measure, and it stands last in the list whichever kinds
    // come before it.
    EXPECT_EQ(window->TargetKind->itemText(window->TargetKind->count() - 1), "at most N bytes");

    // From the top: the plot, the read-outs' basis above the four lines, the suggestion's row
    // (its caption left of Use this quality and the target), then the search, the map, the bar.
    const std::vector<QWidget*> column = {
        window->Plot,       window->ReadoutsBasis,   window->Readouts[0], window->Readouts[3],
        window->Suggestion, window->SuggestionBasis, window->SearchBox,   window->MapArea,
        window->MapReadout, window->Progress,        window->Failure};
    window->ShowOrRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // A layout gives hidden widgets no place, so the bar is shown by hand and the failure line
    // gets a text before the order is checked.
    window->Progress->show();
    window->Failure->setText("x");
    // The layout settles through events; positions read before this could be the old ones.
    QApplication::processEvents();
    // In the window's own coordinates: the rows sit in panes of their own.
    const auto top = [&](QWidget* w) { return w->mapTo(window, QPoint(0, 0)).y(); };
    // Each widget is compared with the one before it, so a failure names the first pair out of
    // order. Two widgets in the same row would have equal tops and fail, which is why the list
    // takes one from each row.
    for (size_t i = 1; i < column.size(); ++i)
        EXPECT_LT(top(column[i - 1]), top(column[i]))
            << "widget " << i << " below widget " << i - 1;
    EXPECT_LT(window->Suggestion->x(), window->UseSuggestion->x());
    EXPECT_LT(window->UseSuggestion->x(), window->TargetKind->x());
    EXPECT_LT(window->TargetLabel->x(), window->Target->x());
    EXPECT_LT(window->SearchBox->x(), window->UseSettings->x());
    EXPECT_GT(window->MapArea->height(), window->MapReadout->height()) << "the map takes room";
}

}  // namespace
