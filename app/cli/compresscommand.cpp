#include "app/cli/compresscommand.h"

#include "app/cli/compressfile.h"
#include "app/cli/compresswriters.h"

#include "analysis/batch.h"
#include "analysis/qualitychoice.h"
#include "app/shared/commandrules.h"
#include "app/shared/safesave.h"
#include "app/shared/sourcepicture.h"
#include "app/shared/texts.h"
#include "jpeg/jpeg.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What one file holds at most while it runs: its bytes twice (read, and in the JPEG class), the
// picture through the chain of a preview (graphics.h), the analysis's planes and maps, and one
// butteraugli worker.
int64_t FileMemory(const TSourceFile& file)
{
    return 2 * file.Bytes->Size() + file.Pixels() * (PictureChainBytesPerPixel + 21) +
           (int64_t(128) << 20);
}

std::string PathKey(const std::string& name)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
    return ec ? name : p.string();
}

}  // namespace

int RunCompress(const TCompressSettings& s, std::FILE* summaryStream, std::FILE* errors)
{
    // With the file on standard output, the summary goes with the problems.
    std::FILE* out = s.Output == "-" ? errors : summaryStream;
    TCompressSummary summary(s, out, errors, s.Files.size());

    // Every output decided first: one that is an input (without --in-place), or that another
    // input also writes, is refused before anything is written.
    std::vector<std::string> outputs;
    std::map<std::string, size_t> inputs;
    for (size_t i = 0; i < s.Files.size(); ++i)
        if (s.Files[i] != "-")
            inputs.emplace(PathKey(s.Files[i]), i);
    std::vector<std::string> refusals(s.Files.size());
    std::map<std::string, size_t> written;
    for (size_t i = 0; i < s.Files.size(); ++i) {
        outputs.push_back(CompressOutputName(s, s.Files[i]));
        if (outputs[i] == "-")
            continue;
        const std::string key = PathKey(outputs[i]);
        const auto input = inputs.find(key);
        if (input != inputs.end() && !(s.InPlace && input->second == i))
            refusals[i] = outputs[i] + " is an input; only --in-place writes over inputs";
        else if (!written.emplace(key, i).second)
            refusals[i] = outputs[i] + " is written for " + s.Files[written[key]] + " already";
    }

    // The output folder is made when missing, as a copy into a folder would.
    if (!s.OutputDir.empty()) {
        std::error_code ec;
        fs::create_directories(s.OutputDir, ec);
    }
    TMemoryGate gate(AnalysisMemoryBudget());
    auto run = [&](size_t i) {
        TOutcome outcome;
        outcome.Input = s.Files[i];
        outcome.Output = outputs[i];
        try {
            if (!refusals[i].empty())
                throw Exception(refusals[i]);
            std::error_code ec;
            if (s.SkipExisting && outputs[i] != "-" && fs::exists(outputs[i], ec)) {
                outcome.Status = TOutcome::SkippedExisting;
            } else {
                const TSourceFile file = ReadSourceFile(s.Files[i]);
                const int64_t need = FileMemory(file);
                gate.Acquire(need);
                try {
                    outcome = CompressOne(file, outputs[i], s);
                } catch (...) {
                    gate.Release(need);
                    throw;
                }
                gate.Release(need);
            }
        } catch (const std::exception& e) {
            outcome.Status = TOutcome::Failed;
            outcome.Error = e.what();
        }
        summary.Done(i, std::move(outcome));
    };
    // A file's result does not depend on the threads it runs on, so it is what a run on that
    // file alone gives.
    RunBatch(s.Files.size(), AnalysisThreads(), run);
    return summary.Finish();
}

int RunCompressCommand(const TCommandLine& Line)
{
    const auto read = ReadCompressSettings(Line);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        std::fputs(UsageText(Line.Mode, *problem).c_str(), stderr);
        return 2;
    }
    const TCompressSettings& settings = std::get<TCompressSettings>(read);
    if (settings.Threads)
        SetAnalysisThreads(*settings.Threads);
    return RunCompress(settings, stdout, stderr);
}
