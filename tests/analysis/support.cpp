#include "tests/analysis/support.h"

#include "analysis/compression.h"
#include "jpeg/jpeg.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace analysistest {

std::unique_ptr<TBitmap> BitmapOf(const QImage& picture)
{
    auto b = std::make_unique<TBitmap>();
    b->SetImage(picture);
    return b;
}

std::string CjpegSwitches(int quality, const TAnalysisOptions& options)
{
    std::string s = "-quality " + std::to_string(quality) + " -baseline";
    if (options.Progressive)
        s += " -progressive";
    if (options.Grayscale)
        s += " -grayscale";
    else
        s += options.Chroma == cs444 ? " -sample 1x1" : options.Chroma == cs422 ? " -sample 2x1" : "";
    if (options.OptimizeCoding)
        s += " -optimize";
    return s;
}

std::unique_ptr<TBitmap> RoundTrip(const TBitmap& source, const TAnalysisOptions& options, int quality)
{
    TCancelFlag never;
    auto image = CompressedAt(*Source24(source), options, quality, never);
    return DecodedOf(*image, never);
}

int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

std::vector<int> ChildProcesses()
{
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // /proc/PID/stat: "PID (name) STATE PPID ...", and the name may hold spaces and parentheses.
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
            children.push_back(std::stoi(name));
    }
    return children;
}

bool NoChildLeft()
{
    int status;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace analysistest
