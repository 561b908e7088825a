// The command line `pelorant --analyse`, run as the program itself with no display: good, bad
// and mixed lists of files, the messages and exit status, and output that parses as CSV and JSON.
#include "analysis/analysis.h"
#include "app/cli/analysecommand.h"
#include "platform/graphics.h"
#include "tests/support/pictures.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <variant>
#include <sstream>

#include <jpeglib.h>
#include <jerror.h>

using namespace testsupport;

namespace {

// Puts a QImage into the program's own bitmap class, so that SaveToFile writes the test bitmaps
// and SearchSettings can be given the same pixels directly. The caller owns the result.
std::unique_ptr<TBitmap> BitmapOf(const QImage& picture)
{
    auto b = std::make_unique<TBitmap>();
    b->SetImage(picture);
    return b;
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

// Fixture for the tests that start the real program. googletest builds a new object per test, so
// the folder and its files are fresh each time. A call of Run replaces out.txt, err.txt and the
// two strings read from them, so a test must parse or copy a result before it runs the program
// again.
class AnalyseCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The width and height are part of what the tests expect: the table's heading is searched
        // for "64 x 48 pixels". Changing them here breaks those checks.
        const QImage picture = TestPicture(64, 48, 3);
        BitmapOf(picture)->SaveToFile((dir / "good.bmp").string());
        // The same picture under an upper-case extension, which the program must accept as it
        // accepts good.bmp.
        BitmapOf(picture)->SaveToFile((dir / "UPPER.BMP").string());
        WriteFileBytes(dir / "good.jpg", Cjpeg("-quality 90", picture));
        // A start-of-image marker and an APP0 segment that claims 0x0010 = 16 bytes, two of them
        // the length itself. Five of the remaining 14 bytes follow, so the file stops inside its
        // header and no picture can be decoded from it.
        WriteFileBytes(dir / "damaged.jpg",
                       {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00});
        // JPEG bytes under a bitmap's name: read as a bitmap, as the window reads it, and refused.
        WriteFileBytes(dir / "jpeg-inside.bmp", Cjpeg("-quality 90", picture));
        WriteFileBytes(dir / "empty.jpg", {});
        // The first bytes of a photo-like file: the codec decodes what there is and warns.
        Bytes truncated = Cjpeg("-quality 90", TestPicture(320, 240, 5));
        // Keeps the first third: enough for the headers and part of the picture data, unlike
        // damaged.jpg. The tests on it expect a warning and a full set of rows rather than an
        // error.
        truncated.resize(truncated.size() / 3);
        WriteFileBytes(dir / "truncated.jpg", truncated);
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before Python is started on it.
        std::ofstream(dir / "parse.py") << ParseScript;
    }

    // Runs the program with the arguments (file names relative to the folder) with no display,
    // and with the environment's assignments given ("NAME=value ...").
    int Run(const std::string& arguments, const std::string& environment = "")
    {
        // The cd comes first, so both relative file names and the two redirections land in the
        // test's folder. The -u options drop what the caller's environment may hold, and the
        // assignments follow them, so a PELORANT_THREADS given by a test still takes effect. The
        // arguments reach the shell unquoted: a test must quote a name that has spaces itself.
        const std::string command =
            "cd '" + dir.Path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
            "-u QT_QPA_PLATFORM -u PELORANT_THREADS " + environment + " '" PELORANT_PROGRAM "' " +
            arguments + " > out.txt 2> err.txt";
        // The exit status is handed back unjudged, since the tests expect 0, 1 or 2 depending on
        // the case.
        const int status = testsupport::RunCommand(command);
        out = ReadText(dir / "out.txt");
        err = ReadText(dir / "err.txt");
        return status;
    }
    // The same with standard output sent where the redirection says (stderr still to err.txt).
    int RunRedirected(const std::string& arguments, const std::string& redirection)
    {
        // The redirection is pasted in as shell text, so it can name a file, as "> /dev/full"
        // does, or close the descriptor, as ">&-" does.
        const std::string command = "cd '" + dir.Path().string() +
                                    "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
                                    "-u QT_QPA_PLATFORM '" PELORANT_PROGRAM "' " + arguments + " " +
                                    redirection + " 2> err.txt";
        const int status = testsupport::RunCommand(command);
        // Just err is refreshed here. The member out keeps what an earlier Run left in it, or
        // stays empty.
        err = ReadText(dir / "err.txt");
        return status;
    }
    // The lines of stderr.
    std::vector<std::string> ErrorLines() const
    {
        // getline drops the line ends, so one message with its newline counts as one line and an
        // empty stderr gives an empty list. Tests can therefore compare the size with the number
        // of messages they expect.
        std::istringstream lines(err);
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);)
            all.push_back(line);
        return all;
    }
    // Feeds the last Run's out.txt to parse.py and returns its summary line. For JSON that is the
    // number of files and then name:rows:suggested quality:whether all rows have bytes, such as "1
    // good.jpg:100:97:True". For CSV it is the number of rows, the sorted names, the number of
    // suggested rows and the number of rows with an SSIM.
    std::string Parsed(const std::string& kind)
    {
        const std::string command = "/usr/bin/python3 '" + (dir / "parse.py").string() + "' " +
                                    kind + " '" + (dir / "out.txt").string() + "' > '" +
                                    (dir / "parsed.txt").string() + "'";
        // A parser's exception makes Python exit with a status other than 0. The text returned
        // then matches none of the expected summaries, so the caller's check fails and shows the
        // output that could not be read.
        if (testsupport::RunCommand(command) != 0)
            return "does not parse as " + kind + ":\n" + out;
        std::string text = ReadText(dir / "parsed.txt");
        // Strips newlines but leaves spaces: an empty JSON list prints a 0, a space and nothing
        // more, and a test compares with exactly "0 ".
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    // Holds the inputs, the Python scripts and the captured output of one test.
    testsupport::TempDir dir;
    // Standard output and standard error of the last run, as read back from out.txt and err.txt.
    std::string out, err;
};

