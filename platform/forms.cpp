/*
 * Puts the application object, error box, file choosing and controls on top of Qt Widgets. An
 * exception given to the application object becomes text and goes to a replaceable runner that
 * shows it; a file dialog hands itself to a runner of its own kind and takes the chosen name back.
 * The controls turn Qt's mouse, key and toggle events into Scroll and Click signals, and keep
 * flags between events to tell where a movement ends or whether the program made the change.
 * Layout rests on the dynamic property Align: the client area places its children by it, and the
 * splitter finds the control it resizes by it, then has the client area lay out again.
 */
#include "platform/forms.h"

#include "platform/exceptions.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRadioButton>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>

// --- Cursor ---------------------------------------------------------------------------------

namespace {

// crDefault needs no case, since SetCursor() restores the cursor for it and asks for no shape.
Qt::CursorShape ShapeOf(TCursor cursor)
{
    switch (cursor) {
    case crHourGlass: return Qt::WaitCursor;
    case crHSplit: return Qt::SplitHCursor;
    default: return Qt::ArrowCursor;
    }
}

}  // namespace

TScreen& Screen()
{
    static TScreen screen;
    return screen;
}

// Qt stacks override cursors; this keeps at most one entry of its own there. Going crDefault,
// crHourGlass, crHSplit, crDefault sets, changes and restores once each.
void TScreen::SetCursor(TCursor Value)
{
    // Keeps set and restore paired: a second crDefault in a row would take off an override cursor
    // that was not set here.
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
        // The box is modal over the main form, and exec() runs an event loop of its own until the
        // box is closed.
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(Caption),
                        QString::fromStdString(Text), QMessageBox::Ok, Application().MainForm());
        box.exec();
    }
};

// Returns the holder by reference so that SetMessageBoxRunner() can swap its content. It is never
// null, because a null runner is replaced before the swap.
std::unique_ptr<TMessageBoxRunner>& MessageBoxRunner()
{
    static std::unique_ptr<TMessageBoxRunner> runner = std::make_unique<QtMessageBoxRunner>();
    return runner;
}

}  // namespace

// Returns the runner that was in place, so that a caller can put it back later; null brings Qt's
// own box back.
std::unique_ptr<TMessageBoxRunner> SetMessageBoxRunner(std::unique_ptr<TMessageBoxRunner> runner)
{
    if (!runner)
        runner = std::make_unique<QtMessageBoxRunner>();
    std::swap(runner, MessageBoxRunner());
    return runner;
}

// "Disk full" gets a full stop because "l" (108) sorts after "." (46); "Done!" keeps its end
// because "!" is 33. A digit sorts after "." too, so "I/O error 5" becomes "I/O error 5.". An
// empty message stays empty.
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

// The title is the program file's name without its last extension. The file path needs an
// application object, so without one the title is empty.
std::string TApplication::Title() const
{
    if (!QCoreApplication::instance())
        return {};
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
}

// Rethrows the stored exception to sort it by type. The EAbort handler has to stand first, since
// EAbort is a std::exception as well and would otherwise be shown. The pointer must not be null.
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
    MessageBoxRunner()->ShowError(Title(), ExceptionDisplayText(error.what()));
}

// Returns when the event loop ends, with the code given to exit(), which is 0 after Terminate().
int TApplication::Run()
{
    if (QWidget* form = MainForm())
        form->show();
    return QApplication::exec();
}

// The exit is queued, so the handler that asked for it finishes first. A request made before Run()
// enters the loop is not lost either, whereas a direct exit() there would have no effect.
void TApplication::Terminate()
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// Takes forms off from the back, so a later form goes while the earlier ones are still in the
// list.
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
    // The system font may go by a name that is not in the list of families, so it is checked like
    // the stored one.
    if (QFontDatabase::families().contains(ui.family(), Qt::CaseInsensitive))
        return ui.family();
    QFont generic;
    generic.setStyleHint(QFont::SansSerif);
    // QFontInfo tells the family Qt really matched; the QFont itself would only repeat what was
    // asked for.
    return QFontInfo(generic).family();
}

