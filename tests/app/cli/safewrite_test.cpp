// `pelorant --compress` never replaces what the user had with something worse or different:
// --in-place only over JPEG files, nothing written for a budget no quality meets or over a damaged
// source, every output folder checked before the work, and errors that say what and why. Run as
// the program itself, with no display.
#include "platform/graphics.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Every test here plants its input files in dir, calls Run and then judges the program from
// outside: by its exit status, by what it printed (out and err) and by the files and bytes left in
// the folder. gtest builds a new fixture for each test and each parameter, so no case sees
// another's files. Within one test the folder and both strings are shared by successive runs, so
// checks on one run must come before the next call of Run.
class SafeWrites : public ::testing::Test {
protected:
    // A skip or fatal failure raised in SetUp keeps gtest from running the test's body.
    void SetUp() override { REQUIRE_CODEC_TOOLS(); }
    // Runs the program in the folder; Redirect replaces "> out.txt" for the summary.
    int Run(const std::string& arguments, const std::string& redirect = "> out.txt")
    {
        // The cd makes names in the arguments relative, so messages can be compared with plain
        // names, and out.txt and err.txt land in the test's folder. The arguments and the
        // redirection are not quoted: the shell splits and interprets them, which lets a test pass
        // several options in one string.
        const std::string command = "cd '" + dir.Path().string() +
                                    "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                    PELORANT_PROGRAM "' --compress " + arguments + " " + redirect +
                                    " 2> err.txt";
        const int status = RunCommand(command);
        // With another redirection out.txt need not exist, and out is then empty. Standard error
        // goes to err.txt on every run, so that file is read without asking.
        out = fs::exists(dir / "out.txt") ? ReadText(dir / "out.txt") : "";
        err = ReadText(dir / "err.txt");
        return status;
    }
    TempDir dir;
    std::string out, err;
};

// Counts line ends, so text after the last newline adds nothing: "a\nb" gives 1.
size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// Columns: Qt's writer format ("jpeg data" for a JPEG file under another format's name), the
// file's name, the words of the refusal.
using RefusalCase = std::tuple<const char*, const char*, const char*>;
// TEST_P needs both a fixture and a source of parameters. Taking the latter from
// WithParamInterface lets SafeWrites itself stay free of parameters for the TEST_F tests.
class InPlaceRefusals : public SafeWrites, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InPlaceRefusals, LeaveTheInputUntouchedAndPointAtTheOtherWays)
{
    const auto [format, name, words] = GetParam();
    if (std::string(format) == "jpeg data") {
        WriteFileBytes(dir / name, SampleJpeg(48, 32));
    } else {
        // GTEST_SKIP returns from the body, so only the row with the unsupported format is
        // skipped.
        if (!QImageWriter::supportedImageFormats().contains(format))
            GTEST_SKIP() << format
                         << " is not supported here: qt6-image-formats-plugins is missing";
        ASSERT_TRUE(TestPicture(48, 32, 4).save((dir / name).c_str(), format));
    }
    WriteFileBytes(dir / "other.jpg", SampleJpeg(40, 30));
    const Bytes before = ReadFileBytes(dir / name), other = ReadFileBytes(dir / "other.jpg");
    // other.jpg comes first in the arguments: a program that checked and wrote file by file would
    // have replaced it before reaching the refused one.
    EXPECT_EQ(Run(std::string("--quality 80 --in-place other.jpg ") + name), 1);
    EXPECT_EQ(ReadFileBytes(dir / name), before);
    // Refused before any work: the JPEG beside it is not written either.
    EXPECT_EQ(ReadFileBytes(dir / "other.jpg"), other);
    EXPECT_NE(err.find(std::string(name) + ": not replaced: " + words), std::string::npos) << err;
    EXPECT_NE(err.find("--output-dir DIR or --suffix S"), std::string::npos) << err;
    EXPECT_EQ(Lines(err), 1u) << err;
}

// The first four rows pair a format other than JPEG with its own ending; the last pairs JPEG
// content with a foreign ending, so its refusal speaks of the name and not of the content.
INSTANTIATE_TEST_SUITE_P(
    Inputs, InPlaceRefusals,
    ::testing::Values(RefusalCase{"png", "photo.png", "it is a PNG file"},
                      RefusalCase{"bmp", "photo.bmp", "it is a Windows bitmap file"},
                      RefusalCase{"tiff", "photo.tif", "it is a TIFF file"},
                      RefusalCase{"webp", "photo.webp", "it is a WebP file"},
                      RefusalCase{"jpeg data", "photo.png", "its name ends in .png"}));

