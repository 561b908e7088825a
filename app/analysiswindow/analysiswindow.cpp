#include "app/analysiswindow/analysiswindow.h"

#include "app/analysiswindow/sizedistanceplot.h"
#include "app/explorer/MainWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Decibels(double value)
{
    return std::isinf(value) ? "infinite (identical)" : Fixed(value, 2) + " dB";
}

// The panes keep bitmaps; a copy shares the pixels, so this costs no pixel copy.
std::shared_ptr<const TBitmap> ShareBitmap(TImage* pane)
{
    auto* bitmap = dynamic_cast<TBitmap*>(pane->Picture()->Graphic());
    if (!bitmap || bitmap->GetEmpty())
        return nullptr;
    auto copy = std::make_shared<TBitmap>();
    copy->Assign(bitmap);
    return copy;
}

// What the main window's controls compress with, as the analysis takes it.
TAnalysisOptions OptionsOf(const TForm1& form)
{
    TAnalysisOptions o;
    o.Progressive = form.CheckBox1->isChecked();
    o.Grayscale = form.CheckBox2->isChecked();
    o.OptimizeCoding = form.CheckBox5->isChecked();
    o.Chroma = TJPEGChromaSubsampling(std::clamp(form.ComboBox1->currentIndex(), 0, 2));
    return o;
}

qint64 SourceKey(TImage* pane)
{
    auto* bitmap = dynamic_cast<TBitmap*>(pane->Picture()->Graphic());
    return bitmap ? bitmap->Image().cacheKey() : 0;
}

}  // namespace

void ScrollQualityTo(TScrollBar& bar, int quality)
{
    int pos = std::clamp(quality, bar.minimum(), bar.maximum());
    emit bar.Scroll(scPosition, pos);
    bar.setValue(std::clamp(pos, bar.minimum(), bar.maximum()));
    pos = bar.value();
    emit bar.Scroll(scEndScroll, pos);
}

std::vector<std::string> ReadoutLines(const TReadouts& r)
{
    std::vector<std::string> lines;
    lines.push_back("Quality " + std::to_string(r.Quality) + ": " + std::to_string(r.Bytes) + " bytes, " +
                    Fixed(r.BitsPerPixel, 3) + " bits per pixel");
    lines.push_back("PSNR " + Decibels(r.PsnrLuma) + " on luma, " + Decibels(r.PsnrRgb) +
                    " on RGB, against the source");
    lines.push_back("SSIM " + Fixed(r.Ssim, 4) + " on luma against the source (1 = identical)");
    if (r.Butteraugli3Norm && r.ButteraugliMax)
        lines.push_back("butteraugli " + Fixed(*r.Butteraugli3Norm, 2) + " (3-norm), " + Fixed(*r.ButteraugliMax, 2) +
                        " (maximum) at 80 nits against the source");
    else
        lines.push_back("butteraugli: not available (the installed libjxl has no butteraugli)");
    return lines;
}

std::string SuggestionText(const TSuggestion& s)
{
    const bool smaller = s.PercentSmallerThan90 >= 0;
    return "Suggested: " + std::to_string(s.Quality) + " (" + std::to_string(s.Bytes) + " bytes, " +
           Fixed(std::abs(s.PercentSmallerThan90), 1) + (smaller ? " % smaller" : " % larger") +
           " than quality 90)";
}

std::string SuggestionBasisText(const TSuggestion& s, int currentQuality)
{
    // A butteraugli target is a distance to stay under; an SSIM target a similarity to reach.
    const bool ssim = s.Metric == TMetric::Ssim;
    const std::string measure = ssim ? "SSIM on sampled tiles" : "butteraugli 3-norm";
    const std::string target = ssim ? Fixed(s.Target, 3) : Fixed(s.Target, 2) + " at 80 nits";
    std::string text;
    if (s.TargetReached)
        text = "the lowest quality with " + measure + (ssim ? " at least " : " at most ") + target;
    else
        text = measure + " " + target + " is reached at no quality: the knee of the size curve";
    if (currentQuality >= 1 && currentQuality <= 100) {
        const int64_t saved = s.SavedAgainstCurrent;
        text += "; " + std::to_string(std::abs(saved)) + (saved >= 0 ? " bytes less" : " bytes more") +
                " than the current quality " + std::to_string(currentQuality);
    }
    return text;
}

