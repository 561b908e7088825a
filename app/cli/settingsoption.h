// The encoder settings as both command-line modes read them: --progressive, --grayscale or
// --no-grayscale (a grey source kept in colour), --optimize (the default) or --no-optimize,
// --chroma-quality C, --encoder codec|perceptual and
// --subsampling 420|422|444|auto, where auto asks for the search over chroma subsampling and
// Huffman tables (analysis/analysis.h, SearchSettings) instead of one setting, and --search for
// the wider one (progressive and chroma qualities too).
// And the target both modes aim for, read and checked once here for both: --target D (with
// --target-kind 3norm|max|ssim), --max-norm D, --ssim S, --max-bytes N, the bounds --min/--max,
// --threads N, --max-pixels N and --max-memory BYTES. The values' rules are
// app/shared/commandrules.h's, which the analysis window's box follows too.
#pragma once

#include "analysis/analysis.h"
#include "app/cli/commandline.h"

#include <optional>
#include <string>

struct TEncoderChoice {
    // The settings given; with Search, where the search starts (progressive and grey stay).
    TAnalysisOptions Options;
    bool Search = false;  // --subsampling auto, or --search
    bool Wide = false;    // --search: the wider space (TQualityRequest::Wide)
    // --no-grayscale: a grey source is compressed as a colour picture, not to grey.
    bool KeepColour = false;
    // The settings for a source: those given, compressed to grey for a grey source unless
    // KeepColour (as cjpeg compresses a grey picture).
    TAnalysisOptions For(bool greySource) const
    {
        TAnalysisOptions o = Options;
        if (greySource && !KeepColour)
            o.Grayscale = true;
        return o;
    }
};

// The settings of the command line into Choice; the problem with them, empty when none.
std::string ReadEncoderChoice(const TCommandLine& Line, TEncoderChoice& Choice);

// A service's limits on each picture: --max-pixels N and --max-memory BYTES (platform/
// picturelimits.h), each replacing its environment variable's value (app/shared/threadsetting.h).
struct TPictureLimitOptions {
    std::optional<int64_t> Pixels;
    std::optional<int64_t> MemoryBytes;
};
// Sets the limits given; those not given stay as the environment set them.
void ApplyPictureLimits(const TPictureLimitOptions& Limits);

struct TTargetOptions {
    // The target given, of any kind (a byte budget too); none when no target option was given.
    std::optional<TTarget> Target;
    std::string TargetOption;  // the option that gave it ("--max-norm"); empty with none
    // The chosen quality is kept within these.
    int Min = 1;
    int Max = 100;
    std::optional<unsigned> Threads;  // --threads N
    TPictureLimitOptions Limits;
};

// The target, bounds, threads and limits of the command line into Options; the problem with them in
// one line naming the option and the values it takes, empty when none. --target-kind alone asks for
// its kind's default value.
std::string ReadTargetOptions(const TCommandLine& Line, TTargetOptions& Options);

struct TQualityRequest;
// Where the target is met at no quality of the request's chroma subsampling, whether another
// subsampling meets it: the smallest such answer in words ("4:4:4 reaches a butteraugli 3-norm of
// at most 1.00 at 80 nits at quality 88: 412000 bytes (--subsampling 444)"), or empty.
std::string ColourLimitText(const TBitmap& Source, const TQualityRequest& Asked);
