/*
 * Checks a command line's encoder and target options, turns them into settings, and words the
 * advice for a target that the chosen chroma subsampling misses. Both readers fill the caller's
 * struct as they go and return at the first problem, so the struct may be half filled whenever the
 * returned text is not empty. Picture limits are merely read along with the target and take effect
 * once ApplyPictureLimits is called with them. ColourLimitText stands apart from the parsing: it
 * runs the quality choice again with other subsamplings.
 */
#include "app/cli/settingsoption.h"

#include "analysis/qualitychoice.h"
#include "app/shared/commandrules.h"
#include "app/shared/threadsetting.h"
#include "platform/picturelimits.h"

#include <cstdlib>

std::string ReadEncoderChoice(const TCommandLine& Line, TEncoderChoice& Choice)
{
    Choice.Options.Progressive = Line.IsSet("progressive");
    if (Line.IsSet("grayscale") && Line.IsSet("no-grayscale"))
        return "give only one of --grayscale and --no-grayscale";
    Choice.Options.Grayscale = Line.IsSet("grayscale");
    Choice.KeepColour = Line.IsSet("no-grayscale");
    // Optimised tables unless told otherwise: the same pixels in fewer bytes.
    if (Line.IsSet("optimize") && Line.IsSet("no-optimize"))
        return "give only one of --optimize and --no-optimize";
    Choice.Options.OptimizeCoding = !Line.IsSet("no-optimize");
    if (const std::optional<std::string> value = Line.Value("chroma-quality")) {
        char* end = nullptr;
        const long q = std::strtol(value->c_str(), &end, 10);
        // "80x" leaves end at the x and is refused; a number too large for long comes back as the
        // type's limit, which the range test refuses.
        if (value->empty() || *end != '\0' || q < 1 || q > 100)
            return "--chroma-quality needs a quality from 1 to 100, not \"" + *value + "\"";
        Choice.Options.ChromaQuality = int(q);
    }
    if (const std::optional<std::string> encoder = Line.Value("encoder")) {
        if (*encoder == "codec")
            Choice.Options.Encoder = ecCodec;
        else if (*encoder == "perceptual")
            Choice.Options.Encoder = ecPerceptual;
        else
            return "unknown encoder \"" + *encoder + "\" (codec or perceptual)";
    }
    const std::optional<std::string> value = Line.Value("subsampling");
    // Tested before the early return below, since --search has to work with no --subsampling at
    // all. With auto beside it, Search is just set a second time.
    if (Line.IsSet("search")) {
        // The wider search searches the subsampling too.
        if (value && *value != "auto")
            return "--search searches the subsampling too: give no --subsampling, or auto";
        Choice.Search = Choice.Wide = true;
    }
    if (!value)
        return "";
    if (*value == "420")
        Choice.Options.Chroma = cs420;
    else if (*value == "422")
        Choice.Options.Chroma = cs422;
    else if (*value == "444")
        Choice.Options.Chroma = cs444;
    else if (*value == "auto")
        Choice.Search = true;
    else
        return "unknown subsampling \"" + *value + "\" (420, 422, 444 or auto)";
    return "";
}

