/*
 * Draws a source picture beside its preview, or both in one panel with a split line, plus a damage
 * map panel if wanted, and lets mouse, wheel and keys move and zoom them. One viewport, sized in
 * device pixels from the first panel, serves all panels, so they show the same part at the same
 * scale. Changes of the view go to the viewport first, then ask for a repaint and emit
 * ViewChanged; a new preview, patch or map repaints only the panels that show it. SetSource has to
 * come first, as previews and maps of another size than the source are dropped.
 */
#include "app/compare/comparecanvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int PanelGap = 4;        // between panels side by side
constexpr int SplitGrabWidth = 5;  // either side of the split line, where a press takes the line

}  // namespace

TCompareCanvas::TCompareCanvas(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Tracking brings move events with no button down, which the cursor change over the split line
    // needs. The opaque attribute stops Qt from clearing the background, so paintEvent has to fill
    // every pixel it is asked for.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip("Drag to move the picture (or the split line); Ctrl+wheel or + and - to zoom; "
               "the arrow keys move, 0 fits, 1, 2, 4 and 8 zoom to 100 % to 800 %");
}

void TCompareCanvas::SetSource(const QImage& source)
{
    source_ = source;
    // Preview, patch and damage map all belong to the old picture, and the map's owner is released
    // with it.
    preview_ = {};
    patch_ = {};
    damageOwner_.reset();
    damage_ = {};
    viewport_.SetPictureSize(source_.size());
    UpdatePanelSize();
    update();
    emit ViewChanged();
}

void TCompareCanvas::UpdatePanels(bool preview, bool damage)
{
    const auto panels = Panels();
    const auto rects = PanelRects();
    for (size_t i = 0; i < panels.size(); ++i) {
        // The split panel counts as a preview panel, since its right side shows one. Source panels
        // are not repainted from here.
        const bool showsPreview =
            panels[i] == TComparePanel::Preview || panels[i] == TComparePanel::SplitPicture;
        if ((preview && showsPreview) || (damage && panels[i] == TComparePanel::Damage))
            update(rects[i]);
    }
}

void TCompareCanvas::SetPreviewPatch(const QImage& pixels, QPoint origin)
{
    patch_ = pixels;
    patchOrigin_ = origin;
    UpdatePanels(true, false);
}

void TCompareCanvas::ClearPreviewPatch()
{
    if (patch_.isNull())
        return;
    patch_ = {};
    UpdatePanels(true, false);
}

void TCompareCanvas::SetPreview(const QImage& preview)
{
    patch_ = {};
    // A preview of another size becomes a null image, which the caption then calls "none yet". The
    // patch goes in either case, as it lay over the previous whole.
    preview_ = preview.size() == source_.size() ? preview : QImage();
    UpdatePanels(true, false);
}

void TCompareCanvas::SetDamage(std::shared_ptr<const void> owner, TDistanceView map)
{
    const bool fits = !map.Empty() && QSize(map.Width, map.Height) == source_.size();
    // No map before and none now: nothing on screen changes (a change of quality clears it).
    if (!fits && damage_.Empty()) {
        damageOwner_.reset();
        return;
    }
    // Owner and view are replaced together, so the owner is held for as long as the view is in
    // use. The preview panels are repainted too, because the overlay is drawn on them.
    damageOwner_ = fits ? std::move(owner) : nullptr;
    damage_ = fits ? map : TDistanceView{};
    UpdatePanels(true, true);
}

void TCompareCanvas::SetLayout(TCompareLayout layout)
{
    if (layout == layout_)
        return;
    layout_ = layout;
    // Split has one picture panel where side by side has two, so the panel width changes, and the
    // viewport must have it before ViewChanged is emitted.
    UpdatePanelSize();
    update();
    emit ViewChanged();
}

void TCompareCanvas::SetDamageOverlay(bool on, double opacity)
{
    overlay_ = on;
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    update();
}

void TCompareCanvas::SetDamagePanel(bool on)
{
    if (on == damagePanel_)
        return;
    damagePanel_ = on;
    UpdatePanelSize();
    update();
    emit ViewChanged();
}

void TCompareCanvas::SetSplit(double fraction)
{
    // No ViewChanged here: the line moves over the pictures while the viewport's position and zoom
    // stay the same.
    split_ = std::clamp(fraction, 0.0, 1.0);
    update();
}

void TCompareCanvas::SetZoom(double choice)
{
    viewport_.SetZoom(choice);
    update();
    emit ViewChanged();
}

void TCompareCanvas::ZoomIn()
{
    // The anchor is the middle of a panel in device pixels, as no cursor is involved; wheelEvent
    // passes the point under the cursor instead.
    viewport_.ZoomIn(
        QPointF(viewport_.PanelSize().width() / 2.0, viewport_.PanelSize().height() / 2.0));
    update();
    emit ViewChanged();
}

