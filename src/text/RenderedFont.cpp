// The pre-rendered glyph font.
#include "text/RenderedFont.h"

#include <algorithm>

#include "display/ImageLoader.h"
#include "display/PictureBound.h"
#include "display/Surface.h"
#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "resource/Ini.h"
#include "text/RenderedFontFile.h"

namespace veltane {

// glyphFile is built from this->fileFactory, not the parameter: members start in declaration
// order, fileFactory before glyphFile, so by then the parameter has already been moved from.
CRenderedFont::CRenderedFont(std::shared_ptr<IImageLoader> imageLoaders,
                             std::shared_ptr<CFileFactory> fileFactory)
    : imageLoaders(std::move(imageLoaders)), fileFactory(std::move(fileFactory)),
      glyphFile(std::make_shared<CRenderedFontFile>(this->fileFactory)), surface(makeSurface()) {}

CRenderedFont::~CRenderedFont() = default;

std::shared_ptr<CRenderedFont> makeRenderedFont(std::shared_ptr<IImageLoader> imageLoaders,
                                                std::shared_ptr<CFileFactory> fileFactory) {
    return std::make_shared<CRenderedFont>(std::move(imageLoaders), std::move(fileFactory));
}

bool CRenderedFont::open(const std::string &face, int, int pixelSize, bool, bool, bool) {
    // With face "gothic" and size 24 the name is "gothic_24.rft"; the charset and style flags play
    // no part in it.
    const std::string name = face + "_" + formatInt(pixelSize) + ".rft";
    // Opening the same face and size again succeeds at once and keeps the metrics read before.
    if (name == fileName)
        return false;
    CRenderedFontFile metrics(fileFactory);
    // Code 0 lies in a range only in "rft3" files, where it is entry 0, the metrics block; for
    // "rft0", "rft1" and "rft2" files this lookup fails and the else branch runs.
    if (!metrics.openGlyph(name, 0)) {
        const int64_t length = metrics.getSize();
        std::string text(static_cast<size_t>(length), '\0');
        // A short read fails the open before any member changes; an empty block parses as empty
        // text.
        if (length > 0 &&
            metrics.read(&text[0], static_cast<uint32_t>(length)) != static_cast<uint32_t>(length))
            return true;
        CIni ini;
        ini.parse(text.c_str());
        strikeoutSize = ini.getFontInt("STRIKEOUT_SIZE");
        strikeoutPosition = ini.getFontInt("STRIKEOUT_POSITION");
        underscoreSize = ini.getFontInt("UNDERSCORE_SIZE");
        underscorePosition = ini.getFontInt("UNDERSCORE_POSITION");
        color32 = ini.getFontColor32();
    } else {
        // No metrics block: "A" shows that the file exists in a known format.
        CRenderedFontFile probe(fileFactory);
        if (probe.openGlyph(name, 0x41))
            return true;
        // Older formats carry no metrics, so the line positions are all 0 and only the colour flag
        // comes from the file (set for "rft2").
        strikeoutSize = strikeoutPosition = underscoreSize = underscorePosition = 0;
        color32 = probe.isColor32();
    }
    fileName = name;
    openSize = pixelSize;
    return false;
}

bool CRenderedFont::getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width,
                             int &height, int &bytesPerPixel, int &pitch, int &advance) {
    std::shared_ptr<CRenderedFontFile> &file = glyphFile;
    // An empty fileName means nothing has been opened, so every code goes the missing-character
    // way; otherwise openGlyph reuses the file already open when the name is unchanged.
    if (fileName.empty() || file->openGlyph(fileName, static_cast<uint32_t>(code))) {
        int spaceAdvance = 0;
        // At size 24 a space advances 12 and at size 25 it advances 13; the ideographic space
        // advances the full size.
        if (code == 32)
            spaceAdvance = (openSize + 1) / 2;
        else if (code == 0x3000 || (code == 0x8140 && encoding == CHARSET_SHIFT_JIS))
            spaceAdvance = openSize;
        else
            return true;
        bitmap = nullptr;
        originX = originY = width = height = bytesPerPixel = pitch = 0;
        advance = spaceAdvance;
        return false;
    }
    // Bounded by the cell before its pixels are made (the image loaders ask the bound with the
    // size the picture's header declares).
    const int64_t cell = static_cast<int64_t>(kGlyphCellSizes) * std::max(openSize, 1);
    CPictureBound bound(cell, cell);
    // Fails without loaders, when decoding fails or the bound refuses the image, or when the
    // surface has no first row to point at.
    if (!imageLoaders || imageLoaders->load(surface, file) || !surface->getLine(0))
        return true;
    bitmap = surface->getLine(0);
    originX = originY = 0;
    width = surface->getWidth();
    height = surface->getHeight();
    advance = width;
    bytesPerPixel = surface->getBytesPerPixel();
    pitch = surface->getPitch();
    return false;
}

} // namespace veltane
