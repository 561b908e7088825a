// The rules of the commands that need no window: how a source file is read, which reduction a
// Scale item stands for, the read-outs' texts, and which values a target, a quality bound and a
// number of threads may take (the same for both command modes and the analysis window's box).
#pragma once

#include "analysis/target.h"

#include <cstdint>
#include <string>

// True when the extension of the name's last component (from its last ".") upper-cases to
// ".BMP": such a file is read as a Windows bitmap, any other as JPEG data.
bool IsBitmapFileName(const std::string& FileName);

// The ScaleStep for a Scale item: 0 "100%", 1 "50%", 2 "25%", 3 "12.5%"; any other index 0.
uint8_t ScaleStepFromItemIndex(int ItemIndex);

// The name Save As proposes for a picture opened from Source and saved at Quality: the source's
// name without its extension, "-q" and the quality, ".jpg" ("photo-q71.jpg"), in Folder (the
// source's own folder when Folder is empty). A source name that already ends in "-q" and a
// number (a file saved so before) has that ending replaced, not repeated.
std::string ProposedSaveName(const std::string& Source, int Quality, const std::string& Folder);

std::string QualityCaption(int Position);
std::string FilesizeCaption(int64_t Bytes);

// The values a target of a kind may take: a distance above 0, an SSIM above 0 and at most 1, a
// byte budget a whole number from 1 to HighestByteBudget. Words says so for a problem's line.
struct TTargetValueRule {
    double Above;   // the value must be greater than this
    double AtMost;  // and at most this (infinity: no upper end)
    bool Whole;     // and a whole number
    const char* Words;
};
inline constexpr double HighestByteBudget = 1e15;  // far above any JPEG file; exact as a double
TTargetValueRule TargetValueRule(TTargetKind Kind);
bool TargetValueAllowed(TTargetKind Kind, double Value);

// Reads Text as the value of Option for a target of Kind into Value. The problem, in one line
// that names the option and the values it takes ("--ssim must be an SSIM above 0 and at most 1,
// not \"98\""), or empty when the value can be used; Value is left alone then.
std::string ReadTargetValue(const std::string& Option, TTargetKind Kind, const std::string& Text,
                            double& Value);
// The same for a quality (--quality, --min, --max): a whole number from 1 to 100.
std::string ReadQualityValue(const std::string& Option, const std::string& Text, int& Quality);

// The limits a service sets on each picture (platform/picturelimits.h), read from Text for
// Option (an option or an environment variable, named in the problem): pixels a whole number from
// 1 to MaxBitmapPixels; memory a number of bytes from 1M to 1024T, whole or with one of the
// suffixes K, M, G, T (1024 each; "2G"). The problem in one line, or empty; the value is left
// alone then.
std::string ReadPixelLimit(const std::string& Option, const std::string& Text, int64_t& Pixels);
std::string ReadMemoryLimit(const std::string& Option, const std::string& Text, int64_t& Bytes);
inline constexpr int64_t LowestMemoryLimit = int64_t(1) << 20;
inline constexpr int64_t HighestMemoryLimit = int64_t(1) << 50;
