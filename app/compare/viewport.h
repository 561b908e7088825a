// Where the compare view looks: one zoom and one position shared by every panel, so the source,
// the preview and the damage map always show the same picture pixel at the same panel pixel.
// Plain arithmetic, no widgets: the panels ask it which picture pixel lies under a panel pixel.
//
// Positions are whole panel pixels: the offset is the panel's left and top edge in the zoomed
// picture's pixels. Whole offsets keep every panel on the same grid, so a pixel enlarged to 4 x 4
// starts at the same panel pixel in each.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include <vector>

// Zoom choices: 0 means "fit the picture into the panel".
inline constexpr double FitZoom = 0.0;
// The fixed zoom steps, in order: 100 %, 200 %, 400 %, 800 %.
const std::vector<double>& CompareZoomSteps();

class TCompareViewport {
public:
    // A new picture size shows the whole picture (fit); the panel size keeps the choice.
    void SetPictureSize(QSize size);
    void SetPanelSize(QSize size);
    QSize PictureSize() const { return picture_; }
    QSize PanelSize() const { return panel_; }

    // The chosen zoom (FitZoom or a factor) and the factor it gives now.
    double Choice() const { return choice_; }
    double Scale() const;
    // Zooms to a choice, keeping the picture point under the panel point anchor where it is
    // (the panel's centre when none is given).
    void SetZoom(double choice);
    void SetZoom(double choice, QPointF anchor);
    // One step up or down the list Fit, 100 %, 200 %, 400 %, 800 %.
    void ZoomIn(QPointF anchor);
    void ZoomOut(QPointF anchor);

    // Moves the view by panel pixels (a drag of the picture by -delta).
    void PanBy(QPoint delta);
    // Puts a picture point at the panel's centre.
    void CentreOn(QPointF picturePoint);
    QPoint Offset() const { return offset_; }

    // The picture pixel's left or top edge under panel coordinate p (may lie outside the picture).
    double PictureX(double panelX) const { return (offset_.x() + panelX) / Scale(); }
    double PictureY(double panelY) const { return (offset_.y() + panelY) / Scale(); }
    // The picture pixel under a panel pixel, by its centre; outside the picture it is outside
    // 0..size-1.
    QPoint PixelAt(QPoint panelPixel) const;
    // The part of the picture the panel shows, in picture coordinates (clipped to the picture).
    QRectF VisiblePart() const;

private:
    void Clamp();
    QSize picture_;
    QSize panel_;
    double choice_ = FitZoom;
    QPoint offset_;
};
