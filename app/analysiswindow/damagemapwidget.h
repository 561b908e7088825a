// The damage map as a widget, at natural size inside a scroll area, with the distance under the
// pointer; and the legend of its colour scale.
#pragma once

#include "app/analysiswindow/analysiscontroller.h"  // TDamageMapView

#include <QString>
#include <QWidget>

#include <memory>

class TDamageMapWidget : public QWidget {
    Q_OBJECT
public:
    explicit TDamageMapWidget(QWidget* parent = nullptr);
    void SetView(std::shared_ptr<const TDamageMapView> view);
    const TDamageMapView* View() const { return view_.get(); }
    // The read-out for a point of the map, or "" outside it.
    QString TextAt(const QPoint& point) const;

signals:
    void Hovered(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::shared_ptr<const TDamageMapView> view_;
};

// The colour scale with its labels, in the palette's text colour.
class TDamageLegend : public QWidget {
public:
    explicit TDamageLegend(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
