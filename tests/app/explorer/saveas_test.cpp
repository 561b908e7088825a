// Save As beyond the stored window's rule: the question before an existing file is replaced
// (plainly naming the open picture's own file), and the metadata of a JPEG source kept in the
// file unless Keep Metadata is unchecked.
#include "app/explorer/MainWindow.h"
#include "app/explorer/tempfile.h"
#include "app/shared/commandrules.h"
#include "jpeg/jpeg.h"
#include "tests/app/explorer/window_support.h"
#include "tests/support/jpegsegments.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QMenu>
#include <gtest/gtest.h>

using namespace apptest;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Drives the main window's Open and Save As through scripted dialog answers, then checks the files
// left on disk and the questions, errors and proposed names the seams recorded. Each fixture test
// starts with a 120 x 90 JPEG carrying sample metadata already open, so its own save goes over or
// beside a real source. Answers are queued before the click that uses them; a Save As click with
// no answer queued counts as a cancel. The name test needs no window and calls the naming rule
// directly.
class SaveAs : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_CODEC_TOOLS();
        InitializeJPEGSubsystem();
        SetTemporaryFolderForTesting((dir / "cache").string());
        form = std::make_unique<TForm1>();
        AttachSaveOptions(*form);
        source = dir / "photo.jpg";
        // The segments go in after the JPEG header of a plain encoding, so the tests know exactly
        // which metadata the source carries.
        WriteFileBytes(source, InsertAfterHeader(Cjpeg("-quality 95", TestPicture(120, 90, 5)),
                                                 SampleMetadata()));
        seams.answers.push_back(source.string());
        form->Open1Click();
        ASSERT_TRUE(seams.errors.empty());
    }
    void TearDown() override
    {
        // The window is destroyed first, while the codec and the scratch folder it was built with
        // are still set up.
        form.reset();
        SetTemporaryFolderForTesting({});
        FinalizeJPEGSubsystem();
    }
    // Confirms the save dialog with this path. When the file exists, the reply to the replace
    // question must already be in questionAnswers, because the question comes up inside the click.
    void Save(const fs::path& path)
    {
        seams.answers.push_back(path.string());
        form->SaveAs1Click();
    }

    TempDir dir;
    Seams seams;
    std::unique_ptr<TForm1> form;
    fs::path source;
};

