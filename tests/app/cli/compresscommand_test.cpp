// `pelorant --compress`, run as the program itself with no display: the bytes written against
// cjpeg with the source's metadata put in, sources of other formats, standard input and output,
// the rules that keep the user's files (no write over an input, a kill leaves a whole file, the
// skips), and a batch against runs of one file each, by itself and spread by GNU parallel.
#include "analysis/analysis.h"
#include "analysis/qualitychoice.h"
#include "platform/graphics.h"
#include "tests/support/jpegsegments.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string Lines(const std::string& text, size_t count)
{
    std::istringstream in(text);
    std::string line, out;
    while (count-- > 0 && std::getline(in, line))
        out += line + "\n";
    return out;
}

class CompressCommand : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_CODEC_TOOLS(); }

    // Runs the program in the folder with the arguments, with no display.
    int Run(const std::string& arguments, const std::string& stdinFile = "")
    {
        const std::string command =
            "cd '" + dir.Path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
            "-u QT_QPA_PLATFORM '" PELORANT_PROGRAM "' --compress " + arguments +
            (stdinFile.empty() ? "" : " < '" + stdinFile + "'") + " > out.txt 2> err.txt";
        const int status = RunCommand(command);
        out = ReadText(dir / "out.txt");
        err = ReadText(dir / "err.txt");
        return status;
    }
    Bytes File(const std::string& name) { return ReadFileBytes(dir / name); }
    // What cjpeg writes for the pixels of a file (a JPEG decoded by djpeg, any other as cjpeg
    // reads it) with the switches.
    Bytes Oracle(const std::string& switches, const fs::path& picture)
    {
        return Cjpeg(switches, picture);
    }
    fs::path DecodedPpm(const Bytes& jpeg, const std::string& name)
    {
        Bytes ppm;
        EXPECT_TRUE(RunTool("djpeg", "-ppm", jpeg, ppm));
        WriteFileBytes(dir / name, ppm);
        return dir / name;
    }

    TempDir dir;
    std::string out, err;
};

// A JPEG source as a photo carries it: a picture of cjpeg's with EXIF, ICC, XMP, IPTC, a comment.
Bytes PhotoWithMetadata(int width, int height, uint32_t seed)
{
    return InsertAfterHeader(Cjpeg("-quality 92", TestPicture(width, height, seed)),
                             SampleMetadata());
}

// Columns: the source ("jpeg" with metadata or "bmp"), quality, progressive, grayscale, strip
// (--strip-all: nothing kept), the standard Huffman tables (--no-optimize) instead of the default
// optimised ones.
using BytesCase = std::tuple<std::string, int, bool, bool, bool, bool>;
class CompressBytes : public CompressCommand, public ::testing::WithParamInterface<BytesCase> {};

TEST_P(CompressBytes, AreCjpegsForTheSourcesPixelsWithTheKeptMarkersByteForByte)
{
    const auto [kind, quality, progressive, grayscale, strip, standard] = GetParam();
    std::string switches = "-quality " + std::to_string(quality) + " -baseline";
    std::string options = "--quality " + std::to_string(quality);
    if (standard)
        options += " --no-optimize";
    else
        switches += " -optimize";
    if (progressive)
        switches += " -progressive", options += " --progressive";
    if (grayscale)
        switches += " -grayscale", options += " --grayscale";
    if (strip)
        options += " --strip-all";
    fs::path pixels;
    std::vector<Segment> kept;
    if (kind == "jpeg") {
        const Bytes source = PhotoWithMetadata(101, 75, 4);
        WriteFileBytes(dir / "in.jpg", source);
        pixels = DecodedPpm(source, "pixels.ppm");
        if (!strip)
            kept = SampleMetadata();
    } else {
        TBitmap bitmap;
        bitmap.SetImage(TestPicture(101, 75, 4));
        bitmap.SaveToFile((dir / "in.bmp").string());
        // The same pixels as a PPM: from a bitmap cjpeg would take the file's resolution into
        // its JFIF header, which is no part of the picture.
        WritePpm(dir / "pixels.ppm", TestPicture(101, 75, 4));
        pixels = dir / "pixels.ppm";
    }
    const std::string input = kind == "jpeg" ? "in.jpg" : "in.bmp";
    ASSERT_EQ(Run(options + " -o out.jpg " + input), 0) << err;
    const Bytes written = File("out.jpg");
    EXPECT_EQ(written, InsertAfterHeader(Oracle(switches, pixels), kept));
    // The same by the tests' own marker reader: the segments after the codec's JFIF header.
    std::vector<Segment> metadata = MetadataSegments(written);
    ASSERT_FALSE(metadata.empty());
    metadata.erase(metadata.begin());
    EXPECT_EQ(metadata, kept);
    // The summary says how much of the size is metadata.
    const int64_t markerBytes = [&] {
        int64_t n = 0;
        for (const Segment& s : kept)
            n += 4 + int64_t(s.Data.size());
        return n;
    }();
    EXPECT_NE(out.find(markerBytes
                           ? "including " + std::to_string(markerBytes) + " bytes of kept metadata"
                           : std::string("no metadata")),
              std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Sources, CompressBytes,
                         ::testing::Values(BytesCase{"jpeg", 75, false, false, false, false},
                                           BytesCase{"jpeg", 30, true, false, false, false},
                                           BytesCase{"jpeg", 90, false, true, false, false},
                                           BytesCase{"jpeg", 75, false, false, true, false},
                                           BytesCase{"jpeg", 60, true, true, true, false},
                                           BytesCase{"bmp", 75, false, false, false, false},
                                           BytesCase{"bmp", 95, true, false, true, false},
                                           BytesCase{"jpeg", 75, false, false, false, true},
                                           BytesCase{"jpeg", 90, false, true, true, true},
                                           BytesCase{"bmp", 20, false, false, false, true},
                                           BytesCase{"bmp", 95, true, false, true, true}));

// Columns: Qt's writer format, file name, whether the picture has 16 bits a channel.
using FormatCase = std::tuple<const char*, const char*, bool>;
class CompressOtherFormats : public CompressCommand,
                             public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CompressOtherFormats, ReadTheirPixelsRoundedTo8Bits)
{
    const auto [format, name, deep] = GetParam();
    if (!QImageWriter::supportedImageFormats().contains(format))
        GTEST_SKIP() << format << " is not supported here: qt6-image-formats-plugins is missing";
    QImage picture = TestPicture(64, 48, 9).convertToFormat(QImage::Format_RGB888);
    QImage expected = picture;
    if (deep) {
        // 16-bit values between the 8-bit steps: the expected 8-bit picture is each rounded.
        QImage wide(64, 48, QImage::Format_RGBX64);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const QRgb c = picture.pixel(x, y);
                auto v = [&](int c8) {
                    return uint16_t(std::clamp(c8 * 257 + (x % 3 - 1) * 120, 0, 65535));
                };
                wide.setPixelColor(x, y, QColor::fromRgba64(v(qRed(c)), v(qGreen(c)), v(qBlue(c))));
                auto r = [&](int c8) { return int((uint32_t(v(c8)) * 255 + 32767) / 65535); };
                expected.setPixel(x, y, qRgb(r(qRed(c)), r(qGreen(c)), r(qBlue(c))));
            }
        picture = wide;
    }
    ASSERT_TRUE(picture.save((dir / name).c_str(), format));
    WritePpm(dir / "expected.ppm", expected.convertToFormat(QImage::Format_BGR888));
    ASSERT_EQ(Run(std::string("--quality 85 --output-dir out ") + name), 0) << err;
    EXPECT_EQ(File("out/" + fs::path(name).stem().string() + ".jpg"),
              Oracle("-quality 85 -baseline -optimize", dir / "expected.ppm"));
    EXPECT_EQ(out.find("16 bits a channel reduced to 8") != std::string::npos, deep) << out;
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressOtherFormats,
                         ::testing::Values(FormatCase{"png", "photo.png", false},
                                           FormatCase{"tiff", "photo.tif", false},
                                           FormatCase{"png", "deep.png", true}));

