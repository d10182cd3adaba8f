// PNG reading and writing through libpng. libpng reports errors by longjmp, so the functions
// that call into it keep only plain data on their stack frames: every C++ object they use
// belongs to the caller and no destructor is skipped.
#include "display/Png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace veltane {

namespace {

// Where libpng reads from: a file object or a memory block.
struct PngSource {
    // Only file is set for stream reading; data, size and position serve memory reading, where
    // position stays at most size because each read checks what is left before copying.
    CFile *file = nullptr;
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
};

// Installed by decode for load's file path, where load has set file; n is narrowed to uint32_t
// only after the range test, so the byte count handed to read is never truncated.
void pngReadFromStream(png_structp png, png_bytep bytes, png_size_t n) {
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    // A short read is an error: libpng must not decode bytes that were never filled.
    if (n > std::numeric_limits<uint32_t>::max() || source->file->read(bytes, static_cast<uint32_t>(n)) != n)
        png_error(png, "unexpected end of file");
}

void pngReadFromMemory(png_structp png, png_bytep bytes, png_size_t n) {
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    // position never exceeds size, so the subtraction cannot wrap: with size 100, position 96 and
    // n 8, 8 > 4 and png_error jumps back to the active setjmp instead of copying.
    if (n > source->size - source->position)
        png_error(png, "unexpected end of data");
    std::memcpy(bytes, source->data + source->position, n);
    source->position += n;
}

// With a null buffer.data the append only counts bytes; a failed append jumps back into
// writeImage, which reports failure.
void pngWriteToMemory(png_structp png, png_bytep bytes, png_size_t n) {
    auto *buffer = static_cast<MemoryBuffer *>(png_get_io_ptr(png));
    if (!appendToMemoryBuffer(*buffer, bytes, n))
        png_error(png, "output too large");
}

// Output goes to memory, so there is nothing to flush.
void pngFlush(png_structp) {}

// Warnings are ignored; only errors stop a read or write.
void pngWarning(png_structp, png_const_charp) {}

// libpng requires the error handler not to return: jumping with 1 makes the setjmp in readHeader,
// readRows or writeImage return nonzero, which each turns into true.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Filled by readHeader only when it succeeds; decode reads it only then.
struct ImageInfo {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int format = 0;
};

// Reads the header and sets the transformations. True on failure.
bool readHeader(png_structp png, png_infop info, ImageInfo *out) {
    // Any png_error raised inside png_read_info or the transform setup lands here.
    if (setjmp(png_jmpbuf(png)))
        return true;
    // A width or height above kMaxSurfaceSide makes png_read_info raise an error, before decode
    // sizes anything from the header.
    png_set_user_limits(png, kMaxSurfaceSide, kMaxSurfaceSide);
    png_read_info(png, info);
    png_uint_32 width, height;
    int depth, colourType;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    int format;
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        // Gray below 8 bits is widened so every pixel takes one whole byte.
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        format = SURFACE_ALPHA8;
        break;
    case PNG_COLOR_TYPE_RGB:
        // Other RGB depths are refused rather than decoded with a row size the surfaces do not
        // take.
        if (depth != 8 && depth != 16)
            return true;
        // A fourth byte of 0xFF after each pixel gives opaque 32-bit rows.
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        format = SURFACE_RGB32;
        break;
    case PNG_COLOR_TYPE_PALETTE: {
        png_set_palette_to_rgb(png);
        png_bytep alpha = nullptr;
        int entries = 0;
        // A palette with at least one transparency entry expands to four bytes with real alpha;
        // otherwise the filler makes it opaque.
        if (png_get_valid(png, info, PNG_INFO_tRNS) && png_get_tRNS(png, info, &alpha, &entries, nullptr) &&
            entries >= 1) {
            png_set_tRNS_to_alpha(png);
            format = SURFACE_ARGB32;
        } else {
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            format = SURFACE_RGB32;
        }
        break;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        // Gray plus alpha is widened to three colour samples, so the alpha byte lands fourth as in
        // RGBA.
        png_set_gray_to_rgb(png);
        format = SURFACE_ARGB32;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        if (depth != 8 && depth != 16)
            return true;
        format = SURFACE_ARGB32;
        break;
    default:
        return true;
    }
    // Sixteen-bit samples are cut to 8 bits, so an RGBA pixel stays four bytes whatever the source
    // depth.
    if (depth == 16)
        png_set_strip_16(png);
    // Colour bytes come out blue, green, red, matching the surfaces' byte order.
    png_set_bgr(png);
    // Lets png_read_image assemble interlaced images from all passes into the final rows.
    png_set_interlace_handling(png);
    // Must follow every png_set_ call so that png_get_rowbytes reports the transformed row length.
    png_read_update_info(png, info);
    // If the transformed row length differs from what the chosen format holds, decoding would
    // write past or short of each surface row, so the image is refused.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * static_cast<size_t>(surfaceBytesPerPixel(format)))
        return true;
    out->width = width;
    out->height = height;
    out->format = format;
    return false;
}

// Reads all rows into the given row pointers and the end of the file. True on failure.
bool readRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)))
        return true;
    // Rows go straight into the surface's memory; rows must hold height pointers.
    png_read_image(png, rows);
    png_read_end(png, info);
    return false;
}

