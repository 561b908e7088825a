/*
 * Turns a zoom choice and a whole-pixel offset into the mapping between panel and picture
 * coordinates. The factor is worked out on demand, so under fit it follows the two sizes. Each
 * change of size, zoom or position ends in Clamp, which brings the offset into range for the new
 * scale. Code that holds a picture point in place must therefore read it before changing the
 * choice or the panel size.
 */
#include "app/compare/viewport.h"

#include <algorithm>
#include <cmath>

const std::vector<double>& CompareZoomSteps()
{
    static const std::vector<double> steps = {1.0, 2.0, 4.0, 8.0};
    return steps;
}

void TCompareViewport::SetPictureSize(QSize size)
{
    picture_ = size;
    choice_ = FitZoom;
    offset_ = {};
    Clamp();
}

void TCompareViewport::SetPanelSize(QSize size)
{
    if (size == panel_)
        return;
    // The picture point at the centre stays there.
    const QPointF centre(PictureX(panel_.width() / 2.0), PictureY(panel_.height() / 2.0));
    // Without an earlier panel the centre computed above means nothing, so Clamp alone places the
    // picture.
    const bool hadPanel = !panel_.isEmpty();
    panel_ = size;
    if (hadPanel && choice_ != FitZoom)
        CentreOn(centre);
    else
        Clamp();
}

double TCompareViewport::Scale() const
{
    if (choice_ != FitZoom)
        return choice_;
    // The fallback keeps the factor above zero, since PictureX and PictureY divide by it.
    if (picture_.isEmpty() || panel_.isEmpty())
        return 1.0;
    return std::min(double(panel_.width()) / picture_.width(),
                    double(panel_.height()) / picture_.height());
}

void TCompareViewport::SetZoom(double choice)
{
    SetZoom(choice, QPointF(panel_.width() / 2.0, panel_.height() / 2.0));
}

void TCompareViewport::SetZoom(double choice, QPointF anchor)
{
    const QPointF point(PictureX(anchor.x()), PictureY(anchor.y()));
    choice_ = choice;
    const double scale = Scale();
    // Solves (offset + anchor) / scale = point for the offset: offset 50 and anchor 100 at 100 %
    // give point 150, so at 200 % the offset becomes 300 - 100 = 200.
    offset_ = QPoint(int(std::lround(point.x() * scale - anchor.x())),
                     int(std::lround(point.y() * scale - anchor.y())));
    Clamp();
}

void TCompareViewport::ZoomIn(QPointF anchor)
{
    const double scale = Scale();
    for (double step : CompareZoomSteps())
        if (step > scale + 1e-9)
            return SetZoom(step, anchor);
}

void TCompareViewport::ZoomOut(QPointF anchor)
{
    const double scale = Scale();
    const auto& steps = CompareZoomSteps();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (*it < scale - 1e-9) {
            // Below the fit there is nothing more to see: fit is the last step down.
            const double fit = [this] {
                TCompareViewport v = *this;
                v.choice_ = FitZoom;
                return v.Scale();
            }();
            // With a fit of 3.0, 800 % goes to 400 %, and 400 % goes to fit because 200 % lies
            // below it.
            return SetZoom(*it > fit ? *it : FitZoom, anchor);
        }
    SetZoom(FitZoom, anchor);
}

void TCompareViewport::PanBy(QPoint delta)
{
    offset_ += delta;
    Clamp();
}

void TCompareViewport::CentreOn(QPointF p)
{
    const double scale = Scale();
    offset_ = QPoint(int(std::lround(p.x() * scale - panel_.width() / 2.0)),
                     int(std::lround(p.y() * scale - panel_.height() / 2.0)));
    Clamp();
}

QPoint TCompareViewport::PixelAt(QPoint p) const
{
    // The floor matters left of and above the picture: -0.3 must give -1, where a plain cast would
    // give pixel 0.
    return QPoint(int(std::floor(PictureX(p.x() + 0.5))), int(std::floor(PictureY(p.y() + 0.5))));
}

QRectF TCompareViewport::VisiblePart() const
{
    const QRectF shown(QPointF(PictureX(0), PictureY(0)),
                       QPointF(PictureX(panel_.width()), PictureY(panel_.height())));
    return shown & QRectF(QPointF(0, 0), QSizeF(picture_));
}

void TCompareViewport::Clamp()
{
    // Along each axis: a picture narrower than the panel sits in its middle, a wider one is kept
    // from leaving empty panel at either end.
    const double scale = Scale();
    const auto axis = [](int offset, int pictureLength, int panelLength, double scale) {
        const int zoomed = int(std::lround(pictureLength * scale));
        // The offset turns negative here: 600 zoomed pixels in a panel of 800 give -100, so the
        // picture starts at panel pixel 100.
        if (zoomed <= panelLength)
            return -(panelLength - zoomed) / 2;
        return std::clamp(offset, 0, zoomed - panelLength);
    };
    offset_ = QPoint(axis(offset_.x(), picture_.width(), panel_.width(), scale),
                     axis(offset_.y(), picture_.height(), panel_.height(), scale));
}
