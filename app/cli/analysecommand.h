// The quality analysis on the command line: `pelorant --analyse [options] FILE...` prints, for
// each file, what every quality costs in bytes and, where measured, in visible damage, and the
// quality to pick. No window and no display: it runs before any Qt application object exists.
//
// Its steps, each on its own: the request read from the command line's options (here), each file
// loaded as the window loads it (app/shared/sourcepicture.h) and measured by the analysis engine
// (here), and the report written in its form (analysewriters.h).
#pragma once

#include "app/cli/analysereport.h"
#include "app/cli/commandline.h"

#include <string>
#include <variant>

// The request of an analyse command line, or the problem with its values (a usage error).
std::variant<TAnalyseRequest, std::string> ReadAnalyseRequest(const TCommandLine& Line);

// One file loaded and measured; raises the loader's or the engine's exception when it fails.
// Each file is read as the window reads it, then measured: the size curve at every quality, the
// butteraugli distance curve estimated on sampled tiles, PSNR and SSIM of the whole picture at
// the qualities the distance curve measured, and the suggestion, checked on the whole picture
// unless Fast. With the search (--subsampling auto), the search over chroma subsampling and
// Huffman tables chooses the settings first, on the sampled tiles; the file is then measured with
// them as above, and the other settings' rows are those the search compressed.
TFileReport AnalyseFile(const std::string& FileName, const TAnalyseRequest& Request);

// Runs the command line's analysis and returns the exit status: 0 when every file was analysed,
// 1 when one could not be (one line on stderr with its name and the message, a codec error with
// the codec's own words; the others still run), when the codec warned about one (analysed all
// the same, its warning on stderr and in the output) or when the output could not be written, 2
// for values it cannot use.
int RunAnalyseCommand(const TCommandLine& Line);
