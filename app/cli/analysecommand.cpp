#include "app/cli/analysecommand.h"

#include "app/cli/analysewriters.h"
#include "app/shared/sourcepicture.h"
#include "app/shared/threadsetting.h"
#include "jpeg/jpeg.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// The value of a target option: a number above 0, an SSIM at most 1, a whole number of bytes.
std::string ReadTarget(const std::string& option, TTargetKind kind, const std::string& value,
                       TTarget& target)
{
    char* end = nullptr;
    const double d = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !std::isfinite(d) || d <= 0)
        return (option == "target" ? std::string("the target") : "--" + option) +
               " must be a number above 0, not \"" + value + "\"";
    if (kind == TTargetKind::Ssim && d > 1)
        return "--ssim must be at most 1, not \"" + value + "\"";
    if (kind == TTargetKind::Bytes && (d != std::floor(d) || d > 1e15))
        return "--max-bytes must be a whole number of bytes, not \"" + value + "\"";
    target = {kind, d};
    return "";
}

// Rows of one setting at every quality it has a size for.
void AddRows(std::vector<TReportRow>& rows, const TAnalysisOptions& settings,
             const TSizeCurve& sizes, const std::vector<TDistancePoint>& distances, double pixels)
{
    for (int q = 1; q <= 100; ++q) {
        const int64_t bytes = sizes.Bytes[size_t(q)];
        if (bytes <= 0)
            continue;
        TReportRow row;
        row.Quality = q;
        row.Bytes = bytes;
        row.BitsPerPixel = double(bytes) * 8.0 / pixels;
        row.Settings = settings;
        if (ButteraugliAvailable())
            for (const TDistancePoint& p : distances)
                if (p.Quality == q)
                    row.Butteraugli = p.MetricValue;
        rows.push_back(row);
    }
}

}  // namespace

std::variant<TAnalyseRequest, std::string> ReadAnalyseRequest(const TCommandLine& Line)
{
    TAnalyseRequest r;
    std::string problem = ReadEncoderChoice(Line, r.Encoder);
    if (problem.empty())
        problem = ReadOutputFormat(Line, r.Format);
    if (!problem.empty())
        return problem;
    r.Fast = Line.IsSet("fast");
    if (const auto value = Line.Value("threads")) {
        r.Threads = ParseThreadCount(*value);
        if (!r.Threads)
            return "the threads must be a whole number from 1 to " + std::to_string(MaxThreadsSet) +
                   ", not \"" + *value + "\"";
    }
    const std::pair<const char*, TTargetKind> targets[] = {
        {"target", TTargetKind::Butteraugli3Norm},
        {"max-norm", TTargetKind::ButteraugliMax},
        {"ssim", TTargetKind::Ssim},
        {"max-bytes", TTargetKind::Bytes}};
    bool given = false;
    for (const auto& [option, kind] : targets) {
        const std::optional<std::string> value = Line.Value(option);
        if (!value)
            continue;
        if (given)
            return std::string("one target only (--target, --max-norm, --ssim or --max-bytes)");
        given = true;
        problem = ReadTarget(option, kind, *value, r.Target);
        if (!problem.empty())
            return problem;
    }
    r.Files = Line.Files;
    return r;
}

