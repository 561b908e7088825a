// The pieces every output of the command-line modes is written with, so that --analyse and
// --compress quote, escape and name things alike: the three forms (a table for people, CSV and
// JSON for scripts), a CSV field, JSON through Qt's own QJsonDocument, and the encoder
// settings' columns.
#pragma once

#include "analysis/analysis.h"
#include "app/cli/commandline.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdio>
#include <string>

enum class TOutputFormat { Table, Csv, Json };

// --format's value into Format (left as it is when the option was not given); the problem with
// it, empty when there is none.
std::string ReadOutputFormat(const TCommandLine& Line, TOutputFormat& Format);

// A CSV field: as it is, or quoted with its quotes doubled when it holds a comma, a quote or a
// line end. A file name goes out as its bytes.
std::string CsvField(const std::string& Text);

// Text for JSON: the bytes read as UTF-8, each byte that is no part of UTF-8 becoming U+FFFD, so
// that a file name in another encoding still gives a valid document (the CSV keeps its bytes).
QString JsonText(const std::string& Bytes);
// A number rounded to that many decimals, as the table shows it; infinity (the PSNR of identical
// pictures) has no JSON number and is null, as a figure not measured is (the CSV writes "inf").
QJsonValue JsonNumber(double Value, int Decimals);
// The object as JSON text: indented, or on one line; no newline after it.
std::string JsonDocumentText(const QJsonObject& Object, bool Indented);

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
