// What `pelorant --compress` prints: one line per file and a total (table), or the same as CSV
// rows or one JSON document, in the inputs' order as the outcomes become known.
#pragma once

#include "app/cli/compressfile.h"

#include <cstdio>
#include <memory>

class TCompressSummary {
public:
    // The header (CSV) or the document's start (JSON) goes out at once, unless quiet.
    TCompressSummary(const TCompressSettings& Settings, std::FILE* Out, std::FILE* Errors,
                     size_t Count);
    ~TCompressSummary();
    // One input's outcome, from any thread: printed with those before it once they are known.
    void Done(size_t Index, TOutcome Outcome);
    // The total, and the exit status: 1 when an input failed or missed its budget, else 0.
    int Finish();

private:
    class TImpl;
    std::unique_ptr<TImpl> impl_;
};
