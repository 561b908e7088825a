// The commands end to end on real files: open, preview, rescale, save, and what each failure
// leaves behind. Dialogs are answered and the error box recorded (tests/app/window_support.h).
#include "tests/app/explorer/window_support.h"

#include "app/cli/commandline.h"
#include "app/shared/commandrules.h"
#include "app/shared/safesave.h"
#include "app/shared/threadsetting.h"
#include "app/explorer/tempfile.h"
#include "jpeg/jpeg.h"
#include "platform/picturelimits.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QRadioButton>
#include <QStyleOptionSlider>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

using namespace apptest;
namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::SharedTestData;

namespace {

// Encodes a generated picture with cjpeg at its default settings and returns the file's path. The
// name is used as given, so a test can put JPEG data under a misleading name such as "photo.bmp".
// Calling it again with the same name overwrites the file; another size or seed then gives it
// other content.
fs::path MakeJpeg(const testsupport::TempDir& dir, const std::string& name, int width, int height,
                  int seed = 0)
{
    const fs::path jpg = dir / name;
    testsupport::WriteFileBytes(
        jpg, testsupport::Cjpeg("", testsupport::TestPicture(width, height, uint32_t(seed))));
    return jpg;
}

// Paints a pattern, stores it as a Windows bitmap through TBitmap and returns the path. As in
// MakeJpeg, the name need not fit the content: one test writes bitmap data to "pic.jpg".
fs::path MakeBmp(const testsupport::TempDir& dir, const std::string& name, int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    // The three channels grow at different rates, so the picture has real colour, which the
    // grey-scale test relies on. The mask wraps each value into QColor's range of 0 to 255: at x =
    // 30 and y = 10, red is 270 & 255 = 14, green 40 and blue 80.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor((x * 9) & 255, (y * 4) & 255, ((x + y) * 2) & 255));
    TBitmap bitmap;
    bitmap.SetImage(image);
    const fs::path path = dir / name;
    bitmap.SaveToFile(path.string());
    return path;
}

// Drives a real TForm1 through its own handlers, with the dialogs and the error box replaced by
// seams. A test queues the file name a dialog will return, triggers the command, then looks at the
// panes, the captions, the recorded errors and the scratch file. The scratch file lives in a
// folder of the test's own, so runs don't meet the user's cache or each other.
class Commands : public ::testing::Test {
protected:
    // The scratch folder is redirected before the window exists, so nothing the window does can
    // reach the real cache. The folder "cache" is only named here, not created; a test that needs
    // something in it beforehand has to make it itself.
    void SetUp() override
    {
        InitializeJPEGSubsystem();
        SetTemporaryFolderForTesting((dir / "cache").string());
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override
    {
        // The window goes first, while the redirected folder and the codec set up in SetUp are
        // still in place. Leaving it to the member's destructor would destroy it after
        // FinalizeJPEGSubsystem.
        form.reset();
        SetTemporaryFolderForTesting({});
        FinalizeJPEGSubsystem();
    }

    // Where the scratch file is expected under the folder given in SetUp. A test that redirects
    // the folder again must build its own path, since this one doesn't follow the change.
    fs::path TempFile() const { return dir / "cache" / "temp.jpg"; }
    // Queues the dialog's answer first, because the click runs the dialog to its end before it
    // returns. Each call adds one answer for one dialog; an answer left over would be taken by the
    // next dialog instead.
    void Open(const fs::path& path)
    {
        seams.answers.push_back(path.string());
        form->Open1Click();
    }
    void SaveAs(const fs::path& path)
    {
        seams.answers.push_back(path.string());
        form->SaveAs1Click();
    }
    // A movement of the scroll bar that comes to rest at position.
    void ScrollTo(int position)
    {
        // Starts one below the target so that the Right key makes the last step, and the key's
        // release ends the movement as a user's would. For 37 the bar goes to 36, then to 37. The
        // position must lie above the bar's minimum: setValue clamps, so asking for the minimum
        // itself would end one step too high.
        form->ScrollBar1->setValue(position - 1);
        SendKey(form->ScrollBar1, QEvent::KeyPress, Qt::Key_Right);
        SendKey(form->ScrollBar1, QEvent::KeyRelease, Qt::Key_Right);
    }
    // Returns copies of the messages recorded so far, oldest first. They add up over the whole
    // test, so a test that checks a later stage either clears seams.errors or counts the earlier
    // ones in.
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> texts;
        for (const auto& e : seams.errors)
            texts.push_back(e.text);
        return texts;
    }
    // A pane without a picture gives 0 x 0, which the failure tests use to tell that nothing was
    // loaded.
    QSize Size(TImage* pane) { return {pane->Picture()->Width(), pane->Picture()->Height()}; }
    // The read-outs agree with the scratch file and the scroll bar.
    void ExpectReadOutsMatchTheTemporaryFile()
    {
        // The caption is compared with the bar's present position, so this fits only after a
        // finished preview of that position. The next check needs the scratch file to exist:
        // fs::file_size throws when it doesn't, and the test then fails with that exception.
        EXPECT_EQ(form->Label1->Caption(), QualityCaption(form->ScrollBar1->Position()));
        EXPECT_EQ(form->Label2->Caption(), FilesizeCaption(int64_t(fs::file_size(TempFile()))));
    }

    // Declared first and so destroyed last: the folder outlives the window and the seams even when
    // a test stops early.
    testsupport::TempDir dir;
    Seams seams;
    std::unique_ptr<TForm1> form;
};

// --- Loading and previewing -------------------------------------------------------------------

TEST_F(Commands, OpensBitmapsByExtensionAndEverythingElseAsJpeg)
{
    REQUIRE_SHARED_TESTDATA();
    const fs::path bmp = SharedTestData() / "bmp" / "libjpeg-turbo" / "shira_bird8.bmp";
    const fs::path jpg = SharedTestData() / "jpeg" / "libjpeg-turbo" / "testorig.jpg";
    // {shared file, name it is opened under, width, height}; links give the names.
    const struct {
        fs::path file;
        std::string name;
        int width, height;
    } cases[] = {
        {bmp, "a.bmp", 192, 144}, {bmp, "b.BMP", 192, 144},     {bmp, "c.bMp", 192, 144},
        {jpg, "d.jpg", 227, 149}, {jpg, "e.JPEG", 227, 149},    {jpg, "f", 227, 149},
        {jpg, "g.txt", 227, 149}, {jpg, "h.bmp.jpg", 227, 149},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The link's name chooses the reader while the bytes come from the shared file, so one
        // bitmap and one JPEG cover all the spellings without being copied.
        const fs::path link = dir / c.name;
        fs::create_symlink(c.file, link);
        Open(link);
        EXPECT_TRUE(Errors().empty()) << (Errors().empty() ? "" : Errors().front());
        EXPECT_TRUE(form->GroupBox1->isEnabled());
        EXPECT_EQ(Size(form->Image1), QSize(c.width, c.height));
        EXPECT_EQ(Size(form->Image2), QSize(c.width, c.height));
        EXPECT_EQ(form->OpenDialog1->FileName, link.string());
        EXPECT_EQ(Screen().Cursor(), crDefault);
        ExpectReadOutsMatchTheTemporaryFile();
        // Opening runs a preview at the bar's position, which nothing has moved yet, so the
        // caption is that of 0.
        EXPECT_EQ(form->Label1->Caption(), "Quality : 0");
        const auto bytes = ReadFileBytes(TempFile());
        // The length is asserted before the bytes are indexed. A JPEG stream starts with the SOI
        // marker, FF D8, so the scratch file is a JPEG even when the source was a bitmap.
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
    }
}

TEST_F(Commands, EveryPreviewWritesWhatSaveAsWritesAndReportsItsSize)
{
    const fs::path source = MakeJpeg(dir, "photo.jpg", 101, 75);
    Open(source);
    ASSERT_TRUE(Errors().empty());
    // {what the user does}; after each the scratch file holds what a Save As would write.
    const struct {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"scroll to rest at 37", [&] { ScrollTo(37); }},
        {"progressive off", [&] { QTest::mouseClick(form->CheckBox1, Qt::LeftButton); }},
        {"grayscale on", [&] { QTest::mouseClick(form->CheckBox2, Qt::LeftButton); }},
        {"faster preview off", [&] { QTest::mouseClick(form->CheckBox3, Qt::LeftButton); }},
        {"progressive on", [&] { QTest::mouseClick(form->CheckBox1, Qt::LeftButton); }},
        {"smoothing off", [&] { QTest::mouseClick(form->CheckBox4, Qt::LeftButton); }},
        {"scroll to rest at 100", [&] { ScrollTo(100); }},
    };
    int saved = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // With the old scratch file gone, finding one after the step proves that this step ran a
        // preview; otherwise the file of the step before would pass for it.
        fs::remove(TempFile());
        step.act();
        ASSERT_TRUE(Errors().empty()) << Errors().front();
        ASSERT_TRUE(fs::exists(TempFile())) << "the step ran a preview";
        ExpectReadOutsMatchTheTemporaryFile();
        // A new name for each step means no question about replacing a file, and the full ".jpeg"
        // extension means that Save As adds nothing to the name.
        const fs::path copy = dir / ("saved" + std::to_string(saved++) + ".jpeg");
        SaveAs(copy);
        ASSERT_TRUE(Errors().empty()) << Errors().front();
        EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(TempFile()));
        EXPECT_EQ(Screen().Cursor(), crDefault);
    }
}