TEST_F(AnalyseCommand, GoodFilesGiveJsonThatParsesWithEveryQualityAndNothingOnStderr)
{
    ASSERT_EQ(Run("--analyse --format json good.bmp UPPER.BMP good.jpg"), 0) << err;
    EXPECT_EQ(err, "") << "stderr is no terminal: no progress line";
    const std::string parsed = Parsed("json");
    // The summary starts with the number of files. The space after it keeps a count such as 30
    // from passing as 3.
    EXPECT_EQ(parsed.substr(0, 2), "3 ") << parsed;
    // The colon after 100 closes the row count, so exactly one row per quality from 1 to 100 is
    // asked for. The suggested quality that follows is left open.
    for (const char* name : {"good.bmp:100:", "UPPER.BMP:100:", "good.jpg:100:"})
        EXPECT_NE(parsed.find(name), std::string::npos) << parsed;
    // The script prints Python's False for a file in which some row has no positive byte count.
    EXPECT_EQ(parsed.find("False"), std::string::npos) << "a quality without bytes: " << parsed;
}

TEST_F(AnalyseCommand, AFileNameThatIsNoUtf8StillGivesJsonThatParses)
{
    // The bytes of a Latin-1 name: no UTF-8 decoder takes them as they are.
    const std::string name = "caf\xe9 \x93quoted\x94.jpg";
    // 0xE9 starts a three-byte UTF-8 sequence but a space follows it, and 0x93 and 0x94 are
    // continuation bytes with nothing before them. That makes three separate invalid bytes, and so
    // three replacement characters in the JSON.
    std::filesystem::copy_file(dir / "good.jpg", dir / name);
    // The name is put in single quotes for the shell because it contains a space. The run also
    // covers the --option=value spelling.
    ASSERT_EQ(Run("--analyse --fast --format=json --target=2.5 good.jpg '" + name + "'"), 0) << err;
    const std::string parsed = Parsed("json");
    EXPECT_EQ(parsed.substr(0, 2), "2 ") << parsed;
    EXPECT_NE(parsed.find("caf\xef\xbf\xbd \xef\xbf\xbdquoted\xef\xbf\xbd.jpg:100:"),
              std::string::npos)
        << "each byte that is no UTF-8 read as U+FFFD: " << parsed;
    // CSV carries the name's own bytes.
    ASSERT_EQ(Run("--analyse --fast --format csv '" + name + "'"), 0) << err;
    // The newline in front ties the match to the start of a row after the heading line, and ",1,"
    // to the row of quality 1.
    EXPECT_NE(out.find("\n" + name + ",1,"), std::string::npos) << out;
}

TEST_F(AnalyseCommand, CsvParsesWithOneRowPerQualityAndOneSuggestionPerFile)
{
    // Uses the other spelling, --analyze, together with both encoder switches, so these are
    // covered without a test of their own.
    ASSERT_EQ(
        Run("--analyze --progressive --grayscale --target 2.5 --format csv good.bmp good.jpg"), 0)
        << err;
    const std::string parsed = Parsed("csv");
    // 200 rows, both files, one suggested row each, and the measured qualities with an SSIM.
    EXPECT_EQ(parsed.substr(0, parsed.find(' ')), "200") << parsed;
    // The names come out sorted, then the number of suggested rows: 2, one for each file. The
    // number of rows with an SSIM comes after the last space and is not compared.
    EXPECT_NE(parsed.find("good.bmp good.jpg 2 "), std::string::npos) << parsed;
}

TEST_F(AnalyseCommand, TheTableShowsUnitsReferencesAndTheSuggestion)
{
    // No --format is given, so this is the default output, the table.
    ASSERT_EQ(Run("--analyse good.jpg"), 0) << err;
    EXPECT_NE(out.find("good.jpg: 64 x 48 pixels, baseline"), std::string::npos) << out;
    EXPECT_NE(out.find("PSNR luma (dB)"), std::string::npos) << out;
    EXPECT_NE(out.find("against the source"), std::string::npos) << out;
    EXPECT_NE(out.find("Suggested quality "), std::string::npos) << out;
    // Which text is right depends on whether this build has butteraugli, so the test asks the same
    // function instead of assuming one.
    EXPECT_NE(out.find(ButteraugliAvailable() ? "at 80 nits" : "butteraugli is not available"),
              std::string::npos)
        << out;
}

