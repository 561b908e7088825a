// The program's command line and its start where there is no display: the arguments as read,
// and the program itself run with them (what it prints, where, and the status it ends with).
#include "app/cli/commandline.h"
#include "app/explorer/display.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// --- reading the arguments ---------------------------------------------------------------------

// {arguments, action, file (relative to the working folder; empty for none), part of the problem}
struct ParseCase {
    std::vector<std::string> arguments;
    TCommandLine::TAction action;
    // Joined to the current folder as plain text, so "pictures/../b.BMP" is expected with its ".."
    // still in it.
    std::string file;
    // Left empty, it demands an empty Problem; otherwise it need only occur somewhere in the
    // message, so the wording around it may change freely.
    std::string problem;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase; without it a failing case is shown as raw bytes. The arguments "--" and "-dash.jpg"
// print as { "--" "-dash.jpg" }.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << "{";
    // The quotes keep an empty argument visible: one empty argument prints as { "" }, no arguments
    // at all as { }.
    for (const std::string& argument : c.arguments)
        *os << " \"" << argument << "\"";
    *os << " }";
}

// The table's cases are registered as the suite "Table/CommandLineArguments", so the plain TESTs
// further down that use the same suite name form a suite of their own and do not clash with this
// fixture.
class CommandLineArguments : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineArguments, AreReadAsTheirAction)
{
    const ParseCase& c = GetParam();
    const TCommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.Action, c.action);
    // The empty name needs its own branch, because joining an empty path to the folder gives the
    // folder with a trailing slash, not an empty string. The join is purely lexical: in /work, "-"
    // becomes "/work/-" and nothing is looked up or normalised.
    EXPECT_EQ(line.FileName, c.file.empty() ? "" : (fs::current_path() / c.file).string());
    // Searching for an empty string succeeds in any text, so without this branch a case that
    // expects no problem would pass whatever the parser complained about.
    if (c.problem.empty())
        EXPECT_EQ(line.Problem, "");
    else
        EXPECT_NE(line.Problem.find(c.problem), std::string::npos) << line.Problem;
}

// Pairs of rows fix the borders between the rules. "--help" is an option, but after "--" it is a
// file name; "-" alone is a name, while "-platform" is an unknown option even when it follows a
// file. Help drops the file given with it, and an empty argument is an error, unlike no argument,
// which is a plain start.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineArguments,
    ::testing::Values(
        ParseCase{{}, TCommandLine::Run, "", ""},
        ParseCase{{"photo.jpg"}, TCommandLine::Run, "photo.jpg", ""},
        ParseCase{{"pictures/../b.BMP"}, TCommandLine::Run, "pictures/../b.BMP", ""},
        ParseCase{{"--", "-dash.jpg"}, TCommandLine::Run, "-dash.jpg", ""},
        ParseCase{{"--", "--help"}, TCommandLine::Run, "--help", ""},
        ParseCase{{"--help"}, TCommandLine::Help, "", ""},
        ParseCase{{"-h", "photo.jpg"}, TCommandLine::Help, "", ""},
        ParseCase{{"--version"}, TCommandLine::Version, "", ""},
        ParseCase{{"--frobnicate"}, TCommandLine::UsageError, "", "unknown option --frobnicate"},
        ParseCase{
            {"photo.jpg", "-platform"}, TCommandLine::UsageError, "", "unknown option -platform"},
        ParseCase{{"-"}, TCommandLine::Run, "-", ""},
        ParseCase{{"a.jpg", "b.jpg"}, TCommandLine::UsageError, "", "more than one file"},
        ParseCase{{""}, TCommandLine::UsageError, "", "empty"}));

// {arguments, mode, action, the option asked for and its value ("" for a switch, "?" for none
// given), part of the problem}
struct ModeCase {
    std::vector<std::string> arguments;
    // Checked for refused lines and for help as well, so the mode has to be settled even when the
    // action is not Run. With both --analyse and --compress given, the later one is expected here.
    TMode mode;
    TCommandLine::TAction action;
    // The option is written without its dashes, as IsSet and Value take it: "o" for -o. Because
    // "?" marks an option that must not be set, no row can expect a literal "?" as a value.
    std::string option, value, problem;
};

