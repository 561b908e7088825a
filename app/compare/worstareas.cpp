/*
 * Reduces the distance map to one maximum per cell, sorts the cell indices by it and picks cells
 * greedily from the top. A picked cell blocks itself and its neighbours, diagonal ones included; a
 * cell passed over blocks nothing, so cells beyond it can still be picked. An empty map, or a cell
 * size or limit below 1, gives no areas.
 */
#include "app/compare/worstareas.h"

#include <algorithm>
#include <cmath>
#include <numeric>

std::vector<TWorstArea> FindWorstAreas(const TDistanceView& map, int cellSize, int limit)
{
    if (map.Empty() || cellSize <= 0 || limit <= 0)
        return {};
    // Rounded up so that a partial last cell counts: width 130 with cells of 64 gives 193 / 64 =
    // 3, the last one 2 pixels wide.
    const int across = (map.Width + cellSize - 1) / cellSize;
    const int down = (map.Height + cellSize - 1) / cellSize;
    std::vector<float> largest(size_t(across) * size_t(down), 0.0f);
    for (int32_t y = 0; y < map.Height; ++y) {
        float* row = largest.data() + size_t(y / cellSize) * size_t(across);
        const float* v = map.Values.data() + size_t(y) * size_t(map.Width);
        for (int32_t x = 0; x < map.Width; ++x)
            if (v[x] > row[x / cellSize])  // NaN never counts
                row[x / cellSize] = v[x];
    }
    std::vector<size_t> order(largest.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Ties go in reading order, so the same map always gives the same tour.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return largest[a] > largest[b]; });
    std::vector<bool> passed(largest.size(), false);
    std::vector<TWorstArea> areas;
    for (size_t i : order) {
        // The order is falling, so the first cell at 0 ends the search.
        if (int(areas.size()) >= limit || !(largest[i] > 0))
            break;
        if (passed[i])
            continue;
        const int cx = int(i % size_t(across)), cy = int(i / size_t(across));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = cx + dx, ny = cy + dy;
                if (nx >= 0 && ny >= 0 && nx < across && ny < down)
                    passed[size_t(ny) * size_t(across) + size_t(nx)] = true;
            }
        const QRect cell = QRect(cx * cellSize, cy * cellSize, cellSize, cellSize) &
                           QRect(0, 0, map.Width, map.Height);
        areas.push_back({cell, largest[i]});
    }
    return areas;
}
