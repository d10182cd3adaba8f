// JPEG decoding and encoding. libjpeg reports errors through a callback that longjmps back
// into the function that set it up; those functions keep only plain data on their frames.
#include "display/Jpg.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace veltane {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1); }
void jpegOutputMessage(j_common_ptr) {}

void setUpErrors(ErrorManager &errors) {
    jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegErrorExit;
    errors.base.output_message = jpegOutputMessage;
}

struct Decoders {
    jpeg_decompress_struct image;
    ErrorManager imageErrors;
    jpeg_decompress_struct mask;
    ErrorManager maskErrors;
    bool imageCreated = false;
    bool maskCreated = false;
};

} // namespace

void CJpg::getExtensions(std::vector<std::string> &extensions) { extensions = {"jpg", "jpeg", "JPG", "JPEG"}; }

namespace {

// Finds the picture's size in the frame header, reading only the signature and the headers of
// the markers before it (their segments are skipped by seeking). False when the file is no
// JPEG or the scan begins before a frame header.
bool readJpegSize(CFile &file, int64_t fileSize, uint32_t &width, uint32_t &height) {
    uint8_t bytes[5];
    if (file.seek(0, 0) != 0 || file.read(bytes, 2) != 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    // No file can need more than the largest picture; such a claim is refused before the walk.
    if (fileSize > kMaxImageFileBytes)
        return false;
    for (;;) {
        // Stray bytes between markers are passed over as the decoder passes over them (up
        // to a bound: a file of nothing else is no picture).
        uint8_t marker = 0;
        for (int stray = 0; marker != 0xFF; ++stray) {
            if (stray > 65536 || file.read(&marker, 1) != 1)
                return false;
        }
        do {
            if (file.read(&marker, 1) != 1)
                return false;
        } while (marker == 0xFF);
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no segment follows
        if (marker == 0xD9 || marker == 0xDA)
            return false;
        if (file.read(bytes, 2) != 2)
            return false;
        const uint32_t length = static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
        if (length < 2)
            return false;
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            if (file.read(bytes, 5) != 5)
                return false;
            height = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
            width = static_cast<uint32_t>(bytes[3]) << 8 | bytes[4];
            return true;
        }
        const int64_t next = file.tell() + length - 2;
        if (next > fileSize || file.seek(next, 0) != 0)
            return false;
    }
}

} // namespace

bool CJpg::load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) {
    if (!surface || !file)
        return true;
    // The signature and the picture's size first; a file larger than such a picture can need
    // is refused before the rest is read.
    const int64_t fileSize = file->getSize();
    uint32_t width = 0, height = 0;
    if (!readJpegSize(*file, fileSize, width, height) || fileSize > maxImageFileBytes(width, height))
        return true;
    std::vector<uint8_t> data;
    if (!readWholeFile(*file, data, std::numeric_limits<uint32_t>::max() - 4096, 4096))
        return true;
    return loadFromMemory(surface, data.data(), static_cast<uint32_t>(data.size() - 4096), nullptr, 0);
}

namespace {

// Decodes with both error managers pointing back here; true on failure. The surface and the
// mask buffer belong to the caller.
bool decodeJpeg(Decoders *d, ISurface *surface, const uint8_t *data, uint32_t size, const uint8_t *mask,
                uint32_t maskSize, std::unique_ptr<uint8_t[]> *maskBuffer, uint32_t *maskCapacity) {
    if (setjmp(d->imageErrors.jump))
        return true;
    if (setjmp(d->maskErrors.jump))
        return true;
    jpeg_create_decompress(&d->image);
    d->imageCreated = true;
    jpeg_mem_src(&d->image, data, size);
    jpeg_read_header(&d->image, TRUE);
    int components = d->image.num_components;
    bool colour = components == 3;
    if (colour)
        d->image.out_color_space = JCS_EXT_BGRX;
    else if (components == 1)
        d->image.out_color_space = JCS_GRAYSCALE;
    else
        return true;
    if (mask && !colour)
        return true;
    jpeg_calc_output_dimensions(&d->image);
    uint32_t width = d->image.output_width, height = d->image.output_height;
    int format = colour ? (mask ? SURFACE_ARGB32 : SURFACE_RGB32) : SURFACE_ALPHA8;
    if (!isDecodeSizeAllowed(width, height, format))
        return true;

    uint8_t *maskBytes = nullptr;
    if (mask) {
        jpeg_create_decompress(&d->mask);
        d->maskCreated = true;
        jpeg_mem_src(&d->mask, mask, maskSize);
        jpeg_read_header(&d->mask, TRUE);
        jpeg_calc_output_dimensions(&d->mask);
        // The mask must match the image before its buffer is allocated.
        if (d->mask.output_width != width || d->mask.output_height != height || d->mask.output_components != 1)
            return true;
        uint64_t needed = static_cast<uint64_t>(width) * height;
        if (needed > *maskCapacity) {
            maskBuffer->reset(new (std::nothrow) uint8_t[needed]);
            *maskCapacity = *maskBuffer ? static_cast<uint32_t>(needed) : 0;
            if (!*maskBuffer)
                return true;
        }
        maskBytes = maskBuffer->get();
        jpeg_start_decompress(&d->mask);
        while (d->mask.output_scanline < height) {
            JSAMPROW row = maskBytes + static_cast<size_t>(d->mask.output_scanline) * width;
            jpeg_read_scanlines(&d->mask, &row, 1);
        }
        jpeg_finish_decompress(&d->mask);
    }

    jpeg_start_decompress(&d->image);
    if (d->image.output_width != width || d->image.output_height != height)
        return true;
    if (surface->create(static_cast<int>(width), static_cast<int>(height), format, 0))
        return true;
    surface->lock();
    while (d->image.output_scanline < height) {
        uint32_t y = d->image.output_scanline;
        JSAMPROW row = surface->getLine(static_cast<int>(y));
        jpeg_read_scanlines(&d->image, &row, 1);
        if (maskBytes) {
            const uint8_t *alpha = maskBytes + static_cast<size_t>(y) * width;
            for (uint32_t x = 0; x < width; ++x)
                row[x * 4 + 3] = alpha[x];
        }
    }
    jpeg_finish_decompress(&d->image);
    surface->extendEdges();
    return false;
}

} // namespace