// Borrows the other overload, which prints nothing but the arguments, so the action and texts
// passed along are mere fillers.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    PrintTo(ParseCase{c.arguments, {}, "", ""}, os);
}

class CommandLineModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CommandLineModes, ChooseTheirOptionsAndReadTheirValues)
{
    const ModeCase& c = GetParam();
    const TCommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.Mode, c.mode);
    EXPECT_EQ(line.Action, c.action);
    if (c.problem.empty())
        EXPECT_EQ(line.Problem, "");
    else
        EXPECT_NE(line.Problem.find(c.problem), std::string::npos) << line.Problem;
    // An option in a refused line must stay unset too: after "--progressive=yes" the parser
    // reports the problem and IsSet("progressive") is false.
    if (c.value == "?") {
        EXPECT_FALSE(line.IsSet(c.option));
    } else {
        // Checked apart from the value, since value_or below turns a missing value into "" and
        // could not tell a switch that is set from an option never given.
        EXPECT_TRUE(line.IsSet(c.option));
        EXPECT_EQ(line.Value(c.option).value_or(""), c.value);
    }
}

// The rows that are easiest to break: a repeated option keeps its last value ("--target 2 --target
// 3" gives 3); a value may begin with a dash ("--format -1" gives "-1"); the mode may come after
// the file; "-qoout.jpg" is the switch q followed by o with the value "out.jpg"; and after "--"
// even --analyse is a file, which leaves the window mode. An option of one mode is unknown in
// another, as --fast is with --compress.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineModes,
    ::testing::Values(
        ModeCase{{"--analyse", "--target=1.0", "a.jpg"},
                 TMode::Analyse,
                 TCommandLine::Run,
                 "target",
                 "1.0",
                 ""},
        ModeCase{{"--analyze", "--target", "2", "--target", "3", "a.jpg"},
                 TMode::Analyse,
                 TCommandLine::Run,
                 "target",
                 "3",
                 ""},
        ModeCase{{"a.jpg", "--grayscale", "--analyse"},
                 TMode::Analyse,
                 TCommandLine::Run,
                 "grayscale",
                 "",
                 ""},
        ModeCase{{"--analyse", "--format", "-1", "a.jpg"},
                 TMode::Analyse,
                 TCommandLine::Run,
                 "format",
                 "-1",
                 ""},
        ModeCase{{"--analyse", "--", "--progressive"},
                 TMode::Analyse,
                 TCommandLine::Run,
                 "progressive",
                 "?",
                 ""},
        ModeCase{{"--analyse", "--help"}, TMode::Analyse, TCommandLine::Help, "help", "", ""},
        ModeCase{{"--", "--analyse"}, TMode::Window, TCommandLine::Run, "analyse", "?", ""},
        ModeCase{{"--progressive", "a.jpg"},
                 TMode::Window,
                 TCommandLine::UsageError,
                 "progressive",
                 "?",
                 "unknown option --progressive"},
        ModeCase{{"--analyse", "a.jpg", "--target"},
                 TMode::Analyse,
                 TCommandLine::UsageError,
                 "target",
                 "?",
                 "--target needs a value"},
        ModeCase{{"--analyse", "--progressive=yes", "a.jpg"},
                 TMode::Analyse,
                 TCommandLine::UsageError,
                 "progressive",
                 "?",
                 "--progressive takes no value"},
        ModeCase{{"--analyse", "-x", "a.jpg"},
                 TMode::Analyse,
                 TCommandLine::UsageError,
                 "x",
                 "?",
                 "unknown option -x"},
        ModeCase{{"--analyse"},
                 TMode::Analyse,
                 TCommandLine::UsageError,
                 "analyse",
                 "?",
                 "no file to analyse"},
        ModeCase{{"--compress", "-o", "-", "-"}, TMode::Compress, TCommandLine::Run, "o", "-", ""},
        ModeCase{{"--compress", "-qoout.jpg", "a.jpg"},
                 TMode::Compress,
                 TCommandLine::Run,
                 "o",
                 "out.jpg",
                 ""},
        ModeCase{{"--compress", "--max-bytes=5000", "a.jpg"},
                 TMode::Compress,
                 TCommandLine::Run,
                 "max-bytes",
                 "5000",
                 ""},
        ModeCase{{"--analyse", "--compress", "a.jpg"},
                 TMode::Compress,
                 TCommandLine::UsageError,
                 "compress",
                 "?",
                 "--analyse and --compress are two different modes"},
        ModeCase{{"--analyse", "--in-place", "a.jpg"},
                 TMode::Analyse,
                 TCommandLine::UsageError,
                 "in-place",
                 "?",
                 "unknown option --in-place"},
        ModeCase{{"--analyse", "--max-bytes", "5", "a.jpg"},
                 TMode::Analyse,
                 TCommandLine::Run,
                 "max-bytes",
                 "5",
                 ""},
        ModeCase{{"--analyse", "--subsampling=auto", "a.jpg"},
                 TMode::Analyse,
                 TCommandLine::Run,
                 "subsampling",
                 "auto",
                 ""},
        ModeCase{{"--analyse", "a.jpg", "--max-norm=2.5", "--fast"},
                 TMode::Analyse,
                 TCommandLine::Run,
                 "max-norm",
                 "2.5",
                 ""},
        ModeCase{{"--analyse", "--optimize", "--ssim", "0.99", "-"},
                 TMode::Analyse,
                 TCommandLine::Run,
                 "optimize",
                 "",
                 ""},
        ModeCase{{"--analyse", "--fast=yes", "a.jpg"},
                 TMode::Analyse,
                 TCommandLine::UsageError,
                 "fast",
                 "?",
                 "--fast takes no value"},
        ModeCase{{"--analyse", "a.jpg", "--subsampling"},
                 TMode::Analyse,
                 TCommandLine::UsageError,
                 "subsampling",
                 "?",
                 "--subsampling needs a value"},
        ModeCase{{"--compress", "--fast", "a.jpg"},
                 TMode::Compress,
                 TCommandLine::UsageError,
                 "fast",
                 "?",
                 "unknown option --fast"},
        ModeCase{{"--compress", "--subsampling", "auto", "-o", "b.jpg", "a.jpg"},
                 TMode::Compress,
                 TCommandLine::Run,
                 "subsampling",
                 "auto",
                 ""}));