TEST_F(AnalyseCommand, BadFilesAreNamedOnStderrTheOthersStillRunAndTheStatusSaysSo)
{
    // The bad files stand between two good ones, so the run has to go on after a failure to reach
    // good.bmp. One failure is enough for status 1, even though two files are analysed.
    EXPECT_EQ(
        Run("--analyse --format json good.jpg missing.jpg damaged.jpg jpeg-inside.bmp good.bmp"),
        1);
    std::istringstream lines(err);
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);)
        messages.push_back(line);
    // Asserted, not just expected, because the lines below index the list. Three bad files must
    // give exactly three lines, in the order of the arguments.
    ASSERT_EQ(messages.size(), 3u) << err;
    // rfind with position 0 can match at the start and nowhere else, so a result of 0 means
    // "begins with". The same idiom is used for the other prefixes in these tests.
    EXPECT_EQ(messages[0].rfind("pelorant: missing.jpg: ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("Cannot open file"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1].rfind("pelorant: damaged.jpg: JPEG error #", 0), 0u) << messages[1];
    EXPECT_EQ(messages[2], "pelorant: jpeg-inside.bmp: Bitmap image is not valid");
    const std::string parsed = Parsed("json");
    EXPECT_EQ(parsed.substr(0, 2), "2 ") << parsed;

    // With no file left to analyse, the JSON must still be a complete, empty list rather than no
    // output at all.
    EXPECT_EQ(Run("--analyse --format json missing.jpg"), 1);
    EXPECT_EQ(Parsed("json"), "0 ") << "an empty list still parses";
}

// {arguments, what the message says}
using UsageCase = std::pair<const char*, const char*>;
// Inherits the files and Run, and adds the parameter. good.jpg therefore exists in these cases, so
// the complaint has to come from the options and not from a file that cannot be opened.
class AnalyseUsage : public AnalyseCommand, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(AnalyseUsage, AWrongCommandLineExitsWith2AndSaysWhy)
{
    // Status 2 is kept apart from status 1, which the other tests expect when the command line is
    // sound but a file or the output fails.
    EXPECT_EQ(Run(std::string("--analyse ") + GetParam().first), 2);
    EXPECT_NE(err.find(GetParam().second), std::string::npos) << err;
    EXPECT_NE(err.find("Usage: pelorant --analyse"), std::string::npos) << err;
    // A script that reads standard output must not find usage text there, so both the message and
    // the usage go to stderr.
    EXPECT_EQ(out, "");
}

// 0 and 1025 sit just outside the accepted 1 to 1024, and "2x" checks that a number followed by
// other characters is refused as a whole. In "--target -1" the -1 is taken as the option's value,
// not as another option. The two cases that end in an option check that a missing value is noticed
// after a file name too.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnalyseUsage,
    ::testing::Values(UsageCase{"", "no file to analyse"},
                      UsageCase{"--format xml good.jpg", "unknown format \"xml\""},
                      UsageCase{"--target abc good.jpg", "--target must be a number above 0"},
                      UsageCase{"--target -1 good.jpg", "--target must be a number above 0"},
                      UsageCase{"good.jpg --target", "--target needs a value"},
                      UsageCase{"--bogus good.jpg", "unknown option --bogus"},
                      UsageCase{"--threads 0 good.jpg", "--threads must be a whole number"},
                      UsageCase{"--threads 2x good.jpg", "--threads must be a whole number"},
                      UsageCase{"--threads 1025 good.jpg", "from 1 to 1024, not \"1025\""},
                      UsageCase{"good.jpg --threads", "--threads needs a value"}));

// --min/--max keep the suggestion within them, as they keep --compress's quality: both modes
// give the same quality for the same options, and the analysis says where the bounds put it.
// {options, the quality both modes choose, what the analysis says of the bound}
using BoundsCase = std::tuple<const char*, int, const char*>;
// Takes its files and Run from AnalyseCommand, so a case can run both modes on the same good.jpg.
class AnalyseBounds : public AnalyseCommand, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(AnalyseBounds, KeepTheSuggestionWithinThemAsCompressDoes)
{
    const auto [options, quality, bound] = GetParam();
    ASSERT_EQ(Run(std::string("--analyse --format json ") + options + " good.jpg"), 0) << err;
    // Compared in full: one file, 100 rows, the bounded quality, and bytes in all rows. The bounds
    // limit the suggestion but do not shorten the table.
    EXPECT_EQ(Parsed("json"), "1 good.jpg:100:" + std::to_string(quality) + ":True");
    // Run again without JSON because the sentence about the bound is looked for in the table's
    // text. This replaces out, so the JSON had to be checked first.
    ASSERT_EQ(Run(std::string("--analyse ") + options + " good.jpg"), 0) << err;
    EXPECT_NE(out.find("Suggested quality " + std::to_string(quality)), std::string::npos) << out;
    EXPECT_NE(out.find(bound), std::string::npos) << out;
    ASSERT_EQ(Run(std::string("--compress ") + options + " -o x.jpg good.jpg"), 0) << err;
    // The opening bracket after the number keeps a longer number from matching.
    EXPECT_NE(out.find("x.jpg: quality " + std::to_string(quality) + " ("), std::string::npos)
        << out;
}

// The first two cases push the default target's answer up to 97 and down to 20. The budget of
// 1000000 bytes is far above the picture's 64 x 48 x 3 = 9216 raw bytes, so size sets no limit and
// the highest quality allowed, 60, is chosen. An SSIM of 0.5 is reached below 70, so --min decides
// and --max 75 plays no part.
INSTANTIATE_TEST_SUITE_P(
    Options, AnalyseBounds,
    ::testing::Values(BoundsCase{"--min 97", 97, ", raised to --min."},
                      BoundsCase{"--max 20", 20, ", lowered to --max."},
                      // A budget is looked for within the bounds: nothing was moved.
                      BoundsCase{"--max-bytes 1000000 --max 60", 60,
                                 "size is at most 1000000 bytes; "},
                      BoundsCase{"--ssim 0.5 --min 70 --max 75", 70, ", raised to --min."}));

