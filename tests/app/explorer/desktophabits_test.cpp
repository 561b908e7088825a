// The desktop habits around the main window: a first run with no settings looks exactly as the
// stored window, what the user set survives a restart (a fake settings file), a dropped file
// opens, the read-outs never run into the Scale group, and extra windows on a small screen keep
// clear of the settings and read-outs, and a status line says what reading a file changed.
#include "tests/app/explorer/window_support.h"

#include "app/explorer/desktophabits.h"
#include "app/shared/commandrules.h"
#include "jpeg/jpeg.h"
#include "platform/streams.h"
#include "tests/support/testdata.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QMenu>
#include <QImageReader>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <filesystem>

using namespace apptest;
namespace fs = std::filesystem;

namespace {

fs::path MakeBmp(const testsupport::TempDir& dir, const std::string& name, int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    image.fill(QColor(90, 140, 200));
    TBitmap bitmap;
    bitmap.SetImage(image);
    const fs::path path = dir / name;
    bitmap.SaveToFile(path.string());
    return path;
}

class Habits : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSettingsFile(QString::fromStdString((dir / "settings.ini").string()));
    }
    void TearDown() override
    {
        form.reset();
        SetSettingsFile({});
    }
    // A run of the program: the window, its extra window and the habits.
    void Start()
    {
        form = std::make_unique<TForm1>();
        extra = new QWidget(form.get(), Qt::Window);
        extra->setObjectName("Extra");
        extra->resize(500, 400);
        habits = AttachDesktopHabits(*form, {extra});
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void Restart()
    {
        form->close();
        form.reset();
        Start();
    }

    testsupport::TempDir dir;
    Seams seams;
    std::unique_ptr<TForm1> form;
    QWidget* extra = nullptr;
    TDesktopHabits* habits = nullptr;
};