TEST_F(CompressCommand, TheAnalysisReadsOtherFormatsAndStandardInputToo)
{
    const QImage picture = TestPicture(64, 48, 9).convertToFormat(QImage::Format_RGB888);
    ASSERT_TRUE(picture.save((dir / "photo.png").c_str(), "png"));
    WritePpm(dir / "photo.ppm", picture.convertToFormat(QImage::Format_BGR888));
    WriteFileBytes(dir / "photo.jpg", Oracle("-quality 95", dir / "photo.ppm"));
    const std::string command =
        "cd '" + dir.Path().string() + "' && env -u DISPLAY '" PELORANT_PROGRAM "' --analyse ";
    ASSERT_EQ(RunCommand(command + "--format csv photo.png > png.csv 2> err.txt"), 0)
        << ReadText(dir / "err.txt");
    ASSERT_EQ(RunCommand(command + "--format csv - < photo.jpg > stdin.csv 2> err.txt"), 0)
        << ReadText(dir / "err.txt");
    // The sizes of a PNG's analysis are cjpeg's for its pixels.
    const std::string rows = ReadText(dir / "png.csv");
    const size_t at = rows.find("photo.png,75,");
    ASSERT_NE(at, std::string::npos) << rows;
    EXPECT_EQ(std::stoll(rows.substr(at + 13)),
              int64_t(Oracle("-quality 75 -baseline -optimize", dir / "photo.ppm").size()));
    EXPECT_NE(ReadText(dir / "stdin.csv").find("\n-,75,"), std::string::npos);
}

TEST_F(CompressCommand, ADamagedSourceIsWrittenButNotReportedAsSuccess)
{
    Bytes source = Cjpeg("-quality 90", TestPicture(200, 150, 4));
    source.resize(source.size() / 2);
    WriteFileBytes(dir / "cut.jpg", source);
    EXPECT_EQ(Run("--quality 70 -o out.jpg cut.jpg"), 1);
    EXPECT_NE(err.find("pelorant: cut.jpg: Premature end of JPEG file"), std::string::npos) << err;
    EXPECT_NE(out.find("the source is damaged"), std::string::npos) << out;
}

TEST_F(CompressCommand, AlphaIsFlattenedOnWhiteAndSaidSo)
{
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 0, 0));
    ASSERT_TRUE(picture.save((dir / "clear.png").c_str(), "png"));
    QImage white(16, 16, QImage::Format_BGR888);
    white.fill(Qt::white);
    WritePpm(dir / "white.ppm", white);
    ASSERT_EQ(Run("--quality 90 -o out.jpg clear.png"), 0) << err;
    EXPECT_EQ(File("out.jpg"), Oracle("-quality 90 -baseline -optimize", dir / "white.ppm"));
    EXPECT_NE(out.find("alpha flattened on white"), std::string::npos) << out;
}