// Names on Linux are bytes, not text. Here E9 is followed by a space instead of continuation bytes
// and FF occurs nowhere in UTF-8, so any conversion to Unicode and back would change the name, and
// the file could not be opened.
TEST(CommandLineArguments, AFileNameThatIsNoUtf8KeepsItsBytes)
{
    // A hex escape takes in every hex digit that follows it, so the space and the dot after the
    // two escapes also end them; a letter from a to f there would become part of the number.
    const std::string name = "caf\xe9 \xff.jpg";
    // The value is no number either, yet it has to come through: reading the line keeps values as
    // text.
    const TCommandLine line = ParseCommandLine({"--analyse", name, "--target=\xe9"});
    // An assertion, since indexing an empty list on the next line would be undefined behaviour.
    ASSERT_EQ(line.Files.size(), 1u);
    // Files is expected to hold the name as it was typed, whereas FileName, checked below for a
    // line without a mode, is joined to the current folder.
    EXPECT_EQ(line.Files[0], name);
    EXPECT_EQ(line.Value("target").value_or(""), "\xe9");
    EXPECT_EQ(ParseCommandLine({name}).FileName, (fs::current_path() / name).string());
    // Compared whole, not by a part: the message must repeat the single byte unchanged and add
    // nothing.
    EXPECT_EQ(ParseCommandLine({"-\xe9"}).Problem, "unknown option -\xe9");
}

