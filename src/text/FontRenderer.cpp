// The font renderer: glyph keys, the atlas, and the composition of one character's cell.
#include "text/FontRenderer.h"

#include <boost/functional/hash.hpp>

#include <algorithm>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "display/Surface.h"
#include "platform/Charset.h"

namespace veltane {

namespace {

// One atlas per pixel size divided by 8, so sizes that share an eighth share a page set (24 to 31
// all use key 3). The function-local static is built on first use.
std::unordered_map<int, std::shared_ptr<CFontRenderer::CAtlas>> &atlasTable() {
    static std::unordered_map<int, std::shared_ptr<CFontRenderer::CAtlas>> table;
    return table;
}

// Running total of page bytes at four bytes per pixel. Only createPage adds to it, and
// getAtlasByteCount reports it.
uint32_t atlasBytes = 0;

// A page surface of the renderer's kind, cleared; its bytes are counted. Null on failure.
std::shared_ptr<ISurface> createPage(IGraphicsRenderer *renderer, int width, int height) {
    if (!renderer)
        return nullptr;
    std::shared_ptr<ISurface> page = renderer->createSurface();
    // create counts as failed when it returns nonzero. A page that cannot be created yields null,
    // and no bytes are counted.
    if (!page || page->create(width, height, SURFACE_ARGB32, 0))
        return nullptr;
    // The page is locked and stays locked. A null first line means its pixels cannot be reached,
    // so the page is given up.
    page->lock();
    if (!page->getLine(0))
        return nullptr;
    page->clear();
    // For example, a 512 by 512 page adds 1,048,576.
    atlasBytes += static_cast<uint32_t>(4u * static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    return page;
}

// Largest value in the window [i - radius, i + radius] of each element (outside the array
// counts as 0), in time linear in the length whatever the radius.
void slidingMax(const uint8_t *in, uint8_t *out, size_t n, size_t stride, size_t radius,
                std::vector<uint8_t> &work) {
    // The input is padded with radius zeros on each side. Prefix maxima restart at every multiple
    // of window and suffix maxima restart at every block end. A window starting at i therefore
    // spans at most two blocks, and their two partial maxima give its maximum. With radius 1,
    // window is 3 and four elements pad to 6.
    const size_t window = 2 * radius + 1;
    const size_t padded = n + 2 * radius;
    // work is reused between calls; assign resizes it and zeroes the padding each time.
    work.assign(3 * padded, 0);
    uint8_t *values = work.data();
    uint8_t *prefix = values + padded;
    uint8_t *suffix = prefix + padded;
    for (size_t i = 0; i < n; ++i)
        values[radius + i] = in[i * stride];
    for (size_t i = 0; i < padded; ++i)
        prefix[i] = i % window == 0 ? values[i] : std::max(prefix[i - 1], values[i]);
    for (size_t i = padded; i-- > 0;)
        suffix[i] = (i + 1) % window == 0 || i + 1 == padded ? values[i] : std::max(suffix[i + 1], values[i]);
    // Window of element i: padded positions i .. i + window - 1.
    for (size_t i = 0; i < n; ++i)
        out[i * stride] = std::max(suffix[i], prefix[i + window - 1]);
}

// The low byte of rgb goes first, so 0xRRGGBB is written as bytes B, G, R, then alpha.
inline void put(uint8_t *p, uint32_t rgb, uint8_t a) {
    p[0] = static_cast<uint8_t>(rgb);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb >> 16);
    p[3] = a;
}

// A well-formed UTF-8 character at text (never past its terminator) as a code point, or 0.
int32_t decodeUtf8(const unsigned char *text) {
    // The loop stops at a terminator inside the sequence, so a truncated character reads nothing
    // past it and gives 0.
    const int length = characterLength(text[0], CHARSET_UTF8);
    for (int i = 1; i < length; ++i)
        if (text[i] == 0)
            return 0;
    if (!platform::isValidUtf8(reinterpret_cast<const char *>(text), static_cast<size_t>(length)))
        return 0;
    // Example: bytes E3 81 82 give 3<<12 | 1<<6 | 2 = 0x3042.
    switch (length) {
    case 1:
        return text[0];
    case 2:
        return (text[0] & 0x1F) << 6 | (text[1] & 0x3F);
    case 3:
        return (text[0] & 0x0F) << 12 | (text[1] & 0x3F) << 6 | (text[2] & 0x3F);
    case 4:
        return (text[0] & 0x07) << 18 | (text[1] & 0x3F) << 12 | (text[2] & 0x3F) << 6 | (text[3] & 0x3F);
    default:
        return 0;
    }
}

} // namespace

// Every field takes part, so keys that differ only in colour, flags or shadow width cache separate
// cells.
bool CFontRenderer::CGlyphKey::operator==(const CGlyphKey &other) const {
    return face == other.face && size == other.size && shadow == other.shadow && outline == other.outline &&
           color == other.color && shadowColor == other.shadowColor && outlineColor == other.outlineColor &&
           flags == other.flags && code == other.code;
}

// It hashes the same nine fields that operator== compares, so equal keys hash alike.
size_t CFontRenderer::CGlyphKeyHash::operator()(const CGlyphKey &key) const {
    size_t seed = 0;
    boost::hash_combine(seed, key.face);
    boost::hash_combine(seed, key.size);
    boost::hash_combine(seed, key.shadow);
    boost::hash_combine(seed, key.outline);
    boost::hash_combine(seed, key.color);
    boost::hash_combine(seed, key.shadowColor);
    boost::hash_combine(seed, key.outlineColor);
    boost::hash_combine(seed, key.flags);
    boost::hash_combine(seed, key.code);
    return seed;
}

// The first page is made at once. If that fails, page stays null and reserve tries again.
CFontRenderer::CAtlas::CAtlas(std::shared_ptr<IGraphicsRenderer> renderer) : renderer(std::move(renderer)) {
    newPage();
}

CFontRenderer::CAtlas::~CAtlas() = default;

// Returns true on failure, the same convention reserve and allocateCell use.
bool CFontRenderer::CAtlas::newPage() {
    page = createPage(renderer.get(), pageWidth, pageHeight);
    return !page;
}

// Packs cells in shelves: left to right along a row whose height grows to the tallest cell, with a
// one-pixel gap after each cell and row. A full page is replaced, and the old page lives on only
// through the shared pointers already handed out. Example: a 20-pixel cell at x 0 moves x to 21.
bool CFontRenderer::CAtlas::reserve(int width, int height, std::shared_ptr<ISurface> &cellPage,
                                    TRect<int> &cell) {
    if (!page && newPage())
        return true;
    if (x + width > pageWidth) {
        x = 0;
        y += rowHeight + 1;
        rowHeight = 0;
    }
    if (y + height > pageHeight) {
        if (newPage())
            return true;
        x = 0;
        y = 0;
    }
    rowHeight = std::max(rowHeight, height);
    cell = TRect<int>(x, y, width, height);
    cellPage = page;
    x += width + 1;
    return false;
}

// The character set is read once here, and getCharCode decodes with it from then on.
CFontRenderer::CFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer)
    : fonts(std::move(fonts)), renderer(std::move(renderer)), encoding(getCharsetCode()) {}

