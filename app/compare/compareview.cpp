#include "app/compare/compareview.h"

#include "analysis/lanes.h"
#include "app/shared/heatmap.h"
#include "app/shared/keptcontrols.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

// The zoom box's items and the choice each stands for.
struct ZoomItem {
    const char* text;
    double choice;
};
constexpr ZoomItem ZoomItems[] = {
    {"Fit", FitZoom}, {"100 %", 1.0}, {"200 %", 2.0}, {"400 %", 4.0}, {"800 %", 8.0}};

class TDamageScale : public QWidget {
public:
    explicit TDamageScale(QWidget* parent) : QWidget(parent)
    {
        setMinimumHeight(3 * fontMetrics().height() + 8);
        setToolTip(
            "The damage map's colour scale: the butteraugli distance of each pixel of the preview");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        THeatMapPainter::PaintLegend(painter, rect(), palette());
    }
};

QImage PixelsOf(const std::shared_ptr<const TBitmap>& bitmap)
{
    return bitmap ? bitmap->Image() : QImage();
}

}  // namespace

TCompareView::TCompareView(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setObjectName("Compare");
    setWindowTitle("Compare");
    const auto release = [this](TWorkLane::TJob job) {
        // The job holds bitmaps: let it go on the window thread.
        QMetaObject::invokeMethod(
            this, [job = std::move(job)] {}, Qt::QueuedConnection);
    };
    lane_ = std::make_unique<TWorkLane>(release);
    wholeLane_ = std::make_unique<TWorkLane>(release);

    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel("Layout:", this));
    LayoutBox = new QComboBox(this);
    LayoutBox->setObjectName("LayoutBox");
    LayoutBox->addItems({"Side by side", "Split line"});
    LayoutBox->setToolTip(
        "Source and preview side by side, or one picture with a split line to drag");
    controls->addWidget(LayoutBox);
    controls->addWidget(new QLabel("Zoom:", this));
    ZoomBox = new QComboBox(this);
    ZoomBox->setObjectName("ZoomBox");
    for (const ZoomItem& item : ZoomItems)
        ZoomBox->addItem(item.text, item.choice);
    ZoomBox->setToolTip("Zoom of every panel (keys 0, 1, 2, 4, 8, + and -; Ctrl+wheel)");
    controls->addWidget(ZoomBox);
    Overlay = new QCheckBox("Damage overlay", this);
    Overlay->setObjectName("Overlay");
    Overlay->setToolTip("Lay the damage map over the preview");
    controls->addWidget(Overlay);
    Opacity = new QSlider(Qt::Horizontal, this);
    Opacity->setObjectName("Opacity");
    Opacity->setRange(0, 100);
    Opacity->setValue(50);
    Opacity->setMaximumWidth(120);
    // Wide enough to set at the window's smallest width, not its handle alone.
    Opacity->setMinimumWidth(60);
    Opacity->setToolTip("Opacity of the damage overlay");
    controls->addWidget(Opacity);
    DamagePanel = new QCheckBox("Damage map panel", this);
    DamagePanel->setObjectName("DamagePanel");
    DamagePanel->setToolTip("Show the damage map as a panel of its own at the same zoom and place");
    controls->addWidget(DamagePanel);
    NextWorst = new QPushButton("Next worst area", this);
    NextWorst->setObjectName("NextWorst");
    NextWorst->setShortcut(QKeySequence(Qt::Key_N));
    NextWorst->setToolTip("Go to the next of the areas with the largest butteraugli distance (N)");
    controls->addWidget(NextWorst);
    controls->addStretch(1);
    layout->addLayout(controls);

    auto* body = new QHBoxLayout;
    Canvas = new TCompareCanvas(this);
    body->addWidget(Canvas, 1);
    auto* side = new QVBoxLayout;
    Overview = new TCompareOverview(this);
    side->addWidget(Overview);
    side->addStretch(1);
    body->addLayout(side);
    layout->addLayout(body, 1);
    layout->addWidget(new TDamageScale(this));
    auto* statusRow = new QHBoxLayout;
    Status = new QLabel(this);
    Status->setObjectName("Status");
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusRow->addWidget(Status, 1);
    Progress = new QProgressBar(this);
    Progress->setRange(0, 1000);
    Progress->setTextVisible(false);
    Progress->setMaximumWidth(200);
    // Its room is kept while it is hidden: a bar that came and went with every change would
    // resize the canvas twice a change, shifting the picture and repainting every panel.
    QSizePolicy keep = Progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    Progress->setSizePolicy(keep);
    Progress->hide();
    statusRow->addWidget(Progress);
    layout->addLayout(statusRow);
    resize(1100, 700);

    connect(LayoutBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        Canvas->SetLayout(index == 1 ? TCompareLayout::Split : TCompareLayout::SideBySide);
    });
    connect(ZoomBox, &QComboBox::activated, this, [this](int index) {
        // Chosen while there is no picture (the choice kept from the last run): for the next
        // picture the window shows.
        if (!source_)
            firstZoom_ = ZoomBox->itemData(index).toDouble();
        Canvas->SetZoom(ZoomBox->itemData(index).toDouble());
        Canvas->setFocus();
    });
    connect(Overlay, &QCheckBox::toggled, this, &TCompareView::ApplyDamageChoices);
    connect(Opacity, &QSlider::valueChanged, this, &TCompareView::ApplyDamageChoices);
    connect(DamagePanel, &QCheckBox::toggled, this, &TCompareView::ApplyDamageChoices);
    connect(NextWorst, &QPushButton::clicked, this, &TCompareView::NextWorstArea);
    connect(Canvas, &TCompareCanvas::ViewChanged, this, &TCompareView::ShowView);
    connect(Overview, &TCompareOverview::Go, Canvas, &TCompareCanvas::CentreOn);
    setFocusProxy(Canvas);
    // One key each for the view's choices, shown in their tool tips.
    const auto key = [this](Qt::Key k, auto action) {
        connect(new QShortcut(QKeySequence(k), this), &QShortcut::activated, this, action);
    };
    key(Qt::Key_S, [this] { LayoutBox->setCurrentIndex(1 - LayoutBox->currentIndex()); });
    key(Qt::Key_O, [this] { Overlay->toggle(); });
    key(Qt::Key_D, [this] { DamagePanel->toggle(); });
    LayoutBox->setToolTip(LayoutBox->toolTip() + " (S)");
    Overlay->setToolTip(Overlay->toolTip() + " (O)");
    DamagePanel->setToolTip(DamagePanel->toolTip() + " (D)");
    // The user's way of looking is kept between runs.
    for (QWidget* kept :
         std::initializer_list<QWidget*>{LayoutBox, ZoomBox, Overlay, Opacity, DamagePanel})
        KeepBetweenRuns(kept);
    ShowView();
}

