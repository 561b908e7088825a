// The number of the analysis's threads set by hand: `--threads N` on the command line, and the
// environment variable PELORANT_THREADS for the window (and for the command when it has no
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