void TCompareCanvas::ZoomOut()
{
    viewport_.ZoomOut(
        QPointF(viewport_.PanelSize().width() / 2.0, viewport_.PanelSize().height() / 2.0));
    update();
    emit ViewChanged();
}

void TCompareCanvas::PanBy(QPoint devicePixels)
{
    viewport_.PanBy(devicePixels);
    update();
    emit ViewChanged();
}

void TCompareCanvas::CentreOn(QPointF picturePoint)
{
    viewport_.CentreOn(picturePoint);
    update();
    emit ViewChanged();
}

std::vector<TComparePanel> TCompareCanvas::Panels() const
{
    std::vector<TComparePanel> panels;
    if (layout_ == TCompareLayout::Split)
        panels.push_back(TComparePanel::SplitPicture);
    else
        panels = {TComparePanel::Source, TComparePanel::Preview};
    if (damagePanel_)
        panels.push_back(TComparePanel::Damage);
    return panels;
}

std::vector<QRect> TCompareCanvas::PanelRects() const
{
    const int n = int(Panels().size());
    // There is at least one panel, so n is never zero. A widget 1000 wide with three panels gives
    // (1000 - 8) / 3 = 330, at x 0, 334 and 668; the two pixels left over at the right belong to
    // no panel, and paintEvent fills them.
    const int width = std::max(1, (this->width() - PanelGap * (n - 1)) / n);
    std::vector<QRect> rects;
    for (int i = 0; i < n; ++i)
        rects.emplace_back(i * (width + PanelGap), 0, width, std::max(1, height()));
    return rects;
}

int TCompareCanvas::SplitLineX() const
{
    const QRect panel = PanelRects().front();
    // At a split of 1 this is one pixel past the panel's right edge, so the source then fills the
    // panel.
    return panel.left() + int(std::lround(split_ * panel.width()));
}

double TCompareCanvas::Ratio() const { return devicePixelRatioF(); }

void TCompareCanvas::UpdatePanelSize()
{
    // The panels are made in device pixels, so 100 % is one picture pixel on one screen pixel.
    const QRect panel = PanelRects().front();
    // The first panel stands for all, as PanelRects makes them equal. This has to run after
    // anything that changes the widget's size, the number of panels or the screen's scale.
    viewport_.SetPanelSize(QSize(int(std::lround(panel.width() * Ratio())),
                                 int(std::lround(panel.height() * Ratio()))));
}

QPointF TCompareCanvas::DeviceAnchor(QPointF widgetPoint) const
{
    // A point in a gap counts for the panel on its left. With panels 330 wide at 0, 334 and 668, x
    // = 400 is past the first one's limit of 334 and falls in the second: 400 - 334 = 66, or 132
    // device pixels at a ratio of 2.
    for (const QRect& r : PanelRects())
        if (widgetPoint.x() < r.right() + 1 + PanelGap)
            return (widgetPoint - QPointF(r.topLeft())) * Ratio();
    return widgetPoint * Ratio();
}

QImage TCompareCanvas::PicturePanel(const QImage& picture, bool withDamage, QRect part) const
{
    const QColor background = palette().color(QPalette::Dark);
    // The preview's panel: the new settings' region over the previous whole, and no damage of the
    // previous preview over the new region. A region that covers all that shows is drawn alone.
    const bool patchCoversView = withDamage && !patch_.isNull() &&
                                 QRect(patchOrigin_, patch_.size())
                                     .contains(viewport_.VisiblePart().toAlignedRect() &
                                               QRect(QPoint(0, 0), source_.size()));
    QImage panel;
    if (patchCoversView) {
        panel = RenderPatchPanel(patch_, patchOrigin_, viewport_, background, part);
    } else {
        panel = RenderPicturePanel(picture, viewport_, background, part);
        if (withDamage && !patch_.isNull())
            OverlayPatch(panel, patch_, patchOrigin_, viewport_, part);
        else if (withDamage && overlay_ && !damage_.Empty())
            OverlayDamage(panel, damage_, viewport_, opacity_, part);
    }
    // Tells Qt that the image is already in device pixels; without it drawImage would enlarge the
    // panel on a scaled screen.
    panel.setDevicePixelRatio(Ratio());
    return panel;
}

void TCompareCanvas::RepaintPreview()
{
    const auto panels = Panels();
    const auto rects = PanelRects();
    // Unlike update(), which queues the work, repaint() runs paintEvent before it returns, so the
    // preview is on screen when this method ends.
    for (size_t i = 0; i < panels.size(); ++i)
        if (panels[i] == TComparePanel::Preview || panels[i] == TComparePanel::SplitPicture)
            repaint(rects[i]);
}