TCompareView::~TCompareView()
{
    Stop();
    wholeLane_.reset();
    lane_.reset();
}

TAnalysisProgress TCompareView::PostedProgress()
{
    return [this](double f) {
        fraction_.store(f);
        if (!progressPosted_.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [this] {
                    progressPosted_ = false;
                    Progress->setValue(int(std::lround(fraction_.load() * 1000)));
                },
                Qt::QueuedConnection);
    };
}

void TCompareView::SetSource(std::shared_ptr<const TBitmap> source, const TAnalysisOptions& options)
{
    CancelWhole();
    CancelDamage();
    source_ = std::move(source);
    options_ = options;
    decoded_.reset();
    quality_ = -1;
    damage_.reset();
    worst_.clear();
    worstIndex_ = -1;
    worstRequested_ = false;
    // Without a picture (the window closed) the zoom chosen waits for the next one, which is
    // otherwise shown whole.
    if (!source_)
        firstZoom_ = ZoomBox->currentData().toDouble();
    Canvas->SetSource(PixelsOf(source_));
    if (source_ && firstZoom_ > 0)
        Canvas->SetZoom(std::exchange(firstZoom_, 0.0));
    Overview->SetPicture(PixelsOf(source_));
    Status->setText(source_ ? "No preview yet" : "No picture: open one in the main window");
    ShowView();
}

