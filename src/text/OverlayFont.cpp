// System fonts with a Japanese fallback, drawn glyph by glyph onto a canvas.
#include "text/OverlayFont.h"

#include "display/Canvas.h"
#include "platform/Charset.h"
#include "text/SystemFont.h"
#include "text/Utf8Text.h"

namespace veltane {

namespace {

// The face of the characters a game's face lacks: it holds Latin and Japanese letters.
const char kFallbackFace[] = "ＭＳ ゴシック";

// A system font of the face at the height; glyph codes are Unicode code points afterwards.
std::shared_ptr<CSystemFont> openFace(const std::string &face, int pixelHeight) {
    auto font = std::make_shared<CSystemFont>();
    // Installed face names are kept in the engine's encoding.
    const std::string name = platform::utf8ToEngine(face, getCharsetCode());
    if (font->open(name, 128, pixelHeight, false, false, false))
        return nullptr;
    font->setEncoding(CHARSET_UTF8);
    // A control spaces its text as its face does.
    font->setOwnSpaceWidths(true);
    return font;
}

} // namespace

COverlayFont::COverlayFont() = default;
COverlayFont::~COverlayFont() = default;

bool COverlayFont::open(const std::string &face, int pixelHeight, const std::string &fallback) {
    faces.clear();
    height = 0;
    if (pixelHeight < 1)
        return true;
    for (const std::string &name : {face, fallback.empty() ? std::string(kFallbackFace) : fallback}) {
        if (!faces.empty() && name == face)
            continue;
        if (std::shared_ptr<CSystemFont> font = openFace(name, pixelHeight))
            faces.push_back(std::move(font));
    }
    if (faces.empty())
        return true;
    height = pixelHeight;
    return false;
}

CSystemFont *COverlayFont::faceFor(int32_t code) {
    for (const std::shared_ptr<CSystemFont> &face : faces)
        if (face->hasCharacter(code))
            return face.get();
    return faces.empty() ? nullptr : faces.front().get();
}

int COverlayFont::measure(const std::string &text) {
    return run(nullptr, text, 0, 0, 0, false);
}

int COverlayFont::draw(CCanvas &canvas, const std::string &text, int x, int y, uint32_t rgb, bool underline) {
    return run(&canvas, text, x, y, rgb, underline);
}

int COverlayFont::run(CCanvas *canvas, const std::string &text, int x, int y, uint32_t rgb, bool underline) {
    int pen = x;
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t code = decodeUtf8(text, pos);
        // Control characters have no glyph and take no room.
        if (code < 0x20 || code == 0x7F)
            continue;
        CSystemFont *face = faceFor(static_cast<int32_t>(code));
        if (!face)
            break;
        const uint8_t *bitmap = nullptr;
        int originX = 0, originY = 0, width = 0, rows = 0, bytesPerPixel = 0, pitch = 0, advance = 0;
        if (face->getGlyph(static_cast<int32_t>(code), bitmap, originX, originY, width, rows, bytesPerPixel,
                           pitch, advance))
            continue;
        if (canvas) {
            if (bitmap && bytesPerPixel == 1)
                canvas->blendMask(pen + originX, y + originY, bitmap, width, rows, pitch, rgb);
            if (underline)
                canvas->fillRect(pen, y + face->getUnderscorePosition(), advance, face->getUnderscoreSize(),
                                 rgb);
        }
        pen += advance;
    }
    return pen - x;
}

} // namespace veltane
