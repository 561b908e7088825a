// The places where the damage is worst, for "Next worst area": the picture is cut into square
// cells, each cell is rated by its largest distance, and cells are taken in falling order while
// any cell next to one already taken is passed over, so one damaged spot that spans two cells is
// visited once, not twice in a row.
#pragma once

#include "app/compare/panelrender.h"

#include <QRect>

#include <vector>

struct TWorstArea {
    QRect Cell;      // in picture pixels, clipped to the picture
    float Distance;  // the largest distance in it
};

// At most limit areas, largest distance first; cells whose largest distance is 0 are left out.
std::vector<TWorstArea> FindWorstAreas(const TDistanceView& map, int cellSize = 64, int limit = 20);
