// Font renderer (incomplete: one plain surface per character, no cache).
#include "text/FontRenderer.h"

#include "display/GraphicsRenderer.h"
#include "display/Surface.h"
#include "platform/Charset.h"

namespace veltane {

CFontRenderer::CFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer)
    : fonts(std::move(fonts)), renderer(std::move(renderer)), encoding(getCharsetCode()) {}

bool CFontRenderer::setFont(const std::string &newFace, int newSize, bool bold, bool italic) {
    face = newFace;
    size = newSize;
    setFlag(FLAG_BOLD, bold);
    setFlag(FLAG_ITALIC, italic);
    setFlag(FLAG_MONOCHROME, false);
    for (const auto &candidate : fonts) {
        if (candidate && !candidate->open(face, 128, size, bold, italic, false)) {
            font = candidate;
            return false;
        }
    }
    return true;
}

int32_t CFontRenderer::getCharCode(const char *text) const {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const int b = bytes[0];
    switch (encoding) {
    case CHARSET_SHIFT_JIS:
    case CHARSET_EUC_JP:
        return characterLength(bytes[0], encoding) == 2 && bytes[1] != 0 ? b * 256 + bytes[1] : b;
    case CHARSET_UTF8: {
        const int length = characterLength(bytes[0], encoding);
        if (length == 1)
            return b;
        int32_t code = b & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            if ((bytes[i] & 0xC0) != 0x80)
                return 0;
            code = (code << 6) | (bytes[i] & 0x3F);
        }
        return code;
    }
    default:
        return 0;
    }
}

CFontRenderer::CCharSurface CFontRenderer::renderText(int32_t code, uint32_t color, uint32_t, uint32_t) {
    CCharSurface record;
    if (!font || code == 0)
        return record;
    const uint8_t *bitmap = nullptr;
    int ox = 0, oy = 0, w = 0, h = 0, bytesPerPixel = 0, pitch = 0, advance = 0;
    if (font->getGlyph(code, bitmap, ox, oy, w, h, bytesPerPixel, pitch, advance))
        return record;
    if (!bitmap || w <= 0 || h <= 0) {
        if (advance > 0)
            record.advance = static_cast<float>(advance + 2 * outline + shadow);
        return record;
    }
    std::shared_ptr<ISurface> surface = renderer ? renderer->createSurface() : makeSurface();
    if (!surface || surface->create(w, h, SURFACE_ARGB32, 0))
        return record;
    surface->lock();
    for (int y = 0; y < h; ++y) {
        uint8_t *out = surface->getLine(y);
        for (int x = 0; x < w; ++x) {
            const uint8_t *in = bitmap + y * pitch + x * bytesPerPixel;
            out[x * 4 + 0] = static_cast<uint8_t>(color);
            out[x * 4 + 1] = static_cast<uint8_t>(color >> 8);
            out[x * 4 + 2] = static_cast<uint8_t>(color >> 16);
            out[x * 4 + 3] = bytesPerPixel == 4 ? in[3] : in[0];
        }
    }
    record.surface = surface;
    record.offsetX = static_cast<float>(ox);
    record.offsetY = static_cast<float>(oy);
    record.advance = static_cast<float>(advance + 2 * outline + shadow);
    record.rect = TRect<float>(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h));
    return record;
}

std::shared_ptr<CFontRenderer> makeFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer) {
    return std::make_shared<CFontRenderer>(std::move(fonts), std::move(renderer));
}

} // namespace veltane
