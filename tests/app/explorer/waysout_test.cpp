// What the user set survives every way out of the program (the close button, Ctrl+Q, File > Exit:
// the last two end the application's loop without closing the window), every option of the main
// window and the compare view's choices with it; and the keys the menu and the windows offer work
// whatever the desktop (ctest runs DesktopKeys again with a KDE and an openbox desktop).
#include "tests/app/explorer/window_support.h"

#include "app/compare/comparewindow.h"
#include "app/explorer/desktophabits.h"
#include "app/explorer/mainwindowlink.h"
#include "tests/support/testdata.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QMenu>
#include <QSlider>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace apptest;
namespace fs = std::filesystem;

namespace {

fs::path MakeBmp(const testsupport::TempDir& dir, const std::string& name)
{
    QImage image(64, 48, QImage::Format_BGR888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 4, y * 5, (x + y) * 2));
    const fs::path path = dir / name;
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "BMP"));
    return path;
}

// A run of the program: the main window, the compare window and the habits, on a settings file
// of the test's own.
class ProgramRun {
public:
    explicit ProgramRun(const fs::path& settings)
    {
        SetSettingsFile(QString::fromStdString(settings.string()));
        form = std::make_unique<TForm1>();
        AttachSaveOptions(*form);
        auto* link = new TForm1Link(*form);
        compare = AttachCompareView(*link);
        habits = AttachDesktopHabits(*form, {compare});
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    ~ProgramRun()
    {
        form.reset();
        SetSettingsFile({});
    }
    std::unique_ptr<TForm1> form;
    TCompareWindow* compare = nullptr;
    TDesktopHabits* habits = nullptr;
};

// {way out, whether it ends the application's loop rather than closing the window}
struct WayOut {
    const char* name;
    bool endsLoop;
    std::function<void(TForm1&)> leave;
};
void PrintTo(const WayOut& w, std::ostream* out) { *out << w.name; }

class EveryWayOut : public ::testing::TestWithParam<WayOut> {
protected:
    testsupport::TempDir dir;
    Seams seams;
};

TEST_P(EveryWayOut, KeepsGeometryFoldersAndEveryOption)
{
    const fs::path settings = dir / "settings.ini";
    const fs::path picture = MakeBmp(dir, "photo.bmp");
    QRect geometry;
    bool faster = false, huffman = false;
    {
        ProgramRun run(settings);
        TForm1& form = *run.form;
        form.OpenFile(picture.string());
        ASSERT_TRUE(seams.errors.empty());
        form.SaveDialog1->FileName = (dir / "out" / "saved.jpg").string();
        // Every option away from its first state, as the user would.
        QTest::mouseClick(form.CheckBox1, Qt::LeftButton);  // Progressive off
        huffman = !form.CheckBox5->isChecked();
        QTest::mouseClick(form.CheckBox5, Qt::LeftButton);
        // The chroma quality typed, the perceptual encoder chosen by the keyboard; then GrayScale
        // (which leaves the chroma quality nothing to do).
        form.SpinBox1->setFocus();
        form.SpinBox1->selectAll();
        QTest::keyClicks(form.SpinBox1, "35");
        QTest::keyClick(form.SpinBox1, Qt::Key_Return);
        form.ComboBox2->setFocus();
        QTest::keyClick(form.ComboBox2, Qt::Key_Down);
        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);  // GrayScale on
        faster = !form.CheckBox3->isChecked();
        QTest::mouseClick(form.CheckBox3, Qt::LeftButton);  // Faster Preview
        form.ComboBox1->setCurrentIndex(2);
        emit form.ComboBox1->activated(2);
        form.KeepMetadata1->trigger();
        ASSERT_FALSE(form.KeepMetadata1->isChecked());
        form.setGeometry(QRect(form.geometry().topLeft() + QPoint(17, 9), QSize(880, 610)));
        geometry = form.geometry();
        // The compare view's choices.
        run.compare->ShowOrRaise();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(run.compare));
        run.compare->LayoutBox->setCurrentIndex(1);
        run.compare->Overlay->setChecked(true);
        run.compare->Opacity->setValue(80);
        run.compare->ZoomBox->setCurrentIndex(3);
        emit run.compare->ZoomBox->activated(3);
        run.compare->close();
        ASSERT_TRUE(huffman == form.CheckBox5->isChecked());

        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        const WayOut way = GetParam();
        if (way.endsLoop) {
            // Left from inside the application's loop, as the program runs it; a loop that
            // never ends is ended as a failure, not a hang.
            QTimer::singleShot(0, &form, [&] { way.leave(form); });
            QTimer::singleShot(120000, &form, [] { QCoreApplication::exit(1); });
            EXPECT_EQ(QApplication::exec(), 0);
        } else {
            way.leave(form);
        }
    }

    ProgramRun again(settings);
    TForm1& form = *again.form;
    EXPECT_EQ(form.geometry().size(), geometry.size());
    EXPECT_EQ(form.OpenDialog1->InitialDir, dir.Path().string());
    EXPECT_EQ(form.SaveDialog1->InitialDir, (dir / "out").string());
    EXPECT_FALSE(form.CheckBox1->isChecked());
    EXPECT_TRUE(form.CheckBox2->isChecked());
    EXPECT_EQ(form.CheckBox3->isChecked(), faster);
    EXPECT_EQ(form.CheckBox5->isChecked(), huffman);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 2);
    EXPECT_FALSE(form.KeepMetadata1->isChecked());
    EXPECT_FALSE(form.ComboBox1->isEnabled()) << "grey: the chroma choice changes nothing";
    EXPECT_EQ(form.SpinBox1->value(), 35);
    EXPECT_EQ(form.ComboBox2->currentText(), "Perceptual");
    EXPECT_FALSE(form.CheckBox5->isEnabled()) << "the perceptual encoder's tables are optimised";
    EXPECT_EQ(form.EncodingOfControls().ChromaQuality, 35);
    EXPECT_EQ(form.EncodingOfControls().Encoder, ecPerceptual);
    again.compare->ShowOrRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.compare));
    EXPECT_EQ(again.compare->LayoutBox->currentIndex(), 1);
    EXPECT_TRUE(again.compare->Overlay->isChecked());
    EXPECT_EQ(again.compare->Opacity->value(), 80);
    EXPECT_EQ(again.compare->ZoomBox->currentText(), "400 %") << "waiting for a picture";
    form.OpenFile(picture.string());
    QApplication::processEvents();
    EXPECT_EQ(again.compare->ZoomBox->currentText(), "400 %")
        << "the kept zoom is the first picture's";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EveryWayOut,
    ::testing::Values(WayOut{"CloseButton", false, [](TForm1& form) { form.close(); }},
                      WayOut{"CtrlQ", true,
                             [](TForm1& form) {
                                 QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
                             }},
                      WayOut{"FileExit", true, [](TForm1& form) { form.Exit1->trigger(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop's keys, or the conventional ones where the desktop has none: each shown in the menu
// and each doing what it shows.
class DesktopKeys : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    Seams seams;
};

TEST_F(DesktopKeys, SaveAsOpensTheSaveDialogAndTheMenuShowsItsKey)
{
    ProgramRun run(dir / "settings.ini");
    TForm1& form = *run.form;
    form.OpenFile(MakeBmp(dir, "photo.bmp").string());
    ASSERT_TRUE(seams.errors.empty());
    const QKeySequence shown = form.SaveAs1->shortcut();
    ASSERT_FALSE(shown.isEmpty()) << "the menu shows a key for Save As";
    const QList<QKeySequence> desktop = QKeySequence::keyBindings(QKeySequence::SaveAs);
    EXPECT_EQ(shown,
              desktop.isEmpty() ? QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S) : desktop.front());
    for (QAction* command : {form.Open1, form.Exit1})
        EXPECT_FALSE(command->shortcut().isEmpty()) << command->text().toStdString();

    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(seams.dialogTitles.size(), 1u) << "Ctrl+Shift+S opens Save As";
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(seams.dialogTitles.size(), 2u) << "and so does Ctrl+S";
}

// {key}: each closes the compare window, which stops its work.
class CloseKeys : public DesktopKeys, public ::testing::WithParamInterface<QKeyCombination> {};

TEST_P(CloseKeys, CloseTheCompareWindow)
{
    ProgramRun run(dir / "settings.ini");
    run.form->OpenFile(MakeBmp(dir, "photo.bmp").string());
    run.compare->ShowOrRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.compare));
    // The key goes to the window the user looks at: the active one.
    run.compare->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == run.compare; }));
    QTest::keyClick(run.compare->Canvas, GetParam().key(), GetParam().keyboardModifiers());
    EXPECT_FALSE(run.compare->isVisible());
    EXPECT_TRUE(run.form->isVisible()) << "the main window stays";
}

INSTANTIATE_TEST_SUITE_P(Keys, CloseKeys,
                         ::testing::Values(QKeyCombination(Qt::Key_Escape),
                                           QKeyCombination(Qt::ControlModifier, Qt::Key_W)),
                         [](const auto& info) {
                             return info.param.key() == Qt::Key_Escape ? std::string("Escape")
                                                                       : std::string("CtrlW");
                         });

}  // namespace
