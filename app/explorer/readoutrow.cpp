/*
 * Lays a row of controls out again, from left to right, whenever one of them is resized, working
 * from the positions they had at construction.
 */
#include "app/explorer/readoutrow.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

TReadoutRow::TReadoutRow(QObject* parent, std::vector<QWidget*> controls)
    : QObject(parent), controls_(std::move(controls))
{
    for (QWidget* control : controls_) {
        stored_.push_back(control->pos());
        control->installEventFilter(this);
    }
    Arrange();
}

bool TReadoutRow::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Resize && !arranging_)
        Arrange();
    return false;
}

void TReadoutRow::Arrange()
{
    arranging_ = true;
    int right = -1;  // the right edge of the control before, once there is one
    for (size_t i = 0; i < controls_.size(); ++i) {
        QWidget* control = controls_[i];
        // With stored x of 100 and 160, a first control 70 wide ends at 170 and pushes the second
        // to 178; at width 40 the second returns to 160.
        const int x = right < 0 ? stored_[i].x() : std::max(stored_[i].x(), right + Gap);
        if (control->x() != x)
            control->move(x, stored_[i].y());
        right = x + control->width();
    }
    arranging_ = false;
}
