// The tile grid of frame damage.
#include "display/DamageGrid.h"

#include <algorithm>

namespace veltane {

// Negative sizes become 0. Partial tiles at the right and bottom count, so 100 x 40 pixels gives 7
// columns by 3 rows.
void CDamageGrid::reset(int newWidth, int newHeight) {
    width = std::max(0, newWidth);
    height = std::max(0, newHeight);
    columns = (width + kTileSize - 1) / kTileSize;
    rows = (height + kTileSize - 1) / kTileSize;
    tiles.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
    marked = 0;
}

// Skipping the fill when nothing is marked keeps the per-frame clear cheap for an idle grid.
void CDamageGrid::clear() {
    if (marked == 0)
        return;
    std::fill(tiles.begin(), tiles.end(), 0);
    marked = 0;
}

// Setting marked to the tile count makes isFull true, so mark and markWhereNot then return at
// once.
void CDamageGrid::markAll() {
    std::fill(tiles.begin(), tiles.end(), 1);
    marked = static_cast<int>(tiles.size());
}

bool CDamageGrid::tileRange(int x, int y, int w, int h, int &c0, int &c1, int &r0, int &r1) const {
    // 64 bits: a rectangle far outside the screen must not wrap around.
    int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    int64_t right = std::min<int64_t>(int64_t(x) + w, width),
            bottom = std::min<int64_t>(int64_t(y) + h, height);
    if (w <= 0 || h <= 0 || left >= right || top >= bottom)
        return false;
    // Right and bottom are exclusive, so the last touched tile is (right - 1) / 16. For example, x
    // 10 with w 20 covers columns 0 to 1.
    c0 = static_cast<int>(left / kTileSize);
    c1 = static_cast<int>((right - 1) / kTileSize);
    r0 = static_cast<int>(top / kTileSize);
    r1 = static_cast<int>((bottom - 1) / kTileSize);
    return true;
}

void CDamageGrid::mark(int x, int y, int w, int h) {
    int c0, c1, r0, r1;
    if (isFull() || !tileRange(x, y, w, h, c0, c1, r0, r1))
        return;
    for (int r = r0; r <= r1; ++r) {
        uint8_t *row = tiles.data() + static_cast<size_t>(r) * columns;
        for (int c = c0; c <= c1; ++c) {
            // Only tiles going from 0 to 1 are counted. Repeated marks therefore keep marked equal
            // to the number of set tiles, which isEmpty and isFull depend on.
            marked += row[c] == 0;
            row[c] = 1;
        }
    }
}

void CDamageGrid::markInside(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0)
        return;
    // Whole tiles only; a tile cut by the frame's right or bottom edge counts as whole when the
    // rectangle reaches that edge.
    int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    int64_t right = std::min<int64_t>(int64_t(x) + w, width),
            bottom = std::min<int64_t>(int64_t(y) + h, height);
    if (left >= right || top >= bottom)
        return;
    // Left and top round up to the next tile boundary, and right and bottom round down. Reaching
    // the frame edge takes every remaining tile: width 100 with x 10 and w 90 marks columns 1 to
    // 6, including the cut tile at pixels 96-99.
    int64_t c0 = (left + kTileSize - 1) / kTileSize, r0 = (top + kTileSize - 1) / kTileSize;
    int64_t c1 = right == width ? columns : right / kTileSize;
    int64_t r1 = bottom == height ? rows : bottom / kTileSize;
    // A rectangle that holds no whole tile gives c0 >= c1 or r0 >= r1, and nothing is marked.
    for (int64_t r = r0; r < r1; ++r) {
        uint8_t *row = tiles.data() + static_cast<size_t>(r) * columns;
        for (int64_t c = c0; c < c1; ++c) {
            marked += row[c] == 0;
            row[c] = 1;
        }
    }
}

void CDamageGrid::markWhereNot(int x, int y, int w, int h, const CDamageGrid &other) {
    int c0, c1, r0, r1;
    // A full other covers every tile, so nothing could be marked.
    if (isFull() || other.isFull() || !tileRange(x, y, w, h, c0, c1, r0, r1))
        return;
    for (int r = r0; r <= r1; ++r) {
        uint8_t *row = tiles.data() + static_cast<size_t>(r) * columns;
        // Both grids are indexed with this grid's column count, which is why other must have the
        // same size.
        const uint8_t *covered = other.tiles.data() + static_cast<size_t>(r) * columns;
        for (int c = c0; c <= c1; ++c) {
            if (covered[c])
                continue;
            marked += row[c] == 0;
            row[c] = 1;
        }
    }
}

void CDamageGrid::add(const CDamageGrid &other) {
    // Nothing changes when other is empty or this grid is full. A full other is handled by markAll
    // rather than tile by tile.
    if (other.isEmpty() || isFull())
        return;
    if (other.isFull()) {
        markAll();
        return;
    }
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Counting happens before the OR, so only newly set tiles raise marked.
        marked += tiles[i] == 0 && other.tiles[i] != 0;
        tiles[i] |= other.tiles[i];
    }
}

void CDamageGrid::getSpans(int band, std::vector<std::pair<int, int>> &spans) const {
    spans.clear();
    // An out-of-range band or an empty grid leaves spans empty.
    if (band < 0 || band >= rows || marked == 0)
        return;
    const uint8_t *row = tiles.data() + static_cast<size_t>(band) * columns;
    int c = 0;
    while (c < columns) {
        if (!row[c]) {
            ++c;
            continue;
        }
        int start = c;
        while (c < columns && row[c])
            ++c;
        // The end is clamped because the last tile column may be partial. Width 100 with a run
        // through column 6 ends at 100, not 112.
        spans.emplace_back(start * kTileSize, std::min(c * kTileSize, width));
    }
}

} // namespace veltane
