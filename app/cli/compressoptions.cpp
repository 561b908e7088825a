/*
 * Turns a parsed command line into checked settings for a compress run and works out the output
 * name for each input. ReadCompressSettings reads the options that can be malformed first, then
 * copies the switches, picks one way of choosing the quality and passes the whole to
 * CompressSettingsProblem. Problems travel as text: an empty string means none, and the first one
 * found ends the work. CompressOutputName relies on that check, since it takes the first
 * destination that is set and does not look for conflicts.
 */
#include "app/cli/compresscommand.h"

#include "analysis/jobs.h"
#include "analysis/qualitychoice.h"
#include "app/shared/commandrules.h"
#include "app/shared/safesave.h"
#include "app/shared/sourcepicture.h"
#include "app/shared/texts.h"
#include "jpeg/jpeg.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The extension comes with its dot, as std::filesystem gives it, and an empty one is not a JPEG's.
// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char of a non-ASCII name can hold.
bool IsJpegExtension(const std::string& extension)
{
    std::string e = extension;
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return e == ".jpg" || e == ".jpeg" || e == ".jpe" || e == ".jfif";
}

}  // namespace

// The order of the checks matters: the first failure is the one reported, and later checks build
// on earlier ones.
std::string CompressSettingsProblem(const TCompressSettings& s)
{
    if (s.Files.empty())
        return "no file to compress";
    // These three comparisons together put both bounds within 1 to 100, so the later check of a
    // fixed quality against them compares valid numbers.
    if (s.Min < 1 || s.Max > 100 || s.Min > s.Max)
        return "--min and --max must be qualities from 1 to 100, --min not above --max";
    if (s.Choice == TQualityChoice::Fixed && (s.Quality < 1 || s.Quality > 100))
        return "the quality must be from 1 to 100";
    if (s.StripIfNeeded && s.Choice != TQualityChoice::MaxBytes)
        return "--strip-if-needed weighs the metadata against a budget: it goes with --max-bytes";
    if (s.StripIfNeeded && (s.Strip || s.StripAll))
        return "give only one of --strip, --strip-all and --strip-if-needed";
    if (s.Choice == TQualityChoice::Fixed && (s.Quality < s.Min || s.Quality > s.Max))
        return "--quality " + std::to_string(s.Quality) + " is outside --min " +
               std::to_string(s.Min) + " and --max " + std::to_string(s.Max);
    if (s.Choice == TQualityChoice::MaxBytes && s.MaxBytes <= 0)
        return "--max-bytes must be a number of bytes above 0";
    if (s.Encoder.Wide && s.Choice == TQualityChoice::Fixed)
        return "--search searches for a target; with --quality give the settings";
    if (s.Encoder.Search && s.Choice == TQualityChoice::Fixed)
        return "--subsampling auto searches for a target; with --quality give 420, 422 or 444";
    // The suffix is not counted as a place, because it also combines with --output-dir. It is
    // enough by itself only when no place is given.
    const int places = int(!s.Output.empty()) + int(!s.OutputDir.empty()) + int(s.InPlace);
    if (places > 1)
        return "give only one of -o, --output-dir and --in-place";
    if (places == 0 && s.Suffix.empty())
        return "say where to write: -o FILE (- for standard output), --output-dir DIR, --suffix S "
               "or --in-place";
    if (!s.Output.empty() && s.Files.size() != 1)
        return "-o names the file of one input; for several use --output-dir or --suffix";
    if (s.InPlace && !s.Suffix.empty())
        return "--in-place replaces each input, so it takes no --suffix";
    if (s.InPlace && s.SkipExisting)
        return "--skip-existing needs files to write other than the inputs";
    if (std::count(s.Files.begin(), s.Files.end(), "-") > 1)
        return "standard input can be read only once";
    for (const std::string& f : s.Files)
        if (f == "-" && s.Output.empty())
            return "standard input (-) has no name to write under: give -o FILE or -o -";
    return "";
}

// Without -o or --in-place, a JPEG extension is kept as typed and another one becomes .jpg. With
// the suffix "-s", "a/b.JPG" gives "a/b-s.JPG" and "a/b.png" gives "a/b-s.jpg".
std::string CompressOutputName(const TCompressSettings& s, const std::string& input)
{
    if (!s.Output.empty())
        return s.Output;
    if (s.InPlace)
        return input;
    const fs::path in(input);
    std::string extension = in.extension().string();
    if (!IsJpegExtension(extension))
        extension = ".jpg";
    const std::string name = in.stem().string() + s.Suffix + extension;
    // The output folder replaces the input's own: with --output-dir out, "a/b.png" goes to
    // "out/b.jpg" plus any suffix in the name.
    if (!s.OutputDir.empty())
        return (fs::path(s.OutputDir) / name).string();
    return (in.parent_path() / name).string();
}

// The variant holds the settings on success and the problem's text otherwise, so a caller must
// look at which one it got.
std::variant<TCompressSettings, std::string> ReadCompressSettings(const TCommandLine& Line)
{
    TCompressSettings s;
    std::string problem = ReadEncoderChoice(Line, s.Encoder);
    TTargetOptions target;
    if (problem.empty())
        problem = ReadTargetOptions(Line, target);
    // Each read runs only while no problem is known, so the text returned is that of the earliest
    // failure.
    if (problem.empty())
        if (const std::optional<std::string> text = Line.Value("quality"))
            problem = ReadQualityValue("--quality", *text, s.Quality);
    if (problem.empty())
        problem = ReadOutputFormat(Line, s.Format);
    if (!problem.empty())
        return problem;
    s.InPlace = Line.IsSet("in-place");
    s.SkipLarger = Line.IsSet("skip-larger");
    s.SkipExisting = Line.IsSet("skip-existing");
    s.Strip = Line.IsSet("strip");
    s.StripAll = Line.IsSet("strip-all");
    s.StripIfNeeded = Line.IsSet("strip-if-needed");
    s.Preserve = Line.IsSet("preserve");
    s.Quiet = Line.IsSet("quiet");
    s.Output = Line.Value("o").value_or("");
    s.OutputDir = Line.Value("output-dir").value_or("");
    s.Suffix = Line.Value("suffix").value_or("");
    s.Min = target.Min;
    s.Max = target.Max;
    s.Threads = target.Threads;
    s.Limits = target.Limits;
    const bool quality = Line.IsSet("quality");
    if (quality && target.Target)
        return "give only one of --quality, --target, --max-norm, --ssim and --max-bytes (" +
               target.TargetOption + " given)";
    if (quality) {
        s.Choice = TQualityChoice::Fixed;
    } else if (target.Target && target.Target->Kind == TTargetKind::Bytes) {
        s.Choice = TQualityChoice::MaxBytes;
        s.MaxBytes = int64_t(target.Target->Value);
    } else {
        // With no target on the command line, Goal keeps the value a fresh TCompressSettings
        // starts with.
        s.Choice = TQualityChoice::Target;
        if (target.Target)
            s.Goal = *target.Target;
    }
    s.Files = Line.Files;
    problem = CompressSettingsProblem(s);
    if (!problem.empty())
        return problem;
    return s;
}