TEST_F(CompressCommand, StandardInputAndOutputCarryTheSameBytesAsFiles)
{
    WriteFileBytes(dir / "in.jpg", PhotoWithMetadata(80, 60, 2));
    ASSERT_EQ(Run("--quality 70 -o file.jpg in.jpg"), 0) << err;
    ASSERT_EQ(Run("--quality 70 -o - -", (dir / "in.jpg").string()), 0) << err;
    EXPECT_EQ(Bytes(out.begin(), out.end()), File("file.jpg"));
    // The summary went to standard error, out of the file's way.
    EXPECT_NE(err.find("- -> standard output: quality 70"), std::string::npos) << err;
    ASSERT_EQ(Run("--quality 70 --quiet -o piped.jpg -", (dir / "in.jpg").string()), 0) << err;
    EXPECT_EQ(File("piped.jpg"), File("file.jpg"));
    EXPECT_EQ(out, "");
}

// Columns: the command line, the exit status, the start of its message.
using RefusalCase = std::tuple<std::string, int, std::string>;
class CompressRefusals : public CompressCommand,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CompressRefusals, LeaveTheInputsAsTheyWere)
{
    const auto [arguments, status, message] = GetParam();
    const Bytes source = PhotoWithMetadata(40, 30, 1);
    WriteFileBytes(dir / "a.jpg", source);
    WriteFileBytes(dir / "b.jpg", source);
    EXPECT_EQ(Run(arguments), status);
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_EQ(File("a.jpg"), source);
    EXPECT_EQ(File("b.jpg"), source);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CompressRefusals,
    ::testing::Values(
        RefusalCase{"--quality 50 a.jpg", 2, "say where to write"},
        RefusalCase{"--quality 50 -o a.jpg a.jpg", 1, "a.jpg is an input; only --in-place"},
        RefusalCase{"--quality 50 --output-dir . a.jpg b.jpg", 1, "is an input"},
        RefusalCase{"--quality 50 -o x.jpg a.jpg b.jpg", 2, "-o names the file of one input"},
        RefusalCase{"--quality 0 -o x.jpg a.jpg", 2, "from 1 to 100"},
        RefusalCase{"--quality 40 --min 50 -o x.jpg a.jpg", 2, "outside --min"},
        RefusalCase{"--quality 50 --target 1 -o x.jpg a.jpg", 2, "only one of"},
        RefusalCase{"--quality 50 --in-place --skip-existing a.jpg", 2, "--skip-existing"},
        RefusalCase{"--quality 50 --output-dir o -", 2, "standard input (-) has no name"},
        RefusalCase{"--frobnicate a.jpg", 2, "unknown option --frobnicate"},
        // Numbers no quality or size can be, refused before they are converted.
        RefusalCase{"--quality 1e300 -o x.jpg a.jpg", 2,
                    "--quality must be a whole number from 1 to 100, not \"1e300\""},
        RefusalCase{"--max-bytes=1e30 -o x.jpg a.jpg", 2,
                    "--max-bytes must be a whole number of bytes from 1 to 1000000000000000"},
        RefusalCase{"--min -5e9 -o x.jpg a.jpg", 2, "--min must be a whole number from 1 to 100"},
        RefusalCase{"--subsampling 411 -o x.jpg a.jpg", 2, "unknown subsampling \"411\""},
        RefusalCase{"--quality 50 --strip-if-needed -o x.jpg a.jpg", 2,
                    "--strip-if-needed weighs the metadata against a budget"},
        RefusalCase{"--max-bytes 900 --strip --strip-if-needed -o x.jpg a.jpg", 2,
                    "give only one of --strip, --strip-all and --strip-if-needed"},
        RefusalCase{"--quality 50 --grayscale --no-grayscale -o x.jpg a.jpg", 2,
                    "give only one of --grayscale and --no-grayscale"},
        RefusalCase{"--quality 50 --chroma-quality 0 -o x.jpg a.jpg", 2,
                    "--chroma-quality needs a quality from 1 to 100, not \"0\""},
        RefusalCase{"--quality 50 --chroma-quality 7x -o x.jpg a.jpg", 2,
                    "--chroma-quality needs a quality from 1 to 100, not \"7x\""}));

// A kill at any moment of an --in-place run leaves the old file or the new one, whole, and no
// file of the run's own beside it. The moments are spread over the run; which of the two a kill
// leaves depends on the machine, that it is one of them does not.
TEST_F(CompressCommand, InPlaceKilledAtAnyMomentLeavesTheOldFileOrTheNewOne)
{
    const Bytes source = PhotoWithMetadata(1200, 900, 6);
    WriteFileBytes(dir / "model.jpg", source);
    ASSERT_EQ(Run("--quality 60 -o expected.jpg model.jpg"), 0) << err;
    const Bytes expected = File("expected.jpg");
    ASSERT_NE(expected, source);
    int sawOld = 0, sawNew = 0;
    for (int delayMs : {0, 10, 40, 100, 200, 300, 400, 500, 600, 800, 1000, 2000}) {
        SCOPED_TRACE(delayMs);
        fs::create_directories(dir / "run");
        WriteFileBytes(dir / "run/photo.jpg", source);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::chdir((dir / "run").c_str());
            ::freopen("/dev/null", "w", stdout);
            ::execl(PELORANT_PROGRAM, PELORANT_PROGRAM, "--compress", "--quality", "60",
                    "--in-place", "photo.jpg", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const Bytes now = File("run/photo.jpg");
        EXPECT_TRUE(now == source || now == expected) << now.size() << " bytes";
        sawOld += now == source;
        sawNew += now == expected;
        // A kill in the instant between naming the complete new file and renaming it over the
        // old one leaves it under the save's own hidden name, which the next save removes.
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(dir / "run"))
            entries += e.path().filename().string().rfind(".pelorant-", 0) != 0;
        EXPECT_EQ(entries, 1u) << "a leftover beside the file";
        fs::remove_all(dir / "run");
    }
    std::printf("kills that left the old file: %d, the new one: %d\n", sawOld, sawNew);
}

