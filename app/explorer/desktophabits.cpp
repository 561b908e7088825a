#include "app/explorer/desktophabits.h"

#include "app/explorer/MainWindow.h"
#include "app/shared/keptcontrols.h"
#include "app/shared/sourcepicture.h"
#include "app/shared/windowkeys.h"

#include <QAction>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString& SettingsFile()
{
    static QString path;
    return path;
}

// The one local file a drop carries, or nothing (several files, a web address, text).
QString DroppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().front();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QString FolderOf(const std::string& fileName)
{
    return fileName.empty() ? QString()
                            : QFileInfo(QString::fromStdString(fileName)).absolutePath();
}

struct OptionBox {
    const char* key;
    QCheckBox* TForm1::*box;
};
constexpr OptionBox OptionBoxes[] = {{"Options/ProgressiveEncoding", &TForm1::CheckBox1},
                                     {"Options/GrayScale", &TForm1::CheckBox2},
                                     {"Options/FasterPreview", &TForm1::CheckBox3},
                                     {"Options/Smoothing", &TForm1::CheckBox4},
                                     {"Options/OptimizeHuffman", &TForm1::CheckBox5}};

// The controls of an extra window marked to be kept (app/shared/keptcontrols.h), by their object
// names: a choice box's item, a check box's state, a slider's value.
QString KeptKey(const QWidget& window, const QObject& control)
{
    return window.objectName() + "/" + control.objectName();
}

void SaveKeptControls(QSettings& settings, const QWidget& window)
{
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (!control->property(KeptControl).toBool())
            continue;
        if (auto* box = qobject_cast<QComboBox*>(control))
            settings.setValue(KeptKey(window, *box), box->currentIndex());
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            settings.setValue(KeptKey(window, *button), button->isChecked());
        else if (auto* slider = qobject_cast<QAbstractSlider*>(control))
            settings.setValue(KeptKey(window, *slider), slider->value());
    }
}

void RestoreKeptControls(const QSettings& settings, const QWidget& window)
{
    for (QWidget* control : window.findChildren<QWidget*>()) {
        const QString key = KeptKey(window, *control);
        if (!control->property(KeptControl).toBool() || !settings.contains(key))
            continue;
        const QVariant value = settings.value(key);
        if (auto* box = qobject_cast<QComboBox*>(control)) {
            const int index = value.toInt();
            if (index >= 0 && index < box->count()) {
                box->setCurrentIndex(index);
                emit box->activated(index);  // as the user's choice: a box may follow only that
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            button->setChecked(value.toBool());
        } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
            slider->setValue(value.toInt());
        }
    }
}

// The window manager's frame around a top-level window; none before it is framed.
QMargins FrameMargins(const QWidget& window)
{
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// Whether a frame is one the window manager has finished: while it is still making one, the
// frame can be smaller than the window inside it (a 1 x 1 frame window), and no side of a real
// frame is negative.
bool Finished(const QMargins& frame)
{
    return frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0;
}

// How long after a new extra window is placed it is watched while the window manager settles it:
// long enough for a loaded desktop, short enough that no one has dragged it yet.
constexpr qint64 kSettlingMilliseconds = 3000;
constexpr int kSettlingTickMilliseconds = 50;

}  // namespace

void SetSettingsFile(const QString& path) { SettingsFile() = path; }

namespace {

// Whether the per-user settings have a home: Qt puts them under $XDG_CONFIG_HOME, else under
// $HOME/.config, and with neither it would write "/.config" at the top of the file system.
bool HasConfigHome()
{
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
        const char* value = std::getenv(name);
        if (value && value[0] == '/')
            return true;
    }
    return false;
}

// Settings for this run alone, in a private folder of the temporary one (made with mode 0700 and
// a random name, removed when the program ends); said once.
QString SessionSettingsFile()
{
    static QTemporaryDir folder;
    static const bool said = [] {
        std::fputs("pelorant: neither HOME nor XDG_CONFIG_HOME is set: the window's settings are "
                   "kept for this session only\n",
                   stderr);
        return true;
    }();
    (void)said;
    return folder.isValid() ? folder.filePath("pelorant.ini") : QString();
}

}  // namespace

std::unique_ptr<QSettings> OpenSettings()
{
    if (!SettingsFile().isEmpty())
        return std::make_unique<QSettings>(SettingsFile(), QSettings::IniFormat);
    if (!HasConfigHome())
        return std::make_unique<QSettings>(SessionSettingsFile(), QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "pelorant",
                                       "pelorant");
}

