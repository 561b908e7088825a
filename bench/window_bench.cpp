// The window's share of a preview: from the scroll bar's end of scroll to the right pane painted
// again (offscreen), against the same preview without the window in the same run. Its own
// program, as it needs the window and so Qt Widgets, which the preview benchmark does without.
//
//   bench/ratios build/bin/window_bench     (one interleaved, repeated run; medians of the ratios)
#include "bench/cases.h"

#include "app/explorer/MainWindow.h"
#include "app/explorer/tempfile.h"
#include "platform/graphics.h"

#include <QApplication>
#include <QCheckBox>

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

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunCases(argc, argv);
}
