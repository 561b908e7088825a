// A control of one of the program's extra windows (the compare view's layout, zoom, overlay, ...)
// with this property set to true keeps its choice between runs: the desktop habits of the main
// window (app/explorer/desktophabits.h) save it on every way out and put it back at the start,
// keyed by its window's and its own object names. A window marks its controls and needs to know
// nothing more of where or when they are kept.
#pragma once

#include <QWidget>

inline constexpr char KeptControl[] = "KeptControl";

inline void KeepBetweenRuns(QWidget* control) { control->setProperty(KeptControl, true); }
