/*
 * Takes the thread count and the pixel and memory limits from environment variables; an unset one
 * changes nothing. A bad thread count is reported on standard error and skipped, while a bad limit
 * comes back as text for the caller, with an empty string for success.
 */
#include "app/shared/threadsetting.h"

#include "analysis/analysis.h"
#include "app/shared/commandrules.h"
#include "platform/picturelimits.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

std::optional<unsigned> ParseThreadCount(const std::string& text)
{
    unsigned n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character it cannot use, so the end is compared too: "8x"
    // yields 8 but is refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < 1 ||
        n > MaxThreadsSet)
        return std::nullopt;
    return n;
}

void ApplyThreadsFromEnvironment()
{
    const char* value = std::getenv(ThreadsVariable);
    if (!value)
        return;
    if (const std::optional<unsigned> n = ParseThreadCount(value))
        SetAnalysisThreads(*n);
    else
        std::fprintf(stderr,
                     "pelorant: %s=\"%s\" is not a number of threads from 1 to %u; ignored\n",
                     ThreadsVariable, value, MaxThreadsSet);
}

std::string ApplyLimitsFromEnvironment()
{
    int64_t n = 0;
    if (const char* value = std::getenv(MaxPixelsVariable)) {
        if (std::string problem = ReadPixelLimit(MaxPixelsVariable, value, n); !problem.empty())
            return problem;
        SetPixelLimit(n, MaxPixelsVariable);
    }
    if (const char* value = std::getenv(MaxMemoryVariable)) {
        // A pixel limit set above stays in force even when the memory limit is refused here.
        if (std::string problem = ReadMemoryLimit(MaxMemoryVariable, value, n); !problem.empty())
            return problem;
        SetMemoryLimit(n, MaxMemoryVariable);
    }
    return "";
}