std::vector<TTargetKind> OfferedTargetKinds()
{
    if (!ButteraugliAvailable())
        return {TTargetKind::Ssim, TTargetKind::Bytes};
    return {TTargetKind::Butteraugli3Norm, TTargetKind::ButteraugliMax, TTargetKind::Ssim, TTargetKind::Bytes};
}

std::string GoalBasisText(const TSuggestion& s, const TWholeCheck* check, int currentQuality)
{
    const TTarget& goal = s.Goal;
    std::string text;
    if (goal.Kind == TTargetKind::Bytes) {
        text = s.TargetReached ? "the highest quality whose exact size is " + TargetText(goal)
                               : "no quality fits in " + TargetText(goal) + ": the smallest, quality 1";
    } else if (!check) {
        text = s.TargetReached ? "estimated from sampled tiles: the lowest quality measured with " + TargetText(goal)
                               : "estimated from sampled tiles: no quality measured reaches " + TargetText(goal) +
                                     ", so the knee of the size curve";
        text += "; checking it on the whole picture";
    } else if (s.TargetReached) {
        text = "the lowest quality whose whole picture has " + TargetText(goal);
        for (const TWholeMeasure& m : check->Measured)
            if (m.Quality == s.Quality - 1)
                text += " (quality " + std::to_string(m.Quality) + ": " +
                        Fixed(m.ValueOf(goal.Kind), goal.Kind == TTargetKind::Ssim ? 4 : 2) + ")";
        if (!s.Monotone)
            text += "; the damage does not fall steadily with quality here: a higher quality measured worse";
    } else {
        text = "no quality's whole picture has " + TargetText(goal) + ": the knee of the size curve";
    }
    if (currentQuality >= 1 && currentQuality <= 100) {
        const int64_t saved = s.SavedAgainstCurrent;
        text += "; " + std::to_string(std::abs(saved)) + (saved >= 0 ? " bytes less" : " bytes more") +
                " than the current quality " + std::to_string(currentQuality);
    }
    return text;
}

namespace {

// 212431 as "212,431".
std::string Grouped(int64_t value)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(size_t(i), ",");
    return (value < 0 ? "-" : "") + digits;
}

}  // namespace

std::string SettingsSuggestionText(const TSettingSearch& search)
{
    const TSuggestion& s = search.Suggestion;
    const bool smaller = s.PercentSmallerThan90 >= 0;
    std::string text = "Suggested: quality " + std::to_string(s.Quality) + ", " +
                       EncoderSettingsText(search.Settings) + ": " + Grouped(s.Bytes) + " bytes, " +
                       Fixed(std::abs(s.PercentSmallerThan90), 0) + (smaller ? " % smaller" : " % larger") +
                       " than quality 90 as saved now";
    if (!s.TargetReached)
        text += " (no setting reaches the target: the knee of the size curve)";
    return text;
}

std::vector<TQualityPlotSeries> SearchSeries(const TSettingSearch& search)
{
    std::vector<TQualityPlotSeries> series;
    for (size_t i = 0; i < search.Curves.size(); ++i) {
        const TSettingCurve& c = search.Curves[i];
        TQualityPlotSeries s;
        s.Name = EncoderSettingsText(c.Options);
        s.Bytes = c.Sizes.Bytes;
        for (const TDistancePoint& p : c.Distances)
            s.Distances.emplace_back(p.Quality, p.MetricValue);
        s.Colour = SeriesColour(i);
        series.push_back(std::move(s));
    }
    return series;
}

TSizeDistanceWidget::TSizeDistanceWidget(QWidget* parent) : QWidget(parent) { setMinimumSize(360, 160); }

void TSizeDistanceWidget::SetData(std::vector<TQualityPlotSeries> series, double target)
{
    series_ = std::move(series);
    target_ = target;
    update();
}

void TSizeDistanceWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    TSizeDistancePainter(series_, target_, rect()).Paint(painter);
}

// --- The plot -------------------------------------------------------------------------------

TQualityPlotWidget::TQualityPlotWidget(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(360, 200);
}

void TQualityPlotWidget::SetData(const TQualityPlotData& data)
{
    data_ = data;
    update();
}

void TQualityPlotWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Painter().Paint(painter);
    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TQualityPlotWidget::mouseMoveEvent(QMouseEvent* event)
{
    const int quality = Painter().QualityAtX(event->position().x());
    QToolTip::showText(event->globalPosition().toPoint(), QString::fromStdString(PlotPointText(data_, quality)), this);
}

void TQualityPlotWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    emit QualityChosen(Painter().QualityAtX(event->position().x()));
}

void TQualityPlotWidget::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || data_.CurrentQuality < 0)
        return QWidget::keyPressEvent(event);
    emit QualityChosen(std::clamp(data_.CurrentQuality + step, 0, 100));
}

// --- The damage map -------------------------------------------------------------------------

TDamageMapWidget::TDamageMapWidget(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    resize(0, 0);
}

void TDamageMapWidget::SetView(std::shared_ptr<const TDamageMapView> view)
{
    view_ = std::move(view);
    resize(view_ ? view_->Image.size() : QSize(0, 0));
    update();
}

QString TDamageMapWidget::TextAt(const QPoint& point) const
{
    if (!view_ || !view_->Painter)
        return {};
    const auto value = view_->Painter->ValueAt(point.x(), point.y());
    if (!value)
        return {};
    const char* what = view_->Cells == THeatMapCells::PerBlock ? "Largest distance in the block at" : "Distance at";
    return QString("%1 (%2, %3): %4 at 80 nits")
        .arg(what).arg(point.x()).arg(point.y()).arg(double(*value), 0, 'f', 2);
}

void TDamageMapWidget::paintEvent(QPaintEvent* event)
{
    if (!view_)
        return;
    QPainter painter(this);
    // Only the exposed part: a 12-megapixel map is drawn a piece at a time as it scrolls.
    const QRect part = event->rect() & view_->Image.rect();
    painter.drawImage(part.topLeft(), view_->Image, part);
}

void TDamageMapWidget::mouseMoveEvent(QMouseEvent* event) { emit Hovered(TextAt(event->position().toPoint())); }

void TDamageMapWidget::leaveEvent(QEvent*) { emit Hovered({}); }

namespace {

class TDamageLegend : public QWidget {
public:
    explicit TDamageLegend(QWidget* parent) : QWidget(parent) { setMinimumHeight(3 * fontMetrics().height() + 8); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        THeatMapPainter::PaintLegend(painter, rect(), palette());
    }
};

}  // namespace

// --- The window -----------------------------------------------------------------------------