TEST_F(Habits, AFirstRunStartsExactlyAsTheStoredWindow)
{
    TForm1 stored;
    stored.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stored));
    Start();
    EXPECT_EQ(form->windowTitle(), "Pelorant");
    EXPECT_EQ(form->size(), stored.size());
    EXPECT_EQ(form->pos(), stored.pos());
    for (QCheckBox* box : {form->CheckBox1, form->CheckBox2, form->CheckBox3, form->CheckBox4}) {
        auto* twin = stored.findChild<QCheckBox*>(box->objectName());
        EXPECT_EQ(box->isChecked(), twin->isChecked()) << box->objectName().toStdString();
        EXPECT_EQ(box->isEnabled(), twin->isEnabled()) << box->objectName().toStdString();
        EXPECT_EQ(box->geometry(), twin->geometry()) << box->objectName().toStdString();
    }
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), stored.RadioGroup1->ItemIndex());
    EXPECT_EQ(form->RadioGroup1->geometry(), stored.RadioGroup1->geometry());
    EXPECT_TRUE(form->OpenDialog1->InitialDir.empty());
    EXPECT_FALSE(habits->RecentMenu()->isEnabled()) << "nothing opened yet";
    // The menu keeps its items and captions, with the recent files after Open.
    const auto items = form->File1->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], form->Open1);
    EXPECT_EQ(items[1]->menu(), habits->RecentMenu());
    EXPECT_EQ(items[2], form->SaveAs1);
    EXPECT_EQ(items[3], form->Exit1);
    EXPECT_EQ(form->Open1->text(), "&Open...");
    EXPECT_EQ(form->Open1->shortcut(), QKeySequence(QKeySequence::Open));
    // The desktop's key, or the conventional one where the desktop has none.
    const auto shown = [](QKeySequence::StandardKey command, QKeySequence conventional) {
        const QList<QKeySequence> keys = QKeySequence::keyBindings(command);
        return keys.isEmpty() ? conventional : keys.front();
    };
    EXPECT_EQ(form->SaveAs1->shortcut(),
              shown(QKeySequence::SaveAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)));
    EXPECT_EQ(form->Exit1->shortcut(),
              shown(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    EXPECT_FALSE(form->ScrollBar1->toolTip().isEmpty());
}

TEST_F(Habits, WhatTheUserSetSurvivesARestart)
{
    Start();
    const fs::path picture = MakeBmp(dir, "photo.bmp", 40, 30);
    form->OpenFile(picture.string());
    EXPECT_EQ(form->windowTitle(), "photo.bmp - Pelorant");
    QTest::mouseClick(form->CheckBox2, Qt::LeftButton);  // GrayScale on
    QTest::mouseClick(form->CheckBox1, Qt::LeftButton);  // Progressive off: Smoothing disabled
    form->SaveDialog1->FileName = (dir / "out" / "saved.jpeg").string();
    form->setGeometry(QRect(form->geometry().topLeft() + QPoint(30, 20), QSize(900, 600)));
    const QSize size = form->size();
    extra->show();
    extra->resize(640, 420);
    extra->close();

    Restart();
    EXPECT_FALSE(form->CheckBox1->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_FALSE(form->CheckBox4->isEnabled());
    EXPECT_EQ(form->size(), size);
    EXPECT_EQ(form->OpenDialog1->InitialDir, dir.Path().string());
    EXPECT_EQ(form->SaveDialog1->InitialDir, (dir / "out").string());
    EXPECT_EQ(form->windowTitle(), "Pelorant") << "nothing is open again until asked";
    extra->show();
    EXPECT_EQ(extra->size(), QSize(640, 420));
    // The file is in Open Recent, and opens from there.
    ASSERT_TRUE(habits->RecentMenu()->isEnabled());
    const auto items = habits->RecentMenu()->actions();
    ASSERT_GE(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "&1 photo.bmp");
    items[0]->trigger();
    EXPECT_TRUE(form->GroupBox1->isEnabled());
    EXPECT_EQ(form->windowTitle(), "photo.bmp - Pelorant");
    EXPECT_TRUE(seams.errors.empty());
}

// The Open dialog's first filter, chosen at first, names every picture the program opens (a PNG
// among them); the stored filters follow it unchanged.
TEST_F(Habits, TheOpenDialogsFirstFilterMatchesEveryPictureTheProgramReads)
{
    TForm1 stored;
    const QString storedFilter = stored.OpenDialog1->Filter();
    Start();
    const QStringList filters = form->OpenDialog1->Filter().split(";;");
    ASSERT_GE(filters.size(), 2);
    EXPECT_EQ(form->OpenDialog1->FilterIndex(), 1);
    EXPECT_EQ(filters.mid(1).join(";;"), storedFilter);
    const QString first = filters.front();
    const QStringList patterns =
        first.mid(first.indexOf('(') + 1, first.lastIndexOf(')') - first.indexOf('(') - 1)
            .split(' ');
    const auto matches = [&](const QString& name) {
        for (const QString& pattern : patterns)
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                    .match(name)
                    .hasMatch())
                return true;
        return false;
    };
    const QList<QByteArray> offered = QImageReader::supportedImageFormats();
    // {file name, read by this program here}
    const std::pair<QString, bool> names[] = {{"photo.png", true},
                                              {"photo.jpg", true},
                                              {"photo.jpeg", true},
                                              {"photo.jpe", true},
                                              {"photo.bmp", true},
                                              {"photo.tif", offered.contains("tiff")},
                                              {"photo.webp", offered.contains("webp")},
                                              {"notes.txt", false},
                                              {"photo.png.txt", false}};
    for (const auto& [name, read] : names)
        EXPECT_EQ(matches(name), read) << name.toStdString() << " in " << first.toStdString();
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The source first: the new source is painted before the preview's work begins, a bar over the
// preview's pane follows that work, and goes when the preview is shown.
TEST_F(Habits, TheSourceIsPaintedBeforeThePreviewWithItsProgressBeside)
{
    Start();
    const fs::path picture = MakeBmp(dir, "large.bmp", 1600, 1200);
    PaintCounter source(form->Image1);
    auto* bar = form->findChild<QProgressBar*>("PreviewProgress");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    int paintsAtLoad = -1;
    struct Step {
        int percent, sourcePaints;
        bool barShown, previewShown;
    };
    std::vector<Step> steps;
    QObject::connect(form.get(), &TForm1::SourceLoaded, [&] { paintsAtLoad = source.paints; });
    QObject::connect(form.get(), &TForm1::PreviewProgress, [&](int percent) {
        TGraphic* preview = form->Image2->Picture()->Graphic();
        steps.push_back(
            {percent, source.paints, bar->isVisible(), preview && !preview->GetEmpty()});
    });
    form->OpenFile(picture.string());
    ASSERT_TRUE(seams.errors.empty());
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.front().percent, 0);
    EXPECT_GT(steps.front().sourcePaints, paintsAtLoad) << "the source painted before the work";
    EXPECT_TRUE(steps.front().barShown);
    EXPECT_FALSE(steps.front().previewShown) << "the preview follows";
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_LE(steps[i - 1].percent, steps[i].percent);
    EXPECT_EQ(steps.back().percent, 100);
    EXPECT_FALSE(bar->isVisible()) << "gone with the preview shown";
    EXPECT_FALSE(form->Image2->Picture()->Graphic()->GetEmpty());
}

// Beside the bar while a preview works, a Cancel button stops it: the pane keeps the last
// preview, and the bar and the button go.
TEST_F(Habits, TheCancelButtonBesideTheProgressBarStopsTheRunningPreview)
{
    Start();
    form->OpenFile(MakeBmp(dir, "pic.bmp", 64, 48).string());
    ASSERT_TRUE(seams.errors.empty());
    auto* bar = form->findChild<QProgressBar*>("PreviewProgress");
    auto* cancel = form->findChild<QToolButton*>("CancelPreview");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isVisible());
    const std::string quality = form->Label1->Caption();
    std::atomic<int> held{0};
    SetPreviewWorkHookForTesting([&held](const std::atomic<bool>& cancelled) {
        ++held;
        while (!cancelled.load())
            std::this_thread::yield();
    });
    bool shownWhileWorking = false;
    QTimer click;
    click.setInterval(0);
    QObject::connect(&click, &QTimer::timeout, [&] {
        if (held.load() == 0)
            return;
        click.stop();
        shownWhileWorking = bar->isVisible() && cancel->isVisible() &&
                            !bar->geometry().intersects(cancel->geometry());
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    click.start();
    form->ScrollBar1->setValue(77);
    form->RunPreview();
    SetPreviewWorkHookForTesting({});
    EXPECT_EQ(held.load(), 1);
    EXPECT_TRUE(shownWhileWorking);
    EXPECT_FALSE(form->PreviewRunning());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(form->Label1->Caption(), quality);
    EXPECT_TRUE(seams.errors.empty());
}

// A file named on the command line opens once the window is on the screen and painted.
TEST_F(Habits, AFileFromTheCommandLineOpensAfterTheWindowsFirstPaint)
{
    form = std::make_unique<TForm1>();
    habits = AttachDesktopHabits(*form, {});
    PaintCounter window(form.get());
    int paintsAtLoad = -1;
    QObject::connect(form.get(), &TForm1::SourceLoaded, [&] { paintsAtLoad = window.paints; });
    OpenOnceShown(*form, MakeBmp(dir, "photo.bmp", 40, 30).string());
    QApplication::processEvents();
    EXPECT_EQ(paintsAtLoad, -1) << "nothing opens before the window shows";
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->GroupBox1->isEnabled(); }));
    EXPECT_GE(paintsAtLoad, 1);
    EXPECT_TRUE(seams.errors.empty());
}

