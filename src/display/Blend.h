// Software blending of 32-bit pixels: the routines layers composite with, and the dispatch
// that picks the formula by target format, blend mode, source kind and layer alpha.
#pragma once

#include <cstdint>

#include "display/BlitRegion.h"
#include "display/Surface.h"

namespace veltane {

// Every routine walks region.height rows of region.width pixels: target row dstY + k from
// column dstX, source row srcY + k from column srcX. Both surfaces are 32-bit (B, G, R, A).
// L is the layer alpha 0-255.
void blendNormalOntoOpaque(ISurface &target, ISurface &source, const CBlitRegion &region);
void copyOpaqueOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region);
void blendNormalOpaqueSourceWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendNormalOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region);
void blendNormalWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendAddOpaqueSourceWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendAddOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region);
void blendAddWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendScreenOntoOpaqueWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendScreenOpaqueSourceWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendScreenOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region);
void blendScreenWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendMultiplyOpaqueSourceWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendMultiplyOntoAlpha(ISurface &target, ISurface &source, const CBlitRegion &region);
void blendMultiplyWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendColorKeyWithAlpha(ISurface &target, ISurface &source, const CBlitRegion &region, uint32_t key, int L);

// Composites the region of source into target by the layer drawing table: target format
// 1 or 2, blend modes 0-4, source kind 1 or 2 (kind 2 = the source carries alpha), L clamped
// to 0-255 here. An 8-bit source (kind 0), another target format or another mode draws
// nothing. Returns true when something was drawn.
bool compositeRegion(ISurface &target, ISurface &source, const CBlitRegion &region, int blendMode,
                     int sourceKind, int L, uint32_t colorKey);

// The vector kernels: 0 picks the widest the processor has (the default), 128 or 256 that
// width. False when the processor cannot run the width asked for (nothing changes then).
// Tests run both widths against the plain versions.
bool setBlendVectorWidth(int bits);

// The plain per-pixel versions of the rows that have faster kernels; tests compare the two.
namespace reference {
void blendNormalOntoOpaque(ISurface &target, ISurface &source, const CBlitRegion &region);
void blendNormalOntoOpaqueWithLevel(ISurface &target, ISurface &source, const CBlitRegion &region, int L);
void blendAddOntoOpaque(ISurface &target, ISurface &source, const CBlitRegion &region);
} // namespace reference

} // namespace veltane