TEST_F(Commands, TheEncoderSettingsPreviewAndSaveAsCjpegWritesWithTheirSwitches)
{
    const fs::path source = MakeBmp(dir, "pic.bmp", 67, 45);
    Open(source);
    ASSERT_TRUE(Errors().empty());
    // The starting state that the switches in the table build on: no Huffman optimisation, 4:2:0
    // chroma, and Progressive ticked. The Huffman box is therefore disabled until the second step
    // unticks Progressive.
    EXPECT_FALSE(form->CheckBox5->isChecked());
    EXPECT_EQ(form->ComboBox1->currentText(), "4:2:0");
    EXPECT_FALSE(form->CheckBox5->isEnabledTo(form->GroupBox1)) << "Progressive is ticked";
    form->ComboBox1->setFocus();
    // {what the user does, cjpeg's switches for what the preview and Save As then write}.
    const struct {
        const char* name;
        std::function<void()> act;
        const char* switches;
    } steps[] = {
        {"scroll to rest at 60", [&] { ScrollTo(60); }, "-quality 60 -progressive"},
        {"progressive off", [&] { QTest::mouseClick(form->CheckBox1, Qt::LeftButton); },
         "-quality 60"},
        {"huffman on", [&] { QTest::mouseClick(form->CheckBox5, Qt::LeftButton); },
         "-quality 60 -optimize"},
        {"chroma 4:2:2", [&] { QTest::keyClick(form->ComboBox1, Qt::Key_Down); },
         "-quality 60 -optimize -sample 2x1"},
        {"chroma 4:4:4", [&] { QTest::keyClick(form->ComboBox1, Qt::Key_Down); },
         "-quality 60 -optimize -sample 1x1"},
        {"grayscale on", [&] { QTest::mouseClick(form->CheckBox2, Qt::LeftButton); },
         "-quality 60 -optimize -grayscale"},
        {"grayscale off", [&] { QTest::mouseClick(form->CheckBox2, Qt::LeftButton); },
         "-quality 60 -optimize -sample 1x1"},
        {"progressive on", [&] { QTest::mouseClick(form->CheckBox1, Qt::LeftButton); },
         "-quality 60 -progressive -sample 1x1"},
    };
    int saved = 0;
    // The steps build on each other, so their order matters: each expects the settings left by
    // those before it. Grayscale drops the -sample switch and Progressive drops -optimize, though
    // the controls keep their choice; turning grayscale off again brings 1x1 back without another
    // click on the chroma box.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        fs::remove(TempFile());
        step.act();
        ASSERT_TRUE(Errors().empty()) << Errors().front();
        ASSERT_TRUE(fs::exists(TempFile())) << "the step ran a preview";
        // The bitmap file's pixels as a PPM: cjpeg would copy a bitmap file's resolution.
        const auto expected = testsupport::Cjpeg(std::string(step.switches) + " -baseline",
                                                 QImage(QString::fromStdString(source.string())));
        // Compared byte for byte, so a difference in tables, sampling or scan order fails as
        // surely as one in the pixels would.
        EXPECT_EQ(ReadFileBytes(TempFile()), expected);
        const fs::path copy = dir / ("saved" + std::to_string(saved++) + ".jpeg");
        SaveAs(copy);
        EXPECT_EQ(ReadFileBytes(copy), expected);
        // What changes nothing is shown disabled, its state kept.
        EXPECT_EQ(form->CheckBox5->isEnabledTo(form->GroupBox1), !form->CheckBox1->isChecked());
        EXPECT_EQ(form->ComboBox1->isEnabledTo(form->GroupBox1), !form->CheckBox2->isChecked());
    }
    // The last step made the encoding progressive, where cjpeg is run without -optimize, yet the
    // tick set five steps earlier is still there.
    EXPECT_TRUE(form->CheckBox5->isChecked());
}

// What `pelorant --compress` writes for the file with the options.
std::vector<uint8_t> CompressedByTheCommand(const fs::path& source, const std::string& options,
                                            const fs::path& output)
{
    // The display variables are removed from the command's environment, so it has to work with no
    // window system to connect to, although the tests themselves run with one.
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" PELORANT_PROGRAM
        "' --compress --quiet " +
        options + " -o '" + output.string() + "' '" + source.string() + "' > /dev/null";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one. After a failure the caller still compares whatever was
    // read.
    EXPECT_EQ(testsupport::RunCommand(command), 0) << command;
    return ReadFileBytes(output);
}

TEST_F(Commands, TheChromaQualityAndTheEncoderPreviewAndSaveAsWhatTheCommandsWrite)
{
    REQUIRE_CODEC_TOOLS();
    const fs::path source = MakeBmp(dir, "pic.bmp", 83, 61);
    Open(source);
    ASSERT_TRUE(Errors().empty());
    // At first the colour table follows the quality bar and the codec's own encoder writes.
    EXPECT_EQ(form->SpinBox1->value(), 0);
    // The value 0 stands for following the quality bar and is shown as a word instead of a number.
    // Typing 0 later in the table brings that state back.
    EXPECT_EQ(form->SpinBox1->text(), "Same");
    EXPECT_EQ(form->ComboBox2->currentText(), "Codec");
    EXPECT_EQ(form->ComboBox2->itemText(1), "Perceptual");
    const QImage pixels(QString::fromStdString(source.string()));
    // Returns a function instead of the bytes, so cjpeg runs only when its step is reached. The
    // switches are captured by copy because the parameter is gone by then; the pixels are captured
    // by reference and outlive the table.
    const auto cjpeg = [&](const std::string& switches) {
        return [&pixels, switches] { return testsupport::Cjpeg(switches + " -baseline", pixels); };
    };
    int run = 0;
    // The same delayed form for the program's own command. The counter gives each run a new output
    // file, so the bytes read back can't be those of an earlier run.
    const auto compress = [&](const std::string& options) {
        return [&, options] {
            return CompressedByTheCommand(source, options,
                                          dir / ("command" + std::to_string(run++) + ".jpg"));
        };
    };
    // Selecting everything first makes the typed digits replace the old number instead of joining
    // it: 30 typed over 95 must not become 9530. Return then confirms the number, and that is what
    // starts the preview.
    const auto typeChromaQuality = [&](const char* text) {
        form->SpinBox1->setFocus();
        form->SpinBox1->selectAll();
        QTest::keyClicks(form->SpinBox1, text);
        QTest::keyClick(form->SpinBox1, Qt::Key_Return);
    };
    // {what the user does, what the preview and Save As then write, whether the chroma quality
    // and the Huffman box apply}.
    const struct {
        const char* name;
        std::function<void()> act;
        std::function<std::vector<uint8_t>()> expected;
        bool chromaQualityApplies, huffmanApplies;
    } steps[] = {
        {"scroll to rest at 60", [&] { ScrollTo(60); }, cjpeg("-quality 60 -progressive"), true,
         false},
        {"progressive off", [&] { QTest::mouseClick(form->CheckBox1, Qt::LeftButton); },
         cjpeg("-quality 60"), true, true},
        {"chroma quality 30 typed", [&] { typeChromaQuality("30"); }, cjpeg("-quality 60,30"), true,
         true},
        {"chroma quality up a step", [&] { QTest::keyClick(form->SpinBox1, Qt::Key_Up); },
         cjpeg("-quality 60,31"), true, true},
        {"huffman on", [&] { QTest::mouseClick(form->CheckBox5, Qt::LeftButton); },
         cjpeg("-quality 60,31 -optimize"), true, true},
        {"chroma 4:4:4",
         [&] {
             // End jumps to the last entry, 4:4:4, whatever was chosen before. A later step uses
             // Home in the same way to get back to 4:2:0.
             form->ComboBox1->setFocus();
             QTest::keyClick(form->ComboBox1, Qt::Key_End);
         },
         cjpeg("-quality 60,31 -optimize -sample 1x1"), true, true},
        {"chroma quality above the luma's", [&] { typeChromaQuality("95"); },
         cjpeg("-quality 60,95 -optimize -sample 1x1"), true, true},
        {"grayscale on", [&] { QTest::mouseClick(form->CheckBox2, Qt::LeftButton); },
         cjpeg("-quality 60 -optimize -grayscale"), false, true},
        {"grayscale off", [&] { QTest::mouseClick(form->CheckBox2, Qt::LeftButton); },
         cjpeg("-quality 60,95 -optimize -sample 1x1"), true, true},
        {"chroma quality back to Same", [&] { typeChromaQuality("0"); },
         cjpeg("-quality 60 -optimize -sample 1x1"), true, true},
        {"perceptual encoder",
         [&] {
             form->ComboBox2->setFocus();
             QTest::keyClick(form->ComboBox2, Qt::Key_Down);
         },
         compress("--quality 60 --encoder perceptual --subsampling 444"), false, false},
        {"progressive on", [&] { QTest::mouseClick(form->CheckBox1, Qt::LeftButton); },
         compress("--quality 60 --encoder perceptual --subsampling 444 --progressive"), false,
         false},
        {"chroma 4:2:0",
         [&] {
             form->ComboBox1->setFocus();
             QTest::keyClick(form->ComboBox1, Qt::Key_Home);
         },
         compress("--quality 60 --encoder perceptual --progressive"), false, false},
        {"grayscale on", [&] { QTest::mouseClick(form->CheckBox2, Qt::LeftButton); },
         compress("--quality 60 --encoder perceptual --progressive --grayscale"), false, false},
        {"codec encoder",
         [&] {
             // Two changes in one step: colour comes back first, with a preview of its own, then
             // the encoder changes. The scratch file is checked after both, so it has to be the
             // second preview's.
             QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
             form->ComboBox2->setFocus();
             QTest::keyClick(form->ComboBox2, Qt::Key_Up);
         },
         cjpeg("-quality 60 -progressive"), true, false},
    };
    int saved = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        fs::remove(TempFile());
        step.act();
        ASSERT_TRUE(Errors().empty()) << Errors().front();
        ASSERT_TRUE(fs::exists(TempFile())) << "the step ran a preview";
        ExpectReadOutsMatchTheTemporaryFile();
        // Worked out after the step has run and kept in a variable, so the preview and the saved
        // copy are compared with the same bytes from a single run of the reference encoder.
        const auto expected = step.expected();
        EXPECT_EQ(ReadFileBytes(TempFile()), expected);
        const fs::path copy = dir / ("saved" + std::to_string(saved++) + ".jpeg");
        SaveAs(copy);
        ASSERT_TRUE(Errors().empty()) << Errors().front();
        EXPECT_EQ(ReadFileBytes(copy), expected);
        // What changes nothing is shown disabled, its value kept.
        EXPECT_EQ(form->SpinBox1->isEnabledTo(form->GroupBox1), step.chromaQualityApplies);
        EXPECT_EQ(form->Label4->isEnabledTo(form->GroupBox1), step.chromaQualityApplies);
        EXPECT_EQ(form->CheckBox5->isEnabledTo(form->GroupBox1), step.huffmanApplies);
    }
    // The steps with the perceptual encoder disabled both controls. Their values came through
    // unchanged: Same for the chroma quality and the tick of the Huffman box.
    EXPECT_EQ(form->SpinBox1->value(), 0);
    EXPECT_TRUE(form->CheckBox5->isChecked());
}

