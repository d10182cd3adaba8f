// The font of pre-rendered glyph images: opens "<face>_<size>.rft" and decodes each
// character's image with the game's image loaders. Each image is the whole character cell
// (its width is the advance); monochrome fonts hold coverage images, colour fonts 32-bit ones.
// An image is bounded by the cell, for every font: at most kGlyphCellSizes times the font's
// size on each side, refused from its header before its pixels are made.
#pragma once

#include <memory>
#include <string>

#include "text/Font.h"

namespace veltane {

class CFileFactory;
class CRenderedFontFile;
class IImageLoader;
class ISurface;

class CRenderedFont : public CFont {
public:
    // The most a glyph image may measure on each side, in multiples of the font's size.
    static constexpr int kGlyphCellSizes = veltane::kGlyphCellSizes;

    CRenderedFont(std::shared_ptr<IImageLoader> imageLoaders, std::shared_ptr<CFileFactory> fileFactory);
    ~CRenderedFont() override;

    // Opens face + "_" + size + ".rft" and reads its metrics (from an "rft3" metrics block;
    // 0 for older formats). charset, bold, italic and monochrome are ignored. A failed open
    // keeps the file open before.
    bool open(const std::string &face, int charset, int size, bool bold, bool italic,
              bool monochrome) override;
    // A character the file lacks succeeds only for the spaces: 32 advances (size + 1) / 2,
    // 0x3000 (and 0x8140 under Shift_JIS) the size, both without a bitmap. An image larger than
    // its cell (kGlyphCellSizes) fails as a damaged one does. The bitmap lives until the next
    // request; its layout (bytes per pixel, pitch) is the decoded image's.
    bool getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width, int &height,
                  int &bytesPerPixel, int &pitch, int &advance) override;

    const std::string &getFileName() const { return fileName; }
    bool isColor32() const { return color32; }

private:
    std::shared_ptr<IImageLoader> imageLoaders;
    std::shared_ptr<CFileFactory> fileFactory;
    std::string fileName;
    int32_t openSize = 0;
    bool color32 = false;
    // Where characters are read from: the file stays open from one to the next.
    std::shared_ptr<CRenderedFontFile> glyphFile;
    std::shared_ptr<ISurface> surface;
};

std::shared_ptr<CRenderedFont> makeRenderedFont(std::shared_ptr<IImageLoader> imageLoaders,
                                                std::shared_ptr<CFileFactory> fileFactory);

} // namespace veltane
