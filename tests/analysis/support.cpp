#include "tests/analysis/support.h"

#include "analysis/compression.h"
#include "jpeg/jpeg.h"

#include <filesystem>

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

}  // namespace analysistest
