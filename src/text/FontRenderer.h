// Lays out and rasterises glyphs over an ordered font list, making its surfaces through the
// renderer. INCOMPLETE: keeps the font list, the renderer and the character-set code only;
// it lays out nothing until the text subsystem is built.
#pragma once

#include <memory>

#include "text/Font.h"

namespace veltane {

class IGraphicsRenderer;

class CFontRenderer {
public:
    // Takes the process character-set code now.
    CFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer);
    virtual ~CFontRenderer() = default;

    const FontList &getFonts() const { return fonts; }
    const std::shared_ptr<IGraphicsRenderer> &getRenderer() const { return renderer; }
    int getCharsetCode() const { return charsetCode; }

private:
    FontList fonts;
    std::shared_ptr<IGraphicsRenderer> renderer;
    int charsetCode;
};

std::shared_ptr<CFontRenderer> makeFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer);

} // namespace veltane
