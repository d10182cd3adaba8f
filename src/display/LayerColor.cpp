// Colour attributes of the layer tags.
#include "display/LayerColor.h"

#include "display/GraphicsRenderer.h"
#include "display/Surface.h"
#include "platform/Numbers.h"

namespace veltane {

uint32_t parseLayerColor(const std::string &text, int &format) {
    // Six hex digits, bare or after "0x", are read as RGB with alpha forced to 0xFF: "FF8000"
    // gives 0xFFFF8000. Any other length is ARGB as written: "80FF0000" stays 0x80FF0000.
    bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    bool rgb = (prefixed && text.size() == 8) || text.size() == 6;
    format = rgb ? SURFACE_RGB32 : SURFACE_ARGB32;
    uint32_t value = strtoul32(text.c_str(), nullptr, 16);
    return rgb ? (value | 0xFF000000u) : value;
}

std::shared_ptr<ISurface> makePlainSurface(IGraphicsRenderer &renderer, int width, int height,
                                           const std::string &color) {
    int format = SURFACE_ARGB32;
    uint32_t value = parseLayerColor(color, format);
    std::shared_ptr<ISurface> surface = renderer.createSurface();
    // create reports failure as true; either failure returns null.
    if (!surface || surface->create(width, height, format, 0))
        return nullptr;
    surface->lock();
    surface->fill(value);
    surface->extendEdges();
    return surface;
}

} // namespace veltane
