// View > Compare: the compare view in a window of its own beside the main window, which stays as
// it is. The window follows the main window through its link (app/shared/mainwindowlink.h): its
// notifications (a new source, a preview starting, a preview shown) and the panes' bitmaps, which
// share their pixels; while it is closed it follows nothing and measures nothing.
//
// Beside the main window's preview: the main window previews as it always does, on its own
// thread and into its own pane, and the compare window does not wait for it. When a preview
// starts (a load, the quality bar at rest, an option box clicked) the open window reads the
// settings of the main window's controls and makes its own preview of the source at them
// (TCompareView::ChangePreview): the part on screen first, then the whole off the window thread,
// whose pixels and size it shows as soon as they arrive. Both are made from the same source with
// the same settings, so they are the same pixels and the same size; the main window's finished
// preview is taken only when the window opens, or when it follows a source it had not seen.
#pragma once

#include "app/compare/compareview.h"

class TMainWindowLink;

class TCompareWindow : public TCompareView {
    Q_OBJECT
public:
    explicit TCompareWindow(TMainWindowLink& link);
    ~TCompareWindow() override;
    void ShowOrRaise();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ScheduleFollow();
    void Follow();
    void FollowSource();
    void FollowPreview();
    // The settings of the main window's controls, as its preview uses them.
    TPreviewSettings PreviewSettings() const;

    TMainWindowLink& link_;
    qint64 sourceKey_ = 0;
    bool sourceLoaded_ = false;
    bool previewShown_ = false;
    bool followPosted_ = false;
    bool ownPreview_ = false;  // the window makes its own preview of the latest change
    int previewQuality_ = -1;
    qint64 previewBytes_ = 0;
};

// Adds Compare (F3) to the main window's View menu, with the window behind it (made hidden).
TCompareWindow* AttachCompareView(TMainWindowLink& link);