QRect PlaceExtraWindow(const QRect& screen, const QRect& mainFrame, const QRect& keepClear,
                       QSize wanted, QSize minimum)
{
    // Never below the window's own minimum, never above the screen.
    minimum = minimum.boundedTo(screen.size());
    const QSize size = wanted.expandedTo(minimum).boundedTo(screen.size());
    // Beside the main window, right or left, where a reasonable width fits.
    const int besideWidth = std::max(minimum.width(), std::min(size.width(), 480));
    const int rightRoom = screen.right() - mainFrame.right();
    const int leftRoom = mainFrame.left() - screen.left();
    const int top = std::clamp(mainFrame.top(), screen.top(),
                               std::max(screen.top(), screen.bottom() + 1 - size.height()));
    if (rightRoom >= besideWidth)
        return QRect(mainFrame.right() + 1, top, std::min(size.width(), rightRoom), size.height());
    if (leftRoom >= besideWidth) {
        const int width = std::min(size.width(), leftRoom);
        return QRect(mainFrame.left() - width, top, width, size.height());
    }
    // No room beside: above the settings and read-outs, as tall as the room there allows, else
    // below them. Where neither room holds the window's minimum, the larger one is taken and
    // the window at its minimum height reaches over the settings only as far as it must.
    const int above = keepClear.top() - screen.top();
    const int below = screen.bottom() - keepClear.bottom();
    // A window cut in height there is widened to keep its area, as far as the screen allows.
    const auto widened = [&](int height) {
        const int64_t area = int64_t(size.width()) * size.height();
        const int width = int(std::min<int64_t>(screen.width(), area / std::max(1, height)));
        return std::max(size.width(), width);
    };
    if (above >= below) {
        const int height = std::max(std::min(size.height(), above), minimum.height());
        const int width = widened(height);
        return QRect(screen.left() + (screen.width() - width) / 2, screen.top(), width, height);
    }
    const int height = std::max(std::min(size.height(), below), minimum.height());
    const int width = widened(height);
    return QRect(screen.left() + (screen.width() - width) / 2,
                 std::min(keepClear.bottom() + 1, screen.bottom() + 1 - height), width, height);
}

