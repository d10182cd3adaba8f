// A PNG of one colour in any size, written without ever holding its pixels: a picture whose
// file stays small however many pixels its header declares (and that decodes whole).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veltane::test {

// width x height pixels of grey level value (8-bit greyscale), or of the opaque colour
// value, value, value (8-bit RGB) when rgb is set.
inline std::string oneColourPng(uint32_t width, uint32_t height, uint8_t value, bool rgb = false) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    const auto put32 = [](std::string &out, uint32_t number) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((number >> shift) & 0xFF);
    };
    const auto chunk = [&](const char *type, const std::string &data) {
        put32(png, static_cast<uint32_t>(data.size()));
        const std::string body = std::string(type, 4) + data;
        png += body;
        put32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()),
                                               static_cast<uInt>(body.size()))));
    };
    std::string header;
    put32(header, width);
    put32(header, height);
    header += std::string("\x08", 1);                // bit depth
    header += std::string(rgb ? "\x02" : "\x00", 1); // colour type
    header += std::string("\0\0\0", 3);              // compression, filter, interlace
    chunk("IHDR", header);

    // Each row is a filter byte (none) and its pixels; they are deflated one at a time.
    std::vector<uint8_t> row(1 + static_cast<size_t>(width) * (rgb ? 3 : 1), value);
    row[0] = 0;
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string compressed;
    std::vector<uint8_t> out(1 << 16);
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : row.data();
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int result;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char *>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&z);
    chunk("IDAT", compressed);
    chunk("IEND", std::string());
    return png;
}

} // namespace veltane::test
