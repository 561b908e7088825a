/*
 * Draws a small copy of a picture with a frame around the visible part, and turns left clicks and
 * drags into picture points sent out with Go. Painting maps picture to widget coordinates and the
 * mouse handlers map back, both through ThumbnailRect, so frame and click agree. A click does not
 * move the frame itself; that takes a call to SetVisiblePart.
 */
#include "app/compare/overview.h"

#include "app/compare/panelrender.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

TCompareOverview::TCompareOverview(QWidget* parent) : QWidget(parent)
{
    setFixedSize(Box, Box);
    setToolTip("The whole picture: the frame marks what the compare view shows; click to go there");
    setCursor(Qt::PointingHandCursor);
}

void TCompareOverview::SetPicture(const QImage& picture)
{
    pictureSize_ = picture.size();
    // Sampled, never scaled as a whole: a few thousand lookups however large the picture.
    thumbnail_ = RenderThumbnail(picture, QSize(Box - 4, Box - 4));
    update();
}

void TCompareOverview::SetVisiblePart(const QRectF& part)
{
    if (part == visible_)
        return;
    visible_ = part;
    update();
}

QRect TCompareOverview::ThumbnailRect() const
{
    if (thumbnail_.isNull())
        return {};
    const QSize s = thumbnail_.size();
    // Centred in the box: a 392 x 196 picture gives a 196 x 98 thumbnail at (2, 51).
    return QRect((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

QPointF TCompareOverview::PicturePointAt(QPointF p) const
{
    const QRect r = ThumbnailRect();
    if (r.isEmpty())
        return {};
    // Clamped, so a press in the margin or a drag beyond the widget gives the nearest picture
    // edge. The far edge gives the full width, one past the last column.
    const double x = std::clamp((p.x() - r.left()) / r.width(), 0.0, 1.0);
    const double y = std::clamp((p.y() - r.top()) / r.height(), 0.0, 1.0);
    return QPointF(x * pictureSize_.width(), y * pictureSize_.height());
}

void TCompareOverview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    const QRect r = ThumbnailRect();
    if (r.isEmpty())
        return;
    painter.drawImage(r.topLeft(), thumbnail_);
    if (visible_.isEmpty() || pictureSize_.isEmpty())
        return;
    const double sx = double(r.width()) / pictureSize_.width(),
                 sy = double(r.height()) / pictureSize_.height();
    const QRectF frame(r.left() + visible_.left() * sx, r.top() + visible_.top() * sy,
                       visible_.width() * sx, visible_.height() * sy);
    // Two lines, dark inside light, so the frame shows on any picture.
    painter.setPen(QPen(Qt::black, 3));
    painter.drawRect(frame);
    painter.setPen(QPen(QColor(255, 220, 0), 1));
    painter.drawRect(frame);
}

void TCompareOverview::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !ThumbnailRect().isEmpty())
        emit Go(PicturePointAt(event->position()));
}

void TCompareOverview::mouseMoveEvent(QMouseEvent* event)
{
    // A move event's button() is always NoButton, so the held buttons are tested instead.
    if ((event->buttons() & Qt::LeftButton) && !ThumbnailRect().isEmpty())
        emit Go(PicturePointAt(event->position()));
}
