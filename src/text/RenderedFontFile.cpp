// Pre-rendered font files: the directory lookup and the block file.
#include "text/RenderedFontFile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "resource/Ini.h"

namespace veltane {

namespace {

// An inclusive run of character codes whose directory entries sit back to back.
struct CodeRange {
    uint32_t start;
    uint32_t end; // inclusive
};

const std::vector<CodeRange> kRft0Ranges = {
    {0x21, 0x7E}, {0xA1, 0xDF}, {0x8141, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
// Unlike rft0, rft1 (and rft2) has an entry for 0x8140, so every later code's index is one higher.
const std::vector<CodeRange> kRft1Ranges = {
    {0x21, 0x7E}, {0xA1, 0xDF}, {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
// The leading {0, 0} range makes entry 0 the metrics block; glyphs start at index 1, so 0x21 is
// entry 1.
const std::vector<CodeRange> kRft3ShiftJisRanges = {{0, 0},           {0x21, 0x7E},     {0xA1, 0xDF},
                                                    {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
// Unicode files have no entries for 0x7F or for 0xD800 to 0xDFFF; 'A' (0x41) is entry 1 + 32 = 33.
const std::vector<CodeRange> kRft3UnicodeRanges = {{0, 0}, {0x21, 0x7E}, {0x80, 0xD7FF}, {0xE000, 0xFFFF}};

// Whether an "rft3" file's CHARSET is "UTF-8", by the name it was opened under; read once.
std::map<std::string, bool> &charsetTable() {
    // The table lives for the whole program, so a name's CHARSET is read from the first file
    // opened under it and kept afterwards.
    static std::map<std::string, bool> table;
    return table;
}

uint32_t littleEndian(const uint8_t *b) {
    // Bytes 10 00 00 00 give 16.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The directory entry at entryOffset: a block inside the file. True on failure.
bool readEntry(CFile &file, int64_t fileSize, uint64_t entryOffset, uint32_t &start, uint32_t &length) {
    uint8_t entry[8];
    // The 8-byte entry must lie wholly inside the file before it is read.
    if (entryOffset + 8 > static_cast<uint64_t>(fileSize) ||
        file.seek(static_cast<int64_t>(entryOffset), 0) != 0 || file.read(entry, 8) != 8)
        return true;
    start = littleEndian(entry);
    length = littleEndian(entry + 4);
    // Summed in 64 bits so a start and length near 2^32 cannot wrap to a small value and pass; a
    // block ending past the file fails.
    return static_cast<uint64_t>(start) + length > static_cast<uint64_t>(fileSize);
}

// Reads the metrics block of an "rft3" file and tells whether its CHARSET is "UTF-8".
bool readsAsUnicode(CFile &file, int64_t fileSize) {
    uint32_t start = 0, length = 0;
    // Entry 0 sits right after the 4-byte magic, at offset 4; any failure counts as not UTF-8.
    if (readEntry(file, fileSize, 4, start, length) || file.seek(start, 0) != 0)
        return false;
    std::string text(length, '\0');
    if (length != 0 && file.read(&text[0], length) != length)
        return false;
    CIni ini;
    ini.parse(text.c_str());
    return ini.getString("FONT", "CHARSET") == "UTF-8";
}

} // namespace

CRenderedFontFile::CRenderedFontFile(std::shared_ptr<CFileFactory> fileFactory)
    : fileFactory(std::move(fileFactory)) {}

CRenderedFontFile::~CRenderedFontFile() = default;

std::shared_ptr<CFile> CRenderedFontFile::clone(bool copy) {
    // Without copy the clone knows only the factory and has no block; with copy it shares the same
    // file object and block bounds, but not the open font, so its own openGlyph opens the font
    // anew.
    auto made = std::make_shared<CRenderedFontFile>(fileFactory);
    if (copy) {
        copyFileStateTo(*made);
        made->file = file;
        made->blockStart = blockStart;
        made->blockLength = blockLength;
        made->format = format;
        made->color32 = color32;
        made->fontRealPath = fontRealPath;
    }
    return made;
}

bool CRenderedFontFile::open(const std::string &) {
    // A block file cannot be opened by name: this always reports failure, and blocks are chosen by
    // openGlyph.
    return true;
}

uint32_t CRenderedFontFile::read(void *buffer, uint32_t count) {
    const int64_t position = tell();
    if (position < 0 || count == 0)
        return 0;
    // Reads stop at the block's end: with a 100-byte block at position 90, a request for 20 bytes
    // reads 10.
    const int64_t left = static_cast<int64_t>(blockLength) - position;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, left));
    return n == 0 ? 0 : file->read(buffer, n);
}

int CRenderedFontFile::seek(int64_t offset, int whence) {
    if (!file)
        return -1;
    int64_t base = 0;
    // whence 0 counts from the block's start, 1 from the current position and 2 from the block's
    // end; any other value fails.
    if (whence == 1) {
        base = tell();
        if (base < 0)
            return -1;
    } else if (whence == 2) {
        base = blockLength;
    } else if (whence != 0) {
        return -1;
    }
    // Limiting the offset to 32 bits keeps base + offset far from int64 overflow, since base is at
    // most a 32-bit block length.
    if (offset < -static_cast<int64_t>(UINT32_MAX) || offset > static_cast<int64_t>(UINT32_MAX))
        return -1;
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(blockLength))
        return -1;
    return file->seek(static_cast<int64_t>(blockStart) + target, 0);
}

int64_t CRenderedFontFile::tell() {
    if (!file)
        return -1;
    // Positions are relative to the block; a file position before the block or past its end gives
    // -1.
    const int64_t position = file->tell() - static_cast<int64_t>(blockStart);
    return position < 0 || position > static_cast<int64_t>(blockLength) ? -1 : position;
}

int64_t CRenderedFontFile::getSize() {
    return file ? static_cast<int64_t>(blockLength) : -1;
}

int CRenderedFontFile::close() {
    return -1;
}

std::string CRenderedFontFile::getOpenRealPath() const {
    return file ? fontRealPath : std::string();
}

bool CRenderedFontFile::openFont(const std::string &fontName) {
    // Dropped first so a failed open leaves no font open and the next openGlyph tries again.
    fontFile.reset();
    std::shared_ptr<CFile> opened = fileFactory ? fileFactory->create() : makeFile();
    if (!opened)
        return true;
    // open returns true on failure: the bare name is tried first, then with ".rft" appended.
    if (opened->open(fontName) && opened->open(fontName + ".rft"))
        return true;
    const int64_t fileSize = opened->getSize();
    char magic[4];
    if (fileSize < 4 || opened->read(magic, 4) != 4)
        return true;
    bool colour = false, unicode = false;
    int32_t fileFormat = 0;
    if (std::memcmp(magic, "rft0", 4) == 0) {
        fileFormat = FORMAT_RFT0;
    } else if (std::memcmp(magic, "rft1", 4) == 0) {
        fileFormat = FORMAT_RFT1;
    } else if (std::memcmp(magic, "rft2", 4) == 0) {
        fileFormat = FORMAT_RFT1;
        colour = true;
    } else if (std::memcmp(magic, "rft3", 4) == 0) {
        fileFormat = FORMAT_RFT3;
        auto &table = charsetTable();
        auto known = table.find(fontName);
        if (known == table.end())
            known = table.emplace(fontName, readsAsUnicode(*opened, fileSize)).first;
        unicode = known->second;
    } else {
        return true;
    }
    fontFile = std::move(opened);
    openFontName = fontName;
    fontSize = fileSize;
    fontFormat = fileFormat;
    fontColour = colour;
    fontUnicode = unicode;
    // Taken once for the open file: what the file is cannot change while it stays open.
    fontRealPath = fontFile->getOpenRealPath();
    return false;
}

bool CRenderedFontFile::openGlyph(const std::string &fontName, uint32_t code) {
    // Cleared first so a failed lookup leaves no block selected, and getSize and tell report -1.
    file.reset();
    // The same font as before is read from the file already open.
    if ((!fontFile || fontName != openFontName) && openFont(fontName))
        return true;
    const std::vector<CodeRange> &ranges = fontFormat == FORMAT_RFT0   ? kRft0Ranges
                                           : fontFormat == FORMAT_RFT1 ? kRft1Ranges
                                           : fontUnicode               ? kRft3UnicodeRanges
                                                                       : kRft3ShiftJisRanges;
    // The index counts every code of the ranges before the matching one: in an rft1 file 0x8140
    // follows 94 + 63 codes, so it is entry 157, at offset 4 + 8 * 157 = 1260.
    uint64_t index = 0;
    bool found = false;
    for (const CodeRange &range : ranges) {
        if (code >= range.start && code <= range.end) {
            index += code - range.start;
            found = true;
            break;
        }
        index += range.end - range.start + 1;
    }
    uint32_t start = 0, length = 0;
    // A code in no range fails; seeking to the block start makes the block's position 0.
    if (!found || readEntry(*fontFile, fontSize, 4 + 8 * index, start, length) ||
        fontFile->seek(start, 0) != 0)
        return true;

    file = fontFile;
    blockStart = start;
    blockLength = length;
    format = fontFormat;
    color32 = fontColour;
    name = fontName;
    path = fontName;
    return false;
}

} // namespace veltane
