// What a window beside the main one (the quality analysis, the compare view) may know of the main
// window and do to it, and nothing more: the options of its boxes, its panes' pictures, the
// quality bar moved as the user would move it, an entry in its View menu, and its notifications.
// The explorer implements it (app/explorer/mainwindowlink.h); the windows beside it see no
// control of the main window's form.
#pragma once

#include "analysis/analysis.h"

#include <QObject>
#include <QtGlobal>

#include <memory>
#include <string>

class QAction;
class QKeySequence;
class QString;
class QWidget;
class TBitmap;

class TMainWindowLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The main window: the parent of the windows beside it.
    virtual QWidget* Window() const = 0;
    // The compression options of its controls (Progressive, GrayScale, the encoder settings).
    virtual TAnalysisOptions Options() const = 0;
    // The quality bar's position, and whether Faster Preview is checked.
    virtual int Quality() const = 0;
    virtual bool FastPreview() const = 0;
    // The source pane's and the preview pane's bitmaps, sharing their pixels (no copy); none
    // when the pane is empty.
    virtual std::shared_ptr<const TBitmap> Source() const = 0;
    virtual std::shared_ptr<const TBitmap> Preview() const = 0;
    // Changes whenever the source pane's pixels do; 0 when it is empty.
    virtual qint64 SourceKey() const = 0;
    // The codec's first warning when the source pane's picture was decoded from a damaged JPEG
    // file ("Premature end of JPEG file"); empty for an intact file and for other kinds.
    virtual std::string SourceWarning() const = 0;
    // The quality the source's JPEG tables were scaled for (jpeg/tablequality.h) when it was read
    // at full size; 0 for none.
    virtual int SourceTableQuality() const = 0;
    // Moves the quality bar to Quality as a thumb dragged there and released, so the main window
    // previews exactly as after a scroll that comes to rest. Nothing while the settings are
    // disabled (no picture yet).
    virtual void MoveQualityTo(int Quality) = 0;
    // Puts the encoder settings into their controls as the user would (TForm1::SetEncoderControls);
    // nothing while the settings are disabled.
    virtual void SetEncoderSettings(bool OptimizeCoding, int ChromaIndex) = 0;
    // The View menu's entry of that object name, made with the text and shortcut when it has none;
    // the View menu joins the menu bar with its first entry.
    virtual QAction* ViewEntry(const QString& Name, const QString& Text,
                               const QKeySequence& Shortcut) = 0;
    // True while a preview works: from PreviewStarting until PreviewEnded. The window goes on
    // meanwhile, so a window that follows the panes waits for PreviewEnded.
    virtual bool PreviewWorking() const = 0;

signals:
    // After a new source picture is in the source pane (before its preview).
    void SourceLoaded();
    // When a preview starts, before it compresses: work for the previous preview is stale.
    void PreviewStarting();
    // After a preview is shown with its read-outs: the quality it compressed at and its size.
    void PreviewShown(int Quality, qint64 Bytes);
    // After a preview's call has ended, on every way out: shown, failed, cancelled or superseded
    // by a newer one (which comes first).
    void PreviewEnded();
    // The main window is closing.
    void Closing();
};