// The threads change how the work is shared, never a figure: one thread, all of them, and a number
// from the environment give the same bytes of output on a picture with enough bands, tiles and
// qualities for every thread.
TEST_F(AnalyseCommand, OneThreadGivesTheSameFiguresAsAllOfThem)
{
    WriteFileBytes(dir / "photo.jpg", Cjpeg("-quality 95", TestPicture(640, 480, 5)));
    ASSERT_EQ(Run("--analyse --format csv --threads 1 photo.jpg"), 0) << err;
    // Copied, because the next Run overwrites out.
    const std::string one = out;
    ASSERT_EQ(Run("--analyse --format csv photo.jpg"), 0) << err;
    EXPECT_EQ(out, one);
    ASSERT_EQ(Run("--analyse --format csv --progressive --grayscale --threads 1 photo.jpg"), 0)
        << err;
    const std::string greyOne = out;
    // The thread count comes from the environment here, and the result must equal the run with
    // --threads 1 byte for byte.
    ASSERT_EQ(
        Run("--analyse --format csv --progressive --grayscale photo.jpg", "PELORANT_THREADS=3"), 0)
        << err;
    EXPECT_EQ(out, greyOne);
    // A valid PELORANT_THREADS is taken without a word on stderr.
    EXPECT_EQ(err, "");
    // A mistyped variable is named and ignored; the analysis still runs.
    ASSERT_EQ(Run("--analyse --format csv photo.jpg", "PELORANT_THREADS=many"), 0) << err;
    // Ignoring the variable means falling back to the default, so the figures are those of the
    // first runs.
    EXPECT_EQ(out, one);
    EXPECT_EQ(
        err,
        "pelorant: PELORANT_THREADS=\"many\" is not a number of threads from 1 to 1024; ignored\n");
}

TEST_F(AnalyseCommand, TheEncoderSettingsGiveCjpegsBytesAndAreNamed)
{
    // {options, cjpeg's switches, the table's first line ends with}
    // Optimised tables unless --no-optimize asks for the standard ones.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", " -optimize", "baseline, 4:2:0, optimised"},
        {"--no-optimize", "", "baseline, 4:2:0, standard tables"},
        {"--optimize --subsampling 444", " -optimize -sample 1x1", "baseline, 4:4:4, optimised"},
        {"--subsampling 422 --no-optimize", " -sample 2x1", "baseline, 4:2:2, standard tables"},
        // The colour table stays at its own quality while the luma's runs 1 to 100 (@: the row's
        // quality; cjpeg reads the last -quality it is given).
        {"--chroma-quality 40", " -optimize -quality @,40",
         "baseline, 4:2:0, optimised, chroma at quality 40"},
    };
    // The reference sizes are made from the very bitmap the program is given, so any difference in
    // bytes comes from the encoding and not from the picture.
    const QImage picture(QString::fromStdString((dir / "good.bmp").string()));
    for (const auto& [options, switches, heading] : cases) {
        SCOPED_TRACE(options);
        ASSERT_EQ(Run(std::string("--analyse ") + options + " good.bmp"), 0) << err;
        // Searches the first line alone, so the settings must stand in the heading and not merely
        // somewhere in the table.
        EXPECT_NE(out.substr(0, out.find('\n')).find(heading), std::string::npos)
            << out.substr(0, 200);
        ASSERT_EQ(Run(std::string("--analyse --format csv ") + options + " good.bmp"), 0) << err;
        std::istringstream lines(out);
        int checked = 0;
        for (std::string line; std::getline(lines, line);) {
            // Splitting at commas is enough because good.bmp has none in its name and the three
            // fields wanted come first.
            std::istringstream fields(line);
            std::string file, quality, bytes;
            std::getline(fields, file, ',');
            std::getline(fields, quality, ',');
            std::getline(fields, bytes, ',');
            // Three qualities keep the number of cjpeg runs low while covering both ends and the
            // middle. The heading line is skipped here too, since its second field is a word.
            if (quality != "1" && quality != "50" && quality != "100")
                continue;
            std::string own = switches;
            // For the row of quality 50, " -optimize -quality @,40" becomes " -optimize -quality
            // 50,40". It is appended after "-quality 50", so it overrides that for both tables.
            // The other cases have no @ and stay as they are.
            if (const size_t at = own.find('@'); at != std::string::npos)
                own.replace(at, 1, quality);
            // -baseline keeps the quantisation tables within 8 bits, which matters at quality 1:
            // the standard tables are scaled by 5000 %, so an entry of 16 would become 800 and is
            // held at 255.
            EXPECT_EQ(bytes, std::to_string(
                                 Cjpeg("-quality " + quality + " -baseline" + own, picture).size()))
                << quality;
            ++checked;
        }
        // Without this count the loop would pass on output that has none of the three rows, such
        // as an empty table.
        EXPECT_EQ(checked, 3);
    }
    EXPECT_EQ(Run("--analyse --subsampling 411 good.bmp"), 2);
    EXPECT_NE(err.find("unknown subsampling \"411\""), std::string::npos) << err;
    EXPECT_EQ(Run("--analyse --optimize --no-optimize good.bmp"), 2);
    EXPECT_NE(err.find("give only one of --optimize and --no-optimize"), std::string::npos) << err;
}

