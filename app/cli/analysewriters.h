// The three forms `pelorant --analyse` writes on standard output: a table for people, CSV and
// JSON for scripts, the same rows in each, every one naming the settings it was compressed with;
// written with the command-line modes' one writer module (output.h).
// A writer is given the files one at a time as they are analysed, so each appears as soon as it
// is done.
#pragma once

#include "app/cli/analysereport.h"

#include <memory>

class TReportWriter {
public:
    virtual ~TReportWriter() = default;
    virtual void Begin() {}
    virtual void File(const TFileReport& Report) = 0;
    // After the last file; a file that failed is left out and the rest stays well formed.
    virtual void End() {}
};

// The writer of the request's form, on the command's standard output.
std::unique_ptr<TReportWriter> MakeReportWriter(const TAnalyseRequest& Request, TOutputStream& Out);

// The suggestion's sentence, as the table prints it under the rows and the JSON carries it.
std::string ReportSuggestionText(const TFileReport& Report);