// libpng allocates what a chunk declares before it reads the chunk. No single block it needs
// for a valid image is larger than the data itself or a few rows, so bigger requests fail.
struct AllocationLimit {
    size_t largest;
};

// Returning null makes libpng's allocator raise an error, which ends the decode through pngError.
png_voidp limitedMalloc(png_structp png, png_alloc_size_t size) {
    auto *limit = static_cast<AllocationLimit *>(png_get_mem_ptr(png));
    return size > limit->largest ? nullptr : std::malloc(size);
}

void limitedFree(png_structp, png_voidp block) { std::free(block); }

bool decode(ISurface &surface, PngSource &source, bool fromMemory, int64_t dataSize) {
    // The cap is the larger of the data size plus one and 4 MiB (4u << 20): a 1000-byte file gets
    // 4 MiB, a 10 MiB file gets 10 MiB plus one byte, and an unknown size gets 4 MiB.
    AllocationLimit limit{std::max<size_t>(dataSize > 0 ? static_cast<size_t>(dataSize) + 1 : 0, 4u << 20)};
    // Passing the limit and the two allocators makes every libpng allocation go through
    // limitedMalloc.
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning, &limit,
                                               limitedMalloc, limitedFree);
    if (!png)
        return true;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return true;
    }
    // source must outlive png; both belong to decode or its caller.
    png_set_read_fn(png, &source, fromMemory ? pngReadFromMemory : pngReadFromStream);
    // No ancillary chunk can hold more bytes than the data has: libpng allocates a chunk's
    // declared length before reading it.
    if (dataSize > 0)
        png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(dataSize) + 1);
    ImageInfo image;
    bool failed = readHeader(png, info, &image);
    // The declared size is checked against the surface caps (and, for marked work, its bound) before
    // anything is allocated.
    if (!failed)
        failed =
            !isDecodeSizeAllowed(image.width, image.height, image.format) ||
            surface.create(static_cast<int>(image.width), static_cast<int>(image.height), image.format, 0);
    if (!failed) {
        // The surface is locked so getLine returns addressable rows for libpng to fill.
        surface.lock();
        std::vector<png_bytep> rows(image.height);
        for (png_uint_32 y = 0; y < image.height; ++y)
            rows[y] = surface.getLine(static_cast<int>(y));
        failed = readRows(png, info, rows.data());
        if (!failed)
            surface.extendEdges();
    }
    // Runs on every path once png exists, so the structs are freed after failures too.
    png_destroy_read_struct(&png, &info, nullptr);
    return failed;
}

// Most significant byte first: bytes 00 00 01 00 give 256.
uint32_t bigEndian32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool hasPngHeader(const uint8_t *head) {
    // Checks the signature's first four bytes and that the first chunk type, at byte 12 after the
    // 8-byte signature and a 4-byte length, is IHDR; callers must supply at least 16 bytes.
    return head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G' && std::memcmp(head + 12, "IHDR", 4) == 0;
}

} // namespace

