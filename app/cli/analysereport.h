// What `pelorant --analyse` asks and finds: the request read from the command line, and for each
// file its rows (one per quality) and its suggestion, which the writers print.
#pragma once

#include "analysis/analysis.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TReportFormat { Table, Csv, Json };

struct TAnalyseRequest {
    TAnalysisOptions Options;
    double Target = DefaultButteraugliTarget;
    TReportFormat Format = TReportFormat::Table;
    std::optional<unsigned> Threads;  // --threads N; none: as the program found them
    std::vector<std::string> Files;
};

struct TReportRow {
    int Quality = 0;
    int64_t Bytes = 0;
    double BitsPerPixel = 0;
    // At the qualities the distance curve measured.
    std::optional<TSimilarity> Similarity;
    std::optional<double> Butteraugli;
};

struct TFileReport {
    std::string File;
    int32_t Width = 0, Height = 0;
    std::vector<TReportRow> Rows;  // qualities 1 to 100
    TSuggestion Suggestion;
};
