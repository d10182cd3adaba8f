// The font interface: what the font renderer asks of a font (open a face at a pixel size,
// render one character as a coverage or colour bitmap with its placement, the line metrics),
// and the ordered font list it asks. Three kinds exist: font files through FreeType,
// pre-rendered font files and installed system fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltane {

// The largest pixel size a font opens. A scenario's size is not bounded, and one glyph of a
// larger size would already need more memory than a page of the glyph atlas may take.
constexpr int kMaxFontPixelSize = 2048;
// The most one character's picture may measure on each side, in multiples of the font's size,
// for every kind of font: a font file may draw a character far outside its cell, and its
// picture would be made at that size before anything could look at it.
constexpr int kGlyphCellSizes = 4;

class CFont {
public:
    // Starts with the process-wide character-set code.
    CFont();
    virtual ~CFont();

    // Opens the face at size pixels. charset and monochrome are passed by the renderer as 128
    // and false; a font may ignore them. True on failure.
    virtual bool open(const std::string &face, int charset, int size, bool bold, bool italic,
                      bool monochrome) = 0;
    virtual int getEncoding() const;
    // 0 Shift_JIS, 1 EUC-JP, 2 UTF-8: how getGlyph reads its code (under 2 a Unicode code point).
    virtual void setEncoding(int code);
    // Renders one character. bitmap is the first row of the glyph image, owned by the font and
    // valid until its next call (null for a character without pixels); originX is the distance
    // from the pen position to the image's left edge, originY from the top of the character
    // cell (the ascent line) down to its top row; bytesPerPixel is 1 for coverage (0..255),
    // 4 for blue, green, red, alpha, and 0 with a space that has no image; pitch is the bytes
    // from one row to the next; advance the pen advance. True when the character cannot be
    // produced.
    virtual bool getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width,
                          int &height, int &bytesPerPixel, int &pitch, int &advance) = 0;
    // The pixel size of the open face as an 8-bit value (0 for pre-rendered fonts).
    virtual uint8_t getSize() const;
    // Line metrics in pixels, rows counted from the top of the character cell; valid after a
    // successful open.
    virtual int getStrikeoutSize() const;
    virtual int getStrikeoutPosition() const;
    virtual int getUnderscoreSize() const;
    virtual int getUnderscorePosition() const;

protected:
    int32_t encoding;
    int32_t size = 0;
    int32_t strikeoutSize = 0;
    int32_t strikeoutPosition = 0;
    int32_t underscoreSize = 0;
    int32_t underscorePosition = 0;
};

// Fonts in the order the renderer asks them to open a face.
using FontList = std::vector<std::shared_ptr<CFont>>;

// A character code of the given encoding as a Unicode code point: a Shift_JIS or EUC-JP code
// is its one or two bytes (high byte first), ASCII stays as it is, and UTF-8 codes already
// are code points. 0 when the code stands for no character.
int32_t fontCodeToUnicode(int32_t code, int encoding);

} // namespace veltane
