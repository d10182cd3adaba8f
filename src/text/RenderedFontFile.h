// Pre-rendered font files (".rft"): the magic "rft0" to "rft3", a dense directory of
// (offset, length) pairs for fixed code ranges, and one image file per character. A
// CRenderedFontFile opens one character's data block and reads it as a file of its own, which
// is what the image loaders decode. In "rft3" files the block of code 0 is the font's metrics
// text (section "FONT"), whose CHARSET "UTF-8" selects Unicode ranges.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "resource/File.h"

namespace veltane {

class CRenderedFontFile : public CFile {
public:
    enum { FORMAT_RFT0 = 0, FORMAT_RFT1 = 1, FORMAT_RFT3 = 3 };

    // The .rft file opens through a file object of fileFactory (a plain file without one).
    explicit CRenderedFontFile(std::shared_ptr<CFileFactory> fileFactory);
    ~CRenderedFontFile() override;

    // With copy the open block too (the underlying file is shared).
    std::shared_ptr<CFile> clone(bool copy) override;
    // Always fails: a block opens only through openGlyph.
    bool open(const std::string &name) override;
    // Reads at most the bytes left in the block; 0 when nothing is open or the position lies
    // outside the block.
    uint32_t read(void *buffer, uint32_t count) override;
    // whence 0 from the block start, 1 from the position, 2 from the block end. A target
    // outside the block fails (-1) and moves nothing.
    int seek(int64_t offset, int whence) override;
    // The position in the block, or -1 when the underlying position lies outside it.
    int64_t tell() override;
    // The block length (-1 when nothing is open).
    int64_t getSize() override;
    // Returns -1 and changes nothing; the underlying file goes with the object.
    int close() override;
    // Where the .rft file really lies (its glyph pictures are read from there).
    std::string getOpenRealPath() const override;

    // Opens name (or name + ".rft") and positions on the block of code. Fails for a missing
    // file, an unknown magic, a code outside the format's ranges, and a directory entry that
    // cannot be read or whose block does not lie inside the file. True on failure. The file
    // stays open for the next character of the same name, which is read from it.
    virtual bool openGlyph(const std::string &name, uint32_t code);
    virtual int32_t getFormat() const { return format; }
    // "rft2": the glyph images are colour images.
    virtual bool isColor32() const { return color32; }

private:
    // Opens the font file of that name and reads its format. True on failure (nothing open).
    bool openFont(const std::string &fontName);

    std::shared_ptr<CFileFactory> fileFactory;
    // The font file open, and what openFont read of it.
    std::shared_ptr<CFile> fontFile;
    std::string openFontName;
    int64_t fontSize = 0;
    int32_t fontFormat = 0;
    bool fontColour = false;
    bool fontUnicode = false;
    std::string fontRealPath;
    // The font file while a character's block is open (null otherwise).
    std::shared_ptr<CFile> file;
    uint32_t blockStart = 0;
    uint32_t blockLength = 0;
    int32_t format = 0;
    bool color32 = false;
};

} // namespace veltane