void TCompareCanvas::paintEvent(QPaintEvent* event)
{
    // Moved to a screen of another scale since the last resize: the panels follow its density.
    UpdatePanelSize();
    QPainter painter(this);
    const auto panels = Panels();
    const auto rects = PanelRects();
    // The panels' pictures are opaque and cover their rectangles when the device pixels divide
    // evenly; only the rest is filled, so a repaint of one panel fills nothing it then covers.
    QRegion uncovered = event->region();
    // A ratio of 1.5 makes a width of 498 exactly 747 device pixels, and the panels are left out
    // of the fill. At 1.25 it is 622.5, rounded to 623, which no longer matches, so the whole
    // region is filled first.
    if (QSizeF(viewport_.PanelSize()) / Ratio() == QSizeF(rects.front().size()))
        for (const QRect& r : rects)
            uncovered -= r;
    for (const QRect& r : uncovered)
        painter.fillRect(r, palette().color(QPalette::Window));
    const QColor background = palette().color(QPalette::Dark);
    const QFontMetrics metrics(font());
    const auto caption = [&](const QRect& r, const QString& text, Qt::Alignment side) {
        const int w = metrics.horizontalAdvance(text) + 8;
        // Both boxes keep four pixels from the edge. QRect's right() is the last pixel inside,
        // hence the 3: in a panel from 0 to 497, a box 60 wide starts at 434 and ends at 493.
        const QRect box = side == Qt::AlignLeft
                              ? QRect(r.left() + 4, r.top() + 4, w, metrics.height() + 4)
                              : QRect(r.right() - 3 - w, r.top() + 4, w, metrics.height() + 4);
        painter.fillRect(box, QColor(0, 0, 0, 150));
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, text);
    };
    for (size_t i = 0; i < panels.size(); ++i) {
        const QRect r = rects[i];
        // Only the panels asked for are drawn (the painter is clipped to them anyway).
        if (!r.intersects(event->rect()))
            continue;
        switch (panels[i]) {
        case TComparePanel::Source:
            painter.drawImage(r.topLeft(), PicturePanel(source_, false));
            caption(r, "Source", Qt::AlignLeft);
            break;
        case TComparePanel::Preview:
            painter.drawImage(r.topLeft(), PicturePanel(preview_, true));
            caption(r, preview_.isNull() ? "Preview: none yet" : "Preview", Qt::AlignLeft);
            break;
        case TComparePanel::SplitPicture: {
            // Each side is drawn only where it shows.
            const int line = SplitLineX();
            const QSize device = viewport_.PanelSize();
            // The clip rectangles are in widget units, but PicturePanel's part is in device
            // pixels. With the line at 249 of 498 and a ratio of 2, the source gets columns 0 to
            // 497 and the preview the other 498.
            const int split =
                std::clamp(int(std::lround((line - r.left()) * Ratio())), 0, device.width());
            painter.save();
            painter.setClipRect(QRect(r.left(), r.top(), line - r.left(), r.height()));
            painter.drawImage(r.topLeft(),
                              PicturePanel(source_, false, QRect(0, 0, split, device.height())));
            painter.setClipRect(QRect(line, r.top(), r.right() + 1 - line, r.height()));
            painter.drawImage(r.topLeft(), PicturePanel(preview_, true,
                                                        QRect(split, 0, device.width() - split,
                                                              device.height())));
            // The clip has to go before the line and the captions are drawn, or the source's side
            // of both would be cut off.
            painter.restore();
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawLine(line, r.top(), line, r.bottom());
            caption(r, "Source", Qt::AlignLeft);
            caption(r, preview_.isNull() ? "Preview: none yet" : "Preview", Qt::AlignRight);
            break;
        }
        case TComparePanel::Damage: {
            QImage panel = RenderDamagePanel(damage_, viewport_, background);
            panel.setDevicePixelRatio(Ratio());
            painter.drawImage(r.topLeft(), panel);
            caption(r, damage_.Empty() ? "Damage map: none yet" : "Damage map", Qt::AlignLeft);
            break;
        }
        }
    }
    if (hasFocus()) {
        // Drawn last, so that the panels do not cover it. The rectangle is one smaller each way
        // because drawRect puts its right and bottom lines one pixel beyond the size given.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TCompareCanvas::resizeEvent(QResizeEvent*)
{
    // The part of the picture that shows depends on the panel size, so listeners are told as after
    // a zoom.
    UpdatePanelSize();
    emit ViewChanged();
}

void TCompareCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    const QPointF at = event->position();
    // The last test keeps a press in the damage panel from taking the line. In a widget 1000 wide
    // the first panel ends at 497 and the second starts at 502; with the line at 498, a press at
    // 502 is within reach of it but pans.
    drag_ = layout_ == TCompareLayout::Split && std::abs(at.x() - SplitLineX()) <= SplitGrabWidth &&
                    at.x() <= PanelRects().front().right()
                ? TDrag::SplitLine
                : TDrag::Pan;
    dragFrom_ = at;
    setCursor(drag_ == TDrag::SplitLine ? Qt::SplitHCursor : Qt::ClosedHandCursor);
}

void TCompareCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    if (drag_ == TDrag::SplitLine) {
        const QRect panel = PanelRects().front();
        // The cursor may leave the panel during a drag; SetSplit clamps the fraction, so the line
        // then rests at that edge.
        SetSplit((at.x() - panel.left()) / std::max(1, panel.width()));
        return;
    }
    if (drag_ == TDrag::Pan) {
        // Start minus present position: dragging right moves the view left, so the picture follows
        // the hand. At a ratio of 1.5, one pixel to the right gives -1.5, rounded to -2; the start
        // moves on by 1.33, and the next pixel gives -1, which makes -3 for two pixels, as it
        // should be.
        const QPointF delta = (dragFrom_ - at) * Ratio();
        const QPoint step(int(std::lround(delta.x())), int(std::lround(delta.y())));
        if (step.isNull())
            return;
        // What was not moved yet (the rounding) stays for the next move.
        dragFrom_ -= QPointF(step) / Ratio();
        PanBy(step);
        return;
    }
    const bool overLine = layout_ == TCompareLayout::Split &&
                          std::abs(at.x() - SplitLineX()) <= SplitGrabWidth &&
                          at.x() <= PanelRects().front().right();
    setCursor(overLine ? Qt::SplitHCursor : Qt::OpenHandCursor);
}

void TCompareCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    drag_ = TDrag::None;
    setCursor(Qt::OpenHandCursor);
}

void TCompareCanvas::wheelEvent(QWheelEvent* event)
{
    const QPoint steps = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // The point under the cursor is the anchor, counted from its own panel's corner, so
        // zooming works alike over each panel. A sideways wheel with Ctrl zooms nothing, but the
        // event is still accepted.
        const QPointF anchor = DeviceAnchor(event->position());
        if (steps.y() > 0)
            viewport_.ZoomIn(anchor);
        else if (steps.y() < 0)
            viewport_.ZoomOut(anchor);
        update();
        emit ViewChanged();
        event->accept();
        return;
    }
    // A notch (120) moves by a tenth of the panel; Shift turns the wheel sideways.
    const QSize panel = viewport_.PanelSize();
    // Multiplied before dividing, as 120 / 1200 would be 0 in whole numbers: a notch over a panel
    // 900 wide gives 120 * 900 / 1200 = 90. The minus makes turning the wheel up move the view up.
    QPoint delta(-steps.x() * panel.width() / 1200, -steps.y() * panel.height() / 1200);
    if (event->modifiers() & Qt::ShiftModifier)
        delta = QPoint(delta.y(), delta.x());
    PanBy(delta);
    event->accept();
}

void TCompareCanvas::keyPressEvent(QKeyEvent* event)
{
    // An arrow moves by an eighth of the panel, with Shift by a whole panel.
    const QSize panel = viewport_.PanelSize();
    const bool page = event->modifiers() & Qt::ShiftModifier;
    // At least one pixel, so that an arrow still moves the view in a panel narrower than eight
    // pixels.
    const int dx = page ? panel.width() : std::max(1, panel.width() / 8);
    const int dy = page ? panel.height() : std::max(1, panel.height() / 8);
    switch (event->key()) {
    case Qt::Key_Left:
        return PanBy({-dx, 0});
    case Qt::Key_Right:
        return PanBy({dx, 0});
    case Qt::Key_Up:
        return PanBy({0, -dy});
    case Qt::Key_Down:
        return PanBy({0, dy});
    case Qt::Key_Plus:
    // On many keyboards plus is Shift with the equals key, so zooming in works there without
    // Shift.
    case Qt::Key_Equal:
        return ZoomIn();
    case Qt::Key_Minus:
        return ZoomOut();
    case Qt::Key_0:
        return SetZoom(FitZoom);
    case Qt::Key_1:
        return SetZoom(1.0);
    case Qt::Key_2:
        return SetZoom(2.0);
    case Qt::Key_4:
        return SetZoom(4.0);
    case Qt::Key_8:
        return SetZoom(8.0);
    default:
        // Keys not used here go to the base class, which ignores them so that the parent widget
        // can have them.
        QWidget::keyPressEvent(event);
    }
}