TDesktopHabits::TDesktopHabits(TForm1& form, std::vector<QWidget*> extraWindows)
    : QObject(&form), form_(form), extra_(std::move(extraWindows)), placed_(extra_.size(), false),
      assumedFrame_(extra_.size()), settling_(extra_.size()), placedAt_(extra_.size()),
      settleTicks_(new QTimer(this))
{
    settleTicks_->setInterval(kSettlingTickMilliseconds);
    connect(settleTicks_, &QTimer::timeout, this, &TDesktopHabits::CheckSettling);
    form_.Open1->setShortcuts(StandardOrConventional(QKeySequence::Open, Qt::CTRL | Qt::Key_O));
    // There is no Save: Ctrl+S saves as well, as the key people try first. The menu shows the
    // first key.
    QList<QKeySequence> saveAs =
        StandardOrConventional(QKeySequence::SaveAs, Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    if (!saveAs.contains(QKeySequence(Qt::CTRL | Qt::Key_S)))
        saveAs.append(QKeySequence(Qt::CTRL | Qt::Key_S));
    form_.SaveAs1->setShortcuts(saveAs);
    form_.Exit1->setShortcuts(StandardOrConventional(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));

    // First among the Open dialog's filters, and chosen at first: every picture the program
    // opens. The stored filters follow it as they are.
    QStringList readable;
    for (const std::string& pattern : ReadablePatterns())
        readable << QString::fromStdString(pattern);
    form_.OpenDialog1->SetFilter("All Pictures (" + readable.join(' ') + ");;" +
                                 form_.OpenDialog1->Filter());
    form_.OpenDialog1->SetFilterIndex(1);

    recent_ = new QMenu("Open &Recent", &form_);
    recent_->setObjectName("OpenRecent1");
    form_.File1->insertMenu(form_.SaveAs1, recent_);

    form_.ScrollBar1->setPageStep(10);
    form_.ScrollBar1->setToolTip(
        "JPEG quality of the preview and of Save As (PageUp and PageDown: 10)");
    form_.CheckBox1->setToolTip("Compress in progressive passes instead of one top-to-bottom scan");
    form_.CheckBox2->setToolTip("Compress the picture's luma only, as a grey picture");
    form_.CheckBox3->setToolTip("Decode the preview with the faster, less exact inverse DCT");
    form_.CheckBox4->setToolTip("Smooth the blocks of the first progressive passes while decoding");
    form_.RadioGroup1->setToolTip("Read a JPEG source at this scale (the file is read again)");
    form_.Label2->setToolTip("The size of the preview's JPEG file in bytes");

    form_.setAcceptDrops(true);
    form_.installEventFilter(this);
    for (QWidget* window : extra_) {
        window->setAcceptDrops(true);
        window->installEventFilter(this);
    }
    // The source first: the window is painted with the new source before the preview's work
    // begins, and a bar over the preview's pane says how far the preview is.
    progress_ = new QProgressBar(form_.Image2);
    progress_->setObjectName("PreviewProgress");
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setToolTip("Making the preview at the chosen quality");
    progress_->hide();
    // Beside the bar: the preview's work stops, and the pane keeps the last preview shown (Esc
    // does the same).
    cancel_ = new QToolButton(form_.Image2);
    cancel_->setObjectName("CancelPreview");
    cancel_->setText("Cancel");
    cancel_->setToolTip("Stop making this preview (Esc); the pane keeps the last one");
    cancel_->setFocusPolicy(Qt::NoFocus);
    cancel_->hide();
    connect(cancel_, &QToolButton::clicked, &form_, &TForm1::CancelPreview);
    connect(&form_, &TForm1::PreviewProgress, this, &TDesktopHabits::ShowPreviewProgress);
    connect(&form_, &TForm1::SourceLoaded, this, &TDesktopHabits::RememberOpened);
    connect(&form_, &TForm1::SourceLoaded, this, &TDesktopHabits::ShowSourceNotes);
    // After the command: a failed open leaves no picture and the title names none.
    connect(form_.Open1, &QAction::triggered, this, &TDesktopHabits::UpdateTitle);
    for (QCheckBox* box : {form_.CheckBox1, form_.CheckBox2, form_.CheckBox3, form_.CheckBox4})
        connect(box, &QCheckBox::clicked, this, &TDesktopHabits::SaveOptions);
    connect(form_.RadioGroup1, &TRadioGroup::Click, this, &TDesktopHabits::SaveOptions);
    connect(form_.CheckBox5, &QCheckBox::clicked, this, &TDesktopHabits::SaveOptions);
    connect(form_.ComboBox1, &QComboBox::activated, this, &TDesktopHabits::SaveOptions);
    connect(form_.ComboBox2, &QComboBox::activated, this, &TDesktopHabits::SaveOptions);
    connect(form_.SpinBox1, &QSpinBox::valueChanged, this, &TDesktopHabits::SaveOptions);
    connect(form_.KeepMetadata1, &QAction::triggered, this, &TDesktopHabits::SaveOptions);
    // Every way out: the close button (the main window's Close), Ctrl+Q and File > Exit (the
    // application's loop ends), and the desktop's session ending (logging out).
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TDesktopHabits::Save);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { Save(); });
    Restore();
}

// Qt takes a deleted filter off the objects it watched; the extra windows, children of the main
// window as this is, may be gone already.
TDesktopHabits::~TDesktopHabits() = default;

