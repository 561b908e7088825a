// The command line `pelorant --analyse`, run as the program itself with no display: good, bad
// and mixed lists of files, the messages and exit status, and output that parses as CSV and JSON.
#include "analysis/analysis.h"
#include "platform/graphics.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace testsupport;

namespace {

std::unique_ptr<TBitmap> BitmapOf(const QImage& picture)
{
    auto b = std::make_unique<TBitmap>();
    b->SetImage(picture);
    return b;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the command's output with Python's own parsers and prints what they found.
const char* const ParseScript = R"(
import csv, json, sys
kind, path = sys.argv[1], sys.argv[2]
if kind == 'json':
    files = json.load(open(path))
    print(len(files), ' '.join('%s:%d:%d:%s' % (f['file'].split('/')[-1], len(f['rows']),
          f['suggestion']['quality'], all(r['bytes'] > 0 for r in f['rows'])) for f in files))
else:
    rows = list(csv.DictReader(open(path, newline='')))
    names = sorted(set(r['file'].split('/')[-1] for r in rows))
    print(len(rows), ' '.join(names), sum(1 for r in rows if r['suggested']), sum(1 for r in rows if r['ssim']))
)";

class AnalyseCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QImage picture = TestPicture(64, 48, 3);
        BitmapOf(picture)->SaveToFile((dir / "good.bmp").string());
        BitmapOf(picture)->SaveToFile((dir / "UPPER.BMP").string());
        WriteFileBytes(dir / "good.jpg", Cjpeg("-quality 90", picture));
        WriteFileBytes(dir / "damaged.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00});
        // JPEG bytes under a bitmap's name: read as a bitmap, as the window reads it, and refused.
        WriteFileBytes(dir / "jpeg-inside.bmp", Cjpeg("-quality 90", picture));
        std::ofstream(dir / "parse.py") << ParseScript;
    }

