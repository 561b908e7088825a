// The analysis in a process of its own, for the tests that give it fewer processors than the
// machine has (an affinity mask set before this program starts): measures the distance curve of a
// photo-like picture and prints how many threads the engine took and how many butteraugli workers
// were alive at once, as "threads T workers W".
//
//   threads_peer WORKER
#include "analysis/analysis.h"
#include "analysis/butteraugli.h"
#include "platform/graphics.h"

#include <QImage>

#include <cstdint>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: threads_peer WORKER\n");
        return 2;
    }
    SetButteraugliWorker(argv[1]);
    // Gradients with fine noise: enough tiles for every thread of a small mask.
    QImage picture(768, 512, QImage::Format_BGR888);
    uint32_t state = 7;
    for (int y = 0; y < picture.height(); ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const int n = int(state >> 28);
            row[3 * x + 0] = uint8_t((x / 3 + n) & 255);
            row[3 * x + 1] = uint8_t((y / 2 + n) & 255);
            row[3 * x + 2] = uint8_t(((x + y) / 5 + n) & 255);
        }
    }
    TBitmap source;
    source.SetImage(picture);
    try {
        TCancelFlag never;
        TakeButteraugliWorkersPeak();
        ComputeDistanceCurve(source, {}, DefaultButteraugliTarget, never);
        std::printf("threads %u workers %zu\n", AnalysisThreads(), TakeButteraugliWorkersPeak());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "threads_peer: %s\n", e.what());
        return 1;
    }
    return 0;
}
