// Each file is read as the window reads it (a name ending in ".bmp", in any case, as a Windows
// bitmap through the picture container, anything else as JPEG data), then measured by the
// analysis engine: the size curve at every quality, the butteraugli distance curve on sampled
// tiles, PSNR and SSIM of the whole picture at the qualities the distance curve measured, and the
// suggestion. A file that fails gets one line on stderr with its name and the message; the
// others still run.
#include "app/cli/analysecommand.h"

#include "analysis/analysis.h"
#include "app/shared/commandrules.h"
#include "app/shared/threadsetting.h"
#include "jpeg/jpeg.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum class TFormat { Table, Csv, Json };

struct TArguments {
    TAnalysisOptions Options;
    bool SearchSettings = false;  // --subsampling auto
    double Target = DefaultButteraugliTarget;
    TFormat Format = TFormat::Table;
    std::vector<std::string> Files;
    std::optional<unsigned> Threads;  // --threads N
    bool Help = false;
    std::string Problem;  // empty: usable
};

const char* const Usage =
    "Usage: pelorant --analyse [--progressive] [--grayscale] [--optimize] [--subsampling 420|422|444|auto]\n"
    "                          [--target D] [--format table|csv|json] [--threads N] FILE...\n";

const char* const HelpText =
    "Usage: pelorant --analyse [--progressive] [--grayscale] [--optimize] [--subsampling 420|422|444|auto]\n"
    "                          [--target D] [--format table|csv|json] [--threads N] FILE...\n"
    "\n"
    "For each picture (a .bmp file as a Windows bitmap, any other file as JPEG data) prints the\n"
    "compressed size at every quality 1 to 100 as Save As writes it, the damage at the qualities\n"
    "measured (PSNR in dB and SSIM of the whole picture against the source, butteraugli 3-norm at\n"
    "80 nits on tiles sampled across it), and the lowest quality whose butteraugli 3-norm is at most\n"
    "the target (where it is never reached, the knee of the size curve). Also spelled --analyze.\n"
    "\n"
    "  --progressive   compress progressive, as the window's Progressive box\n"
    "  --grayscale     compress to grey, as the window's Grayscale box; the source's luma is compared\n"
    "  --optimize      optimised Huffman tables, as the window's Optimise Huffman box (the same pixels\n"
    "                  in fewer bytes; progressive files always have them)\n"
    "  --subsampling S the colour's resolution, as the window's Chroma: 420, 422 or 444; auto searches\n"
    "                  all three with standard and optimised tables for the smallest file meeting the\n"
    "                  target, and prints each setting's rows\n"
    "  --target D      the butteraugli 3-norm to stay within (default 1.5); where this build has no\n"
    "                  butteraugli, an SSIM to reach (default 0.98, used for any D above 1)\n"
    "  --format F      table (default), csv or json on standard output\n"
    "  --threads N     the threads and butteraugli workers to use, 1 to 1024 (default: the\n"
    "                  processors the program may use, or PELORANT_THREADS); the figures are the same\n"
    "\n"
    "Defaults: baseline, colour, standard Huffman tables, 4:2:0 (what Save As writes for a new\n"
    "picture; the window starts with Progressive ticked, Optimise Huffman unticked, Chroma 4:2:0).\n"
    "Every output names the settings it used.\n"
    "\n"
    "Exit status: 0 when every file was analysed, 1 when one could not be, 2 for a wrong command line.\n";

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
                a.Problem = "the threads must be a whole number from 1 to " + std::to_string(MaxThreadsSet) +
                            ", not \"" + value + "\"";
                return a;
            }
        } else if (arg == "--optimize") {
            a.Options.OptimizeCoding = true;
        } else if (arg == "--target" || arg == "--format" || arg == "--subsampling") {
            if (i + 1 >= argc) {
                a.Problem = arg + " needs a value";
                return a;
            }
            const std::string value = argv[++i];
            if (arg == "--subsampling") {
                if (value == "420" || value == "422" || value == "444")
                    a.Options.Chroma = value == "420" ? cs420 : value == "422" ? cs422 : cs444;
                else if (value == "auto")
                    a.SearchSettings = true;
                else
                    a.Problem = "unknown subsampling \"" + value + "\" (420, 422, 444 or auto)";
            } else if (arg == "--format") {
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
                if (value.empty() || *end != '\0' || !std::isfinite(d) || d <= 0)
                    a.Problem = "the target must be a number above 0, not \"" + value + "\"";
                else
                    a.Target = d;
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

// The source as the window loads it.
std::unique_ptr<TBitmap> LoadSource(const std::string& fileName)
{
    auto source = std::make_unique<TBitmap>();
    if (IsBitmapFileName(fileName)) {
        TPicture picture;
        picture.LoadFromFile(fileName);
        source->Assign(picture.Bitmap());
    } else {
        TJPEGImage jpeg;
        jpeg.SetOutputDepth(od24Bit);
        jpeg.LoadFromFile(fileName);
        source->Assign(&jpeg);
    }
    return source;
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
            std::fprintf(stderr, "\r\033[K%s: %s %3d %%%s", file_.c_str(), stage.c_str(), int(f * 100),
                         note_.c_str());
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
    std::optional<double> Butteraugli;
    TAnalysisOptions Settings;  // what this row was compressed with
};

struct TFileResult {
    std::string File;
    int32_t Width = 0, Height = 0;
    std::vector<TRow> Rows;
    TSuggestion Suggestion;
    TAnalysisOptions Settings;  // the ones given, or the search's answer
    bool Searched = false;
};

// The settings' columns: "420", "422", "444" (grey: "none") and whether tables are optimised
// (progressive files always are).
std::string SubsamplingKey(const TAnalysisOptions& o)
{
    return o.Grayscale ? "none" : o.Chroma == cs444 ? "444" : o.Chroma == cs422 ? "422" : "420";
}
bool Optimised(const TAnalysisOptions& o) { return o.OptimizeCoding || o.Progressive; }

// --subsampling auto: the search's rows, each setting's known qualities with their distance, and
// PSNR and SSIM of the answer's setting at the qualities measured for it.
TFileResult AnalyseSearched(TFileResult r, const TBitmap& source, const TArguments& args)
{
    TCancelFlag never;
    TProgressLine line(r.File, int64_t(r.Width) * r.Height);
    const TSettingSearch search =
        SearchSettings(source, args.Options, args.Target, 0, never, {}, line.Stage("settings search"));
    std::vector<int> measured;
    for (const TSettingCurve& c : search.Curves)
        if (c.Options == search.Settings)
            for (const TDistancePoint& p : c.Distances)
                measured.push_back(p.Quality);
    const std::vector<TQualitySimilarity> similarity =
        MeasureSimilarityAt(source, search.Settings, measured, never, line.Stage("PSNR and SSIM"));
    line.Clear();
    const double pixels = double(r.Width) * double(r.Height);
    for (const TSettingCurve& c : search.Curves) {
        for (int q = 1; q <= 100; ++q) {
            const int64_t bytes = c.Sizes.Bytes[size_t(q)];
            if (bytes <= 0)
                continue;
            TRow row{q, bytes, double(bytes) * 8.0 / pixels, {}, {}, c.Options};
            for (const TDistancePoint& p : c.Distances)
                if (p.Quality == q && ButteraugliAvailable())
                    row.Butteraugli = p.MetricValue;
            if (c.Options == search.Settings)
                for (const TQualitySimilarity& s : similarity)
                    if (s.Quality == q)
                        row.Similarity = s.Similarity;
            r.Rows.push_back(row);
        }
    }
    r.Suggestion = search.Suggestion;
    r.Settings = search.Settings;
    r.Searched = true;
    return r;
}

TFileResult Analyse(const std::string& file, const TArguments& args)
{
    TFileResult r;
    r.File = file;
    const std::unique_ptr<TBitmap> source = LoadSource(file);
    r.Width = source->GetWidth();
    r.Height = source->GetHeight();
    r.Settings = args.Options;
    if (args.SearchSettings)
        return AnalyseSearched(std::move(r), *source, args);
    TCancelFlag never;  // the command runs to the end; Ctrl+C ends the process
    TProgressLine line(file, int64_t(r.Width) * r.Height);
    const TSizeCurve sizes = ComputeSizeCurve(*source, args.Options, never, {}, line.Stage("sizes"));
    const std::vector<TDistancePoint> distances =
        ComputeDistanceCurve(*source, args.Options, args.Target, never, line.Stage("distance curve"));
    std::vector<int> measured;
    for (const TDistancePoint& p : distances)
        measured.push_back(p.Quality);
    const std::vector<TQualitySimilarity> similarity =
        MeasureSimilarityAt(*source, args.Options, measured, never, line.Stage("PSNR and SSIM"));
    line.Clear();

    const double pixels = double(r.Width) * double(r.Height);
    for (int q = 1; q <= 100; ++q)
        r.Rows.push_back({q, sizes.Bytes[size_t(q)], double(sizes.Bytes[size_t(q)]) * 8.0 / pixels, {}, {},
                          args.Options});
    for (const TQualitySimilarity& s : similarity)
        r.Rows[size_t(s.Quality - 1)].Similarity = s.Similarity;
    if (ButteraugliAvailable())
        for (const TDistancePoint& p : distances)
            r.Rows[size_t(p.Quality - 1)].Butteraugli = p.MetricValue;
    r.Suggestion = Suggest(sizes, distances, args.Target, 0);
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

// The suggestion in words, with its units and references.
std::string SuggestionText(const TFileResult& r)
{
    const TSuggestion& s = r.Suggestion;
    std::ostringstream out;
    out << "Suggested quality " << s.Quality << ", " << EncoderSettingsText(r.Settings) << ": " << s.Bytes
        << " bytes, ";
    const std::string target =
        s.Metric == TMetric::Ssim ? "SSIM of at least " + Fixed(s.Target, 4) + " against the source"
                                  : "butteraugli 3-norm of at most " + Fixed(s.Target, 2) + " at 80 nits";
    if (s.TargetReached)
        out << "the lowest quality measured with a " << target;
    else
        out << "the knee of the size curve: no quality measured reaches a " << target;
    if (s.Metric == TMetric::Ssim)
        out << " (butteraugli is not available in this build)";
    if (r.Searched)
        out << ", searched over chroma subsampling and Huffman tables";
    out << "; " << s.SavedAgainst90 << " bytes (" << Fixed(s.PercentSmallerThan90, 1)
        << " %) smaller than quality 90" << (r.Searched ? " with the settings given." : ".");
    return out.str();
}

void PrintTable(const TFileResult& r, const TArguments& args)
{
    const TAnalysisOptions& o = args.Options;
    const std::string tables = Optimised(o) ? "optimised Huffman tables" : "standard Huffman tables";
    std::printf("%s: %d x %d pixels, %s, %s, %s\n", r.File.c_str(), r.Width, r.Height,
                o.Progressive ? "progressive" : "baseline",
                o.Grayscale ? "grey" : ("colour " + ChromaText(o.Chroma)).c_str(),
                r.Searched ? "searched: every chroma subsampling with standard and optimised tables, "
                             "each row's in its last column"
                           : tables.c_str());
    const bool distance = ButteraugliAvailable();
    std::printf("%7s %10s %10s %14s %13s %8s  %s\n", "quality", "bytes", "bits/pixel", "PSNR luma (dB)",
                "PSNR RGB (dB)", "SSIM", "butteraugli 3-norm (80 nits, sampled tiles)");
    for (const TRow& row : r.Rows) {
        std::string psnrLuma, psnrRgb, ssim, butteraugli;
        if (row.Similarity) {
            psnrLuma = Fixed(row.Similarity->PsnrLuma, 2);
            psnrRgb = Fixed(row.Similarity->PsnrRgb, 2);
            ssim = Fixed(row.Similarity->Ssim, 4);
            butteraugli = distance && row.Butteraugli ? Fixed(*row.Butteraugli, 3) : "not available";
        }
        char line[256];
        std::snprintf(line, sizeof line, "%7d %10lld %10.3f %14s %13s %8s  %s", row.Quality,
                      static_cast<long long>(row.Bytes), row.BitsPerPixel, psnrLuma.c_str(), psnrRgb.c_str(),
                      ssim.c_str(), butteraugli.c_str());
        std::string text = line;
        if (r.Searched)
            text += "  " + EncoderSettingsText(row.Settings);
        text.erase(text.find_last_not_of(' ') + 1);  // the empty columns of an unmeasured row
        std::printf("%s\n", text.c_str());
    }
    std::printf("PSNR and SSIM are of the whole picture against the source, at the qualities measured.\n");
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
    std::printf("file,quality,bytes,bits_per_pixel,psnr_luma_db,psnr_rgb_db,ssim,butteraugli_3norm_80nits,"
                "suggested,subsampling,optimized\n");
}

void PrintCsv(const TFileResult& r)
{
    for (const TRow& row : r.Rows) {
        std::string suggested;
        if (row.Quality == r.Suggestion.Quality && row.Settings == r.Settings)
            suggested = r.Suggestion.TargetReached
                            ? std::string(MetricName(r.Suggestion.Metric)) + " target met"
                            : "knee of the size curve";
        std::printf("%s,%d,%lld,%s,%s,%s,%s,%s,%s,%s,%s\n", CsvField(r.File).c_str(), row.Quality,
                    static_cast<long long>(row.Bytes), Fixed(row.BitsPerPixel, 4).c_str(),
                    row.Similarity ? Fixed(row.Similarity->PsnrLuma, 4).c_str() : "",
                    row.Similarity ? Fixed(row.Similarity->PsnrRgb, 4).c_str() : "",
                    row.Similarity ? Fixed(row.Similarity->Ssim, 6).c_str() : "",
                    row.Butteraugli ? Fixed(*row.Butteraugli, 4).c_str() : "", CsvField(suggested).c_str(),
                    SubsamplingKey(row.Settings).c_str(), Optimised(row.Settings) ? "yes" : "no");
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
    out << "{\"file\": " << JsonString(r.File) << ", \"width\": " << r.Width << ", \"height\": " << r.Height
        << ", \"progressive\": " << (args.Options.Progressive ? "true" : "false")
        << ", \"grayscale\": " << (args.Options.Grayscale ? "true" : "false")
        << ", \"subsampling\": " << JsonString(args.SearchSettings ? "auto" : SubsamplingKey(args.Options))
        << ", \"optimized\": " << (Optimised(args.Options) ? "true" : "false")
        << ", \"butteraugli_available\": " << (ButteraugliAvailable() ? "true" : "false") << ",\n  \"rows\": [";
    for (size_t i = 0; i < r.Rows.size(); ++i) {
        const TRow& row = r.Rows[i];
        out << (i ? ",\n    " : "\n    ") << "{\"quality\": " << row.Quality << ", \"bytes\": " << row.Bytes
            << ", \"bits_per_pixel\": " << Fixed(row.BitsPerPixel, 4)
            << ", \"subsampling\": " << JsonString(SubsamplingKey(row.Settings))
            << ", \"optimized\": " << (Optimised(row.Settings) ? "true" : "false");
        if (row.Similarity)
            out << ", \"psnr_luma_db\": " << JsonNumber(row.Similarity->PsnrLuma, 4)
                << ", \"psnr_rgb_db\": " << JsonNumber(row.Similarity->PsnrRgb, 4)
                << ", \"ssim\": " << Fixed(row.Similarity->Ssim, 6);
        if (row.Butteraugli)
            out << ", \"butteraugli_3norm_80nits\": " << Fixed(*row.Butteraugli, 4);
        out << "}";
    }
    const TSuggestion& s = r.Suggestion;
    out << "\n  ],\n  \"suggestion\": {\"quality\": " << s.Quality << ", \"bytes\": " << s.Bytes
        << ", \"target_reached\": " << (s.TargetReached ? "true" : "false")
        << ", \"metric\": " << JsonString(MetricName(s.Metric))
        << ", \"target\": " << Fixed(s.Target, 4) << ", \"saved_against_90\": " << s.SavedAgainst90
        << ", \"percent_smaller_than_90\": " << Fixed(s.PercentSmallerThan90, 2)
        << ", \"subsampling\": " << JsonString(SubsamplingKey(r.Settings))
        << ", \"optimized\": " << (Optimised(r.Settings) ? "true" : "false")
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
    if (args.Threads)
        SetAnalysisThreads(*args.Threads);
    bool failed = false;
    bool first = true;
    if (args.Format == TFormat::Csv)
        PrintCsvHeader();
    if (args.Format == TFormat::Json)
        std::printf("[");
    for (const std::string& file : args.Files) {
        try {
            const TFileResult r = Analyse(file, args);
            if (args.Format == TFormat::Table)
                PrintTable(r, args);
            else if (args.Format == TFormat::Csv)
                PrintCsv(r);
            else
                std::printf("%s%s", first ? "\n" : ",\n", Json(r, args).c_str());
            first = false;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pelorant: %s: %s\n", file.c_str(), e.what());
            failed = true;
        }
        std::fflush(stdout);
    }
    if (args.Format == TFormat::Json)
        std::printf("%s]\n", first ? "" : "\n");
    return failed ? 1 : 0;
}
