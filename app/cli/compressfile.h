// One input of `pelorant --compress`, start to end: decoded, its quality chosen (the quality
// choice, analysis/qualitychoice.h), written through the safe save, its distance measured; and
// what came of it, for the summary (compresswriters.h). Depends on nothing but the input and
// the settings.
#pragma once

#include "app/cli/compresscommand.h"
#include "app/shared/sourcepicture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TOutcome {
    // SkippedInUse: --in-place found another run working on the input.
    enum TStatus { Written, SkippedLarger, SkippedExisting, SkippedInUse, Failed };
    TStatus Status = Failed;
    std::string Input;
    std::string Output;
    int Quality = 0;
    std::string How;  // how the quality was chosen, in words
    int64_t SourceBytes = 0;
    int64_t OutputBytes = 0;         // the whole file written (or that would have been)
    int64_t MetadataBytes = 0;       // of which the kept metadata
    std::optional<double> Distance;  // of the whole picture, in DistanceKind
    TTargetKind DistanceKind = TTargetKind::Butteraugli3Norm;
    std::vector<std::string> Notes;
    std::string Error;
    bool BudgetMissed = false;  // --max-bytes: not even --min fits
    // --target: whether the file written meets it (none for --quality and --max-bytes), and when
    // it does not, why, in words; and where another chroma subsampling meets it, that setting's
    // answer.
    std::optional<bool> TargetReached;
    bool AtKnee = false;  // no quality meets the target: written at the knee of the size curve
    std::string Missed;
    std::string ColourLimit;
    std::string Warning;                  // the codec's warning about a damaged JPEG source
    TAnalysisOptions Settings;            // what the file was (or would have been) written with
    bool Searched = false;                // chosen by the search over chroma and tables
    std::optional<TThreadCount> Threads;  // those its analysis ran on, once it was decoded
    // The settings the search chose and what it searched, in words (SearchedSettingsText).
    std::string SearchedText;
};

// One input, start to end. Depends on nothing but the input and the settings.
TOutcome CompressOne(const TSourceFile& file, const std::string& output,
                     const TCompressSettings& s);