TEST_F(CompressCommand, SkipLargerKeepsTheSourceAndSaysWhy)
{
    const Bytes source = Cjpeg("-quality 40", TestPicture(120, 90, 8));
    WriteFileBytes(dir / "small.jpg", source);
    ASSERT_EQ(Run("--quality 98 --skip-larger --in-place small.jpg"), 0) << err;
    EXPECT_EQ(File("small.jpg"), source);
    EXPECT_NE(out.find("small.jpg: kept as it was, quality 98"), std::string::npos) << out;
    ASSERT_EQ(Run("--quality 98 --skip-larger --output-dir o small.jpg"), 0) << err;
    EXPECT_FALSE(fs::exists(dir / "o/small.jpg"));
    EXPECT_NE(out.find("1 file: 0 written, 1 skipped, 0 failed"), std::string::npos) << out;
    // Smaller: written as usual.
    ASSERT_EQ(Run("--quality 20 --skip-larger --in-place small.jpg"), 0) << err;
    EXPECT_LT(File("small.jpg").size(), source.size());
}

// Two --in-place runs over the same files never both compress one: an input another run holds
// (its lock taken here, as that run takes it) is skipped and left as it is, the others are
// written, and once it is let go the next run writes it. Counted in files, not timed.
TEST_F(CompressCommand, InPlaceSkipsAnInputAnotherRunHolds)
{
    const Bytes source = Cjpeg("-quality 95", TestPicture(120, 90, 8));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        WriteFileBytes(dir / name, source);
    {
        const int held = ::open((dir / "b.jpg").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(Run("--quality 50 --in-place a.jpg b.jpg c.jpg"), 0) << err;
        EXPECT_EQ(err, "");
        EXPECT_NE(out.find("b.jpg: skipped, in use by another run\n"), std::string::npos) << out;
        EXPECT_NE(out.find("3 files: 2 written, 1 skipped, 0 failed"), std::string::npos) << out;
        EXPECT_EQ(File("b.jpg"), source);
        EXPECT_LT(File("a.jpg").size(), source.size());
        EXPECT_LT(File("c.jpg").size(), source.size());
        ASSERT_EQ(Run("--quality 50 --in-place --format csv b.jpg"), 0) << err;
        EXPECT_NE(out.find("skipped: in use by another run"), std::string::npos) << out;
        EXPECT_EQ(File("b.jpg"), source);
        // Without --in-place nothing is replaced, so nothing is locked.
        ASSERT_EQ(Run("--quality 50 --suffix -small b.jpg"), 0) << err;
        EXPECT_TRUE(fs::exists(dir / "b-small.jpg"));
        ::close(held);
    }
    ASSERT_EQ(Run("--quality 50 --in-place b.jpg"), 0) << err;
    EXPECT_LT(File("b.jpg").size(), source.size());
}

// Inputs of several sizes, kinds and metadata, for the batch tests.
std::vector<std::string> MakeBatch(const TempDir& dir, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        WriteFileBytes(dir / name, PhotoWithMetadata(96 + 29 * i, 64 + 17 * i, uint32_t(i + 1)));
        names.push_back(name);
    }
    return names;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += " " + n;
    return s;
}

TEST_F(CompressCommand, ABatchWritesWhatOneFileRunsWriteAndOneSummary)
{
    const auto names = MakeBatch(dir, 10);
    std::string single;
    for (const std::string& n : names) {
        ASSERT_EQ(Run("--target 1.5 --format csv --output-dir one " + n), 0) << err;
        single += Lines(out, 2).substr(out.find('\n') + 1);
    }
    ASSERT_EQ(Run("--target 1.5 --format csv --output-dir batch" + Joined(names)), 0) << err;
    std::string header = out.substr(0, out.find('\n') + 1);
    std::string rows = out.substr(header.size());
    // One header; the rows in the inputs' order, the same as the single runs' but for the folder.
    EXPECT_EQ(header.rfind("input,output,status,quality", 0), 0u);
    size_t at;
    while ((at = rows.find("batch/")) != std::string::npos)
        rows.replace(at, 6, "one/");
    EXPECT_EQ(rows, single);
    for (const std::string& n : names)
        EXPECT_EQ(File("batch/" + n), File("one/" + n)) << n;
}

