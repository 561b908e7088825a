// Each file is read as the window reads it (a name ending in ".bmp", in any case, as a Windows
// bitmap through the picture container, anything else as JPEG data), then measured by the
// analysis engine: the size curve at every quality, the butteraugli distance curve estimated on
// sampled tiles, PSNR and SSIM of the whole picture at the qualities the distance curve measured,
// and the suggestion, checked on the whole picture unless --fast. A file that fails gets one line
// on stderr with its name and the message (a codec error with the codec's own words); the others
// still run. A file the codec warns about is analysed all the same, and its warning goes to
// stderr and into the output. Output that cannot be written is an error of its own.
#include "app/cli/analysecommand.h"

#include "analysis/analysis.h"
#include "app/shared/commandrules.h"
#include "app/shared/sourcepicture.h"
#include "app/shared/threadsetting.h"
#include "jpeg/jpeg.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

enum class TFormat { Table, Csv, Json };

struct TArguments {
    TAnalysisOptions Options;
    TTarget Target = DefaultTarget();
    bool TargetGiven = false;
    bool Fast = false;
    TFormat Format = TFormat::Table;
    std::vector<std::string> Files;
    std::optional<unsigned> Threads;  // --threads N
    bool Help = false;
    std::string Problem;  // empty: usable
};

const char* const Usage =
    "Usage: pelorant --analyse [--progressive] [--grayscale] [--optimize] [--subsampling "
    "420|422|444]\n"
    "                          [--target D | --max-norm D | --ssim S | --max-bytes N] [--fast]\n"
    "                          [--format table|csv|json] [--threads N] FILE...\n";

const char* const HelpText =
    "Usage: pelorant --analyse [--progressive] [--grayscale] [--optimize] [--subsampling "
    "420|422|444]\n"
    "                          [--target D | --max-norm D | --ssim S | --max-bytes N] [--fast]\n"
    "                          [--format table|csv|json] [--threads N] FILE...\n"
    "\n"
    "For each picture (a .bmp file as a Windows bitmap, any other file as JPEG data) prints the\n"
    "compressed size at every quality 1 to 100 as Save As writes it, the damage at the qualities\n"
    "measured (PSNR in dB and SSIM of the whole picture against the source, the butteraugli "
    "3-norm\n"
    "at 80 nits estimated on tiles sampled across it, and on the whole picture where the "
    "suggestion\n"
    "was checked), and the quality to pick: the lowest quality whose whole picture meets the "
    "target,\n"
    "with the quality below it measured and missing it (where it is never met, the knee of the "
    "size\n"
    "curve). Every measure decodes the file's bytes with the accurate DCT. Also spelled "
    "--analyze.\n"
    "\n"
    "  --progressive   compress progressive, as the window's Progressive box\n"
    "  --grayscale     compress to grey, as the window's Grayscale box; the source's luma is "
    "compared\n"
    "                  with the file's grey as a viewer shows it (all 256 levels, no dither)\n"
    "  --optimize      optimised Huffman tables, as the window's Optimise Huffman box (the same "
    "pixels\n"
    "                  in fewer bytes; progressive files always have them)\n"
    "  --subsampling S the colour's resolution, as the window's Chroma: 420, 422 or 444\n"
    "  --target D      a butteraugli 3-norm to stay within (default 1.0, visually lossless); "
    "where\n"
    "                  this build has no butteraugli, an SSIM to reach (default 0.98) takes its "
    "place\n"
    "  --max-norm D    butteraugli's largest distance (max norm) to stay within instead\n"
    "  --ssim S        an SSIM to reach instead (0 to 1; needs no butteraugli)\n"
    "  --max-bytes N   the highest quality whose exact size is at most N bytes instead\n"
    "  --fast          skip the check on the whole picture: the suggestion is an estimate\n"
    "  --format F      table (default), csv or json on standard output\n"
    "  --threads N     the threads and butteraugli workers to use, 1 to 1024 (default: the\n"
    "                  processors the program may use, or PELORANT_THREADS); the figures are the "
    "same\n"
    "\n"
    "Defaults: baseline, standard Huffman tables, 4:2:0 (what Save As writes for a new picture; "
    "the\n"
    "window starts with Progressive ticked, Optimise Huffman unticked, Chroma 4:2:0). The table's\n"
    "first line and the json name the settings used.\n"
    "\n"
    "Exit status: 0 when every file was analysed, 1 when one could not be, when the codec warned\n"
    "about one (its analysis is still printed) or when the output could not be written, 2 for a\n"
    "wrong command line.\n";

