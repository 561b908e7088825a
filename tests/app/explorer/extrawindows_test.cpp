// The analysis and compare windows on the screen the main window is on: each opens inside the
// screen's available part, its frame included, and off the main window's settings and
// read-outs; its minimum size leaves room on a 1024 x 600 screen; the analysis window's rows stay
// where they are while it measures. The screen is the platform's: ctest runs these under the
// offscreen platform at 1366 x 768 and 1920 x 1080 (tests/app/explorer/screens) and on a real X
// server with a window manager (framed_windows_test.sh), where the frame comes only once the
// window manager has framed the window.
#include "tests/app/explorer/window_support.h"

#include "app/analysiswindow/analysiswindow.h"
#include "app/compare/comparewindow.h"
#include "app/explorer/desktophabits.h"
#include "app/explorer/mainwindowlink.h"
#include "tests/support/testdata.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <gtest/gtest.h>

#include <cmath>

using namespace apptest;

namespace {

// A picture with detail everywhere, so every quality costs its own bytes.
QImage Detailed(int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y,
                                QColor(int(128 + 100 * std::sin(x * 0.13)),
                                       int(128 + 90 * std::cos(y * 0.11)), (x * 3 + y * 5) % 256));
    return image;
}

// Runs the event loop until the condition holds; false when it never does (a guard against a
// hang, far above what any machine needs).
bool WaitUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// {window, the analysis's settings search ticked}
struct Case {
    const char* window;
    bool searched;
};
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.window << (c.searched ? ", searched" : "");
}

class ExtraWindowFits : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        screen = QGuiApplication::primaryScreen()->availableGeometry();
        if (screen.width() < 1024 || screen.height() < 600)
            GTEST_SKIP() << "the screen is " << screen.width() << " x " << screen.height()
                         << ": these run on screens of 1024 x 600 and more";
        SetSettingsFile(QString::fromStdString((dir / "settings.ini").string()));
        form = std::make_unique<TForm1>();
        auto* link = new TForm1Link(*form);
        analysis = AttachQualityAnalysis(*link);
        compare = AttachCompareView(*link);
        AttachDesktopHabits(*form, {analysis, compare});
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // Framed by the window manager, where there is one, before the extra window opens.
        WaitUntil([&] { return form->frameGeometry() != form->geometry(); });
    }
    void TearDown() override
    {
        form.reset();
        SetSettingsFile({});
    }
    void Open(const QImage& picture)
    {
        const std::string file = (dir / "photo.bmp").string();
        ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
        form->OpenFile(file);
        ASSERT_TRUE(seams.errors.empty()) << seams.errors.front().text;
    }
    QRect Settings() const
    {
        return {form->GroupBox1->mapToGlobal(QPoint(0, 0)), form->GroupBox1->size()};
    }
    bool Fits(const QWidget* window) const
    {
        return screen.contains(window->frameGeometry()) &&
               !window->frameGeometry().intersects(Settings());
    }

    QRect screen;
    testsupport::TempDir dir;
    Seams seams;
    std::unique_ptr<TForm1> form;
    TQualityAnalysisWindow* analysis = nullptr;
    TCompareWindow* compare = nullptr;
};

TEST_P(ExtraWindowFits, InsideTheScreenAndOffTheSettings)
{
    const Case c = GetParam();
    Open(Detailed(320, 240));
    QWidget* window = std::string(c.window) == "analysis" ? static_cast<QWidget*>(analysis)
                                                          : static_cast<QWidget*>(compare);
    if (c.searched)
        analysis->SearchBox->setChecked(true);
    window == analysis ? analysis->ShowOrRaise() : compare->ShowOrRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    if (window == analysis) {
        ASSERT_TRUE(WaitUntil([&] { return !analysis->Controller().Busy(); }));
        if (c.searched) {
            ASSERT_TRUE(analysis->Controller().SearchDone());
        }
    }
    // Once framed, where a window manager frames it.
    EXPECT_TRUE(WaitUntil([&] { return Fits(window); }))
        << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << " x " << window->frameGeometry().height()
        << " on a screen of " << screen.width() << " x " << screen.height();
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    EXPECT_LE(minimum.width(), 1024);
    EXPECT_LE(minimum.height(), 600);
    EXPECT_LE(window->width(), screen.width());
    if (window == analysis) {
        // Every control of the search can be reached: in the window, or scrolled to.
        EXPECT_TRUE(analysis->UseSettings->isVisible());
        EXPECT_GT(analysis->MapArea->height(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, ExtraWindowFits,
                         ::testing::Values(Case{"analysis", false}, Case{"analysis", true},
                                           Case{"compare", false}),
                         [](const auto& info) {
                             return std::string(info.param.window) +
                                    (info.param.searched ? "Searched" : "");
                         });

// While the analysis measures, what it shows changes and its rows stay: a button never moves
// under the pointer. Sampled at every turn of the event loop from a new picture to the end.
TEST_F(ExtraWindowFits, TheAnalysisRowsKeepTheirPlaceWhileItMeasures)
{
    Open(Detailed(320, 240));
    analysis->ShowOrRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(analysis));
    ASSERT_TRUE(WaitUntil([&] { return !analysis->Controller().Busy(); }));
    const auto places = [&] {
        std::vector<QPoint> at;
        const QWidget* rows[] = {analysis->UseSuggestion, analysis->SearchBox,
                                 analysis->UseSettings,   analysis->MapArea,
                                 analysis->Progress,      analysis->Failure};
        for (const QWidget* w : rows)
            at.push_back(w->mapTo(analysis, QPoint(0, 0)));
        return at;
    };
    const std::vector<QPoint> resting = places();
    Open(Detailed(300, 220));
    int turns = 0, moved = 0;
    ASSERT_TRUE(WaitUntil([&] {
        ++turns;
        if (places() != resting)
            ++moved;
        return turns > 1 && !analysis->Controller().Busy();
    })) << "the analysis never finished";
    QApplication::processEvents();
    EXPECT_EQ(moved, 0) << "of " << turns << " turns";
    EXPECT_EQ(places(), resting);
}

}  // namespace