// Reads the settings from the form's dynamic properties. A property that is not set leaves that
// setting alone, and width with height, like left with top, count only as a pair.
void ApplyStoredFormSettings(QWidget* form)
{
    QFont font = form->font();
    font.setFamily(ResolveFontFamily(font.family()));
    const QVariant height = form->property("FontHeight");
    // A negative height is a size in pixels: -11 gives 11 pixels. Zero or a positive number leaves
    // the size as it was.
    if (height.isValid() && height.toInt() < 0)
        font.setPixelSize(-height.toInt());
    form->setFont(font);
    // Menus are windows of their own and don't inherit the form's font.
    for (QMenu* menu : form->findChildren<QMenu*>())
        menu->setFont(font);

    const QVariant clientWidth = form->property("ClientWidth");
    const QVariant clientHeight = form->property("ClientHeight");
    if (clientWidth.isValid() && clientHeight.isValid()) {
        // The stored height leaves out the menu bar, which here is a child inside the form and
        // takes room from it. A ClientHeight of 400 with a bar 22 high makes the form 422 high.
        // The font is set before this because the bar's size hint can depend on it.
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

// --- File dialogs ---------------------------------------------------------------------------

namespace {

class QtFileDialogRunner : public TFileDialogRunner {
public:
    // An accepted dialog without a selection counts as cancelled, and of several files only the
    // first is returned.
    std::optional<std::string> Run(const TFileDialog& Dialog) override
    {
        auto dialog = MakeQtFileDialog(Dialog);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        return dialog->selectedFiles().front().toStdString();
    }
};

std::unique_ptr<TFileDialogRunner>& FileDialogRunner()
{
    static std::unique_ptr<TFileDialogRunner> runner = std::make_unique<QtFileDialogRunner>();
    return runner;
}

}  // namespace

// Works as SetMessageBoxRunner() does: null brings Qt's dialog back, and the former runner goes to
// the caller.
std::unique_ptr<TFileDialogRunner> SetFileDialogRunner(std::unique_ptr<TFileDialogRunner> runner)
{
    if (!runner)
        runner = std::make_unique<QtFileDialogRunner>();
    std::swap(runner, FileDialogRunner());
    return runner;
}

TFileDialog::TFileDialog(TFileDialogKind kind, QWidget* parent) : QWidget(parent), kind_(kind)
{
    // A component without a face: it never shows in its parent.
    setFixedSize(0, 0);
    setVisible(false);
}

// Only the part after the last slash decides: with "jpg", "/a.b/pic" becomes "/a.b/pic.jpg", while
// "/a/pic.png" and "/a/pic." hold a dot and stay. A path ending in a slash has no name to complete
// and stays too.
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
// default extension exists. Such a name means that file, as the extension rule says; a name
// that exists as typed is taken as it is.
class OpenFileDialog : public QFileDialog {
public:
    OpenFileDialog(QWidget* parent, const QString& title, QString defaultExt)
        : QFileDialog(parent, title), defaultExt_(std::move(defaultExt))
    {
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        // With "jpg" as the default, typing "photo" when only photo.jpg exists selects photo.jpg,
        // and Qt's accept() below then sees a file that exists. If the completed name is no file
        // either, the selection stays as typed and Qt judges that.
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

// The caller owns the dialog, yet it also has the component's form as its Qt parent, so it must be
// let go before that form is destroyed.
std::unique_ptr<QFileDialog> MakeQtFileDialog(const TFileDialog& Dialog)
{
    std::unique_ptr<QFileDialog> dialog;
    if (Dialog.Kind() == TFileDialogKind::Open)
        dialog = std::make_unique<OpenFileDialog>(Dialog.window(), Dialog.Title(), Dialog.DefaultExt());
    else
        dialog = std::make_unique<QFileDialog>(Dialog.window(), Dialog.Title());
    const QStringList filters = Dialog.Filter().split(";;", Qt::SkipEmptyParts);
    dialog->setNameFilters(filters);
    // FilterIndex counts from 1, after empty parts are dropped: with "A;;;;B" index 2 picks B. An
    // index out of range leaves the choice to Qt.
    if (Dialog.FilterIndex() >= 1 && Dialog.FilterIndex() <= filters.size())
        dialog->selectNameFilter(filters[Dialog.FilterIndex() - 1]);
    if (Dialog.Kind() == TFileDialogKind::Open) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(Dialog.FileMustExist() ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // No default suffix here: Qt would append it to an existing file chosen without an
        // extension, and such a file is a valid JPEG source.
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // Qt doesn't ask before an existing file is chosen, so a caller that wants the question
        // has to ask it.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->setDefaultSuffix(Dialog.DefaultExt());
    }
    if (!Dialog.FileName.empty())
        dialog->selectFile(QString::fromStdString(Dialog.FileName));
    return dialog;
}

// Returns false on cancel and leaves FileName as it was. Otherwise the name is completed here as
// well, whichever runner gave it; one to which Qt has already added the suffix holds a dot and
// passes unchanged.
bool TFileDialog::Execute()
{
    std::optional<std::string> chosen = FileDialogRunner()->Run(*this);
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

// --- TImage ---------------------------------------------------------------------------------

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    // A change only drops the cached pixmap and asks for a repaint; the new one is built when that
    // paint comes.
    picture_.OnChange = [this](TObject*) {
        cache_.reset();
        update();
    };
}

// Builds the pixmap at the first paint after a change. An empty picture leaves a null pixmap,
// which is cached too, so nothing is tried again before the next change.
const QPixmap& TImage::CachedPixmap()
{
    if (!cache_) {
        cache_ = std::make_unique<QPixmap>();
        TGraphic* graphic = picture_.Graphic();
        // A bitmap already holds an image and is converted directly; any other graphic is drawn
        // through a canvas.
        if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
            if (!bitmap->Image().isNull())
                *cache_ = QPixmap::fromImage(bitmap->Image());
        } else if (graphic && !graphic->GetEmpty()) {
            QPixmap pixmap(graphic->GetWidth(), graphic->GetHeight());
            // A new pixmap has undefined content. Filled like this, the parts the graphic doesn't
            // draw let the background through.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            TCanvas canvas(painter);
            canvas.Draw(0, 0, graphic);
            // The painter must let go of the pixmap before it is copied into the cache.
            painter.end();
            *cache_ = pixmap;
        }
    }
    return *cache_;
}

void TImage::paintEvent(QPaintEvent* event)
{
    const QPixmap& pixmap = CachedPixmap();
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    // The picture is drawn unscaled from the top left corner, so one rectangle serves as source
    // and target. For a picture of 100 by 80 and a damaged area of 100 by 100 at (50, 50), only 50
    // by 30 pixels are drawn.
    const QRect area = event->rect() & pixmap.rect();
    if (!area.isEmpty())
        painter.drawPixmap(area.topLeft(), pixmap, area);
}

// --- TScrollBar -----------------------------------------------------------------------------

TScrollBar::TScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Qt's context menu would move the bar without a release to end the movement.
    setContextMenuPolicy(Qt::PreventContextMenu);
    connect(this, &QAbstractSlider::actionTriggered, this, &TScrollBar::OnAction);
}

// Runs inside Qt's triggerAction(), which afterwards makes the slider position the bar's value.
// That is why a position corrected here takes effect without a call to setValue().
void TScrollBar::OnAction(int action)
{
    int code;
    switch (action) {
    case SliderSingleStepSub: code = scLineUp; break;
    case SliderSingleStepAdd: code = scLineDown; break;
    case SliderPageStepSub: code = scPageUp; break;
    case SliderPageStepAdd: code = scPageDown; break;
    case SliderToMinimum: code = scTop; break;
    case SliderToMaximum: code = scBottom; break;
    case SliderMove: code = scTrack; break;
    default: return;
    }
    moving_ = true;
    // Qt has worked out the new position but not applied it; the listener may change it.
    int pos = sliderPosition();
    emit Scroll(code, pos);
    // The listener may write any number into pos: with a range of 0 to 100, 120 becomes 100.
    pos = std::clamp(pos, minimum(), maximum());
    if (pos != sliderPosition())
        setSliderPosition(pos);
}

// Reports the settled value once the movement is over. The flag is cleared first, so that the same
// movement is not ended twice; what a listener writes into pos is not used.
void TScrollBar::EndScroll()
{
    moving_ = false;
    int pos = value();
    emit Scroll(scEndScroll, pos);
}

void TScrollBar::mousePressEvent(QMouseEvent* event)
{
    // Set here as well as in OnAction(), because a press on the thumb triggers no action yet its
    // release must still end the movement.
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)
        moving_ = true;
    QScrollBar::mousePressEvent(event);
}

void TScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Read before Qt handles the release, which clears it.
    const bool thumbWasDown = isSliderDown();
    QScrollBar::mouseReleaseEvent(event);
    if (event->buttons() & (Qt::LeftButton | Qt::MiddleButton))
        return;  // another button still holds the movement
    // A thumb drag ends with scPosition, where the listener may still change the position,
    // followed by scEndScroll. A press on an arrow or the page area ends with scEndScroll alone.
    if (thumbWasDown) {
        int pos = sliderPosition();
        emit Scroll(scPosition, pos);
        pos = std::clamp(pos, minimum(), maximum());
        setValue(pos);
    }
    if (moving_)
        EndScroll();
}

