// The memory budget of an engine call, applied: each entry point of the engine holds a
// TAnalysisCall for its source while it runs. Internal to analysis/.
#pragma once

#include "analysis/jobs.h"

class TBitmap;

// Refuses a source the analysis cannot take (empty, or too large for its budget on one thread,
// each with a one-line message) and holds the call's threads to those its budget allows with the
// encoder of its settings.
class TAnalysisCall {
public:
    TAnalysisCall(const TBitmap& source, TJPEGEncoder encoder);

private:
    static unsigned Threads(const TBitmap& source, TJPEGEncoder encoder);
    TThreadCap cap_;
};