// Columns: whether the file is the open picture's own, the answer.
using ReplaceCase = std::tuple<bool, bool>;
class SaveAsReplacing : public SaveAs, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(SaveAsReplacing, AsksFirstAndARefusalLeavesTheFileUntouched)
{
    const auto [openFile, answer] = GetParam();
    const fs::path target = openFile ? source : dir / "other.jpg";
    // 3000 equal bytes are no JPEG, so a save that goes through is bound to change them.
    if (!openFile)
        WriteFileBytes(target, Bytes(3000, 0x42));
    const Bytes before = ReadFileBytes(target);
    // The source was encoded at quality 95, so saving it over itself at 1 gives different bytes;
    // at a similar quality an accepted replacement would be harder to tell from a refused one.
    form->ScrollBar1->setValue(1);
    seams.questionAnswers.push_back(answer);
    Save(target);
    ASSERT_EQ(seams.questions.size(), 1u);
    const std::string& question = seams.questions.front();
    // Checked both ways: the wording must appear for the open picture's own file and be absent for
    // the other file.
    EXPECT_EQ(question.find("is the picture that is open") != std::string::npos, openFile)
        << question;
    EXPECT_NE(question.find("quality 1"), std::string::npos) << question;
    if (answer)
        EXPECT_NE(ReadFileBytes(target), before);
    else
        EXPECT_EQ(ReadFileBytes(target), before);
    EXPECT_TRUE(seams.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, SaveAsReplacing,
                         ::testing::Values(ReplaceCase{true, false}, ReplaceCase{true, true},
                                           ReplaceCase{false, false}, ReplaceCase{false, true}));

// Only the last extension is dropped, so v1.2.jpeg at 100 gives v1.2-q100.jpg, and a name that is
// all extension, .jpg, is kept whole. An earlier quality ending is replaced, not stacked:
// photo-q71 at 60 gives photo-q60. The -q in sea-quiet has no number after it and stays. With no
// last folder the source's own is used.
TEST(SaveAsName, IsTheSourcesWithTheQualityInTheLastSaveFolder)
{
    // {source, quality, last save folder, proposed}
    const struct {
        const char* source;
        int quality;
        const char *folder, *proposed;
    } cases[] = {
        {"/photos/photo.jpg", 71, "/out", "/out/photo-q71.jpg"},
        {"/photos/photo.jpg", 71, "", "/photos/photo-q71.jpg"},
        {"/photos/scan.tiff", 5, "/out/", "/out/scan-q5.jpg"},
        {"/photos/photo-q71.jpg", 60, "/out", "/out/photo-q60.jpg"},
        {"/photos/sea-quiet.png", 80, "/out", "/out/sea-quiet-q80.jpg"},
        {"/photos/v1.2.jpeg", 100, "/out", "/out/v1.2-q100.jpg"},
        {"/photos/.jpg", 50, "/out", "/out/.jpg-q50.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProposedSaveName(c.source, c.quality, c.folder), c.proposed) << c.source;
}

TEST_F(SaveAs, TheDialogOpensWithTheProposedNameAndACancelKeepsTheLastOne)
{
    form->ScrollBar1->setValue(71);
    form->SaveDialog1->InitialDir = (dir / "kept").string();
    const size_t opened = seams.dialogNames.size();  // the Open dialog's
    form->SaveAs1Click();                            // cancelled
    ASSERT_EQ(seams.dialogNames.size(), opened + 1);
    EXPECT_EQ(seams.dialogNames.back(), (dir / "kept" / "photo-q71.jpg").string());
    EXPECT_TRUE(form->SaveDialog1->FileName.empty()) << "nothing confirmed yet";

    // The folder has to exist before the save is confirmed into it.
    fs::create_directories(dir / "out");
    Save(dir / "out" / "mine.jpg");
    form->ScrollBar1->setValue(40);
    form->SaveAs1Click();
    // Three save dialogs since the count was taken: the cancelled one, the confirmed one and the
    // one just cancelled.
    ASSERT_EQ(seams.dialogNames.size(), opened + 3);
    EXPECT_EQ(seams.dialogNames.back(), (dir / "out" / "photo-q40.jpg").string())
        << "in the folder of the last save";
    // The last click was cancelled too, so the confirmed name survives although a newer one was
    // proposed.
    EXPECT_EQ(form->SaveDialog1->FileName, (dir / "out" / "mine.jpg").string());
}

TEST_F(SaveAs, ANewFileIsWrittenWithoutAQuestion)
{
    Save(dir / "new.jpg");
    EXPECT_TRUE(seams.questions.empty());
    EXPECT_TRUE(fs::exists(dir / "new.jpg"));
}

TEST_F(SaveAs, KeepsTheSourcesMetadataUnlessUnchecked)
{
    ASSERT_EQ(form->File1->actions().size(), 5);  // Open, Save As, Keep Metadata, a separator, Exit
    EXPECT_EQ(form->File1->actions()[2], form->KeepMetadata1);
    EXPECT_TRUE(form->KeepMetadata1->isChecked());
    Save(dir / "kept.jpg");
    const Bytes kept = ReadFileBytes(dir / "kept.jpg");
    std::vector<Segment> metadata = MetadataSegments(kept);
    ASSERT_FALSE(metadata.empty());
    metadata.erase(metadata.begin());  // the codec's own JFIF header
    EXPECT_EQ(metadata, SampleMetadata());
    // The picture's bytes are exactly the plain save's: the file without them.
    form->KeepMetadata1->setChecked(false);
    // The quality is untouched between the two saves, which is what makes the byte for byte
    // comparison below possible.
    Save(dir / "stripped.jpg");
    const Bytes stripped = ReadFileBytes(dir / "stripped.jpg");
    EXPECT_EQ(MetadataSegments(stripped).size(), 1u);
    EXPECT_EQ(WithoutMetadata(kept), stripped);
}

TEST_F(SaveAs, OpenReadsAPngAsItsPixelsAndSaveAsKeepsNoMetadataForIt)
{
    // Both sides of the later comparison are brought to one pixel format; PNG is lossless, so the
    // pixels must then match exactly.
    const QImage picture = TestPicture(70, 50, 3).convertToFormat(QImage::Format_RGB888);
    ASSERT_TRUE(picture.save((dir / "picture.png").c_str(), "png"));
    seams.answers.push_back((dir / "picture.png").string());
    // Set before the open, so it is in force while the file loads; the picture must still come out
    // at its full 70 x 50.
    form->RadioGroup1->SetItemIndex(1);  // the Scale applies to JPEG sources only
    form->Open1Click();
    ASSERT_TRUE(seams.errors.empty()) << seams.errors.front().text;
    EXPECT_EQ(form->Image1->Picture()->Bitmap()->Image().convertToFormat(QImage::Format_RGB888),
              picture);
    // The JPEG opened in SetUp had markers, and opening the PNG must drop them or they would be
    // saved into the wrong picture's file.
    EXPECT_EQ(form->SourceMarkers, nullptr);
    Save(dir / "from-png.jpg");
    // Keep Metadata is still checked here, so the lone segment shows that there was nothing to
    // carry over, not that the option removed it.
    EXPECT_EQ(MetadataSegments(ReadFileBytes(dir / "from-png.jpg")).size(),
              1u);  // the JFIF header alone
}

}  // namespace