TQualityAnalysisWindow::TQualityAnalysisWindow(TForm1& form)
    : QWidget(&form, Qt::Window), form_(form), controller_(std::make_unique<TAnalysisController>())
{
    setObjectName("QualityAnalysis");
    setWindowTitle("Quality Analysis");
    auto* layout = new QVBoxLayout(this);

    Plot = new TQualityPlotWidget(this);
    layout->addWidget(Plot, 3);

    for (int i = 0; i < 4; ++i) {
        auto* line = new QLabel(this);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Readouts.push_back(line);
        layout->addWidget(line);
    }

    auto* suggestionRow = new QHBoxLayout;
    Suggestion = new QLabel(this);
    QFont bold = Suggestion->font();
    bold.setBold(true);
    Suggestion->setFont(bold);
    suggestionRow->addWidget(Suggestion, 1);
    UseSuggestion = new QPushButton("Use this quality", this);
    UseSuggestion->setEnabled(false);
    suggestionRow->addWidget(UseSuggestion);
    // Without butteraugli the suggestion stands on an SSIM to reach instead of a distance.
    const bool distance = ButteraugliAvailable();
    TargetKind = new QComboBox(this);
    for (TTargetKind kind : OfferedTargetKinds()) {
        TargetKind->addItem(kind == TTargetKind::Bytes ? "at most N bytes" : QString::fromStdString(TargetKindName(kind)));
        kindValues_.push_back(DefaultTargetValue(kind));
    }
    kindValues_.back() = 100000;  // a byte budget has no default of its own: a start to change
    suggestionRow->addWidget(TargetKind);
    TargetLabel = new QLabel(distance ? "Target butteraugli distance:" : "Target SSIM:", this);
    suggestionRow->addWidget(TargetLabel);
    Target = new QDoubleSpinBox(this);
    Target->setRange(distance ? 0.3 : 0.5, distance ? 10.0 : 1.0);
    Target->setSingleStep(distance ? 0.1 : 0.005);
    Target->setDecimals(distance ? 1 : 3);
    Target->setValue(distance ? DefaultButteraugliTarget : DefaultSsimTarget);
    Target->setKeyboardTracking(false);  // a typed value counts once it is complete
    suggestionRow->addWidget(Target);
    layout->addLayout(suggestionRow);
    SuggestionBasis = new QLabel(this);
    SuggestionBasis->setWordWrap(true);
    layout->addWidget(SuggestionBasis);
    CheckStatus = new QLabel(this);
    layout->addWidget(CheckStatus);
    ReadoutsBasis = new QLabel(
        "The read-outs measure the bytes Save As writes at the preview's quality, decoded with the accurate "
        "DCT (grey with all its levels, no dither), whatever the preview's display options.",
        this);
    ReadoutsBasis->setWordWrap(true);
    layout->insertWidget(layout->indexOf(Readouts.front()), ReadoutsBasis);
    auto* searchRow = new QHBoxLayout;
    SearchBox = new QCheckBox("&Search chroma and Huffman tables for the smallest file", this);
    SearchBox->setToolTip("Measures 4:2:0, 4:2:2 and 4:4:4 with standard and optimised tables "
                          "(progressive files are always optimised) and suggests the smallest "
                          "file that meets the target");
    searchRow->addWidget(SearchBox);
    searchRow->addStretch(1);
    UseSettings = new QPushButton("Use these settings", this);
    UseSettings->setEnabled(false);
    searchRow->addWidget(UseSettings);
    layout->addLayout(searchRow);
    SizeDistance = new TSizeDistanceWidget(this);
    SizeDistance->setVisible(false);
    layout->addWidget(SizeDistance, 2);

    auto* mapRow = new QHBoxLayout;
    mapRow->addWidget(new QLabel("Damage map:", this));
    PerPixel = new QRadioButton("per pixel", this);
    PerBlock = new QRadioButton("per 8 x 8 block (its largest distance)", this);
    PerPixel->setChecked(true);
    auto* cells = new QButtonGroup(this);
    cells->addButton(PerPixel);
    cells->addButton(PerBlock);
    mapRow->addWidget(PerPixel);
    mapRow->addWidget(PerBlock);
    mapRow->addStretch(1);
    layout->addLayout(mapRow);
    layout->addWidget(new TDamageLegend(this));

    MapArea = new QScrollArea(this);
    Map = new TDamageMapWidget;
    MapArea->setWidget(Map);
    MapArea->setWidgetResizable(false);
    layout->addWidget(MapArea, 4);
    MapReadout = new QLabel(this);
    layout->addWidget(MapReadout);

    Progress = new QProgressBar(this);
    Progress->setRange(0, 1000);
    Progress->setTextVisible(false);
    layout->addWidget(Progress);
    Failure = new QLabel(this);
    Failure->setStyleSheet("color: #b00000");
    layout->addWidget(Failure);
    resize(700, 800);

    connect(Plot, &TQualityPlotWidget::QualityChosen, this, [this](int quality) {
        // The bar takes no input while the settings are disabled (no picture yet).
        if (form_.GroupBox1->isEnabled())
            ScrollQualityTo(*form_.ScrollBar1, quality);
    });
    connect(UseSuggestion, &QPushButton::clicked, this, [this] {
        if (suggestedQuality_ >= 0 && form_.GroupBox1->isEnabled())
            ScrollQualityTo(*form_.ScrollBar1, suggestedQuality_);
    });
    // Work starts only when there is a source, which there is only while the window is shown.
    controller_->SetGoal(Goal());
    connect(Target, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        kindValues_[size_t(TargetKind->currentIndex())] = value;
        controller_->SetGoal(Goal());
    });
    connect(TargetKind, &QComboBox::currentIndexChanged, this, &TQualityAnalysisWindow::OnTargetKindChanged);
    connect(PerBlock, &QRadioButton::toggled, this, [this](bool block) {
        controller_->SetMapCells(block ? THeatMapCells::PerBlock : THeatMapCells::PerPixel);
    });
    connect(Map, &TDamageMapWidget::Hovered, MapReadout, &QLabel::setText);
    connect(SearchBox, &QCheckBox::toggled, this, [this](bool on) {
        SizeDistance->setVisible(on);
        controller_->SetSearch(on);
        ShowPlot();
    });
    connect(UseSettings, &QPushButton::clicked, this, &TQualityAnalysisWindow::UseSearchedSettings);

    // Inside the main window's command only the notification is noted; the window follows once
    // the command has finished (see Follow).
    connect(&form_, &TForm1::SourceLoaded, this, &TQualityAnalysisWindow::OnSourceLoaded);
    connect(&form_, &TForm1::PreviewStarting, this, &TQualityAnalysisWindow::OnPreviewStarting);
    connect(&form_, &TForm1::PreviewShown, this, &TQualityAnalysisWindow::OnPreviewShown);
    form_.installEventFilter(this);

    TAnalysisController* c = controller_.get();
    connect(c, &TAnalysisController::SizesChanged, this, &TQualityAnalysisWindow::ShowPlot);
    connect(c, &TAnalysisController::DistancesChanged, this, &TQualityAnalysisWindow::ShowPlot);
    connect(c, &TAnalysisController::CheckChanged, this, &TQualityAnalysisWindow::ShowPlot);
    connect(c, &TAnalysisController::SearchChanged, this, &TQualityAnalysisWindow::ShowPlot);
    connect(c, &TAnalysisController::ReadoutsChanged, this, &TQualityAnalysisWindow::ShowReadouts);
    connect(c, &TAnalysisController::DamageMapChanged, this, [this] { Map->SetView(controller_->DamageMap()); });
    connect(c, &TAnalysisController::ProgressChanged, this, &TQualityAnalysisWindow::ShowProgress);
    connect(c, &TAnalysisController::FailureChanged, this, [this] {
        Failure->setText(controller_->Failure());
        ShowReadouts();  // the suggestion and the read-outs say what a failure leaves known
    });
    ShowPlot();
    ShowReadouts();
    ShowProgress();
}