CFontRenderer::~CFontRenderer() = default;

std::shared_ptr<CFontRenderer> makeFontRenderer(FontList fonts, std::shared_ptr<IGraphicsRenderer> renderer) {
    return std::make_shared<CFontRenderer>(std::move(fonts), std::move(renderer));
}

// The glyph cache is process-wide, so every renderer shares it.
CFontRenderer::GlyphTable &CFontRenderer::getGlyphSurfaces() {
    static GlyphTable table;
    return table;
}

// Uses the same pixelSize / 8 key as allocateCell.
std::shared_ptr<CFontRenderer::CAtlas> CFontRenderer::findAtlas(int pixelSize) {
    auto &table = atlasTable();
    auto found = table.find(pixelSize / 8);
    return found == table.end() ? nullptr : found->second;
}

uint32_t CFontRenderer::getAtlasByteCount() {
    return atlasBytes;
}

// The requested face, size and style are stored even if no font opens. The first font whose open
// returns zero wins. On failure it returns true, and font and the fontFace, fontSize and fontFlags
// record keep their old values.
bool CFontRenderer::setFont(const std::string &newFace, int newSize, bool bold, bool italic) {
    face = newFace;
    size = newSize;
    setFlag(FLAG_BOLD, bold);
    setFlag(FLAG_ITALIC, italic);
    setFlag(FLAG_MONOCHROME, false);
    for (const std::shared_ptr<CFont> &candidate : fonts) {
        if (candidate && !candidate->open(newFace, 128, newSize, bold, italic, false)) {
            font = candidate;
            fontFace = newFace;
            fontSize = newSize;
            fontFlags = flags & (FLAG_BOLD | FLAG_ITALIC);
            return false;
        }
    }
    return true;
}

