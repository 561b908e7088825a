// The whole picture, small, with the part the compare view shows marked on it; a click or a drag
// on it moves the view there.
#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

class TCompareOverview : public QWidget {
    Q_OBJECT
public:
    explicit TCompareOverview(QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    void SetVisiblePart(const QRectF& picturePart);
    QRectF VisiblePart() const { return visible_; }
    // Where the thumbnail lies in the widget, and the picture point under a widget point.
    QRect ThumbnailRect() const;
    QPointF PicturePointAt(QPointF widgetPoint) const;
    QSize sizeHint() const override { return {Box, Box}; }

    static constexpr int Box = 200;

signals:
    void Go(QPointF picturePoint);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QSize pictureSize_;
    QImage thumbnail_;
    QRectF visible_;
};