bool appendToMemoryBuffer(MemoryBuffer &buffer, const uint8_t *bytes, size_t n) {
    // Refuses any append that would push size past the uint32_t maximum.
    if (n > std::numeric_limits<uint32_t>::max() - buffer.size)
        return false;
    if (!buffer.data) {
        // Counting mode: with no storage, only the size grows.
        buffer.size += static_cast<uint32_t>(n);
        return true;
    }
    if (buffer.capacity - buffer.size < n) {
        // Capacity doubles from the current one (or from 1): capacity 4096, size 4000 and n 200
        // grow it to 8192. The loop runs in 64 bits, so doubling cannot overflow.
        uint64_t capacity = buffer.capacity ? buffer.capacity : 1;
        while (capacity - buffer.size < n)
            capacity *= 2;
        // Since size + n fits in 32 bits, the capped capacity still holds them.
        capacity = std::min<uint64_t>(capacity, std::numeric_limits<uint32_t>::max());
        auto *grown = new (std::nothrow) uint8_t[capacity];
        if (!grown)
            return false;
        std::memcpy(grown, buffer.data, buffer.size);
        // The buffer owns its storage through new[], so the old block is freed with delete[] once
        // copied.
        delete[] buffer.data;
        buffer.data = grown;
        buffer.capacity = static_cast<uint32_t>(capacity);
    }
    std::memcpy(buffer.data + buffer.size, bytes, n);
    buffer.size += static_cast<uint32_t>(n);
    return true;
}

void CPng::getExtensions(std::vector<std::string> &extensions) { extensions = {"png", "PNG"}; }

bool CPng::load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) {
    if (!surface || !file || file->seek(0, 0) != 0)
        return true;
    // The signature and the picture's size (IHDR) come first; a file larger than such a
    // picture can need is refused before the rest is read.
    uint8_t head[24];
    // 24 bytes span the signature, the IHDR length and type, then width and height; the seek back
    // lets decoding start at the signature.
    if (file->read(head, 24) != 24 || !hasPngHeader(head) || file->seek(0, 0) != 0)
        return true;
    const int64_t width = bigEndian32(head + 16), height = bigEndian32(head + 20);
    // A file larger than its declared size can need is refused without reading further.
    if (file->getSize() > maxImageFileBytes(width, height))
        return true;
    if (readWholeFile) {
        std::vector<uint8_t> data;
        // The member readWholeFile hides the free function of the same name, hence the namespace
        // qualification.
        if (!veltane::readWholeFile(*file, data, std::numeric_limits<int32_t>::max()))
            return true;
        return loadFromMemory(*surface, data.data(), data.size());
    }
    PngSource source;
    source.file = file.get();
    // The file size sets libpng's allocation and chunk limits in decode.
    return decode(*surface, source, false, file->getSize());
}

bool CPng::loadFromMemory(ISurface &surface, const uint8_t *data, size_t size) {
    // At least 16 bytes, so hasPngHeader reads within the data.
    if (!data || size < 16 || !hasPngHeader(data))
        return true;
    PngSource source;
    source.data = data;
    source.size = size;
    return decode(surface, source, true, static_cast<int64_t>(size));
}