// Columns: where the file would go.
class UnreachableBudget : public SafeWrites, public ::testing::WithParamInterface<const char*> {};

// One body serves all three places, so each run checks every possible result: the source's bytes,
// out/photo.jpg and photo-small.jpg.
TEST_P(UnreachableBudget, WritesNothingAndFailsWithTheSmallestSize)
{
    WriteFileBytes(dir / "photo.jpg", SampleJpeg(160, 120, "-quality 95"));
    const Bytes before = ReadFileBytes(dir / "photo.jpg");
    EXPECT_EQ(Run(std::string("--max-bytes 300 ") + GetParam() + " photo.jpg"), 1);
    EXPECT_EQ(ReadFileBytes(dir / "photo.jpg"), before);
    EXPECT_FALSE(fs::exists(dir / "out" / "photo.jpg"));
    EXPECT_FALSE(fs::exists(dir / "photo-small.jpg"));
    // The message is matched in two pieces because the size between them depends on the codec and
    // is not fixed here.
    EXPECT_NE(err.find("photo.jpg: no quality fits 300 bytes (the smallest is "), std::string::npos)
        << err;
    EXPECT_NE(err.find(" bytes at quality 1)"), std::string::npos) << err;
    EXPECT_NE(out.find("0 written, 0 skipped, 1 failed"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Places, UnreachableBudget,
                         ::testing::Values("--in-place", "--output-dir out", "--suffix -small"));

TEST_F(SafeWrites, ADamagedJpegIsNeverReplacedInPlaceButAcceptsANewName)
{
    const Bytes whole = SampleJpeg(160, 120, "-quality 90");
    // Keeps the first two thirds, so 3000 bytes would become 2000: the start of the file is intact
    // and the data stops early. The cast gives the signed offset that iterators add.
    const Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(whole.size() * 2 / 3));
    WriteFileBytes(dir / "cut.jpg", cut);
    EXPECT_EQ(Run("--quality 60 --in-place cut.jpg"), 1);
    EXPECT_EQ(ReadFileBytes(dir / "cut.jpg"), cut);
    EXPECT_NE(err.find("cut.jpg: not replaced: the codec found it damaged (Premature end of JPEG "
                       "file)"),
              std::string::npos)
        << err;
    // The same damaged source under a new name: the result is written, yet the status is 1, so a
    // status of 1 does not mean that no file was made. This run replaces err, hence the first
    // run's checks stand above it.
    EXPECT_EQ(Run("--quality 60 --suffix -new cut.jpg"), 1);
    EXPECT_TRUE(fs::exists(dir / "cut-new.jpg"));
    EXPECT_NE(err.find("Premature end of JPEG file"), std::string::npos) << err;
}

// Columns: the shell's redirection of the summary.
class LostSummary : public SafeWrites, public ::testing::WithParamInterface<const char*> {};

TEST_P(LostSummary, IsStatusOneWithOneLine)
{
    WriteFileBytes(dir / "photo.jpg", SampleJpeg(48, 32));
    EXPECT_EQ(Run("--quality 70 -o new.jpg photo.jpg", GetParam()), 1);
    EXPECT_NE(err.find("pelorant: cannot write the summary: "), std::string::npos) << err;
    EXPECT_EQ(Lines(err), 1u) << err;
}

// /dev/full can be opened but fails writes for lack of space, while >&- starts the program with
// standard output closed. The system's reasons differ, so the test matches the message only up to
// its last colon.
INSTANTIATE_TEST_SUITE_P(Outputs, LostSummary, ::testing::Values("> /dev/full", ">&-"));

TEST_F(SafeWrites, AnOutputFolderThatCannotBeMadeFailsEveryFileBeforeAnyWork)
{
    WriteFileBytes(dir / "a.jpg", SampleJpeg(48, 32));
    WriteFileBytes(dir / "b.jpg", SampleJpeg(40, 30));
    // A regular file where a parent folder is needed: making plain/sub fails with "Not a
    // directory" for root as well, so this test needs no skip.
    WriteFileBytes(dir / "plain", {1, 2, 3});
    EXPECT_EQ(Run("--quality 70 --output-dir plain/sub a.jpg b.jpg"), 1);
    for (const char* name : {"a.jpg", "b.jpg"})
        EXPECT_NE(err.find(std::string(name) +
                           ": cannot make the output folder plain/sub: Not a directory"),
                  std::string::npos)
            << err;
    EXPECT_NE(out.find("0 written, 0 skipped, 2 failed"), std::string::npos) << out;
}

TEST_F(SafeWrites, AReadOnlyFolderIsNamedWithTheSystemsReason)
{
    // Permission bits do not stop root, so the refusal expected below would not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    WriteFileBytes(dir / "a.jpg", SampleJpeg(48, 32));
    fs::create_directory(dir / "locked");
    // Without the write bit the folder can be entered and listed, but no file can be made in it.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(Run("--quality 70 --output-dir locked a.jpg"), 1);
    // Restored before the fixture's folder is cleaned up. The check above is an EXPECT, which goes
    // on after a failure, so this line is still reached.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_NE(err.find("a.jpg: cannot write into the folder locked: Permission denied"),
              std::string::npos)
        << err;
}

