// The three forms `pelorant --analyse` writes on standard output: a table for people, CSV and
// JSON for scripts, the same rows in each. A writer is given the files one at a time as they are
// analysed, so each appears as soon as it is done.
#pragma once

#include "app/cli/analysereport.h"

#include <cstdio>
#include <memory>

class TReportWriter {
public:
    virtual ~TReportWriter() = default;
    virtual void Begin() {}
    virtual void File(const TFileReport& report) = 0;
    // After the last file; a file that failed is left out and the rest stays well formed.
    virtual void End() {}
};

std::unique_ptr<TReportWriter> MakeReportWriter(const TAnalyseRequest& request, std::FILE* out);