// Red and blue alternating pixel by pixel: at half the colour's resolution no quality reaches
// a 3-norm of 1.0, at full resolution one does. The suggestion names the setting that does,
// once it is checked on the whole picture; with that setting given, or nothing reaching it, or
// unchecked (--fast), nothing is named.
TEST_F(AnalyseCommand, TheColoursResolutionIsNamedWhereItIsTheLimit)
{
    // Without butteraugli there is no distance that shows the loss of colour detail, so the
    // expected sentence cannot appear.
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "the colour's resolution shows in butteraugli's distance";
    QImage picture(64, 48, QImage::Format_BGR888);
    // A 2 x 2 block holds two red and two blue pixels and a 2 x 1 block one of each, so averaging
    // at 4:2:0 or 4:2:2 gives the same colour everywhere and the pattern's colour is lost at any
    // quality.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, (x + y) % 2 == 0 ? qRgb(230, 20, 20) : qRgb(20, 20, 230));
    BitmapOf(picture)->SaveToFile((dir / "checker.bmp").string());
    // {options, named}
    const std::pair<const char*, bool> cases[] = {
        {"--target 1.0", true},
        {"--target 1.0 --subsampling 422", true},
        {"--target 1.0 --subsampling 444", false},
        {"--target 0.001", false},
        {"--target 1.0 --fast", false},
    };
    for (const auto& [options, named] : cases) {
        SCOPED_TRACE(options);
        ASSERT_EQ(Run(std::string("--analyse ") + options + " checker.bmp"), 0) << err;
        // Comparing the result of the search with the flag checks both directions: the sentence
        // must be there in the first two cases and absent in the other three.
        EXPECT_EQ(out.find("The colour's resolution is the limit: 4:4:4 reaches a butteraugli "
                           "3-norm of at most 1.00 at 80 nits at quality ") != std::string::npos,
                  named)
            << out;
        ASSERT_EQ(Run(std::string("--analyse --format json ") + options + " checker.bmp"), 0)
            << err;
        // The JSON must agree with the table about when the limit is named, so a change to one
        // output's condition has to reach the other.
        EXPECT_EQ(out.find("\"colour_limit\": \"4:4:4 reaches") != std::string::npos, named)
            << out.substr(out.find("\"suggestion\""), 600);
    }
}

