// The compare view's window-thread work on a 24-megapixel picture: one repaint of the canvas
// (offscreen, 1920 x 1000 pixels: two or three panels) after a pan, at each zoom, side by side,
// with the split line and the damage overlay, and with the damage map as a third panel. The
// reference beside each case is what a plain drawing of the same visible parts costs through
// QPainter (drawImage from the picture's visible rectangle into each panel, smooth scaling off),
// so the ratio says what the panels' own sampling costs against Qt's.
//
//   bench/ratios build/bin/compare_bench      (one interleaved, repeated run; medians of the
//   ratios)
#include "bench/cases.h"

#include "app/compare/comparecanvas.h"
#include "app/compare/compareview.h"
#include "app/compare/regionpreview.h"
#include "platform/graphics.h"

#include <QApplication>
#include <QEventLoop>
#include <QWindow>
#include <QPainter>

#include <memory>
#include <vector>

using namespace benchcases;

namespace {

enum Layout { SideBySide = 0, SplitWithOverlay = 1, WithDamagePanel = 2 };

// Columns: zoom in percent (0: fit), layout.
void Cases(benchmark::internal::Benchmark* b)
{
    for (int zoom : {0, 100, 400, 800})
        for (int layout : {SideBySide, SplitWithOverlay, WithDamagePanel})
            b->Args({zoom, layout});
}

const std::vector<float>& Damage()
{
    static const std::vector<float> values = [] {
        const QImage& photo = Photo(24);
        std::vector<float> v(size_t(photo.width()) * size_t(photo.height()));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = float((i * 2654435761u) % 600) / 100.0f;
        return v;
    }();
    return values;
}

void BM_CompareRepaint(benchmark::State& state)
{
    const QImage& photo = Photo(24);
    const double zoom = state.range(0) / 100.0;
    const auto layout = Layout(state.range(1));
    TCompareCanvas canvas;
    canvas.resize(1920, 1000);
    canvas.SetSource(photo);
    canvas.SetPreview(photo);
    canvas.SetDamage(nullptr, TDistanceView{photo.width(), photo.height(), Damage()});
    canvas.SetLayout(layout == SplitWithOverlay ? TCompareLayout::Split
                                                : TCompareLayout::SideBySide);
    canvas.SetDamageOverlay(layout == SplitWithOverlay, 0.5);
    canvas.SetDamagePanel(layout == WithDamagePanel);
    canvas.show();
    canvas.SetZoom(zoom);
    QImage shown(canvas.size(), QImage::Format_RGB32);
    canvas.CentreOn(QPointF(photo.width() / 2.0, photo.height() / 2.0));
    int step = 1;
    const auto product = [&] {
        // A pan by an arrow key's step, then the paint it asks for (into a picture: offscreen,
        // a repaint of a window never exposed paints nothing).
        step = -step;
        canvas.PanBy(QPoint(step * 64, step * 32));
        canvas.render(&shown);
    };
    QImage target(canvas.size(), QImage::Format_RGB32);
    const auto reference = [&] {
        QPainter painter(&target);
        const TCompareViewport& v = canvas.Viewport();
        for (const QRect& r : canvas.PanelRects())
            painter.drawImage(QRectF(r), photo, v.VisiblePart());
    };
    RunPaired(state, product, reference);
}

PELORANT_PAIRED_CASE(BM_CompareRepaint, Cases);

// A quality change seen in the compare view: the visible 1600 x 1000 region of a 24-megapixel
// picture compressed and decoded on its own, against the whole preview with the same settings.
// Columns: progressive.
void BM_RegionPreview(benchmark::State& state)
{
    TBitmap source;
    source.SetImage(Photo(24));
    TPreviewSettings settings;
    settings.Quality = 90;
    settings.Progressive = state.range(0) != 0;
    const QRect visible(2200, 1500, 1600, 1000);
    RunPaired(
        state, [&] { benchmark::DoNotOptimize(PreviewRegion(source, visible, settings)); },
        [&] { benchmark::DoNotOptimize(PreviewWhole(source, settings)); });
}

BENCHMARK(BM_RegionPreview)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

// The same change seen in the compare view itself (1600 x 1000 pixels of panel at 100 %, side by
// side, on an exposed window, so that the view's own repaint paints): from the change to the part
// on screen painted, against from the change to the whole preview shown, which is made off the
// window thread. The product stops its whole preview once the part is painted, so that it never
// runs beside the next pair's work.
// Columns: progressive.
void BM_ChangeInView(benchmark::State& state)
{
    TCompareView view;
    view.Canvas->setMinimumSize(2 * 1600 + 4, 1000);
    view.show();
    while (!view.windowHandle() || !view.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    auto source = std::make_shared<TBitmap>();
    source->SetImage(Photo(24));
    view.SetSource(source, {});
    view.Canvas->SetZoom(1.0);
    view.Canvas->CentreOn(QPointF(3000, 2000));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    TPreviewSettings settings;
    settings.Quality = 90;
    settings.Progressive = state.range(0) != 0;
    const auto product = [&] {
        view.ChangePreview(settings);  // paints the part before it returns
        view.Stop();
    };
    const auto reference = [&] {
        QEventLoop loop;
        QObject::connect(&view, &TCompareView::PreviewArrived, &loop, &QEventLoop::quit);
        view.ChangePreview(settings);
        loop.exec();
        view.Canvas->repaint();
    };
    RunPaired(state, product, reference);
}

BENCHMARK(BM_ChangeInView)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunCases(argc, argv);
}
