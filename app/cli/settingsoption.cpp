#include "app/cli/settingsoption.h"

#include "app/shared/commandrules.h"
#include "app/shared/threadsetting.h"

std::string ReadEncoderChoice(const TCommandLine& Line, TEncoderChoice& Choice)
{
    Choice.Options.Progressive = Line.IsSet("progressive");
    Choice.Options.Grayscale = Line.IsSet("grayscale");
    Choice.Options.OptimizeCoding = Line.IsSet("optimize");
    const std::optional<std::string> value = Line.Value("subsampling");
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
    const std::pair<const char*, TTargetKind> targets[] = {
        {"target", targetKind},
        {"max-norm", TTargetKind::ButteraugliMax},
        {"ssim", TTargetKind::Ssim},
        {"max-bytes", TTargetKind::Bytes}};
    for (const auto& [option, kind] : targets) {
        const std::optional<std::string> text = Line.Value(option);
        if (!text)
            continue;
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
    if (Options.Min > Options.Max)
        return "--min " + std::to_string(Options.Min) + " is above --max " +
               std::to_string(Options.Max);
    if (const std::optional<std::string> text = Line.Value("threads")) {
        Options.Threads = ParseThreadCount(*text);
        if (!Options.Threads)
            return "--threads must be a whole number from 1 to " + std::to_string(MaxThreadsSet) +
                   ", not \"" + *text + "\"";
    }
    return "";
}
