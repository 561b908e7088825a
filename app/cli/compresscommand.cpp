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
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What one file holds while it runs, for the batch's admission: its bytes twice (read, and in the
// JPEG class) and what its analysis holds on one thread with the file's encoder, the source's
// pixels, one thread's jobs and one butteraugli worker, by the analysis's own measured figures
// (analysis/budget.cpp; bench/README.md has the runs). The file's own encode comes after the
// analysis and holds less. Measured on an 18-megapixel photo, `--compress --target 1.0 --threads
// 1` held 282 MiB and its worker 111 with the codec, within these 407 MiB, and 479 MiB with the
// perceptual encoder, within its 834; the figures used here before (16 + 21 bytes a pixel and
// 128 MiB, the sum of every buffer's largest size) gave 791 for either.
int64_t FileMemory(const TSourceFile& file, TJPEGEncoder encoder)
{
    return 2 * file.Bytes->Size() + AnalysisBytesNeeded(file.Pixels(), 1, encoder);
}

// --in-place's hold on an input while it works on it, so that two runs over the same files never
// both compress one: an exclusive flock on the opened input, taken without waiting and let go
// when the file is done. flock, not a record lock: it locks a file opened only for reading
// (--in-place needs no right to write the input, only its folder; an exclusive F_OFD_SETLK needs
// the file open for writing), and it belongs to this open file, so the reads that open the input
// again and close it do not drop it, as they would a classic fcntl lock. Advisory: it keeps out
// another run of this program (or a tool that takes flock), nothing else.
class TInputLock {
public:
    TInputLock() = default;
    TInputLock(const TInputLock&) = delete;
    TInputLock& operator=(const TInputLock&) = delete;
    ~TInputLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // False when another run holds the input, or replaced it between its opening here and the
    // lock (the name then holds that run's new file). A file that cannot be opened or a file
    // system without locks goes on unlocked: the read says what is wrong, if anything.
    bool Take(const std::string& name)
    {
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return true;
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            return errno != EWOULDBLOCK;
        struct stat held = {}, named = {};
        return ::fstat(fd_, &held) != 0 || ::stat(name.c_str(), &named) != 0 ||
               (held.st_dev == named.st_dev && held.st_ino == named.st_ino);
    }

private:
    int fd_ = -1;
};

// What keeps an input from being replaced by JPEG data in place; empty when nothing does.
std::string InPlaceProblem(const std::string& name)
{
    if (name == "-")
        return "";
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";  // the run says why when it reads it
    uint8_t head[12] = {};
    ssize_t n = 0;
    do
        n = ::read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    const auto starts = [&](const char* magic, size_t size) {
        return n >= ssize_t(size) && std::memcmp(head, magic, size) == 0;
    };
    const char* kind = nullptr;
    if (starts("\x89PNG", 4))
        kind = "PNG";
    else if (starts("BM", 2))
        kind = "Windows bitmap";
    else if (starts("II*\0", 4) || starts("MM\0*", 4))
        kind = "TIFF";
    else if (starts("RIFF", 4) && n >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0)
        kind = "WebP";
    else if (starts("GIF8", 4))
        kind = "GIF";
    else if (!starts("\xFF\xD8\xFF", 3))
        kind = "no JPEG";
    if (kind)
        return std::string("it is ") + (kind[0] == 'n' ? "" : "a ") + kind + " file";
    std::string extension = fs::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static const char* const others[] = {".png", ".bmp", ".tif", ".tiff", ".webp", ".gif",
                                         ".ppm", ".pgm", ".pnm", ".heic", ".avif", ".jxl"};
    for (const char* other : others)
        if (extension == other)
            return "its name ends in " + extension + ", which says it is no JPEG file";
    return "";
}

// Why files cannot be written into the folder; empty when they can.
std::string FolderProblem(const std::string& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return "cannot write into the folder " + folder + ": " +
               (ec ? ec.message() : std::string(std::strerror(ENOTDIR)));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot write into the folder " + folder + ": " + std::strerror(errno);
    return "";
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
    // --in-place writes JPEG data, so only over a file that holds JPEG data under a name that says
    // so: a PNG, a bitmap or a TIFF replaced by it would be lost. All are checked before any work.
    if (s.InPlace) {
        bool refused = false;
        for (const std::string& f : s.Files) {
            const std::string problem = InPlaceProblem(f);
            if (problem.empty())
                continue;
            std::fprintf(errors,
                         "pelorant: %s: not replaced: %s; --in-place writes JPEG data only over "
                         "JPEG files: write a new file with --output-dir DIR or --suffix S\n",
                         f.c_str(), problem.c_str());
            refused = true;
        }
        if (refused)
            return 1;
    }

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

    // The output folder is made when missing, as a copy into a folder would; each folder written
    // into is checked once, before any work, so a run does not spend minutes on files it cannot
    // write.
    std::string folderProblem;
    if (!s.OutputDir.empty()) {
        std::error_code ec;
        fs::create_directories(s.OutputDir, ec);
        if (ec)
            folderProblem = "cannot make the output folder " + s.OutputDir + ": " + ec.message();
    }
    std::map<std::string, std::string> folders;
    for (size_t i = 0; i < s.Files.size(); ++i) {
        if (outputs[i] == "-" || !refusals[i].empty())
            continue;
        if (!folderProblem.empty()) {
            refusals[i] = folderProblem;
            continue;
        }
        const fs::path parent = fs::path(outputs[i]).parent_path();
        const std::string folder = parent.empty() ? "." : parent.string();
        const auto known = folders.find(folder);
        refusals[i] = known != folders.end()
                          ? known->second
                          : folders.emplace(folder, FolderProblem(folder)).first->second;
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
            TInputLock lock;
            if (s.SkipExisting && outputs[i] != "-" && fs::exists(outputs[i], ec)) {
                outcome.Status = TOutcome::SkippedExisting;
            } else if (s.InPlace && s.Files[i] != "-" && !lock.Take(s.Files[i])) {
                outcome.Status = TOutcome::SkippedInUse;
            } else {
                const TSourceFile file = ReadSourceFile(s.Files[i]);
                const int64_t need = FileMemory(file, s.Encoder.Options.Encoder);
                gate.Acquire(need);
                try {
                    outcome = CompressOne(file, outputs[i], s);
                } catch (...) {
                    gate.Release(need);
                    throw;
                }
                gate.Release(need);
            }
        } catch (const EJPEG& e) {
            // The number, as the window shows it, and the codec's own words for it.
            outcome.Status = TOutcome::Failed;
            outcome.Error = e.ReportText();
        } catch (const std::exception& e) {
            outcome.Status = TOutcome::Failed;
            outcome.Error = Errors::FailureText(e);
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
    ApplyPictureLimits(settings.Limits);
    if (settings.Encoder.Options.Encoder == ecPerceptual)
        ReturnLargeBlocksWhenFreed();
    return RunCompress(settings, stdout, stderr);
}
