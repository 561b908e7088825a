/*
 * Implements the Qt widgets that draw a picture, report scrolling, group radio buttons, size a
 * label, place aligned children and drag a splitter. The picture pane paints from a cached pixmap,
 * which picture changes, resizes and scale changes discard and the next paint rebuilds. The scroll
 * bar turns Qt's slider actions into scroll codes, lets the listener adjust the position by
 * reference, and uses a flag to owe one end-of-scroll per movement. The radio group keeps its
 * selected index beside Qt's button group and suppresses its click signal while code changes the
 * selection. The splitter only outlines the drag; on release it sets one control's width and has
 * the client area lay out the rest again.
 */
#include "platform/forms/controls.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRadioButton>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// --- TImage ---------------------------------------------------------------------------------

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    // The pixmap is only dropped here; the next paint builds it again, so several changes in a row
    // cost one conversion.
    picture_.OnChange = [this](TObject*) {
        cache_.reset();
        update();
    };
}

namespace {

// The top left part of a picture as a pixmap, converted as the whole picture would be, strip by
// strip: Qt converts a large image on worker threads, and when no thread can be started (short of
// memory) that conversion waits forever. A strip of at most 65535 pixels stays on this thread.
// Each strip is converted from a view of the picture's own rows, not from a copy of them.
QPixmap PixmapOfPart(const QImage& image, QSize part)
{
    // Both target formats take four bytes per pixel, which the row copy below relies on. The
    // format is chosen once from the whole picture, so every strip gets the same one.
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage converted(part, format);
    if (converted.isNull())
        return {};
    const QList<QRgb> colours = image.colorTable();
    // The part must be at least one pixel wide, which the caller checks, since its width is the
    // divisor. A part 1000 pixels wide gives strips of 65 rows, 65000 pixels each. The lower bound
    // of one row keeps the loop moving for very wide parts.
    const int rowsPerStrip = std::max(1, 65535 / part.width());
    for (int y = 0; y < part.height(); y += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, part.height() - y);
        // The view is narrower than the picture but keeps the picture's bytes per line, so each
        // row starts at the right place and the pixels right of the part are skipped. The view
        // borrows the rows, so the picture must outlive it.
        QImage view(image.constScanLine(y), part.width(), rows, image.bytesPerLine(),
                    image.format());
        // A view built from raw pixels has no colour table, and indexed pixels could not be
        // converted to the right colours without it.
        if (!colours.isEmpty())
            view.setColorTable(colours);
        const QImage strip = view.convertToFormat(format);
        if (strip.isNull())
            return {};
        // Rows are copied one at a time because the strip's line length can differ from the
        // target's: a strip already in the target format may still have the full picture's stride.
        for (int r = 0; r < rows; ++r)
            std::memcpy(converted.scanLine(y + r), strip.constScanLine(r),
                        size_t(part.width()) * 4);
    }
    return QPixmap::fromImage(std::move(converted));
}

}  // namespace

const QPixmap& TImage::CachedPixmap()
{
    // No cache object means the pixmap must be made; a cache holding a null pixmap means there is
    // nothing to draw, and is kept so that repaints don't try again.
    if (!cache_) {
        cache_ = std::make_unique<QPixmap>();
        cacheRatio_ = devicePixelRatioF();
        // What the pane can show, in the screen's pixels.
        const QSize reach =
            QRectF(QPointF(0, 0), QSizeF(size()) * cacheRatio_).toAlignedRect().size();
        TGraphic* graphic = picture_.Graphic();
        if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
            const QSize part = bitmap->Image().size().boundedTo(reach);
            if (!bitmap->Image().isNull() && !part.isEmpty())
                *cache_ = PixmapOfPart(bitmap->Image(), part);
        } else if (graphic && !graphic->GetEmpty()) {
            // Graphics other than bitmaps draw themselves through a canvas. The pixmap starts
            // transparent, so whatever they leave unpainted lets the pane's background show.
            const QSize part = QSize(graphic->GetWidth(), graphic->GetHeight()).boundedTo(reach);
            if (!part.isEmpty()) {
                QPixmap pixmap(part);
                pixmap.fill(Qt::transparent);
                QPainter painter(&pixmap);
                TCanvas canvas(painter);
                canvas.Draw(0, 0, graphic);
                // Painting has to end before the pixmap is copied into the cache.
                painter.end();
                *cache_ = pixmap;
            }
        }
    }
    return *cache_;
}