void TCompareView::SetPreview(std::shared_ptr<const TBitmap> decoded, int quality, int64_t bytes)
{
    CancelWhole();
    shownChange_ = 0;
    ShowPreview(std::move(decoded), quality, bytes);
}

void TCompareView::ShowPreview(std::shared_ptr<const TBitmap> decoded, int quality, int64_t bytes)
{
    CancelDamage();
    decoded_ = std::move(decoded);
    quality_ = quality;
    bytes_ = bytes;
    damage_.reset();
    worst_.clear();
    worstIndex_ = -1;
    Canvas->SetPreview(PixelsOf(decoded_));
    Canvas->SetDamage(nullptr, {});
    Status->setText(QString("Preview at quality %1: %2 bytes").arg(quality).arg(bytes));
    if (DamageWanted())
        StartDamage();
}

void TCompareView::CancelDamage()
{
    ++generation_;
    damageWorking_ = false;
    setWindowTitle("Compare");
    lane_->Stop();
    if (!wholeWorking_)
        Progress->hide();
}

void TCompareView::CancelWhole()
{
    // The result of the change under way, should it still arrive, is of an older change now.
    ++change_;
    wholeLane_->Stop();
    if (!std::exchange(wholeWorking_, false))
        return;
    Canvas->ClearPreviewPatch();
    if (!damageWorking_)
        Progress->hide();
}

void TCompareView::Stop()
{
    CancelWhole();
    CancelDamage();
    worstRequested_ = false;
}

TCompareView::TWholeCounts TCompareView::WholeCounts() const
{
    return {wholeStarted_.load(), wholeFinished_.load(), wholeCancelled_.load(),
            wholeDropped_,        wholeShown_,           wholeFailed_};
}

bool TCompareView::ShowRegion(const TPreviewSettings& settings)
{
    // Only a partial view gains from it (at Fit the region is the whole picture), and only
    // settings whose region equals the whole preview's pixels show one.
    const TCompareViewport& v = Canvas->Viewport();
    if (v.Scale() < 1.0 || !RegionPreviewExact(settings))
        return false;
    const QRect visible = v.VisiblePart().toAlignedRect() & source_->Image().rect();
    if (visible.isEmpty())
        return false;
    try {
        const TRegionPreview region = PreviewRegion(*source_, visible, settings);
        if (region.Pixels.isNull())
            return false;
        // Only the requested part: the margin around it is there for the codec, and its outer
        // pixels (the chroma and the smoothing at the cut) need not be the whole preview's, which
        // a pan before the whole arrives would show.
        Canvas->SetPreviewPatch(
            SharedPart(region.Pixels, visible.translated(-region.Area.topLeft())),
            visible.topLeft());
        Canvas->RepaintPreview();
        return true;
    } catch (const std::exception&) {
        // The whole preview follows and reports its own failure; the region is only a head start.
        Canvas->ClearPreviewPatch();
        return false;
    }
}