TEST_F(Habits, RecentFilesKeepTheNewestFirstWithoutRepeats)
{
    Start();
    std::vector<fs::path> pictures;
    for (int i = 0; i < TDesktopHabits::RecentLimit + 2; ++i)
        pictures.push_back(MakeBmp(dir, "p" + std::to_string(i) + ".bmp", 8, 8));
    for (const fs::path& p : pictures)
        form->OpenFile(p.string());
    form->OpenFile(pictures[3].string());
    const QStringList recent = habits->RecentFiles();
    ASSERT_EQ(recent.size(), TDesktopHabits::RecentLimit);
    EXPECT_EQ(recent[0], QString::fromStdString(pictures[3].string()));
    EXPECT_EQ(recent[1], QString::fromStdString(pictures.back().string()));
    EXPECT_EQ(recent.count(recent[0]), 1);
}

// {drop on the extra window instead of the main one}
class DroppedFile : public Habits, public ::testing::WithParamInterface<bool> {};

TEST_P(DroppedFile, OpensAsFileOpenWould)
{
    Start();
    QWidget* target = GetParam() ? extra : form.get();
    if (GetParam()) {
        extra->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(extra));
    }
    const fs::path picture = MakeBmp(dir, "dropped.bmp", 24, 16);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(picture.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->GroupBox1->isEnabled(); }, 5000));
    EXPECT_EQ(form->Image1->Picture()->Graphic()->GetWidth(), 24);
    EXPECT_EQ(form->windowTitle(), "dropped.bmp - Pelorant");

    // Text or a web address is no file to open: refused, nothing happens.
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.jpg")});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QApplication::sendEvent(target, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

INSTANTIATE_TEST_SUITE_P(Windows, DroppedFile, ::testing::Values(false, true));

// {bytes shown}: from 1 to 9 digits the read-outs and the Scale group stay apart.
class Readouts : public ::testing::TestWithParam<int64_t> {};

TEST_P(Readouts, NeverOverlapTheScaleGroup)
{
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Label1->SetCaption(QualityCaption(100));
    form.Label2->SetCaption(FilesizeCaption(GetParam()));
    const QRect quality = form.Label1->geometry(), size = form.Label2->geometry();
    const QRect scale = form.RadioGroup1->geometry();
    EXPECT_LT(quality.right(), size.left());
    EXPECT_LT(size.right(), scale.left());
    EXPECT_LE(scale.right(), form.GroupBox1->width())
        << "the Scale group stays inside the settings";
    // The encoder's settings right of it move with it.
    EXPECT_LT(scale.right(), form.Panel1->geometry().left());
    if (GetParam() < 10000)
        EXPECT_LE(form.Panel1->geometry().right(), form.GroupBox1->width());
    // Short read-outs leave everything at its stored place.
    if (GetParam() < 10000) {
        EXPECT_EQ(form.Label2->pos(), QPoint(384, 16));
        EXPECT_EQ(scale.topLeft(), QPoint(480, 16));
    }
    // Back to a short size: the group goes back to its place.
    form.Label2->SetCaption(FilesizeCaption(7));
    EXPECT_EQ(form.RadioGroup1->pos(), QPoint(480, 16));
}

