// The file dialogs: components that live in the stored window description with their settings,
// run through a replaceable runner so that tests can answer them.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QFileDialog;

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
    // The folder the dialog opens in while FileName is empty (none: Qt's own choice).
    std::string InitialDir;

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
