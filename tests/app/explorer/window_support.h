// Helpers for driving the window in tests: answered dialogs, a recorded error box, real events.
#pragma once

#include "app/explorer/MainWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace apptest {

// Records what the default handler would show.
struct ShownError {
    std::string caption, text;
};

class RecordingMessageBox : public TMessageBoxRunner {
public:
    explicit RecordingMessageBox(std::vector<ShownError>* sink) : sink_(sink) {}
    void ShowError(const std::string& Caption, const std::string& Text) override
    {
        sink_->push_back({Caption, Text});
    }

private:
    std::vector<ShownError>* sink_;
};

// Answers file dialogs from a queue: a name, or nothing for Cancel. Records each dialog's title
// and the name it opens with.
class QueuedDialogs : public TFileDialogRunner {
public:
    QueuedDialogs(std::deque<std::optional<std::string>>* answers, std::vector<std::string>* titles,
                  std::vector<std::string>* names)
        : answers_(answers), titles_(titles), names_(names)
    {}
    std::optional<std::string> Run(const TFileDialog& Dialog) override
    {
        titles_->push_back(Dialog.Title().toStdString());
        names_->push_back(Dialog.FileName);
        if (answers_->empty())
            return std::nullopt;
        auto answer = answers_->front();
        answers_->pop_front();
        return answer;
    }

private:
    std::deque<std::optional<std::string>>* answers_;
    std::vector<std::string>* titles_;
    std::vector<std::string>* names_;
};

// Answers questions from a queue (true for Yes), Yes when it is empty; records each question.
class QueuedQuestions : public TQuestionRunner {
public:
    QueuedQuestions(std::deque<bool>* answers, std::vector<std::string>* asked)
        : answers_(answers), asked_(asked)
    {}
    bool Ask(const std::string&, const std::string& Text) override
    {
        asked_->push_back(Text);
        if (answers_->empty())
            return true;
        const bool answer = answers_->front();
        answers_->pop_front();
        return answer;
    }

private:
    std::deque<bool>* answers_;
    std::vector<std::string>* asked_;
};

// Installs the recording error box, the answering dialogs and questions for the life of the
// object.
class Seams {
public:
    Seams()
    {
        oldBox_ = SetMessageBoxRunner(std::make_unique<RecordingMessageBox>(&errors));
        oldDialogs_ = SetFileDialogRunner(
            std::make_unique<QueuedDialogs>(&answers, &dialogTitles, &dialogNames));
        oldQuestions_ =
            SetQuestionRunner(std::make_unique<QueuedQuestions>(&questionAnswers, &questions));
    }
    ~Seams()
    {
        SetMessageBoxRunner(std::move(oldBox_));
        SetFileDialogRunner(std::move(oldDialogs_));
        SetQuestionRunner(std::move(oldQuestions_));
    }
    Seams(const Seams&) = delete;
    Seams& operator=(const Seams&) = delete;

    std::vector<ShownError> errors;
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> dialogTitles;
    std::vector<std::string> dialogNames;  // the name each dialog opened with
    std::deque<bool> questionAnswers;
    std::vector<std::string> questions;

private:
    std::unique_ptr<TQuestionRunner> oldQuestions_;
    std::unique_ptr<TMessageBoxRunner> oldBox_;
    std::unique_ptr<TFileDialogRunner> oldDialogs_;
};

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

inline void SendKey(QWidget* w, QEvent::Type type, Qt::Key key, bool autoRepeat = false,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(w, &event);
}

}  // namespace apptest