TArguments Parse(int argc, char** argv)
{
    TArguments a;
    bool filesOnly = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            a.Files.push_back(arg);
        } else if (arg == "--") {
            filesOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            a.Help = true;
        } else if (arg == "--progressive") {
            a.Options.Progressive = true;
        } else if (arg == "--grayscale") {
            a.Options.Grayscale = true;
        } else if (arg == "--threads") {
            if (i + 1 >= argc) {
                a.Problem = arg + " needs a value";
                return a;
            }
            const std::string value = argv[++i];
            a.Threads = ParseThreadCount(value);
            if (!a.Threads) {
                a.Problem = "the threads must be a whole number from 1 to " +
                            std::to_string(MaxThreadsSet) + ", not \"" + value + "\"";
                return a;
            }
        } else if (arg == "--fast") {
            a.Fast = true;
        } else if (arg == "--optimize") {
            a.Options.OptimizeCoding = true;
        } else if (arg == "--subsampling") {
            const std::string value = i + 1 < argc ? argv[++i] : "";
            if (value == "420" || value == "422" || value == "444") {
                a.Options.Chroma = value == "420" ? cs420 : value == "422" ? cs422 : cs444;
            } else {
                a.Problem = value.empty()
                                ? "--subsampling needs a value"
                                : "unknown subsampling \"" + value + "\" (420, 422 or 444)";
                return a;
            }
        } else if (arg == "--target" || arg == "--format" || arg == "--max-norm" ||
                   arg == "--ssim" || arg == "--max-bytes") {
            if (i + 1 >= argc) {
                a.Problem = arg + " needs a value";
                return a;
            }
            const std::string value = argv[++i];
            if (arg == "--format") {
                if (value == "table")
                    a.Format = TFormat::Table;
                else if (value == "csv")
                    a.Format = TFormat::Csv;
                else if (value == "json")
                    a.Format = TFormat::Json;
                else
                    a.Problem = "unknown format \"" + value + "\" (table, csv or json)";
            } else {
                char* end = nullptr;
                const double d = std::strtod(value.c_str(), &end);
                const TTargetKind kind = arg == "--max-norm"    ? TTargetKind::ButteraugliMax
                                         : arg == "--ssim"      ? TTargetKind::Ssim
                                         : arg == "--max-bytes" ? TTargetKind::Bytes
                                                                : TTargetKind::Butteraugli3Norm;
                if (a.TargetGiven)
                    a.Problem = "one target only (--target, --max-norm, --ssim or --max-bytes)";
                else if (value.empty() || *end != '\0' || !std::isfinite(d) || d <= 0)
                    a.Problem = (arg == "--target" ? std::string("the target") : arg) +
                                " must be a number above 0, not \"" + value + "\"";
                else if (kind == TTargetKind::Ssim && d > 1)
                    a.Problem = "--ssim must be at most 1, not \"" + value + "\"";
                else if (kind == TTargetKind::Bytes && (d != std::floor(d) || d > 1e15))
                    a.Problem =
                        "--max-bytes must be a whole number of bytes, not \"" + value + "\"";
                else
                    a.Target = {kind, d};
                a.TargetGiven = true;
            }
            if (!a.Problem.empty())
                return a;
        } else {
            a.Problem = "unknown option " + arg;
            return a;
        }
    }
    if (!a.Help && a.Files.empty())
        a.Problem = "no file to analyse";
    return a;
}

