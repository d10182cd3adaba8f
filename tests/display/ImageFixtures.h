// Test images made with libpng and libjpeg directly, independent of the engine's loaders.
#pragma once

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veltane {
namespace test {

// Describes one PNG for makePng. The defaults give a 2 x 2 8-bit RGB image, which needs 12 pixel
// bytes.
struct PngSpec {
    int width = 2;
    int height = 2;
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    std::vector<uint8_t> pixels; // packed rows as libpng expects them
    // Palette and transparency are written as PLTE and tRNS only when non-empty. Transparency
    // entries apply to palette entries in order, so a single entry gives an alpha only to entry 0.
    std::vector<png_color> palette;
    std::vector<uint8_t> transparency;
    std::vector<std::pair<std::string, std::string>> texts; // "tEXt" chunks before "IEND", in this order
};

// This is the libpng write callback. The io pointer is the std::string given to png_set_write_fn,
// and each block libpng produces is appended to it.
inline void appendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<std::string *>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char *>(data), n);
}

// One chunk: big-endian length, type, data and CRC.
inline std::string pngChunk(const char *type, const std::string &data) {
    std::string out;
    uint32_t n = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(n >> shift);
    std::string body = std::string(type, 4) + data;
    out += body;
    // The CRC covers type and data but not the length, as PNG requires. For data "a\0b" the length
    // field is 00 00 00 03.
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(crc >> shift);
    return out;
}

inline std::string makePng(const PngSpec &spec) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to here. Both structs are freed and an empty string is
    // returned rather than a partial file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.transparency.empty())
        png_set_tRNS(png, info, spec.transparency.data(), static_cast<int>(spec.transparency.size()), nullptr);
    png_write_info(png, info);
    // Rows are taken as equal slices of pixels, so pixels must hold exactly height rows for the
    // set width, colour type and depth. Two examples: 2 x 2 RGB at 8 bits gives 12 / 2 = 6 bytes
    // per row, and 2 x 2 gray at 2 bits gives 1 byte per row.
    size_t rowBytes = spec.pixels.size() / spec.height;
    for (int y = 0; y < spec.height; ++y)
        png_write_row(png, spec.pixels.data() + y * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::string texts;
    for (const auto &text : spec.texts)
        texts += pngChunk("tEXt", text.first + std::string(1, '\0') + text.second);
    // The last 12 bytes are the IEND chunk (zero length, type and CRC), so the text chunks go in
    // just before it, in spec order.
    return out.insert(out.size() - 12, texts);
}

// A JPEG of uniform colour (components 1 or 3) at quality 100.
inline std::string makeJpeg(int width, int height, int components, uint8_t r, uint8_t g = 0, uint8_t b = 0) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer itself and sets size when compression finishes.
    // The buffer is released with free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    // in_color_space must be set before jpeg_set_defaults, because the defaults are chosen from
    // it.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * components);
    // For one component only r is used. The same row is written for every scanline, which is what
    // makes the image uniform.
    for (int x = 0; x < width; ++x) {
        row[x * components] = r;
        if (components == 3) {
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = b;
        }
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char *>(buffer), size);
    free(buffer);
    return out;
}

} // namespace test
} // namespace veltane
