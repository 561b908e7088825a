// The settings row's read-outs ("Quality : N", "Filesize : N") size themselves to their text; an
// 8- or 9-digit size would run into the Scale group beside them. The row keeps each control at
// least a gap to the right of the one before it, and never left of its stored place, so every
// size and quality fits and the window with short captions looks exactly as stored.
#pragma once

#include <QObject>
#include <QPoint>

#include <vector>

class QWidget;

class TReadoutRow : public QObject {
public:
    // The controls from left to right; each one moves right as far as the one before needs.
    TReadoutRow(QObject* parent, std::vector<QWidget*> controls);
    static constexpr int Gap = 8;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Arrange();
    std::vector<QWidget*> controls_;
    std::vector<QPoint> stored_;
    bool arranging_ = false;
};
