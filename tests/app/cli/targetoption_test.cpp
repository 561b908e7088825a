// One target for both command modes: the same options (--target with --target-kind, --max-norm,
// --ssim, --max-bytes, --min/--max, --threads) read into the same values by --analyse and
// --compress, and the same bad values refused by both with status 2 and one line naming the
// option and what it takes. The analysis window's target box takes the values the rule takes.
#include "app/analysiswindow/analysistexts.h"
#include "app/analysiswindow/analysiswindow.h"
#include "app/cli/analysecommand.h"
#include "app/cli/compresscommand.h"
#include "app/shared/commandrules.h"
#include "tests/support/testdata.h"

#include <QDoubleSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Cuts a row's argument string at white space, as the shell does with the same kind of string in
// the refused cases, so both tables can be written as one would type them. Runs of spaces give no
// empty words. Quotes mean nothing here, so a row cannot carry a value with a space in it.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Builds the words in the order mode, arguments, tail, without a program name in front:
// "--analyse", "--target 1.5" and "a.jpg" give four words. The tail carries what a mode needs
// besides the options under test.
TCommandLine Line(const std::string& mode, const std::string& arguments, const std::string& tail)
{
    std::vector<std::string> all = {mode};
    for (const std::string& w : Words(arguments))
        all.push_back(w);
    for (const std::string& w : Words(tail))
        all.push_back(w);
    return ParseCommandLine(all);
}

// What a mode read: the target's kind and value, the bounds and the threads.
struct Read {
    // Both readers below reduce their mode's own result type to this one, so that a single set of
    // checks can serve the two modes.
    TTarget target;
    int min, max;
    std::optional<unsigned> threads;
    TPictureLimitOptions limits;
};

// Takes the arguments through the parser and the analyse mode's reader within the test process. A
// problem is reported with ADD_FAILURE because gtest's fatal checks cannot be used in a function
// that returns a value. The empty Read returned then has bounds of 0, which no accepted row
// expects, so the caller's checks fail too.
Read AnalyseRead(const std::string& arguments)
{
    const TCommandLine line = Line("--analyse", arguments, "a.jpg");
    EXPECT_EQ(line.Action, TCommandLine::Run) << line.Problem;
    const auto read = ReadAnalyseRequest(line);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        ADD_FAILURE() << *problem;
        return {};
    }
    const TAnalyseRequest& r = std::get<TAnalyseRequest>(read);
    return {r.Target, r.Min, r.Max, r.Threads, r.Limits};
}

// The counterpart of AnalyseRead for the other mode. Its tail also names an output file, and its
// settings hold a size apart from the other targets, so the two must be brought together before
// they can be compared.
Read CompressRead(const std::string& arguments)
{
    const TCommandLine line = Line("--compress", arguments, "-o x.jpg a.jpg");
    EXPECT_EQ(line.Action, TCommandLine::Run) << line.Problem;
    const auto read = ReadCompressSettings(line);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        ADD_FAILURE() << *problem;
        return {};
    }
    const TCompressSettings& s = std::get<TCompressSettings>(read);
    // A byte budget lies in MaxBytes and not in Goal. For "--max-bytes=2.5e4" this makes the
    // target {Bytes, 25000.0}, the form in which the analyse mode returns it directly.
    const TTarget target = s.Choice == TQualityChoice::MaxBytes
                               ? TTarget{TTargetKind::Bytes, double(s.MaxBytes)}
                               : s.Goal;
    // Each accepted row names a target or a target kind, so a fixed quality here would mean that
    // the option had no effect.
    EXPECT_NE(s.Choice, TQualityChoice::Fixed);
    return {target, s.Min, s.Max, s.Threads, s.Limits};
}

// {arguments, kind, value, min, max, threads (0: not given), pixels and memory limits (0: not
// given)}
struct AcceptedCase {
    const char* arguments;
    TTargetKind kind;
    double value;
    int min, max;
    // 0 can stand for "not given" because the options refuse 0 as a value; the refused rows below
    // hold them to that.
    unsigned threads;
    int64_t pixels = 0, memory = 0;
};

