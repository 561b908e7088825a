// The application object with its default exception handler, the screen cursor, the error box
// behind a replaceable runner (so tests can see what would be shown) and the settings of a stored
// window description that Qt Designer has no slot for.
//
// Qt does not let an exception pass through its event loop, so every handler body runs inside
// Guarded(), which hands whatever escapes to the application's default handler.
#pragma once

#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <string>
#include <vector>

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

// Asks a question in a modal box with Yes and No (No the default); true for Yes. Replaceable so
// tests can answer it.
class TQuestionRunner {
public:
    virtual ~TQuestionRunner() = default;
    virtual bool Ask(const std::string& Caption, const std::string& Text) = 0;
};
std::unique_ptr<TQuestionRunner> SetQuestionRunner(std::unique_ptr<TQuestionRunner> runner);
bool AskQuestion(const std::string& Caption, const std::string& Text);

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
