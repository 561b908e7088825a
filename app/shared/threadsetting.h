// The number of the analysis's threads set by hand, and the limits on each picture: `--threads N`
// on the command line, and the environment variable PELORANT_THREADS for the window (and for the
// command when it has no
// --threads). Either replaces the processors the program may use (analysis/analysis.h).
#pragma once

#include <optional>
#include <string>

inline constexpr const char* ThreadsVariable = "PELORANT_THREADS";
inline constexpr unsigned MaxThreadsSet = 1024;

// A whole number of threads, 1 to MaxThreadsSet; none for anything else.
std::optional<unsigned> ParseThreadCount(const std::string& text);
// Applies PELORANT_THREADS when it is set. A value that is not such a number is ignored with one
// line on stderr, so a mistyped variable never stops the program.
void ApplyThreadsFromEnvironment();

// The limits a service sets on each picture (platform/picturelimits.h), for the window and for a
// command not given --max-pixels or --max-memory; values as those options take them.
inline constexpr const char* MaxPixelsVariable = "PELORANT_MAX_PIXELS";
inline constexpr const char* MaxMemoryVariable = "PELORANT_MAX_MEMORY";
// Applies those that are set. The problem with a value that is no such limit, in one line naming
// the variable, or empty: unlike a thread count, a mistyped limit stops the program (status 2),
// as ignoring it would let through the pictures it was set to stop.
std::string ApplyLimitsFromEnvironment();