void TImage::resizeEvent(QResizeEvent* event)
{
    cache_.reset();
    QWidget::resizeEvent(event);
}

void TImage::paintEvent(QPaintEvent* event)
{
    if (cache_ && cacheRatio_ != devicePixelRatioF())
        cache_.reset();  // moved to a screen of another scale: the pane reaches other pixels
    const QPixmap& pixmap = CachedPixmap();
    if (pixmap.isNull())
        return;
    // One picture pixel on one pixel of the screen: where the screen is scaled (a device pixel
    // ratio of 2) the picture covers half as many of the pane's own units instead of being
    // enlarged and blurred. The exposed part is taken in device pixels, whole ones, so no pixel
    // is resampled; at a ratio of 1 this is the plain copy of the exposed part.
    const qreal ratio = devicePixelRatioF();
    // With a ratio of 1.5, an exposed span from 1 to 4 becomes 1.5 to 6 in device pixels and is
    // widened to 1 to 6. Dividing by the ratio again gives the target, so source and target pixels
    // match one to one.
    const QRectF exposed(QPointF(event->rect().topLeft()) * ratio,
                         QSizeF(event->rect().size()) * ratio);
    const QRect source = exposed.toAlignedRect() & pixmap.rect();
    if (source.isEmpty())
        return;
    QPainter painter(this);
    painter.drawPixmap(QRectF(QPointF(source.topLeft()) / ratio, QSizeF(source.size()) / ratio),
                       pixmap, QRectF(source));
}

// --- TScrollBar -----------------------------------------------------------------------------

TScrollBar::TScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Qt's context menu would move the bar without a release to end the movement.
    setContextMenuPolicy(Qt::PreventContextMenu);
    connect(this, &QAbstractSlider::actionTriggered, this, &TScrollBar::OnAction);
}

// Runs inside Qt's triggerAction, between working out the new position and applying it. Whatever
// is left in the slider position on return becomes the bar's value.
void TScrollBar::OnAction(int action)
{
    int code;
    switch (action) {
    case SliderSingleStepSub:
        code = scLineUp;
        break;
    case SliderSingleStepAdd:
        code = scLineDown;
        break;
    case SliderPageStepSub:
        code = scPageUp;
        break;
    case SliderPageStepAdd:
        code = scPageDown;
        break;
    case SliderToMinimum:
        code = scTop;
        break;
    case SliderToMaximum:
        code = scBottom;
        break;
    case SliderMove:
        code = scTrack;
        break;
    default:
        return;
    }
    moving_ = true;
    // Qt has worked out the new position but not applied it; the listener may change it.
    int pos = sliderPosition();
    emit Scroll(code, pos);
    pos = std::clamp(pos, minimum(), maximum());
    // Qt holds tracking back while an action is being triggered, so this correction doesn't come
    // round again as another tracking step.
    if (pos != sliderPosition())
        setSliderPosition(pos);
}

// With a range of 0 to 100, MoveTo(150) reports scPosition with 100; if the listener changes that
// to 40, the value becomes 40 and scEndScroll reports 40. Setting the value directly raises no
// slider action, so no scTrack is sent.
void TScrollBar::MoveTo(int Position)
{
    int pos = std::clamp(Position, minimum(), maximum());
    emit Scroll(scPosition, pos);
    setValue(std::clamp(pos, minimum(), maximum()));
    pos = value();
    emit Scroll(scEndScroll, pos);
}

// The flag is cleared before the signal goes out, so a listener that causes further events doesn't
// find the movement still open. Changes the listener makes to the position here are not applied.
void TScrollBar::EndScroll()
{
    moving_ = false;
    int pos = value();
    emit Scroll(scEndScroll, pos);
}

void TScrollBar::mousePressEvent(QMouseEvent* event)
{
    // The movement starts with the press itself, so a click that changes nothing still ends with
    // scEndScroll.
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)
        moving_ = true;
    QScrollBar::mousePressEvent(event);
}

void TScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Must be read before the base class handles the release, because that lets go of the thumb.
    const bool thumbWasDown = isSliderDown();
    QScrollBar::mouseReleaseEvent(event);
    if (event->buttons() & (Qt::LeftButton | Qt::MiddleButton))
        return;  // another button still holds the movement
    // A released thumb reports its resting place once more as scPosition, after the scTrack steps
    // of the drag, and the listener may still change it. The value is set before EndScroll reports
    // it.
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
    case Qt::Key_Up:
        action = SliderSingleStepSub;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        action = SliderSingleStepAdd;
        break;
    case Qt::Key_PageUp:
        action = SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = SliderPageStepAdd;
        break;
    case Qt::Key_Home:
        action = SliderToMinimum;
        break;
    case Qt::Key_End:
        action = SliderToMaximum;
        break;
    default:
        QScrollBar::keyPressEvent(event);
        return;
    }
    // Shift and Ctrl move the bar as the plain key does (Qt's own handling would reverse the
    // arrows again); Alt belongs to the menu's access keys.
    if (event->modifiers() & Qt::AltModifier) {
        // An ignored event goes on to the parent widget.
        event->ignore();
        return;
    }
    // Leads to OnAction, which reports the step and marks the movement as started. A held key
    // repeats this, and keyReleaseEvent ends the whole run once.
    triggerAction(action);
    event->accept();
}

void TScrollBar::keyReleaseEvent(QKeyEvent* event)
{
    QScrollBar::keyReleaseEvent(event);
    // Auto-repeat also sends releases, which must not end the movement while the key is held. If
    // the thumb is down, the end is left to the mouse release.
    if (!event->isAutoRepeat() && moving_ && !isSliderDown())
        EndScroll();
}

void TScrollBar::wheelEvent(QWheelEvent* event)
{
    // One line per notch, each wheel event a movement of its own.
    const QPoint delta = event->angleDelta();
    // Qt reports 120 units for a usual wheel notch: 240 gives two steps back, -120 one step
    // forward, and 60 gives none and is passed on. The vertical direction wins when both are
    // present.
    const int steps = (delta.y() != 0 ? delta.y() : delta.x()) / 120;
    if (steps == 0 || isSliderDown()) {
        event->ignore();
        return;
    }
    for (int i = 0; i < std::abs(steps); ++i)
        triggerAction(steps > 0 ? SliderSingleStepSub : SliderSingleStepAdd);
    event->accept();
    EndScroll();
}

// --- TRadioGroup ----------------------------------------------------------------------------

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), group_(new QButtonGroup(this))
{
    group_->setExclusive(true);
    // The signal comes both for the button switched off and for the one switched on; OnToggled
    // picks out the latter.
    connect(group_, &QButtonGroup::idToggled, this, &TRadioGroup::OnToggled);
}

void TRadioGroup::SetItems(const QStringList& items)
{
    items_ = items;
    Rebuild();
}

void TRadioGroup::SetColumns(int columns)
{
    // ArrangeButtons divides by the column count, so it is kept at one or more.
    columns_ = std::max(1, columns);
    ArrangeButtons();
}

// Selects an item from code without emitting Click. An index outside the list clears the
// selection, as -1 does.
void TRadioGroup::SetItemIndex(int index)
{
    if (index < -1 || index >= int(buttons_.size()))
        index = -1;
    itemIndex_ = index;
    updating_ = true;
    if (index >= 0) {
        buttons_[size_t(index)]->setChecked(true);
    } else if (QAbstractButton* checked = group_->checkedButton()) {
        // An exclusive group refuses to uncheck its checked button, so exclusiveness is lifted for
        // the moment it takes to clear it.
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
        // The button's id is its index in the list, which lets OnToggled use the id as the new
        // ItemIndex.
        group_->addButton(button, i);
        buttons_.push_back(button);
        // Children added to a parent that is already visible stay hidden until shown.
        button->show();
    }
    // The selection is kept by position, not by text: with index 2 selected, a new list of two
    // items leaves nothing selected, and no Click is sent.
    const int keep = itemIndex_ < int(buttons_.size()) ? itemIndex_ : -1;
    itemIndex_ = -1;
    SetItemIndex(keep);
    ArrangeButtons();
}

void TRadioGroup::ArrangeButtons()
{
    if (buttons_.empty())
        return;
    const int count = int(buttons_.size());
    // Rounds up, so five items in two columns need three rows: items 0 to 2 go in the first
    // column, 3 and 4 in the second. In an area 101 pixels high each row gets 33, and half of the
    // 2 left over goes above the first row.
    const int rows = (count + columns_ - 1) / columns_;
    const QRect area = contentsRect();
    const int width = area.width() / columns_;
    const int height = std::max(1, area.height() / rows);
    const int topMargin = area.top() + (area.height() - height * rows) / 2;
    for (int i = 0; i < count; ++i) {
        const int column = i / rows, row = i % rows;
        buttons_[size_t(i)]->setGeometry(area.left() + column * width, topMargin + row * height,
                                         width, height);
    }
}