void TCompareView::ChangePreview(const TPreviewSettings& settings)
{
    CancelWhole();
    CancelDamage();
    if (!source_)
        return;
    const uint64_t change = change_;
    // The shown preview's map is not the coming one's.
    damage_.reset();
    worst_.clear();
    worstIndex_ = -1;
    Canvas->SetDamage(nullptr, {});
    const bool region = ShowRegion(settings);
    wholeWorking_ = true;
    fraction_ = 0;
    Progress->setValue(0);
    Progress->show();
    Status->setText(QString("Preview at quality %1: %2the whole picture is on its way...")
                        .arg(settings.Quality)
                        .arg(region ? "the part on screen is shown, " : ""));
    const auto progress = PostedProgress();
    wholeLane_->Submit([this, change, settings, progress, source = source_,
                        patch = Canvas->PreviewPatch(),
                        origin = Canvas->PreviewPatchOrigin()](const TCancelFlag& cancel) {
        ++wholeStarted_;
        const std::thread::id thread = std::this_thread::get_id();
        std::shared_ptr<TBitmap> decoded;
        int64_t bytes = 0;
        int64_t differing = 0;
        QString failure;
        try {
            decoded = std::make_shared<TBitmap>();
            decoded->SetImage(PreviewWhole(*source, settings, &cancel.Flag(), &bytes,
                                           [&cancel, &progress](double f) {
                                               if (!cancel.Cancelled())
                                                   progress(f);
                                           }));
            // Off the window thread too: a screenful against the same pixels of the whole.
            if (!patch.isNull())
                differing = DifferingPixels(patch, origin, decoded->Image());
        } catch (const EAbort&) {
            ++wholeCancelled_;
            return;  // cancelled: a newer state has taken its place
        } catch (const std::exception& error) {
            failure = QString("Preview at quality %1: the preview failed: %2")
                          .arg(settings.Quality)
                          .arg(QString::fromStdString(Errors::FailureText(error)).simplified());
        } catch (...) {
            failure = QString("Preview at quality %1: the preview failed for an unknown reason")
                          .arg(settings.Quality);
        }
        ++wholeFinished_;
        const auto arrived = [this, change, thread, decoded, bytes, differing, failure,
                              quality = settings.Quality] {
            if (change != change_) {
                ++wholeDropped_;  // a newer change, source or preview took its place
                return;
            }
            wholeWorking_ = false;
            Progress->hide();
            if (!failure.isEmpty()) {
                ++wholeFailed_;
                Canvas->ClearPreviewPatch();
                worstRequested_ = false;
                Status->setText(failure);
                emit PreviewArrived();
                return;
            }
            ++wholeShown_;
            shownChange_ = change;
            shownThread_ = thread;
            shownDiffering_ = differing;
            // The whole takes the part's place: the pixels on screen change only where the
            // two differ, which they never should.
            ShowPreview(decoded, quality, bytes);
            emit PreviewArrived();
        };
        QMetaObject::invokeMethod(
            this,
            [this, arrived] {
                if (!holdWhole_) {
                    arrived();
                    return;
                }
                // Only the latest change's can still be shown: an older one held is dropped.
                if (const std::function<void()> older = std::exchange(heldWhole_, arrived))
                    older();
            },
            Qt::QueuedConnection);
    });
}

void TCompareView::HoldWholePreviews(bool hold)
{
    holdWhole_ = hold;
    if (!hold)
        if (const std::function<void()> held = std::exchange(heldWhole_, {}))
            held();
}

bool TCompareView::DamageWanted() const
{
    return Overlay->isChecked() || DamagePanel->isChecked() || worstRequested_;
}

void TCompareView::ApplyDamageChoices()
{
    Canvas->SetDamageOverlay(Overlay->isChecked(), Opacity->value() / 100.0);
    Canvas->SetDamagePanel(DamagePanel->isChecked());
    // Neither the overlay nor the panel shows the map: the area visited is not to be seen.
    if (worstShown_ && worstIndex_ >= 0 && damage_ && !Overlay->isChecked() &&
        !DamagePanel->isChecked())
        ShowMapLine();
    if (DamageWanted() && !damage_ && !damageWorking_)
        StartDamage();
    else if (!DamageWanted() && damageWorking_)
        CancelDamage();  // nobody looks at it any more
}