TQualityAnalysisWindow::~TQualityAnalysisWindow()
{
    form_.removeEventFilter(this);
    controller_->disconnect(this);  // its last notifications find no window
    controller_.reset();
}

void TQualityAnalysisWindow::ShowOrRaise()
{
    show();
    raise();
    activateWindow();
}

void TQualityAnalysisWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;  // shown again by the window system (after minimising): already following
    FollowSource();
    FollowPreview();
}

void TQualityAnalysisWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // Closed: everything stops and nothing runs until it is shown again.
    controller_->Stop();
    controller_->SetSource(nullptr, {});
    sourceKey_ = 0;
}

bool TQualityAnalysisWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Closed with the main window.
    if (watched == &form_ && event->type() == QEvent::Close)
        close();
    return QWidget::eventFilter(watched, event);
}

void TQualityAnalysisWindow::OnSourceLoaded()
{
    sourceLoaded_ = true;
    ScheduleFollow();
}

void TQualityAnalysisWindow::OnPreviewStarting()
{
    // Work that the coming preview makes stale stops now, not after it: the engine's threads
    // then leave the cores to the preview within one of their tasks. Only flags are set here.
    if (!isVisible())
        return;
    if (!(OptionsOf(form_) == controller_->Options()))
        controller_->Stop();
    else
        controller_->CancelPreview();
    // Followed after the command whether or not the preview then succeeds.
    ScheduleFollow();
}

void TQualityAnalysisWindow::OnPreviewShown(int quality, qint64 bytes)
{
    previewQuality_ = quality;
    previewBytes_ = bytes;
    previewShown_ = true;
    ScheduleFollow();
}

void TQualityAnalysisWindow::ScheduleFollow()
{
    if (followPosted_)
        return;
    followPosted_ = true;
    QMetaObject::invokeMethod(this, &TQualityAnalysisWindow::Follow, Qt::QueuedConnection);
}

