#include "app/compare/comparewindow.h"

#include "app/explorer/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QShowEvent>

#include <utility>

namespace {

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

qint64 SourceKey(TImage* pane)
{
    auto* bitmap = dynamic_cast<TBitmap*>(pane->Picture()->Graphic());
    return bitmap ? bitmap->Image().cacheKey() : 0;
}

}  // namespace

TCompareWindow::TCompareWindow(TForm1& form) : TCompareView(&form, Qt::Window), form_(form)
{
    connect(&form_, &TForm1::SourceLoaded, this, [this] {
        sourceLoaded_ = true;
        ScheduleFollow();
    });
    connect(&form_, &TForm1::PreviewStarting, this, [this] {
        // The map of the shown preview is stale once a new one is on its way.
        if (isVisible())
            CancelDamage();
        ScheduleFollow();
    });
    connect(&form_, &TForm1::PreviewShown, this, [this](int quality, qint64 bytes) {
        previewQuality_ = quality;
        previewBytes_ = bytes;
        previewShown_ = true;
        ScheduleFollow();
    });
    form_.installEventFilter(this);
}

TCompareWindow::~TCompareWindow()
{
    form_.removeEventFilter(this);
}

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

bool TCompareWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &form_ && event->type() == QEvent::Close)
        close();
    return TCompareView::eventFilter(watched, event);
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
    const bool source = std::exchange(sourceLoaded_, false);
    const bool preview = std::exchange(previewShown_, false);
    if (!isVisible())
        return;
    if (source || SourceKey(form_.Image1) != sourceKey_)
        FollowSource();
    else
        SetOptions({form_.CheckBox1->isChecked(), form_.CheckBox2->isChecked()});
    if (preview || source)
        FollowPreview();
}

void TCompareWindow::FollowSource()
{
    sourceKey_ = SourceKey(form_.Image1);
    SetSource(ShareBitmap(form_.Image1),
              {form_.CheckBox1->isChecked(), form_.CheckBox2->isChecked()});
}

void TCompareWindow::FollowPreview()
{
    if (previewQuality_ < 0)
        return;
    auto decoded = ShareBitmap(form_.Image2);
    if (decoded)
        SetPreview(std::move(decoded), previewQuality_, previewBytes_);
}

TCompareWindow* AttachCompareView(TForm1& form)
{
    auto* window = new TCompareWindow(form);
    auto* action = form.View1->addAction("&Compare");
    action->setObjectName("Compare1");
    action->setShortcut(QKeySequence(Qt::Key_F3));
    QObject::connect(action, &QAction::triggered, window, &TCompareWindow::ShowOrRaise);
    return window;
}
