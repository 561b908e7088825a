// The pieces both command-line modes write with: CSV fields that a CSV reader gives back as they
// were, JSON that stays valid whatever bytes a file name holds, numbers as the table rounds them,
// and the encoder settings' columns.
#include "app/cli/output.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <limits>
#include <optional>
#include <ostream>

namespace {

// {name, the text, the field written}
struct CsvCase {
    const char* name;
    std::string text, field;
};

void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class CsvFields : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvFields, AreQuotedOnlyWhenTheyMustBe)
{
    EXPECT_EQ(CsvField(GetParam().text), GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvFields,
    ::testing::Values(CsvCase{"Plain", "photo.jpg", "photo.jpg"}, CsvCase{"Empty", "", ""},
                      CsvCase{"Comma", "a,b.jpg", "\"a,b.jpg\""},
                      CsvCase{"Quote", "say \"cheese\".jpg", "\"say \"\"cheese\"\".jpg\""},
                      CsvCase{"LineFeed", "two\nlines", "\"two\nlines\""},
                      CsvCase{"CarriageReturn", "a\rb", "\"a\rb\""},
                      CsvCase{"SpacesAndSemicolons", " a; b ", " a; b "},
                      // The bytes of a name in Latin-1 go out as they are.
                      CsvCase{"NoUtf8", "caf\xe9.jpg", "caf\xe9.jpg"}),
    [](const ::testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

// {name, the bytes, what a JSON reader gives back}
struct JsonCase {
    const char* name;
    std::string bytes;
    QString read;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonTexts : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonTexts, GiveAValidDocumentThatReadsBack)
{
    const JsonCase& c = GetParam();
    for (const bool indented : {false, true}) {
        const std::string text =
            JsonDocumentText(QJsonObject{{"file", JsonText(c.bytes)}}, indented);
        // Valid UTF-8 all through: decoding and encoding again changes no byte.
        const QByteArray bytes = QByteArray::fromStdString(text);
        EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << text;
        QJsonParseError error;
        const QJsonDocument read = QJsonDocument::fromJson(bytes, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        EXPECT_EQ(read.object()["file"].toString(), c.read) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonTexts,
    ::testing::Values(JsonCase{"Plain", "photo.jpg", "photo.jpg"},
                      JsonCase{"QuoteAndBackslash", "a\"b\\c", "a\"b\\c"},
                      JsonCase{"ControlCharacters", "tab\there\x01", "tab\there\x01"},
                      JsonCase{"Utf8", "caf\xc3\xa9.jpg", QString::fromUtf8("caf\xc3\xa9.jpg")},
                      JsonCase{"Latin1", "caf\xe9 \x93quoted\x94.jpg",
                               QStringLiteral("caf\ufffd \ufffdquoted\ufffd.jpg")},
                      JsonCase{"CutUtf8", "caf\xc3", QStringLiteral("caf\ufffd")},
                      JsonCase{"EncodedSurrogate", "\xed\xa0\x80",
                               QStringLiteral("\ufffd\ufffd\ufffd")}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

TEST(JsonNumbers, AreRoundedAsTheTableShowsThemAndInfinityIsNull)
{
    EXPECT_EQ(JsonNumber(0.123456, 4).toDouble(), 0.1235);
    EXPECT_EQ(JsonNumber(41.0, 2).toDouble(), 41.0);
    EXPECT_EQ(JsonNumber(-2.5e-7, 4).toDouble(), 0.0);
    // Identical pictures' PSNR: no number, and not a string among numbers either.
    EXPECT_TRUE(JsonNumber(std::numeric_limits<double>::infinity(), 4).isNull());
    EXPECT_TRUE(JsonNumber(std::nan(""), 4).isNull());
    // The document carries the rounded value, not a long tail of digits.
    EXPECT_EQ(JsonDocumentText(QJsonObject{{"v", JsonNumber(0.1 + 0.2, 4)}}, false), "{\"v\":0.3}");
}

// {name, the figure, decimals, its CSV field}
struct FigureCase {
    const char* name;
    std::optional<double> value;
    int decimals;
    std::string csv;
};

void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.name; }

class Figures : public ::testing::TestWithParam<FigureCase> {};

// CSV and JSON give a figure the same digits, the table's: a JSON number is what the CSV field
// reads as, null where the CSV says "inf", and no member where the CSV field is empty.
TEST_P(Figures, ReadTheSameInCsvAndJson)
{
    const FigureCase& c = GetParam();
    EXPECT_EQ(CsvNumber(c.value, c.decimals), c.csv);
    if (!c.value)
        return;
    const QJsonValue json = JsonNumber(*c.value, c.decimals);
    if (c.csv == "inf" || c.csv == "nan") {
        EXPECT_TRUE(json.isNull());
        return;
    }
    ASSERT_TRUE(json.isDouble());
    EXPECT_EQ(json.toDouble(), std::stod(c.csv));
    // On the page, too: the document's digits are the field's, short of its trailing zeros.
    std::string digits = c.csv;
    if (digits.find('.') != std::string::npos) {
        digits.erase(digits.find_last_not_of('0') + 1);
        if (digits.back() == '.')
            digits.pop_back();
    }
    EXPECT_EQ(JsonDocumentText(QJsonObject{{"v", json}}, false), "{\"v\":" + digits + "}");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Figures,
    ::testing::Values(FigureCase{"Plain", 0.123456, 4, "0.1235"},
                      FigureCase{"Whole", 41.0, 2, "41.00"},
                      // Close to half way, where rounding 267.49999... as 267.5 gave 2.68.
                      FigureCase{"NearHalfWayPercent", 2.675, 2, "2.67"},
                      FigureCase{"NearHalfWayDistance", 1.0005, 3, "1.000"},
                      FigureCase{"RoundsUpToOne", 0.99995, 4, "1.0000"},
                      // The PSNR of identical pixels.
                      FigureCase{"Infinite", std::numeric_limits<double>::infinity(), 4, "inf"},
                      FigureCase{"NotMeasured", std::nullopt, 4, ""}),
    [](const ::testing::TestParamInfo<FigureCase>& info) { return std::string(info.param.name); });

// {name, settings, the CSV columns}
struct SettingsCase {
    const char* name;
    TAnalysisOptions options;
    std::string csv;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsColumns : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsColumns, NameTheSettingsAlikeInCsvAndJson)
{
    const SettingsCase& c = GetParam();
    EXPECT_EQ(SettingsCsvFields(c.options), c.csv);
    QJsonObject json;
    AddSettingsJson(json, c.options);
    const QStringList fields = QString::fromStdString(c.csv).split(',');
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(json["subsampling"].toString(), fields[0]);
    EXPECT_EQ(json["optimized"].toBool(), fields[1] == "yes");
    EXPECT_EQ(json["progressive"].toBool(), fields[2] == "yes");
    EXPECT_EQ(json["grayscale"].toBool(), fields[3] == "yes");
    if (fields[4].isEmpty())
        EXPECT_TRUE(json["chroma_quality"].isNull());
    else
        EXPECT_EQ(json["chroma_quality"].toInt(), fields[4].toInt());
    EXPECT_EQ(QString(SettingsCsvHeader).split(',').size(), 5);
    EXPECT_EQ(std::string(NoSettingsCsvFields), ",,,,");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsColumns,
    ::testing::Values(
        SettingsCase{"Defaults", {}, "4:2:0,no,no,no,"},
        SettingsCase{"Optimised444", {false, false, true, cs444}, "4:4:4,yes,no,no,"},
        // The codec optimises every progressive file.
        SettingsCase{"Progressive422", {true, false, false, cs422}, "4:2:2,yes,yes,no,"},
        SettingsCase{
            "ChromaQuality", {false, false, true, cs420, ecCodec, 70}, "4:2:0,yes,no,no,70"},
        // Grey has no colour to subsample, nor a colour table to scale.
        SettingsCase{"Grey", {false, true, false, cs444}, "none,no,no,yes,"},
        SettingsCase{
            "GreyChromaQuality", {false, true, false, cs420, ecCodec, 70}, "none,no,no,yes,"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
