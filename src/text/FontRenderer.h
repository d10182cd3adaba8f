// The font renderer: turns one character of a text layer into a character surface with the
// offsets and advance that place it, over an ordered font list. INCOMPLETE: the fonts issue
// brings the shared glyph atlas, the glyph table, outline, shadow and underline; until then
// each character gets a surface of its own in the text colour, and nothing is cached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "geometry/Rect.h"
#include "text/Font.h"

namespace veltane {

class IGraphicsRenderer;
class ISurface;

class CFontRenderer {
public:
    // Style flags.
    enum : uint8_t {
        FLAG_BOLD = 0x01,
        FLAG_ITALIC = 0x02,
        FLAG_MONOCHROME = 0x04, // never set
        FLAG_UNDERLINE = 0x08,
        FLAG_STRIKEOUT = 0x10,
    };

    // One rendered character: its surface (none for a character without pixels), the cell's
    // position relative to the pen (x) and to the top of the line's character cell (y), the
    // pen advance and the cell on the surface. An empty record has no surface and every
    // number 0.
    class CCharSurface {
    public:
        virtual ~CCharSurface() = default;

        std::shared_ptr<ISurface> surface;
        float offsetX = 0;
        float offsetY = 0;
        float advance = 0;
        TRect<float> rect;
    };

    // Takes the process-wide character-set code; no font until setFont succeeds.
    CFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer);
    virtual ~CFontRenderer() = default;

    // Stores the face, size and style, then opens the face on each font in order; the first
    // that accepts it becomes the current font. True when none does (the font stays).
    bool setFont(const std::string &face, int size, bool bold, bool italic);
    // The code of the character whose bytes start at text (NUL-terminated), by the encoding.
    int32_t getCharCode(const char *text) const;
    // The character in the current style (colours 0xRRGGBB); an empty record when there is
    // no font or the font cannot produce it.
    CCharSurface renderText(int32_t code, uint32_t color, uint32_t shadowColor, uint32_t outlineColor);

    void setShadow(int32_t pixels) { shadow = pixels; }
    void setOutline(int32_t pixels) { outline = pixels; }
    void setUnderline(bool on) { setFlag(FLAG_UNDERLINE, on); }
    void setStrikeout(bool on) { setFlag(FLAG_STRIKEOUT, on); }
    int32_t getShadow() const { return shadow; }
    int32_t getOutline() const { return outline; }
    uint8_t getFlags() const { return flags; }
    const std::string &getFace() const { return face; }
    int32_t getSize() const { return size; }
    bool isBold() const { return (flags & FLAG_BOLD) != 0; }
    bool isItalic() const { return (flags & FLAG_ITALIC) != 0; }

    int getEncoding() const { return encoding; }
    void setEncoding(int code) { encoding = code; }
    const FontList &getFonts() const { return fonts; }
    const std::shared_ptr<IGraphicsRenderer> &getRenderer() const { return renderer; }
    const std::shared_ptr<CFont> &getFont() const { return font; }

private:
    void setFlag(uint8_t flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }

    FontList fonts;
    std::shared_ptr<IGraphicsRenderer> renderer;
    std::shared_ptr<CFont> font;
    int32_t encoding;
    std::string face;
    int32_t size = 0;
    int32_t shadow = 0;
    int32_t outline = 0;
    uint8_t flags = 0;
};

std::shared_ptr<CFontRenderer> makeFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer);

} // namespace veltane