// The perceptual encoder writes the file, and measures the analysis's, on the threads the run
// leaves idle: the same bytes on one thread and on many, for a file alone (its final encode on
// every thread) and in a batch (each file on its share), and the same choice of quality.
TEST_F(CompressCommand, ThePerceptualEncodersFilesAreTheSameOnOneThreadAndOnMany)
{
    for (const auto& [name, width, height] :
         {std::tuple{"a.bmp", 320, 240}, std::tuple{"b.bmp", 240, 320}}) {
        TBitmap bitmap;  // 15 rows of blocks or more to share out
        bitmap.SetImage(TestPicture(width, height, uint32_t(width)));
        bitmap.SaveToFile((dir / name).string());
    }
    for (const std::string options :
         {"--quality 70", "--quality 85 --progressive --subsampling 444",
          "--target 1.5 --subsampling 444"}) {
        SCOPED_TRACE(options);
        std::string summary;
        for (const char* threads : {"1", "4", "15"}) {
            const std::string dirName = std::string("t") + threads;
            ASSERT_EQ(Run(options + " --encoder perceptual --format csv --threads " + threads +
                          " --output-dir " + dirName + " a.bmp b.bmp"),
                      0)
                << err;
            // The rows but for the folder and the threads columns.
            std::string rows = out.substr(out.find('\n') + 1);
            for (size_t at; (at = rows.find(dirName + "/")) != std::string::npos;)
                rows.replace(at, dirName.size() + 1, "");
            std::string kept;
            std::istringstream lines(rows);
            for (std::string line; std::getline(lines, line);)
                kept += line.substr(0, line.rfind(',', line.rfind(',') - 1)) + "\n";
            if (summary.empty())
                summary = kept;
            EXPECT_EQ(kept, summary) << threads << " threads";
            ASSERT_EQ(Run(options + " --encoder perceptual --threads " + threads + " -o " +
                          dirName + "/alone.jpg a.bmp"),
                      0)
                << err;
            EXPECT_EQ(File(dirName + "/alone.jpg"), File(dirName + "/a.jpg"))
                << "a file alone writes what the batch wrote for it, on " << threads;
            EXPECT_EQ(File(dirName + "/a.jpg"), File("t1/a.jpg")) << threads << " threads";
            EXPECT_EQ(File(dirName + "/b.jpg"), File("t1/b.jpg")) << threads << " threads";
        }
    }
}

// An interrupted batch, run again with --skip-existing, leaves what was written and writes the
// rest; every file is whole and what a run of its own gives.
TEST_F(CompressCommand, SkipExistingContinuesAnInterruptedBatch)
{
    const auto names = MakeBatch(dir, 8);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::chdir(dir.Path().c_str());
        ::freopen("/dev/null", "w", stdout);
        std::vector<std::string> args = {"pelorant", "--compress",   "--target",
                                         "1.5",      "--output-dir", "out"};
        args.insert(args.end(), names.begin(), names.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(PELORANT_PROGRAM, argv.data());
        ::_exit(127);
    }
    // Killed once the first file is there, in whatever state the others are.
    auto written = [&] {
        std::map<std::string, fs::file_time_type> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "out", ec))
            if (e.path().extension() == ".jpg")
                files[e.path().filename().string()] = e.last_write_time();
        return files;
    };
    while (written().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::map<std::string, fs::file_time_type> before = written();
    ASSERT_FALSE(before.empty());

    ASSERT_EQ(Run("--target 1.5 --skip-existing --output-dir out" + Joined(names)), 0) << err;
    for (const auto& [name, time] : before) {
        EXPECT_EQ(fs::last_write_time(dir / "out" / name), time) << name << " was written again";
        EXPECT_NE(out.find(name + ": skipped, out/" + name + " exists"), std::string::npos) << out;
    }
    for (const std::string& n : names) {
        ASSERT_EQ(Run("--target 1.5 -o alone.jpg " + n), 0) << err;
        EXPECT_EQ(File("out/" + n), File("alone.jpg")) << n;
    }
    // Nothing but the files: a save the kill caught half-way left nothing the rerun kept.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()),
              long(names.size()));
}

// The README's recipe for many machines, on this one with two job slots: every file as a run of
// its own gives, and a rerun with --resume and --skip-existing does nothing again.
TEST_F(CompressCommand, GnuParallelRecipeWithTwoLocalSlotsGivesTheOneFileResults)
{
    if (!HaveProgram("parallel"))
        GTEST_SKIP() << "GNU parallel is not installed (scripts/setup installs it)";
    const auto names = MakeBatch(dir, 6);
    const std::string recipe =
        "cd '" + dir.Path().string() + "' && ls p*.jpg | env -u DISPLAY parallel --will-cite " +
        "--sshlogin 2/: --joblog jobs.log --resume '" PELORANT_PROGRAM "' --compress " +
        "--target 1.5 --skip-existing --quiet --output-dir spread {} > /dev/null 2>&1";
    ASSERT_EQ(RunCommand(recipe), 0);
    ASSERT_EQ(RunCommand(recipe), 0);
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(
                             *std::make_unique<std::ifstream>(dir / "jobs.log")),
                         std::istreambuf_iterator<char>(), '\n'),
              1 + 6)
        << "the rerun ran jobs again";
    for (const std::string& n : names) {
        ASSERT_EQ(Run("--target 1.5 -o alone.jpg " + n), 0) << err;
        EXPECT_EQ(File("spread/" + n), File("alone.jpg")) << n;
    }
}