void TScrollBar::keyPressEvent(QKeyEvent* event)
{
    // Qt inverts a scroll bar's arrow keys (so that Up scrolls up); on a horizontal bar that
    // makes Left move right. The keys mean here what they show.
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: action = SliderSingleStepSub; break;
    case Qt::Key_Right:
    case Qt::Key_Down: action = SliderSingleStepAdd; break;
    case Qt::Key_PageUp: action = SliderPageStepSub; break;
    case Qt::Key_PageDown: action = SliderPageStepAdd; break;
    case Qt::Key_Home: action = SliderToMinimum; break;
    case Qt::Key_End: action = SliderToMaximum; break;
    default: QScrollBar::keyPressEvent(event); return;
    }
    // Shift and Ctrl move the bar as the plain key does (Qt's own handling would reverse the
    // arrows again); Alt belongs to the menu's access keys.
    if (event->modifiers() & Qt::AltModifier) {
        event->ignore();
        return;
    }
    // Comes back through OnAction(), which reports the step and sets moving_. The movement stays
    // open until the key is released.
    triggerAction(action);
    event->accept();
}

void TScrollBar::keyReleaseEvent(QKeyEvent* event)
{
    QScrollBar::keyReleaseEvent(event);
    // A held key can send releases marked as repeats; skipping them gives one scEndScroll for the
    // whole hold. While the thumb is held, the mouse release ends the movement.
    if (!event->isAutoRepeat() && moving_ && !isSliderDown())
        EndScroll();
}

