// What `pelorant --analyse` is asked and what it finds: the request read from the command line,
// and for each file its rows (one per quality and setting) and its suggestion, which the writers
// (analysewriters.h) print.
#pragma once

#include "analysis/analysis.h"
#include "app/cli/output.h"
#include "app/cli/settingsoption.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TAnalyseRequest {
    TEncoderChoice Encoder;
    TTarget Target = DefaultTarget();
    int Min = 1;  // --min/--max: the suggestion is kept within them
    int Max = 100;
    bool Fast = false;                // --fast: no check on the whole picture
    std::optional<unsigned> Threads;  // --threads N
    TPictureLimitOptions Limits;      // --max-pixels, --max-memory
    TOutputFormat Format = TOutputFormat::Table;
    std::vector<std::string> Files;
};

struct TReportRow {
    int Quality = 0;
    int64_t Bytes = 0;
    double BitsPerPixel = 0;
    TAnalysisOptions Settings;  // what the row was compressed with
    // At the qualities measured: PSNR and SSIM of the whole picture, butteraugli on the tiles.
    std::optional<TSimilarity> Similarity;
    std::optional<double> Butteraugli;
    // Measured on the whole picture by the check.
    std::optional<double> WholeButteraugli;
    std::optional<double> WholeMax;
};

struct TSettingAnswer {
    TAnalysisOptions Settings;
    TSuggestion Suggestion;
    bool Checked = false;      // measured on the whole picture; else estimated on the tiles
    int MissedAt = 0;          // left after this quality measured on the whole picture missed
    bool LeftOnSizes = false;  // left on its sizes and the order of the damage, nothing measured
};

struct TFileReport {
    std::string File;
    int32_t Width = 0, Height = 0;
    TThreadCount Threads;  // what its analysis ran on
    // The settings the suggestion is for: those given, or the search's answer.
    TAnalysisOptions Settings;
    bool Searched = false;  // --subsampling auto or --search
    // After a search, the settings it chose in words (SearchedSettingsText) and what it searched.
    std::string SearchedText;
    std::string SearchedOver;  // SearchedOverText
    // Qualities 1 to 100 with Settings; after a search, before and after them, each other
    // setting's qualities that the search compressed, in the order it searched them.
    std::vector<TReportRow> Rows;
    TSuggestion Suggestion;
    std::optional<TWholeCheck> Check;
    // After a search: each setting's own answer on the sampled tiles, in the search's order.
    std::vector<TSettingAnswer> Answers;
    std::string Warning;  // the codec's warning about the file, empty when none
    // Where the target is met at no quality of the settings and another chroma subsampling meets
    // it, that setting's answer in words (ColourLimitText); empty otherwise.
    std::string ColourLimit;
    // Where --min/--max moved the suggestion, what the target asked for: "; the target asked for
    // quality 62, raised to --min"; empty when they did not move it.
    std::string BoundNote;
};