// The source as the window loads it; warning receives the codec's first warning about a JPEG
// file (truncated data, corrupt entropy data), empty when it gave none.
std::unique_ptr<TBitmap> LoadSource(const std::string& fileName, std::string& warning)
{
    TSourcePicture source = LoadSourceWithMetadata(fileName);
    for (const std::string& note : source.Notes)
        std::fprintf(stderr, "pelorant: %s: %s\n", fileName.c_str(), note.c_str());
    warning = source.Warning;
    return std::move(source.Picture);
}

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

struct TRow {
    int Quality = 0;
    int64_t Bytes = 0;
    double BitsPerPixel = 0;
    std::optional<TSimilarity> Similarity;
    std::optional<double> Butteraugli;       // estimated on sampled tiles
    std::optional<double> WholeButteraugli;  // measured on the whole picture by the check
    std::optional<double> WholeMax;
};

struct TFileResult {
    std::string File;
    int32_t Width = 0, Height = 0;
    std::vector<TRow> Rows;
    TSuggestion Suggestion;
    std::optional<TWholeCheck> Check;
    std::string Warning;  // the codec's warning about the file, empty when none
};

TFileResult Analyse(const std::string& file, const TArguments& args)
{
    TFileResult r;
    r.File = file;
    const std::unique_ptr<TBitmap> source = LoadSource(file, r.Warning);
    r.Width = source->GetWidth();
    r.Height = source->GetHeight();
    TCancelFlag never;  // the command runs to the end; Ctrl+C ends the process
    TProgressLine line(file, int64_t(r.Width) * r.Height);
    const TSizeCurve sizes =
        ComputeSizeCurve(*source, args.Options, never, {}, line.Stage("sizes"));
    const std::vector<TDistancePoint> distances = ComputeDistanceCurve(
        *source, args.Options, args.Target, never, line.Stage("distance curve"));
    std::vector<int> measured;
    for (const TDistancePoint& p : distances)
        measured.push_back(p.Quality);
    const std::vector<TQualitySimilarity> similarity =
        MeasureSimilarityAt(*source, args.Options, measured, never, line.Stage("PSNR and SSIM"));
    const TTarget target = UsableTarget(args.Target);
    // An SSIM target's estimate is the whole picture's SSIM at the curve's qualities.
    std::vector<TDistancePoint> estimate = distances;
    if (target.Kind == TTargetKind::Ssim && ButteraugliAvailable()) {
        estimate.clear();
        for (const TQualitySimilarity& s : similarity)
            estimate.push_back({s.Quality, s.Similarity.Ssim, 0});
    }
    if (!args.Fast && target.Kind != TTargetKind::Bytes)
        r.Check = CheckWholePicture(*source, args.Options, target, estimate, never,
                                    line.Stage("checking the suggestion on the whole picture"));
    line.Clear();

    const double pixels = double(r.Width) * double(r.Height);
    for (int q = 1; q <= 100; ++q)
        r.Rows.push_back(
            {q, sizes.Bytes[size_t(q)], double(sizes.Bytes[size_t(q)]) * 8.0 / pixels, {}, {}});
    for (const TQualitySimilarity& s : similarity)
        r.Rows[size_t(s.Quality - 1)].Similarity = s.Similarity;
    if (ButteraugliAvailable())
        for (const TDistancePoint& p : distances)
            r.Rows[size_t(p.Quality - 1)].Butteraugli = p.MetricValue;
    if (r.Check)
        for (const TWholeMeasure& m : r.Check->Measured) {
            TRow& row = r.Rows[size_t(m.Quality - 1)];
            row.Similarity = m.Similarity;
            row.WholeButteraugli = m.Butteraugli3Norm;
            row.WholeMax = m.ButteraugliMax;
        }
    r.Suggestion = Suggest(sizes, estimate, target, 0, r.Check ? &*r.Check : nullptr);
    return r;
}

