// Helpers of the font tests: a font whose glyph the test sets, a renderer that makes memory
// surfaces, the installed Japanese test font, and grey PNG images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "display/Png.h"
#include "display/Surface.h"
#include "platform/FontLookup.h"
#include "text/Font.h"

namespace veltane {
namespace test {

// A font that accepts one face and answers every code with the glyph the test gives it.
class FakeFont : public CFont {
public:
    explicit FakeFont(std::string accepted) : accepted(std::move(accepted)) {}

    bool open(const std::string &face, int, int pixelSize, bool, bool, bool) override {
        ++opens;
        if (face != accepted)
            return true;
        size = pixelSize;
        return false;
    }
    bool getGlyph(int32_t, const uint8_t *&bitmap, int &originX, int &originY, int &width, int &height,
                  int &bytesPerPixel, int &pitch, int &advance) override {
        ++glyphCalls;
        if (fail)
            return true;
        bitmap = pixels.empty() ? nullptr : pixels.data();
        originX = ox;
        originY = oy;
        width = w;
        height = h;
        bytesPerPixel = bpp;
        pitch = rowBytes ? rowBytes : w * bpp;
        advance = glyphAdvance;
        return false;
    }
    // Sets a coverage glyph of width x height (rows top to bottom).
    void setCoverage(int width, int height, std::vector<uint8_t> values, int advance) {
        w = width;
        h = height;
        bpp = 1;
        pixels = std::move(values);
        glyphAdvance = advance;
    }
    void setLines(int underlinePosition, int underlineSize, int strikePosition, int strikeSize) {
        underscorePosition = underlinePosition;
        underscoreSize = underlineSize;
        strikeoutPosition = strikePosition;
        strikeoutSize = strikeSize;
    }

    std::string accepted;
    std::vector<uint8_t> pixels;
    int w = 0, h = 0, bpp = 1, ox = 0, oy = 0, rowBytes = 0, glyphAdvance = 0;
    bool fail = false;
    int opens = 0;
    int glyphCalls = 0;
};

// Makes memory surfaces; nothing is drawn.
class SurfaceRenderer : public IGraphicsRenderer {
public:
    bool initialize(WindowHandle) override { return false; }
    bool beginFrame() override { return false; }
    void endFrame() override {}
    void clear() override {}
    int getWidth() const override { return 0; }
    int getHeight() const override { return 0; }
    ISurface *getRenderTarget() override { return nullptr; }
    void setRenderTarget(ISurface *) override {}
    void captureScreen(std::shared_ptr<ISurface>) override {}
    bool isClearPending() override { return false; }
    void setClearPending(bool) override {}
    std::shared_ptr<ILayer> createLayer() override { return nullptr; }
    std::shared_ptr<ISurface> createSurface() override { return makeSurface(); }
    std::string compileEffect(const std::string &, const std::string &) override { return ""; }
};

// The file of the installed IPAGothic (fonts-ipafont-gothic).
inline std::string ipaGothicPath() {
    SystemFontFile file;
    if (findSystemFontFile("IPAGothic", false, false, file))
        return "";
    return file.path;
}

// A grey (or, with rgba, 32-bit) PNG of width x height from the bytes given row by row.
inline std::string pngBytes(int width, int height, const std::vector<uint8_t> &values, bool rgba = false) {
    auto surface = makeSurface();
    surface->create(width, height, rgba ? SURFACE_ARGB32 : SURFACE_ALPHA8, 0);
    const size_t rowBytes = static_cast<size_t>(width) * (rgba ? 4 : 1);
    for (int y = 0; y < height; ++y)
        std::copy(values.begin() + static_cast<long>(y * rowBytes),
                  values.begin() + static_cast<long>((y + 1) * rowBytes), surface->getLine(y));
    MemoryBuffer buffer;
    buffer.data = new uint8_t[4096];
    buffer.capacity = 4096;
    CPng png;
    std::string out;
    if (!png.save(surface, buffer, -1))
        out.assign(reinterpret_cast<const char *>(buffer.data), buffer.size);
    delete[] buffer.data;
    return out;
}

// The rows of a returned glyph bitmap, packed.
inline std::vector<uint8_t> glyphRows(const uint8_t *bitmap, int width, int height, int bytesPerPixel,
                                      int pitch) {
    std::vector<uint8_t> rows;
    for (int y = 0; y < height; ++y)
        rows.insert(rows.end(), bitmap + y * pitch, bitmap + y * pitch + width * bytesPerPixel);
    return rows;
}

// One getGlyph answer, with a copy of its rows (the bitmap lives only until the font's next
// call, and fonts sharing a face share it).
struct Glyph {
    bool failed = true;
    bool ink = false; // a bitmap with pixels came back
    int ox = 0, oy = 0, w = 0, h = 0, bpp = 0, pitch = 0, advance = 0;
    std::vector<uint8_t> pixels;
    const std::vector<uint8_t> &rows() const { return pixels; }
};

inline Glyph glyphOf(CFont &font, int32_t code) {
    Glyph g;
    const uint8_t *bitmap = nullptr;
    g.failed = font.getGlyph(code, bitmap, g.ox, g.oy, g.w, g.h, g.bpp, g.pitch, g.advance);
    g.ink = bitmap && g.w > 0 && g.h > 0;
    if (g.ink)
        g.pixels = glyphRows(bitmap, g.w, g.h, g.bpp, g.pitch);
    return g;
}

} // namespace test
} // namespace veltane