// Several rows sit on the ends of a range: quality bounds of 1 and 100, 1024 threads, 268435456
// pixels, and memory of 1048576 bytes (1M) and 1024t (1024 times 2^40, that is 2^50). The suffix
// may be in either case. In the last row the later --max-memory wins, and the first value, 1k,
// raises no complaint although it would be too small by itself.
const AcceptedCase Accepted[] = {
    {"--target 1.5", TTargetKind::Butteraugli3Norm, 1.5, 1, 100, 0},
    {"--target=0.05", TTargetKind::Butteraugli3Norm, 0.05, 1, 100, 0},
    {"--target 0.8 --target-kind max", TTargetKind::ButteraugliMax, 0.8, 1, 100, 0},
    {"--max-norm 2", TTargetKind::ButteraugliMax, 2, 1, 100, 0},
    {"--ssim 0.99", TTargetKind::Ssim, 0.99, 1, 100, 0},
    {"--ssim 1", TTargetKind::Ssim, 1, 1, 100, 0},
    {"--target 0.95 --target-kind ssim", TTargetKind::Ssim, 0.95, 1, 100, 0},
    {"--target-kind ssim", TTargetKind::Ssim, DefaultSsimTarget, 1, 100, 0},
    {"--max-bytes 20000", TTargetKind::Bytes, 20000, 1, 100, 0},
    {"--max-bytes=2.5e4", TTargetKind::Bytes, 25000, 1, 100, 0},
    {"--target 2 --min 30 --max 80 --threads 3", TTargetKind::Butteraugli3Norm, 2, 30, 80, 3},
    {"--max-bytes 1 --min 100 --max 100 --threads=1024", TTargetKind::Bytes, 1, 100, 100, 1024},
    {"--ssim 0.9 --min 1 --max 1", TTargetKind::Ssim, 0.9, 1, 1, 0},
    {"--target 1 --max-pixels 1000000 --max-memory 2G", TTargetKind::Butteraugli3Norm, 1, 1, 100, 0,
     1000000, int64_t(2) << 30},
    {"--target 1 --max-pixels=268435456 --max-memory=1048576", TTargetKind::Butteraugli3Norm, 1, 1,
     100, 0, 268435456, 1048576},
    {"--target 1 --max-memory 1024t", TTargetKind::Butteraugli3Norm, 1, 1, 100, 0, 0,
     int64_t(1) << 50},
    {"--target 1 --max-memory 1k --max-memory 1024K", TTargetKind::Butteraugli3Norm, 1, 1, 100, 0,
     0, 1 << 20},
};

class TargetOptionsAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(TargetOptionsAccepted, BothModesReadTheSameTargetBoundsAndThreads)
{
    const AcceptedCase c = GetParam();
    // Both reads are made while this list is built, before the loop starts, so a failure inside a
    // reader is reported without the mode's trace; the reader's own message has to tell it.
    // std::pair turns the two names into plain pointers, which gives the pairs one common type.
    for (const auto& [mode, read] : {std::pair{"analyse", AnalyseRead(c.arguments)},
                                     std::pair{"compress", CompressRead(c.arguments)}}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(read.target.Kind, c.kind);
        EXPECT_DOUBLE_EQ(read.target.Value, c.value);
        EXPECT_EQ(read.min, c.min);
        EXPECT_EQ(read.max, c.max);
        // Comparing the optional with a number also fails when it is empty, so no separate check
        // that it holds a value is needed.
        if (c.threads)
            EXPECT_EQ(read.threads, c.threads);
        else
            EXPECT_FALSE(read.threads.has_value());
        // A limit that was not given reads as 0, matching the defaults of the table's last two
        // columns.
        EXPECT_EQ(read.limits.Pixels.value_or(0), c.pixels);
        EXPECT_EQ(read.limits.MemoryBytes.value_or(0), c.memory);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, TargetOptionsAccepted, ::testing::ValuesIn(Accepted));

// {arguments, the line on standard error after "pelorant: "}
struct RefusedCase {
    const char* arguments;
    // The value is quoted as typed, so a row's expected text repeats its argument unchanged, even
    // where the number cannot be represented.
    const char* line;
};

// Many rows lie just outside a limit: 1025 threads, 268435457 pixels, 1023K where 1M is 1024K. The
// last two memory rows are overflow cases: 99999999999999999999 exceeds 64 bits as it stands,
// while 9999999999999T fits until it is multiplied by 2^40, which gives about 1.1e25. With
// "--target 98 --target-kind ssim" the kind comes after the value and still decides which range is
// named. An exponent is refused for pixels, though the accepted rows allow it for bytes.
const RefusedCase Refused[] = {
    {"--target 0", "--target must be a number above 0, not \"0\""},
    {"--target -1", "--target must be a number above 0, not \"-1\""},
    {"--target abc", "--target must be a number above 0, not \"abc\""},
    {"--max-norm inf", "--max-norm must be a number above 0, not \"inf\""},
    {"--max-norm nan", "--max-norm must be a number above 0, not \"nan\""},
    {"--ssim 98", "--ssim must be an SSIM above 0 and at most 1, not \"98\""},
    {"--ssim 0", "--ssim must be an SSIM above 0 and at most 1, not \"0\""},
    {"--target 98 --target-kind ssim",
     "--target must be an SSIM above 0 and at most 1, not \"98\""},
    {"--max-bytes 20000.9",
     "--max-bytes must be a whole number of bytes from 1 to 1000000000000000, not \"20000.9\""},
    {"--max-bytes 0",
     "--max-bytes must be a whole number of bytes from 1 to 1000000000000000, not \"0\""},
    {"--max-bytes 1e30",
     "--max-bytes must be a whole number of bytes from 1 to 1000000000000000, not \"1e30\""},
    {"--min 0", "--min must be a whole number from 1 to 100, not \"0\""},
    {"--max 100.5", "--max must be a whole number from 1 to 100, not \"100.5\""},
    {"--min 80 --max 70", "--min 80 is above --max 70"},
    {"--threads 0", "--threads must be a whole number from 1 to 1024, not \"0\""},
    {"--threads 1025", "--threads must be a whole number from 1 to 1024, not \"1025\""},
    {"--max-pixels 0",
     "--max-pixels must be a whole number of pixels from 1 to 268435456, not \"0\""},
    {"--max-pixels 268435457",
     "--max-pixels must be a whole number of pixels from 1 to 268435456, not \"268435457\""},
    {"--max-pixels 1e6",
     "--max-pixels must be a whole number of pixels from 1 to 268435456, not \"1e6\""},
    {"--max-pixels 1M",
     "--max-pixels must be a whole number of pixels from 1 to 268435456, not \"1M\""},
    {"--max-memory 1023K", "--max-memory must be a number of bytes from 1M to 1024T (K, M, G, T: "
                           "1024 each), not \"1023K\""},
    {"--max-memory 1025T", "--max-memory must be a number of bytes from 1M to 1024T (K, M, G, T: "
                           "1024 each), not \"1025T\""},
    {"--max-memory 2GB", "--max-memory must be a number of bytes from 1M to 1024T (K, M, G, T: "
                         "1024 each), not \"2GB\""},
    {"--max-memory -5M", "--max-memory must be a number of bytes from 1M to 1024T (K, M, G, T: "
                         "1024 each), not \"-5M\""},
    {"--max-memory 99999999999999999999",
     "--max-memory must be a number of bytes from 1M to 1024T (K, M, G, T: 1024 each), not "
     "\"99999999999999999999\""},
    {"--max-memory 9999999999999T", "--max-memory must be a number of bytes from 1M to 1024T (K, "
                                    "M, G, T: 1024 each), not \"9999999999999T\""},
    {"--target 1 --ssim 0.9", "one target only (--target, --max-norm, --ssim or --max-bytes)"},
    {"--max-norm 1 --max-bytes 9000",
     "one target only (--target, --max-norm, --ssim or --max-bytes)"},
    {"--target-kind bytes",
     "unknown target kind \"bytes\" (3norm, max or ssim; a size is --max-bytes)"},
    {"--target-kind max --ssim 0.9", "--target-kind goes with --target, not with --ssim"},
};

class TargetOptionsRefused : public ::testing::TestWithParam<RefusedCase> {};

// Run as the program itself: the status and the first line are what a script sees.
TEST_P(TargetOptionsRefused, BothModesExitWith2AndOneLineNamingTheOptionAndItsRange)
{
    const RefusedCase c = GetParam();
    testsupport::TempDir dir;
    // The input exists, so a refusal cannot be put down to a missing file.
    testsupport::WriteFileBytes(dir / "a.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
    // The compress mode is given its output here, so the row's bad option is what remains to
    // complain about. Both modes run in the same folder; each run's redirections empty out.txt and
    // err.txt first.
    for (const char* mode : {"--analyse", "--compress -o x.jpg"}) {
        SCOPED_TRACE(mode);
        const std::string command = "cd '" + dir.Path().string() +
                                    "' && env -u DISPLAY -u WAYLAND_DISPLAY '" PELORANT_PROGRAM
                                    "' " +
                                    mode + " " + c.arguments + " a.jpg > out.txt 2> err.txt";
        EXPECT_EQ(testsupport::RunCommand(command), 2);
        std::ifstream err(dir / "err.txt");
        std::string first;
        std::getline(err, first);
        // getline drops the line end, so this compares the whole first line, and extra words at
        // its end would fail too.
        EXPECT_EQ(first, std::string("pelorant: ") + c.line);
        std::ifstream out(dir / "out.txt");
        // peek meets the end of the file at once only if nothing was printed.
        EXPECT_EQ(out.peek(), std::ifstream::traits_type::eof()) << "nothing on standard output";
        EXPECT_FALSE(std::filesystem::exists(dir / "x.jpg"));
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, TargetOptionsRefused, ::testing::ValuesIn(Refused));

// The box's ends are values the command line takes, and one step past either end is one it
// refuses (for a distance, which has no upper end, only the lower end is the rule's).
TEST(TargetRule, TheAnalysisWindowsBoxTakesTheCommandLinesValues)
{
    // Walks the kinds the window offers and holds the box's ends against the rule that
    // TargetValueAllowed applies, so that changing the box's range or its decimals without the
    // rule shows up here.
    for (const TTargetKind kind : OfferedTargetKinds()) {
        SCOPED_TRACE(TargetKindName(kind));
        const TTargetValueRule rule = TargetValueRule(kind);
        // The box is a widget, and Qt requires a QApplication to exist before one is made.
        QDoubleSpinBox box;
        // The window's own setting of the box, as a change of its kind makes it.
        TQualityAnalysisWindow::SetTargetBoxFor(kind, box);
        // The smallest difference the box can show: 0.01 with two decimals.
        const double step = std::pow(10.0, -box.decimals());
        EXPECT_TRUE(TargetValueAllowed(kind, box.minimum())) << box.minimum();
        // The lowest value must be the first one allowed. With two decimals and a minimum of 0.01,
        // one step down is 0, which a rule of "above 0" refuses; a minimum of 0.02 would leave out
        // 0.01 and fail here.
        EXPECT_FALSE(TargetValueAllowed(kind, box.minimum() - step)) << box.minimum();
        EXPECT_TRUE(TargetValueAllowed(kind, box.maximum())) << box.maximum();
        // A kind without an upper end has an infinite AtMost, which the box's finite maximum
        // cannot equal, so the exact comparison is made only for a kind that has such an end.
        if (!std::isinf(rule.AtMost)) {
            EXPECT_EQ(box.maximum(), rule.AtMost);
        }
    }
}

}  // namespace