std::string ReadTargetOptions(const TCommandLine& Line, TTargetOptions& Options)
{
    // --target's kind first: its value is checked by that kind's rule.
    TTargetKind targetKind = TTargetKind::Butteraugli3Norm;
    const std::optional<std::string> kindKey = Line.Value("target-kind");
    if (kindKey) {
        const std::optional<TTargetKind> kind = TargetKindFromKey(*kindKey);
        if (!kind || *kind == TTargetKind::Bytes)
            return "unknown target kind \"" + *kindKey +
                   "\" (3norm, max or ssim; a size is --max-bytes)";
        targetKind = *kind;
    }
    // Only --target has a variable kind; the other options fix their own. With --target-kind ssim
    // the first row becomes an SSIM target, and its text is checked as one.
    const std::pair<const char*, TTargetKind> targets[] = {
        {"target", targetKind},
        {"max-norm", TTargetKind::ButteraugliMax},
        {"ssim", TTargetKind::Ssim},
        {"max-bytes", TTargetKind::Bytes}};
    for (const auto& [option, kind] : targets) {
        const std::optional<std::string> text = Line.Value(option);
        if (!text)
            continue;
        // Options.Target doubles as the mark that an earlier row was given, so the caller has to
        // pass it in empty. --target with --ssim is refused at the ssim row.
        if (Options.Target)
            return "one target only (--target, --max-norm, --ssim or --max-bytes)";
        TTarget target{kind, 0};
        const std::string problem =
            ReadTargetValue(std::string("--") + option, kind, *text, target.Value);
        if (!problem.empty())
            return problem;
        Options.Target = target;
        Options.TargetOption = std::string("--") + option;
    }
    // Asked after the loop, when it is known which option gave the target. --target-kind max with
    // --max-norm is refused even though the kinds agree.
    if (kindKey && Options.Target && Options.TargetOption != "--target")
        return "--target-kind goes with --target, not with " + Options.TargetOption;
    if (kindKey && !Options.Target) {
        Options.Target = TTarget{targetKind, DefaultTargetValue(targetKind)};
        Options.TargetOption = "--target-kind";
    }
    for (const auto& [option, into] : {std::pair<const char*, int*>{"min", &Options.Min},
                                       std::pair<const char*, int*>{"max", &Options.Max}})
        if (const std::optional<std::string> text = Line.Value(option)) {
            const std::string problem = ReadQualityValue(std::string("--") + option, *text, *into);
            if (!problem.empty())
                return problem;
        }
    // Compared after both were read, so a bound given alone is held against the other's present
    // value: --min alone against the default Max of 100.
    if (Options.Min > Options.Max)
        return "--min " + std::to_string(Options.Min) + " is above --max " +
               std::to_string(Options.Max);
    if (const std::optional<std::string> text = Line.Value("threads")) {
        Options.Threads = ParseThreadCount(*text);
        if (!Options.Threads)
            return "--threads must be a whole number from 1 to " + std::to_string(MaxThreadsSet) +
                   ", not \"" + *text + "\"";
    }
    // Scratch for both limits: each optional is set only once its text has passed, so a limit not
    // given stays empty.
    int64_t n = 0;
    if (const std::optional<std::string> text = Line.Value("max-pixels")) {
        if (std::string problem = ReadPixelLimit("--max-pixels", *text, n); !problem.empty())
            return problem;
        Options.Limits.Pixels = n;
    }
    if (const std::optional<std::string> text = Line.Value("max-memory")) {
        if (std::string problem = ReadMemoryLimit("--max-memory", *text, n); !problem.empty())
            return problem;
        Options.Limits.MemoryBytes = n;
    }
    return "";
}

void ApplyPictureLimits(const TPictureLimitOptions& Limits)
{
    if (Limits.Pixels)
        SetPixelLimit(*Limits.Pixels, "--max-pixels");
    if (Limits.MemoryBytes)
        SetMemoryLimit(*Limits.MemoryBytes, "--max-memory");
}

// Where the target is met at no quality of the chroma subsampling given, the colour's resolution
// may be what stops it: the other subsamplings are asked the same, and the smallest file among
// those that meet it is named ("4:4:4 reaches ... at quality 88: 412000 bytes"); empty where none
// does. Only asked for where the target is missed, so a file that meets it costs nothing more.
std::string ColourLimitText(const TBitmap& source, const TQualityRequest& asked)
{
    TCancelFlag never;
    std::optional<TQualityAnswer> best;
    for (TJPEGChromaSubsampling chroma : {cs422, cs444}) {
        if (chroma == asked.Settings.Chroma)
            continue;
        TQualityRequest request = asked;
        request.Settings.Chroma = chroma;
        // The full range replaces the caller's bounds, so the quality named may lie outside them.
        // Curves and similarity are switched off, as the sentence needs only the quality and the
        // size.
        request.Min = 1;
        request.Max = 100;
        request.WholeCurves = false;
        request.Similarity = false;
        TQualityAnswer answer = ChooseQuality(source, request, never);
        if (!answer.Suggestion.TargetReached)
            continue;
        // The answer's size is the check's measure where the size curve was not made.
        if (answer.Check)
            for (const TWholeMeasure& m : answer.Check->Measured)
                if (m.Quality == answer.Suggestion.Quality)
                    answer.Suggestion.Bytes = m.Bytes;
        // The strict comparison keeps the one tried first on a tie, 4:2:2 before 4:4:4.
        if (!best || answer.Suggestion.Bytes < best->Suggestion.Bytes)
            best = std::move(answer);
    }
    if (!best)
        return "";
    const std::string chroma = ChromaText(best->Settings.Chroma);
    // The option's value is the same text without its colons: "4:2:2" loses index 1 and becomes
    // "42:2", then loses index 2, counted in the shortened text, and becomes "422".
    return chroma + " reaches " + TargetText(best->Suggestion.Goal) + " at quality " +
           std::to_string(best->Suggestion.Quality) + ": " +
           std::to_string(best->Suggestion.Bytes) + " bytes (--subsampling " +
           std::string(chroma).erase(1, 1).erase(2, 1) + ")";
}