void TScrollBar::wheelEvent(QWheelEvent* event)
{
    // One line per notch, each wheel event a movement of its own.
    const QPoint delta = event->angleDelta();
    // A notch is 120 units, so -240 gives -2: two steps of SliderSingleStepAdd. A horizontal delta
    // counts only when there is no vertical one.
    const int steps = (delta.y() != 0 ? delta.y() : delta.x()) / 120;
    if (steps == 0 || isSliderDown()) {
        event->ignore();
        return;
    }
    for (int i = 0; i < std::abs(steps); ++i)
        triggerAction(steps > 0 ? SliderSingleStepSub : SliderSingleStepAdd);
    event->accept();
    // No release follows a wheel event, so the movement is ended here.
    EndScroll();
}

// --- TRadioGroup ----------------------------------------------------------------------------

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), group_(new QButtonGroup(this))
{
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idToggled, this, &TRadioGroup::OnToggled);
}

void TRadioGroup::SetItems(const QStringList& items)
{
    items_ = items;
    Rebuild();
}

void TRadioGroup::SetColumns(int columns)
{
    // At least 1, since ArrangeButtons() divides by it.
    columns_ = std::max(1, columns);
    ArrangeButtons();
}

// An index out of range means no selection, -1. A change made here emits no Click: updating_ makes
// OnToggled() ignore the toggles it causes.
void TRadioGroup::SetItemIndex(int index)
{
    if (index < -1 || index >= int(buttons_.size()))
        index = -1;
    itemIndex_ = index;
    updating_ = true;
    if (index >= 0) {
        buttons_[size_t(index)]->setChecked(true);
    } else if (QAbstractButton* checked = group_->checkedButton()) {
        // An exclusive group doesn't let its checked button be unchecked, so exclusivity is lifted
        // for that one step.
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
    updating_ = false;
    UpdateFocus();
}

QRadioButton* TRadioGroup::Button(int index) const
{
    return index >= 0 && index < int(buttons_.size()) ? buttons_[size_t(index)] : nullptr;
}

void TRadioGroup::Rebuild()
{
    for (QRadioButton* b : buttons_) {
        group_->removeButton(b);
        delete b;
    }
    buttons_.clear();
    for (int i = 0; i < items_.size(); ++i) {
        auto* button = new QRadioButton(items_[i], this);
        group_->addButton(button, i);
        buttons_.push_back(button);
        // A child added to a parent that is already visible stays hidden until it is shown.
        button->show();
    }
    // The selection is kept by number, not by text: index 3 survives a new list of five items but
    // becomes -1 with three.
    const int keep = itemIndex_ < int(buttons_.size()) ? itemIndex_ : -1;
    itemIndex_ = -1;
    SetItemIndex(keep);
    ArrangeButtons();
}

// Fills column by column, with the rows rounded up: 5 items in 2 columns give (5 + 2 - 1) / 2 = 3
// rows, items 0 to 2 on the left and 3 and 4 on the right.
void TRadioGroup::ArrangeButtons()
{
    if (buttons_.empty())
        return;
    const int count = int(buttons_.size());
    const int rows = (count + columns_ - 1) / columns_;
    const QRect area = contentsRect();
    const int width = area.width() / columns_;
    const int height = std::max(1, area.height() / rows);
    // Splits the pixels left over by the division: an area 101 high with 3 rows gives rows of 33,
    // and 1 of the 2 spare pixels goes above them.
    const int topMargin = area.top() + (area.height() - height * rows) / 2;
    for (int i = 0; i < count; ++i) {
        const int column = i / rows, row = i % rows;
        buttons_[size_t(i)]->setGeometry(area.left() + column * width, topMargin + row * height,
                                         width, height);
    }
}

// A choice toggles two buttons, the old one off and the new one on; only the second counts. Click
// comes last, so a listener already finds the new index.
void TRadioGroup::OnToggled(int id, bool checked)
{
    if (!checked || updating_ || id == itemIndex_)
        return;
    itemIndex_ = id;
    UpdateFocus();
    emit Click();
}

void TRadioGroup::UpdateFocus()
{
    // Tab visits the selected item only, and the group stands for it in the tab order.
    for (int i = 0; i < int(buttons_.size()); ++i)
        buttons_[size_t(i)]->setFocusPolicy(i == itemIndex_ || (itemIndex_ < 0 && i == 0)
                                                ? Qt::StrongFocus
                                                : Qt::ClickFocus);
    QRadioButton* proxy = Button(itemIndex_ >= 0 ? itemIndex_ : 0);
    // Read before the proxy changes, because the focus must move along to the new button only if
    // the group had it.
    const bool hadFocus = hasFocus() || (focusProxy() && focusProxy()->hasFocus());
    setFocusProxy(proxy);
    if (hadFocus && proxy)
        proxy->setFocus();
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

// The title's font and the style decide how much room contentsRect() leaves for the buttons.
void TRadioGroup::changeEvent(QEvent* event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        ArrangeButtons();
}

// --- TLabel ---------------------------------------------------------------------------------

void TLabel::SetCaption(const std::string& Caption)
{
    setText(QString::fromStdString(Caption));
    adjustSize();
}

bool TLabel::event(QEvent* event)
{
    // Qt handles the event first, so that the size is worked out with the new font. Polish comes
    // before the label is first shown.
    const bool result = QLabel::event(event);
    if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange)
        adjustSize();
    return result;
}

// --- TClientArea ----------------------------------------------------------------------------

namespace {

QString AlignOf(const QWidget* w) { return w->property("Align").toString(); }

}  // namespace

void TClientArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    AlignControls();
}