void TQualityAnalysisWindow::Follow()
{
    // Notifications that came together are taken together, against the panes as they are now:
    // two previews in a row measure the second only, never the first's quality with the second's
    // picture.
    followPosted_ = false;
    const bool source = std::exchange(sourceLoaded_, false);
    const bool preview = std::exchange(previewShown_, false);
    if (!isVisible())
        return;
    // A new source, an option changed, or the source changed under us: the curves restart.
    if (source || !(OptionsOf(form_) == controller_->Options()) ||
        SourceKey(form_.Image1) != sourceKey_)
        FollowSource();
    if (preview)
        FollowPreview();
}

void TQualityAnalysisWindow::FollowSource()
{
    sourceKey_ = SourceKey(form_.Image1);
    controller_->SetSource(ShareBitmap(form_.Image1), OptionsOf(form_));
}

void TQualityAnalysisWindow::FollowPreview()
{
    if (previewQuality_ < 0)
        return;
    controller_->SetPreview(ShareBitmap(form_.Image2), previewQuality_, previewBytes_);
}

TTarget TQualityAnalysisWindow::Goal() const
{
    const int index = std::max(0, TargetKind->currentIndex());
    return {OfferedTargetKinds()[size_t(index)], Target->value()};
}

void TQualityAnalysisWindow::OnTargetKindChanged(int index)
{
    const TTargetKind kind = OfferedTargetKinds()[size_t(std::max(0, index))];
    // The box takes the kind's range and its last value; the signals wait until it is set.
    const QSignalBlocker blocker(Target);
    switch (kind) {
    case TTargetKind::Butteraugli3Norm:
        TargetLabel->setText("Target butteraugli distance:");
        Target->setDecimals(1);
        Target->setRange(0.3, 10.0);
        Target->setSingleStep(0.1);
        break;
    case TTargetKind::ButteraugliMax:
        TargetLabel->setText("Target butteraugli max norm:");
        Target->setDecimals(1);
        Target->setRange(0.3, 30.0);
        Target->setSingleStep(0.1);
        break;
    case TTargetKind::Ssim:
        TargetLabel->setText("Target SSIM:");
        Target->setDecimals(3);
        Target->setRange(0.5, 1.0);
        Target->setSingleStep(0.005);
        break;
    case TTargetKind::Bytes:
        TargetLabel->setText("N:");
        Target->setDecimals(0);
        Target->setRange(1, 1e12);
        Target->setSingleStep(1000);
        break;
    }
    Target->setValue(kindValues_[size_t(std::max(0, index))]);
    controller_->SetGoal(Goal());
}

void TQualityAnalysisWindow::ShowPlot()
{
    TQualityPlotData data;
    const TSizeCurve& sizes = controller_->Sizes();
    data.Bytes = sizes.Bytes;
    for (const TDistancePoint& p : controller_->Distances())
        data.Distances.emplace_back(p.Quality, p.MetricValue);
    const TTarget goal = UsableTarget(controller_->Goal());
    const std::optional<TWholeCheck>& check = controller_->Check();
    if (check && ButteraugliAvailable())
        for (const TWholeMeasure& m : check->Measured)
            if (m.Butteraugli3Norm)
                data.WholeDistances.emplace_back(m.Quality, *m.Butteraugli3Norm);
    data.CurrentQuality = controller_->PreviewQuality();
    // The dashed line only where the right axis measures the target's own kind.
    const bool axisKind = goal.Kind == (ButteraugliAvailable() ? TTargetKind::Butteraugli3Norm : TTargetKind::Ssim);
    data.TargetDistance = axisKind ? goal.Value : 0;
    if (!ButteraugliAvailable()) {
        data.DistanceName = "SSIM on sampled tiles";
        data.DistanceReference = "";
    }
    const auto& search = controller_->Search();
    if (search)
        data.Series = SearchSeries(*search);
    SizeDistance->SetData(data.Series, Target->value());
    UseSettings->setEnabled(search && controller_->SearchDone() && search->Suggestion.TargetReached);
    const bool bytes = goal.Kind == TTargetKind::Bytes;
    if (controller_->Searching()) {
        if (search && controller_->SearchDone()) {
            data.SuggestedQuality = search->Suggestion.Quality;
            Suggestion->setText(QString::fromStdString(SettingsSuggestionText(*search)));
            SuggestionBasis->setText(QString::fromStdString(SuggestionBasisText(search->Suggestion, -1)));
        } else {
            Suggestion->setText(controller_->HasSource() ? "Suggested: searching the settings..."
                                                         : "Suggested: no picture");
            SuggestionBasis->clear();
        }
    } else if (sizes.Complete() && (bytes || controller_->DistancesKnown())) {
        const TWholeCheck* checked = check ? &*check : nullptr;
        const TSuggestion s = Suggest(sizes, controller_->Distances(), goal, data.CurrentQuality, checked);
        data.SuggestedQuality = s.Quality;
        suggestedQuality_ = s.Quality;
        Suggestion->setText(QString::fromStdString(SuggestionText(s) + (s.Estimate ? ", an estimate" : "")));
        SuggestionBasis->setText(QString::fromStdString(GoalBasisText(s, checked, data.CurrentQuality)));
    } else {
        // Whatever is said is true of the open picture.
        QString text = "Suggested: no picture";
        if (controller_->SourceRefused())
            text = "Suggested: none, the picture is too large for the analysis";
        else if (controller_->DistancesFailed())
            text = "Suggested: not known, the analysis failed (it is tried again with the next preview)";
        else if (controller_->HasSource())
            text = "Suggested: working it out...";
        Suggestion->setText(text);
        SuggestionBasis->clear();
        suggestedQuality_ = -1;
    }
    UseSuggestion->setEnabled(suggestedQuality_ >= 0);
    Plot->SetData(data);
}

