#include "app/cli/settingsoption.h"

#include <cstdlib>

std::string ReadEncoderChoice(const TCommandLine& Line, TEncoderChoice& Choice)
{
    Choice.Options.Progressive = Line.IsSet("progressive");
    Choice.Options.Grayscale = Line.IsSet("grayscale");
    // Optimised tables unless told otherwise: the same pixels in fewer bytes.
    if (Line.IsSet("optimize") && Line.IsSet("no-optimize"))
        return "give only one of --optimize and --no-optimize";
    Choice.Options.OptimizeCoding = !Line.IsSet("no-optimize");
    if (const std::optional<std::string> value = Line.Value("chroma-quality")) {
        char* end = nullptr;
        const long q = std::strtol(value->c_str(), &end, 10);
        if (value->empty() || *end != '\0' || q < 1 || q > 100)
            return "--chroma-quality needs a quality from 1 to 100, not \"" + *value + "\"";
        Choice.Options.ChromaQuality = int(q);
    }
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