TEST_F(CompressCommand, MaxBytesTakesTheHighestQualityWhoseWholeFileFits)
{
    WriteFileBytes(dir / "in.jpg", PhotoWithMetadata(200, 150, 3));
    ASSERT_EQ(Run("--max-bytes 6000 --format csv -o out.jpg in.jpg"), 0) << err;
    const Bytes written = File("out.jpg");
    EXPECT_LE(written.size(), 6000u);
    const std::string row = out.substr(out.find('\n') + 1);
    const int quality = std::stoi(row.substr(row.find(",written,") + 9));
    ASSERT_LT(quality, 100);
    ASSERT_EQ(Run("--quality " + std::to_string(quality + 1) + " -o above.jpg in.jpg"), 0) << err;
    EXPECT_GT(File("above.jpg").size(), 6000u);
    // A budget that no quality meets: nothing is written, and the run says what the lowest
    // allowed quality would take.
    EXPECT_EQ(Run("--max-bytes 100 --min 5 -o tiny.jpg in.jpg"), 1);
    EXPECT_FALSE(fs::exists(dir / "tiny.jpg"));
    EXPECT_NE(err.find("no quality fits 100 bytes (the smallest is "), std::string::npos) << err;
    EXPECT_NE(err.find(" bytes at quality 5)"), std::string::npos) << err;
}

// The encoder settings each file was written with, in the summary's every form: the CSV's
// columns and the bytes cjpeg writes with them, the table's words, the JSON's members.
TEST_F(CompressCommand, EveryOutputNamesTheSettingsItWroteWith)
{
    WritePpm(dir / "in.ppm", TestPicture(101, 75, 6));
    TBitmap bitmap;
    bitmap.SetImage(TestPicture(101, 75, 6));
    bitmap.SaveToFile((dir / "in.bmp").string());
    // {options, cjpeg's switches, the CSV's settings columns, the table's words}
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"", " -optimize", "4:2:0,yes,no,no", "baseline, 4:2:0, optimised"},
        {"--no-optimize", "", "4:2:0,no,no,no", "baseline, 4:2:0, standard tables"},
        {"--optimize --subsampling 444", " -optimize -sample 1x1", "4:4:4,yes,no,no",
         "baseline, 4:4:4, optimised"},
        {"--progressive --subsampling=422", " -progressive -sample 2x1", "4:2:2,yes,yes,no",
         "progressive, 4:2:2, optimised"},
        {"--grayscale --no-optimize", " -grayscale", "none,no,no,yes",
         "baseline, grey, standard tables"},
        // cjpeg reads the last -quality it is given.
        {"--chroma-quality 75 --subsampling 444", " -quality 60,75 -sample 1x1 -optimize",
         "4:4:4,yes,no,no,75", "baseline, 4:4:4, optimised, chroma at quality 75"},
    };
    for (const auto& [options, switches, columns, words] : cases) {
        SCOPED_TRACE(options);
        ASSERT_EQ(Run(std::string("--quality 60 --format csv -o out.jpg ") + options + " in.bmp"),
                  0)
            << err;
        EXPECT_NE(out.find(std::string(",") + columns + ","), std::string::npos) << out;
        EXPECT_NE(out.find("subsampling,optimized,progressive,grayscale"), std::string::npos);
        EXPECT_EQ(File("out.jpg"),
                  Oracle(std::string("-quality 60 -baseline") + switches, dir / "in.ppm"));
        ASSERT_EQ(Run(std::string("--quality 60 -o out.jpg ") + options + " in.bmp"), 0) << err;
        EXPECT_NE(out.find(std::string("quality 60 (as given), ") + words + ", "),
                  std::string::npos)
            << out;
    }
    ASSERT_EQ(Run("--quality 60 --format json --optimize -o out.jpg in.bmp"), 0) << err;
    EXPECT_NE(out.find("\"optimized\":true"), std::string::npos) << out;
    ASSERT_EQ(Run("--quality 60 --format json --no-optimize -o out.jpg in.bmp"), 0) << err;
    EXPECT_NE(out.find("\"optimized\":false"), std::string::npos) << out;
    EXPECT_NE(out.find("\"subsampling\":\"4:2:0\""), std::string::npos) << out;
}

// --strip-if-needed: a budget with room for the metadata keeps it (the file of the same run
// without the option); one where the metadata would cost quality leaves out what --strip leaves
// out (the file of the same run with --strip), and the summary says which was done.
TEST_F(CompressCommand, StripIfNeededDropsMetadataOnlyWhereItCostsQuality)
{
    WriteFileBytes(dir / "in.jpg", PhotoWithMetadata(101, 75, 4));
    const auto qualityOf = [](const std::string& csv) {
        const std::string row = csv.substr(csv.find('\n') + 1);
        return std::stoi(row.substr(row.find(",written,") + 9));
    };
    // The picture at quality 60 with what --strip keeps: a budget where the kept metadata
    // would cost quality.
    ASSERT_EQ(Run("--quality 60 --strip -o lean.jpg in.jpg"), 0) << err;
    const int64_t tight = int64_t(File("lean.jpg").size());
    ASSERT_EQ(Run("--quality 100 -o full.jpg in.jpg"), 0) << err;
    const int64_t roomy = int64_t(File("full.jpg").size());
    // {budget, the run the file equals, the summary's note}
    const std::tuple<int64_t, const char*, const char*> cases[] = {
        {roomy, "", "metadata kept: leaving it out would not raise the quality"},
        {tight, "--strip", "metadata left out but the colour profile and orientation, since"},
    };
    for (const auto& [budget, same, note] : cases) {
        SCOPED_TRACE(budget);
        const std::string bytes = " --max-bytes " + std::to_string(budget);
        ASSERT_EQ(Run("--strip-if-needed --format csv -o needed.jpg in.jpg" + bytes), 0) << err;
        EXPECT_NE(out.find(note), std::string::npos) << out;
        const int quality = qualityOf(out);
        ASSERT_EQ(Run(std::string(same) + " --format csv -o same.jpg in.jpg" + bytes), 0) << err;
        EXPECT_EQ(qualityOf(out), quality);
        EXPECT_EQ(File("needed.jpg"), File("same.jpg"));
        EXPECT_LE(int64_t(File("needed.jpg").size()), budget);
    }
    // Where it drops the metadata, the quality is higher than keeping it gives.
    ASSERT_EQ(Run("--format csv -o kept.jpg in.jpg --max-bytes " + std::to_string(tight)), 0)
        << err;
    const int kept = qualityOf(out);
    ASSERT_EQ(Run("--strip-if-needed --format csv -o needed.jpg in.jpg --max-bytes " +
                  std::to_string(tight)),
              0)
        << err;
    EXPECT_GT(qualityOf(out), kept);
}

