// The one writer module of the command-line modes: every output of --analyse and --compress is
// written with these pieces, so that the two quote, escape, round and name things alike and lose
// their output alike. The three forms (a table for people, CSV and JSON for scripts); a CSV field
// and a CSV line; JSON through Qt's own QJsonDocument, one array member at a time; the figures
// (the rounding, the missing measure, the PSNR of identical pixels); the encoder settings'
// columns; and standard output that cannot take what is written, which is status 1. What each
// command's rows hold is its own (analysewriters.cpp, compresswriters.cpp).
#pragma once

#include "analysis/analysis.h"
#include "app/cli/commandline.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

enum class TOutputFormat { Table, Csv, Json };

// --format's value into Format (left as it is when the option was not given); the problem with
// it, empty when there is none.
std::string ReadOutputFormat(const TCommandLine& Line, TOutputFormat& Format);

// A CSV field: as it is, or quoted with its quotes doubled when it holds a comma, a quote or a
// line end. A file name goes out as its bytes.
std::string CsvField(const std::string& Text);
// printf's text for the table's columns.
std::string Printed(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// The fields, each already a CSV field (or several, as SettingsCsvFields gives them), joined by
// commas, with the line end.
std::string CsvLine(std::initializer_list<std::string> Fields);

// Text for JSON: the bytes read as UTF-8, each byte that is no part of UTF-8 becoming U+FFFD, so
// that a file name in another encoding still gives a valid document (the CSV keeps its bytes).
QString JsonText(const std::string& Bytes);
// A figure in CSV and in JSON, rounded to that many decimals as the table shows it (Fixed), so
// that the three forms give the same digits. A figure not measured is an empty CSV field (and,
// as JsonNumber's caller chooses, a JSON member left out or null). Infinity (the PSNR of
// identical pictures) is "inf" in the CSV and null in JSON, which has no number for it; so is
// a NaN.
std::string CsvNumber(std::optional<double> Value, int Decimals);
QJsonValue JsonNumber(double Value, int Decimals);
// "yes", "no", or empty for none.
std::string CsvYesNo(std::optional<bool> Value);
// The object as JSON text: indented, or on one line; no newline after it.
std::string JsonDocumentText(const QJsonObject& Object, bool Indented);

// The threads a picture's analysis runs on: as many as the memory budget allows for its pixels
// (analysis.h, AnalysisThreadsFor), of those the run may use (the processors, or --threads). In
// a --compress batch the files running side by side share the run's threads besides.
struct TThreadCount {
    unsigned Used = 0;
    unsigned Available = 0;
};
TThreadCount ThreadCountFor(int64_t Pixels, TJPEGEncoder Encoder);

// For a run with the perceptual encoder, called before its first picture: blocks of 4 MiB and
// more are taken from the system and given back when freed, as glibc does with large blocks until
// it raises its threshold. The encoder's planes and coefficients are tens of megabytes freed after
// every encode; once the first such block is freed glibc keeps blocks up to 32 MiB in its heaps
// instead, where the holes left between them stay resident: an analysis of an 18-megapixel photo
// held 1,403 MiB on one thread and 695 MiB more for each further one, against 456 and 200 with
// the threshold fixed (bench/README.md). The codec's runs keep glibc's own rule, which is a little
// faster for them.
void ReturnLargeBlocksWhenFreed();
// "4 of 15 threads, to stay within memory" where the memory holds the picture to fewer than
// all; empty where it runs on all of them.
std::string ThreadCountNote(const TThreadCount& Threads);
// In the CSV: the columns threads and threads_available, after every other (empty for a row of
// no picture); in JSON, the members "threads" and "threads_available".
extern const char* const ThreadsCsvHeader;
std::string ThreadsCsvFields(const std::optional<TThreadCount>& Threads);
void AddThreadsJson(QJsonObject& Object, const TThreadCount& Threads);

// A command's standard output, written as the results become known. The first write that fails
// (a closed descriptor, a full disk) is kept with its reason, so that the command can stop work
// nobody receives and say so once.
class TOutputStream {
public:
    explicit TOutputStream(std::FILE* Out) : out_(Out) {}
    // True when the stream's descriptor is not open at all (the shell's ">&-"): then the next
    // file the program opens would take its number and receive what is written here, so a
    // command asks before it opens anything.
    bool Closed();
    void Write(const std::string& Text);
    // Flushes; true once anything written could not be delivered.
    bool Lost();
    // The one line for the failure, "pelorant: cannot write WHAT: REASON", on Errors; returns
    // the exit status it means, 1.
    int SayLost(std::FILE* Errors, const std::string& What) const;

private:
    std::FILE* out_;
    int error_ = 0;
};

// A JSON array whose members are written as each is done: Open's text (ending in "["), each
// member on a line of its own after Indent, then Close: "]" on a line of its own when a member
// was written, and the text after it.
class TJsonList {
public:
    TJsonList(TOutputStream& Out, std::string Indent) : out_(Out), indent_(std::move(Indent)) {}
    void Open(const std::string& Text) { out_.Write(Text); }
    void Member(const std::string& Json);
    void Close(const std::string& After);

private:
    TOutputStream& out_;
    std::string indent_;
    bool any_ = false;
};

// The encoder settings as the outputs name them. Subsampling: "4:2:0", "4:2:2", "4:4:4", or
// "none" for grey; optimised: the tables were made for the picture (always so for progressive).
std::string SubsamplingName(const TAnalysisOptions& Options);
bool OptimisedTables(const TAnalysisOptions& Options);
// The settings' CSV columns, in the header's order: subsampling, optimized, progressive,
// grayscale ("yes" or "no" for these three), chroma_quality (the colour table's own quality;
// empty where it follows the luma's); all empty for a row that used none.
extern const char* const SettingsCsvHeader;
std::string SettingsCsvFields(const TAnalysisOptions& Options);
extern const char* const NoSettingsCsvFields;  // ",,,,"
// The same as JSON members of the object: "subsampling", "optimized", "progressive",
// "grayscale", "chroma_quality" (null where it follows the luma's).
void AddSettingsJson(QJsonObject& Object, const TAnalysisOptions& Options);
