// The compare view's drawing, from plain pictures and numbers: each panel is made at its own size
// in screen pixels by looking up, for every panel pixel, the picture pixel under it. Only what is
// visible is touched, so a 24-megapixel picture costs a panel's area at any zoom, never a
// converted or scaled copy of the whole. Above 100 % each picture pixel becomes a block of equal
// panel pixels (nearest neighbour), so compression blocks and ringing show as they are; below it a
// few samples of each panel pixel's footprint are averaged.
//
// No widgets: the tests render panels into QImages and compare them pixel by pixel.
#pragma once

#include "app/compare/viewport.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <span>
#include <vector>

// A distance per picture pixel, row-major (what the analysis measures), borrowed, not owned.
struct TDistanceView {
    int32_t Width = 0;
    int32_t Height = 0;
    std::span<const float> Values;
    bool Empty() const
    {
        return Width <= 0 || Height <= 0 || Values.size() < size_t(Width) * size_t(Height);
    }
};

// The panel of a picture as the viewport shows it, Format_RGB32, of the viewport's panel size;
// panel pixels outside the picture get the background.
// With a part (in panel pixels) only that part is drawn; the rest keeps the background.
QImage RenderPicturePanel(const QImage& picture, const TCompareViewport& viewport,
                          QColor background, QRect part = {});
// The damage map's panel on the heat map's colour scale.
QImage RenderDamagePanel(const TDistanceView& map, const TCompareViewport& viewport,
                         QColor background);
// Lays the damage colours over a panel made by RenderPicturePanel with the same viewport:
// opacity 0 leaves it, 1 replaces it.
void OverlayDamage(QImage& panel, const TDistanceView& map, const TCompareViewport& viewport,
                   double opacity, QRect part = {});
// Draws patch, the pixels of the picture's area whose top left is origin, over a panel made by
// RenderPicturePanel with the same viewport, at and above 100 % (below it the panel is left).
void OverlayPatch(QImage& panel, const QImage& patch, QPoint origin,
                  const TCompareViewport& viewport, QRect part = {});
// The panel of patch alone, of the viewport's panel size: what OverlayPatch over any panel of
// RenderPicturePanel shows where the patch holds all of the picture that the part of the panel
// shows, without drawing what it covers first; every pixel it does not cover gets the background.
QImage RenderPatchPanel(const QImage& patch, QPoint origin, const TCompareViewport& viewport,
                        QColor background, QRect part = {});
// The whole picture shrunk to fit a box (for the overview), by the same sampling.
QImage RenderThumbnail(const QImage& picture, QSize box);