// Bottom controls take their strips first over the full width, then left ones over the height that
// remains, and client controls all get the rest. In an area of 400 by 300, a bottom control 20
// high and a left one 100 wide leave 300 by 280 at (100, 0). Children with another Align value, or
// none, keep their place.
void TClientArea::AlignControls()
{
    std::vector<QWidget*> bottom, left, client;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QString align = AlignOf(w);
        if (align == "alBottom")
            bottom.push_back(w);
        else if (align == "alLeft")
            left.push_back(w);
        else if (align == "alClient")
            client.push_back(w);
    }
    // The present positions give the order, lowest first here and leftmost first below. Only left
    // edges are compared, so a control just widened by the splitter still comes before the bar,
    // which is then placed after it.
    std::stable_sort(bottom.begin(), bottom.end(),
                     [](QWidget* a, QWidget* b) { return a->y() > b->y(); });
    std::stable_sort(left.begin(), left.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });

    QRect rest = rect();
    for (QWidget* w : bottom) {
        const int h = w->height();
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height,
        // hence the + 1.
        w->setGeometry(rest.left(), rest.bottom() + 1 - h, rest.width(), h);
        rest.setBottom(rest.bottom() - h);
    }
    for (QWidget* w : left) {
        const int width = w->width();
        w->setGeometry(rest.left(), rest.top(), width, std::max(0, rest.height()));
        rest.setLeft(rest.left() + width);
    }
    for (QWidget* w : client)
        w->setGeometry(rest.left(), rest.top(), std::max(0, rest.width()), std::max(0, rest.height()));
}

