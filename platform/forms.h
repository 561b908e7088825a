// The application side of the platform layer: the application object with its default exception
// handler, the screen cursor, the file dialogs and the error box behind replaceable runners (so
// tests can answer them), and the few controls whose behaviour Qt lacks: a picture pane, a scroll
// bar that reports scroll codes, a radio group that reports only real changes of selection, a
// splitter, a self-sizing label and the client area that places aligned controls.
//
// Qt does not let an exception pass through its event loop, so every handler body runs inside
// Guarded(), which hands whatever escapes to the application's default handler.
#pragma once

#include "platform/graphics.h"

#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QFileDialog;
class QRadioButton;

// --- Cursor ---------------------------------------------------------------------------------

using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crHSplit = -14;

// The screen-wide cursor: anything but crDefault overrides every window's own cursor.
class TScreen {
public:
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor Value);

private:
    TCursor cursor_ = crDefault;
};
TScreen& Screen();

// Sets the busy cursor for its lifetime and puts the normal one back on every way out, failures
// included, so a failed command never leaves the hourglass behind.
class TBusyCursor {
public:
    TBusyCursor() { Screen().SetCursor(crHourGlass); }
    ~TBusyCursor() { Screen().SetCursor(crDefault); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// --- Error box and the default exception handler ----------------------------------------------

// Shows a modal error box with an OK button. Replaceable so tests can see what would be shown.
class TMessageBoxRunner {
public:
    virtual ~TMessageBoxRunner() = default;
    virtual void ShowError(const std::string& Caption, const std::string& Text) = 0;
};
// Installs a runner (none: the real message box); returns the previous one.
std::unique_ptr<TMessageBoxRunner> SetMessageBoxRunner(std::unique_ptr<TMessageBoxRunner> runner);

// The text the default handler shows for a message: "." appended when the message is not empty
// and its last character sorts after ".".
std::string ExceptionDisplayText(const std::string& Message);

class TApplication {
public:
    // The program file's name without its extension.
    std::string Title() const;

    // The default handler: EAbort is ignored, anything else is shown in the error box.
    void HandleException(std::exception_ptr error);
    void ShowException(const std::exception& error);

    // Creates a form owned by the application; the first one is the main form.
    template <class T>
    void CreateForm(T*& Reference)
    {
        auto form = std::make_unique<T>();
        Reference = form.get();
        forms_.push_back(std::move(form));
    }
    QWidget* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }
    // Shows the main form and runs the message loop until Terminate or the last window closes.
    int Run();
    // Asks the loop to end: the request is posted and takes effect when the loop reaches it.
    void Terminate();
    // Destroys the forms (before the Qt application object goes).
    void DestroyForms();

private:
    std::vector<std::unique_ptr<QWidget>> forms_;
};
TApplication& Application();

// Runs a handler body; whatever it raises goes to the application's default handler.
template <class F>
void Guarded(F&& body)
{
    try {
        body();
    } catch (...) {
        Application().HandleException(std::current_exception());
    }
}

// --- Stored form settings ---------------------------------------------------------------------

// Applies the settings of a stored window description that Qt Designer has no slot for, kept as
// dynamic properties of the window: "Left"/"Top" (outer position), "ClientWidth"/"ClientHeight"
// (the area below the menu bar) and "FontHeight" (negative: character height in pixels). A font
// family that is not installed is replaced by the system's sans-serif user-interface font.
void ApplyStoredFormSettings(QWidget* form);
// The font family used for a stored one: itself when installed, else the UI sans-serif.
QString ResolveFontFamily(const QString& family);

// --- File dialogs ---------------------------------------------------------------------------

enum class TFileDialogKind { Open, Save };

// A non-visual component: a hidden widget so that it can live in the stored window description
// with its settings. Filter is in Qt's syntax ("Name (*.a *.b);;Other (*.c)").
class TFileDialog : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
    Q_PROPERTY(int FilterIndex READ FilterIndex WRITE SetFilterIndex)
    Q_PROPERTY(QString DefaultExt READ DefaultExt WRITE SetDefaultExt)
    Q_PROPERTY(bool FileMustExist READ FileMustExist WRITE SetFileMustExist)

public:
    TFileDialog(TFileDialogKind kind, QWidget* parent);
    TFileDialogKind Kind() const { return kind_; }
    QString Title() const { return title_; }
    void SetTitle(const QString& v) { title_ = v; }
    QString Filter() const { return filter_; }
    void SetFilter(const QString& v) { filter_ = v; }
    int FilterIndex() const { return filterIndex_; }  // 1-based, as stored
    void SetFilterIndex(int v) { filterIndex_ = v; }
    QString DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const QString& v) { defaultExt_ = v; }
    bool FileMustExist() const { return fileMustExist_; }
    void SetFileMustExist(bool v) { fileMustExist_ = v; }

    std::string FileName;  // the last confirmed name, kept between runs

    // Runs the dialog modally; true when the user chose a file (then FileName holds it).
    bool Execute();