void TRadioGroup::OnToggled(int id, bool checked)
{
    // Skips the button being switched off, changes made by SetItemIndex, and the item already
    // selected.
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
        buttons_[size_t(i)]->setFocusPolicy(
            i == itemIndex_ || (itemIndex_ < 0 && i == 0) ? Qt::StrongFocus : Qt::ClickFocus);
    QRadioButton* proxy = Button(itemIndex_ >= 0 ? itemIndex_ : 0);
    // Has to be asked before the proxy changes, so that focus on the previously selected button
    // follows the selection to the new one.
    const bool hadFocus = hasFocus() || (focusProxy() && focusProxy()->hasFocus());
    setFocusProxy(proxy);
    if (hadFocus && proxy)
        proxy->setFocus();
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    // The base class goes first because it updates the frame's margins, from which ArrangeButtons
    // takes its area.
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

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
    // The base class handles the event first, so the size is taken with the new font. Polishing
    // counts too, since a style can settle the font only then.
    const bool result = QLabel::event(event);
    if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange)
        adjustSize();
    return result;
}

// --- TClientArea ----------------------------------------------------------------------------

namespace {

// A widget without the property gives an empty string, which matches no alignment.
QString AlignOf(const QWidget* w) { return w->property("Align").toString(); }

}  // namespace

void TClientArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    AlignControls();
}

// Uses the current positions as the order and the current heights or widths as the sizes to keep.
// In an area of 400 by 300, a bottom child 20 high goes to y 280, left children 100 and 4 wide go
// to x 0 and 100, and a client child gets x 104, width 296, height 280. Hidden children take up
// room as well.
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
    // The lowest child is placed first and so stays nearest the edge. Children at equal positions
    // keep their child order.
    std::stable_sort(bottom.begin(), bottom.end(),
                     [](QWidget* a, QWidget* b) { return a->y() > b->y(); });
    std::stable_sort(left.begin(), left.end(),
                     [](QWidget* a, QWidget* b) { return a->x() < b->x(); });

    QRect rest = rect();
    for (QWidget* w : bottom) {
        const int h = w->height();
        // QRect's bottom is the last row inside it, hence the added one.
        w->setGeometry(rest.left(), rest.bottom() + 1 - h, rest.width(), h);
        rest.setBottom(rest.bottom() - h);
    }
    for (QWidget* w : left) {
        const int width = w->width();
        w->setGeometry(rest.left(), rest.top(), width, std::max(0, rest.height()));
        rest.setLeft(rest.left() + width);
    }
    for (QWidget* w : client)
        w->setGeometry(rest.left(), rest.top(), std::max(0, rest.width()),
                       std::max(0, rest.height()));
}

// --- TSplitter ------------------------------------------------------------------------------

TSplitter::TSplitter(QWidget* parent) : QWidget(parent) { setCursor(Qt::SplitHCursor); }

// Finds the left-aligned sibling nearest to the bar among those that end at or before its left
// edge; null when there is none.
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

// In a parent 600 wide, with the control at 0, a bar 4 wide and a minimum of 30, the width stays
// between 30 and 566. The minimum is applied last, so it wins when the parent is too narrow for
// both sides. Without a control the result is 0.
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
    // The control is fixed for the whole drag and doubles as the sign that a drag is under way.
    control_ = Control();
    if (!control_)
        return;
    // Where the bar was grabbed is subtracted from later pointer positions, so the bar doesn't
    // jump: grabbed at 3, with the pointer now at 253 in the parent, its left edge is at 250.
    pressOffset_ = int(event->position().x());
    // The outline is a sibling of the bar, so it can move across the whole parent; it lives until
    // the button is released.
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
    const int barX = int(mapToParent(event->position()).x()) - pressOffset_;
    // Uses the same clamping as the release, so the outline stands where the bar's edge would end
    // up.
    outline_->move(control_->x() + ClampedWidth(barX), y());
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !control_)
        return;
    const int barX = int(mapToParent(event->position()).x()) - pressOffset_;
    const int w = ClampedWidth(barX);
    delete outline_;
    outline_ = nullptr;
    // Only the width is set here; in a TClientArea the layout that follows moves the aligned
    // siblings to match.
    control_->resize(w, control_->height());
    control_ = nullptr;
    if (auto* area = qobject_cast<TClientArea*>(parentWidget()))
        area->AlignControls();
}