TEST_F(Commands, AChromaQualityIsPreviewedOnceItIsConfirmedNotDigitByDigit)
{
    Open(MakeBmp(dir, "pic.bmp", 40, 30));
    ASSERT_TRUE(Errors().empty());
    // Counts from here on, so the preview that Open ran isn't included.
    int previews = 0;
    QObject::connect(form.get(), &TForm1::PreviewStarting, [&] { ++previews; });
    form->SpinBox1->setFocus();
    form->SpinBox1->selectAll();
    // Two key presses pass through 8 on the way to 85. A preview for each would compress the
    // picture at a quality nobody asked for.
    QTest::keyClicks(form->SpinBox1, "85");
    EXPECT_EQ(previews, 0) << "typing alone previews nothing";
    QTest::keyClick(form->SpinBox1, Qt::Key_Return);
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(form->EncodingOfControls().ChromaQuality, 85);
    // Leaving the box confirms a typed number as Enter does.
    form->SpinBox1->selectAll();
    QTest::keyClicks(form->SpinBox1, "40");
    // Moving the focus to another control is what ends the edit here; no key is pressed after the
    // digits.
    form->ScrollBar1->setFocus();
    EXPECT_EQ(previews, 2);
    EXPECT_EQ(form->EncodingOfControls().ChromaQuality, 40);
    // Set by the program, as when the kept settings are restored: no preview of its own.
    form->SetChromaQualityAndEncoder(70, 1);
    EXPECT_EQ(previews, 2);
    EXPECT_EQ(form->EncodingOfControls().ChromaQuality, 70);
    EXPECT_EQ(form->EncodingOfControls().Encoder, ecPerceptual);
    // {asked, kept}: values no control offers come to the nearer end.
    const struct {
        int asked, kept;
    } values[] = {{-5, 0}, {101, 100}, {1, 1}};
    // The encoder index 7 is out of range in each round and ends at 1, the last entry, while the
    // chroma quality is held to 0 to 100: -5 becomes 0, 101 becomes 100, and 1 stays.
    for (const auto& v : values) {
        form->SetChromaQualityAndEncoder(v.asked, 7);
        EXPECT_EQ(form->SpinBox1->value(), v.kept) << v.asked;
        EXPECT_EQ(form->ComboBox2->currentIndex(), 1) << "the last encoder";
    }
    EXPECT_EQ(previews, 2);
}

TEST_F(Commands, TheScrollBarPreviewsOnlyWhenItComesToRest)
{
    Open(MakeBmp(dir, "pic.bmp", 40, 30));
    ASSERT_TRUE(Errors().empty());
    // Listening after the window's own handler: the scratch file is there after an event only
    // when that event ran a preview.
    std::vector<std::pair<int, bool>> previews;  // {scroll code, the event ran a preview}
    QObject::connect(form->ScrollBar1, &TScrollBar::Scroll, [&](int code, int&) {
        // fs::remove returns true only when there was a file to remove. It is the probe for this
        // event and also the reset for the next one, so a preview is counted once, against the
        // event that ran it.
        previews.push_back({code, fs::remove(TempFile())});
    });
    TScrollBar* bar = form->ScrollBar1;
    bar->setValue(10);
    // Removes what Open's preview left, which would otherwise be counted for the first event of
    // the drag.
    fs::remove(TempFile());
    // The style needs a filled option to say where the handle is. QScrollBar's own initStyleOption
    // is protected, so the fields that decide the handle's place are copied by hand; the maximum,
    // value, page step and orientation must match the bar, or the press would miss the handle.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = Qt::Horizontal;
    opt.maximum = bar->maximum();
    opt.sliderPosition = opt.sliderValue = bar->value();
    opt.pageStep = bar->pageStep();
    opt.state |= QStyle::State_Horizontal;
    QPoint at = bar->style()
                    ->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar)
                    .center();
    SendMouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    // Moves one pixel at a time so that the bar reports many positions on the way, each of which
    // must run no preview. The second condition ends the loop at the bar's edge if 60 is never
    // reached.
    while (bar->sliderPosition() < 60 && at.x() < bar->width()) {
        at.rx() += 1;
        SendMouse(bar, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    }
    SendMouse(bar, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);

    ASSERT_FALSE(previews.empty());
    // Covers all events but the last. Writing i + 1 < size() instead of i < size() - 1 avoids the
    // wrap-around of an unsigned size at zero.
    for (size_t i = 0; i + 1 < previews.size(); ++i)
        EXPECT_FALSE(previews[i].second) << "code " << previews[i].first << " ran a preview";
    // The drag ends with one end-of-scroll event, and that is the one that ran the preview.
    EXPECT_EQ(previews.back(), std::make_pair(int(scEndScroll), true));
    EXPECT_EQ(form->Label1->Caption(), "Quality : 60");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Commands, ScaleReducesAJpegSourceAndRereadsTheFile)
{
    const fs::path source = MakeJpeg(dir, "big.jpg", 1000, 600);
    Open(source);
    ASSERT_TRUE(Errors().empty());
    // {Scale item, expected size of both panes}
    const struct {
        int item;
        QSize size;
    } scales[] = {{1, {500, 300}}, {2, {250, 150}}, {3, {125, 75}}, {0, {1000, 600}}};
    // Item n divides both sides by 2 to the power n: item 3 turns 1000 x 600 into 125 x 75. Item 0
    // comes last, so full size has to come from the file again, since the pane holds only the
    // small picture by then.
    for (const auto& s : scales) {
        QTest::mouseClick(form->RadioGroup1->Button(s.item), Qt::LeftButton);
        ASSERT_TRUE(Errors().empty()) << Errors().front();
        EXPECT_EQ(form->RadioGroup1->ItemIndex(), s.item);
        EXPECT_EQ(Size(form->Image1), s.size);
        EXPECT_EQ(Size(form->Image2), s.size);
        ExpectReadOutsMatchTheTemporaryFile();
    }

    // The file is read again: a changed file shows its new content, a removed one fails and
    // leaves the picture.
    MakeJpeg(dir, "big.jpg", 64, 48, 5);
    // The new file is 64 x 48, so half size is 32 x 24; a reduction of the old 1000 x 600 picture
    // would have given 500 x 300.
    QTest::mouseClick(form->RadioGroup1->Button(1), Qt::LeftButton);
    EXPECT_EQ(Size(form->Image1), QSize(32, 24));
    // The name is still remembered after the file is gone, so the next change of Scale fails on
    // opening it, and the pane keeps the 32 x 24 picture from the step before.
    fs::remove(source);
    QTest::mouseClick(form->RadioGroup1->Button(0), Qt::LeftButton);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot open file " + source.string() + "."});
    EXPECT_EQ(Size(form->Image1), QSize(32, 24));
}

