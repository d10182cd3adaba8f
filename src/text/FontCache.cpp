// Saving and loading the glyph table.
#include "text/FontCache.h"

#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "display/ImageLoader.h"
#include "display/Png.h"
#include "display/Surface.h"
#include "platform/Numbers.h"
#include "resource/FileSystem.h"
#include "resource/Serializer.h"
#include "text/FontRenderer.h"

namespace veltane {

namespace {

// The float's exact 32 bits are stored as one word, so IndexReader::real gets back the same value,
// with no rounding through text.
uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::string pageName(const std::string &directory, uint32_t n) {
    // The directory is joined without a separator, so it must end with one; page 3 of
    // "_font_cache/" is "_font_cache/3.png".
    return directory + formatInt(n) + ".png";
}

// A bounded little-endian reader over the body of "index.dat".
class IndexReader {
public:
    IndexReader(const uint8_t *data, size_t size) : data(data), size(size) {}
    bool word(uint32_t &value) {
        // Checking the remaining room, rather than position + 4, cannot overflow, and position
        // never passes size, so the subtraction does not wrap.
        if (size - position < 4)
            return false;
        const uint8_t *b = data + position;
        value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        position += 4;
        return true;
    }
    bool real(float &value) {
        uint32_t bits = 0;
        if (!word(bits))
            return false;
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    // The length comes from the file and is checked against the bytes left before it is used, so a
    // huge length fails instead of reading past the data.
    bool bytes(std::string &value, uint32_t length) {
        if (size - position < length)
            return false;
        value.assign(reinterpret_cast<const char *>(data + position), length);
        position += length;
        return true;
    }

private:
    const uint8_t *data;
    size_t size;
    size_t position = 0;
};

// The end of the entries: where the field index that the object stream appends begins, when
// the index is whole; else the end of the file (a cut file ends inside its entries).
size_t bodyEnd(const std::vector<uint8_t> &bytes) {
    // Fewer than 4 bytes cannot hold the trailing offset word.
    if (bytes.size() < 4)
        return bytes.size();
    CSerializer reader;
    reader.load(makeMemoryFromBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
    if (reader.getStream()->getFlatSize() == 0)
        return bytes.size();
    const uint8_t *tail = bytes.data() + bytes.size() - 4;
    const uint32_t indexOffset = static_cast<uint32_t>(tail[0]) | static_cast<uint32_t>(tail[1]) << 8 |
                                 static_cast<uint32_t>(tail[2]) << 16 | static_cast<uint32_t>(tail[3]) << 24;
    // An offset that would point into or past the trailing word is not trusted, and the whole file
    // is read as entries.
    return indexOffset <= bytes.size() - 4 ? indexOffset : bytes.size();
}

} // namespace

bool saveFontCache(const std::string &directory, int charset) {
    const CFontRenderer::GlyphTable &table = CFontRenderer::getGlyphSurfaces();
    // numbers gives each distinct surface a page number in the order it is first met. emplace
    // reports insertion only the first time, so each page is pushed and saved once. count counts
    // only entries with a surface, the same ones the second loop writes.
    std::map<ISurface *, uint32_t> numbers;
    std::vector<std::shared_ptr<ISurface>> pages;
    uint32_t count = 0;
    for (const auto &entry : table) {
        if (!entry.second.surface)
            continue;
        ++count;
        if (numbers.emplace(entry.second.surface.get(), static_cast<uint32_t>(pages.size())).second)
            pages.push_back(entry.second.surface);
    }

    bool failed = false;
    CPng png;
    for (uint32_t n = 0; n < pages.size(); ++n) {
        // Most pages fit the first 100 KiB; the encoder grows the buffer when they do not.
        constexpr uint32_t kInitialBytes = 102400;
        MemoryBuffer buffer;
        buffer.data = new (std::nothrow) uint8_t[kInitialBytes];
        buffer.capacity = buffer.data ? kInitialBytes : 0;
        pages[n]->lock();
        // A failed allocation skips the encoder and a failed encode skips the write. Any failure
        // only marks the result, and the loop goes on with the next pages.
        if (!buffer.data || png.saveWithText(pages[n], buffer, -1, {}) ||
            writeFileReplacing(pageName(directory, n), buffer.data, buffer.size, charset))
            failed = true;
        delete[] buffer.data;
    }

    CSerializer writer;
    // The count comes first; loadFontCache reads it as the first word of the body.
    writer.writeUInt32(count, 0);
    for (const auto &entry : table) {
        const CFontRenderer::CGlyphKey &key = entry.first;
        const CFontRenderer::CCharSurface &record = entry.second;
        if (!record.surface)
            continue;
        // The order here (face, then nine words, then seven floats) is the order loadFontCache
        // reads; the two must change together.
        writer.writeString(key.face, 0);
        writer.writeUInt32(static_cast<uint32_t>(key.size), 0);
        writer.writeUInt32(static_cast<uint32_t>(key.shadow), 0);
        writer.writeUInt32(static_cast<uint32_t>(key.outline), 0);
        writer.writeUInt32(key.color, 0);
        writer.writeUInt32(key.shadowColor, 0);
        writer.writeUInt32(key.outlineColor, 0);
        writer.writeUInt32(key.flags, 0);
        writer.writeUInt32(static_cast<uint32_t>(key.code), 0);
        writer.writeUInt32(numbers[record.surface.get()], 0);
        for (float value : {record.offsetX, record.offsetY, record.advance, record.rect.left, record.rect.top,
                            record.rect.right, record.rect.bottom})
            writer.writeUInt32(floatBits(value), 0);
    }
    std::shared_ptr<CMemory> index = writer.finish();
    // The index is written even when some pages failed; the loader then skips its entries for
    // pages it cannot load.
    if (!index || writeFileReplacing(directory + "index.dat", index->getData(),
                                     static_cast<size_t>(index->getSize()), charset))
        failed = true;
    return failed;
}

namespace {

// Decodes one page from the open file: a marked one under its bound and account.
std::shared_ptr<ISurface> decodePage(const std::shared_ptr<CFile> &file, IGraphicsRenderer &renderer,
                                     IImageLoader &imageLoader, const std::string &name,
                                     const std::shared_ptr<trust::CMarkedSpending> &markedSpending,
                                     std::vector<RefusedPicture> *refused) {
    // imageLoader.load returns true on failure, so a page is returned only when it decoded.
    std::shared_ptr<ISurface> page = renderer.createSurface();
    if (!page)
        return nullptr;
    if (!markedSpending)
        return imageLoader.load(page, file) ? nullptr : page;
    CMarkedDecode decode(markedSpending);
    // A page is handed to the account only after it decoded. A refusal is still reported when
    // nothing was kept.
    std::shared_ptr<ISurface> kept = imageLoader.load(page, file) ? nullptr : decode.keep(page);
    if (decode.refusal() != PictureRefusal::None && refused)
        refused->push_back(
            RefusedPicture{name, decode.refusal(), decode.refusedWidth(), decode.refusedHeight()});
    return kept;
}

} // namespace

bool loadFontCache(const std::shared_ptr<CFile> &file, const std::shared_ptr<IGraphicsRenderer> &renderer,
                   const std::shared_ptr<IImageLoader> &imageLoader, const std::string &directory,
                   const std::shared_ptr<trust::CMarkedSpending> &markedSpending,
                   std::vector<RefusedPicture> *refused) {
    if (!file)
        return true;
    std::vector<std::shared_ptr<ISurface>> pages;
    // Pages load in order until one does not open or decode, so pages after a gap are never
    // loaded, and entries naming them are skipped below. Without a renderer or image loader no
    // page loads, so every entry is skipped, yet the call still returns false.
    for (uint32_t n = 0; n < kMaxFontCachePages && renderer && imageLoader; ++n) {
        const std::string name = pageName(directory, n);
        if (file->open(name))
            break;
        std::shared_ptr<ISurface> page =
            decodePage(file, *renderer, *imageLoader, name, markedSpending, refused);
        file->close();
        if (!page)
            break;
        page->lock();
        pages.push_back(std::move(page));
    }

    if (file->open(directory + "index.dat"))
        return true;
    std::vector<uint8_t> bytes;
    // A file larger than kMaxFontCacheIndexBytes or a failed read leaves the table untouched.
    const bool read = readWholeFile(*file, bytes, kMaxFontCacheIndexBytes);
    file->close();
    if (!read)
        return true;

    CFontRenderer::GlyphTable &table = CFontRenderer::getGlyphSurfaces();
    // Bounding the reader at bodyEnd keeps entries from being read out of the appended field
    // index.
    IndexReader reader(bytes.data(), bodyEnd(bytes));
    uint32_t count = 0;
    // If the word is missing, count stays 0 and nothing is read.
    reader.word(count);
    // count comes from the file. A count larger than the data holds ends at the first short read,
    // through the breaks below.
    for (uint32_t i = 0; i < count; ++i) {
        CFontRenderer::CGlyphKey key;
        uint32_t faceLength = 0, words[9] = {};
        float reals[7] = {};
        if (!reader.word(faceLength) || !reader.bytes(key.face, faceLength))
            break;
        bool whole = true;
        for (uint32_t &word : words)
            whole = whole && reader.word(word);
        for (float &real : reals)
            whole = whole && reader.real(real);
        if (!whole)
            break;
        key.size = static_cast<int32_t>(words[0]);
        key.shadow = static_cast<int32_t>(words[1]);
        key.outline = static_cast<int32_t>(words[2]);
        key.color = words[3];
        key.shadowColor = words[4];
        key.outlineColor = words[5];
        key.flags = words[6];
        key.code = static_cast<int32_t>(words[7]);
        const uint32_t pageNumber = words[8];

        bool finite = true;
        for (float real : reals)
            finite = finite && std::isfinite(real);
        // This is continue and not break: the entry was read whole, so the next one starts at the
        // right position.
        if (!finite || pageNumber >= pages.size())
            continue;
        const ISurface &page = *pages[pageNumber];
        const float left = reals[3], top = reals[4], right = reals[5], bottom = reals[6];
        // Right and bottom are inclusive pixel positions, so on a 256-pixel-wide page right may be
        // at most 255.
        if (left < 0 || top < 0 || right < left || bottom < top ||
            right >= static_cast<float>(page.getWidth()) || bottom >= static_cast<float>(page.getHeight()))
            continue;

        CFontRenderer::CCharSurface record;
        record.surface = pages[pageNumber];
        record.offsetX = reals[0];
        record.offsetY = reals[1];
        record.advance = reals[2];
        // The rectangle is built from its width and height (right - left + 1). Right and bottom
        // are then set to the saved values, so they match what saveFontCache wrote.
        record.rect = TRect<float>(left, top, right - left + 1, bottom - top + 1);
        record.rect.right = right;
        record.rect.bottom = bottom;
        // An entry with the same key is replaced.
        table[key] = std::move(record);
    }
    // False means only that "index.dat" was read; entries may still have been skipped or cut off.
    return false;
}

} // namespace veltane