TEST(CommandLineHelp, EachModeListsItsOwnOptionsAndNoOther)
{
    const std::string window = HelpText(TMode::Window);
    const std::string analyse = HelpText(TMode::Analyse);
    EXPECT_NE(window.find("--analyse, --analyze"), std::string::npos) << window;
    // The trailing space matters: it matches an entry in a list of options but not
    // "[--progressive]" in a usage line, where a bracket follows the name.
    EXPECT_EQ(window.find("--progressive "), std::string::npos) << window;
    // The target's options, its bounds and the threads are the same in both modes.
    for (const char* option : {"--progressive", "--grayscale", "--target <D>", "--format <F>",
                               "--help", "--target-kind <K>", "--min <Q>", "--max <Q>"})
        EXPECT_NE(analyse.find(option), std::string::npos) << option;
    EXPECT_EQ(analyse.find("--analyse, --analyze"), std::string::npos) << analyse;
    // Searching backwards from position 0 can match only at the start, so this tests that the help
    // begins with the mode's own usage line.
    EXPECT_EQ(analyse.rfind("Usage: pelorant --analyse ", 0), 0u) << analyse;
    const std::string compress = HelpText(TMode::Compress);
    for (const char* option : {"--optimize", "--subsampling <S>", "--target-kind <K>", "-o <FILE>",
                               "--max-norm <D>", "--ssim <S>", "--threads <N>"})
        EXPECT_NE(compress.find(option), std::string::npos) << option;
    // Agrees with the table above, where --fast together with --compress is refused as unknown.
    EXPECT_EQ(compress.find("--fast"), std::string::npos) << compress;
}

// The modes that compress state their defaults and the window's, which differ; the window's help
// has none of it.
TEST(CommandLineHelp, TheCompressingModesStateTheDefaultsOfTheCommandLineAndOfTheWindow)
{
    for (const TMode mode : {TMode::Analyse, TMode::Compress}) {
        const std::string help = HelpText(mode);
        // The two literals join into one text without a line break, so rewrapping this sentence in
        // the help makes the test fail.
        EXPECT_NE(help.find("Defaults: baseline, optimised Huffman tables (--no-optimize: "
                            "standard), 4:2:0"),
                  std::string::npos)
            << help;
        EXPECT_NE(help.find("the window starts with Progressive ticked"), std::string::npos)
            << help;
        EXPECT_NE(help.find("auto"), std::string::npos) << help;
    }
    EXPECT_EQ(HelpText(TMode::Window).find("Defaults:"), std::string::npos);
}

TEST(CommandLineArguments, AnAbsoluteNameIsKeptAsGiven)
{
    // The ".." stays because x may be a symbolic link: the system then resolves "x/.." to the
    // parent of the link's target, and a shortened "/pictures/a.jpg" could name a different file.
    EXPECT_EQ(ParseCommandLine({"/pictures/x/../a.jpg"}).FileName, "/pictures/x/../a.jpg");
}