TEST_F(Commands, ScaleReloadsABitmapSourceAtFullSize)
{
    const fs::path source = MakeBmp(dir, "pic.bmp", 40, 30);
    Open(source);
    // Item 2 would make a JPEG source a quarter of its size. A bitmap has no reduced decoding, so
    // both panes stay at 40 x 30.
    QTest::mouseClick(form->RadioGroup1->Button(2), Qt::LeftButton);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Size(form->Image1), QSize(40, 30));
    EXPECT_EQ(Size(form->Image2), QSize(40, 30));
}

TEST_F(Commands, QualityZeroIsShownAsZeroAndCompressedAsOne)
{
    const fs::path source = MakeBmp(dir, "pic.bmp", 64, 48);
    Open(source);
    ASSERT_TRUE(Errors().empty());
    EXPECT_EQ(form->Label1->Caption(), "Quality : 0");

    // The same picture and options at quality 1 give the same bytes.
    TJPEGImage atOne;
    // Progressive is set to match the box that the window starts with ticked; the scratch file
    // could not equal this one otherwise. The picture is assigned after both options, so it is
    // compressed with them.
    atOne.Progressive = true;
    atOne.Quality = 1;
    atOne.Assign(form->Image1->Picture()->Bitmap());
    const fs::path one = dir / "one.jpg";
    atOne.SaveToFile(one.string());
    EXPECT_EQ(ReadFileBytes(TempFile()), ReadFileBytes(one));
}

TEST_F(Commands, GrayScalePreviewsInGreyAndKeepsTheSourceInColour)
{
    const fs::path source = MakeBmp(dir, "pic.bmp", 48, 40);
    Open(source);
    QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
    ASSERT_TRUE(Errors().empty());
    // Both panes are brought to RGB32 first, so the test doesn't depend on how each decoder stores
    // grey. One pixel with unequal channels is enough to call the picture coloured.
    auto isGrey = [](const QImage& image) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb p = rgb.pixel(x, y);
                if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p))
                    return false;
            }
        return true;
    };
    EXPECT_TRUE(isGrey(form->Image2->Picture()->Bitmap()->Image()));
    // The source's pixel at (1, 0) already has red 9, green 0 and blue 2, so a source turned grey
    // by mistake would be noticed.
    EXPECT_FALSE(isGrey(form->Image1->Picture()->Bitmap()->Image()));
}

// Decodes reuse the storage of pictures nobody holds any more; a picture still shown, or taken
// by someone else, is never among them.
TEST_F(Commands, LaterPreviewsNeverChangeAPictureStillHeld)
{
    Open(MakeJpeg(dir, "photo.jpg", 800, 600));  // large enough for its storage to be reused
    ASSERT_TRUE(Errors().empty());
    // QImage shares its pixels between copies, so a plain assignment could change together with
    // the picture it is meant to check. copy() makes separate pixels; the preview below is kept in
    // the same way.
    const QImage source = form->Image1->Picture()->Bitmap()->Image().copy();
    TBitmap taken;  // as a copy to the clipboard or another window would hold it
    taken.Assign(form->Image2->Picture()->Bitmap());
    const QImage preview = taken.Image().copy();
    for (int quality : {10, 60, 95, 40}) {
        SCOPED_TRACE(quality);
        ScrollTo(quality);
        ASSERT_TRUE(Errors().empty());
        // Makes sure that the round really decoded a different picture. If the pane still held the
        // old preview, the next two checks would pass without having tested any reuse.
        ASSERT_FALSE(form->Image2->Picture()->Bitmap()->Image() == preview) << "no new preview";
        ASSERT_TRUE(taken.Image() == preview) << "a later preview wrote into a picture still held";
        ASSERT_TRUE(form->Image1->Picture()->Bitmap()->Image() == source) << "the source changed";
    }
}

TEST_F(Commands, SmoothingFollowsProgressiveAndKeepsItsCheckMark)
{
    Open(MakeBmp(dir, "pic.bmp", 16, 16));
    // Progressive is ticked at the start, so the first click turns it off. Smoothing is then
    // disabled, but its tick must stay, so that the second click brings back the user's choice.
    QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(form->CheckBox4->isEnabledTo(form->GroupBox1));
    EXPECT_TRUE(form->CheckBox4->isChecked());
    QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(form->CheckBox4->isEnabledTo(form->GroupBox1));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Commands, CancelledDialogsChangeNothing)
{
    const fs::path source = MakeBmp(dir, "pic.bmp", 16, 16);
    Open(source);
    const std::string label = form->Label2->Caption();
    // An answer without a value is a dialog that was cancelled. The open dialog had already set
    // its FileName to the first source, and that name must still be there afterwards.
    seams.answers.push_back(std::nullopt);
    form->Open1Click();
    seams.answers.push_back(std::nullopt);
    form->SaveAs1Click();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(form->OpenDialog1->FileName, source.string());
    EXPECT_EQ(form->Label2->Caption(), label);
    EXPECT_EQ(Screen().Cursor(), crDefault);
    // Three titles prove that the cancelled dialogs really were shown; without this check,
    // commands that did nothing at all would pass too.
    EXPECT_EQ(seams.dialogTitles, (std::vector<std::string>{"Select an Input File",
                                                            "Select an Input File", "Save As..."}));
}

// --- A file from the command line -------------------------------------------------------------

TEST_F(Commands, AFileFromTheCommandLineLoadsAsIfTheOpenDialogHadReturnedIt)
{
    const fs::path bmp = MakeBmp(dir, "pic.bmp", 30, 20);
    // Written without an extension, so it also shows that such a name is read as a JPEG. It has to
    // be the last file of the loop, because the change of Scale further down is expected to halve
    // it.
    const fs::path jpg = MakeJpeg(dir, "photo", 40, 24);
    // {file on the command line, size of both panes}
    for (const auto& [file, size] :
         {std::pair{bmp, QSize(30, 20)}, std::pair{jpg, QSize(40, 24)}}) {
        SCOPED_TRACE(file.string());
        form->OpenFile(ParseCommandLine({file.string()}).FileName);
        EXPECT_TRUE(Errors().empty()) << (Errors().empty() ? "" : Errors().front());
        EXPECT_TRUE(form->GroupBox1->isEnabled());
        EXPECT_EQ(Size(form->Image1), size);
        EXPECT_EQ(Size(form->Image2), size);
        EXPECT_EQ(form->OpenDialog1->FileName, file.string());
        EXPECT_EQ(Screen().Cursor(), crDefault);
        ExpectReadOutsMatchTheTemporaryFile();
    }
    EXPECT_TRUE(seams.dialogTitles.empty()) << "no dialog is shown";
    // A change of Scale reads the command line's file again, as it would the dialog's.
    QTest::mouseClick(form->RadioGroup1->Button(1), Qt::LeftButton);
    EXPECT_TRUE(Errors().empty());
    // Half of the 40 x 24 JPEG. Had the first file been read again instead, the bitmap would have
    // come back at 30 x 20.
    EXPECT_EQ(Size(form->Image1), QSize(20, 12));
}

TEST_F(Commands, AMissingFileFromTheCommandLineShowsItsMessageAndTheWindowGoesOn)
{
    const fs::path missing = dir / "missing.jpg";
    form->OpenFile(missing.string());
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot open file " + missing.string() + "."});
    EXPECT_FALSE(form->GroupBox1->isEnabled());
    EXPECT_EQ(Size(form->Image1), QSize(0, 0));
    EXPECT_FALSE(fs::exists(TempFile()));
    EXPECT_EQ(form->OpenDialog1->FileName, missing.string());
    EXPECT_EQ(Screen().Cursor(), crDefault);
    EXPECT_EQ(form->Label2->Caption(), "Filesize : ???");

    // The errors weren't cleared, so the count of 1 in the next check means that the good file
    // added none.
    Open(MakeBmp(dir, "good.bmp", 8, 8));
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Size(form->Image1), QSize(8, 8));
}

// --- Failures ---------------------------------------------------------------------------------