void TDesktopHabits::Restore()
{
    const auto settings = OpenSettings();
    if (settings->contains("MainWindow/Geometry"))
        form_.restoreGeometry(settings->value("MainWindow/Geometry").toByteArray());
    for (const OptionBox& option : OptionBoxes)
        if (settings->contains(option.key))
            (form_.*option.box)->setChecked(settings->value(option.key).toBool());
    // As after a click on Progressive Encoding: Smoothing applies to progressive files only.
    form_.CheckBox4->setEnabled(form_.CheckBox1->isChecked());
    if (settings->contains("Options/KeepMetadata"))
        form_.KeepMetadata1->setChecked(settings->value("Options/KeepMetadata").toBool());
    const int chroma = settings->value("Options/Chroma", form_.ComboBox1->currentIndex()).toInt();
    // Also shows which of the encoder's settings apply to the restored boxes.
    form_.SetEncoderControls(form_.CheckBox5->isChecked(),
                             chroma >= 0 && chroma < form_.ComboBox1->count()
                                 ? chroma
                                 : form_.ComboBox1->currentIndex());
    // A kept value that no control offers (a hand-edited file) leaves the stored one, as for the
    // chroma choice.
    const int chromaQuality =
        settings->value("Options/ChromaQuality", form_.SpinBox1->value()).toInt();
    const int encoder = settings->value("Options/Encoder", form_.ComboBox2->currentIndex()).toInt();
    form_.SetChromaQualityAndEncoder(
        chromaQuality >= form_.SpinBox1->minimum() && chromaQuality <= form_.SpinBox1->maximum()
            ? chromaQuality
            : form_.SpinBox1->value(),
        encoder >= 0 && encoder < form_.ComboBox2->count() ? encoder
                                                           : form_.ComboBox2->currentIndex());
    for (QWidget* window : extra_)
        RestoreKeptControls(*settings, *window);
    if (settings->contains("Options/Scale")) {
        const int index = settings->value("Options/Scale").toInt();
        if (index >= 0 && index < form_.RadioGroup1->Items().size())
            form_.RadioGroup1->SetItemIndex(index);
    }
    form_.OpenDialog1->InitialDir = settings->value("Dialogs/OpenFolder").toString().toStdString();
    form_.SaveDialog1->InitialDir = settings->value("Dialogs/SaveFolder").toString().toStdString();
    FillRecentMenu();
}

void TDesktopHabits::Save()
{
    const auto settings = OpenSettings();
    settings->setValue("MainWindow/Geometry", form_.saveGeometry());
    for (size_t i = 0; i < extra_.size(); ++i)
        if (placed_[i])  // shown in this run; else what was kept stays
            settings->setValue(extra_[i]->objectName() + "/Geometry", extra_[i]->saveGeometry());
    const QString openFolder = FolderOf(form_.OpenDialog1->FileName);
    const QString saveFolder = FolderOf(form_.SaveDialog1->FileName);
    if (!openFolder.isEmpty())
        settings->setValue("Dialogs/OpenFolder", openFolder);
    if (!saveFolder.isEmpty())
        settings->setValue("Dialogs/SaveFolder", saveFolder);
    for (QWidget* window : extra_)
        SaveKeptControls(*settings, *window);
    settings->sync();
    SaveOptions();
}

void TDesktopHabits::SaveOptions()
{
    const auto settings = OpenSettings();
    for (const OptionBox& option : OptionBoxes)
        settings->setValue(option.key, (form_.*option.box)->isChecked());
    settings->setValue("Options/Scale", form_.RadioGroup1->ItemIndex());
    settings->setValue("Options/Chroma", form_.ComboBox1->currentIndex());
    settings->setValue("Options/ChromaQuality", form_.SpinBox1->value());
    settings->setValue("Options/Encoder", form_.ComboBox2->currentIndex());
    settings->setValue("Options/KeepMetadata", form_.KeepMetadata1->isChecked());
}

QStringList TDesktopHabits::RecentFiles() const
{
    return OpenSettings()->value("RecentFiles").toStringList();
}

void TDesktopHabits::RememberOpened()
{
    const QString name =
        QFileInfo(QString::fromStdString(form_.OpenDialog1->FileName)).absoluteFilePath();
    QStringList files = RecentFiles();
    files.removeAll(name);
    files.prepend(name);
    while (files.size() > RecentLimit)
        files.removeLast();
    const auto settings = OpenSettings();
    settings->setValue("RecentFiles", files);
    settings->setValue("Dialogs/OpenFolder", QFileInfo(name).absolutePath());
    settings->sync();
    FillRecentMenu();
    UpdateTitle();
}

void TDesktopHabits::FillRecentMenu()
{
    recent_->clear();
    const QStringList files = RecentFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString name = files[i];
        QAction* item =
            recent_->addAction(QString("&%1 %2").arg(i + 1).arg(QFileInfo(name).fileName()));
        item->setToolTip(name);
        item->setStatusTip(name);
        connect(item, &QAction::triggered, this, [this, name] { OpenNamed(name); });
    }
    if (!files.isEmpty()) {
        recent_->addSeparator();
        connect(recent_->addAction("&Clear Menu"), &QAction::triggered, this, [this] {
            OpenSettings()->remove("RecentFiles");
            FillRecentMenu();
        });
    }
    recent_->setToolTipsVisible(true);
    recent_->setEnabled(!files.isEmpty());
}

