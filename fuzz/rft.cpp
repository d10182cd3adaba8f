// Fuzzes pre-rendered font files: the font's open (metrics block, directory) and glyph
// requests for codes of every range, then seeks and reads on one glyph's block, all through
// a file factory that serves the input under any name. The glyphs are asked once as the game's
// and once while marked work decodes, under the pictures' gate (PictureGate.h), beside the
// bound of their cell.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "MemoryFile.h"
#include "PictureGate.h"
#include "display/Png.h"
#include "platform/Charset.h"
#include "text/RenderedFont.h"
#include "text/RenderedFontFile.h"

using namespace veltane;

namespace {

class InputFactory : public CFileFactory {
public:
    InputFactory(const uint8_t *data, size_t size) : data(data), size(size) {}
    std::shared_ptr<CFile> create() override { return std::make_shared<MemoryFile>(data, size); }

private:
    const uint8_t *data;
    size_t size;
};

// Asks the font's glyphs of every range; with gate, each glyph's picture is checked against
// what the account holds (the font keeps the last one).
void askGlyphs(const std::shared_ptr<InputFactory> &factory, const std::string &face, uint32_t last,
               CFuzzPictureGate *gate) {
    constexpr int kSize = 24;
    CRenderedFont font(std::make_shared<CPng>(), factory);
    font.setEncoding(last & 0x100 ? CHARSET_UTF8 : CHARSET_SHIFT_JIS);
    if (font.open(face, 128, kSize, false, false, false))
        return;
    const uint8_t *bitmap = nullptr;
    int ox, oy, w, h, bpp, pitch, advance;
    for (int32_t code :
         {0x20, 0x21, 0x41, 0x8140, 0x82A0, 0x3000, 0x3042, 0xFFFF, static_cast<int32_t>(last)}) {
        if (font.getGlyph(code, bitmap, ox, oy, w, h, bpp, pitch, advance) || !bitmap || h <= 0)
            continue;
        volatile uint8_t sink = bitmap[static_cast<size_t>(h - 1) * pitch + static_cast<size_t>(w * bpp) - 1];
        (void)sink;
        // No picture past its cell is ever handed out, and one decoded while marked work
        // decodes holds its charge.
        const int cell = CRenderedFont::kGlyphCellSizes * kSize;
        if (w > cell || h > cell ||
            (gate && gate->spending->kept(trust::KeptKind::Pictures) != static_cast<uint64_t>(w) * h * bpp))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto factory = std::make_shared<InputFactory>(data, size);
    // The charset of an "rft3" name is recorded once per process; a few names keep the
    // metrics block in play without growing that record without end.
    const uint32_t last = size >= 4 ? static_cast<uint32_t>(data[size - 4]) | data[size - 3] << 8 |
                                          data[size - 2] << 16 | static_cast<uint32_t>(data[size - 1]) << 24
                                    : 0x41;
    const std::string face = "f" + std::to_string(last % 16);
    askGlyphs(factory, face, last, nullptr);
    {
        CFuzzPictureGate gate(size);
        askGlyphs(factory, face, last, &gate);
        gate.check({});
        gate.checkAllGivenBack();
    }

    CRenderedFontFile block(factory);
    if (!block.openGlyph(face + "_24.rft", last & 0xFFFF)) {
        uint8_t buffer[64];
        const int64_t length = block.getSize();
        for (int64_t offset : {int64_t(0), length / 2, length, length + 1, int64_t(-1)}) {
            block.seek(offset, 0);
            block.read(buffer, sizeof buffer);
            block.seek(-offset, 2);
            block.seek(offset, 1);
            block.tell();
        }
    }
    return 0;
}