TEST_F(Commands, AFailedOpenShowsItsMessageAndLeavesNoPictureNoPreviewAndTheNormalCursor)
{
    // Name and content disagree on purpose in the first two files: the extension picks the reader,
    // which then fails on the data. The bitmap reader reports in words, the codec by the number of
    // its missing-SOI error.
    const fs::path jpegNamedBmp = MakeJpeg(dir, "photo.bmp", 20, 10);
    const fs::path bmpNamedJpg = MakeBmp(dir, "pic.jpg", 20, 10);
    const fs::path missing = dir / "missing.jpg";
    const std::string noSoi = "JPEG error #" + std::to_string(JERR_NO_SOI) + ".";
    // {file opened, message shown}: the pane keeps no picture, the group stays disabled, no
    // preview runs, and the name is remembered anyway.
    const std::pair<fs::path, std::string> cases[] = {
        {jpegNamedBmp, "Bitmap image is not valid."},
        {bmpNamedJpg, noSoi},
        {missing, "Cannot open file " + missing.string() + "."},
    };
    // No good file has been opened yet, so after each round the window must look as it did at the
    // start. The order of the cases doesn't matter, as long as no good one comes before them.
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file.string());
        seams.errors.clear();
        Open(file);
        EXPECT_EQ(Errors(), std::vector<std::string>{message});
        EXPECT_FALSE(form->GroupBox1->isEnabled());
        EXPECT_EQ(Size(form->Image1), QSize(0, 0));
        EXPECT_FALSE(fs::exists(TempFile()));
        EXPECT_EQ(form->OpenDialog1->FileName, file.string());
        EXPECT_EQ(Screen().Cursor(), crDefault);
        EXPECT_EQ(form->Label2->Caption(), "Filesize : ???");
    }

    // The program goes on: a good file loads, and a failed open then keeps the shown picture.
    seams.errors.clear();
    // From here on there is a picture to lose. The failed open that follows must leave it in the
    // pane and the group enabled, unlike the failures above, which had nothing to keep.
    const fs::path good = MakeBmp(dir, "good.bmp", 30, 20);
    Open(good);
    EXPECT_TRUE(Errors().empty());
    Open(bmpNamedJpg);
    EXPECT_EQ(Errors(), std::vector<std::string>{noSoi});
    EXPECT_EQ(Size(form->Image1), QSize(30, 20));
    EXPECT_TRUE(form->GroupBox1->isEnabled());
    // A change of Scale tries the file that failed, not the one shown.
    seams.errors.clear();
    // FileName already holds the failed file's name, since it is remembered before the reading
    // succeeds. The change of Scale therefore fails in the same way and still leaves the 30 x 20
    // picture.
    QTest::mouseClick(form->RadioGroup1->Button(1), Qt::LeftButton);
    EXPECT_EQ(Errors(), std::vector<std::string>{noSoi});
    EXPECT_EQ(Size(form->Image1), QSize(30, 20));
}

// A service's limits reach the window through its environment variables: a picture over them is
// refused with the figure (a bitmap's message says it; the codec's is its code), one under them
// opens, and a value that is no limit is the problem the program stops on.
TEST_F(Commands, TheLimitVariablesRefuseAPictureOverThem)
{
    // Clears both variables and both limits when the test ends, also when an ASSERT leaves it
    // early. The limits hold for the whole process, so one left behind would refuse pictures in
    // later tests.
    struct TLimitsBack {
        ~TLimitsBack()
        {
            ::unsetenv(MaxPixelsVariable);
            ::unsetenv(MaxMemoryVariable);
            SetPixelLimit(0, "");
            SetMemoryLimit(0, "");
        }
    } back;
    // The sizes are set against the limits in the table. 30 x 20 is 600 pixels, so 599 refuses it
    // and 600 lets it through; the JPEG's 40 x 24 is 960. 1M at 16 bytes a pixel allows 65536
    // pixels, fewer than the 72000 of 300 x 240, while 2M allows 131072.
    const fs::path small = MakeBmp(dir, "small.bmp", 30, 20);
    const fs::path large = MakeBmp(dir, "large.bmp", 300, 240);
    const fs::path jpg = MakeJpeg(dir, "photo", 40, 24);
    const std::string tooBig = "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG) + ".";
    // {variable, value, file, its size, message (empty: it opens)}
    const struct {
        const char* variable;
        const char* value;
        fs::path file;
        QSize size;
        std::string message;
    } cases[] = {
        {MaxPixelsVariable,
         "599",
         small,
         {30, 20},
         "Bitmap image is not valid: 30 x 20 pixels, more than the 599 that PELORANT_MAX_PIXELS "
         "allows."},
        {MaxPixelsVariable, "600", small, {30, 20}, ""},
        {MaxMemoryVariable,
         "1M",
         large,
         {300, 240},
         "Bitmap image is not valid: 300 x 240 pixels, more than the 65536 that "
         "PELORANT_MAX_MEMORY 1048576 allows (16 bytes a pixel)"},
        {MaxMemoryVariable, "2M", large, {300, 240}, ""},
        {MaxPixelsVariable, "959", jpg, {40, 24}, tooBig},
        {MaxPixelsVariable, "960", jpg, {40, 24}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        ::unsetenv(MaxPixelsVariable);
        ::unsetenv(MaxMemoryVariable);
        // Both limits go back to none before each case, so only the variable set next counts and
        // the case before can't refuse or admit the picture in its place.
        SetPixelLimit(0, "");
        SetMemoryLimit(0, "");
        ::setenv(c.variable, c.value, 1);
        // An empty text means that the variables were accepted. This is asserted so that a case
        // can't go on under limits that were never applied.
        ASSERT_EQ(ApplyLimitsFromEnvironment(), "");
        seams.errors.clear();
        Open(c.file);
        EXPECT_EQ(Errors(), c.message.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.message});
        if (c.message.empty())
            EXPECT_EQ(Size(form->Image1), c.size);
    }
    ::setenv(MaxPixelsVariable, "many", 1);
    EXPECT_EQ(ApplyLimitsFromEnvironment(),
              "PELORANT_MAX_PIXELS must be a whole number of pixels from 1 to 268435456, not "
              "\"many\"");
}

TEST_F(Commands, AnUnusableTemporaryFolderFailsThePreviewButKeepsTheSource)
{
    // A file where the folder should be: no user, root included, can create anything in it.
    const fs::path blocker = dir / "blocked";
    testsupport::WriteFileBytes(blocker, {1, 2, 3});
    // Replaces the folder chosen in SetUp for the rest of the test; TearDown clears it again, so
    // nothing has to be restored here.
    SetTemporaryFolderForTesting(blocker.string());
    Open(MakeBmp(dir, "pic.bmp", 30, 20));
    const std::string message = "Cannot create file " + (blocker / "temp.jpg").string() + ".";
    EXPECT_EQ(Errors(), std::vector<std::string>{message});
    EXPECT_EQ(Size(form->Image1), QSize(30, 20)) << "the source is shown";
    EXPECT_TRUE(form->GroupBox1->isEnabled());
    EXPECT_EQ(Size(form->Image2), QSize(0, 0));
    // The bar stands at 0, so a finished preview would have written "Quality : 0". The 1 is what
    // the caption held before, which shows that a failed preview leaves both read-outs alone.
    EXPECT_EQ(form->Label1->Caption(), "Quality : 1");
    EXPECT_EQ(form->Label2->Caption(), "Filesize : ???");
    EXPECT_EQ(Screen().Cursor(), crDefault) << "a failed preview doesn't leave the hourglass";

    seams.errors.clear();
    // A second attempt has to fail with the same message and no other, so the first failure left
    // nothing behind that changes how the next preview runs.
    ScrollTo(50);
    EXPECT_EQ(Errors(), std::vector<std::string>{message});
}

TEST_F(Commands, SaveAsFailuresNeverTouchAnExistingFile)
{
    const fs::path existing = dir / "keep.jpeg";
    // The content is plainly no JPEG, so the comparison after the failed save would catch a single
    // byte written into the file.
    const std::vector<uint8_t> original(5000, 0x5A);
    testsupport::WriteFileBytes(existing, original);

    // Before any picture: a clear error, no dialog, nothing written.
    form->SaveAs1Click();
    EXPECT_EQ(Errors(),
              std::vector<std::string>{"There is no picture to save: open a picture first."});
    EXPECT_TRUE(seams.dialogTitles.empty());
    EXPECT_FALSE(form->GroupBox1->isEnabled());

    // Quality 90 on a 200 x 150 picture is meant to give more than the 1000 bytes allowed further
    // down, so that the save really is cut off partway.
    Open(MakeJpeg(dir, "photo.jpg", 200, 150));
    ScrollTo(90);
    // The one error is that of the save without a picture, which hasn't been cleared. Opening and
    // scrolling added none.
    ASSERT_EQ(Errors().size(), 1u);

    // Targets that can't be made: a folder, and a name under a file.
    seams.errors.clear();
    const fs::path folder = dir / "afolder.jpeg";
    fs::create_directory(folder);
    const fs::path underFile = existing / "x.jpeg";
    for (const fs::path& target : {folder, underFile}) {
        seams.errors.clear();
        SaveAs(target);
        EXPECT_EQ(Errors(),
                  std::vector<std::string>{"Cannot create file " + target.string() + "."});
    }

    // A write that fails partway (the file size limit stands in for a full disk).
    seams.errors.clear();
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error instead, as it would on a full disk.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. A process without privileges may raise it again up to the
    // hard limit, but could never get back a hard limit it had given up.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    SaveAs(existing);
    // Restored straight after the save and before any check, as the limit holds for the whole
    // process and would cut off other files written by the test program. The signal's handler
    // comes back only once the limit is gone.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Stream write error."});
    EXPECT_EQ(ReadFileBytes(existing), original) << "the old bytes stay exactly as they were";

    // Nothing half-made is left in the folder.
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().filename().string().rfind(".keep.jpeg.", 0), 0u) << entry.path();

    // A save that works replaces the file, once the question is answered Yes, and keeps its
    // permissions.
    seams.errors.clear();
    // Permissions that a newly made file is unlikely to have by itself, so finding them after the
    // save shows that they were carried over from the replaced file.
    fs::permissions(existing, fs::perms(0640));
    SaveAs(existing);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(ReadFileBytes(existing), ReadFileBytes(TempFile()));
    EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all, fs::perms(0640));
    // A name typed without an extension gets ".jpeg".
    SaveAs(dir / "noext");
    EXPECT_TRUE(fs::exists(dir / "noext.jpeg"));
}