TEST_F(AnalyseCommand, HelpDescribesTheOptions)
{
    // Asking for help is no error: status 0, the text on standard output and nothing on stderr,
    // unlike the usage shown for a wrong command line.
    EXPECT_EQ(Run("--analyse --help"), 0);
    EXPECT_NE(out.find("--target D"), std::string::npos) << out;
    EXPECT_NE(out.find("80 nits"), std::string::npos) << out;
    for (const char* option :
         {"--subsampling 420|422|444|auto", "--max-norm <D>", "--ssim <S>", "--max-bytes <N>",
          "--fast", "--optimize", "--no-optimize", "--chroma-quality <C>", "--threads <N>"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
    EXPECT_NE(out.find("Defaults: baseline, optimised Huffman tables"), std::string::npos) << out;
    EXPECT_NE(out.find("Exit status: 0 when every file was analysed"), std::string::npos) << out;
    EXPECT_EQ(err, "");
}

// --- the request read from the command line ------------------------------------------------------

// {name, arguments after --analyse, part of the problem ("" for none), the target's kind and
//  value (0: the build's default target), whether the settings are searched}
struct RequestCase {
    // Also becomes the test's name through the function at the end of the table, so it must be
    // unique there and made of characters googletest accepts in names, which rules out spaces and
    // hyphens.
    const char* name;
    std::vector<std::string> arguments;
    // When this is not empty, the target and search fields below are not looked at.
    std::string problem;
    // Has no effect where value is 0, which is why those cases can leave it as {}.
    TTargetKind kind;
    double value;
    // True in the cases that give --subsampling auto, whatever kind of target goes with it.
    bool search;
};

// googletest finds this by the argument's type and prints the case's name on a failure, instead of
// a dump of the struct's bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// Calls the parsing functions in this process instead of starting the program, so it needs no
// folder and no files.
class AnalyseRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(AnalyseRequest, ReadsTheTargetAndTheSettingsOrSaysWhatIsWrong)
{
    const RequestCase& c = GetParam();
    std::vector<std::string> arguments = {"--analyse"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // Placed after the case's options so that the command line has a file to analyse. It is just a
    // name: the test creates no such file.
    arguments.push_back("a.jpg");
    const TCommandLine line = ParseCommandLine(arguments);
    // This must hold for the faulty cases too. ParseCommandLine accepts their shape, and it is
    // ReadAnalyseRequest that finds the bad value.
    ASSERT_EQ(line.Action, TCommandLine::Run) << line.Problem;
    const auto read = ReadAnalyseRequest(line);
    if (!c.problem.empty()) {
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        EXPECT_NE(std::get<std::string>(read).find(c.problem), std::string::npos)
            << std::get<std::string>(read);
        // A refused request holds a string, so reading a TAnalyseRequest from it below would
        // throw.
        return;
    }
    // The message after << is evaluated only if the assertion fails, which is when the variant
    // holds the string, so the get cannot throw here.
    ASSERT_TRUE(std::holds_alternative<TAnalyseRequest>(read)) << std::get<std::string>(read);
    const TAnalyseRequest& r = std::get<TAnalyseRequest>(read);
    // Value 0: the default target of this build.
    const TTarget expected = c.value == 0 ? DefaultTarget() : TTarget{c.kind, c.value};
    EXPECT_EQ(r.Target.Kind, expected.Kind);
    EXPECT_EQ(r.Target.Value, expected.Value);
    EXPECT_EQ(r.Encoder.Search, c.search);
    EXPECT_EQ(r.Files, std::vector<std::string>{"a.jpg"});
}

// Repeating one kind of target is allowed and the last wins: "--target 2 --target 3" gives 3. Two
// different kinds, such as --target with --ssim, are refused instead. The searched cases cover
// three kinds of target and both orders of the options.
INSTANTIATE_TEST_SUITE_P(
    Table, AnalyseRequest,
    ::testing::Values(
        RequestCase{"Default", {}, "", {}, 0, false},
        RequestCase{
            "TargetWithEquals", {"--target=2.5"}, "", TTargetKind::Butteraugli3Norm, 2.5, false},
        RequestCase{"LastTargetCounts",
                    {"--target", "2", "--target", "3"},
                    "",
                    TTargetKind::Butteraugli3Norm,
                    3,
                    false},
        RequestCase{"MaxNorm", {"--max-norm", "1.5"}, "", TTargetKind::ButteraugliMax, 1.5, false},
        RequestCase{"Ssim", {"--ssim=0.99"}, "", TTargetKind::Ssim, 0.99, false},
        RequestCase{"MaxBytes", {"--max-bytes", "25000"}, "", TTargetKind::Bytes, 25000, false},
        RequestCase{"Auto",
                    {"--subsampling", "auto", "--target", "1.2"},
                    "",
                    TTargetKind::Butteraugli3Norm,
                    1.2,
                    true},
        RequestCase{"AutoForAMaxNorm",
                    {"--subsampling", "auto", "--max-norm", "3"},
                    "",
                    TTargetKind::ButteraugliMax,
                    3,
                    true},
        RequestCase{"AutoForABudget",
                    {"--max-bytes", "9000", "--subsampling=auto"},
                    "",
                    TTargetKind::Bytes,
                    9000,
                    true},
        RequestCase{"TwoKindsOfTarget",
                    {"--target", "1", "--ssim", "0.9"},
                    "one target only",
                    {},
                    0,
                    false},
        RequestCase{"SsimAbove1",
                    {"--ssim", "1.5"},
                    "--ssim must be an SSIM above 0 and at most 1",
                    {},
                    0,
                    false},
        RequestCase{"NegativeMaxNorm",
                    {"--max-norm=-1"},
                    "--max-norm must be a number above 0",
                    {},
                    0,
                    false},
        RequestCase{"InfiniteTarget",
                    {"--target", "inf"},
                    "--target must be a number above 0",
                    {},
                    0,
                    false},
        RequestCase{"FractionOfAByte",
                    {"--max-bytes", "10.5"},
                    "--max-bytes must be a whole number of bytes",
                    {},
                    0,
                    false},
        RequestCase{"UnknownSubsampling",
                    {"--subsampling=411"},
                    "unknown subsampling \"411\"",
                    {},
                    0,
                    false},
        RequestCase{"UnknownFormat", {"--format", "xml"}, "unknown format \"xml\"", {}, 0, false},
        RequestCase{"ThreadsOutOfRange",
                    {"--threads=0"},
                    "--threads must be a whole number",
                    {},
                    0,
                    false}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// --- the encoder settings in every output
// ----------------------------------------------------------

// Reads the CSV rows back as "subsampling/optimized/progressive/grayscale quality bytes", the
// settings seen first, and the suggested row.
const char* const SettingsScript = R"(
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline='')))
key = lambda r: '/'.join((r['subsampling'], r['optimized'], r['progressive'], r['grayscale']))
keys = []
for r in rows:
    if key(r) not in keys:
        keys.append(key(r))
print(' '.join(keys))
print(' '.join('suggested %s %s %s' % (key(r), r['quality'], r['bytes']) for r in rows if r['suggested']))
for r in rows:
    print('%s %s %s' % (key(r), r['quality'], r['bytes']))
)";

// Adds a second Python reader to the fixture, one that looks at the columns for the encoder
// settings, which parse.py does not use.
class AnalyseSettings : public AnalyseCommand {
protected:
    // The CSV output read by SettingsScript: its lines.
    std::vector<std::string> SettingsRows()
    {
        // Runs on the out.txt of the last Run, which must have been made with --format csv.
        std::ofstream(dir / "settings.py") << SettingsScript;
        // EXPECT is used because googletest's ASSERT macros return without a value and cannot
        // stand in a function that returns one. After a failure the lines returned may be too few,
        // so callers check the size before they index.
        EXPECT_EQ(testsupport::RunCommand("/usr/bin/python3 '" + (dir / "settings.py").string() +
                                          "' '" + (dir / "out.txt").string() + "' > '" +
                                          (dir / "rows.txt").string() + "'"),
                  0);
        std::istringstream rows(ReadText(dir / "rows.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(rows, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(AnalyseSettings, EveryRowAndTheJsonNameTheSettingsGiven)
{
    // {options, the rows' settings, the JSON's}
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "4:2:0/yes/no/no", "\"optimized\": true"},
        {"--no-optimize", "4:2:0/no/no/no", "\"optimized\": false"},
        {"--optimize --subsampling 444", "4:4:4/yes/no/no", "\"subsampling\": \"4:4:4\""},
        {"--subsampling=422 --progressive", "4:2:2/yes/yes/no", "\"progressive\": true"},
        {"--grayscale --subsampling 444 --no-optimize", "none/no/no/yes",
         "\"subsampling\": \"none\""},
    };
    for (const auto& [options, key, json] : cases) {
        SCOPED_TRACE(options);
        ASSERT_EQ(Run(std::string("--analyse --fast --format csv ") + options + " good.bmp"), 0)
            << err;
        const std::vector<std::string> rows = SettingsRows();
        // 102 is the line of settings, the line with the suggestion and one line for each of the
        // 100 qualities.
        ASSERT_GE(rows.size(), 102u) << out;
        // An exact match: a second setting in any row would add another key to this line. In the
        // grayscale case the key says "none" although 444 was given, because a picture without
        // colour has no subsampling.
        EXPECT_EQ(rows[0], key) << "one setting, named on every row";
        EXPECT_EQ(rows[1].rfind(std::string("suggested ") + key + " ", 0), 0u) << rows[1];
        ASSERT_EQ(Run(std::string("--analyse --fast --format json ") + options + " good.bmp"), 0)
            << err;
        EXPECT_NE(out.find(json), std::string::npos) << out.substr(0, 400);
        // A setting given by hand is not the result of a search, and the JSON has to say so.
        EXPECT_NE(out.find("\"searched\": false"), std::string::npos) << out.substr(0, 400);
    }
}

// --subsampling auto: the search's rows for every setting, and the suggestion for the setting the
// search answers, measured again in full; with --fast its quality and bytes are the search's.
TEST_F(AnalyseSettings, AutoGivesEverySettingsRowsAndSuggestsTheSearchsAnswer)
{
    // Loaded from the same file the command is given, so the search in this process and the one in
    // the program see the same pixels.
    const auto source = BitmapOf(QImage(QString::fromStdString((dir / "good.bmp").string())));
    TCancelFlag cancel;
    // The expected answer is computed here and not written down as a constant, so the test checks
    // that the command reports what the search finds, whatever that is.
    const TSettingSearch search = SearchSettings(*source, {}, DefaultTarget(), 0, cancel);
    // Built in the form SettingsScript prints: subsampling/optimized/progressive/grayscale. The
    // last two are "no" because neither option is given to the command.
    const std::string answer = ChromaText(search.Settings.Chroma) +
                               (search.Settings.OptimizeCoding ? "/yes" : "/no") + "/no/no";

    ASSERT_EQ(Run("--analyse --fast --subsampling auto --format csv good.bmp"), 0) << err;
    const std::vector<std::string> rows = SettingsRows();
    ASSERT_GE(rows.size(), 2u);
    // Three subsamplings with two kinds of Huffman tables each give six settings, in the order in
    // which the rows first name them.
    EXPECT_EQ(rows[0],
              "4:2:0/no/no/no 4:2:0/yes/no/no 4:2:2/no/no/no 4:2:2/yes/no/no 4:4:4/no/no/no "
              "4:4:4/yes/no/no");
    EXPECT_EQ(rows[1], "suggested " + answer + " " + std::to_string(search.Suggestion.Quality) +
                           " " + std::to_string(search.Suggestion.Bytes));
    // The answer's setting has every quality; every row's bytes are its setting's size.
    int answerRows = 0;
    // Starts at 2 because the first two lines are summaries. The comparison yields 1 for a row of
    // the answer's setting and 0 otherwise, so the sum counts those rows.
    for (size_t i = 2; i < rows.size(); ++i)
        answerRows += rows[i].rfind(answer + " ", 0) == 0;
    EXPECT_EQ(answerRows, 100);

    // From here on --fast is left out, so quality and bytes are not compared with the search's any
    // more, just the settings and the wording.
    ASSERT_EQ(Run("--analyse --subsampling auto --format json good.bmp"), 0) << err;
    EXPECT_EQ(Parsed("json").substr(0, 2), "1 ") << out.substr(0, 300);
    EXPECT_NE(out.find("\"searched\": true"), std::string::npos) << out.substr(0, 300);
    EXPECT_NE(out.find("\"settings_searched\": ["), std::string::npos);
    ASSERT_EQ(Run("--analyse --subsampling auto good.bmp"), 0) << err;
    EXPECT_NE(out.find("chosen by the search over chroma subsampling and Huffman tables"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Suggested quality "), std::string::npos) << out;
    EXPECT_NE(out.find(", " + EncoderSettingsText(search.Settings) + ": "), std::string::npos)
        << "the suggestion names the settings: " << out;
    // Smaller or larger than quality 90 as the settings given write it, never a negative
    // "smaller".
    EXPECT_TRUE(
        out.find(" %) smaller than quality 90 with the settings given.") != std::string::npos ||
        out.find(" %) larger than quality 90 with the settings given.") != std::string::npos)
        << out;
    EXPECT_EQ(out.find(" bytes (-"), std::string::npos) << out;
}

// {format, redirection of standard output}
using OutputCase = std::pair<const char*, const char*>;
// Uses RunRedirected instead of Run, as the point of these cases is that standard output cannot
// take the result.
class AnalyseOutput : public AnalyseCommand, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(AnalyseOutput, ThatCannotBeWrittenIsOneLineAndStatus1)
{
    const auto& [format, redirection] = GetParam();
    EXPECT_EQ(
        RunRedirected(std::string("--analyse --fast --format ") + format + " good.jpg good.bmp",
                      redirection),
        1);
    const std::vector<std::string> lines = ErrorLines();
    // Two good files are analysed but the failure concerns the output as a whole, so it is
    // reported once and not per file.
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0].rfind("pelorant: cannot write the analysis to standard output: ", 0), 0u)
        << lines[0];
}

// /dev/full accepts being opened and then fails writes for lack of space, while >&- leaves the
// program with no standard output at all. The two ways of failing are spread over the three
// formats.
INSTANTIATE_TEST_SUITE_P(Cases, AnalyseOutput,
                         ::testing::Values(OutputCase{"table", "> /dev/full"},
                                           OutputCase{"json", "> /dev/full"},
                                           OutputCase{"table", ">&-"}, OutputCase{"csv", ">&-"}));

// {format, what the output holds about the warning}
using WarningCase = std::pair<const char*, const char*>;
// Runs the cut-off photo together with a good file, so that a case shows the warning and the
// unaffected file at once.
class AnalyseWarning : public AnalyseCommand, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(AnalyseWarning, ATruncatedJpegIsAnalysedNamedOnStderrAndGivesStatus1)
{
    const auto& [format, field] = GetParam();
    // The truncated file is still analysed, yet the status is 1, so a script can notice the
    // warning without reading stderr.
    EXPECT_EQ(Run(std::string("--analyse --fast --format ") + format + " truncated.jpg good.jpg"),
              1);
    const std::vector<std::string> lines = ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0], "pelorant: truncated.jpg: Premature end of JPEG file");
    EXPECT_NE(out.find(field), std::string::npos) << out;
    // For JSON "2 tr" is the count of files and the start of truncated.jpg, the first in the list.
    // For CSV "200 " is two files with 100 rows each. The table has no parser, so the good file's
    // heading is searched for instead.
    if (std::string(format) != "table")
        EXPECT_EQ(Parsed(format).substr(0, 4), std::string(format) == "json" ? "2 tr" : "200 ")
            << "both analysed";
    else
        EXPECT_NE(out.find("good.jpg: 64 x 48 pixels"), std::string::npos)
            << "the other file still runs";
}

// In CSV the warning is the last column, hence the comma before it and the newline after it.
INSTANTIATE_TEST_SUITE_P(
    Formats, AnalyseWarning,
    ::testing::Values(WarningCase{"table",
                                  "Warning: the codec says \"Premature end of JPEG file\""},
                      WarningCase{"csv", ",Premature end of JPEG file\n"},
                      WarningCase{"json", "\"warning\": \"Premature end of JPEG file\""}));

TEST_F(AnalyseCommand, CodecErrorsAddTheCodecsWordsToTheNumber)
{
    EXPECT_EQ(Run("--analyse --fast empty.jpg"), 1);
    // The number is taken from the library's own header, so the test follows the libjpeg it is
    // built with instead of fixing a figure.
    EXPECT_EQ(err, "pelorant: empty.jpg: JPEG error #" + std::to_string(JERR_INPUT_EMPTY) +
                       ": Empty input file\n");
}

// Columns: the budget's bytes against quality 60's exact size, the quality the line names.
class AnalyseByteBudget : public AnalyseCommand,
                          public ::testing::WithParamInterface<std::pair<int, int>> {};

// Gets the sizes from one run and then sets a budget around one of them in a second run, so no
// byte count is written into the test.
TEST_P(AnalyseByteBudget, NamesTheHighestQualityWhoseExactSizeFits)
{
    const auto [offset, below] = GetParam();
    ASSERT_EQ(Run("--analyse --fast --format csv good.bmp"), 0) << err;
    // The exact sizes from the size curve itself: column 3 of each row.
    std::map<int, long long> bytes;
    std::istringstream rows(out);
    std::string row;
    // Skips the heading line, whose column names std::stoi could not convert.
    std::getline(rows, row);
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string file, quality, size;
        std::getline(fields, file, ',');
        std::getline(fields, quality, ',');
        std::getline(fields, size, ',');
        bytes[std::stoi(quality)] = std::stoll(size);
    }
    // Must hold before the map is indexed: operator[] would quietly add a missing quality with
    // size 0, which fits any budget.
    ASSERT_EQ(bytes.size(), 100u);
    const long long budget = bytes[60] + offset;
    int expected = 0;
    // Goes down from 100 and stops at the first size that fits, so the result is the highest such
    // quality even if sizes do not rise at each step.
    for (int q = 100; q >= 1 && !expected; --q)
        if (bytes[q] <= budget)
            expected = q;
    // Checks the test's own premise. If quality 60 takes 1500 bytes, budgets of 1500 and 1501 must
    // give 60, and 1499 must not. A picture in which quality 61 is no larger would make the case
    // meaningless, and it stops here.
    ASSERT_EQ(expected == 60, !below) << "the case should sit at quality 60's size";
    ASSERT_EQ(Run("--analyse --max-bytes " + std::to_string(budget) + " good.bmp"), 0) << err;
    EXPECT_NE(out.find("Suggested quality " + std::to_string(expected) + ": " +
                       std::to_string(bytes[expected]) +
                       " bytes, the highest quality whose exact size is at most " +
                       std::to_string(budget) + " bytes"),
              std::string::npos)
        << out;
}