private:
    TFileDialogKind kind_;
    QString title_, filter_, defaultExt_;
    int filterIndex_ = 1;
    bool fileMustExist_ = false;
};

class TOpenDialog : public TFileDialog {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget* parent = nullptr) : TFileDialog(TFileDialogKind::Open, parent) {}
};

class TSaveDialog : public TFileDialog {
    Q_OBJECT
public:
    explicit TSaveDialog(QWidget* parent = nullptr) : TFileDialog(TFileDialogKind::Save, parent) {}
};

// Answers a file dialog: the chosen name, or nothing when cancelled.
class TFileDialogRunner {
public:
    virtual ~TFileDialogRunner() = default;
    virtual std::optional<std::string> Run(const TFileDialog& Dialog) = 0;
};
std::unique_ptr<TFileDialogRunner> SetFileDialogRunner(std::unique_ptr<TFileDialogRunner> runner);

// The Qt dialog the real runner shows, configured from a component (exposed for tests).
std::unique_ptr<QFileDialog> MakeQtFileDialog(const TFileDialog& Dialog);
// A name whose last component has no "." gets "." and the default extension.
std::string WithDefaultExtension(const std::string& FileName, const std::string& DefaultExt);

// --- Controls -------------------------------------------------------------------------------

// Draws its picture at natural size from the top left, clipped, and repaints when the picture
// changes. Painting uses a pixmap made once per change: converting a big picture's pixels on
// every repaint would make scrolling other windows over it crawl.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    TPicture* Picture() { return &picture_; }
    // The pixmap painted from (made on demand; null when there is no picture).
    const QPixmap& CachedPixmap();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TPicture picture_;
    std::unique_ptr<QPixmap> cache_;
};

// Scroll codes reported by TScrollBar::Scroll.
enum TScrollCode : int {
    scLineUp = 0, scLineDown = 1, scPageUp = 2, scPageDown = 3, scPosition = 4,
    scTrack = 5, scTop = 6, scBottom = 7, scEndScroll = 8
};

// Reports every step of a movement with its scroll code and the new position, which the
// listener may change before it is applied; every movement by mouse, keyboard or wheel ends with
// exactly one scEndScroll, sent when Position already holds the final value.
class TScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit TScrollBar(QWidget* parent = nullptr);
    int Position() const { return value(); }

signals:
    void Scroll(int ScrollCode, int& ScrollPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void OnAction(int action);
    void EndScroll();
    bool moving_ = false;   // a movement has started and its end-of-scroll is due
    bool releasing_ = false;  // inside the thumb's release: the position comes as scPosition
};

// A captioned group of radio items in columns, filled down the first column, then the next.
// Click comes only when the selection moves to another item, with ItemIndex already new.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(int Columns READ Columns WRITE SetColumns)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
public:
    explicit TRadioGroup(QWidget* parent = nullptr);
    QStringList Items() const { return items_; }
    void SetItems(const QStringList& items);
    int Columns() const { return columns_; }
    void SetColumns(int columns);
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    QRadioButton* Button(int index) const;

signals:
    void Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Rebuild();
    void ArrangeButtons();
    void OnToggled(int id, bool checked);
    void UpdateFocus();
    QStringList items_;
    int columns_ = 1;
    int itemIndex_ = -1;
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
    bool updating_ = false;
};

// A label that sizes itself to its text.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    void SetCaption(const std::string& Caption);
    std::string Caption() const { return text().toStdString(); }

protected:
    bool event(QEvent* event) override;
};

// Places its children by their "Align" property ("alBottom", "alLeft", "alClient"): bottom ones
// first, spanning the width; then left ones from left to right, spanning the remaining height;
// then client ones fill what is left. Unaligned children keep their place.
class TClientArea : public QWidget {
    Q_OBJECT
public:
    explicit TClientArea(QWidget* parent = nullptr) : QWidget(parent) {}
    void AlignControls();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A vertical bar that resizes the left-aligned control beside it. While dragging it shows the new
// place as a hatched bar; releasing the button sets the control's width, clamped so that it and
// the space on the other side each keep at least MinSize pixels.
class TSplitter : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int MinSize READ MinSize WRITE SetMinSize)
public:
    explicit TSplitter(QWidget* parent = nullptr);
    int MinSize() const { return minSize_; }
    void SetMinSize(int v) { minSize_ = v; }
    // The width the control would get for a bar whose left edge is at x.
    int ClampedWidth(int x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* Control() const;
    int minSize_ = 30;
    QWidget* control_ = nullptr;
    QWidget* outline_ = nullptr;
    int pressOffset_ = 0;
};