std::string Fixed(double v, int decimals)
{
    if (std::isinf(v))
        return "inf";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// The suggestion in words: its kind and value, how it was decided, and what it saves.
std::string SuggestionText(const TFileResult& r)
{
    const TSuggestion& s = r.Suggestion;
    const TTarget& goal = s.Goal;
    std::ostringstream out;
    out << "Suggested quality " << s.Quality;
    if (s.Estimate)
        out << " (an estimate from sampled tiles, not checked on the whole picture)";
    out << ": " << s.Bytes << " bytes, ";
    const int decimals = goal.Kind == TTargetKind::Ssim ? 4 : 2;
    if (goal.Kind == TTargetKind::Bytes) {
        if (s.TargetReached)
            out << "the highest quality whose exact size is " << TargetText(goal);
        else
            out << "the smallest: no quality fits in " << TargetText(goal);
    } else if (s.Estimate) {
        if (s.TargetReached)
            out << "the lowest quality measured with " << TargetText(goal);
        else
            out << "the knee of the size curve: no quality measured reaches " << TargetText(goal);
    } else if (s.TargetReached) {
        out << "the lowest quality whose whole picture has " << TargetText(goal) << " ("
            << Fixed(s.Value.value_or(0), decimals);
        if (r.Check)
            for (const TWholeMeasure& m : r.Check->Measured)
                if (m.Quality == s.Quality - 1)
                    out << "; quality " << m.Quality << ": "
                        << Fixed(m.ValueOf(goal.Kind), decimals);
        out << ")";
        if (!s.Monotone)
            out << "; not monotone: a higher quality measured above the target";
    } else {
        out << "the knee of the size curve: no quality's whole picture reaches "
            << TargetText(goal);
    }
    if (!ButteraugliAvailable() && goal.Kind == TTargetKind::Ssim)
        out << " (butteraugli is not available in this build)";
    out << "; " << s.SavedAgainst90 << " bytes (" << Fixed(s.PercentSmallerThan90, 1)
        << " %) smaller than quality 90.";
    return out.str();
}

void PrintTable(const TFileResult& r, const TArguments& args)
{
    std::printf("%s: %d x %d pixels, %s%s, %s\n", r.File.c_str(), r.Width, r.Height,
                args.Options.Progressive ? "progressive" : "baseline",
                args.Options.Grayscale ? ", grey" : "", EncoderSettingsText(args.Options).c_str());
    const bool distance = ButteraugliAvailable();
    std::printf("%7s %10s %10s %14s %13s %8s  %-13s %s\n", "quality", "bytes", "bits/pixel",
                "PSNR luma (dB)", "PSNR RGB (dB)", "SSIM", "butteraugli",
                "butteraugli 3-norm / max at 80 nits, whole picture");
    std::printf("%7s %10s %10s %14s %13s %8s  %s\n", "", "", "", "", "", "", "(estimate)");
    for (const TRow& row : r.Rows) {
        std::string psnrLuma, psnrRgb, ssim, butteraugli, whole;
        if (row.Similarity) {
            psnrLuma = Fixed(row.Similarity->PsnrLuma, 2);
            psnrRgb = Fixed(row.Similarity->PsnrRgb, 2);
            ssim = Fixed(row.Similarity->Ssim, 4);
            butteraugli = !distance         ? "not available"
                          : row.Butteraugli ? Fixed(*row.Butteraugli, 3)
                                            : "";
        }
        if (row.WholeButteraugli && row.WholeMax)
            whole = Fixed(*row.WholeButteraugli, 3) + " / " + Fixed(*row.WholeMax, 2);
        char line[256];
        std::snprintf(line, sizeof line, "%7d %10lld %10.3f %14s %13s %8s  %-13s %s", row.Quality,
                      static_cast<long long>(row.Bytes), row.BitsPerPixel, psnrLuma.c_str(),
                      psnrRgb.c_str(), ssim.c_str(), butteraugli.c_str(), whole.c_str());
        std::string text = line;
        text.erase(text.find_last_not_of(' ') + 1);  // the empty columns of an unmeasured row
        std::printf("%s\n", text.c_str());
    }
    std::printf("PSNR and SSIM are of the whole picture against the source, at the qualities "
                "measured; the\n"
                "butteraugli estimate is from tiles sampled across the picture.\n");
    if (!r.Warning.empty())
        std::printf("Warning: the codec says \"%s\" about this file.\n", r.Warning.c_str());
    std::printf("%s\n\n", SuggestionText(r).c_str());
}

// CSV fields: a name with a comma, a quote or a line end is quoted, quotes doubled.
std::string CsvField(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void PrintCsvHeader()
{
    std::printf(
        "file,quality,bytes,bits_per_pixel,psnr_luma_db,psnr_rgb_db,ssim,butteraugli_3norm_80nits,"
        "suggested,butteraugli_3norm_whole,butteraugli_max_whole,warning\n");
}

void PrintCsv(const TFileResult& r)
{
    for (const TRow& row : r.Rows) {
        std::string suggested;
        const TSuggestion& s = r.Suggestion;
        if (row.Quality == s.Quality) {
            // The kind and value of the target, as the suggestion line names them.
            if (s.TargetReached)
                suggested = TargetKindName(s.Goal.Kind) + " target met: " + TargetText(s.Goal);
            else if (s.Goal.Kind == TTargetKind::Bytes)
                suggested = "smallest: no quality within " + TargetText(s.Goal);
            else
                suggested = "knee of the size curve";
            if (s.Estimate)
                suggested += " (estimate)";
        }
        std::printf(
            "%s,%d,%lld,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", CsvField(r.File).c_str(), row.Quality,
            static_cast<long long>(row.Bytes), Fixed(row.BitsPerPixel, 4).c_str(),
            row.Similarity ? Fixed(row.Similarity->PsnrLuma, 4).c_str() : "",
            row.Similarity ? Fixed(row.Similarity->PsnrRgb, 4).c_str() : "",
            row.Similarity ? Fixed(row.Similarity->Ssim, 6).c_str() : "",
            row.Butteraugli ? Fixed(*row.Butteraugli, 4).c_str() : "", CsvField(suggested).c_str(),
            row.WholeButteraugli ? Fixed(*row.WholeButteraugli, 4).c_str() : "",
            row.WholeMax ? Fixed(*row.WholeMax, 4).c_str() : "", CsvField(r.Warning).c_str());
    }
}

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A JSON number; infinity (identical pictures) has none and is written as the string "inf".
std::string JsonNumber(double v, int decimals)
{
    return std::isinf(v) ? "\"inf\"" : Fixed(v, decimals);
}

std::string Json(const TFileResult& r, const TArguments& args)
{
    std::ostringstream out;
    out << "{\"file\": " << JsonString(r.File) << ", \"width\": " << r.Width
        << ", \"height\": " << r.Height
        << ", \"progressive\": " << (args.Options.Progressive ? "true" : "false")
        << ", \"subsampling\": \""
        << (args.Options.Grayscale ? "none" : ChromaText(args.Options.Chroma)) << "\""
        << ", \"optimized\": "
        << (args.Options.OptimizeCoding || args.Options.Progressive ? "true" : "false")
        << ", \"grayscale\": " << (args.Options.Grayscale ? "true" : "false")
        << ", \"butteraugli_available\": " << (ButteraugliAvailable() ? "true" : "false");
    if (!r.Warning.empty())
        out << ", \"warning\": " << JsonString(r.Warning);
    out << ",\n  \"rows\": [";
    for (size_t i = 0; i < r.Rows.size(); ++i) {
        const TRow& row = r.Rows[i];
        out << (i ? ",\n    " : "\n    ") << "{\"quality\": " << row.Quality
            << ", \"bytes\": " << row.Bytes
            << ", \"bits_per_pixel\": " << Fixed(row.BitsPerPixel, 4);
        if (row.Similarity)
            out << ", \"psnr_luma_db\": " << JsonNumber(row.Similarity->PsnrLuma, 4)
                << ", \"psnr_rgb_db\": " << JsonNumber(row.Similarity->PsnrRgb, 4)
                << ", \"ssim\": " << Fixed(row.Similarity->Ssim, 6);
        if (row.Butteraugli)
            out << ", \"butteraugli_3norm_80nits\": " << Fixed(*row.Butteraugli, 4);
        if (row.WholeButteraugli)
            out << ", \"butteraugli_3norm_whole\": " << Fixed(*row.WholeButteraugli, 4);
        if (row.WholeMax)
            out << ", \"butteraugli_max_whole\": " << Fixed(*row.WholeMax, 4);
        out << "}";
    }
    const TSuggestion& s = r.Suggestion;
    out << "\n  ],\n  \"suggestion\": {\"quality\": " << s.Quality << ", \"bytes\": " << s.Bytes
        << ", \"target_reached\": " << (s.TargetReached ? "true" : "false")
        << ", \"metric\": " << JsonString(MetricName(s.Metric))
        << ", \"target\": " << Fixed(s.Target, 4)
        << ", \"target_kind\": " << JsonString(TargetKindKey(s.Goal.Kind))
        << ", \"estimate\": " << (s.Estimate ? "true" : "false")
        << ", \"monotone\": " << (s.Monotone ? "true" : "false");
    if (s.Value)
        out << ", \"value\": " << Fixed(*s.Value, 4);
    out << ", \"saved_against_90\": " << s.SavedAgainst90
        << ", \"percent_smaller_than_90\": " << Fixed(s.PercentSmallerThan90, 2)
        << ", \"text\": " << JsonString(SuggestionText(r)) << "}}";
    return out.str();
}

}  // namespace

int RunAnalyseCommand(int argc, char** argv)
{
    const TArguments args = Parse(argc, argv);
    if (!args.Problem.empty()) {
        std::fprintf(stderr, "pelorant: %s\n%s", args.Problem.c_str(), Usage);
        return 2;
    }
    if (args.Help) {
        std::fputs(HelpText, stdout);
        return 0;
    }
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
    if (args.Threads)
        SetAnalysisThreads(*args.Threads);
    bool failed = false;
    bool first = true;
    int writeError = 0;
    const auto outputLost = [&] {
        // A write that failed inside printf leaves its reason in errno until the next call fails.
        if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && writeError == 0)
            writeError = errno ? errno : EIO;
        return writeError != 0;
    };
    if (args.Format == TFormat::Csv)
        PrintCsvHeader();
    if (args.Format == TFormat::Json)
        std::printf("[");
    for (const std::string& file : args.Files) {
        if (outputLost())
            break;
        try {
            const TFileResult r = Analyse(file, args);
            if (!r.Warning.empty()) {
                // The analysis stands, but the picture is not what the file was meant to hold.
                std::fprintf(stderr, "pelorant: %s: %s\n", file.c_str(), r.Warning.c_str());
                failed = true;
            }
            if (args.Format == TFormat::Table)
                PrintTable(r, args);
            else if (args.Format == TFormat::Csv)
                PrintCsv(r);
            else
                std::printf("%s%s", first ? "\n" : ",\n", Json(r, args).c_str());
            first = false;
        } catch (const EJPEG& e) {
            // The number, as the window's message shows it, and the codec's own words for it.
            std::fprintf(stderr, "pelorant: %s: %s%s%s\n", file.c_str(), e.what(),
                         e.CodecText.empty() ? "" : ": ", e.CodecText.c_str());
            failed = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pelorant: %s: %s\n", file.c_str(), e.what());
            failed = true;
        }
    }
    if (args.Format == TFormat::Json && !outputLost())
        std::printf("%s]\n", first ? "" : "\n");
    if (outputLost())
        return cannotWrite(writeError);
    return failed ? 1 : 0;
}