bool CJpg::loadFromMemory(std::shared_ptr<ISurface> surface, const uint8_t *data, uint32_t size,
                          const uint8_t *mask, uint32_t maskSize) {
    if (!surface || !data || size <= 1 || data[0] != 0xFF || data[1] != 0xD8)
        return true;
    if (mask && maskSize <= 1)
        return true;
    Decoders decoders;
    setUpErrors(decoders.imageErrors);
    setUpErrors(decoders.maskErrors);
    decoders.image.err = &decoders.imageErrors.base;
    decoders.mask.err = &decoders.maskErrors.base;
    bool failed = decodeJpeg(&decoders, surface.get(), data, size, mask, maskSize, &maskBuffer, &maskCapacity);
    if (decoders.maskCreated)
        jpeg_destroy_decompress(&decoders.mask);
    if (decoders.imageCreated)
        jpeg_destroy_decompress(&decoders.image);
    return failed;
}

namespace {

// Compresses into a fixed buffer; running out of room is an error, never a write past it.
struct FixedDestination {
    jpeg_destination_mgr base;
    uint8_t *buffer;
    uint32_t size;
};

void destinationInit(j_compress_ptr info) {
    auto *dest = reinterpret_cast<FixedDestination *>(info->dest);
    dest->base.next_output_byte = dest->buffer;
    dest->base.free_in_buffer = dest->size;
}
boolean destinationFull(j_compress_ptr info) {
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    return FALSE;
}
void destinationTerm(j_compress_ptr) {}

struct Encoder {
    jpeg_compress_struct info;
    ErrorManager errors;
    FixedDestination destination;
    bool created = false;
};

bool encodeJpeg(Encoder *e, ISurface *surface, int quality) {
    if (setjmp(e->errors.jump))
        return true;
    jpeg_create_compress(&e->info);
    e->created = true;
    e->info.dest = &e->destination.base;
    e->info.image_width = static_cast<JDIMENSION>(surface->getWidth());
    e->info.image_height = static_cast<JDIMENSION>(surface->getHeight());
    // An 8-bit surface has one byte per pixel: it is encoded as gray, never read as four.
    bool gray = surface->getBytesPerPixel() == 1;
    e->info.input_components = gray ? 1 : 4;
    e->info.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(&e->info);
    jpeg_set_quality(&e->info, quality, TRUE);
    jpeg_start_compress(&e->info, TRUE);
    surface->lock();
    while (e->info.next_scanline < e->info.image_height) {
        JSAMPROW row = surface->getLine(static_cast<int>(e->info.next_scanline));
        jpeg_write_scanlines(&e->info, &row, 1);
    }
    jpeg_finish_compress(&e->info);
    return false;
}

} // namespace

uint32_t CJpg::save(std::shared_ptr<ISurface> surface, uint8_t *buffer, uint32_t bufferSize, int quality) {
    if (!surface || !surface->getLine(0) || surface->getWidth() < 1 || surface->getHeight() < 1)
        return 0;
    std::unique_ptr<uint8_t[]> scratch;
    if (!buffer || bufferSize == 0) {
        scratch.reset(new uint8_t[4096]);
        buffer = scratch.get();
        bufferSize = 4096;
    }
    Encoder encoder;
    setUpErrors(encoder.errors);
    encoder.info.err = &encoder.errors.base;
    encoder.destination.base.init_destination = destinationInit;
    encoder.destination.base.empty_output_buffer = destinationFull;
    encoder.destination.base.term_destination = destinationTerm;
    encoder.destination.buffer = buffer;
    encoder.destination.size = bufferSize;
    bool failed = encodeJpeg(&encoder, surface.get(), quality);
    uint32_t written = failed ? 0 : bufferSize - static_cast<uint32_t>(encoder.destination.base.free_in_buffer);
    if (encoder.created)
        jpeg_destroy_compress(&encoder.info);
    return written;
}

} // namespace veltane
