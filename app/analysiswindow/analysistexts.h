// The analysis window's own texts, beside the ones every surface shares (app/shared/texts.h):
// what the suggestion stands on for a target of any kind, the settings search's answer, and the
// kinds of target the window offers.
#pragma once

#include "analysis/analysis.h"
#include "app/analysiswindow/qualityplot.h"

#include <string>
#include <vector>

// What the suggestion stands on for a target of any kind, checked or not: the kind and value,
// whether the whole picture was measured (and the quality below it), an estimate otherwise, and a
// curve that does not fall steadily.
std::string GoalBasisText(const TSuggestion& suggestion, const TWholeCheck* check,
                          int currentQuality);
// The kinds the target box offers here, in its order (without butteraugli: SSIM and bytes).
std::vector<TTargetKind> OfferedTargetKinds();

// The search's answer with its settings: "Suggested: quality 71, 4:4:4, optimised: 212,431
// bytes, 38 % smaller than quality 90 as saved now".
std::string SettingsSuggestionText(const TSettingSearch& search);
// The searched settings' curves for the plots, each in its colour.
std::vector<TQualityPlotSeries> SearchSeries(const TSettingSearch& search);