void TCompareView::StartDamage()
{
    // While a change's whole preview is on its way the shown one is not what is measured: its
    // map follows when the new preview arrives.
    if (!source_ || !decoded_ || damageWorking_ || wholeWorking_)
        return;
    if (!ButteraugliAvailable()) {
        Status->setText("Damage map: not available (the installed libjxl has no butteraugli)");
        return;
    }
    const QSize size = source_->Image().size();
    if (int64_t(size.width()) * size.height() > AnalysisPixelLimit()) {
        Status->setText("Damage map: " + QString::fromStdString(PixelLimitMessage(
                                             int64_t(size.width()) * size.height())));
        return;
    }
    const uint64_t generation = ++generation_;
    damageWorking_ = true;
    setWindowTitle("Compare: measuring the damage");
    fraction_ = 0;
    Progress->setValue(0);
    Progress->show();
    Status->setText(QString("Damage map: measuring the preview at quality %1 against the source...")
                        .arg(quality_));
    const auto progress = PostedProgress();
    lane_->Submit([this, generation, progress, source = source_, decoded = decoded_,
                   options = options_, quality = quality_,
                   bytes = bytes_](const TCancelFlag& cancel) {
        std::shared_ptr<const TDistanceMap> map;
        QString failure;
        try {
            TReadouts readouts =
                MeasureReadouts(*source, *decoded, options, quality, bytes, true, cancel, progress);
            map = std::make_shared<const TDistanceMap>(std::move(readouts.Map));
        } catch (const EAbort&) {
            return;  // cancelled: a newer state has taken its place
        } catch (const std::exception& error) {
            failure = QString("Damage map: the measurement failed: %1")
                          .arg(QString::fromStdString(Errors::FailureText(error)).simplified());
        } catch (...) {
            failure = "Damage map: the measurement failed for an unknown reason";
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, map, failure] {
                if (generation != generation_)
                    return;  // superseded or stopped: stale
                damageWorking_ = false;
                setWindowTitle("Compare");
                Progress->hide();
                if (!failure.isEmpty() || !map || map->Empty()) {
                    Status->setText(failure.isEmpty() ? "Damage map: nothing was measured"
                                                      : failure);
                    worstRequested_ = false;
                    emit DamageChanged();
                    return;
                }
                damage_ = map;
                Canvas->SetDamage(map, TDistanceView{map->Width, map->Height, map->Values});
                worst_ = FindWorstAreas(Canvas->Damage());
                ShowMapLine();
                if (std::exchange(worstRequested_, false))
                    GoToWorstArea();
                emit DamageChanged();
            },
            Qt::QueuedConnection);
    });
}

void TCompareView::ShowMapLine()
{
    worstShown_ = false;
    Status->setText(QString("Damage map of quality %1: %2 areas to visit with Next worst area")
                        .arg(quality_)
                        .arg(worst_.size()));
}

void TCompareView::NextWorstArea()
{
    if (!damage_) {
        // Measured first; the first area follows as soon as the map is there.
        worstRequested_ = true;
        StartDamage();
        return;
    }
    GoToWorstArea();
}

void TCompareView::GoToWorstArea()
{
    if (worst_.empty()) {
        Status->setText("No damage to visit: the preview matches its source");
        return;
    }
    worstIndex_ = (worstIndex_ + 1) % int(worst_.size());
    const TWorstArea& area = worst_[size_t(worstIndex_)];
    // Below 100 % the blocks do not show: the visit looks at 200 %.
    if (Canvas->Viewport().Scale() < 1.0)
        Canvas->SetZoom(2.0);
    Canvas->CentreOn(QRectF(area.Cell).center());
    worstShown_ = true;
    Status->setText(QString("Worst area %1 of %2: largest distance %3 at 80 nits, around (%4, %5)")
                        .arg(worstIndex_ + 1)
                        .arg(worst_.size())
                        .arg(double(area.Distance), 0, 'f', 2)
                        .arg(area.Cell.center().x())
                        .arg(area.Cell.center().y()));
}

void TCompareView::ShowView()
{
    const TCompareViewport& v = Canvas->Viewport();
    int index = 0;
    for (int i = 0; i < ZoomBox->count(); ++i)
        if (ZoomBox->itemData(i).toDouble() == v.Choice())
            index = i;
    if (source_)  // else the box shows the zoom waiting for the next picture
        ZoomBox->setCurrentIndex(index);
    // The line names the area visited only while it is in view.
    if (worstShown_ && worstIndex_ >= 0 && size_t(worstIndex_) < worst_.size() &&
        !v.VisiblePart().contains(QRectF(worst_[size_t(worstIndex_)].Cell).center()))
        ShowMapLine();
    Overview->SetVisiblePart(v.VisiblePart());
}
