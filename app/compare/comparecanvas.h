// The compare view's picture area: the source and the preview at one zoom and one position,
// either side by side or as one picture cut by a draggable split line (source left of it,
// preview right), with the damage map laid over the preview or shown as a panel of its own at
// the same zoom and place. Every panel is painted from TCompareViewport, so all of them always
// show the same picture pixel at the same panel pixel, and only the visible part is drawn.
//
// Input: drag to pan (or drag the split line), the arrow keys to pan, the wheel to scroll,
// Ctrl+wheel or + and - to zoom at the pointer, 0 (fit), 1, 2, 4, 8 for the zoom steps.
#pragma once

#include "app/compare/panelrender.h"
#include "app/compare/viewport.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <vector>

enum class TCompareLayout { SideBySide, Split };
enum class TComparePanel { Source, Preview, SplitPicture, Damage };

class TCompareCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TCompareCanvas(QWidget* parent = nullptr);

    // A new source shows the whole picture; a preview of another size than the source is not
    // shown (it belongs to another source).
    void SetSource(const QImage& source);
    void SetPreview(const QImage& preview);
    // The damage of the preview shown, or an empty view for none. The canvas holds the owner.
    void SetDamage(std::shared_ptr<const void> owner, TDistanceView map);
    // The visible region of a preview on its way, shown over the preview until the whole one
    // comes (SetPreview) or the patch is cleared; pixels of the area whose top left is origin.
    void SetPreviewPatch(const QImage& pixels, QPoint origin);
    void ClearPreviewPatch();
    // Paints the panel that shows the preview now, before the caller goes on (the others stay).
    void RepaintPreview();
    bool HasPreviewPatch() const { return !patch_.isNull(); }
    const QImage& PreviewPatch() const { return patch_; }
    QPoint PreviewPatchOrigin() const { return patchOrigin_; }
    void SetLayout(TCompareLayout layout);
    void SetDamageOverlay(bool on, double opacity);
    void SetDamagePanel(bool on);
    // The split line's place across the picture panel, 0 to 1.
    void SetSplit(double fraction);
    double Split() const { return split_; }

    TCompareLayout Layout() const { return layout_; }
    const QImage& Source() const { return source_; }
    const QImage& Preview() const { return preview_; }
    bool HasDamage() const { return !damage_.Empty(); }
    const TDistanceView& Damage() const { return damage_; }

    // The shared zoom and position (in device pixels of one panel).
    const TCompareViewport& Viewport() const { return viewport_; }
    void SetZoom(double choice);
    void ZoomIn();
    void ZoomOut();
    void PanBy(QPoint devicePixels);
    void CentreOn(QPointF picturePoint);

    // The panels in this widget's coordinates, left to right, and what each shows.
    std::vector<QRect> PanelRects() const;
    std::vector<TComparePanel> Panels() const;
    // The split line's x in this widget's coordinates (split layout only).
    int SplitLineX() const;

    QSize sizeHint() const override { return {900, 560}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

signals:
    // Zoom or position changed.
    void ViewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdatePanelSize();
    // Asks for a repaint of the panels that show the preview, the damage map, or both.
    void UpdatePanels(bool preview, bool damage);
    QPointF DeviceAnchor(QPointF widgetPoint) const;
    double Ratio() const;
    QImage PicturePanel(const QImage& picture, bool withDamage, QRect part = {}) const;

    QImage source_;
    QImage preview_;
    QImage patch_;
    QPoint patchOrigin_;
    std::shared_ptr<const void> damageOwner_;
    TDistanceView damage_;
    TCompareLayout layout_ = TCompareLayout::SideBySide;
    bool overlay_ = false;
    double opacity_ = 0.5;
    bool damagePanel_ = false;
    double split_ = 0.5;
    TCompareViewport viewport_;

    enum class TDrag { None, Pan, SplitLine };
    TDrag drag_ = TDrag::None;
    QPointF dragFrom_;
};