// Fine saturated colour detail: red and blue alternating pixel by pixel. At half the colour's
// resolution (4:2:0, 4:2:2) the two average to one purple, whatever the quality; 4:4:4 keeps them.
QImage ColourCheckerboard(int width, int height)
{
    QImage picture(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, (x + y) % 2 == 0 ? qRgb(230, 20, 20) : qRgb(20, 20, 230));
    return picture;
}

// A target the file written does not meet: a warning on standard error with the reason, exit
// status 1, target_reached "no" in the CSV and false in the JSON; and where another chroma
// subsampling meets it, that setting's answer, which a run with it then gives.
// {arguments, target reached, the colour's limit named, written at the knee (status 1)}
struct MissedCase {
    const char* arguments;
    bool reached;
    bool colourLimit;
    bool knee;
};

void PrintTo(const MissedCase& c, std::ostream* os) { *os << c.arguments; }

class CompressTargetMissed : public CompressCommand,
                             public ::testing::WithParamInterface<MissedCase> {};

TEST_P(CompressTargetMissed, IsSaidInEveryOutputAndTheStatus)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "the colour's resolution shows in butteraugli's distance";
    const MissedCase& c = GetParam();
    TBitmap bitmap;
    bitmap.SetImage(ColourCheckerboard(64, 48));
    bitmap.SaveToFile((dir / "in.bmp").string());
    const int status = Run(std::string(c.arguments) + " --format csv -o out.jpg in.bmp");
    EXPECT_EQ(status, c.knee ? 1 : 0) << err;
    EXPECT_TRUE(fs::exists(dir / "out.jpg")) << "the file is written all the same";
    std::istringstream lines(out);
    std::string header, row;
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_NE(header.find(",target_reached,notes"), std::string::npos) << header;
    EXPECT_NE(row.find(c.reached ? ",yes," : ",no,"), std::string::npos) << row;
    EXPECT_EQ(err.find("warning: the target is not met: ") != std::string::npos, !c.reached) << err;
    const size_t limit = err.find("4:4:4 reaches a butteraugli 3-norm of at most");
    EXPECT_EQ(limit != std::string::npos, c.colourLimit) << err;
    ASSERT_EQ(Run(std::string(c.arguments) + " --format json -o out.jpg in.bmp"), status) << err;
    EXPECT_NE(out.find(c.reached ? "\"target_reached\":true" : "\"target_reached\":false"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\"reason\":") != std::string::npos, !c.reached) << out;
    if (!c.colourLimit)
        return;
    // "4:4:4 reaches ... at quality Q: N bytes (--subsampling 444)": what that run writes.
    const std::string line = err.substr(limit, err.find('\n', limit) - limit);
    const size_t at = line.find(" at quality ");
    ASSERT_NE(at, std::string::npos) << line;
    const int quality = std::stoi(line.substr(at + 12));
    const int64_t bytes = std::stoll(line.substr(line.find(": ", at) + 2));
    ASSERT_EQ(Run(std::string(c.arguments) + " --subsampling 444 --format csv -o 444.jpg in.bmp"),
              0)
        << err;
    EXPECT_NE(out.find(",written," + std::to_string(quality) + ","), std::string::npos) << out;
    EXPECT_EQ(int64_t(File("444.jpg").size()), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CompressTargetMissed,
    ::testing::Values(MissedCase{"--target 1.0", false, true, true},
                      MissedCase{"--target 1.0 --subsampling 422", false, true, true},
                      MissedCase{"--target 1.0 --subsampling 444", true, false, false},
                      // No setting reaches it: nothing to name.
                      MissedCase{"--target 0.001 --subsampling 444", false, false, true},
                      MissedCase{"--target 0.001", false, false, true},
                      // Met at a quality above --max: the file at --max misses it, as the bound
                      // asked; said, but no failure.
                      MissedCase{"--target 1.0 --subsampling 444 --max 20", false, false, false}));

