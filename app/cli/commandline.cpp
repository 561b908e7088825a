/*
 * Reads the command line into a TCommandLine and writes the help, version and usage texts, driven
 * by a table of modes and a table of options. ParseCommandLine finds the mode first, by a plain
 * scan, because the options it accepts depend on it; it then sets up a QCommandLineParser for that
 * mode and copies files and values out as bytes. HelpText uses the same set-up, so the options
 * listed are the ones accepted. Qt decides whether the arguments can be read, and a second walk
 * over them only words the problem. Values stay text here: their ranges are not checked.
 */
#include "app/cli/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

namespace {

// --- The tables ---------------------------------------------------------------------------------

struct TModeSpec {
    // The key SpecOf searches by; each mode has one entry.
    TMode Mode;
    // The switches that choose the mode (long names, without "--"); none for the window, the mode
    // of a command line that names no other.
    QStringList Switches;
    // The switches' line in the window's help.
    const char* SwitchHelp;
    // The usage line without "Usage: ": HelpText and UsageText put that before it, and the
    // window's help lists the lines of all the modes.
    const char* Synopsis;
    // Under the usage in the mode's help, and after its options.
    const char* Description;
    // An empty string leaves it out of the help. It must not be null, as HelpText reads its first
    // character.
    const char* Epilogue;
    // Stands beside FILE in the help's list of arguments.
    const char* FileHelp;
    // How many files it takes (MaxFiles 0: any number), and the problems when they don't fit.
    int MinFiles;
    // A limit of 1 also changes the help, which then shows [FILE] instead of FILE...
    int MaxFiles;
    // Reported only when there are fewer files than MinFiles, so a mode with a minimum of 0 leaves
    // it empty.
    const char* TooFewFiles;
    // Reported only when MaxFiles is above 0 and exceeded; empty where any number is taken.
    const char* TooManyFiles;
    // Whether an empty argument is refused as a file name, or left to the command to report.
    bool RefuseEmptyName;
    // Whether it compresses, and its help states the encoder settings' defaults.
    bool Compresses;
};

// Under the help of a mode that compresses: its settings' defaults beside the window's, which
// differ.
const char* const DefaultsText =
    "Defaults: baseline, optimised Huffman tables (--no-optimize: standard), 4:2:0. Save As\n"
    "writes a new picture with the standard tables; the window starts with Progressive ticked,\n"
    "so its files have optimised tables, Optimise Huffman unticked and Chroma 4:2:0. Every\n"
    "output names the settings it used, the tables among them.\n";

// The values are matched to TModeSpec's fields by position, so a new field needs its value at the
// same place in each entry. The order of the entries is the order of the usage lines in the
// window's help. The string lists are built at program start, so the table is not to be used from
// another file's static initialiser.
const TModeSpec Modes[] = {
    {TMode::Window,
     {},
     "",
     "pelorant [FILE]",
     "Shows what JPEG compression does to a picture. With FILE, the window opens it as\n"
     "File > Open would: a name ending in .bmp is read as a Windows bitmap, any other file\n"
     "as PNG, TIFF or WebP when its content is one of them and as JPEG data otherwise, and\n"
     "the preview at the chosen quality appears beside it.",
     "Exit status: 0 when the window was closed, 1 when no display could be opened, 2 for a\n"
     "wrong command line.\n"
     "\n"
     "Environment:\n"
     "  PELORANT_THREADS  the threads and butteraugli workers of the analysis, 1 to 1024,\n"
     "                    for the window and for a command not given --threads\n"
     "  PELORANT_MAX_PIXELS\n"
     "                    the most pixels a picture may have to be opened (a service's\n"
     "                    limit), for the window and for a command not given --max-pixels\n"
     "  PELORANT_MAX_MEMORY\n"
     "                    the most memory one picture may take, in bytes or with K, M, G, T:\n"
     "                    its pixels at 16 bytes each, and the analysis's threads within it;\n"
     "                    for the window and for a command not given --max-memory\n"
     "  XDG_CACHE_HOME    the folder of the preview's scratch file (default ~/.cache)\n"
     "  XDG_CONFIG_HOME   the folder of the settings kept between runs (default ~/.config)\n"
     "\n"
     "Files:\n"
     "  $XDG_CACHE_HOME/pelorant/temp.jpg\n"
     "                    the last preview's compressed bytes, rewritten by every preview\n"
     "  $XDG_CONFIG_HOME/pelorant/pelorant.ini\n"
     "                    the windows' sizes and places, the dialogs' folders, the option\n"
     "                    boxes and the Scale\n",
     "the picture to open",
     0,
     1,
     "",
     "more than one file given",
     true,
     false},
    {TMode::Analyse,
     {"analyse", "analyze"},
     "print an analysis of each FILE instead of opening the window; --analyse --help lists its "
     "options",
     "pelorant --analyse [--progressive] [--grayscale | --no-grayscale] [--optimize | "
     "--no-optimize] "
     "[--chroma-quality C] [--subsampling 420|422|444|auto] [--search] [--encoder "
     "codec|perceptual] "
     "[--target D [--target-kind 3norm|max|ssim] | "
     "--max-norm D | --ssim S | --max-bytes N] [--min Q] [--max Q] [--fast] [--format "
     "table|csv|json] [--threads N] [--max-pixels N] [--max-memory BYTES] FILE...",
     "For each picture (a name ending in .bmp as a Windows bitmap, any other file as PNG, TIFF\n"
     "or WebP when its content is one of them and as JPEG data otherwise) prints the compressed\n"
     "size at every quality 1 to 100 as Save As writes it, the damage at the qualities measured\n"
     "(PSNR in dB and SSIM of the whole picture against the source, the butteraugli 3-norm at\n"
     "80 nits estimated on tiles sampled across it, and on the whole picture where the\n"
     "suggestion was checked), and the quality to pick: the lowest quality whose whole picture\n"
     "meets the target (by default a butteraugli 3-norm of 1.0), with the quality below it\n"
     "measured and missing it (where it is never met, the knee of the size curve). Every\n"
     "measure decodes the file's bytes with the accurate DCT. Also spelled --analyze.",
     "Exit status: 0 when every file was analysed, 1 when one could not be, when the codec warned\n"
     "about one (its analysis is still printed) or when the output could not be written, 2 for a\n"
     "wrong command line.\n",
     "the pictures to analyse; - reads standard input",
     1,
     0,
     "no file to analyse",
     "",
     false,
     true},
    // Its files are checked with the rest of its settings (compresscommand.h).
    {TMode::Compress,
     {"compress"},
     "write each FILE as a JPEG file at a quality, a target or a byte budget; --compress --help "
     "lists its options",
     "pelorant --compress [--quality Q | --target D [--target-kind 3norm|max|ssim] | "
     "--max-norm D | --ssim S | --max-bytes N] [--min Q] [--max Q] [--progressive] "
     "[--grayscale | --no-grayscale] [--optimize | --no-optimize] [--chroma-quality C] "
     "[--subsampling 420|422|444|auto] [--search] [--encoder codec|perceptual] "
     "[-o FILE | --output-dir DIR | --in-place] [--suffix S] [--skip-larger] [--skip-existing] "
     "[--strip | --strip-all | --strip-if-needed] [--preserve] [--threads N] [--max-pixels N] "
     "[--max-memory BYTES] [--format table|csv|json] [-q | --quiet] FILE...",
     "Writes each FILE as a JPEG file, keeping its metadata. A name ending in .bmp is read as\n"
     "a Windows bitmap, any other file as PNG, TIFF or WebP when its content is one of them\n"
     "and as JPEG data otherwise.",
     "Exit status: 0 when every input was written or skipped as asked, 1 when one failed, no\n"
     "quality fits --max-bytes, or no quality meets its target (the file is still written at the\n"
     "knee, and a warning says why), 2 for a wrong command line.\n",
     "the pictures to write as JPEG files; - reads standard input",
     0,
     0,
     "",
     "",
     false,
     true},
};

// One option as one or more modes know it. The list of modes only refers to its elements, so an
// entry has to be written in place in the table; one copied from a temporary would refer to
// elements that are gone.
struct TOptionSpec {
    // Long names and one-letter ones; the first long name is the one TCommandLine keys by.
    QStringList Names;
    // The value's name in the help; empty for a switch.
    const char* ValueName;
    // One text serves each mode the entry belongs to; where the modes need different words, the
    // option has an entry for each.
    const char* Help;
    // The modes it belongs to; none: every mode.
    std::initializer_list<TMode> In;
};

// A name may come twice, as "subsampling" and "target" do, but only in entries for different
// modes: Qt's parser refuses to add an option whose name it already has. The order here is the
// order in the help.
const TOptionSpec Options[] = {
    {{"h", "help"}, "", "print this help and exit", {}},
    {{"version"}, "", "print the version and exit", {}},
    {{"quality"}, "Q", "write at quality Q (1 to 100)", {TMode::Compress}},
    {{"progressive"},
     "",
     "compress progressive, as the window's Progressive box",
     {TMode::Analyse, TMode::Compress}},
    {{"grayscale"},
     "",
     "compress to grey, as the window's Grayscale box; the source's luma is compared with the "
     "file's grey as a viewer shows it (all 256 levels, no dither)",
     {TMode::Analyse, TMode::Compress}},
    {{"no-grayscale"},
     "",
     "keep a grey source in colour: three components, as a colour picture is compressed "
     "(without it a grey source is compressed to grey, as cjpeg compresses a grey picture)",
     {TMode::Analyse, TMode::Compress}},
    {{"optimize"},
     "",
     "optimised Huffman tables, as the window's Optimise Huffman box: the same pixels in fewer "
     "bytes (the default here; progressive files always have them)",
     {TMode::Analyse, TMode::Compress}},
    {{"no-optimize"},
     "",
     "the standard Huffman tables instead, the bytes Save As writes for a baseline picture "
     "(a progressive file still has optimised ones)",
     {TMode::Analyse, TMode::Compress}},
    {{"chroma-quality"},
     "C",
     "scale the colour's quantisation table for quality C (1 to 100) whatever the picture's "
     "quality, as cjpeg does for a second quality (default: the picture's quality)",
     {TMode::Analyse, TMode::Compress}},
    {{"subsampling"},
     "S",
     "the colour's resolution, as the window's Chroma: 420 (the default), 422 or 444; auto "
     "searches all three with standard and optimised tables for the smallest file meeting the "
     "target and prints each setting's rows",
     {TMode::Analyse}},
    {{"subsampling"},
     "S",
     "the colour's resolution, as the window's Chroma: 420 (the default), 422 or 444; auto "
     "searches all three with standard and optimised tables for the smallest file meeting the "
     "target and writes with its answer",
     {TMode::Compress}},
    {{"search"},
     "",
     "the wider search: every chroma subsampling with standard and optimised tables and "
     "progressive, then the answer's colour table at a quality of its own (10 below the "
     "answer's, then 20 below where that is smaller, else 10 above; not for an SSIM target, "
     "which measures the luma alone, nor with --fast), each checked on the whole picture as "
     "--subsampling auto checks its settings; prints each setting's rows",
     {TMode::Analyse}},
    {{"search"},
     "",
     "the wider search: every chroma subsampling with standard and optimised tables and "
     "progressive, then the answer's colour table at a quality of its own (10 below the "
     "answer's, then 20 below where that is smaller, else 10 above; not for an SSIM target, "
     "which measures the luma alone), each checked on the whole picture as --subsampling auto "
     "checks its settings; writes with its answer",
     {TMode::Compress}},
    {{"encoder"},
     "E",
     "which encoder writes the file: codec (the default: the codec's own, byte for byte as "
     "cjpeg) or perceptual (the program's own: quantisation decided per block from how much the "
     "picture hides error, a standard JPEG that is smaller at the same look; with --subsampling "
     "auto or --search the search weighs both encoders and takes it only where its file is "
     "smaller)",
     {TMode::Analyse, TMode::Compress}},
    {{"target"},
     "D",
     "a butteraugli 3-norm to stay within, above 0 (default 1.0, visually lossless); where this "
     "build has no butteraugli, an SSIM to reach (default 0.98) takes its place",
     {TMode::Analyse}},
    {{"max-norm"},
     "D",
     "butteraugli's largest distance (max norm) to stay within instead, above 0",
     {TMode::Analyse}},
    {{"ssim"},
     "S",
     "an SSIM to reach instead, above 0 and at most 1; the table still measures butteraugli, "
     "with its worker",
     {TMode::Analyse}},
    {{"max-bytes"},
     "N",
     "the highest quality whose exact size is at most N bytes instead (a whole number from 1)",
     {TMode::Analyse}},
    {{"fast"},
     "",
     "skip the check on the whole picture: the suggestion is an estimate",
     {TMode::Analyse}},
    {{"target"},
     "D",
     "write at the quality suggested for the target D, checked on the whole picture (the "
     "default: a butteraugli 3-norm of 1.0 at 80 nits); a distance above 0",
     {TMode::Compress}},
    {{"max-norm"},
     "D",
     "the same for butteraugli's largest distance (max norm), above 0",
     {TMode::Compress}},
    {{"ssim"},
     "S",
     "the same for an SSIM to reach, above 0 and at most 1; the choice still measures "
     "butteraugli, with its worker",
     {TMode::Compress}},
    {{"target-kind"},
     "K",
     "what --target's D is: 3norm (butteraugli 3-norm, the default), max (as --max-norm) or ssim "
     "(as --ssim); where this build has no butteraugli, SSIM 0.98 stands in for the butteraugli "
     "kinds",
     {TMode::Analyse, TMode::Compress}},
    {{"max-bytes"},
     "N",
     "write at the highest quality whose file, metadata included, has at most N bytes (a whole "
     "number from 1)",
     {TMode::Compress}},
    {{"min"},
     "Q",
     "keep the chosen quality at Q or above (1 to 100; 1 unless given)",
     {TMode::Analyse, TMode::Compress}},
    {{"max"},
     "Q",
     "keep the chosen quality at Q or below (1 to 100; 100 unless given)",
     {TMode::Analyse, TMode::Compress}},
    {{"o"},
     "FILE",
     "the file to write, for one input; - writes to standard output",
     {TMode::Compress}},
    {{"output-dir"},
     "DIR",
     "write each input into DIR under its own name (.jpg for other formats)",
     {TMode::Compress}},
    {{"suffix"}, "S", "put S before the extension of each name written", {TMode::Compress}},
    {{"in-place"},
     "",
     "replace each input by its new file (never done without it); each is locked while it is "
     "worked on, and one that another run holds is skipped",
     {TMode::Compress}},
    {{"skip-larger"},
     "",
     "keep an input as it is when the new file would not be smaller",
     {TMode::Compress}},
    {{"skip-existing"},
     "",
     "leave an input whose file to write exists already (a rerun continues)",
     {TMode::Compress}},
    {{"strip"},
     "",
     "leave out the source's EXIF, XMP, IPTC and comments, keeping what makes it look the same: "
     "its ICC profile and its orientation (as a minimal EXIF)",
     {TMode::Compress}},
    {{"preserve"}, "", "give each written file its input's modification time", {TMode::Compress}},
    {{"strip-all"},
     "",
     "leave out all the source's metadata, its ICC profile and orientation too",
     {TMode::Compress}},
    {{"strip-if-needed"},
     "",
     "with --max-bytes: leave out what --strip leaves out only where keeping it would lower the "
     "quality within the budget; the summary says which was done",
     {TMode::Compress}},
    {{"format"}, "F", "table (default), csv or json on standard output", {TMode::Analyse}},
    {{"threads"},
     "N",
     "the threads and butteraugli workers to use, 1 to 1024 (default: the processors the program "
     "may use, or PELORANT_THREADS); the figures are the same",
     {TMode::Analyse, TMode::Compress}},
    {{"format"}, "F", "table (default), csv or json summary on standard output", {TMode::Compress}},
    {{"max-pixels"},
     "N",
     "refuse a picture of more than N pixels (1 to 268435456), from its header before it is "
     "decoded (default: what this machine's memory holds, or PELORANT_MAX_PIXELS)",
     {TMode::Analyse, TMode::Compress}},
    {{"max-memory"},
     "BYTES",
     "the most memory one picture may take (1M to 1024T; K, M, G, T are 1024 each): a picture "
     "of more than BYTES / 16 pixels is refused from its header before it is decoded, and the "
     "analysis runs on only as many threads as fit (default: half the machine's memory, or "
     "PELORANT_MAX_MEMORY)",
     {TMode::Analyse, TMode::Compress}},
    {{"q", "quiet"},
     "",
     "no summary; problems are still reported on standard error",
     {TMode::Compress}},
};

const TModeSpec& SpecOf(TMode mode)
{
    // The result is dereferenced without a test for the end, so a new TMode has to get its entry
    // in Modes before it is passed here.
    return *std::find_if(std::begin(Modes), std::end(Modes),
                         [mode](const TModeSpec& m) { return m.Mode == mode; });
}

bool BelongsTo(const TOptionSpec& option, TMode mode)
{
    // "help" has an empty list and belongs to each mode; "quality" lists Compress and is unknown
    // to the window and to --analyse.
    return option.In.size() == 0 ||
           std::find(option.In.begin(), option.In.end(), mode) != option.In.end();
}

QString CanonicalName(const TOptionSpec& option)
{
    // {"q", "quiet"} gives "quiet", and {"o"}, which has no long name, falls through to "o". These
    // are the keys under which ParseCommandLine stores the values, so renaming an option's first
    // long name changes what callers have to ask for.
    for (const QString& name : option.Names)
        if (name.size() > 1)
            return name;
    return option.Names.first();
}

// --- Reading ------------------------------------------------------------------------------------

// Each argument's bytes one to one as Latin-1 characters, and back: QCommandLineParser works on
// strings, and no locale's decoding may change a file name on its way through it.
QString FromBytes(const std::string& bytes)
{
    // A UTF-8 "é", the bytes C3 A9, becomes the two characters U+00C3 and U+00A9. The text is not
    // readable as such, but ToBytes gives back the same two bytes.
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

std::string ToBytes(const QString& text)
{
    // Exact only for characters up to U+00FF, which is what FromBytes produces; Latin-1 has no
    // byte for others.
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// A parser that knows the mode's options; the switches of every mode are known (the other
// modes' hidden from the help) so that a mode can be found and two modes refused.
void Prepare(QCommandLineParser& parser, TMode mode)
{
    const TModeSpec& spec = SpecOf(mode);
    // One-letter options may be joined: "-qo out.jpg" is -q and then -o with its value, and
    // "-oout.jpg" carries the value in the same argument. FirstProblem walks the letters by the
    // same rule, so the two have to change together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setApplicationDescription(QString::fromUtf8(spec.Description));
    for (const TOptionSpec& option : Options) {
        // An option of another mode is not added, so the parser takes it for an unknown one and
        // the command line is refused.
        if (!BelongsTo(option, mode))
            continue;
        // An empty value name makes it a switch for Qt; any other makes the option require a
        // value.
        QCommandLineOption o(option.Names, QString::fromUtf8(option.Help),
                             QString::fromUtf8(option.ValueName));
        parser.addOption(o);
    }
    // The chosen mode's own switch is among these: without it the parser would refuse the very
    // argument that chose the mode.
    for (const TModeSpec& other : Modes) {
        if (other.Switches.isEmpty())
            continue;
        QCommandLineOption o(other.Switches, QString::fromUtf8(other.SwitchHelp));
        // Only the window's help shows the switches, as the place where the other modes are found.
        if (mode != TMode::Window)
            o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    parser.addPositionalArgument(QStringLiteral("FILE"), QString::fromUtf8(spec.FileHelp),
                                 spec.MaxFiles == 1 ? QStringLiteral("[FILE]")
                                                    : QStringLiteral("FILE..."));
    // Qt uses these descriptions for the help text alone, so this line adds an explanation of "--"
    // and does not alter the parsing.
    parser.addPositionalArgument(QStringLiteral("--"),
                                 QStringLiteral("end of options: the next "
                                                "argument is a file, even if it starts with -"),
                                 QString());
}

// The first argument the mode's options cannot read, said as the user wrote it; empty when
// there is none. QCommandLineParser finds the fault; this names it in the program's words.
std::string FirstProblem(const std::vector<std::string>& arguments, TMode mode)
{
    // Gives a pointer into the table, or null when this mode has no such option; the names carry
    // no dashes.
    const auto find = [mode](const std::string& name) -> const TOptionSpec* {
        for (const TOptionSpec& option : Options)
            if (BelongsTo(option, mode) && option.Names.contains(FromBytes(name)))
                return &option;
        return nullptr;
    };
    // Looks through the switches of all the modes, as Prepare makes them all known.
    const auto isSwitch = [](const std::string& name) {
        for (const TModeSpec& m : Modes)
            if (m.Switches.contains(FromBytes(name)))
                return true;
        return false;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // What follows is a file name whatever it looks like, so no problem can come after it.
        if (argument == "--")
            return {};
        // File names are passed over, and so is a lone "-", which stands for standard input or
        // output.
        if (argument.size() < 2 || argument[0] != '-')
            continue;
        if (argument[1] == '-') {
            // In "--quality=80" the sign is at index 9, so the name is the 7 characters from index
            // 2, "quality". Without a sign the name runs to the end of the argument.
            const size_t equals = argument.find('=');
            const std::string name =
                argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const TOptionSpec* option = find(name);
            // The name is repeated with its dashes but without "=" and the value; when there is no
            // sign the whole argument is repeated.
            if (!option && !isSwitch(name))
                return "unknown option " + argument.substr(0, equals);
            const bool takesValue = option && *option->ValueName != '\0';
            // A mode's switch gets here with a null option and counts as taking no value, so
            // "--compress=1" is answered with "--compress takes no value".
            if (!takesValue && equals != std::string::npos)
                return "--" + name + " takes no value";
            // The increment steps over the value as well as testing for the end, so in "--suffix
            // -x" the "-x" is not examined as an option. It runs only when the value is not
            // attached with "=".
            if (takesValue && equals == std::string::npos && ++i == arguments.size())
                return "--" + name + " needs a value";
            continue;
        }
        // Each letter is an option of its own until one takes a value; the letters after that one
        // are the value.
        for (size_t c = 1; c < argument.size(); ++c) {
            const TOptionSpec* option = find(argument.substr(c, 1));
            if (!option)
                return "unknown option " + argument;
            if (*option->ValueName != '\0') {
                // Only when the option is the last letter is its value the next argument, which is
                // stepped over here. In "-oout.jpg" the value follows in the same argument and the
                // index stays.
                if (c + 1 == argument.size() && ++i == arguments.size())
                    return "-" + argument.substr(c, 1) + " needs a value";
                break;
            }
        }
    }
    // No fault found by this walk; ParseCommandLine then falls back on Qt's own message.
    return {};
}

// The mode the switches choose; two different ones are a problem.
TMode ModeOf(const std::vector<std::string>& arguments, std::string& problem)
{
    TMode mode = TMode::Window;
    std::string chosenBy;
    for (const std::string& argument : arguments) {
        // An argument after "--" is a file, even one named "--compress".
        if (argument == "--")
            break;
        // The test for the leading "--" has to come first: substr(2) throws for an argument
        // shorter than two characters. The rest has to equal a switch as a whole, so
        // "--compress=1" chooses no mode here and is left for the parser to refuse.
        for (const TModeSpec& m : Modes)
            if (argument.rfind("--", 0) == 0 &&
                m.Switches.contains(FromBytes(argument.substr(2)))) {
                // The same mode named twice, even as --analyse and --analyze, is accepted. Once a
                // problem is noted it is kept, so the first clash is the one reported.
                if (!chosenBy.empty() && m.Mode != mode && problem.empty())
                    problem = chosenBy + " and " + argument + " are two different modes";
                mode = m.Mode;
                chosenBy = argument;
            }
    }
    return mode;
}

}  // namespace

std::optional<std::string> TCommandLine::Value(const std::string& Name) const
{
    // An option given twice counts as its last value: "--quality 80 --quality 90" gives "90".
    const auto found = Options.find(Name);
    // A switch has an entry with no values, so it gives nothing here just as an absent option
    // does; whether it was given is seen from Options itself.
    if (found == Options.end() || found->second.empty())
        return std::nullopt;
    return found->second.back();
}

TCommandLine ParseCommandLine(const std::vector<std::string>& Arguments)
{
    TCommandLine line;
    // Clears what was read so far, so that a refused command line carries no files or options that
    // could be acted on. The mode is kept, which lets UsageText show the usage of the command that
    // was meant.
    const auto refuse = [&line](std::string problem) {
        line.Action = TCommandLine::UsageError;
        line.Problem = std::move(problem);
        line.FileName.clear();
        line.Files.clear();
        line.Options.clear();
        return line;
    };
    std::string problem;
    // Has to come before the parser is set up, since Prepare adds only this mode's options.
    line.Mode = ModeOf(Arguments, problem);
    if (!problem.empty())
        return refuse(problem);
    const TModeSpec& spec = SpecOf(line.Mode);

    QCommandLineParser parser;
    Prepare(parser, line.Mode);
    // Qt skips the first entry as the program's name; without it the first real argument would be
    // lost.
    QStringList arguments{QStringLiteral("pelorant")};
    for (const std::string& argument : Arguments)
        arguments << FromBytes(argument);
    // parse() only reports failure, where Qt's process() would print a message and end the program
    // itself.
    if (!parser.parse(arguments)) {
        problem = FirstProblem(Arguments, line.Mode);
        // FirstProblem's words are preferred; Qt's text is used when that walk finds nothing to
        // name.
        return refuse(problem.empty() ? ToBytes(parser.errorText()) : problem);
    }

    // The parser has already taken out the options, their values and the "--", so only file names
    // are left, in the order given.
    for (const QString& file : parser.positionalArguments()) {
        if (file.isEmpty() && spec.RefuseEmptyName)
            return refuse("the file name is empty");
        line.Files.push_back(ToBytes(file));
    }
    // Tested before --help is looked at, so "pelorant --help a b" is refused for its two files.
    // The minimum is tested after it, so that "pelorant --analyse --help" needs no file.
    if (spec.MaxFiles > 0 && int(line.Files.size()) > spec.MaxFiles)
        return refuse(spec.TooManyFiles);
    // Qt also finds an option by its other names, so "-q" is seen when asked for "quiet".
    for (const TOptionSpec& option : Options)
        if (BelongsTo(option, line.Mode) && parser.isSet(CanonicalName(option))) {
            // The subscript makes the entry even when no value follows, and that entry is the only
            // record of a switch.
            std::vector<std::string>& values = line.Options[ToBytes(CanonicalName(option))];
            // The values come in the order given, on which Value relies when it takes the last.
            for (const QString& value : parser.values(CanonicalName(option)))
                values.push_back(ToBytes(value));
        }
    // Of --help and --version, the last one given.
    for (const QString& name : parser.optionNames()) {
        // Qt lists the names as they were typed, so "-h" and "--help" both have to be looked for.
        // Each match overwrites the one before: "--help --version" ends with the version.
        if (name == QLatin1String("h") || name == QLatin1String("help"))
            line.Action = TCommandLine::Help;
        else if (name == QLatin1String("version"))
            line.Action = TCommandLine::Version;
    }
    // Help and version do no work on files, so any names given along with them are dropped; the
    // options stay.
    if (line.Action != TCommandLine::Run) {
        line.Files.clear();
        return line;
    }
    // Reached only by a command line that is to be run. For --compress the minimum is 0, so an
    // empty list of files passes here.
    if (int(line.Files.size()) < spec.MinFiles)
        return refuse(spec.TooFewFiles);
    // The open dialog hands over absolute names; a later change of Scale reads the file again by
    // this name. Not normalised: "link/.." is not the folder that holds the link.
    if (line.Mode == TMode::Window && !line.Files.empty())
        line.FileName = std::filesystem::absolute(line.Files.front()).string();
    return line;
}

std::string HelpText(TMode Mode)
{
    const TModeSpec& spec = SpecOf(Mode);
    std::string usage;
    // The window's help stands for the whole program and lists each mode's form; a command's help
    // shows its own alone.
    if (Mode == TMode::Window) {
        usage = "Usage:\n";
        for (const TModeSpec& m : Modes)
            usage += std::string("  ") + m.Synopsis + "\n";
        usage += "  pelorant --help | --version\n";
    } else {
        usage = std::string("Usage: ") + spec.Synopsis + "\n";
    }
    QCommandLineParser parser;
    // Nothing is parsed here: the parser is set up as for reading, only to have its help text
    // made.
    Prepare(parser, Mode);
    // Qt's help, without its own usage line: the program names each of its forms instead.
    const QString generated = parser.helpText();
    // Cuts off the first line alone. Were there no line end, indexOf would give -1 and mid(0)
    // would keep the whole text.
    const qsizetype lineEnd = generated.indexOf(QLatin1Char('\n'));
    std::string text = usage + "\n" + generated.mid(lineEnd + 1).toStdString();
    // back() needs a text that is not empty, which the usage put in front ensures. With the line
    // end in place, the "\n" added before each part below makes exactly one blank line.
    if (text.back() != '\n')
        text += "\n";
    // Goes before the epilogue, so the defaults follow the options they belong to.
    if (spec.Compresses)
        text += std::string("\n") + DefaultsText;
    if (*spec.Epilogue != '\0')
        text += std::string("\n") + spec.Epilogue;
    return text;
}

// The pieces are joined by the compiler, so PELORANT_VERSION has to be a macro for a quoted
// string; a number or a variable would not compile.
std::string VersionText() { return "pelorant " PELORANT_VERSION "\n"; }

std::string UsageLine(const std::string& Problem)
{
    // Has no line end of its own; UsageText adds one.
    return "pelorant: " + Problem + "; usage: pelorant [--help | --version] [FILE]";
}

std::string UsageText(TMode Mode, const std::string& Problem)
{
    // The window's problem and its short usage fit on one line. A command's synopsis is long, so
    // it gets a line to itself: "pelorant: no file to analyse", then "Usage: pelorant --analyse"
    // and its options.
    if (Mode == TMode::Window)
        return UsageLine(Problem) + "\n";
    return "pelorant: " + Problem + "\nUsage: " + SpecOf(Mode).Synopsis + "\n";
}
