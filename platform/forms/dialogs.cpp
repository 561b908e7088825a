#include "platform/forms/dialogs.h"

#include "platform/forms/seam.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

class QtFileDialogRunner : public TFileDialogRunner {
public:
    std::optional<std::string> Run(const TFileDialog& Dialog) override
    {
        auto dialog = MakeQtFileDialog(Dialog);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        return dialog->selectedFiles().front().toStdString();
    }
};

auto& FileDialogs = SeamOf<TFileDialogRunner, QtFileDialogRunner>;

}  // namespace

std::unique_ptr<TFileDialogRunner> SetFileDialogRunner(std::unique_ptr<TFileDialogRunner> runner)
{
    return FileDialogs().Replace(std::move(runner));
}

TFileDialog::TFileDialog(TFileDialogKind kind, QWidget* parent) : QWidget(parent), kind_(kind)
{
    // A component without a face: it never shows in its parent.
    setFixedSize(0, 0);
    setVisible(false);
}

std::string WithDefaultExtension(const std::string& FileName, const std::string& DefaultExt)
{
    if (FileName.empty() || DefaultExt.empty())
        return FileName;
    const size_t slash = FileName.find_last_of('/');
    const std::string last = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    if (last.empty() || last.find('.') != std::string::npos)
        return FileName;
    return FileName + "." + DefaultExt;
}

namespace {

// Qt's own open dialog refuses a name typed without an extension when only the name with the
// default extension exists. Such a name means that file, as Execute completes a name that isn't
// there with the default extension; a name that exists as typed is taken as it is.
class OpenFileDialog : public QFileDialog {
public:
    OpenFileDialog(QWidget* parent, const QString& title, QString defaultExt)
        : QFileDialog(parent, title), defaultExt_(std::move(defaultExt))
    {}

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && !QFileInfo::exists(files.front())) {
            const QString completed = QString::fromStdString(
                WithDefaultExtension(files.front().toStdString(), defaultExt_.toStdString()));
            if (completed != files.front() && QFileInfo(completed).isFile())
                selectFile(completed);
        }
        QFileDialog::accept();
    }

private:
    QString defaultExt_;
};

}  // namespace

std::unique_ptr<QFileDialog> MakeQtFileDialog(const TFileDialog& Dialog)
{
    std::unique_ptr<QFileDialog> dialog;
    if (Dialog.Kind() == TFileDialogKind::Open)
        dialog =
            std::make_unique<OpenFileDialog>(Dialog.window(), Dialog.Title(), Dialog.DefaultExt());
    else
        dialog = std::make_unique<QFileDialog>(Dialog.window(), Dialog.Title());
    const QStringList filters = Dialog.Filter().split(";;", Qt::SkipEmptyParts);
    dialog->setNameFilters(filters);
    if (Dialog.FilterIndex() >= 1 && Dialog.FilterIndex() <= filters.size())
        dialog->selectNameFilter(filters[Dialog.FilterIndex() - 1]);
    if (Dialog.Kind() == TFileDialogKind::Open) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(Dialog.FileMustExist() ? QFileDialog::ExistingFile
                                                   : QFileDialog::AnyFile);
        // No default suffix here: Qt would append it to an existing file chosen without an
        // extension, and such a file is a valid JPEG source.
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->setDefaultSuffix(Dialog.DefaultExt());
    }
    if (!Dialog.FileName.empty())
        dialog->selectFile(QString::fromStdString(Dialog.FileName));
    else if (!Dialog.InitialDir.empty())
        dialog->setDirectory(QString::fromStdString(Dialog.InitialDir));
    return dialog;
}

bool TFileDialog::Execute()
{
    std::optional<std::string> chosen = FileDialogs().Get().Run(*this);
    if (!chosen)
        return false;
    std::string name = *chosen;
    // An open dialog takes an existing name as it is; only a name that isn't there gets the
    // default extension, as a save dialog's always does.
    if (kind_ == TFileDialogKind::Save || !QFileInfo::exists(QString::fromStdString(name)))
        name = WithDefaultExtension(name, defaultExt_.toStdString());
    FileName = name;
    return true;
}
