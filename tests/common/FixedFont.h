// A font for tests whose glyphs are fixed boxes, so that where text goes can be computed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/Font.h"

namespace veltane {
namespace test {

// Every face opens. A glyph's advance is the pixel size for a multibyte character and half
// of it for ASCII; its pixels are an opaque box one pixel inside the advance and the size
// (from (1, 1) of the cell). Spaces have an advance and no pixels; DEL cannot be drawn. The
// boxes depend only on size and code, so glyph caches keyed by them stay right.
class FixedFont : public CFont {
public:
    static int advanceOf(int32_t code, int size) { return code < 0x80 ? size / 2 : size; }

    bool open(const std::string &, int, int pixelSize, bool, bool, bool) override {
        size = pixelSize;
        return false;
    }
    bool getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width, int &height,
                  int &bytesPerPixel, int &pitch, int &advance) override {
        if (code == 0x7F)
            return true;
        advance = advanceOf(code, size);
        if (code == ' ' || code == 0x3000) {
            bitmap = nullptr;
            originX = originY = width = height = bytesPerPixel = pitch = 0;
            return false;
        }
        width = advance - 2;
        height = size - 2;
        if (width <= 0 || height <= 0) {
            bitmap = nullptr;
            width = height = 0;
            return false;
        }
        pixels.assign(static_cast<size_t>(width * height), 255);
        bitmap = pixels.data();
        originX = 1;
        originY = 1;
        bytesPerPixel = 1;
        pitch = width;
        return false;
    }

private:
    std::vector<uint8_t> pixels;
};

} // namespace test
} // namespace veltane
