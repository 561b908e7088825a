#include "app/compare/comparewindow.h"

#include "app/compare/regionpreview.h"
#include "app/shared/mainwindowlink.h"
#include "app/shared/windowkeys.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QShortcut>
#include <QShowEvent>

#include <algorithm>
#include <utility>

namespace {

// The options the compare view measures with: the boxes' progressive and grey.
TAnalysisOptions BoxOptions(const TMainWindowLink& link)
{
    const TAnalysisOptions all = link.Options();
    TAnalysisOptions o;
    o.Progressive = all.Progressive;
    o.Grayscale = all.Grayscale;
    return o;
}

}  // namespace

TCompareWindow::TCompareWindow(TMainWindowLink& link)
    : TCompareView(link.Window(), Qt::Window), link_(link)
{
    connect(&link_, &TMainWindowLink::SourceLoaded, this, [this] {
        sourceLoaded_ = true;
        ScheduleFollow();
    });
    connect(&link_, &TMainWindowLink::PreviewStarting, this, [this] {
        // Its whole preview is shown with the main window's, once that one has ended.
        HoldWholePreviews(true);
        // Inside the main window's command, before it compresses: the window makes its own
        // preview of the same source at the same settings, the part on screen painted at once.
        if (isVisible()) {
            if (link_.SourceKey() != sourceKey_) {
                FollowSource();  // a new source, loaded just before its preview
                sourceLoaded_ = false;
            } else {
                SetOptions(BoxOptions(link_));
            }
            ChangePreview(PreviewSettings());
            ownPreview_ = true;
        }
        ScheduleFollow();
    });
    connect(&link_, &TMainWindowLink::PreviewShown, this, [this](int quality, qint64 bytes) {
        previewQuality_ = quality;
        previewBytes_ = bytes;
        previewShown_ = true;
        ScheduleFollow();
    });
    // The panes are followed once the main window's preview has ended (it works while the
    // window goes on).
    connect(&link_, &TMainWindowLink::PreviewEnded, this, &TCompareWindow::ScheduleFollow);
    // Closed with the main window.
    connect(&link_, &TMainWindowLink::Closing, this, &QWidget::close);
    for (const QKeySequence& key : CloseWindowKeys())
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
}

TCompareWindow::~TCompareWindow() = default;

void TCompareWindow::ShowOrRaise()
{
    show();
    raise();
    activateWindow();
}

void TCompareWindow::showEvent(QShowEvent* event)
{
    TCompareView::showEvent(event);
    if (event->spontaneous())
        return;
    Canvas->setFocus();  // the view's keys (zoom, pan) work at once
    FollowSource();
    FollowPreview();
}

void TCompareWindow::hideEvent(QHideEvent* event)
{
    TCompareView::hideEvent(event);
    if (event->spontaneous())
        return;
    Stop();
    SetSource(nullptr, {});
    sourceKey_ = 0;
}

void TCompareWindow::ScheduleFollow()
{
    if (followPosted_)
        return;
    followPosted_ = true;
    QMetaObject::invokeMethod(this, &TCompareWindow::Follow, Qt::QueuedConnection);
}

void TCompareWindow::Follow()
{
    // Taken after the main window's command, against the panes as they are then.
    followPosted_ = false;
    if (link_.PreviewWorking())
        return;  // PreviewEnded follows
    HoldWholePreviews(false);
    const bool source = std::exchange(sourceLoaded_, false);
    const bool preview = std::exchange(previewShown_, false);
    const bool own = std::exchange(ownPreview_, false);
    if (!isVisible())
        return;
    bool followed = false;
    if (source || link_.SourceKey() != sourceKey_) {
        FollowSource();
        followed = true;
    } else {
        SetOptions(BoxOptions(link_));
    }
    // The window's own preview of the change is on its way or shown: the main window's is the
    // same picture, and taking it too would only measure its damage twice.
    if (followed || (preview && !own))
        FollowPreview();
}

TPreviewSettings TCompareWindow::PreviewSettings() const
{
    // The preview decodes with the default smoothing, whatever the Smoothing box says.
    return {{link_.Options(), link_.Quality()}, link_.FastPreview(), JPEGDefaults.Smoothing};
}

void TCompareWindow::FollowSource()
{
    sourceKey_ = link_.SourceKey();
    SetSource(link_.Source(), BoxOptions(link_));
}

void TCompareWindow::FollowPreview()
{
    if (previewQuality_ < 0)
        return;
    auto decoded = link_.Preview();
    if (decoded)
        SetPreview(std::move(decoded), previewQuality_, previewBytes_);
}

TCompareWindow* AttachCompareView(TMainWindowLink& link)
{
    auto* window = new TCompareWindow(link);
    QAction* entry = link.ViewEntry("Compare1", "&Compare", QKeySequence(Qt::Key_F3));
    QObject::connect(entry, &QAction::triggered, window, &TCompareWindow::ShowOrRaise);
    return window;
}