void TQualityAnalysisWindow::UseSearchedSettings()
{
    const auto& search = controller_->Search();
    // The main window's controls take no input while it has no picture.
    if (!search || !controller_->SearchDone() || !form_.GroupBox1->isEnabled())
        return;
    form_.SetEncoderControls(search->Settings.OptimizeCoding, int(search->Settings.Chroma));
    ScrollQualityTo(*form_.ScrollBar1, search->Suggestion.Quality);
}

void TQualityAnalysisWindow::ShowReadouts()
{
    const auto& readouts = controller_->Readouts();
    std::vector<std::string> lines;
    if (readouts)
        lines = ReadoutLines(*readouts);
    else if (controller_->HasSource() && controller_->PreviewQuality() >= 0)
        lines = {"Quality " + std::to_string(controller_->PreviewQuality()) +
                 ": measuring the preview against the source..."};
    else if (controller_->SourceRefused())
        lines = {"No read-outs: the picture is too large for the analysis"};
    else
        lines = {"No preview: open a picture in the main window"};
    for (size_t i = 0; i < Readouts.size(); ++i)
        Readouts[i]->setText(i < lines.size() ? QString::fromStdString(lines[i]) : QString());
    ShowPlot();  // the current-quality line and the suggestion's savings follow the preview
}

void TQualityAnalysisWindow::ShowProgress()
{
    // The whole-picture check is a step of its own, with its own progress.
    if (controller_->Checking())
        CheckStatus->setText(QString("Checking the suggestion on the whole picture: %1 %")
                                 .arg(int(controller_->CheckProgress() * 100)));
    else if (controller_->Check())
        CheckStatus->setText(QString("Checked on the whole picture at %1 qualities")
                                 .arg(controller_->Check()->Measured.size()));
    else
        CheckStatus->clear();
    // The title says it too, where the window is seen only by its title (a task bar, a script).
    setWindowTitle(controller_->Busy() ? "Quality Analysis: working" : "Quality Analysis");
    Progress->setVisible(controller_->Busy());
    Progress->setValue(int(std::lround(controller_->Progress() * 1000)));
    // A picture too large for every thread runs on fewer, and the bar says so.
    const unsigned threads = controller_->Threads(), all = AnalysisThreads();
    const bool fewer = threads > 0 && threads < all;
    Progress->setTextVisible(fewer);
    if (fewer)
        Progress->setFormat(QString("%1 of %2 threads, to stay within memory").arg(threads).arg(all));
}

TQualityAnalysisWindow* AttachQualityAnalysis(TForm1& form)
{
    form.MainMenu1->addMenu(form.View1);
    auto* window = new TQualityAnalysisWindow(form);
    QObject::connect(form.QualityAnalysis1, &QAction::triggered, window, &TQualityAnalysisWindow::ShowOrRaise);
    return window;
}