// Reads from the file's current position, expecting the signature there.
bool CPng::readTextChunks(std::shared_ptr<CFile> file, std::map<std::string, std::string> &texts) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!file)
        return true;
    uint8_t head[8];
    if (file->read(head, 8) != 8 || std::memcmp(head, signature, 8) != 0)
        return true;
    int64_t fileSize = file->getSize();
    uint8_t word[4];
    if (file->read(word, 4) != 4)
        return true;
    // Each pass reads a chunk's type, handles its body and CRC, then reads the next chunk's
    // length.
    uint32_t length = bigEndian32(word);
    std::vector<uint8_t> chunk;
    for (;;) {
        uint8_t type[4];
        if (file->read(type, 4) != 4)
            return true;
        // A chunk never claims more bytes than the file has left.
        int64_t left = fileSize - file->tell();
        // With a 1000-byte file and tell() at 33, left is 967, so a declared length of 2000 stops
        // the walk.
        if (left < 0 || length > left)
            return true;
        if (std::memcmp(type, "tEXt", 4) == 0) {
            chunk.resize(length);
            if (length > 0 && file->read(chunk.data(), length) != length)
                return true;
            const char *text = reinterpret_cast<const char *>(chunk.data());
            // The keyword runs to the first zero byte, or to the chunk's end if there is none.
            size_t keywordEnd = std::find(chunk.begin(), chunk.end(), 0) - chunk.begin();
            std::string keyword(text, keywordEnd);
            // Without the zero byte after the keyword the chunk has no value.
            std::string value = keywordEnd < length ? std::string(text + keywordEnd + 1, length - keywordEnd - 1) : "";
            // The value also stops at any later zero byte.
            value = value.substr(0, value.find('\0'));
            texts[keyword] = value;
            // Skips the 4-byte CRC relative to the current position.
            if (file->seek(4, 1) != 0)
                return true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            // IEND ends the walk; its CRC is not read.
            return false;
        } else if (file->seek(static_cast<int64_t>(length) + 4, 1) != 0) {
            return true;
        }
        if (file->read(word, 4) != 4)
            return true;
        length = bigEndian32(word);
    }
}

namespace {

// Writes the image; true on failure. Only plain data lives here (see the file comment).
bool writeImage(png_structp png, png_infop info, ISurface *surface, int compressionLevel, png_textp texts,
                int textCount, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)))
        return true;
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, compressionLevel);
    int format = surface->getFormat();
    // Formats other than 1 and 2 are written as gray, one byte per pixel.
    int colourType = format == SURFACE_RGB32    ? PNG_COLOR_TYPE_RGB
                     : format == SURFACE_ARGB32 ? PNG_COLOR_TYPE_RGB_ALPHA
                                                : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, static_cast<png_uint_32>(surface->getWidth()),
                 static_cast<png_uint_32>(surface->getHeight()), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (textCount > 0)
        png_set_text(png, info, texts, textCount);
    png_write_info(png, info);
    // Row transforms are applied as rows are written: surface bytes are blue, green, red, and for
    // format 1 the fourth byte of each pixel is dropped, giving 3-byte RGB pixels.
    png_set_bgr(png);
    if (format == SURFACE_RGB32)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows);
    png_write_end(png, info);
    return false;
}

} // namespace

bool CPng::saveWithText(std::shared_ptr<ISurface> surface, MemoryBuffer &buffer, int compressionLevel,
                        const std::map<std::string, std::string> &texts) {
    // size restarts at 0 while data and capacity are kept, so a reused buffer is overwritten from
    // its start.
    buffer.size = 0;
    if (!surface || !surface->getLine(0) || surface->getWidth() < 1 || surface->getHeight() < 1)
        return true;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        return true;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return true;
    }
    png_set_write_fn(png, &buffer, pngWriteToMemory, pngFlush);
    // Keys and values are copied into vectors that outlive writeImage, so the char pointers in
    // entries stay valid through png_write_info.
    std::vector<std::string> keys, values;
    std::vector<png_text> entries;
    for (const auto &text : texts) {
        keys.push_back(text.first);
        values.push_back(text.second);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        png_text entry{};
        entry.compression = PNG_TEXT_COMPRESSION_NONE;
        entry.key = const_cast<char *>(keys[i].c_str());
        entry.text = const_cast<char *>(values[i].c_str());
        entry.text_length = values[i].size();
        entries.push_back(entry);
    }
    // Locked before getLine so the row pointers address the surface's memory.
    surface->lock();
    std::vector<png_bytep> rows(static_cast<size_t>(surface->getHeight()));
    for (int y = 0; y < surface->getHeight(); ++y)
        rows[static_cast<size_t>(y)] = surface->getLine(y);
    bool failed = writeImage(png, info, surface.get(), compressionLevel, entries.data(),
                             static_cast<int>(entries.size()), rows.data());
    png_destroy_write_struct(&png, &info);
    return failed;
}

bool CPng::save(std::shared_ptr<ISurface> surface, MemoryBuffer &buffer, int compressionLevel) {
    // The same encoding with no text chunks.
    return saveWithText(std::move(surface), buffer, compressionLevel, {});
}

} // namespace veltane
