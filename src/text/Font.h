// The font interface the font renderer draws glyphs from, and the ordered font list.
// INCOMPLETE: the fonts issue gives the three fonts (FreeType, pre-rendered, system) their
// faces and glyphs; until then a font opens no face and renders nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltane {

class CFont {
public:
    // Starts with the process-wide character-set code.
    CFont();
    virtual ~CFont() = default;

    // Opens the face at size pixels; true on failure.
    virtual bool open(const std::string &face, int charset, int size, bool bold, bool italic,
                      bool monochrome);
    virtual int getEncoding() const { return encoding; }
    // 0 Shift_JIS, 1 EUC-JP, 2 UTF-8: how getGlyph reads its code.
    virtual void setEncoding(int code) { encoding = code; }
    // Renders one character: the first row of its image (null for a character without
    // pixels), its placement from the pen and from the top of the character cell, its size,
    // 1 or 4 bytes per pixel, the row pitch and the pen advance. True on failure.
    virtual bool getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width,
                          int &height, int &bytesPerPixel, int &pitch, int &advance);
    virtual uint8_t getSize() const { return static_cast<uint8_t>(size); }
    virtual int getStrikeoutSize() const { return strikeoutSize; }
    virtual int getStrikeoutPosition() const { return strikeoutPosition; }
    virtual int getUnderscoreSize() const { return underscoreSize; }
    virtual int getUnderscorePosition() const { return underscorePosition; }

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

} // namespace veltane