    // Runs the program with the arguments (file names relative to the folder) with no display,
    // and with the environment's assignments given ("NAME=value ...").
    int Run(const std::string& arguments, const std::string& environment = "")
    {
        const std::string command = "cd '" + dir.Path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
                                    "-u QT_QPA_PLATFORM -u PELORANT_THREADS " + environment + " '" PELORANT_PROGRAM
                                    "' " + arguments +
                                    " > out.txt 2> err.txt";
        const int status = testsupport::RunCommand(command);
        out = ReadText(dir / "out.txt");
        err = ReadText(dir / "err.txt");
        return status;
    }
    std::string Parsed(const std::string& kind)
    {
        const std::string command = "/usr/bin/python3 '" + (dir / "parse.py").string() + "' " + kind + " '" +
                                    (dir / "out.txt").string() + "' > '" + (dir / "parsed.txt").string() + "'";
        if (testsupport::RunCommand(command) != 0)
            return "does not parse as " + kind + ":\n" + out;
        std::string text = ReadText(dir / "parsed.txt");
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    testsupport::TempDir dir;
    std::string out, err;
};

TEST_F(AnalyseCommand, GoodFilesGiveJsonThatParsesWithEveryQualityAndNothingOnStderr)
{
    ASSERT_EQ(Run("--analyse --format json good.bmp UPPER.BMP good.jpg"), 0) << err;
    EXPECT_EQ(err, "") << "stderr is no terminal: no progress line";
    const std::string parsed = Parsed("json");
    EXPECT_EQ(parsed.substr(0, 2), "3 ") << parsed;
    for (const char* name : {"good.bmp:100:", "UPPER.BMP:100:", "good.jpg:100:"})
        EXPECT_NE(parsed.find(name), std::string::npos) << parsed;
    EXPECT_EQ(parsed.find("False"), std::string::npos) << "a quality without bytes: " << parsed;
}

TEST_F(AnalyseCommand, AFileNameThatIsNoUtf8StillGivesJsonThatParses)
{
    // The bytes of a Latin-1 name: no UTF-8 decoder takes them as they are.
    const std::string name = "caf\xe9 \x93quoted\x94.jpg";
    std::filesystem::copy_file(dir / "good.jpg", dir / name);
    ASSERT_EQ(Run("--analyse --format=json --target=2.5 good.jpg '" + name + "'"), 0) << err;
    const std::string parsed = Parsed("json");
    EXPECT_EQ(parsed.substr(0, 2), "2 ") << parsed;
    EXPECT_NE(parsed.find("caf\ufffd"), std::string::npos) << "the byte that is no UTF-8: " << parsed;
    // CSV carries the name's own bytes.
    ASSERT_EQ(Run("--analyse --format csv '" + name + "'"), 0) << err;
    EXPECT_NE(out.find("\n" + name + ",1,"), std::string::npos) << out;
}

TEST_F(AnalyseCommand, CsvParsesWithOneRowPerQualityAndOneSuggestionPerFile)
{
    ASSERT_EQ(Run("--analyze --progressive --grayscale --target 2.5 --format csv good.bmp good.jpg"), 0) << err;
    const std::string parsed = Parsed("csv");
    // 200 rows, both files, one suggested row each, and the measured qualities with an SSIM.
    EXPECT_EQ(parsed.substr(0, parsed.find(' ')), "200") << parsed;
    EXPECT_NE(parsed.find("good.bmp good.jpg 2 "), std::string::npos) << parsed;
}

TEST_F(AnalyseCommand, TheTableShowsUnitsReferencesAndTheSuggestion)
{
    ASSERT_EQ(Run("--analyse good.jpg"), 0) << err;
    EXPECT_NE(out.find("good.jpg: 64 x 48 pixels, baseline"), std::string::npos) << out;
    EXPECT_NE(out.find("PSNR luma (dB)"), std::string::npos) << out;
    EXPECT_NE(out.find("against the source"), std::string::npos) << out;
    EXPECT_NE(out.find("Suggested quality "), std::string::npos) << out;
    EXPECT_NE(out.find(ButteraugliAvailable() ? "at 80 nits" : "butteraugli is not available"), std::string::npos)
        << out;
}

TEST_F(AnalyseCommand, BadFilesAreNamedOnStderrTheOthersStillRunAndTheStatusSaysSo)
{
    EXPECT_EQ(Run("--analyse --format json good.jpg missing.jpg damaged.jpg jpeg-inside.bmp good.bmp"), 1);
    std::istringstream lines(err);
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);)
        messages.push_back(line);
    ASSERT_EQ(messages.size(), 3u) << err;
    EXPECT_EQ(messages[0].rfind("pelorant: missing.jpg: ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("Cannot open file"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1].rfind("pelorant: damaged.jpg: JPEG error #", 0), 0u) << messages[1];
    EXPECT_EQ(messages[2], "pelorant: jpeg-inside.bmp: Bitmap image is not valid");
    const std::string parsed = Parsed("json");
    EXPECT_EQ(parsed.substr(0, 2), "2 ") << parsed;

    EXPECT_EQ(Run("--analyse --format json missing.jpg"), 1);
    EXPECT_EQ(Parsed("json"), "0 ") << "an empty list still parses";
}

// {arguments, what the message says}
using UsageCase = std::pair<const char*, const char*>;
class AnalyseUsage : public AnalyseCommand, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(AnalyseUsage, AWrongCommandLineExitsWith2AndSaysWhy)
{
    EXPECT_EQ(Run(std::string("--analyse ") + GetParam().first), 2);
    EXPECT_NE(err.find(GetParam().second), std::string::npos) << err;
    EXPECT_NE(err.find("Usage: pelorant --analyse"), std::string::npos) << err;
    EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, AnalyseUsage,
                         ::testing::Values(UsageCase{"", "no file to analyse"},
                                           UsageCase{"--format xml good.jpg", "unknown format \"xml\""},
                                           UsageCase{"--target abc good.jpg", "the target must be a number"},
                                           UsageCase{"--target -1 good.jpg", "the target must be a number"},
                                           UsageCase{"good.jpg --target", "--target needs a value"},
                                           UsageCase{"--bogus good.jpg", "unknown option --bogus"},
                                           UsageCase{"--threads 0 good.jpg", "the threads must be a whole number"},
                                           UsageCase{"--threads 2x good.jpg", "the threads must be a whole number"},
                                           UsageCase{"--threads 1025 good.jpg", "from 1 to 1024, not \"1025\""},
                                           UsageCase{"good.jpg --threads", "--threads needs a value"}));

// The threads change how the work is shared, never a figure: one thread, all of them, and a number
// from the environment give the same bytes of output on a picture with enough bands, tiles and
// qualities for every thread.
TEST_F(AnalyseCommand, OneThreadGivesTheSameFiguresAsAllOfThem)
{
    WriteFileBytes(dir / "photo.jpg", Cjpeg("-quality 95", TestPicture(640, 480, 5)));
    ASSERT_EQ(Run("--analyse --format csv --threads 1 photo.jpg"), 0) << err;
    const std::string one = out;
    ASSERT_EQ(Run("--analyse --format csv photo.jpg"), 0) << err;
    EXPECT_EQ(out, one);
    ASSERT_EQ(Run("--analyse --format csv --progressive --grayscale --threads 1 photo.jpg"), 0) << err;
    const std::string greyOne = out;
    ASSERT_EQ(Run("--analyse --format csv --progressive --grayscale photo.jpg", "PELORANT_THREADS=3"), 0) << err;
    EXPECT_EQ(out, greyOne);
    EXPECT_EQ(err, "");
    // A mistyped variable is named and ignored; the analysis still runs.
    ASSERT_EQ(Run("--analyse --format csv photo.jpg", "PELORANT_THREADS=many"), 0) << err;
    EXPECT_EQ(out, one);
    EXPECT_EQ(err, "pelorant: PELORANT_THREADS=\"many\" is not a number of threads from 1 to 1024; ignored\n");
}

TEST_F(AnalyseCommand, HelpDescribesTheOptions)
{
    EXPECT_EQ(Run("--analyse --help"), 0);
    EXPECT_NE(out.find("--target D"), std::string::npos) << out;
    EXPECT_NE(out.find("80 nits"), std::string::npos) << out;
}

}  // namespace
