/*
 * Runs the program's main form and event loop, shows its errors and questions, and applies stored
 * settings to forms. Errors and questions pass through replaceable runners, with Qt message boxes
 * as the defaults, so the text is worked out apart from how it is shown. An exception goes from
 * HandleException() to ShowException(), which adds the title and full stop before the runner sees
 * it. The cursor, by contrast, is set on Qt directly, and its last value is kept to pair each
 * override with its restore.
 */
#include "platform/forms/application.h"

#include "platform/exceptions.h"
#include "platform/forms/seam.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>

#include <stdexcept>

// --- Cursor ---------------------------------------------------------------------------------

namespace {

Qt::CursorShape ShapeOf(TCursor cursor)
{
    switch (cursor) {
    case crHourGlass:
        return Qt::WaitCursor;
    case crHSplit:
        return Qt::SplitHCursor;
    default:
        return Qt::ArrowCursor;
    }
}

}  // namespace

TScreen& Screen()
{
    static TScreen screen;
    return screen;
}

// Changes one override cursor in place while the value is not crDefault, and restores when it
// returns to that. The early return for an equal value keeps a second crDefault from restoring
// once too often.
void TScreen::SetCursor(TCursor Value)
{
    if (Value == cursor_)
        return;
    if (qApp) {
        if (Value == crDefault)
            QApplication::restoreOverrideCursor();
        else if (cursor_ == crDefault)
            QApplication::setOverrideCursor(QCursor(ShapeOf(Value)));
        else
            QApplication::changeOverrideCursor(QCursor(ShapeOf(Value)));
    }
    cursor_ = Value;
}

// --- Error box and the default handler ---------------------------------------------------------

namespace {

class QtMessageBoxRunner : public TMessageBoxRunner {
public:
    void ShowError(const std::string& Caption, const std::string& Text) override
    {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(Caption),
                        QString::fromStdString(Text), QMessageBox::Ok, Application().MainForm());
        box.exec();
    }
};

// Names the SeamOf instance without calling it; the functions below call it, then use Get() to
// show a box or Replace() to change the runner.
auto& MessageBoxes = SeamOf<TMessageBoxRunner, QtMessageBoxRunner>;

class QtQuestionRunner : public TQuestionRunner {
public:
    bool Ask(const std::string& Caption, const std::string& Text) override
    {
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(Caption),
                        QString::fromStdString(Text), QMessageBox::Yes | QMessageBox::No,
                        Application().MainForm());
        // Enter answers No unless the user moves to Yes, and any result other than Yes counts as a
        // refusal.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
};

auto& Questions = SeamOf<TQuestionRunner, QtQuestionRunner>;

}  // namespace

std::unique_ptr<TMessageBoxRunner> SetMessageBoxRunner(std::unique_ptr<TMessageBoxRunner> runner)
{
    return MessageBoxes().Replace(std::move(runner));
}

std::unique_ptr<TQuestionRunner> SetQuestionRunner(std::unique_ptr<TQuestionRunner> runner)
{
    return Questions().Replace(std::move(runner));
}

bool AskQuestion(const std::string& Caption, const std::string& Text)
{
    return Questions().Get().Ask(Caption, Text);
}

// "File not found" gets a full stop, while a text ending in "." or "!" stays as it is, as does an
// empty one.
std::string ExceptionDisplayText(const std::string& Message)
{
    // Compared as an unsigned byte: the last byte of a UTF-8 character sorts after "." too.
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        return Message + ".";
    return Message;
}

TApplication& Application()
{
    static TApplication application;
    return application;
}

std::string TApplication::Title() const
{
    if (!QCoreApplication::instance())
        return {};
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
}

// The order of the handlers matters: EAbort also is a std::exception and must be caught before it.
// The pointer must hold an exception.
void TApplication::HandleException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        // Cancelling is not an error.
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
}

void TApplication::ShowException(const std::exception& error)
{
    MessageBoxes().Get().ShowError(Title(), ExceptionDisplayText(error.what()));
}

int TApplication::Run()
{
    if (QWidget* form = MainForm())
        form->show();
    return QApplication::exec();
}

void TApplication::Terminate()
{
    // Queued, so the calling handler returns before the loop ends, and a call made before Run()
    // still works once the loop starts.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::DestroyForms()
{
    while (!forms_.empty())
        forms_.pop_back();
}

// --- Stored form settings ---------------------------------------------------------------------

QString ResolveFontFamily(const QString& family)
{
    if (QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        return family;
    QFont ui = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (QFontDatabase::families().contains(ui.family(), Qt::CaseInsensitive))
        return ui.family();
    QFont generic;
    generic.setStyleHint(QFont::SansSerif);
    // Asks for the family really matched, since the QFont holds only the request.
    return QFontInfo(generic).family();
}

void ApplyStoredFormSettings(QWidget* form)
{
    QFont font = form->font();
    font.setFamily(ResolveFontFamily(font.family()));
    const QVariant height = form->property("FontHeight");
    // -13 means 13 pixels; zero or a positive number leaves the size alone.
    if (height.isValid() && height.toInt() < 0)
        font.setPixelSize(-height.toInt());
    form->setFont(font);
    // Menus are windows of their own and don't inherit the form's font.
    for (QMenu* menu : form->findChildren<QMenu*>())
        menu->setFont(font);

    const QVariant clientWidth = form->property("ClientWidth");
    const QVariant clientHeight = form->property("ClientHeight");
    if (clientWidth.isValid() && clientHeight.isValid()) {
        // Room for the menu bar, which lies inside the form but is not counted in ClientHeight:
        // 300 with a bar of 20 gives 320.
        int extra = 0;
        for (QWidget* bar : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (bar->inherits("QMenuBar"))
                extra += bar->sizeHint().height();
        form->resize(clientWidth.toInt(), clientHeight.toInt() + extra);
    }
    const QVariant left = form->property("Left");
    const QVariant top = form->property("Top");
    if (left.isValid() && top.isValid())
        form->move(left.toInt(), top.toInt());
}
