#include "app/cli/output.h"

#include <QJsonDocument>

#include <cmath>

std::string ReadOutputFormat(const TCommandLine& Line, TOutputFormat& Format)
{
    const std::optional<std::string> value = Line.Value("format");
    if (!value)
        return "";
    if (*value == "table")
        Format = TOutputFormat::Table;
    else if (*value == "csv")
        Format = TOutputFormat::Csv;
    else if (*value == "json")
        Format = TOutputFormat::Json;
    else
        return "unknown format \"" + *value + "\" (table, csv or json)";
    return "";
}

std::string CsvField(const std::string& Text)
{
    if (Text.find_first_of(",\"\r\n") == std::string::npos)
        return Text;
    std::string out = "\"";
    for (char c : Text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

QString JsonText(const std::string& Bytes)
{
    // Qt's UTF-8 decoder puts U+FFFD for every byte it cannot read, whatever the locale says.
    return QString::fromUtf8(Bytes.data(), qsizetype(Bytes.size()));
}

QJsonValue JsonNumber(double Value, int Decimals)
{
    if (!std::isfinite(Value))
        return QJsonValue::Null;
    const double scale = std::pow(10.0, Decimals);
    return std::round(Value * scale) / scale;
}

std::string JsonDocumentText(const QJsonObject& Object, bool Indented)
{
    QByteArray text =
        QJsonDocument(Object).toJson(Indented ? QJsonDocument::Indented : QJsonDocument::Compact);
    while (text.endsWith('\n'))
        text.chop(1);
    return text.toStdString();
}

std::string SubsamplingName(const TAnalysisOptions& Options)
{
    return Options.Grayscale ? "none" : ChromaText(Options.Chroma);
}

bool OptimisedTables(const TAnalysisOptions& Options)
{
    return Options.OptimizeCoding || Options.Progressive || Options.Encoder == ecPerceptual;
}

const char* const SettingsCsvHeader = "subsampling,optimized,progressive,grayscale,chroma_quality";
const char* const NoSettingsCsvFields = ",,,,";

// The colour table's own quality, or none: grey has no colour table, and 0 follows the luma's.
int OwnChromaQuality(const TAnalysisOptions& Options)
{
    return Options.Grayscale ? 0 : Options.ChromaQuality;
}

std::string SettingsCsvFields(const TAnalysisOptions& Options)
{
    const auto yes = [](bool b) { return std::string(b ? "yes" : "no"); };
    const int chroma = OwnChromaQuality(Options);
    return SubsamplingName(Options) + "," + yes(OptimisedTables(Options)) + "," +
           yes(Options.Progressive) + "," + yes(Options.Grayscale) + "," +
           (chroma != 0 ? std::to_string(chroma) : "");
}

void AddSettingsJson(QJsonObject& Object, const TAnalysisOptions& Options)
{
    Object["subsampling"] = QString::fromStdString(SubsamplingName(Options));
    Object["optimized"] = OptimisedTables(Options);
    Object["progressive"] = Options.Progressive;
    Object["grayscale"] = Options.Grayscale;
    Object["encoder"] = Options.Encoder == ecPerceptual ? "perceptual" : "codec";
    const int chroma = OwnChromaQuality(Options);
    Object["chroma_quality"] = chroma != 0 ? QJsonValue(chroma) : QJsonValue(QJsonValue::Null);
}