// --- TSplitter ------------------------------------------------------------------------------

TSplitter::TSplitter(QWidget* parent) : QWidget(parent) { setCursor(Qt::SplitHCursor); }

// Of the siblings aligned alLeft that end at or before the bar's left edge, the one furthest right
// is the neighbour to resize.
QWidget* TSplitter::Control() const
{
    QWidget* best = nullptr;
    if (!parentWidget())
        return nullptr;
    for (QWidget* w : parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w == this || AlignOf(w) != "alLeft" || w->x() + w->width() > x())
            continue;
        if (!best || w->x() > best->x())
            best = w;
    }
    return best;
}

// Leaves at least minSize_ on both sides of the bar. With a parent 400 wide, a control at 0, a bar
// of 4 and a minSize_ of 30, the width stays between 30 and 366. The minimum is applied last, so
// it wins when the parent is too narrow for both.
int TSplitter::ClampedWidth(int barX) const
{
    QWidget* control = control_ ? control_ : Control();
    if (!control || !parentWidget())
        return 0;
    const int maxWidth = parentWidget()->width() - control->x() - width() - minSize_;
    int w = barX - control->x();
    w = std::min(w, maxWidth);
    return std::max(w, minSize_);
}

void TSplitter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());
    painter.setPen(palette().light().color());
    painter.drawLine(0, 0, 0, height() - 1);
    painter.setPen(palette().dark().color());
    painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void TSplitter::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !parentWidget())
        return;
    control_ = Control();
    if (!control_)
        return;
    // Where in the bar the mouse took hold; subtracting it later keeps the bar from jumping to the
    // pointer.
    pressOffset_ = int(event->position().x());
    // A child of the parent, not of the bar, because a child is clipped to its parent and the
    // outline has to travel over the siblings.
    outline_ = new QWidget(parentWidget());
    outline_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette pal = outline_->palette();
    pal.setBrush(QPalette::Window, QBrush(Qt::black, Qt::Dense4Pattern));
    outline_->setPalette(pal);
    outline_->setAutoFillBackground(true);
    outline_->setGeometry(geometry());
    outline_->raise();
    outline_->show();
}

void TSplitter::mouseMoveEvent(QMouseEvent* event)
{
    if (!control_ || !outline_)
        return;
    // The bar stays put during the drag and only the outline moves, so its own coordinates are a
    // steady base: with the bar at 100, held at 2 and the mouse at 52, barX is 150.
    const int barX = int(mapToParent(event->position()).x()) - pressOffset_;
    outline_->move(control_->x() + ClampedWidth(barX), y());
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !control_)
        return;
    const int barX = int(mapToParent(event->position()).x()) - pressOffset_;
    // Worked out anew from the release point, so the result doesn't depend on a last move event.
    const int w = ClampedWidth(barX);
    delete outline_;
    outline_ = nullptr;
    // Only the width is set here; AlignControls() below reads it and moves the bar and the client
    // controls to match.
    control_->resize(w, control_->height());
    control_ = nullptr;
    if (auto* area = qobject_cast<TClientArea*>(parentWidget()))
        area->AlignControls();
}