int32_t CFontRenderer::getCharCode(const char *text) const {
    if (!text)
        return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(text);
    switch (encoding) {
    case CHARSET_SHIFT_JIS:
        // XOR with 0x20 maps lead bytes 0x81–0x9F to 0xA1–0xBF and 0xE0–0xFC to 0xC0–0xDC, which
        // is 0 to 59 after subtracting 0xA1. Those leads combine with the next byte, as lead * 256
        // + trail.
        if (static_cast<unsigned>((b[0] ^ 0x20) - 0xA1) < 60)
            return b[0] * 256 + b[1];
        return b[0];
    case CHARSET_EUC_JP:
        // Leads 0xA1–0xF4 and 0x8E take a second byte; anything else is one byte.
        if ((b[0] >= 0xA1 && b[0] <= 0xF4) || b[0] == 0x8E)
            return b[0] * 256 + b[1];
        return b[0];
    case CHARSET_UTF8:
        return decodeUtf8(b);
    default:
        return 0;
    }
}

// Cells up to 512 on each side go into the atlas for the current size / 8. Returns true when no
// cell could be given.
bool CFontRenderer::allocateCell(int width, int height, std::shared_ptr<ISurface> &page, TRect<int> &cell) {
    constexpr int kPageSide = 512;
    if (width <= kPageSide && height <= kPageSide) {
        std::shared_ptr<CAtlas> &atlas = atlasTable()[size / 8];
        if (!atlas)
            atlas = std::make_shared<CAtlas>(renderer);
        return atlas->reserve(width, height, page, cell);
    }
    // A cell larger than a page gets a page of its own.
    page = createPage(renderer.get(), width, height);
    cell = TRect<int>(0, 0, width, height);
    return !page;
}

