#include "app/analysiswindow/analysiswindow.h"

#include "app/shared/commandrules.h"
#include "app/shared/mainwindowlink.h"
#include "app/shared/windowkeys.h"
#include "ui_analysiswindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QResizeEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The top of the target box for a distance, which has no upper end of its own: far above what
// quality 1 gives any picture, so every quality meets it.
constexpr double LargestDistanceInBox = 1000;

}  // namespace

// --- The window -----------------------------------------------------------------------------

TQualityAnalysisWindow::TQualityAnalysisWindow(TMainWindowLink& link)
    : QWidget(link.Window(), Qt::Window), ui_(std::make_unique<Ui::TQualityAnalysisWindow>()),
      link_(link), controller_(std::make_unique<TAnalysisController>())
{
    ui_->setupUi(this);
    Plot = ui_->Plot;
    Readouts = {ui_->Readout1, ui_->Readout2, ui_->Readout3, ui_->Readout4};
    Suggestion = ui_->Suggestion;
    UseSuggestion = ui_->UseSuggestion;
    SuggestionBasis = ui_->SuggestionBasis;
    TargetKind = ui_->TargetKind;
    TargetLabel = ui_->TargetLabel;
    Target = ui_->Target;
    CheckStatus = ui_->CheckStatus;
    SourceWarning = ui_->SourceWarning;
    ReadoutsBasis = ui_->ReadoutsBasis;
    SearchBox = ui_->SearchBox;
    UseSettings = ui_->UseSettings;
    SizeDistance = ui_->SizeDistance;
    PerPixel = ui_->PerPixel;
    PerBlock = ui_->PerBlock;
    MapArea = ui_->MapArea;
    Map = ui_->Map;
    MapReadout = ui_->MapReadout;
    Progress = ui_->Progress;
    Failure = ui_->Failure;
    // The plot and the map share the room the screen leaves (the splits are the user's to move);
    // the lines between them scroll rather than push the window past the screen.
    ui_->Measures->setStretchFactor(0, 1);
    ui_->Measures->setStretchFactor(1, 1);
    ui_->Panes->setStretchFactor(0, 4);
    ui_->Panes->setStretchFactor(1, 4);
    ShowSearchTab(false);
    // The bar keeps its room while no work runs: the rows above never move under the pointer.
    QSizePolicy keep = Progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    Progress->setSizePolicy(keep);
    // One line of room each, filled or not, for the same reason.
    for (QLabel* line : {ui_->Readout1, ui_->Readout2, ui_->Readout3, ui_->Readout4, CheckStatus,
                         MapReadout, Failure})
        line->setMinimumHeight(line->fontMetrics().lineSpacing());
    for (QLabel* lines : {Suggestion, SuggestionBasis})
        lines->setMinimumHeight(2 * lines->fontMetrics().lineSpacing());

    // The kinds offered depend on the installed libjxl (without butteraugli: SSIM and bytes);
    // the first one's label, range and default value go into the target box.
    for (TTargetKind kind : OfferedTargetKinds()) {
        TargetKind->addItem(kind == TTargetKind::Bytes
                                ? "at most N bytes"
                                : QString::fromStdString(TargetKindName(kind)));
        kindValues_.push_back(DefaultTargetValue(kind));
    }
    kindValues_.back() = 100000;  // a byte budget has no default of its own: a start to change
    OnTargetKindChanged(0);

    connect(Plot, &TQualityPlotWidget::QualityChosen, &link_, &TMainWindowLink::MoveQualityTo);
    connect(UseSuggestion, &QPushButton::clicked, this, [this] {
        if (suggestedQuality_ >= 0)
            link_.MoveQualityTo(suggestedQuality_);
    });
    // Work starts only when there is a source, which there is only while the window is shown
    // (OnTargetKindChanged has given the controller the first goal).
    connect(Target, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        kindValues_[size_t(TargetKind->currentIndex())] = value;
        controller_->SetGoal(Goal());
    });
    connect(TargetKind, &QComboBox::currentIndexChanged, this,
            &TQualityAnalysisWindow::OnTargetKindChanged);
    connect(PerBlock, &QRadioButton::toggled, this, [this](bool block) {
        controller_->SetMapCells(block ? THeatMapCells::PerBlock : THeatMapCells::PerPixel);
    });
    connect(Map, &TDamageMapWidget::Hovered, MapReadout, &QLabel::setText);
    connect(SearchBox, &QCheckBox::toggled, this, [this](bool on) {
        ShowSearchTab(on);
        controller_->SetSearch(on);
        ShowPlot();
    });
    connect(UseSettings, &QPushButton::clicked, this, &TQualityAnalysisWindow::UseSearchedSettings);

    // Inside the main window's command only the notification is noted; the window follows once
    // the command has finished (see Follow).
    connect(&link_, &TMainWindowLink::SourceLoaded, this, &TQualityAnalysisWindow::OnSourceLoaded);
    connect(&link_, &TMainWindowLink::PreviewStarting, this,
            &TQualityAnalysisWindow::OnPreviewStarting);
    connect(&link_, &TMainWindowLink::PreviewShown, this, &TQualityAnalysisWindow::OnPreviewShown);
    // Closed with the main window.
    connect(&link_, &TMainWindowLink::Closing, this, &QWidget::close);
    for (const QKeySequence& key : CloseWindowKeys())
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);

    TAnalysisController* c = controller_.get();
    connect(c, &TAnalysisController::SizesChanged, this, &TQualityAnalysisWindow::ShowPlot);
    connect(c, &TAnalysisController::DistancesChanged, this, &TQualityAnalysisWindow::ShowPlot);
    connect(c, &TAnalysisController::CheckChanged, this, &TQualityAnalysisWindow::ShowPlot);
    connect(c, &TAnalysisController::SearchChanged, this, &TQualityAnalysisWindow::ShowPlot);
    connect(c, &TAnalysisController::ReadoutsChanged, this, &TQualityAnalysisWindow::ShowReadouts);
    connect(c, &TAnalysisController::DamageMapChanged, this,
            [this] { Map->SetView(controller_->DamageMap()); });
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

void TQualityAnalysisWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A wide, low window (on a laptop's screen, above the main window's settings) puts the map
    // beside the plot and the figures rather than under them, where it would be a strip.
    const Qt::Orientation fold = width() * 10 >= height() * 13 ? Qt::Horizontal : Qt::Vertical;
    if (ui_->Panes->orientation() == fold && split_)
        return;
    split_ = true;
    ui_->Panes->setOrientation(fold);
    // A share each to begin with (the user moves the splits from there): under the plot the map
    // gets two fifths of the height (beside it, of the width); the figures as much as the plot.
    const int along = fold == Qt::Horizontal ? ui_->Panes->width() : ui_->Panes->height();
    ui_->Panes->setSizes({along * 3 / 5, along * 2 / 5});
    const int tall = fold == Qt::Horizontal ? ui_->Panes->height() : along * 3 / 5;
    ui_->Measures->setSizes({tall / 2, tall / 2});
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
    if (!(link_.Options() == controller_->Options()))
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
    if (source || !(link_.Options() == controller_->Options()) || link_.SourceKey() != sourceKey_)
        FollowSource();
    if (preview)
        FollowPreview();
}

void TQualityAnalysisWindow::FollowSource()
{
    sourceKey_ = link_.SourceKey();
    controller_->SetSource(link_.Source(), link_.Options(), link_.SourceTableQuality());
    ShowSourceWarning();
}

void TQualityAnalysisWindow::ShowSourceWarning()
{
    // Said of the picture the analysis has: none when there is none.
    const std::string warning = controller_->HasSource() || controller_->SourceRefused()
                                    ? link_.SourceWarning()
                                    : std::string();
    SourceWarning->setText(
        QString::fromStdString(warning.empty() ? "" : DamagedSourceText(warning)));
    SourceWarning->setVisible(!warning.empty());
}

void TQualityAnalysisWindow::FollowPreview()
{
    if (previewQuality_ < 0)
        return;
    controller_->SetPreview(link_.Preview(), previewQuality_, previewBytes_);
}

TTarget TQualityAnalysisWindow::Goal() const
{
    const int index = std::max(0, TargetKind->currentIndex());
    return {OfferedTargetKinds()[size_t(index)], Target->value()};
}

void TQualityAnalysisWindow::SetTargetBoxFor(TTargetKind Kind, QDoubleSpinBox& Box)
{
    switch (Kind) {
    case TTargetKind::Butteraugli3Norm:
    case TTargetKind::ButteraugliMax:
        Box.setDecimals(2);
        Box.setSingleStep(0.1);
        break;
    case TTargetKind::Ssim:
        Box.setDecimals(3);
        Box.setSingleStep(0.005);
        break;
    case TTargetKind::Bytes:
        Box.setDecimals(0);
        Box.setSingleStep(1000);
        break;
    }
    // From the smallest step above the rule's lower end to its upper end; a distance has none,
    // and the box stops at LargestDistanceInBox.
    const TTargetValueRule rule = TargetValueRule(Kind);
    const double step = rule.Whole ? 1.0 : std::pow(10.0, -Box.decimals());
    Box.setRange(rule.Above + step, std::isinf(rule.AtMost) ? LargestDistanceInBox : rule.AtMost);
}

