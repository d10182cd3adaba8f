// The font renderer: turns one character of a text layer into a cell of a shared glyph atlas
// page, with its colour, outline, shadow, underline and strike-out already drawn, plus the
// offsets and advance that place it. Each message layer owns one renderer over its fonts
// (FreeType, pre-rendered, system). Cells are kept for the life of the process in one
// process-wide glyph table, so every character of a given face, size, colours and style is
// drawn once; the table can be saved to files and read back (text/FontCache.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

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

    // One rendered character: the atlas page (none for a character without pixels), the
    // cell's position relative to the pen (x) and to the top of the line's character cell
    // (y), the pen advance (glyph advance + 2 x outline + shadow) and the cell on the page.
    // An empty record has no page and every number 0. Copies share the page.
    class CCharSurface {
    public:
        virtual ~CCharSurface() = default;

        std::shared_ptr<ISurface> surface;
        float offsetX = 0;
        float offsetY = 0;
        float advance = 0;
        TRect<float> rect;
    };

    // Pages of 512 x 512 pixels (32-bit with alpha) filled row by row, cells one pixel apart.
    // Only the current page is kept; earlier ones live on in the records that use them.
    class CAtlas {
    public:
        explicit CAtlas(std::shared_ptr<IGraphicsRenderer> renderer);
        virtual ~CAtlas();

        // Reserves width x height on the current page (starting a row or a page when it does
        // not fit). True when a page cannot be made.
        bool reserve(int width, int height, std::shared_ptr<ISurface> &page, TRect<int> &cell);
        const std::shared_ptr<ISurface> &getPage() const { return page; }

    private:
        bool newPage();

        std::shared_ptr<IGraphicsRenderer> renderer;
        int32_t pageWidth = 512;
        int32_t pageHeight = 512;
        std::shared_ptr<ISurface> page;
        int32_t rowHeight = 0;
        int32_t x = 0;
        int32_t y = 0;
    };

    // What a cell is drawn from: equal keys give the same cell.
    struct CGlyphKey {
        std::string face;
        int32_t size = 0;
        int32_t shadow = 0;
        int32_t outline = 0;
        uint32_t color = 0;
        uint32_t shadowColor = 0;
        uint32_t outlineColor = 0;
        uint32_t flags = 0;
        int32_t code = 0;
        bool operator==(const CGlyphKey &other) const;
    };
    struct CGlyphKeyHash {
        size_t operator()(const CGlyphKey &key) const;
    };
    using GlyphTable = std::unordered_map<CGlyphKey, CCharSurface, CGlyphKeyHash>;

    // Takes the process-wide character-set code; no font until setFont succeeds.
    CFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer);
    virtual ~CFontRenderer();

    // Stores the face, size and style, then opens the face on each font in order; the first
    // that accepts it becomes the current font. When none does the result is true and the
    // current font stays the one before (glyphs it renders are then not kept in the table).
    bool setFont(const std::string &face, int size, bool bold, bool italic);
    // The code of the character whose bytes start at text (NUL-terminated), by the encoding:
    // a Shift_JIS or EUC-JP double-byte character gives lead x 256 + trail, UTF-8 gives the
    // code point (0 for a malformed sequence).
    int32_t getCharCode(const char *text) const;
    // The cell of the character in the current style (colours 0xRRGGBB). An empty record when
    // there is no font, the font cannot produce the character, or the cell would be larger
    // than a surface may be.
    CCharSurface renderText(int32_t code, uint32_t color, uint32_t shadowColor, uint32_t outlineColor);

    // The style text layers set directly before rendering.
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

    // The process-wide glyph table (never emptied).
    static GlyphTable &getGlyphSurfaces();
    // The atlas of a pixel size (sizes with the same size / 8 share one), or null.
    static std::shared_ptr<CAtlas> findAtlas(int size);
    // Bytes allocated for atlas pages so far.
    static uint32_t getAtlasByteCount();

private:
    void setFlag(uint8_t flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }
    bool allocateCell(int width, int height, std::shared_ptr<ISurface> &page, TRect<int> &cell);

    FontList fonts;
    std::shared_ptr<IGraphicsRenderer> renderer;
    std::shared_ptr<CFont> font;
    int32_t encoding;
    std::string face;
    int32_t size = 0;
    int32_t shadow = 0;
    int32_t outline = 0;
    uint8_t flags = 0;
    // What the current font was opened with; the style may have moved on after a failed
    // setFont, and cells are only kept under the key of the font that drew them.
    std::string fontFace;
    int32_t fontSize = 0;
    uint8_t fontFlags = 0;
};

std::shared_ptr<CFontRenderer> makeFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer);

} // namespace veltane
