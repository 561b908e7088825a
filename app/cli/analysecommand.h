// The quality analysis on the command line: `pelorant --analyse [--progressive] [--grayscale]
// [--target D] [--format table|csv|json] FILE...` prints, for each file, what every quality
// costs in bytes and, where measured, in visible damage, and the quality to pick. No window and
// no display: it runs before any Qt application object exists.
//
// Its steps, each on its own: the request read from the command line (here), each file loaded as
// the window loads it (app/shared/sourcepicture.h) and measured by the analysis engine (here), and the
// report written in its form (analysewriters.h).
#pragma once

#include "app/cli/analysereport.h"
#include "app/cli/commandline.h"

#include <string>
#include <variant>

// The request of an analyse command line, or the problem with its values (a usage error).
std::variant<TAnalyseRequest, std::string> ReadAnalyseRequest(const TCommandLine& Line);

// One file loaded and measured; raises the loader's or the engine's exception when it fails.
TFileReport AnalyseFile(const std::string& FileName, const TAnalyseRequest& Request);

// Runs the command line's analysis and returns the exit status: 0 when every file was
// analysed, 1 when one could not be, 2 for values it cannot use.
int RunAnalyseCommand(const TCommandLine& Line);