// --- The scratch file against planted files, stopped peers and cleaners -----------------------

// Sets an environment variable (nullptr: unsets it) for the life of the object.
class ScopedEnv {
public:
    // Keeps the old value as a string of its own, because the pointer from getenv may no longer be
    // valid once the variable is changed. An empty text sets the variable to empty; only nullptr
    // removes it, and the folder rules are tested with both.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that didn't exist before is removed again rather than set to empty. Objects for
    // the same name must be destroyed in the reverse order of their making, as nested scopes do,
    // or an inner value would stay behind.
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, at a moment when somebody else may have set
    // it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must live as long as the object; the tests pass
    // literals.
    const char* name_;
    // Without a value: the variable was not set. An empty string in here means that it was set to
    // nothing, which is restored as such.
    std::optional<std::string> old_;
};

// What is found under the scratch file's name when a preview starts.
enum class Planted {
    HardLinkToAnotherFile,
    LinkToAnotherFile,
    AnotherUsersOpenFile,
    OurReadOnlyFile,
    NamedPipe
};
// Indexed by the enum's value to name the test cases, so it must have the same entries in the same
// order as Planted. An enumerator added without its name here would read past the end.
const char* const PlantedNames[] = {"HardLinkToAnotherFile", "LinkToAnotherFile",
                                    "AnotherUsersOpenFile", "OurReadOnlyFile", "NamedPipe"};

// Joins the window fixture with a parameter, so SetUp and TearDown run around each planted file
// and every case starts with a folder of its own.
class PlantedScratchFile : public Commands, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedScratchFile, IsReplacedByAFileOfOurOwnAndNoOtherFileChanges)
{
    // SetUp only names the folder. It is made here so that something can wait in it before the
    // first preview, with the permissions the program gives its own folder.
    fs::create_directory(dir / "cache");
    fs::permissions(dir / "cache", fs::perms(0700));
    const fs::path other = dir / "other";
    const std::vector<uint8_t> otherBytes(300, 0x42);
    testsupport::WriteFileBytes(other, otherBytes);
    const std::string name = TempFile().string();
    int planterKeepsItOpen = -1;  // the planter reads whatever lands in the file it planted
    switch (GetParam()) {
    case Planted::HardLinkToAnotherFile:
        fs::create_hard_link(other, TempFile());
        break;
    case Planted::LinkToAnotherFile:
        fs::create_symlink(other, TempFile());
        break;
    case Planted::AnotherUsersOpenFile:
        // Giving a file to another user takes root's rights, so other users skip this case instead
        // of failing it. The skip returns from the test before anything is planted.
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can make a file of another user";
        testsupport::WriteFileBytes(TempFile(), otherBytes);
        ASSERT_EQ(::chown(name.c_str(), 4242, 4242), 0);
        ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
        // Opened before the preview runs. A descriptor stays with its file even after the name is
        // given to another one, so it shows later whether the preview was written into the planted
        // file or into a new one.
        planterKeepsItOpen = ::open(name.c_str(), O_RDONLY);
        break;
    case Planted::OurReadOnlyFile:
        testsupport::WriteFileBytes(TempFile(), otherBytes);
        fs::permissions(TempFile(), fs::perms(0400));
        break;
    case Planted::NamedPipe:
        // Opening a pipe for writing waits until somebody reads from it. A preview that simply
        // opened the name would hang here rather than report an error.
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
        break;
    }

    Open(MakeBmp(dir, "pic.bmp", 30, 20));
    EXPECT_TRUE(Errors().empty()) << (Errors().empty() ? "" : Errors()[0]);
    ExpectReadOutsMatchTheTemporaryFile();
    struct stat st {};
    // lstat looks at the name itself. With stat, a symbolic link left in place would be followed
    // and its target taken for the regular file expected here.
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileBytes(other), otherBytes) << "the other file keeps its bytes";
    if (planterKeepsItOpen >= 0) {
        std::vector<uint8_t> seen(1000);
        // Reads from the start through the descriptor of the planted file. The buffer of 1000
        // bytes is larger than the 300 planted, so bytes added at the end would show up as well as
        // changed ones.
        const ssize_t n = ::pread(planterKeepsItOpen, seen.data(), seen.size(), 0);
        ::close(planterKeepsItOpen);
        // A failed read gives -1, which would become a huge size when converted. Clamped to 0, it
        // leaves an empty list, and the comparison fails in the ordinary way.
        seen.resize(size_t(std::max<ssize_t>(n, 0)));
        EXPECT_EQ(seen, otherBytes) << "the planter never sees a preview";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PlantedScratchFile,
    ::testing::Values(Planted::HardLinkToAnotherFile, Planted::LinkToAnotherFile,
                      Planted::AnotherUsersOpenFile, Planted::OurReadOnlyFile, Planted::NamedPipe),
    [](const auto& info) { return std::string(PlantedNames[int(info.param)]); });

TEST_F(Commands, APeerStoppedWhileHoldingTheLockFailsThePreviewAfterABoundedWait)
{
    // Called before the fork so that the folder exists and both processes use the same path.
    const std::string name = PrepareTemporaryFile();
    // The child writes one byte only once it has the lock, and the read below blocks until then.
    // Without this, the window might preview before the lock is taken, and the test would pass or
    // fail by chance.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child opens the file itself, so the lock belongs to it alone and the parent holds no
    // copy of that descriptor. It leaves by _exit if it is ever resumed, so no fixture or gtest
    // code runs twice.
    const pid_t peer = ::fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        // A copy that took the lock and was stopped there (Ctrl+Z, a debugger).
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "x", 1);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const fs::path source = MakeBmp(dir, "pic.bmp", 30, 20);

    const auto start = std::chrono::steady_clock::now();
    Open(source);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The wait ended although the peer is still stopped with the lock: it is bounded by the
    // program, not by the peer, which would hold the lock forever. (No upper time: a busy machine
    // only makes the bound's wait longer.)
    int status = 0;
    // WUNTRACED reports a stopped child without waiting for its end, and WNOHANG returns at once
    // if there is nothing to report. The child must still be there at this point, or the lock
    // might have been given up before the wait ran out.
    EXPECT_EQ(::waitpid(peer, &status, WNOHANG | WUNTRACED), peer) << "the peer stopped";
    EXPECT_TRUE(WIFSTOPPED(status)) << "the peer is still stopped, holding the lock";
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);

    EXPECT_EQ(Errors(),
              std::vector<std::string>{
                  "Another running copy of the program holds the preview file " + name + "."});
    // The preview has to try for the whole agreed time before giving up; an immediate refusal
    // would fail here.
    EXPECT_GE(waited, std::chrono::milliseconds(TemporaryFileLockWaitMilliseconds));
    EXPECT_EQ(Size(form->Image1), QSize(30, 20)) << "the source is shown";
    EXPECT_EQ(form->Label2->Caption(), "Filesize : ???");
    EXPECT_EQ(Screen().Cursor(), crDefault);

    seams.errors.clear();
    // The kill above ended the child, and the system drops a process's flock when its last
    // descriptor closes. The next preview can take the lock, so the earlier timeout has left
    // nothing blocked.
    ScrollTo(50);
    EXPECT_TRUE(Errors().empty()) << "once the peer is gone, the preview works again";
    ExpectReadOutsMatchTheTemporaryFile();
}

TEST_F(Commands, WithoutAHomeThePreviewFailsAndNothingIsMadeAtTheRoot)
{
    // Drops the folder of SetUp, so the place is worked out from the environment, which the next
    // line empties.
    SetTemporaryFolderForTesting({});
    const ScopedEnv home("HOME", nullptr), cache("XDG_CACHE_HOME", nullptr);
    // An unset HOME taken as empty text would turn "/.cache/pelorant" into a path at the root. The
    // folder may already be there for other reasons, so its absence is checked only if it was
    // absent before.
    const bool rootCacheExisted = fs::exists("/.cache/pelorant");
    Open(MakeBmp(dir, "pic.bmp", 30, 20));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot create file temp.jpg."});
    EXPECT_EQ(Size(form->Image1), QSize(30, 20)) << "the source is shown";
    if (!rootCacheExisted) {
        EXPECT_FALSE(fs::exists("/.cache/pelorant"));
    }
}