// --subsampling auto: the search's settings for the picture, then the quality for the target with
// them as without the search; the file is cjpeg's with those settings at that quality.
TEST_F(CompressCommand, AutoWritesWithTheSearchsSettings)
{
    const QImage picture = TestPicture(96, 64, 8);
    WritePpm(dir / "in.ppm", picture);
    TBitmap bitmap;
    bitmap.SetImage(picture);
    bitmap.SaveToFile((dir / "in.bmp").string());
    TCancelFlag cancel;
    const TSettingSearch search =
        SearchSettings(bitmap, {}, TTarget{TTargetKind::Butteraugli3Norm, 1.5}, 0, cancel);
    const TAnalysisOptions& o = search.Settings;

    ASSERT_EQ(Run("--subsampling auto --target 1.5 --format csv -o out.jpg in.bmp"), 0) << err;
    std::istringstream lines(out);
    std::string header, row;
    std::getline(lines, header);
    std::getline(lines, row);
    const std::string columns =
        ChromaText(o.Chroma) + (o.OptimizeCoding ? ",yes" : ",no") + ",no,no";
    EXPECT_NE(row.find("," + columns + ","), std::string::npos) << row;
    const int quality = std::stoi(row.substr(row.find(",written,") + 9));
    const std::string sample = o.Chroma == cs444 ? "1x1" : o.Chroma == cs422 ? "2x1" : "2x2";
    EXPECT_EQ(File("out.jpg"),
              Oracle("-quality " + std::to_string(quality) + " -baseline -sample " + sample +
                         (o.OptimizeCoding ? " -optimize" : ""),
                     dir / "in.ppm"));
    // The same quality as a run that is given those settings.
    ASSERT_EQ(Run("--target 1.5 --format csv -o given.jpg --subsampling " +
                  ChromaText(o.Chroma).erase(1, 1).erase(2, 1) +
                  (o.OptimizeCoding ? "" : " --no-optimize") + " in.bmp"),
              0)
        << err;
    EXPECT_EQ(File("given.jpg"), File("out.jpg"));
    ASSERT_EQ(Run("--subsampling auto --target 1.5 -o out.jpg in.bmp"), 0) << err;
    EXPECT_NE(out.find("chosen by the search over chroma subsampling and Huffman tables"),
              std::string::npos)
        << out;
    ASSERT_EQ(Run("--subsampling auto --format json -o out.jpg in.bmp"), 0) << err;
    EXPECT_NE(out.find("\"searched\":true"), std::string::npos) << out;
    // A byte budget: the search's least damaged settings whose file fits, and the file fits.
    const int64_t budget = int64_t(File("out.jpg").size()) * 3 / 4;
    ASSERT_EQ(Run("--subsampling auto --max-bytes " + std::to_string(budget) +
                  " --format csv -o budget.jpg in.bmp"),
              0)
        << err;
    EXPECT_LE(int64_t(File("budget.jpg").size()), budget);
    const TSettingSearch fits =
        SearchSettings(bitmap, {}, TTarget{TTargetKind::Bytes, double(budget)}, 0, cancel);
    std::istringstream budgetLines(out);
    std::getline(budgetLines, header);
    std::getline(budgetLines, row);
    EXPECT_NE(row.find("," + ChromaText(fits.Settings.Chroma) +
                       (fits.Settings.OptimizeCoding ? ",yes" : ",no") + ",no,no,"),
              std::string::npos)
        << row;
    // A fixed quality leaves nothing to search for.
    EXPECT_EQ(Run("--subsampling auto --quality 50 -o out.jpg in.bmp"), 2);
    EXPECT_NE(err.find("--subsampling auto searches for a target"), std::string::npos) << err;
}

// --search: the wider search's settings and quality, as the quality choice answers the same
// request; the file is cjpeg's with those switches (progressive, -quality L,C), and its line names
// every setting the search chose.
TEST_F(CompressCommand, SearchWritesTheWiderSearchsAnswerAsCjpegWritesIt)
{
    const QImage picture = TestPicture(96, 64, 8);
    WritePpm(dir / "in.ppm", picture);
    TBitmap bitmap;
    bitmap.SetImage(picture);
    bitmap.SaveToFile((dir / "in.bmp").string());
    TCancelFlag cancel;
    TQualityRequest request;
    request.Target = {TTargetKind::Butteraugli3Norm, 1.5};
    request.Settings.OptimizeCoding = true;
    request.Search = request.Wide = true;
    request.WholeCurves = false;
    const TQualityAnswer answer = ChooseQuality(bitmap, request, cancel);
    const TAnalysisOptions& o = answer.Settings;
    ASSERT_TRUE(answer.Search && answer.Suggestion.TargetReached);

    ASSERT_EQ(Run("--search --target 1.5 -o out.jpg in.bmp"), 0) << err;
    EXPECT_NE(out.find(": quality " + std::to_string(answer.Suggestion.Quality) + " "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(SearchedSettingsText(*answer.Search)), std::string::npos) << out;
    EXPECT_NE(out.find("chosen by the wider search over chroma subsampling, Huffman tables, "
                       "progressive, chroma quality"),
              std::string::npos)
        << out;
    const std::string sample = o.Chroma == cs444 ? "1x1" : o.Chroma == cs422 ? "2x1" : "2x2";
    const std::string chroma = o.ChromaQuality ? "," + std::to_string(o.ChromaQuality) : "";
    EXPECT_EQ(File("out.jpg"), Oracle("-quality " + std::to_string(answer.Suggestion.Quality) +
                                          chroma + " -baseline -sample " + sample +
                                          (o.Progressive ? " -progressive" : " -optimize"),
                                      dir / "in.ppm"));

    // Refused: a fixed quality leaves nothing to search for; a subsampling given is searched.
    EXPECT_EQ(Run("--search --quality 50 -o out.jpg in.bmp"), 2);
    EXPECT_NE(err.find("--search searches for a target"), std::string::npos) << err;
    EXPECT_EQ(Run("--search --subsampling 444 --target 1.5 -o out.jpg in.bmp"), 2);
    EXPECT_NE(err.find("--search searches the subsampling too"), std::string::npos) << err;
    EXPECT_EQ(Run("--search --subsampling auto --target 1.5 -o auto.jpg in.bmp"), 0) << err;
    EXPECT_EQ(File("auto.jpg"), File("out.jpg"));
}

}  // namespace