TEST_F(SafeWrites, ACodecErrorCarriesTheCodecsWords)
{
    WriteFileBytes(dir / "empty.jpg", {});
    EXPECT_EQ(Run("--quality 70 --suffix -new empty.jpg"), 1);
    // The codec's error number stands between the two pieces matched, so the test does not depend
    // on it.
    EXPECT_NE(err.find("empty.jpg: JPEG error #"), std::string::npos) << err;
    EXPECT_NE(err.find(": Empty input file"), std::string::npos) << err;
}

TEST_F(SafeWrites, PreserveKeepsTheModificationTimeAndAHardLinkIsSaidToBeSplit)
{
    WriteFileBytes(dir / "photo.jpg", SampleJpeg(96, 64, "-quality 95"));
    // The old date tells a kept time from the time of writing, and ln gives the same file a second
    // name, which raises its link count to 2.
    ASSERT_EQ(RunCommand("cd '" + dir.Path().string() +
                         "' && touch -d '2001-02-03 04:05:06' photo.jpg && ln photo.jpg other.jpg"),
              0);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "photo.jpg").c_str(), &before), 0);
    ASSERT_EQ(Run("--quality 50 --in-place --preserve photo.jpg"), 0) << err;
    struct stat after {};
    ASSERT_EQ(::stat((dir / "photo.jpg").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_NE(out.find("the input had 2 names; the new file has this one only"), std::string::npos)
        << out;
    // Replacing photo.jpg gives that name a new file and leaves the old one under other.jpg.
    // Writing into the existing file would have changed both names alike.
    EXPECT_NE(ReadFileBytes(dir / "photo.jpg"), ReadFileBytes(dir / "other.jpg"));
    // Without --preserve the file is as new as its writing.
    ASSERT_EQ(Run("--quality 50 -o new.jpg other.jpg"), 0) << err;
    struct stat fresh {};
    ASSERT_EQ(::stat((dir / "new.jpg").c_str(), &fresh), 0);
    EXPECT_GT(fresh.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Columns: the alpha of one pixel (the others 255), whether the note is given.
using AlphaCase = std::tuple<int, bool>;
class AlphaNotes : public SafeWrites, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaNotes, SayFlattenedOnlyWhereSomePixelWasNotOpaque)
{
    const auto [alpha, said] = GetParam();
    // ARGB32 stores alpha in eight bits beside unmultiplied colours, so the value set below is
    // kept exactly, and PNG saves it without loss.
    QImage picture = TestPicture(32, 24, 6).convertToFormat(QImage::Format_ARGB32);
    picture.setPixel(5, 7, qRgba(10, 20, 30, alpha));
    ASSERT_TRUE(picture.save((dir / "alpha.png").c_str(), "png"));
    ASSERT_EQ(Run("--quality 80 -o out.jpg alpha.png"), 0) << err;
    // Comparing the search's result with said tests both ways: the note must be there when
    // expected and absent when not.
    EXPECT_EQ(out.find("alpha flattened on white") != std::string::npos, said) << out;
}

// 254 is the smallest step away from opaque, so one barely transparent pixel must already bring
// the note.
INSTANTIATE_TEST_SUITE_P(Pixels, AlphaNotes,
                         ::testing::Values(AlphaCase{255, false}, AlphaCase{254, true},
                                           AlphaCase{0, true}));

}  // namespace
