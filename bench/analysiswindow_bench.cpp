// The analysis window's thread while a large curve runs: the longest gap between two ticks of a
// 5 ms timer on the window thread, from the window shown on a 12-megapixel photo to its size curve
// complete. The window thread only receives finished results and draws them; the engine works on
// threads of its own, below its priority, so the gap stays under what a person notices as a
// stutter (50 ms). The tests hold the structure (no analysis work on the window thread); this
// measures what it gives, on a quiet machine.
//
//   build/bin/analysiswindow_bench
//
// Counters: longest_gap_ms, the longest gap with the time the thread spent waiting for a
// processor taken off (/proc/thread-self/schedstat: on a shared machine that wait is other
// programs'), and raw_gap_ms without that correction. The benchmark's time is the curve's.
#include "bench/cases.h"

#include "app/analysiswindow/analysiswindow.h"
#include "app/explorer/MainWindow.h"
#include "app/explorer/mainwindowlink.h"
#include "app/explorer/tempfile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <fstream>

using namespace benchcases;

namespace {

// Nanoseconds this thread has waited, ready, for a processor.
long long WaitedNs()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    stat >> running >> waiting;
    return waiting;
}

void BM_AnalysisWindowGap(benchmark::State& state)
{
    SetTemporaryFolderForTesting(ScratchFolder());
    const std::string file = ScratchFolder() + "/photo.bmp";
    if (!Photo(12).save(QString::fromStdString(file), "BMP")) {
        state.SkipWithError("cannot write the photo");
        return;
    }
    TForm1 form;
    TQualityAnalysisWindow* window = AttachQualityAnalysis(*new TForm1Link(form));
    form.show();
    form.OpenFile(file);
    qint64 longest = 0, longestRaw = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 last = 0, gap = 0, raw = 0;
        long long lastWait = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const long long wait = WaitedNs();
            raw = std::max(raw, now - last);
            gap = std::max(gap, now - last - (wait - lastWait) / 1000000);
            last = now;
            lastWait = wait;
        });
        window->ShowOrRaise();
        clock.start();
        lastWait = WaitedNs();
        ticker.start();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (window->Controller().Sizes().Complete() || !window->Controller().Busy())
                loop.quit();
        });
        poll.start(20);
        loop.exec();
        ticker.stop();
        if (!window->Controller().Sizes().Complete())
            state.SkipWithError(window->Controller().Failure().toStdString().c_str());
        window->close();
        // The shortest of the longest gaps: a stall of the machine's own falls on one run, a
        // stall of ours on every run.
        longest = longest == 0 ? gap : std::min(longest, gap);
        longestRaw = longestRaw == 0 ? raw : std::min(longestRaw, raw);
    }
    state.counters["longest_gap_ms"] = double(longest);
    state.counters["raw_gap_ms"] = double(longestRaw);
}

BENCHMARK(BM_AnalysisWindowGap)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunCases(argc, argv);
}
