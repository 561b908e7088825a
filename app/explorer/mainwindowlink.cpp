/*
 * Lets other windows read and steer the main window through a narrow interface. The form's signals
 * are forwarded as the link's own, pictures are handed out as shared read-only bitmaps, and
 * changes go back through the form's controls, only while its settings box is enabled. An event
 * filter on the form turns its close event into a signal. The link holds a reference to the form
 * and is its child, so it must not outlive it.
 */
#include "app/explorer/mainwindowlink.h"

#include "app/explorer/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

namespace {

// Gives null when the pane's graphic is missing or is not a bitmap, so callers check before use.
TBitmap* BitmapOf(TImage* pane) { return dynamic_cast<TBitmap*>(pane->Picture()->Graphic()); }

// The panes keep bitmaps; a copy shares the pixels, so this costs no pixel copy.
std::shared_ptr<const TBitmap> Share(TImage* pane)
{
    TBitmap* bitmap = BitmapOf(pane);
    // An empty bitmap is reported as null, so callers have one test for no picture.
    if (!bitmap || bitmap->GetEmpty())
        return nullptr;
    auto copy = std::make_shared<TBitmap>();
    copy->Assign(bitmap);
    return copy;
}

}  // namespace

TForm1Link::TForm1Link(TForm1& Form) : TMainWindowLink(&Form), form_(Form)
{
    connect(&form_, &TForm1::SourceLoaded, this, &TMainWindowLink::SourceLoaded);
    connect(&form_, &TForm1::PreviewStarting, this, &TMainWindowLink::PreviewStarting);
    connect(&form_, &TForm1::PreviewShown, this, &TMainWindowLink::PreviewShown);
    connect(&form_, &TForm1::PreviewEnded, this, &TMainWindowLink::PreviewEnded);
    form_.installEventFilter(this);
}

QWidget* TForm1Link::Window() const { return &form_; }

TAnalysisOptions TForm1Link::Options() const
{
    return form_.EncodingOfControls();  // the settings without the quality
}

int TForm1Link::Quality() const { return form_.ScrollBar1->Position(); }

bool TForm1Link::FastPreview() const { return form_.CheckBox3->isChecked(); }

std::shared_ptr<const TBitmap> TForm1Link::Source() const
{
    // The exact decode where the display shows another (a grey or CMYK JPEG), else the display.
    const TBitmap* shown = BitmapOf(form_.Image1);
    // The exact decode is used only while the pane shows something; with an empty pane the result
    // is null, even if SourceFacts still holds a picture.
    if (form_.SourceFacts && form_.SourceFacts->Picture && shown && !shown->GetEmpty()) {
        auto copy = std::make_shared<TBitmap>();
        copy->Assign(form_.SourceFacts->Picture.get());
        return copy;
    }
    return Share(form_.Image1);
}

std::shared_ptr<const TBitmap> TForm1Link::Preview() const { return Share(form_.Image2); }

qint64 TForm1Link::SourceKey() const
{
    // The key is that of the displayed image, even when Source returns the exact decode. It is 0
    // without a bitmap.
    TBitmap* bitmap = BitmapOf(form_.Image1);
    return bitmap ? bitmap->Image().cacheKey() : 0;
}

std::string TForm1Link::SourceWarning() const { return form_.SourceWarning; }

int TForm1Link::SourceTableQuality() const { return form_.SourceTableQuality; }

void TForm1Link::MoveQualityTo(int Quality)
{
    // The bar takes no input while the settings are disabled (no picture yet).
    if (form_.GroupBox1->isEnabled())
        form_.ScrollBar1->MoveTo(Quality);
}

void TForm1Link::SetEncoderSettings(bool OptimizeCoding, int ChromaIndex)
{
    if (form_.GroupBox1->isEnabled())
        form_.SetEncoderControls(OptimizeCoding, ChromaIndex);
}

bool TForm1Link::PreviewWorking() const { return form_.PreviewRunning(); }

QAction* TForm1Link::ViewEntry(const QString& Name, const QString& Text,
                               const QKeySequence& Shortcut)
{
    // The View menu joins the menu bar with the first entry asked for; later calls find it there
    // and do not add it twice.
    if (!form_.MainMenu1->actions().contains(form_.View1->menuAction()))
        form_.MainMenu1->addMenu(form_.View1);
    // Entries are matched by object name, so asking again for the same Name returns the existing
    // action and ignores the new Text and Shortcut.
    for (QAction* action : form_.View1->actions())
        if (action->objectName() == Name)
            return action;
    QAction* action = form_.View1->addAction(Text);
    action->setObjectName(Name);
    action->setShortcut(Shortcut);
    return action;
}

bool TForm1Link::eventFilter(QObject* Watched, QEvent* Event)
{
    // A filter runs before the form handles the event, so Closing is sent while the form is still
    // intact, and even if the form then refuses to close.
    if (Watched == &form_ && Event->type() == QEvent::Close)
        emit Closing();
    return TMainWindowLink::eventFilter(Watched, Event);
}
