// The font renderer on 10,000 distinct Japanese characters of IPAGothic at 24 px: cold
// (rasterised and composed into the atlas) beside FreeType's own load-and-render of the same
// characters, in alternating rounds, then cached (table lookups only). Thread CPU time. A cold
// glyph costs more than FreeType's rendering alone: it is composed as 32-bit pixels into fresh
// atlas pages (whose first touch is most of the difference) and entered in the glyph table.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "display/Surface.h"
#include "platform/Charset.h"
#include "platform/FontLookup.h"
#include "resource/File.h"
#include "text/FontRenderer.h"
#include "text/FreeTypeFont.h"

using namespace veltane;

namespace {

constexpr int kCharacters = 10000;
constexpr int kSize = 24;
constexpr int kRounds = 3;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class MemoryRenderer : public IGraphicsRenderer {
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

// The FreeType font, counting the glyphs it is asked for.
class CountingFont : public CFreeTypeFont {
public:
    using CFreeTypeFont::CFreeTypeFont;
    bool getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width, int &height,
                  int &bytesPerPixel, int &pitch, int &advance) override {
        ++calls;
        return CFreeTypeFont::getGlyph(code, bitmap, originX, originY, width, height, bytesPerPixel, pitch,
                                       advance);
    }
    long calls = 0;
};

// Kana, then kanji, then the rarer blocks, as far as the face has glyphs.
std::vector<int32_t> japaneseCharacters(FT_Face face) {
    const std::pair<int32_t, int32_t> blocks[] = {{0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x4E00, 0x9FFF},
                                                  {0x3400, 0x4DBF}, {0xF900, 0xFAFF}, {0xFF01, 0xFF9F},
                                                  {0x3001, 0x303F}};
    std::vector<int32_t> codes;
    for (const auto &block : blocks)
        for (int32_t c = block.first; c <= block.second && codes.size() < kCharacters; ++c)
            if (FT_Get_Char_Index(face, static_cast<FT_ULong>(c)))
                codes.push_back(c);
    return codes;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    SystemFontFile file;
    if (findSystemFontFile("IPAGothic", false, false, file)) {
        std::fprintf(stderr, "IPAGothic is not installed (fonts-ipafont-gothic)\n");
        return 1;
    }

    // The anchor: FreeType loading and rendering each glyph, as the engine's font asks it to.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, file.path.c_str(), 0, &face))
        return 1;
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_CELL;
    request.height = kSize * 64;
    FT_Request_Size(face, &request);
    const std::vector<int32_t> codes = japaneseCharacters(face);
    if (codes.size() < kCharacters) {
        std::fprintf(stderr, "IPAGothic has only %zu of the characters\n", codes.size());
        return 1;
    }

    auto font = std::make_shared<CountingFont>(std::make_shared<CFileFactory>());
    font->setEncoding(CHARSET_UTF8);
    CFontRenderer renderer({font}, std::make_shared<MemoryRenderer>());
    renderer.setEncoding(CHARSET_UTF8);
    if (renderer.setFont(file.path, kSize, false, false)) {
        std::fprintf(stderr, "the renderer cannot open %s\n", file.path.c_str());
        return 1;
    }

    std::vector<double> cold, plain;
    long sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        double start = threadSeconds();
        for (int32_t code : codes) {
            FT_Load_Glyph(face, FT_Get_Char_Index(face, static_cast<FT_ULong>(code)),
                          FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER);
            sink += face->glyph->bitmap.rows;
        }
        plain.push_back(threadSeconds() - start);

        // A colour of its own makes every character of the round a new cell.
        const uint32_t colour = 0x102030u + static_cast<uint32_t>(round);
        start = threadSeconds();
        for (int32_t code : codes)
            sink += renderer.renderText(code, colour, 0, 0).surface ? 1 : 0;
        cold.push_back(threadSeconds() - start);
    }

    const long callsBefore = font->calls;
    std::vector<double> cached;
    for (int round = 0; round < kRounds; ++round) {
        const double start = threadSeconds();
        for (int repeat = 0; repeat < 10; ++repeat)
            for (int32_t code : codes)
                sink += renderer.renderText(code, 0x102030u, 0, 0).surface ? 1 : 0;
        cached.push_back((threadSeconds() - start) / 10);
    }
    const long cachedCalls = font->calls - callsBefore;

    const double n = static_cast<double>(codes.size());
    const double coldRate = n / median(cold), plainRate = n / median(plain), cachedRate = n / median(cached);
    std::printf("fonts: %zu characters of IPAGothic at %d px, median of %d rounds (thread CPU time)\n",
                codes.size(), kSize, kRounds);
    std::printf(
        "  cold:   %.0f glyphs/s; FreeType load+render alone %.0f glyphs/s; engine time / FreeType time %.2f (aim <= 4.00)\n",
        coldRate, plainRate, plainRate / coldRate);
    std::printf("  cached: %.0f glyphs/s (aim >= 1000000); font calls while cached: %ld (aim 0)\n",
                cachedRate, cachedCalls);
    std::printf("  atlas pages: %u bytes\n", CFontRenderer::getAtlasByteCount());
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return sink == 0 ? 1 : 0;
}
