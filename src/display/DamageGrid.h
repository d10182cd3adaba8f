// The parts of a frame that must be drawn again, kept as a grid of 16 x 16 tiles. The software
// renderer composites a frame tile row by tile row (a band stays in the cache while every layer
// is drawn into it) and only where tiles are marked.
#pragma once

#include <cstdint>
#include <vector>

namespace veltane {

class CDamageGrid {
public:
    static constexpr int kTileSize = 16;

    // A grid over width x height pixels with no tile marked.
    void reset(int width, int height);
    void clear();
    void markAll();
    // Marks every tile the rectangle touches (clipped to the grid).
    void mark(int x, int y, int w, int h);
    // Marks the tiles that lie wholly inside the rectangle.
    void markInside(int x, int y, int w, int h);
    // Marks the tiles the rectangle touches that are not marked in other (a grid of the same size).
    void markWhereNot(int x, int y, int w, int h, const CDamageGrid &other);
    // Adds the marks of other (a grid of the same size).
    void add(const CDamageGrid &other);
    bool isEmpty() const { return marked == 0; }
    bool isFull() const { return marked == static_cast<int>(tiles.size()); }

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getBandCount() const { return rows; }
    // The runs of marked tiles of band b as pixel columns [first, last), clipped to the width.
    void getSpans(int band, std::vector<std::pair<int, int>> &spans) const;

private:
    // The tile columns and rows a rectangle touches; false when it misses the grid.
    bool tileRange(int x, int y, int w, int h, int &c0, int &c1, int &r0, int &r1) const;

    int width = 0;
    int height = 0;
    int columns = 0;
    int rows = 0;
    int marked = 0;
    std::vector<uint8_t> tiles;
};

} // namespace veltane
