// The few controls whose behaviour Qt lacks: a picture pane, a scroll bar that reports scroll
// codes, a radio group that reports only real changes of selection, a splitter, a self-sizing
// label and the client area that places aligned controls.
#pragma once

#include "platform/graphics.h"

#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QRadioButton;

// Draws its picture at natural size from the top left, clipped, and repaints when the picture
// changes. Natural size is in the screen's pixels: on a scaled screen the picture is not enlarged.
// Painting uses a pixmap made once per change: converting a big picture's pixels on every repaint
// would make scrolling other windows over it crawl. The pixmap holds only the part of the picture
// that the pane can show, so a picture far larger than the pane costs the pane's area, not a
// converted copy of the whole; a change of the pane's size makes it anew.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    TPicture* Picture() { return &picture_; }
    // The pixmap painted from: the top left of the picture, as far as the pane reaches (made on
    // demand; null when there is no picture).
    const QPixmap& CachedPixmap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TPicture picture_;
    std::unique_ptr<QPixmap> cache_;
    qreal cacheRatio_ = 0;  // the device pixel ratio the pixmap was made for
};

// Scroll codes reported by TScrollBar::Scroll.
enum TScrollCode : int {
    scLineUp = 0,
    scLineDown = 1,
    scPageUp = 2,
    scPageDown = 3,
    scPosition = 4,
    scTrack = 5,
    scTop = 6,
    scBottom = 7,
    scEndScroll = 8
};

// Reports every step of a movement with its scroll code and the new position, which the
// listener may change before it is applied; every movement by mouse, keyboard or wheel ends with
// exactly one scEndScroll, sent when Position already holds the final value.
class TScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit TScrollBar(QWidget* parent = nullptr);
    int Position() const { return value(); }
    // Moves the thumb to Position (kept within the range) the way a thumb dragged there and
    // released does: the position with scPosition (the listener may change it), then the one
    // scEndScroll.
    void MoveTo(int Position);

signals:
    void Scroll(int ScrollCode, int& ScrollPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void OnAction(int action);
    void EndScroll();
    bool moving_ = false;     // a movement has started and its end-of-scroll is due
    bool releasing_ = false;  // inside the thumb's release: the position comes as scPosition
};

// A captioned group of radio items in columns, filled down the first column, then the next.
// Click comes only when the selection moves to another item, with ItemIndex already new.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(int Columns READ Columns WRITE SetColumns)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
public:
    explicit TRadioGroup(QWidget* parent = nullptr);
    QStringList Items() const { return items_; }
    void SetItems(const QStringList& items);
    int Columns() const { return columns_; }
    void SetColumns(int columns);
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    QRadioButton* Button(int index) const;

signals:
    void Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Rebuild();
    void ArrangeButtons();
    void OnToggled(int id, bool checked);
    void UpdateFocus();
    QStringList items_;
    int columns_ = 1;
    int itemIndex_ = -1;
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
    bool updating_ = false;
};

// A label that sizes itself to its text.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    void SetCaption(const std::string& Caption);
    std::string Caption() const { return text().toStdString(); }

protected:
    bool event(QEvent* event) override;
};

// Places its children by their "Align" property ("alBottom", "alLeft", "alClient"): bottom ones
// first, spanning the width; then left ones from left to right, spanning the remaining height;
// then client ones fill what is left. Unaligned children keep their place.
class TClientArea : public QWidget {
    Q_OBJECT
public:
    explicit TClientArea(QWidget* parent = nullptr) : QWidget(parent) {}
    void AlignControls();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A vertical bar that resizes the left-aligned control beside it. While dragging it shows the new
// place as a hatched bar; releasing the button sets the control's width, clamped so that it and
// the space on the other side each keep at least MinSize pixels.
class TSplitter : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int MinSize READ MinSize WRITE SetMinSize)
public:
    explicit TSplitter(QWidget* parent = nullptr);
    int MinSize() const { return minSize_; }
    void SetMinSize(int v) { minSize_ = v; }
    // The width the control would get for a bar whose left edge is at x.
    int ClampedWidth(int x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* Control() const;
    int minSize_ = 30;
    QWidget* control_ = nullptr;
    QWidget* outline_ = nullptr;
    int pressOffset_ = 0;
};
