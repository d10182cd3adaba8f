// Copying, tiling and resampling whole surfaces (screen captures, side pictures, screenshots).
#pragma once

#include "display/BlitRegion.h"
#include "display/Surface.h"

namespace veltane {

// Copies region.width x 4 bytes per row (32-bit surfaces).
void copySurfaceRect(ISurface &target, ISurface &source, const CBlitRegion &region);

// Fills target by repeating source across and down; the last copy of a row is cut.
void tileSurface(ISurface &target, ISurface &source);

// Bilinear resampling of the source rectangle (sx, sy, sw, sh) into the tw x th rectangle of
// target at (tx, ty); reductions below one half go through repeated halvings. The source
// rectangle is clamped to the source and nothing is written outside the target. Both
// surfaces must have the same bytes per pixel.
void resampleSurface(ISurface &target, int tw, int th, float sx, float sy, float sw, float sh, float tx, float ty,
                     ISurface &source);

} // namespace veltane
