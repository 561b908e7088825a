// View > Compare: the compare view in a window of its own beside the main window, which stays as
// it is. The window follows the main window through its link (app/shared/mainwindowlink.h): its
// notifications (a new source, a preview starting, a preview shown) and the panes' bitmaps, which
// share their pixels; while it is closed it follows nothing and measures nothing.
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
    // The visible region at the settings the coming preview uses, shown before it runs.
    void ShowRegionFirst();

    TMainWindowLink& link_;
    qint64 sourceKey_ = 0;
    bool sourceLoaded_ = false;
    bool previewShown_ = false;
    bool followPosted_ = false;
    bool regionShown_ = false;  // a region patch waits for its whole preview
    int previewQuality_ = -1;
    qint64 previewBytes_ = 0;
};

// Adds Compare (F3) to the main window's View menu, with the window behind it (made hidden).
TCompareWindow* AttachCompareView(TMainWindowLink& link);