// --- Pieces without a window ------------------------------------------------------------------

TEST(SourceRules, BitmapsAreChosenByTheLastExtensionInAnyCase)
{
    // {file name, read as a Windows bitmap}
    const std::pair<const char*, bool> cases[] = {
        {"/a/b.bmp", true},
        {"/a/b.BMP", true},
        {"b.bMp", true},
        {"/a/b.jpg", false},
        {"/a/b", false},
        {"/a.bmp/b", false},
        {"/a/b.bmp.jpg", false},
        {"/a/b.jpg.bmp", true},
        {"/a/.bmp", true},
        {"/a/b.bmpx", false},
        {"", false},
    };
    for (const auto& [name, bitmap] : cases)
        EXPECT_EQ(IsBitmapFileName(name), bitmap) << name;
    // {Scale item index, ScaleStep}
    const std::pair<int, int> steps[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, 0}, {4, 0}};
    // The last two pairs are indexes that no Scale item has, -1 and 4; both fall back to step 0,
    // full size.
    for (const auto& [index, step] : steps)
        EXPECT_EQ(ScaleStepFromItemIndex(index), step) << index;
}

TEST(TemporaryFile, LivesInAFolderOfTheUsersOwn)
{
    testsupport::TempDir dir;
    // A null array means that the variable was not set, an empty one that it was set to nothing.
    // The end of the test uses the difference to put back exactly what was there.
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((dir / "cache").string()));
    SetTemporaryFolderForTesting({});
    const std::string file = PrepareTemporaryFile();
    EXPECT_EQ(file, (dir / "cache" / "pelorant" / "temp.jpg").string());
    EXPECT_EQ(fs::status(dir / "cache" / "pelorant").permissions() & fs::perms::all,
              fs::perms(0700));

    // An existing folder that others can read is closed, one that we can't write is opened to
    // us again; a link in its place is refused.
    for (const fs::perms mode : {fs::perms(0755), fs::perms(0500)}) {
        // 0755 lets others read the folder and 0500 keeps even the owner from writing. Both have
        // to come back as 0700 from the same call, which also shows that an existing folder is
        // corrected rather than refused.
        fs::permissions(dir / "cache" / "pelorant", mode);
        PrepareTemporaryFile();
        EXPECT_EQ(fs::status(dir / "cache" / "pelorant").permissions() & fs::perms::all,
                  fs::perms(0700));
    }
    // The folder has to go before the link can take its name. The link points to a folder that
    // could be used, so it is refused for being a link and not because it leads nowhere.
    fs::remove_all(dir / "cache" / "pelorant");
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "cache" / "pelorant");
    EXPECT_THROW(PrepareTemporaryFile(), EFCreateError);

    if (oldCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", oldCache);
}

TEST(TemporaryFile, LockKeepsOtherCopiesOutUntilReleased)
{
    testsupport::TempDir dir;
    const std::string file = (dir / "temp.jpg").string();
    // Plays the other copy within this process. A flock belongs to the open file description, so a
    // second open of the same file competes for the lock as another process would. LOCK_NB makes
    // it answer at once instead of waiting, and closing the descriptor gives back a lock it
    // obtained.
    auto otherCopyCanLock = [&] {
        const int fd = ::open(file.c_str(), O_RDWR);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return locked;
    };
    {
        TTemporaryFileLock lock(file);
        EXPECT_FALSE(otherCopyCanLock());
    }
    // The file is opened without O_CREAT, so success here also means that releasing the lock left
    // the file in place.
    EXPECT_TRUE(otherCopyCanLock());
}

TEST(TemporaryFile, SizeReadOutReportsTheFileRoutinesErrors)
{
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "five", {1, 2, 3, 4, 5});
    fs::create_directory(dir / "folder");
    // {file, size shown or the error's text}
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "five", "5"},
        {dir / "none", "File not found"},
        {dir / "folder", "File access denied"},
        {dir / "five" / "below", "Invalid filename"},
    };
    for (const auto& [file, expected] : cases) {
        // Filled either by the callback with the size or by the error's text, so one column of the
        // table covers both outcomes. It would stay empty if neither happened, which matches no
        // row.
        std::string result;
        try {
            MeasureFile(file.string(), [&](int64_t size) { result = std::to_string(size); });
        } catch (const EInOutError& e) {
            result = e.Message();
        }
        EXPECT_EQ(result, expected) << file;
    }
}

TEST(TemporaryFile, FolderFollowsTheCacheRules)
{
    // {HOME, XDG_CACHE_HOME (nullptr: unset), the folder ("": none)}
    const struct {
        const char* home;
        const char* cache;
        std::string folder;
    } cases[] = {
        {"/home/u", nullptr, "/home/u/.cache/pelorant"},
        {"/home/u/", nullptr, "/home/u/.cache/pelorant"},
        {"/home/u", "/var/cache/u", "/var/cache/u/pelorant"},
        {"/home/u", "relative/cache", "/home/u/.cache/pelorant"},
        {"/home/u", "", "/home/u/.cache/pelorant"},
        {"/", nullptr, "/.cache/pelorant"},
        {nullptr, nullptr, ""},
        {"", nullptr, ""},
        {"relative", nullptr, ""},
        {nullptr, "relative/cache", ""},
        {nullptr, "/var/cache/u", "/var/cache/u/pelorant"},
    };
    SetTemporaryFolderForTesting({});
    for (const auto& c : cases) {
        // Both variables are set afresh for each row and put back at the end of it. A relative
        // path counts as unset in either variable: with HOME "/home/u" and the cache
        // "relative/cache", the folder is "/home/u/.cache/pelorant".
        const ScopedEnv home("HOME", c.home), cache("XDG_CACHE_HOME", c.cache);
        EXPECT_EQ(TemporaryFolder(), c.folder)
            << (c.home ? c.home : "(unset)") << " " << (c.cache ? c.cache : "(unset)");
    }
}

