// What the settings searches cost against one setting's analysis, counted in the engine's own work
// (AnalysisWorkDone: encodes, and the pixels butteraugli compared) and timed in the same run: each
// picture is asked as `pelorant --compress --target D` asks it (optimised tables, 4:2:0), then
// with --subsampling auto, then with --search, the three one after the other.
//   search_cost TARGET PICTURE...
// One line per picture and request: its answer (settings, quality, bytes), its encodes, the
// butteraugli pixels in whole pictures' worth, the seconds, and each of those over one setting's.
#include "analysis/analysis.h"
#include "analysis/qualitychoice.h"
#include "platform/graphics.h"

#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET PICTURE...\n", argv[0]);
        return 2;
    }
    const double target = std::strtod(argv[1], nullptr);
    std::printf("picture,request,settings,quality,bytes,encodes,butteraugli_pictures,seconds,"
                "encodes_ratio,butteraugli_ratio,seconds_ratio\n");
    for (int i = 2; i < argc; ++i) {
        QImage image(QString::fromLocal8Bit(argv[i]));
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        TBitmap source;
        source.SetImage(image.convertToFormat(QImage::Format_BGR888));
        const double pixels = double(image.width()) * image.height();
        TCancelFlag never;
        double oneEncodes = 0, oneButteraugli = 0, oneSeconds = 0;
        for (int kind = 0; kind < 3; ++kind) {
            TQualityRequest request;
            request.Target = {TTargetKind::Butteraugli3Norm, target};
            request.Settings.OptimizeCoding = true;
            request.Search = kind > 0;
            request.Wide = kind == 2;
            request.WholeCurves = false;
            const TAnalysisWork before = AnalysisWorkDone();
            const auto start = std::chrono::steady_clock::now();
            TQualityAnswer answer;
            try {
                answer = ChooseQuality(source, request, never);
            } catch (const std::exception& e) {
                // One picture's failure (a worker that died) ends its line, not the run.
                std::printf("%s,%s,failed: %s\n", argv[i], kind == 0 ? "one setting" : "search",
                            e.what());
                break;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const TAnalysisWork work = AnalysisWorkDone() - before;
            const double butteraugli = double(work.ButteraugliPixels) / pixels;
            if (kind == 0) {
                oneEncodes = double(work.Encodes);
                oneButteraugli = butteraugli;
                oneSeconds = seconds;
            }
            const char* names[] = {"one setting", "--subsampling auto", "--search"};
            const std::string settings = answer.Search ? SearchedSettingsText(*answer.Search)
                                                       : EncoderSettingsText(answer.Settings);
            std::printf("%s,%s,\"%s%s\",%d,%lld,%lld,%.2f,%.2f,%.2f,%.2f,%.2f\n", argv[i],
                        names[kind], answer.Settings.Progressive ? "progressive, " : "",
                        settings.c_str(), answer.Suggestion.Quality,
                        static_cast<long long>(answer.Suggestion.Bytes),
                        static_cast<long long>(work.Encodes), butteraugli, seconds,
                        double(work.Encodes) / oneEncodes, butteraugli / oneButteraugli,
                        seconds / oneSeconds);
            std::fflush(stdout);
        }
    }
    EndAnalysisThreads();
    return 0;
}