CFontRenderer::CCharSurface CFontRenderer::renderText(int32_t code, uint32_t color, uint32_t shadowColor,
                                                      uint32_t outlineColor) {
    if (!font || code == 0 || shadow < 0 || outline < 0)
        return CCharSurface();
    // The cache is used only when the loaded font is the one requested. Otherwise the glyph comes
    // from whatever font stayed loaded and must not be stored under this key.
    const bool keep =
        fontFace == face && fontSize == size && fontFlags == (flags & (FLAG_BOLD | FLAG_ITALIC));
    CGlyphKey key;
    key.face = face;
    key.size = size;
    key.shadow = shadow;
    key.outline = outline;
    key.color = color;
    key.shadowColor = shadowColor;
    key.outlineColor = outlineColor;
    key.flags = flags;
    key.code = code;
    GlyphTable &table = getGlyphSurfaces();
    if (keep) {
        auto found = table.find(key);
        if (found != table.end())
            return found->second;
    }

    const uint8_t *bitmap = nullptr;
    int ox = 0, oy = 0, w = 0, h = 0, bytesPerPixel = 0, pitch = 0, glyphAdvance = 0;
    if (font->getGlyph(code, bitmap, ox, oy, w, h, bytesPerPixel, pitch, glyphAdvance))
        return CCharSurface();

    const int64_t S = shadow, O = outline;
    const bool underline = (flags & FLAG_UNDERLINE) != 0;
    const bool strikeout = (flags & FLAG_STRIKEOUT) != 0;
    CCharSurface advanceOnly;
    // The advance includes both outline sides and the shadow. Example: advance 10, outline 2 and
    // shadow 1 give 15.
    advanceOnly.advance = static_cast<float>(glyphAdvance + 2 * O + S);

    // An empty bitmap, as for a space, has nothing to draw. No advance gives an empty record;
    // without lines only the advance is returned.
    if (!bitmap || w <= 0 || h <= 0) {
        if (glyphAdvance <= 0)
            return CCharSurface();
        if (!underline && !strikeout)
            return advanceOnly;
        // Only the lines are drawn.
        bitmap = nullptr;
        w = h = ox = oy = 0;
    } else if ((bytesPerPixel != 1 && bytesPerPixel != 4) ||
               pitch < static_cast<int64_t>(w) * bytesPerPixel) {
        // Only 8-bit coverage or 4-byte pixels whose alpha is the fourth byte are handled, and
        // every row must fit in pitch.
        return CCharSurface();
    }

    // The glyph sits inside an outline margin on each side, with the shadow width added right and
    // below. Example: w 10, h 12, O 2, S 1 give 15 by 17, with the glyph at (2, 2).
    int64_t W = S + 2 * O + w, H = S + 2 * O + h;
    int64_t gx = O, gy = O;
    int64_t originX = ox, originY = oy;
    // A positive left bearing is moved into the cell, so the cell starts at the pen and the offset
    // becomes 0.
    if (underline || strikeout) {
        // The lines span the advance from the pen position.
        if (w < glyphAdvance - originX)
            W += glyphAdvance - w - originX;
        if (originX > 0) {
            W += originX;
            gx = O + originX;
            originX = 0;
        }
    }
    // Start row and thickness of the underline (u, us) and strikeout (s, ss), measured from the
    // cell top.
    int64_t u = 0, us = 0, s = 0, ss = 0;
    if (underline) {
        const int64_t up = font->getUnderscorePosition();
        us = font->getUnderscoreSize();
        // Grows the cell downward so that a line below the glyph still fits.
        if (h < us - originY + up)
            H += us - h - originY + up;
        u = up - originY;
        // A line above the cell top grows the cell upward, pushes the glyph down and raises the
        // offset by the same amount.
        if (u < 0) {
            H += -u;
            gy += -u;
            originY += u;
            u = 0;
        }
    }
    if (strikeout) {
        const int64_t sp = font->getStrikeoutPosition();
        ss = font->getStrikeoutSize();
        if (h < ss - originY + sp)
            H += ss - h - originY + sp;
        s = sp - originY;
        if (s < 0) {
            H += -s;
            gy += -s;
            originY += s;
            // Growing the top for the strikeout also moves the already placed underline down.
            u += -s;
            s = 0;
        }
    }
    if (W < 1 || H < 1)
        return advanceOnly;
    if (!isSurfaceSizeAllowed(W, H, SURFACE_ARGB32))
        return CCharSurface();

    std::shared_ptr<ISurface> page;
    TRect<int> cell;
    if (allocateCell(static_cast<int>(W), static_cast<int>(H), page, cell))
        return CCharSurface();
    page->lock();

    const int cw = static_cast<int>(W), ch = static_cast<int>(H);
    // Rows under either line are painted solid in the text colour across the whole cell.
    std::vector<uint8_t> lineRow(static_cast<size_t>(ch), 0);
    for (int y = 0; y < ch; ++y)
        lineRow[static_cast<size_t>(y)] =
            (underline && y >= u && y < u + us) || (strikeout && y >= s && y < s + ss);
    auto inGlyph = [&](int64_t x, int64_t y) {
        return bitmap && x >= gx && x < gx + w && y >= gy && y < gy + h;
    };
    auto glyphPixel = [&](int64_t x, int64_t y) {
        return bitmap + (y - gy) * static_cast<int64_t>(pitch) + (x - gx) * bytesPerPixel;
    };
    // For 4-byte glyphs the fourth byte serves as coverage.
    auto glyphValue = [&](int64_t x, int64_t y) -> uint8_t {
        if (!inGlyph(x, y))
            return 0;
        const uint8_t *g = glyphPixel(x, y);
        return bytesPerPixel == 1 ? g[0] : g[3];
    };
    // Points at the cell's left edge within the shared atlas page.
    auto row = [&](int y) { return page->getLine(cell.top + y) + static_cast<size_t>(cell.left) * 4; };

    // Largest coverage around each pixel, for the outline: line rows count as full coverage.
    std::vector<uint8_t> around;
    // The outline dilates coverage by a square of radius O, made separable as a row pass and then
    // a column pass. With O 2, one covered pixel spreads over a 5 by 5 square.
    if (O > 0) {
        const size_t count = static_cast<size_t>(cw) * static_cast<size_t>(ch);
        std::vector<uint8_t> coverage(count);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                coverage[static_cast<size_t>(y) * cw + x] =
                    lineRow[static_cast<size_t>(y)] ? 255 : glyphValue(x, y);
        std::vector<uint8_t> rows(count);
        around.resize(count);
        std::vector<uint8_t> work;
        const size_t radius = static_cast<size_t>(O);
        for (int y = 0; y < ch; ++y)
            slidingMax(&coverage[static_cast<size_t>(y) * cw], &rows[static_cast<size_t>(y) * cw],
                       static_cast<size_t>(cw), 1, radius, work);
        // The column pass walks the row results with stride cw.
        for (int x = 0; x < cw; ++x)
            slidingMax(&rows[static_cast<size_t>(x)], &around[static_cast<size_t>(x)],
                       static_cast<size_t>(ch), static_cast<size_t>(cw), radius, work);
    }

    for (int y = 0; y < ch; ++y) {
        uint8_t *p = row(y);
        for (int x = 0; x < cw; ++x, p += 4) {
            if (lineRow[static_cast<size_t>(y)]) {
                put(p, color, 255);
                continue;
            }
            const bool inside = inGlyph(x, y);
            // Without an outline, a colour glyph is copied as it is. Otherwise the text colour
            // gets the coverage as alpha, and alpha is 0 around colour glyphs.
            if (O == 0) {
                if (bytesPerPixel == 4 && inside) {
                    const uint8_t *g = glyphPixel(x, y);
                    std::copy(g, g + 4, p);
                } else {
                    put(p, color, bytesPerPixel == 4 ? 0 : glyphValue(x, y));
                }
                continue;
            }
            const uint8_t value = inside ? glyphValue(x, y) : 0;
            // Uncovered pixels take the outline colour with the dilated coverage as alpha, which
            // is 0 far from the glyph, leaving the cell clear.
            if (value == 0) {
                put(p, outlineColor, around[static_cast<size_t>(y) * cw + x]);
                continue;
            }
            const uint8_t *g = bytesPerPixel == 4 ? glyphPixel(x, y) : nullptr;
            const uint8_t own[3] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                                    static_cast<uint8_t>(color >> 16)};
            const uint8_t *c = g ? g : own;
            if (value == 255) {
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
            } else {
                // Edge pixels blend the glyph colour over the outline colour. Example: coverage
                // 128 of 255 over 0 gives 128.
                const float v = static_cast<float>(value) / 255.0f;
                for (int k = 0; k < 3; ++k) {
                    const float edge = static_cast<float>((outlineColor >> (8 * k)) & 0xFF);
                    p[k] = static_cast<uint8_t>(static_cast<float>(c[k]) * v + edge * (1.0f - v));
                }
            }
            // Opaque, since the outline fills beneath the antialiased edge.
            p[3] = 255;
        }
    }

    // The shadow is the drawn cell moved S pixels right and down and placed under it
    // (destination-over). A transparent destination becomes the shadow colour at the source alpha,
    // and opaque destinations are skipped.
    if (S > 0) {
        // The shadow goes beneath what is drawn; from the bottom row up, every source pixel is
        // read before a destination can overwrite it.
        const int shift = static_cast<int>(S);
        for (int y = ch - shift - 1; y >= 0; --y) {
            const uint8_t *src = row(y);
            uint8_t *dst = row(y + shift) + static_cast<size_t>(shift) * 4;
            // x + shift < cw keeps the moved pixel inside the cell, as the start row does for y.
            for (int x = 0; x + shift < cw; ++x, src += 4, dst += 4) {
                if (src[3] == 0 || dst[3] == 255)
                    continue;
                const float sa = static_cast<float>(src[3]) / 255.0f;
                const float da = static_cast<float>(dst[3]) / 255.0f;
                const float a = sa * (1.0f - da) + da;
                for (int k = 0; k < 3; ++k) {
                    const float shade = static_cast<float>((shadowColor >> (8 * k)) & 0xFF);
                    dst[k] = static_cast<uint8_t>(
                        (shade * sa * (1.0f - da) + static_cast<float>(dst[k]) * da) / a);
                }
                dst[3] = static_cast<uint8_t>(a * 255.0f);
            }
        }
    }

    // The record names the page, the cell inside it, the drawing offset and the advance.
    CCharSurface record;
    record.surface = page;
    record.offsetX = static_cast<float>(originX);
    record.offsetY = static_cast<float>(originY);
    record.advance = advanceOnly.advance;
    record.rect = TRect<float>(static_cast<float>(cell.left), static_cast<float>(cell.top),
                               static_cast<float>(cw), static_cast<float>(ch));
    // Stored only under a matching loaded font, so later calls with the same key reuse the cell.
    if (keep)
        table[key] = record;
    return record;
}

} // namespace veltane
