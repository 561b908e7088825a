// The read-out and suggestion texts, one set for every surface: the analysis window shows them in
// its labels, the command line prints them under its table and in its CSV and JSON. Each figure
// carries its unit and what it is measured against.
#pragma once

#include "analysis/analysis.h"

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
// "Suggested quality Q: N bytes, the lowest quality measured with ...; ... smaller than
// quality 90."
std::string SuggestionSentence(const TSuggestion& suggestion);
// The note a surface gives beside the analysis of a picture whose JPEG file the codec warned
// about (truncated or corrupt data), in the codec's own words.
std::string DamagedSourceText(const std::string& codecWarning);
// The suggested row's mark in the command line's CSV: the target met or the knee.
std::string SuggestionMark(const TSuggestion& suggestion);
