#include "app/cli/analysewriters.h"

#include "app/shared/texts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

class TTableWriter : public TReportWriter {
public:
    TTableWriter(const TAnalyseRequest& request, std::FILE* out) : request_(request), out_(out) {}

    void File(const TFileReport& r) override
    {
        std::fprintf(out_, "%s: %d x %d pixels, %s%s\n", r.File.c_str(), r.Width, r.Height,
                     request_.Options.Progressive ? "progressive" : "baseline",
                     request_.Options.Grayscale ? ", grey" : "");
        const bool distance = ButteraugliAvailable();
        std::fprintf(out_, "%7s %10s %10s %14s %13s %8s  %s\n", "quality", "bytes", "bits/pixel",
                     "PSNR luma (dB)", "PSNR RGB (dB)", "SSIM",
                     "butteraugli 3-norm (80 nits, sampled tiles)");
        for (const TReportRow& row : r.Rows) {
            std::string psnrLuma, psnrRgb, ssim, butteraugli;
            if (row.Similarity) {
                psnrLuma = Fixed(row.Similarity->PsnrLuma, 2);
                psnrRgb = Fixed(row.Similarity->PsnrRgb, 2);
                ssim = Fixed(row.Similarity->Ssim, 4);
                butteraugli =
                    distance && row.Butteraugli ? Fixed(*row.Butteraugli, 3) : "not available";
            }
            char line[256];
            std::snprintf(line, sizeof line, "%7d %10lld %10.3f %14s %13s %8s  %s", row.Quality,
                          static_cast<long long>(row.Bytes), row.BitsPerPixel, psnrLuma.c_str(),
                          psnrRgb.c_str(), ssim.c_str(), butteraugli.c_str());
            std::string text = line;
            text.erase(text.find_last_not_of(' ') + 1);  // the empty columns of an unmeasured row
            std::fprintf(out_, "%s\n", text.c_str());
        }
        std::fprintf(out_, "PSNR and SSIM are of the whole picture against the source, at the "
                           "qualities measured.\n");
        std::fprintf(out_, "%s\n\n", SuggestionSentence(r.Suggestion).c_str());
    }

private:
    const TAnalyseRequest& request_;
    std::FILE* out_;
};

// CSV fields: a name with a comma, a quote or a line end is quoted, quotes doubled. The file
// name goes out as its bytes.
std::string CsvField(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

class TCsvWriter : public TReportWriter {
public:
    explicit TCsvWriter(std::FILE* out) : out_(out) {}

    void Begin() override
    {
        std::fprintf(out_, "file,quality,bytes,bits_per_pixel,psnr_luma_db,psnr_rgb_db,ssim,"
                           "butteraugli_3norm_80nits,suggested\n");
    }

    void File(const TFileReport& r) override
    {
        for (const TReportRow& row : r.Rows) {
            const std::string suggested =
                row.Quality == r.Suggestion.Quality ? SuggestionMark(r.Suggestion) : "";
            const auto& s = row.Similarity;
            std::fprintf(out_, "%s,%d,%lld,%s,%s,%s,%s,%s,%s\n", CsvField(r.File).c_str(),
                         row.Quality, static_cast<long long>(row.Bytes),
                         Fixed(row.BitsPerPixel, 4).c_str(), s ? Fixed(s->PsnrLuma, 4).c_str() : "",
                         s ? Fixed(s->PsnrRgb, 4).c_str() : "", s ? Fixed(s->Ssim, 6).c_str() : "",
                         row.Butteraugli ? Fixed(*row.Butteraugli, 4).c_str() : "",
                         CsvField(suggested).c_str());
        }
    }

private:
    std::FILE* out_;
};

// A number rounded to that many decimals, as the table shows it; infinity (identical pictures)
// has no JSON number and is the string "inf".
QJsonValue Rounded(double v, int decimals)
{
    if (std::isinf(v))
        return QStringLiteral("inf");
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

// The array of files, one object on one line each, written as each file is done.
class TJsonWriter : public TReportWriter {
public:
    TJsonWriter(const TAnalyseRequest& request, std::FILE* out) : request_(request), out_(out) {}

    void Begin() override { std::fprintf(out_, "["); }

    void File(const TFileReport& r) override
    {
        QJsonArray rows;
        for (const TReportRow& row : r.Rows) {
            QJsonObject o{{"quality", row.Quality},
                          {"bytes", qint64(row.Bytes)},
                          {"bits_per_pixel", Rounded(row.BitsPerPixel, 4)}};
            if (row.Similarity) {
                o["psnr_luma_db"] = Rounded(row.Similarity->PsnrLuma, 4);
                o["psnr_rgb_db"] = Rounded(row.Similarity->PsnrRgb, 4);
                o["ssim"] = Rounded(row.Similarity->Ssim, 6);
            }
            if (row.Butteraugli)
                o["butteraugli_3norm_80nits"] = Rounded(*row.Butteraugli, 4);
            rows.append(o);
        }
        const TSuggestion& s = r.Suggestion;
        const QJsonObject suggestion{{"quality", s.Quality},
                                     {"bytes", qint64(s.Bytes)},
                                     {"target_reached", s.TargetReached},
                                     {"metric", QString::fromUtf8(MetricName(s.Metric))},
                                     {"target", Rounded(s.Target, 4)},
                                     {"saved_against_90", qint64(s.SavedAgainst90)},
                                     {"percent_smaller_than_90", Rounded(s.PercentSmallerThan90, 2)},
                                     {"text", Text(SuggestionSentence(s))}};
        // The name as the file system's bytes decode; bytes that are no UTF-8 become U+FFFD, so
        // the document stays valid JSON.
        const QJsonObject file{{"file", QFile::decodeName(QByteArray::fromStdString(r.File))},
                               {"width", r.Width},
                               {"height", r.Height},
                               {"progressive", request_.Options.Progressive},
                               {"grayscale", request_.Options.Grayscale},
                               {"butteraugli_available", ButteraugliAvailable()},
                               {"rows", rows},
                               {"suggestion", suggestion}};
        const QByteArray json = QJsonDocument(file).toJson(QJsonDocument::Compact);
        std::fprintf(out_, "%s", first_ ? "\n" : ",\n");
        std::fwrite(json.constData(), 1, size_t(json.size()), out_);
        first_ = false;
    }

    void End() override { std::fprintf(out_, "%s]\n", first_ ? "" : "\n"); }

private:
    const TAnalyseRequest& request_;
    std::FILE* out_;
    bool first_ = true;
};

}  // namespace

std::unique_ptr<TReportWriter> MakeReportWriter(const TAnalyseRequest& request, std::FILE* out)
{
    switch (request.Format) {
    case TReportFormat::Csv:
        return std::make_unique<TCsvWriter>(out);
    case TReportFormat::Json:
        return std::make_unique<TJsonWriter>(request, out);
    case TReportFormat::Table:
        break;
    }
    return std::make_unique<TTableWriter>(request, out);
}