// Exactly the size, one byte less and one byte more: the first shows that the limit itself is
// allowed, the second that a single byte too many is not.
INSTANTIATE_TEST_SUITE_P(AroundQuality60, AnalyseByteBudget,
                         ::testing::Values(std::pair{0, 0}, std::pair{-1, 1}, std::pair{1, 0}));

TEST_F(AnalyseCommand, TheSuggestionIsCheckedOnTheWholePictureUnlessFast)
{
    if (!ButteraugliAvailable())
        GTEST_SKIP() << "butteraugli is not available";
    // The target is given as 5.6 and must be printed with two decimals, as 5.60.
    ASSERT_EQ(Run("--analyse --target 5.6 good.bmp"), 0) << err;
    EXPECT_NE(out.find("the lowest quality whose whole picture has a butteraugli 3-norm of at most "
                       "5.60 at 80 nits ("),
              std::string::npos)
        << out;
    // A suggestion checked on the whole picture must not carry the words that mark an estimate.
    EXPECT_EQ(out.find("estimate from"), std::string::npos) << out;
    // The same picture with --fast and the other norm: the suggestion must now admit that it rests
    // on sampled tiles, and the sentence must name the max norm and not the 3-norm.
    ASSERT_EQ(Run("--analyse --fast --max-norm 2.5 good.bmp"), 0) << err;
    EXPECT_NE(out.find("(an estimate from sampled tiles, not checked on the whole picture)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("a butteraugli max norm of at most 2.50 at 80 nits"), std::string::npos)
        << out;
}

}  // namespace