void TDesktopHabits::OpenNamed(const QString& path)
{
    form_.OpenFile(path.toStdString());
    UpdateTitle();
}

void TDesktopHabits::ShowPreviewProgress(int percent)
{
    if (percent >= 100) {
        progress_->hide();
        cancel_->hide();
        return;
    }
    const bool starting = !progress_->isVisible();
    const QSize pane = form_.Image2->size();
    const QSize button = cancel_->sizeHint();
    const int width = std::min(240, std::max(40, pane.width() - 16 - button.width() - 4));
    const int left = std::max(0, (pane.width() - width - 4 - button.width()) / 2);
    const int height = std::max(progress_->sizeHint().height(), button.height());
    progress_->setGeometry(left, 8, width, height);
    cancel_->setGeometry(left + width + 4, 8, button.width(), height);
    // Moving while there is no figure yet (the perceptual encoder gives none until its blocks are
    // decided), then how far the work is.
    if (percent <= 0)
        progress_->setRange(0, 0);
    else
        progress_->setRange(0, 100);
    progress_->setValue(percent);
    progress_->show();
    cancel_->show();
    // The source, its read-outs and the bar painted before the preview's work starts; the
    // window's own loop paints the bar from then on while the work runs on its own thread.
    if (starting && form_.isVisible())
        form_.repaint();
}

void TDesktopHabits::ShowSourceNotes()
{
    // Made on the first note, so a window that never has one is exactly the stored window.
    if (form_.SourceNotes.empty()) {
        if (QStatusBar* bar = form_.findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly))
            bar->hide();
        return;
    }
    QStringList notes;
    for (const std::string& note : form_.SourceNotes)
        notes << QString::fromStdString(note);
    QStatusBar* bar = form_.statusBar();
    bar->setObjectName("SourceNotes");
    bar->showMessage(QFileInfo(QString::fromStdString(form_.OpenDialog1->FileName)).fileName() +
                     ": " + notes.join("; "));
    bar->show();
}

void TDesktopHabits::UpdateTitle()
{
    TGraphic* source = form_.Image1->Picture()->Graphic();
    const bool shown = source && !source->GetEmpty() && !form_.OpenDialog1->FileName.empty();
    if (!shown) {
        // A failed open leaves no picture, and nothing to say about one.
        form_.SourceNotes.clear();
        ShowSourceNotes();
    }
    form_.setWindowTitle(
        shown ? QFileInfo(QString::fromStdString(form_.OpenDialog1->FileName)).fileName() +
                    " - Pelorant"
              : QString("Pelorant"));
}

