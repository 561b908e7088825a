// The encoder settings as both command-line modes read them: --progressive, --grayscale,
// --optimize (the default) or --no-optimize, --chroma-quality C and
// --subsampling 420|422|444|auto, where auto asks for the search
// over chroma subsampling and Huffman tables (analysis/analysis.h, SearchSettings) instead of one
// setting.
#pragma once

#include "analysis/analysis.h"
#include "app/cli/commandline.h"

#include <string>

struct TEncoderChoice {
    // The settings given; with Search, where the search starts (progressive and grey stay).
    TAnalysisOptions Options;
    bool Search = false;  // --subsampling auto
};

// The settings of the command line into Choice; the problem with them, empty when none.
std::string ReadEncoderChoice(const TCommandLine& Line, TEncoderChoice& Choice);

struct TQualityRequest;
// Where the target is met at no quality of the request's chroma subsampling, whether another
// subsampling meets it: the smallest such answer in words ("4:4:4 reaches a butteraugli 3-norm of
// at most 1.00 at 80 nits at quality 88: 412000 bytes (--subsampling 444)"), or empty.
std::string ColourLimitText(const TBitmap& Source, const TQualityRequest& Asked);
