// Free geometry functions: the overlap of two placed rectangles for pixel copies, and the
// polygon of a transformed rectangle.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/Matrix2D.h"
#include "geometry/Rect.h"

namespace veltane {

struct CBlitRegion {
    int srcX = 0;
    int srcY = 0;
    int dstX = 0;
    int dstY = 0;
    int width = 0;
    int height = 0;
    uint8_t valid = 0;
};

// source and target are placed in one coordinate system; each clip (may be null) is relative
// to its own rectangle's origin. The result gives offsets inside the unclipped rectangles.
CBlitRegion computeBlitRegion(const TRect<int> &source, const TRect<int> &target,
                              const TRect<int> *sourceClip, const TRect<int> *targetClip);

// The corners (left, top), (right, top), (right, bottom), (left, bottom) mapped through
// matrix, followed by the first again (a closed ring of five points).
std::vector<TPoint<float>> transformRectToPolygon(const CMatrix2D &matrix, const TRect<float> &rect);

} // namespace veltane
