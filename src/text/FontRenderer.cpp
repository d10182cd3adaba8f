// Font renderer (incomplete: keeps what it is made with).
#include "text/FontRenderer.h"

#include "platform/Charset.h"

namespace veltane {

CFontRenderer::CFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer)
    : fonts(std::move(fonts)), renderer(std::move(renderer)), charsetCode(getCharsetCode()) {}

std::shared_ptr<CFontRenderer> makeFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer) {
    return std::make_shared<CFontRenderer>(std::move(fonts), std::move(renderer));
}

} // namespace veltane