TEST(CommandLineHelp, ListsEveryFormOfTheCommand)
{
    const std::string help = HelpText();
    // Neighbouring literals join and only the commas separate entries, so this is a list of four
    // lines; a lost comma would fuse two of them. The two leading spaces and the final newline
    // make each entry match a whole line, so an option added to the usage has to be added here as
    // well.
    for (const char* line :
         {"  pelorant [FILE]\n",
          "  pelorant --analyse [--progressive] [--grayscale | --no-grayscale] [--optimize | "
          "--no-optimize] "
          "[--chroma-quality C] [--subsampling 420|422|444|auto] [--search] [--encoder "
          "codec|perceptual] "
          "[--target D [--target-kind 3norm|max|ssim] | --max-norm D | --ssim S | --max-bytes N] "
          "[--min Q] [--max Q] [--fast] "
          "[--format table|csv|json] [--threads N] [--max-pixels N] [--max-memory BYTES] "
          "FILE...\n",
          "  pelorant --compress [--quality Q | --target D [--target-kind "
          "3norm|max|ssim] | --max-norm D | --ssim S | --max-bytes N] "
          "[--min Q] [--max Q] [--progressive] [--grayscale | --no-grayscale] [--optimize | "
          "--no-optimize] "
          "[--chroma-quality C] [--subsampling 420|422|444|auto] [--search] [--encoder "
          "codec|perceptual] "
          "[-o FILE | --output-dir DIR | --in-place] [--suffix S] [--skip-larger] "
          "[--skip-existing] "
          "[--strip | --strip-all | --strip-if-needed] [--preserve] [--threads N] "
          "[--max-pixels N] [--max-memory BYTES] [--format table|csv|json] [-q | --quiet] "
          "FILE...\n",
          "  pelorant --help | --version\n"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

// --- the display, as the environment tells -------------------------------------------------------

// {DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM, whether the program refuses before Qt starts}
struct EnvironmentCase {
    // An empty text stands for a variable with no value; the function under test receives it as an
    // empty string.
    std::string display, wayland, platform;
    bool refused;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os)
{
    *os << "DISPLAY=" << c.display << " WAYLAND_DISPLAY=" << c.wayland
        << " QT_QPA_PLATFORM=" << c.platform;
}

class DisplayEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

// The function is handed a reader instead of looking at the process's own variables, so the cases
// neither depend on the tester's desktop nor affect one another.
TEST_P(DisplayEnvironment, RefusesOnlyWhenNothingCouldShowTheWindow)
{
    const EnvironmentCase& c = GetParam();
    const std::map<std::string, std::string> environment = {
        {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"QT_QPA_PLATFORM", c.platform}};
    // The lookup throws for a name that is not in the map, so if the function starts to consult a
    // fourth variable, this test fails until the map supplies it.
    const auto reason =
        MissingDisplayReason([&](const char* name) { return environment.at(name); });
    // Only whether there is a reason is compared; its wording is checked below, where the program
    // itself runs.
    EXPECT_EQ(reason.has_value(), c.refused);
}

// One non-empty variable of the three is enough to go on. Even "xcb" without a DISPLAY passes: a
// platform asked for by name is left for Qt to try, and a failure there is covered by the
// UnreachableDisplay run below.
INSTANTIATE_TEST_SUITE_P(Table, DisplayEnvironment,
                         ::testing::Values(EnvironmentCase{"", "", "", true},
                                           EnvironmentCase{":0", "", "", false},
                                           EnvironmentCase{"", "wayland-0", "", false},
                                           EnvironmentCase{"", "", "offscreen", false},
                                           EnvironmentCase{"", "", "xcb", false}));

// --- the program run with them -------------------------------------------------------------------

// {arguments, environment set (an empty value unsets), exit status, text on standard output,
//  text on standard error}; an empty text means that stream stays empty.
struct RunCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores only.
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    // The table expects 0 for help and version, 2 for a line that cannot be used and 1 when no
    // window can be shown.
    int status;
    std::string out, err;
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'. An empty text gives '', which keeps an empty argument from vanishing.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ProgramStart : public ::testing::TestWithParam<RunCase> {};

// Builds a single shell command, env with the variables and then the program with its arguments,
// sends both streams to files in a temporary folder, and compares the exit status and those files
// with the case.
TEST_P(ProgramStart, PrintsItsLineAndEndsWithItsStatus)
{
    const RunCase& c = GetParam();
    testsupport::TempDir dir;
    // No display unless the case gives one: the start must not depend on the tester's desktop.
    std::map<std::string, std::string> environment = {{"DISPLAY", ""},
                                                      {"WAYLAND_DISPLAY", ""},
                                                      {"QT_QPA_PLATFORM", ""},
                                                      {"XDG_CACHE_HOME", dir.Path().string()}};
    // Assignment replaces the defaults above, so a case's DISPLAY of ":9999" takes the place of
    // the empty one.
    for (const auto& [name, value] : c.environment)
        environment[name] = value;
    // All the -u options must precede the first NAME=value, because env stops reading options
    // there and would take a later -u for the command to run; hence two passes over the map. With
    // the defaults the result is: env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY
    // XDG_CACHE_HOME='...' and then the program.
    std::string command = "env";
    for (const auto& [name, value] : environment)
        if (value.empty())
            command += " -u " + name;
    for (const auto& [name, value] : environment)
        if (!value.empty())
            command += " " + name + "=" + Quoted(value);
    command += " " + Quoted(PELORANT_PROGRAM);
    for (const std::string& argument : c.arguments)
        command += " " + Quoted(argument);
    // Input from /dev/null keeps a run from waiting on the terminal, and separate files show which
    // stream each text went to.
    command +=
        " </dev/null >" + Quoted((dir / "out").string()) + " 2>" + Quoted((dir / "err").string());

    // This is a wait status, not the exit code: on Linux an exit with 2 arrives as 512, so it has
    // to go through the macros below.
    const int status = std::system(command.c_str());
    // Stops the test here, since WEXITSTATUS means something only after a normal exit. The signal
    // is read only when the check fails, which is when it is defined.
    ASSERT_TRUE(WIFEXITED(status))
        << "ended by signal " << WTERMSIG(status) << (WCOREDUMP(status) ? " with a core dump" : "");
    EXPECT_EQ(WEXITSTATUS(status), c.status);

    const auto text = [&](const char* name) {
        const auto bytes = testsupport::ReadFileBytes(dir / name);
        return std::string(bytes.begin(), bytes.end());
    };
    for (const auto& [stream, expected] : {std::pair{"out", c.out}, std::pair{"err", c.err}}) {
        SCOPED_TRACE(stream);
        const std::string shown = text(stream);
        // As with the problems above, an empty text would be found in any output, so silence is
        // tested by equality.
        if (expected.empty()) {
            EXPECT_EQ(shown, "");
            continue;
        }
        EXPECT_NE(shown.find(expected), std::string::npos) << shown;
        // Stream is a plain character pointer; converting one side to a string compares the
        // letters and not two addresses.
        if (stream == std::string("err")) {
            // Counts line ends, so a second message, such as a warning printed by Qt itself, fails
            // the case even when the expected text is there.
            EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << "one line: " << shown;
        }
    }
    // The cache folder was pointed at this temporary one, so anything the program cached under its
    // own name would show up here.
    EXPECT_FALSE(fs::exists(dir / "pelorant")) << "nothing ran: no preview file";
}

const std::string noDisplay = "no display to show the window on";
// Expected both when the program refuses before Qt starts (NoDisplayWithAFile) and when Qt cannot
// load the platform (UnknownPlatform), so the two paths have to end with the same advice.
const std::string advice =
    "over \"ssh -X\" from one, or under \"xvfb-run pelorant\" for scripted use";

// The version row joins literals, so PELORANT_VERSION has to be a string literal. UnknownPlatform
// and UnreachableDisplay set QT_QPA_PLATFORM to get past the early check on the environment and
// fail in Qt instead; both must still end with status 1 and not with an abort.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramStart,
    ::testing::Values(
        RunCase{"Help", {"--help"}, {}, 0, "  pelorant [FILE]\n", ""},
        RunCase{"Version", {"--version"}, {}, 0, "pelorant " PELORANT_VERSION "\n", ""},
        RunCase{"UnknownOption",
                {"--frobnicate"},
                {},
                2,
                "",
                "unknown option --frobnicate; usage: pelorant"},
        RunCase{
            "TwoFiles", {"a.jpg", "b.jpg"}, {}, 2, "", "more than one file given; usage: pelorant"},
        RunCase{"NoDisplay", {}, {}, 1, "", "(neither DISPLAY nor WAYLAND_DISPLAY is set); run it"},
        RunCase{"NoDisplayWithAFile", {"photo.jpg"}, {}, 1, "", advice},
        RunCase{"UnreachableDisplay",
                {},
                {{"DISPLAY", ":9999"}, {"QT_QPA_PLATFORM", "xcb"}},
                1,
                "",
                noDisplay + " (could not connect to display :9999)"},
        RunCase{"UnknownPlatform", {}, {{"QT_QPA_PLATFORM", "no-such-platform"}}, 1, "", advice}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
