// Acting on the analysis: `pelorant --compress` writes each input as a JPEG file at a chosen
// quality, at the quality suggested for a target, or at the highest quality within a byte
// budget, keeping the source's metadata unless told to strip it. No window and no display.
//
// What it guarantees: it never writes over an input unless --in-place says so; every file is
// written through the program's safe save (a killed run leaves the old file or the new one,
// never part of either); each file's result is exactly what a run on that file alone gives,
// however many run beside it; a rerun with --skip-existing continues an interrupted batch.
#pragma once

#include "analysis/analysis.h"
#include "app/cli/commandline.h"
#include "app/cli/output.h"
#include "app/cli/settingsoption.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

enum class TQualityChoice { Target, Fixed, MaxBytes };

struct TCompressSettings {
    // The encoder settings, or with Encoder.Search (--subsampling auto, for a target only) those
    // the search over chroma subsampling and Huffman tables answers for each input.
    TEncoderChoice Encoder;
    TQualityChoice Choice = TQualityChoice::Target;
    int Quality = 0;       // Fixed
    TTarget Goal;          // Target: its kind and value
    int64_t MaxBytes = 0;  // MaxBytes: the whole file, metadata included
    int Min = 1;           // the chosen quality is kept within these
    int Max = 100;
    std::optional<unsigned> Threads;  // --threads N: the threads of the analysis and the batch
    TPictureLimitOptions Limits;      // --max-pixels, --max-memory
    std::string Output;               // -o: one input's file, or "-" for stdout
    std::string OutputDir;            // --output-dir
    std::string Suffix;               // --suffix, before the extension
    bool InPlace = false;
    bool SkipLarger = false;
    bool SkipExisting = false;
    bool Strip = false;     // --strip: only the ICC profile and the orientation are kept
    bool StripAll = false;  // --strip-all: nothing is kept
    // --strip-if-needed (with --max-bytes): as --strip, only where keeping the metadata would
    // lower the quality within the budget.
    bool StripIfNeeded = false;
    bool Preserve = false;  // --preserve: the input's modification time on the written file
    bool Quiet = false;
    TOutputFormat Format = TOutputFormat::Table;
    std::vector<std::string> Files;  // "-": standard input
};

// What is wrong with the settings for a run, in one phrase; empty when they can be used.
std::string CompressSettingsProblem(const TCompressSettings& Settings);

// Where an input's file goes: -o's name, the output folder with the input's name (its
// extension kept when it is a JPEG one, else ".jpg") and the suffix, the input itself for
// --in-place, or beside the input with the suffix.
std::string CompressOutputName(const TCompressSettings& Settings, const std::string& Input);

// Runs the command: the summary (or csv/json rows) on Summary, problems on Errors. Returns the
// exit status: 0 when every input was written or skipped as asked, 1 when one failed, its source
// was damaged, or its file misses the target or the budget (the file is still written).
int RunCompress(const TCompressSettings& Settings, std::FILE* Summary, std::FILE* Errors);

// The settings of a compress command line, or the problem with them (a usage error).
std::variant<TCompressSettings, std::string> ReadCompressSettings(const TCommandLine& Line);

// Runs the command line's compression. Returns the exit status (2 for settings it cannot use).
int RunCompressCommand(const TCommandLine& Line);