void TQualityAnalysisWindow::OnTargetKindChanged(int index)
{
    const TTargetKind kind = OfferedTargetKinds()[size_t(std::max(0, index))];
    // The box takes the kind's values and its last value; the signals wait until it is set.
    const QSignalBlocker blocker(Target);
    switch (kind) {
    case TTargetKind::Butteraugli3Norm:
        TargetLabel->setText("Target butteraugli distance:");
        break;
    case TTargetKind::ButteraugliMax:
        TargetLabel->setText("Target butteraugli max norm:");
        break;
    case TTargetKind::Ssim:
        TargetLabel->setText("Target SSIM:");
        break;
    case TTargetKind::Bytes:
        TargetLabel->setText("N:");
        break;
    }
    SetTargetBoxFor(kind, *Target);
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
    const bool axisKind =
        goal.Kind == (ButteraugliAvailable() ? TTargetKind::Butteraugli3Norm : TTargetKind::Ssim);
    data.TargetDistance = axisKind ? goal.Value : 0;
    if (!ButteraugliAvailable()) {
        data.DistanceName = "SSIM on sampled tiles";
        data.DistanceReference = "";
    }
    const auto& search = controller_->Search();
    if (search)
        data.Series = SearchSeries(*search);
    SizeDistance->SetData(data.Series, Target->value());
    UseSettings->setEnabled(search && controller_->SearchDone() &&
                            search->Suggestion.TargetReached);
    if (controller_->Searching()) {
        if (search && controller_->SearchDone()) {
            data.SuggestedQuality = search->Suggestion.Quality;
            Suggestion->setText(QString::fromStdString(SettingsSuggestionText(*search)));
            SuggestionBasis->setText(
                QString::fromStdString(SuggestionBasisText(search->Suggestion, -1)));
        } else {
            Suggestion->setText(controller_->HasSource() ? "Suggested: searching the settings..."
                                                         : "Suggested: no picture");
            SuggestionBasis->clear();
        }
    } else if (const std::optional<TSuggestion>& answer = controller_->Suggestion();
               answer && sizes.Complete()) {
        // The choice's answer as it stands; only its savings against the current quality are
        // worked out here, from the size curve shown.
        TSuggestion s = *answer;
        if (data.CurrentQuality >= 1 && data.CurrentQuality <= 100)
            s.SavedAgainstCurrent = sizes.Bytes[size_t(data.CurrentQuality)] - s.Bytes;
        const TWholeCheck* checked = check && !s.Estimate ? &*check : nullptr;
        data.SuggestedQuality = s.Quality;
        suggestedQuality_ = s.Quality;
        Suggestion->setText(
            QString::fromStdString(SuggestionText(s) + (s.Estimate ? ", an estimate" : "")));
        SuggestionBasis->setText(
            QString::fromStdString(GoalBasisText(s, checked, data.CurrentQuality)));
    } else {
        // Whatever is said is true of the open picture.
        QString text = "Suggested: no picture";
        if (controller_->SourceRefused())
            text = "Suggested: none, the picture is too large for the analysis";
        else if (controller_->DistancesFailed())
            text = "Suggested: not known, the analysis failed (it is tried again with the next "
                   "preview)";
        else if (controller_->HasSource())
            text = "Suggested: working it out...";
        Suggestion->setText(text);
        SuggestionBasis->clear();
        suggestedQuality_ = -1;
    }
    UseSuggestion->setEnabled(suggestedQuality_ >= 0);
    Plot->SetData(data);
}

void TQualityAnalysisWindow::ShowSearchTab(bool on)
{
    // The search's view shares the map's place: shown while the search is asked for.
    const int index = ui_->Views->indexOf(ui_->SearchTab);
    ui_->Views->setTabVisible(index, on);
    ui_->Views->setCurrentIndex(on ? index : ui_->Views->indexOf(ui_->MapTab));
}

void TQualityAnalysisWindow::UseSearchedSettings()
{
    const auto& search = controller_->Search();
    // The main window's controls take no input while it has no picture.
    if (!search || !controller_->SearchDone())
        return;
    link_.SetEncoderSettings(search->Settings.OptimizeCoding, int(search->Settings.Chroma));
    link_.MoveQualityTo(search->Suggestion.Quality);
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
        Progress->setFormat(
            QString("%1 of %2 threads, to stay within memory").arg(threads).arg(all));
}

TQualityAnalysisWindow* AttachQualityAnalysis(TMainWindowLink& link)
{
    auto* window = new TQualityAnalysisWindow(link);
    QAction* entry =
        link.ViewEntry("QualityAnalysis1", "&Quality Analysis", QKeySequence(Qt::Key_F2));
    QObject::connect(entry, &QAction::triggered, window, &TQualityAnalysisWindow::ShowOrRaise);
    return window;
}