TFileReport AnalyseFile(const std::string& FileName, const TAnalyseRequest& Request)
{
    TFileReport r;
    r.File = FileName;
    TSourcePicture loaded = LoadSourceWithMetadata(FileName);
    for (const std::string& note : loaded.Notes)
        std::fprintf(stderr, "pelorant: %s: %s\n", FileName.c_str(), note.c_str());
    r.Warning = loaded.Warning;
    const std::unique_ptr<TBitmap> source = std::move(loaded.Picture);
    r.Width = source->GetWidth();
    r.Height = source->GetHeight();
    r.Settings = Request.Encoder.Options;
    const double pixels = double(r.Width) * double(r.Height);
    TCancelFlag never;  // the command runs to the end; Ctrl+C ends the process
    TProgressLine line(FileName, int64_t(r.Width) * r.Height);

    // The search chooses the settings on the sampled tiles; its curve of the answer's chroma is
    // the distance curve below.
    std::optional<TSettingSearch> search;
    std::vector<TDistancePoint> distances;
    if (Request.Encoder.Search) {
        search = SearchEncoderSettings(*source, Request.Encoder.Options, Request.Target,
                                       line.Stage("settings search"));
        r.Settings = search->Settings;
        r.Searched = true;
        for (const TSettingCurve& c : search->Curves) {
            r.Answers.push_back({c.Options, c.Suggestion});
            if (c.Options == r.Settings)
                distances = c.Distances;
        }
    }

    const TSizeCurve sizes = ComputeSizeCurve(*source, r.Settings, never, {}, line.Stage("sizes"));
    if (distances.empty())
        distances = ComputeDistanceCurve(*source, r.Settings, Request.Target, never,
                                         line.Stage("distance curve"));
    std::vector<int> measured;
    for (const TDistancePoint& p : distances)
        measured.push_back(p.Quality);
    const std::vector<TQualitySimilarity> similarity =
        MeasureSimilarityAt(*source, r.Settings, measured, never, line.Stage("PSNR and SSIM"));
    const TTarget target = UsableTarget(Request.Target);
    // An SSIM target's estimate is the whole picture's SSIM at the curve's qualities.
    std::vector<TDistancePoint> estimate = distances;
    if (target.Kind == TTargetKind::Ssim && ButteraugliAvailable()) {
        estimate.clear();
        for (const TQualitySimilarity& s : similarity)
            estimate.push_back({s.Quality, s.Similarity.Ssim, 0});
    }
    if (!Request.Fast && target.Kind != TTargetKind::Bytes)
        r.Check = CheckWholePicture(*source, r.Settings, target, estimate, never,
                                    line.Stage("checking the suggestion on the whole picture"));
    line.Clear();

    // The rows: the suggestion's settings at every quality, in the place of their curve among
    // the search's.
    std::vector<TReportRow> own;
    AddRows(own, r.Settings, sizes, distances, pixels);
    const auto rowAt = [&own](int quality) -> TReportRow* {
        for (TReportRow& row : own)
            if (row.Quality == quality)
                return &row;
        return nullptr;
    };
    for (const TQualitySimilarity& s : similarity)
        if (TReportRow* row = rowAt(s.Quality))
            row->Similarity = s.Similarity;
    if (r.Check)
        for (const TWholeMeasure& m : r.Check->Measured)
            if (TReportRow* row = rowAt(m.Quality)) {
                row->Similarity = m.Similarity;
                row->WholeButteraugli = m.Butteraugli3Norm;
                row->WholeMax = m.ButteraugliMax;
            }
    if (search) {
        for (const TSettingCurve& c : search->Curves)
            if (c.Options == r.Settings)
                r.Rows.insert(r.Rows.end(), own.begin(), own.end());
            else
                AddRows(r.Rows, c.Options, c.Sizes, c.Distances, pixels);
    } else {
        r.Rows = std::move(own);
    }

    r.Suggestion = Suggest(sizes, estimate, target, 0, r.Check ? &*r.Check : nullptr);
    if (search) {
        // What the answer saves against quality 90 as the settings given write it.
        TSuggestion& s = r.Suggestion;
        s.SavedAgainst90 = search->BytesAt90Now - s.Bytes;
        s.PercentSmallerThan90 = search->BytesAt90Now > 0 ? 100.0 * double(s.SavedAgainst90) /
                                                                double(search->BytesAt90Now)
                                                          : 0.0;
    }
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
    // Standard output that cannot take the analysis (closed, a full disk) is an error of its own:
    // one line, status 1, and no more work for output nobody receives. A closed descriptor is
    // refused before anything else opens a file: the next descriptor opened would be number 1,
    // and the analysis would go into it (a pipe to a butteraugli worker, say).
    const auto cannotWrite = [](int error) {
        std::fprintf(stderr, "pelorant: cannot write the analysis to standard output: %s\n",
                     error ? std::strerror(error) : "write error");
        return 1;
    };
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1)
        return cannotWrite(errno);
    if (request.Threads)
        SetAnalysisThreads(*request.Threads);
    bool failed = false;
    int writeError = 0;
    const auto outputLost = [&] {
        // A write that failed inside printf leaves its reason in errno until the next call fails.
        if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && writeError == 0)
            writeError = errno ? errno : EIO;
        return writeError != 0;
    };
    const std::unique_ptr<TReportWriter> writer = MakeReportWriter(request, stdout);
    writer->Begin();
    for (const std::string& file : request.Files) {
        if (outputLost())
            break;
        try {
            const TFileReport r = AnalyseFile(file, request);
            if (!r.Warning.empty()) {
                // The analysis stands, but the picture is not what the file was meant to hold.
                std::fprintf(stderr, "pelorant: %s: %s\n", file.c_str(), r.Warning.c_str());
                failed = true;
            }
            writer->File(r);
        } catch (const EJPEG& e) {
            // The number, as the window's message shows it, and the codec's own words for it.
            std::fprintf(stderr, "pelorant: %s: %s%s%s\n", file.c_str(), e.what(),
                         e.CodecText.empty() ? "" : ": ", e.CodecText.c_str());
            failed = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pelorant: %s: %s\n", file.c_str(),
                         Errors::FailureText(e).c_str());
            failed = true;
        }
    }
    if (!outputLost())
        writer->End();
    if (outputLost())
        return cannotWrite(writeError);
    return failed ? 1 : 0;
}