INSTANTIATE_TEST_SUITE_P(Digits, Readouts, ::testing::Values(7, 5756, 14572893, 123456789));

TEST(ExtraWindowPlace, GoesBesideWhereThereIsRoomAndNeverOverTheReadouts)
{
    // {screen, main window's frame}: the stored place on a large and on a small screen.
    const QRect main(224, 122, 688, 480);
    const QRect readouts(224, 494, 688, 82);
    const QRect large = PlaceExtraWindow({0, 0, 1920, 1200}, main, readouts, {700, 800});
    EXPECT_FALSE(large.intersects(main));
    EXPECT_EQ(large.size(), QSize(700, 800));

    const QRect screen(0, 0, 1366, 768);
    const QRect small = PlaceExtraWindow(screen, main, readouts, {700, 800});
    EXPECT_FALSE(small.intersects(readouts));
    EXPECT_TRUE(screen.contains(small));
    EXPECT_GE(small.width(), 440);

    const QRect tiny(0, 0, 1024, 600);
    const QRect mainTiny(0, 0, 1000, 560);
    const QRect readoutsTiny(0, 470, 1000, 82);
    const QRect t = PlaceExtraWindow(tiny, mainTiny, readoutsTiny, {1100, 700});
    EXPECT_FALSE(t.intersects(readoutsTiny));
    EXPECT_TRUE(tiny.contains(t));
}

}  // namespace

// What reading a file changed or found is said in a status line, only while it applies: none for
// a plain file (the window stays as stored), the alpha a PNG lost, a truncated JPEG's warning.
TEST_F(Habits, AStatusLineSaysWhatReadingTheFileChanged)
{
    Start();
    const auto status = [&]() -> QString {
        auto* bar = form->findChild<QStatusBar*>("SourceNotes");
        return bar && bar->isVisible() ? bar->currentMessage() : QString();
    };
    const fs::path plain = MakeBmp(dir, "plain.bmp", 40, 30);
    form->OpenFile(plain.string());
    EXPECT_EQ(form->findChild<QStatusBar*>(), nullptr) << "no note, no status line";

    QImage translucent(40, 30, QImage::Format_ARGB32);
    translucent.fill(QColor(200, 30, 30, 100));
    const fs::path png = dir / "translucent.png";
    ASSERT_TRUE(translucent.save(QString::fromStdString(png.string()), "png"));
    form->OpenFile(png.string());
    EXPECT_EQ(status(), "translucent.png: alpha flattened on white");

    // Half of a JPEG file: the picture opens, as the codec reads it, and the status line says so.
    QImage detail(256, 192, QImage::Format_BGR888);
    for (int y = 0; y < detail.height(); ++y)
        for (int x = 0; x < detail.width(); ++x)
            detail.setPixelColor(x, y, QColor(x * 7 % 256, y * 5 % 256, (x ^ y) % 256));
    TBitmap source;
    source.SetImage(detail);
    TJPEGImage jpeg;
    jpeg.Assign(&source);
    TMemoryStream bytes;
    jpeg.SaveToStream(bytes);
    const fs::path truncated = dir / "truncated.jpg";
    {
        std::FILE* f = std::fopen(truncated.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.Memory(), 1, size_t(bytes.Size() / 2), f);
        std::fclose(f);
    }
    form->OpenFile(truncated.string());
    EXPECT_TRUE(form->GroupBox1->isEnabled());
    EXPECT_EQ(status(), "truncated.jpg: Premature end of JPEG file");

    form->OpenFile(plain.string());
    EXPECT_EQ(status(), QString()) << "the next plain file takes the note away";
    form->OpenFile((dir / "missing.bmp").string());
    EXPECT_EQ(status(), QString());
}

namespace {

// Sets an environment variable (or unsets it, for null) for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SettingsWithoutHome, LastTheSessionAndAreNeverWrittenAtTheTopOfTheFileSystem)
{
    const ScopedVariable home("HOME", nullptr), config("XDG_CONFIG_HOME", nullptr);
    SetSettingsFile({});
    const QString file = OpenSettings()->fileName();
    EXPECT_FALSE(file.startsWith("/.config")) << file.toStdString();
    OpenSettings()->setValue("Session/Probe", 7);
    EXPECT_EQ(OpenSettings()->value("Session/Probe").toInt(), 7);
    EXPECT_EQ(OpenSettings()->fileName(), file);
}

}  // namespace
