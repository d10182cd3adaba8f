// Overlap of placed rectangles and transformed rectangle polygons.
#include "display/BlitRegion.h"

#include <algorithm>

namespace veltane {

namespace {
// Applies a clip given relative to rect's origin; false when nothing of rect remains.
bool applyClip(TRect<int> &rect, const TRect<int> &clip) {
    // The clip is rejected when it starts at or past rect's width or height, or ends before rect's
    // origin. For example, a 100-wide rect with clip.left 100 leaves nothing.
    if (clip.left >= rect.width || clip.top >= rect.height || clip.right < 0 || clip.bottom < 0)
        return false;
    // Only positive offsets move an edge inward. A clip that starts left of or above the origin
    // keeps rect's own left or top edge.
    if (clip.left >= 1)
        rect.setLeft(rect.left + clip.left);
    if (clip.top >= 1)
        rect.setTop(rect.top + clip.top);
    // The width is cut to the clip's width, measured from the possibly moved left edge. Right is
    // inclusive, hence the trailing - 1.
    if (clip.width < rect.width) {
        rect.width = clip.width;
        rect.right = clip.width + rect.left - 1;
    }
    if (clip.height < rect.height) {
        rect.height = clip.height;
        rect.bottom = clip.height + rect.top - 1;
    }
    return true;
}
} // namespace

CBlitRegion computeBlitRegion(const TRect<int> &source, const TRect<int> &target,
                              const TRect<int> *sourceClip, const TRect<int> *targetClip) {
    CBlitRegion region;
    TRect<int> s(source);
    TRect<int> t(target);
    // Clips change only the copies s and t. The offsets stored below are measured from the
    // unclipped source and target origins.
    if (targetClip && !applyClip(t, *targetClip))
        return region;
    if (sourceClip && !applyClip(s, *sourceClip))
        return region;
    TRect<int> i;
    i.setLeft(std::max(s.left, t.left));
    i.setTop(std::max(s.top, t.top));
    i.setRight(std::min(s.right, t.right));
    i.setBottom(std::min(s.bottom, t.bottom));
    // Example: source placed at (0,0) and target at (50,20) give srcX 50, srcY 20, dstX 0 and dstY
    // 0. With no overlap the region stays all zero, with valid 0.
    if (i.width >= 1 && i.height >= 1) {
        region.srcX = i.left - source.left;
        region.srcY = i.top - source.top;
        region.dstX = i.left - target.left;
        region.dstY = i.top - target.top;
        region.width = i.width;
        region.height = i.height;
        region.valid = 1;
    }
    return region;
}

std::vector<TPoint<float>> transformRectToPolygon(const CMatrix2D &matrix, const TRect<float> &rect) {
    std::vector<TPoint<float>> ring;
    ring.reserve(5);
    ring.push_back(matrix.transformPoint(rect.left, rect.top));
    ring.push_back(matrix.transformPoint(rect.right, rect.top));
    ring.push_back(matrix.transformPoint(rect.right, rect.bottom));
    ring.push_back(matrix.transformPoint(rect.left, rect.bottom));
    ring.push_back(ring.front());
    return ring;
}

} // namespace veltane
