// The read-out and suggestion texts, one set for every surface: the analysis window shows them in
// its labels, the command line prints them under its table and in its CSV and JSON. Each figure
// carries its unit and what it is measured against.
#pragma once

#include "analysis/analysis.h"

#include <optional>
#include <string>
#include <vector>

// The value with that many decimals; "inf" for an infinite one.
std::string Fixed(double value, int decimals);
// A PSNR: "N.NN dB", or "infinite (identical)".
std::string Decibels(double value);

// The read-outs as the window shows them, each with its unit and reference.
std::vector<std::string> ReadoutLines(const TReadouts& readouts);

// "Suggested: Q (N bytes, P % smaller than quality 90)", the window's caption.
std::string SuggestionText(const TSuggestion& suggestion);
// What the suggestion stands on: the target met, or the knee where it is never met; with the
// bytes against the current quality when there is one (1 to 100).
std::string SuggestionBasisText(const TSuggestion& suggestion, int currentQuality);
// That clause alone, "; N bytes less than the current quality Q", or nothing when there is no
// current quality (outside 1 to 100).
std::string SavedAgainstCurrentText(const TSuggestion& suggestion, int currentQuality);
// The suggestion in one sentence with its units and references, as the command line prints it:
// "Suggested quality Q: N bytes, the lowest quality whose whole picture has ... (V; quality
// Q-1: W); ... smaller than quality 90." How it was decided: checked on the whole picture (with
// the value at the quality below when it was measured: valueBelow) or an estimate, the target met
// or the knee. Searched names the settings a search over them chose ("Suggested quality Q,
// 4:4:4, optimised: ..."), whose savings are against quality 90 with the settings given;
// searchedOver, what the search searched.
std::string
SuggestionSentence(const TSuggestion& suggestion, std::optional<double> valueBelow = std::nullopt,
                   const TAnalysisOptions* searched = nullptr,
                   const std::string& searchedOver = "chroma subsampling and Huffman tables");
// The note a surface gives beside the analysis of a picture whose JPEG file the codec warned
// about (truncated or corrupt data), in the codec's own words.
std::string DamagedSourceText(const std::string& codecWarning);
// The suggested row's mark in the command line's CSV: the target's kind and value met, the
// smallest quality where no quality fits a byte budget, or the knee; "(estimate)" after it when
// it was not checked on the whole picture.
std::string SuggestionMark(const TSuggestion& suggestion);

// Where the checked answer is the quality the source's JPEG tables were scaled for: "the source
// was saved at 85; compressing at 85 again changes almost nothing"; else empty.
std::string SourceQualityNote(const TSuggestion& suggestion);