TEST(TemporaryFile, TwoCopiesAndACleanerNeverMixTheirPreviews)
{
    testsupport::TempDir dir;
    const fs::path folder = dir / "cache";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0700));
    // A cache cleaner that removes the scratch file again and again while two copies preview.
    std::atomic<bool> done{false};
    // Removes the name whether or not a peer is using it at that moment; a failed unlink is
    // ignored, as the file is often missing. The short pause lets a removal fall at many different
    // points of the peers' work.
    std::thread cleaner([&] {
        const std::string name = (folder / "temp.jpg").string();
        while (!done) {
            ::unlink(name.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const std::string peer = PELORANT_PREVIEW_PEER;
    // Builds the command of one peer: the shared folder, a seed that tells the two apart, and 300
    // previews. Each peer writes its output and errors to files of its own, so the results can't
    // mix either.
    auto run = [&](int seed) {
        const std::string out = (dir / ("peer" + std::to_string(seed))).string();
        return "'" + peer + "' '" + folder.string() + "' " + std::to_string(seed) + " 300 >'" +
               out + ".out' 2>'" + out + ".err'";
    };
    // The first two commands run in the background at the same time. The shell's plain wait
    // returns 0 whatever the peers returned, so this status says only that the shell ran; the
    // verdict is in the lines they print.
    const int status = testsupport::RunCommand(run(1) + " & " + run(2) + " & wait");
    // The cleaner is stopped and joined before the first ASSERT. An early return with the thread
    // still joinable would end the whole test program in std::thread's destructor.
    done = true;
    cleaner.join();
    ASSERT_EQ(status, 0);
    for (int seed : {1, 2}) {
        const auto out = ReadFileBytes(dir / ("peer" + std::to_string(seed) + ".out"));
        const auto err = ReadFileBytes(dir / ("peer" + std::to_string(seed) + ".err"));
        EXPECT_EQ(std::string(out.begin(), out.end()), "300 previews, 0 mismatches, 0 errors\n")
            << std::string(err.begin(), err.end());
    }
}

}  // namespace

// --- The preview's work off the window thread ---------------------------------------------------

// Counts the paint events a widget receives.
class Paints : public QObject {
public:
    // The filter sees the widget's events before the widget does. The object must live in the
    // widget's thread; Qt drops the filter by itself when the object is destroyed.
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false passes the event on, so the widget still paints as usual while being
        // counted.
        return false;
    }
};

// Holds the first preview's work until it is cancelled; later previews go on at once.
struct HeldFirstPreview {
    // Installs a hook that the preview's work calls with its cancel flag. It gives a test a
    // preview that is certainly still running when the test acts, however fast the machine is. The
    // test must make sure that something cancels that preview, or it never ends.
    HeldFirstPreview()
    {
        SetPreviewWorkHookForTesting([this](const std::atomic<bool>& cancelled) {
            // fetch_add returns the count before the addition, so only the first call sees 0 and
            // stays. The second call sees 1 and returns at once, which lets a newer preview finish
            // while the older one is stopped.
            if (calls.fetch_add(1) > 0)
                return;
            while (!cancelled.load())
                std::this_thread::yield();
        });
    }
    // The hook holds a pointer to this object, so it must be gone before the object is. The tests
    // end the block with the held preview only after the scroll that started it has returned.
    ~HeldFirstPreview() { SetPreviewWorkHookForTesting({}); }
    // Raised on the thread that does the preview's work and read by timers on the window thread,
    // hence atomic.
    std::atomic<int> calls{0};
};

// The pixels of the scratch file decoded with the preview's options.
QImage ScratchFilePixels(const TForm1& form, const fs::path& file)
{
    // Decodes the file independently of the window, with the grey and speed settings the boxes
    // show now. A box changed since the preview would make the result differ from the pane for no
    // fault of the preview. Like PanePixels it ends in RGB32, so the two can be compared directly.
    TJPEGImage jpeg;
    jpeg.SetGrayscale(form.CheckBox2->isChecked());
    jpeg.SetDecodeSpeed(form.CheckBox3->isChecked() ? dsFast : dsAccurate);
    jpeg.LoadFromFile(file.string());
    TBitmap bitmap;
    bitmap.Assign(&jpeg);
    return bitmap.Image().convertToFormat(QImage::Format_RGB32);
}

QImage PanePixels(TImage* pane)
{
    return pane->Picture()->Bitmap()->Image().convertToFormat(QImage::Format_RGB32);
}

TEST_F(Commands, APerceptualPreviewOfALargePictureLeavesTheWindowThreadTurningAndPainting)
{
    // Puts the picture straight into the pane instead of opening a file. No open runs, so the
    // group of controls has to be enabled by hand and there is no first preview.
    form->Image1->Picture()->Bitmap()->SetImage(testsupport::TestPicture(2400, 1600, 5));
    form->GroupBox1->setEnabled(true);
    form->SetChromaQualityAndEncoder(0, int(ecPerceptual));
    // Written by the hook on the working thread and read only after ScrollTo has returned, when
    // that work is done. It keeps the empty id if the hook never ran, which one of the checks
    // below rules out.
    std::thread::id worker;
    SetPreviewWorkHookForTesting(
        [&worker](const std::atomic<bool>&) { worker = std::this_thread::get_id(); });
    Paints paints(form->Image1);
    int turns = 0, paintsDuring = 0;
    bool running = false;
    // An interval of 0 makes the timer fire whenever the event loop turns, so its ticks count the
    // turns made while the preview waits for its work.
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Ticks outside the preview don't count; otherwise the turns before or after it could hide
        // a window that stood still in between.
        if (!form->PreviewRunning())
            return;
        ++turns;
        // The first tick inside the preview notes how many paints there were already, so the
        // difference taken at the end leaves out those from before it.
        if (!running) {
            running = true;
            paintsDuring = paints.count;
        }
        // update() only asks for a paint, which is delivered in a later turn of the loop. A paint
        // counted during the preview therefore shows that the window really drew, not just that a
        // timer fired.
        form->Image1->update();
    });
    ticker.start();
    // Returns only when the preview is finished, though events are handled inside it; that is
    // where the ticker runs. The results can be read directly below without any further waiting.
    ScrollTo(60);
    ticker.stop();
    SetPreviewWorkHookForTesting({});
    paintsDuring = paints.count - paintsDuring;
    ASSERT_TRUE(Errors().empty());
    EXPECT_GT(turns, 0) << "the window thread turned while the preview worked";
    EXPECT_GT(paintsDuring, 0) << "and painted";
    EXPECT_NE(worker, std::thread::id());
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(form->PreviewRunning());
    ExpectReadOutsMatchTheTemporaryFile();
    const QImage pane = PanePixels(form->Image2), file = ScratchFilePixels(*form, TempFile());
    ASSERT_EQ(pane.size(), file.size());
    int differing = 0;
    for (int y = 0; y < pane.height(); ++y)
        for (int x = 0; x < pane.width(); ++x)
            differing += pane.pixel(x, y) != file.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

// Esc while a preview works: the work stops, the pane and its read-outs stay the last finished
// preview's, and no PreviewShown comes; the next preview is shown as ever.
TEST_F(Commands, EscCancelsTheRunningPreviewAndThePaneKeepsTheLastOne)
{
    Open(MakeBmp(dir, "pic.bmp", 64, 48));
    ScrollTo(40);
    ASSERT_TRUE(Errors().empty());
    const QImage shown = PanePixels(form->Image2);
    const std::string quality = form->Label1->Caption(), size = form->Label2->Caption();
    ASSERT_EQ(quality, QualityCaption(40));
    // Connected after the preview at 40, so its signal isn't counted. Progress starts at -1, a
    // value that no progress report would give.
    int shownSignals = 0, lastProgress = -1;
    QObject::connect(form.get(), &TForm1::PreviewShown, [&](int, qint64) { ++shownSignals; });
    QObject::connect(form.get(), &TForm1::PreviewProgress, [&](int p) { lastProgress = p; });
    {
        HeldFirstPreview held;
        form->ScrollBar1->setFocus();
        // Once the work has begun.
        QTimer escape;
        escape.setInterval(0);
        QObject::connect(&escape, &QTimer::timeout, [&] {
            // Waits until the hook has been entered, so Esc arrives while the preview is working
            // and not before it has begun. The timer is stopped first, so the key is sent only
            // once.
            if (held.calls.load() > 0) {
                escape.stop();
                QTest::keyClick(form->ScrollBar1, Qt::Key_Escape);
            }
        });
        escape.start();
        ScrollTo(90);
        // Checked inside the block, while the hook is still installed: the scroll started exactly
        // one piece of work, and returning from ScrollTo means that Esc ended it.
        EXPECT_EQ(held.calls.load(), 1);
    }
    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(form->PreviewRunning());
    EXPECT_EQ(shownSignals, 0);
    // A cancelled preview still reports 100 at the end, so whatever shows the progress isn't left
    // standing partway.
    EXPECT_EQ(lastProgress, 100);
    EXPECT_EQ(PanePixels(form->Image2), shown);
    EXPECT_EQ(form->Label1->Caption(), quality);
    EXPECT_EQ(form->Label2->Caption(), size);
    EXPECT_EQ(form->ScrollBar1->Position(), 90) << "the setting itself stays";

    // The hook is gone by now, so this preview runs freely. The count of 1 in the next check
    // belongs to it alone, as the cancelled preview added none.
    ScrollTo(70);
    EXPECT_EQ(shownSignals, 1);
    ExpectReadOutsMatchTheTemporaryFile();
    EXPECT_EQ(PanePixels(form->Image2), ScratchFilePixels(*form, TempFile()));
}

// A setting changed while a preview works: the running one is cancelled, the newer one is shown,
// and the older call, returning after it, leaves the newer pane and read-outs as they are.
TEST_F(Commands, ANewerSettingSupersedesTheRunningPreview)
{
    Open(MakeBmp(dir, "pic.bmp", 64, 48));
    ASSERT_TRUE(Errors().empty());
    // Collects the quality of each preview shown, in order, so the check at the end sees not only
    // how many were shown but which one.
    std::vector<int> shown;
    int started = 0;
    QObject::connect(form.get(), &TForm1::PreviewStarting, [&] { ++started; });
    QObject::connect(form.get(), &TForm1::PreviewShown,
                     [&](int quality, qint64) { shown.push_back(quality); });
    {
        HeldFirstPreview held;
        bool nested = false;
        // Once the older's work has begun, inside its wait.
        QTimer newer;
        newer.setInterval(0);
        QObject::connect(&newer, &QTimer::timeout, [&] {
            if (held.calls.load() == 0)
                return;
            // Stopped before the nested scroll, because that scroll handles events too: a timer
            // still running would start another scroll inside it, and so on.
            newer.stop();
            // Noted here and checked after the outer scroll returns: the older preview is still
            // running at the moment the newer setting arrives.
            nested = form->PreviewRunning();
            // Runs to its end inside the wait of the scroll to 30, which returns only afterwards.
            // The older call thus comes last, which is the order in which it could wrongly
            // overwrite the newer pane and captions.
            ScrollTo(80);
        });
        newer.start();
        ScrollTo(30);
        EXPECT_TRUE(nested);
        EXPECT_EQ(held.calls.load(), 2);
    }
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(started, 2);
    // Both previews started, but only the one at 80 was shown. A late result of the older one
    // would appear here as a second entry, 30.
    EXPECT_EQ(shown, std::vector<int>{80});
    EXPECT_FALSE(form->PreviewRunning());
    EXPECT_EQ(form->ScrollBar1->Position(), 80);
    ExpectReadOutsMatchTheTemporaryFile();
    EXPECT_EQ(PanePixels(form->Image2), ScratchFilePixels(*form, TempFile()));
}
