// The memory budget of an engine call, applied: each entry point of the engine holds a
// TAnalysisCall for its source while it runs. Internal to analysis/.
#pragma once

#include "analysis/jobs.h"

class TBitmap;

// The bytes an engine call on a picture of this many pixels holds at most on this many threads,
// its butteraugli workers included.
int64_t AnalysisBytesNeeded(int64_t pixels, unsigned threads);

// Refuses a source the analysis cannot take (empty, or too large for its budget on one thread,
// each with a one-line message) and holds the call's threads to those its budget allows.
class TAnalysisCall {
public:
    explicit TAnalysisCall(const TBitmap& source);

private:
    static unsigned Threads(const TBitmap& source);
    TThreadCap cap_;
};
