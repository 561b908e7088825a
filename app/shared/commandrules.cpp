/*
 * Turns the text of options and environment variables into checked numbers, and builds captions
 * and file names. Each reader parses the whole text, tests the range and only then writes its
 * output argument; an empty result means success, and any other is the refusal to show. Targets
 * and qualities are parsed as doubles, while the pixel and memory limits go through an integer
 * parser that detects overflow.
 */
#include "app/shared/commandrules.h"

#include <QString>

#include "platform/picturelimits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

bool IsBitmapFileName(const std::string& FileName)
{
    // The folders are cut off first so that a dot in one of them isn't taken for the extension:
    // "/a.bmp/photo" has none.
    const size_t slash = FileName.find_last_of('/');
    const std::string last = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    const size_t dot = last.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    return QString::fromStdString(last.substr(dot)).toUpper() == QLatin1String(".BMP");
}

uint8_t ScaleStepFromItemIndex(int ItemIndex)
{
    return ItemIndex >= 0 && ItemIndex <= 3 ? uint8_t(ItemIndex) : 0;
}

std::string QualityCaption(int Position) { return "Quality : " + std::to_string(Position); }

std::string FilesizeCaption(int64_t Bytes) { return "Filesize : " + std::to_string(Bytes); }

namespace {

// A number written out whole (no trailing text, not infinite or NaN); none otherwise.
std::optional<double> Number(const std::string& text)
{
    // Without this test an empty text would pass as 0, since strtod stops at once on the closing
    // null.
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // A text with no number leaves end at its first character, so it is refused here too.
    // Exponents are accepted: "7e1" is read as 70.
    if (*end != '\0' || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::string Refusal(const std::string& option, const std::string& words, const std::string& text)
{
    return option + " must be " + words + ", not \"" + text + "\"";
}

}  // namespace

TTargetValueRule TargetValueRule(TTargetKind Kind)
{
    constexpr double none = std::numeric_limits<double>::infinity();
    switch (Kind) {
    case TTargetKind::Butteraugli3Norm:
    case TTargetKind::ButteraugliMax:
        return {0, none, false, "a number above 0"};
    case TTargetKind::Ssim:
        return {0, 1, false, "an SSIM above 0 and at most 1"};
    case TTargetKind::Bytes:
        return {0, HighestByteBudget, true, "a whole number of bytes from 1 to 1000000000000000"};
    }
    return {0, none, false, "a number above 0"};
}

bool TargetValueAllowed(TTargetKind Kind, double Value)
{
    const TTargetValueRule rule = TargetValueRule(Kind);
    return std::isfinite(Value) && Value > rule.Above && Value <= rule.AtMost &&
           (!rule.Whole || Value == std::floor(Value));
}

std::string ReadTargetValue(const std::string& Option, TTargetKind Kind, const std::string& Text,
                            double& Value)
{
    const std::optional<double> d = Number(Text);
    if (!d || !TargetValueAllowed(Kind, *d))
        return Refusal(Option, TargetValueRule(Kind).Words, Text);
    Value = *d;
    return "";
}

std::string ReadQualityValue(const std::string& Option, const std::string& Text, int& Quality)
{
    const std::optional<double> d = Number(Text);
    // The range is tested before the conversion below, because converting a double that doesn't
    // fit an int is undefined.
    if (!d || *d < 1 || *d > 100 || *d != std::floor(*d))
        return Refusal(Option, "a whole number from 1 to 100", Text);
    Quality = int(*d);
    return "";
}

namespace {

// A whole number of Text with an optional binary suffix; none for anything else or an overflow.
std::optional<int64_t> WholeWithSuffix(const std::string& text, bool suffixes)
{
    int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars takes a minus sign, so negative numbers need their own test; a leading space or
    // plus sign is already an error to it.
    if (text.empty() || error != std::errc() || n < 0)
        return std::nullopt;
    const std::string rest(end, text.data() + text.size());
    if (rest.empty())
        return n;
    const std::string units = "KMGT";
    const size_t unit = rest.size() == 1 && suffixes
                            ? units.find(char(std::toupper(static_cast<unsigned char>(rest[0]))))
                            : std::string::npos;
    if (unit == std::string::npos)
        return std::nullopt;
    // The place in "KMGT" gives the power of 1024: K shifts by 10 bits, M by 20, G by 30, T by 40.
    const int shift = 10 * int(unit + 1);
    // Compared before shifting, so that the product can't overflow: with T the largest n is
    // 8388607.
    if (n > (std::numeric_limits<int64_t>::max() >> shift))
        return std::nullopt;
    return n << shift;
}

}  // namespace

std::string ReadPixelLimit(const std::string& Option, const std::string& Text, int64_t& Pixels)
{
    const std::optional<int64_t> n = WholeWithSuffix(Text, false);
    if (!n || *n < 1 || *n > MaxBitmapPixels)
        return Refusal(
            Option, "a whole number of pixels from 1 to " + std::to_string(MaxBitmapPixels), Text);
    Pixels = *n;
    return "";
}

std::string ReadMemoryLimit(const std::string& Option, const std::string& Text, int64_t& Bytes)
{
    const std::optional<int64_t> n = WholeWithSuffix(Text, true);
    // Both ends are included: "1M" gives 1048576, and "1024T" gives exactly 2 to the power 50.
    if (!n || *n < LowestMemoryLimit || *n > HighestMemoryLimit)
        return Refusal(Option, "a number of bytes from 1M to 1024T (K, M, G, T: 1024 each)", Text);
    Bytes = *n;
    return "";
}

std::string ProposedSaveName(const std::string& Source, int Quality, const std::string& Folder)
{
    const std::filesystem::path source(Source);
    std::string stem = source.stem().string();
    // Only the last "-q" counts, and only with nothing but digits after it: "photo-q71" becomes
    // "photo", while "photo-q" and "photo-q7b" stay whole.
    const size_t mark = stem.rfind("-q");
    if (mark != std::string::npos && mark + 2 < stem.size() &&
        std::all_of(stem.begin() + long(mark) + 2, stem.end(),
                    [](unsigned char c) { return std::isdigit(c); }))
        stem.erase(mark);
    // A source named "-q71.jpg" has nothing left once its ending is removed.
    if (stem.empty())
        stem = "picture";
    const std::filesystem::path folder =
        Folder.empty() ? source.parent_path() : std::filesystem::path(Folder);
    return (folder / (stem + "-q" + std::to_string(Quality) + ".jpg")).string();
}