void TDesktopHabits::Place(QWidget& window, const QMargins& frame)
{
    const QScreen* screen = form_.screen();
    if (!screen)
        return;
    // The settings group and its read-outs, in screen coordinates.
    const QRect group(form_.GroupBox1->mapToGlobal(QPoint(0, 0)), form_.GroupBox1->size());
    const QSize grow(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize minimum = window.minimumSize().expandedTo(window.minimumSizeHint());
    const QRect place = PlaceExtraWindow(screen->availableGeometry(), form_.frameGeometry(), group,
                                         window.size() + grow, minimum + grow);
    window.setGeometry(place.marginsRemoved(frame));
    for (size_t i = 0; i < extra_.size(); ++i)
        if (extra_[i] == &window)
            placedAt_[i] = place;
}

void TDesktopHabits::CheckSettling()
{
    bool any = false;
    for (size_t i = 0; i < extra_.size(); ++i) {
        QElapsedTimer& since = settling_[i];
        if (!since.isValid())
            continue;
        QWidget* window = extra_[i];
        const QScreen* screen = window->screen();
        const QMargins frame = FrameMargins(*window);
        if (since.elapsed() > kSettlingMilliseconds || !window->isVisible() || !screen) {
            since.invalidate();
            continue;
        }
        any = true;
        const QWindow* handle = window->windowHandle();
        if (!handle || !handle->isExposed() || !Finished(frame))
            continue;  // not framed yet: looked at on the next tick
        // Where the window manager moved it from its place, onto an edge or over the
        // settings.
        const QRect group(form_.GroupBox1->mapToGlobal(QPoint(0, 0)), form_.GroupBox1->size());
        const QRect now = window->frameGeometry();
        if (now != placedAt_[i] &&
            (!screen->availableGeometry().contains(now) || now.intersects(group)))
            Place(*window, frame);
    }
    if (!any)
        settleTicks_->stop();
}

bool TDesktopHabits::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (!DroppedFile(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
        break;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString file = DroppedFile(drop->mimeData());
        if (!file.isEmpty()) {
            drop->acceptProposedAction();
            // Opened once the drop has finished, so the file manager is not held by an error
            // box.
            QMetaObject::invokeMethod(
                this, [this, file] { OpenNamed(file); }, Qt::QueuedConnection);
            return true;
        }
        break;
    }
    case QEvent::Show:
        for (size_t i = 0; i < extra_.size(); ++i) {
            if (watched != extra_[i] || placed_[i])
                continue;
            placed_[i] = true;
            QWidget* window = extra_[i];
            const auto settings = OpenSettings();
            const QString key = window->objectName() + "/Geometry";
            // A kept place is taken where it still lies on this screen; one kept on a larger
            // screen (or another monitor) is placed anew.
            const QScreen* screen = window->screen();
            if (settings->contains(key) &&
                window->restoreGeometry(settings->value(key).toByteArray()) &&
                (!screen || screen->availableGeometry().contains(window->geometry())))
                break;
            // Not framed yet on a real desktop: the window manager frames it as it framed the
            // main window, whose frame is known by now. Checked again once it is framed.
            QMargins frame = FrameMargins(*window);
            if (frame.isNull() || !Finished(frame))
                frame = FrameMargins(form_);
            if (!Finished(frame))
                frame = {};
            Place(*window, frame);
            settling_[i].start();
            settleTicks_->start();
            if (QWindow* handle = window->windowHandle()) {
                assumedFrame_[i] = frame;
                handle->installEventFilter(this);
            }
        }
        break;
    case QEvent::Expose:
        for (size_t i = 0; i < extra_.size(); ++i) {
            QWindow* handle = extra_[i]->windowHandle();
            if (watched != handle || !handle->isExposed())
                continue;
            handle->removeEventFilter(this);
            // Framed now: where the frame came out other than assumed, the place is worked out
            // again with the real one, so the frame is counted once and lies on the screen.
            const QMargins frame = FrameMargins(*extra_[i]);
            if (Finished(frame) && frame != assumedFrame_[i])
                Place(*extra_[i], frame);
        }
        break;
    case QEvent::Resize:
        // A window whose layout grew it after it was placed (the settings search's table as its
        // rows come in) is placed again where it now runs past an edge of the screen.
        for (size_t i = 0; i < extra_.size(); ++i) {
            QWidget* window = extra_[i];
            if (watched != window || !placed_[i] || !window->isVisible())
                continue;
            const QScreen* screen = window->screen();
            const QMargins frame = FrameMargins(*window);
            if (screen && !screen->availableGeometry().contains(window->frameGeometry()))
                Place(*window, Finished(frame) ? frame : assumedFrame_[i]);
        }
        break;
    case QEvent::Close:
        if (watched == &form_)
            Save();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// Opens the file once the window is on the screen and painted (its first exposure): a large
// picture's decoding never holds up the window's first paint.
class TOpenOnceShown : public QObject {
public:
    TOpenOnceShown(TForm1& form, std::string file)
        : QObject(&form), form_(form), file_(std::move(file))
    {
        if (form_.windowHandle() && form_.windowHandle()->isExposed()) {
            Open();  // on the screen already
            return;
        }
        form_.installEventFilter(this);
        if (form_.windowHandle())
            form_.windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The native window exists from the first show on.
        if (watched == &form_ && event->type() == QEvent::Show && form_.windowHandle())
            form_.windowHandle()->installEventFilter(this);
        if (watched == form_.windowHandle() && event->type() == QEvent::Expose &&
            form_.windowHandle()->isExposed()) {
            form_.removeEventFilter(this);
            watched->removeEventFilter(this);
            Open();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // After the exposure's own paint, which Qt makes as it delivers the event.
    void Open()
    {
        QMetaObject::invokeMethod(
            &form_, [form = &form_, file = file_] { form->OpenFile(file); }, Qt::QueuedConnection);
        deleteLater();
    }

    TForm1& form_;
    std::string file_;
};

}  // namespace

void OpenOnceShown(TForm1& form, const std::string& file) { new TOpenOnceShown(form, file); }

TDesktopHabits* AttachDesktopHabits(TForm1& form, std::vector<QWidget*> extraWindows)
{
    return new TDesktopHabits(form, std::move(extraWindows));
}
