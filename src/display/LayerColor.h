// Colour attributes of the layer tags and the plain coloured surfaces made from them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace veltane {

class IGraphicsRenderer;
class ISurface;

// The colour text of a layer tag: "0x"/"0X" and six more characters, or exactly six
// characters, are opaque RGB (format 1, alpha forced to 0xFF); anything else is 0xAARRGGBB
// (format 2). Text that is not hexadecimal reads as 0.
uint32_t parseLayerColor(const std::string &text, int &format);

// A surface of the renderer's kind, width x height, filled with the colour text; empty when the
// size cannot be made (below 1 or beyond the surface caps).
std::shared_ptr<ISurface> makePlainSurface(IGraphicsRenderer &renderer, int width, int height,
                                           const std::string &color);

} // namespace veltane
