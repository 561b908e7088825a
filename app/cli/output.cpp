/*
 * Holds the building blocks that the command-line output is made of: reading the format, quoting
 * and joining CSV, converting values for JSON, and describing threads and encoder settings in both
 * forms. Text goes out through TOutputStream, which remembers the first write error, so callers
 * can write freely and ask once at the end with Lost. TJsonList writes a JSON array through that
 * stream one member at a time. Header constants and the functions that fill their columns must
 * change together.
 */
#include "app/cli/output.h"

#include "app/shared/texts.h"

#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>

// Without the option, Format keeps the caller's value. The result is the problem in words, or
// empty when there is none.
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

// Quotes only where a comma, a quote or a line break would split the field, doubling inner quotes:
// 5" wide becomes "5"" wide", and plain text passes unchanged.
std::string CsvField(const std::string& Text)
{
    if (Text.find_first_of(",\"\r\n") == std::string::npos)
        return Text;
    std::string out = "\"";
    for (char c : Text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Formats twice: the first pass only measures, the second writes. The first pass uses up its
// argument list, hence the copy made beforehand. A format error gives a negative size and so an
// empty text.
std::string Printed(const char* Format, ...)
{
    std::va_list args, again;
    va_start(args, Format);
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, Format, args);
    va_end(args);
    std::string text(size_t(std::max(size, 0)), '\0');
    // For "%d" with 123 the size is 3 and the string has 3 characters; the limit of 4 lets the
    // terminating zero land on the one the string already keeps.
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, Format, again);
    va_end(again);
    return text;
}

// Joins without quoting, so free text must go through CsvField first. That also lets one item
// bring several columns with its own commas.
std::string CsvLine(std::initializer_list<std::string> Fields)
{
    std::string line;
    bool first = true;
    for (const std::string& field : Fields) {
        line += (first ? "" : ",") + field;
        first = false;
    }
    return line + "\n";
}

std::string CsvNumber(std::optional<double> Value, int Decimals)
{
    return Value ? Fixed(*Value, Decimals) : std::string();
}

std::string CsvYesNo(std::optional<bool> Value) { return Value ? (*Value ? "yes" : "no") : ""; }

QString JsonText(const std::string& Bytes)
{
    // Qt's UTF-8 decoder puts U+FFFD for every byte it cannot read, whatever the locale says.
    return QString::fromUtf8(Bytes.data(), qsizetype(Bytes.size()));
}

QJsonValue JsonNumber(double Value, int Decimals)
{
    // JSON has no notation for infinity or NaN, so these become null.
    if (!std::isfinite(Value))
        return QJsonValue::Null;
    // The table's digits read back: rounding the product instead would give another last digit
    // where the value lies close to half way (2.675 to two decimals, say), and the forms would
    // disagree.
    return std::strtod(Fixed(Value, Decimals).c_str(), nullptr);
}

std::string JsonDocumentText(const QJsonObject& Object, bool Indented)
{
    QByteArray text =
        QJsonDocument(Object).toJson(Indented ? QJsonDocument::Indented : QJsonDocument::Compact);
    // Qt may end the text with a line break. It is cut off so that the caller decides what
    // follows, such as the comma between list members.
    while (text.endsWith('\n'))
        text.chop(1);
    return text.toStdString();
}

void ReturnLargeBlocksWhenFreed()
{
#ifdef __GLIBC__
    // The limit is 4 MiB (4 << 20 = 4194304 bytes). Blocks from that size up are normally mapped
    // on their own, so freeing them gives the memory back to the system at once.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);  // fixed: glibc no longer raises it
#endif
}

TThreadCount ThreadCountFor(int64_t Pixels, TJPEGEncoder Encoder)
{
    return {AnalysisThreadsFor(Pixels, Encoder), AnalysisThreads()};
}

std::string ThreadCountNote(const TThreadCount& Threads)
{
    // Says something only when fewer threads ran than were available: 3 of 8 gives a note, 8 of 8
    // none, and 0 used gives none either.
    if (Threads.Used == 0 || Threads.Used >= Threads.Available)
        return "";
    return std::to_string(Threads.Used) + " of " + std::to_string(Threads.Available) +
           " threads, to stay within memory";
}

const char* const ThreadsCsvHeader = "threads,threads_available";

std::string ThreadsCsvFields(const std::optional<TThreadCount>& Threads)
{
    // The single comma keeps both columns in place, empty.
    if (!Threads)
        return ",";
    return std::to_string(Threads->Used) + "," + std::to_string(Threads->Available);
}

void AddThreadsJson(QJsonObject& Object, const TThreadCount& Threads)
{
    Object["threads"] = qint64(Threads.Used);
    Object["threads_available"] = qint64(Threads.Available);
}

// Asking for the descriptor's flags fails on a closed descriptor and writes nothing. The error is
// kept, so later writes are skipped and Lost reports it.
bool TOutputStream::Closed()
{
    if (::fcntl(::fileno(out_), F_GETFD) != -1)
        return false;
    error_ = errno ? errno : EBADF;
    return true;
}

void TOutputStream::Write(const std::string& Text)
{
    // After the first error nothing more is written, so error_ keeps the original reason.
    if (error_ == 0 && std::fputs(Text.c_str(), out_) == EOF)
        error_ = errno ? errno : EIO;
}

// Also flushes, which is why callers use it after an entry to push it out and ignore the result.
bool TOutputStream::Lost()
{
    // A write that failed inside the stream's buffer leaves its reason in errno until the next
    // call fails.
    if (error_ == 0 && (std::fflush(out_) != 0 || std::ferror(out_) != 0))
        error_ = errno ? errno : EIO;
    return error_ != 0;
}

// Returns 1 so that a caller can use it directly as its exit status.
int TOutputStream::SayLost(std::FILE* Errors, const std::string& What) const
{
    std::fprintf(Errors, "pelorant: cannot write %s: %s\n", What.c_str(),
                 std::strerror(error_ ? error_ : EIO));
    return 1;
}

// The comma goes before each member but the first, so the list needs no knowledge of which member
// is the last.
void TJsonList::Member(const std::string& Json)
{
    out_.Write((any_ ? ",\n" : "\n") + indent_ + Json);
    any_ = true;
}

void TJsonList::Close(const std::string& After) { out_.Write((any_ ? "\n]" : "]") + After); }

std::string SubsamplingName(const TAnalysisOptions& Options)
{
    return Options.Grayscale ? "none" : ChromaText(Options.Chroma);
}

// Progressive scans and the perceptual encoder count as optimised even when OptimizeCoding is off.
bool OptimisedTables(const TAnalysisOptions& Options)
{
    return Options.OptimizeCoding || Options.Progressive || Options.Encoder == ecPerceptual;
}

const char* const SettingsCsvHeader = "subsampling,optimized,progressive,grayscale,chroma_quality";
// Four commas make five empty columns, matching SettingsCsvHeader.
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
    // Both branches are wrapped in QJsonValue because the conditional needs one common type. Null
    // here stands for the same case as the empty CSV column.
    Object["chroma_quality"] = chroma != 0 ? QJsonValue(chroma) : QJsonValue(QJsonValue::Null);
}
