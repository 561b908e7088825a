// Each file is read as the window reads it (a name ending in ".bmp", in any case, as a Windows
// bitmap through the picture container, anything else as JPEG data), then measured by the
// analysis engine: the size curve at every quality, the butteraugli distance curve on sampled
// tiles, PSNR and SSIM of the whole picture at the qualities the distance curve measured, and the
// suggestion. A file that fails gets one line on stderr with its name and the message; the
// others still run.
#include "app/cli/analysecommand.h"

#include "app/cli/analysewriters.h"
#include "app/shared/sourcepicture.h"
#include "app/shared/threadsetting.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// A progress line on stderr, only when stderr is a terminal; rewritten in place.
// A picture too large for every thread says so on it: "(4 of 15 threads, to stay within memory)".
class TProgressLine {
public:
    TProgressLine(std::string file, int64_t pixels)
        : file_(std::move(file)), shown_(isatty(STDERR_FILENO) == 1)
    {
        const unsigned threads = AnalysisThreadsFor(pixels), all = AnalysisThreads();
        if (threads > 0 && threads < all)
            note_ = " (" + std::to_string(threads) + " of " + std::to_string(all) +
                    " threads, to stay within memory)";
    }
    ~TProgressLine() { Clear(); }
    TAnalysisProgress Stage(const std::string& stage)
    {
        if (!shown_)
            return {};
        return [this, stage](double f) {
            std::fprintf(stderr, "\r\033[K%s: %s %3d %%%s", file_.c_str(), stage.c_str(),
                         int(f * 100), note_.c_str());
            std::fflush(stderr);
        };
    }
    void Clear()
    {
        if (shown_) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    std::string file_;
    bool shown_;
    std::string note_;
};

}  // namespace

std::variant<TAnalyseRequest, std::string> ReadAnalyseRequest(const TCommandLine& Line)
{
    TAnalyseRequest r;
    r.Options.Progressive = Line.IsSet("progressive");
    r.Options.Grayscale = Line.IsSet("grayscale");
    if (const auto value = Line.Value("format")) {
        if (*value == "table")
            r.Format = TReportFormat::Table;
        else if (*value == "csv")
            r.Format = TReportFormat::Csv;
        else if (*value == "json")
            r.Format = TReportFormat::Json;
        else
            return "unknown format \"" + *value + "\" (table, csv or json)";
    }
    if (const auto value = Line.Value("target")) {
        char* end = nullptr;
        const double d = std::strtod(value->c_str(), &end);
        if (value->empty() || *end != '\0' || !std::isfinite(d) || d <= 0)
            return "the target must be a number above 0, not \"" + *value + "\"";
        r.Target = d;
    }
    if (const auto value = Line.Value("threads")) {
        r.Threads = ParseThreadCount(*value);
        if (!r.Threads)
            return "the threads must be a whole number from 1 to " + std::to_string(MaxThreadsSet) +
                   ", not \"" + *value + "\"";
    }
    r.Files = Line.Files;
    return r;
}

TFileReport AnalyseFile(const std::string& FileName, const TAnalyseRequest& Request)
{
    TFileReport r;
    r.File = FileName;
    const std::unique_ptr<TBitmap> source = LoadSourceBitmap(FileName);
    r.Width = source->GetWidth();
    r.Height = source->GetHeight();
    TCancelFlag never;  // the command runs to the end; Ctrl+C ends the process
    TProgressLine line(FileName, int64_t(r.Width) * r.Height);
    const TSizeCurve sizes =
        ComputeSizeCurve(*source, Request.Options, never, {}, line.Stage("sizes"));
    const std::vector<TDistancePoint> distances = ComputeDistanceCurve(
        *source, Request.Options, Request.Target, never, line.Stage("distance curve"));
    std::vector<int> measured;
    for (const TDistancePoint& p : distances)
        measured.push_back(p.Quality);
    const std::vector<TQualitySimilarity> similarity = MeasureSimilarityAt(
        *source, Request.Options, measured, never, line.Stage("PSNR and SSIM"));
    line.Clear();

    const double pixels = double(r.Width) * double(r.Height);
    for (int q = 1; q <= 100; ++q)
        r.Rows.push_back({q, sizes.Bytes[size_t(q)],
                          double(sizes.Bytes[size_t(q)]) * 8.0 / pixels, {}, {}});
    for (const TQualitySimilarity& s : similarity)
        r.Rows[size_t(s.Quality - 1)].Similarity = s.Similarity;
    if (ButteraugliAvailable())
        for (const TDistancePoint& p : distances)
            r.Rows[size_t(p.Quality - 1)].Butteraugli = p.MetricValue;
    r.Suggestion = Suggest(sizes, distances, Request.Target, 0);
    return r;
}

int RunAnalyseCommand(const TCommandLine& Line)
{
    const auto read = ReadAnalyseRequest(Line);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        std::fputs(UsageText(Line.Mode, *problem).c_str(), stderr);
        return 2;
    }
    const TAnalyseRequest& request = std::get<TAnalyseRequest>(read);
    if (request.Threads)
        SetAnalysisThreads(*request.Threads);
    const std::unique_ptr<TReportWriter> writer = MakeReportWriter(request, stdout);
    bool failed = false;
    writer->Begin();
    for (const std::string& file : request.Files) {
        try {
            writer->File(AnalyseFile(file, request));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pelorant: %s: %s\n", file.c_str(), e.what());
            failed = true;
        }
        std::fflush(stdout);
    }
    writer->End();
    return failed ? 1 : 0;
}
