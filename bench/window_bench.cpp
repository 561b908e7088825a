// The window's share of a preview: from the scroll bar's end of scroll to the right pane painted
// again (offscreen), against the same preview without the window in the same run. Its own
// program, as it needs the window and so Qt Widgets, which the preview benchmark does without.
//
//   bench/ratios build/bin/window_bench     (one interleaved, repeated run; medians of the ratios)
//   build/bin/window_bench --benchmark_filter=BM_AnalysisWindowGap   (the analysis window's thread)
#include "bench/cases.h"

#include "app/analysiswindow/analysiswindow.h"
#include "app/explorer/MainWindow.h"
#include "app/explorer/mainwindowlink.h"
#include "app/explorer/tempfile.h"
#include "platform/graphics.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <vector>

using namespace benchcases;

namespace {

// The window: the scroll bar's end of scroll, up to the right pane painted again (offscreen).
void BM_Window(benchmark::State& state)
{
    const Case c = CaseOf(state);
    SetTemporaryFolderForTesting(ScratchFolder());  // the window writes this run's scratch file
    TBitmap source, pane;
    source.SetImage(Photo(c.megapixels));
    TForm1 form;
    form.show();
    form.Image1->Picture()->Bitmap()->SetImage(Photo(c.megapixels));
    form.ScrollBar1->setValue(c.quality);
    form.CheckBox1->setChecked(c.mode == Progressive);
    form.CheckBox2->setChecked(c.mode == Grayscale);
    form.CheckBox3->setChecked(c.fast);
    auto scrollEnd = [&] {
        int position = form.ScrollBar1->Position();
        emit form.ScrollBar1->Scroll(scEndScroll, position);
        form.Image2->repaint();
    };
    form.Image1->repaint();
    RunPaired(state, scrollEnd, [&] { PreviewOnce(source, pane, c); });
}

PELORANT_PAIRED_CASE(BM_Window, ColourAccurateCases);

// The window's preview with Encoder: Perceptual against the same preview with Codec, the form's
// other settings the case's: what choosing the perceptual encoder costs the user per preview,
// with its blocks decided on the processors the analysis may use, as the window runs it.
void BM_WindowPerceptual(benchmark::State& state)
{
    const Case c = CaseOf(state);
    SetTemporaryFolderForTesting(ScratchFolder());
    TForm1 form;
    form.show();
    form.Image1->Picture()->Bitmap()->SetImage(Photo(c.megapixels));
    form.ScrollBar1->setValue(c.quality);
    form.CheckBox1->setChecked(c.mode == Progressive);
    form.CheckBox2->setChecked(c.mode == Grayscale);
    form.CheckBox3->setChecked(c.fast);
    const auto previewWith = [&form](int encoder) {
        return [&form, encoder] {
            form.SetChromaQualityAndEncoder(0, encoder);
            int position = form.ScrollBar1->Position();
            emit form.ScrollBar1->Scroll(scEndScroll, position);
            form.Image2->repaint();
        };
    };
    form.Image1->repaint();
    RunPaired(state, previewWith(int(ecPerceptual)), previewWith(int(ecCodec)));
}

PELORANT_PAIRED_CASE(BM_WindowPerceptual, ColourAccurateCases);

// Nanoseconds this thread has waited, ready, for a processor.
long long WaitedNs()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    stat >> running >> waiting;
    return waiting;
}

// The window thread during one perceptual preview of the 12-megapixel photo at quality 90: the
// longest gap between two ticks of a 5 ms timer on the window thread, from just before the end of
// scroll to just after the preview is shown. Counters as BM_AnalysisWindowGap's (longest_gap_ms
// with the thread's wait for a processor taken off, raw_gap_ms without), the shortest of the
// runs' longest gaps, and preview_ms, the median time of the preview itself.
void BM_WindowPreviewStall(benchmark::State& state)
{
    SetTemporaryFolderForTesting(ScratchFolder());
    TForm1 form;
    form.show();
    form.Image1->Picture()->Bitmap()->SetImage(Photo(12));
    form.ScrollBar1->setValue(90);
    form.SetChromaQualityAndEncoder(0, int(ecPerceptual));
    form.Image1->repaint();
    qint64 longest = 0, longestRaw = 0;
    std::vector<qint64> previews;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 last = 0, gap = 0, raw = 0, preview = 0;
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
        QEventLoop loop;
        QTimer::singleShot(20, [&] {
            const qint64 start = clock.elapsed();
            int position = form.ScrollBar1->Position();
            emit form.ScrollBar1->Scroll(scEndScroll, position);
            preview = clock.elapsed() - start;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
        });
        clock.start();
        lastWait = WaitedNs();
        ticker.start();
        loop.exec();
        ticker.stop();
        longest = longest == 0 ? gap : std::min(longest, gap);
        longestRaw = longestRaw == 0 ? raw : std::min(longestRaw, raw);
        previews.push_back(preview);
    }
    std::sort(previews.begin(), previews.end());
    state.counters["longest_gap_ms"] = double(longest);
    state.counters["raw_gap_ms"] = double(longestRaw);
    state.counters["preview_ms"] = previews.empty() ? 0.0 : double(previews[previews.size() / 2]);
}

BENCHMARK(BM_WindowPreviewStall)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The analysis window's thread while a large curve runs: the longest gap between two ticks of a
// 5 ms timer on the window thread, from the window shown on a 12-megapixel photo to its size curve
// complete. The window thread only receives finished results and draws them; the engine works on
// threads of its own, below its priority, so the gap stays under what a person notices as a
// stutter (50 ms). The tests hold the structure (no analysis work on the window thread); this
// measures what it gives. Counters: longest_gap_ms, with the time the thread spent waiting for a
// processor taken off (/proc/thread-self/schedstat: on a shared machine that wait is other
// programs'), and raw_gap_ms without that; the shortest of three runs' longest gaps each, since
// a stall of the machine's own falls on one run and a stall of ours on every run.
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
