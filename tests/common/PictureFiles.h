// Files that hold pictures in the engine's other containers, for the tests of what decoding
// them may cost: frame animations ("MJA"), pre-rendered fonts whose every character is one
// picture, and Theora videos whose header declares another frame size than they hold.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/TheoraEncoder.h"

namespace veltane::test {

// One frame of an animation: its JPEG, and the JPEG of its mask ("" without masks).
struct MjaFrame {
    std::string jpeg;
    std::string mask;
};

// An "MJA" file of those frames at fps frames a second (with masks when the first frame has one).
inline std::string mjaFile(uint32_t fps, const std::vector<MjaFrame> &frames) {
    const bool masks = !frames.empty() && !frames[0].mask.empty();
    std::string out = {'M', 'J', 'A', static_cast<char>(masks ? 1 : 0)};
    const auto put32 = [&out](size_t value) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put32(fps);
    for (const MjaFrame &frame : frames) {
        put32(frame.jpeg.size());
        out += frame.jpeg;
        if (masks) {
            put32(frame.mask.size());
            out += frame.mask;
        }
    }
    return out;
}

// The entries of an "rft0" font's directory (its fixed code ranges).
constexpr size_t kRft0Entries = 94 + 63 + 7868 + 2661 + 2493;

// An "rft0" font whose every character is the one picture image (a PNG): the file stays as
// small as the picture's file however many characters a text draws from it.
inline std::string rftOfOnePicture(const std::string &image) {
    std::string out("rft0", 4);
    const size_t at = 4 + 8 * kRft0Entries;
    for (size_t i = 0; i < kRft0Entries; ++i)
        for (const size_t value : {at, image.size()})
            for (int shift = 0; shift < 32; shift += 8)
                out += static_cast<char>((value >> shift) & 0xFF);
    return out + image;
}

// A Theora video of a few 32 x 32 pictures whose first header declares a frame of
// frameWidth x frameHeight (multiples of 16): a decoder that believed it would make frames of
// that size. The page's checksum is made anew, so that the header reads as written.
inline std::string theoraDeclaringFrame(uint32_t frameWidth, uint32_t frameHeight) {
    TheoraEncoder encoder((TheoraOptions()));
    const std::vector<uint8_t> picture(32 * 32 * 4, 0x80);
    for (int i = 0; i < 3; ++i)
        encoder.addFrame(picture.data(), i == 2);
    std::vector<OggPage> headers = encoder.getHeaderPages();
    // The first page holds the identification header alone: "\x80theora", the version, then
    // the frame's width and height in macroblocks (16 bits each, big-endian).
    OggPage &first = headers.at(0);
    const size_t body = 27 + static_cast<uint8_t>(first[26]);
    for (const auto &[offset, value] :
         {std::pair<size_t, uint32_t>{10, frameWidth / 16}, {12, frameHeight / 16}}) {
        first[body + offset] = static_cast<char>(value >> 8);
        first[body + offset + 1] = static_cast<char>(value & 0xFF);
    }
    ogg_page page;
    page.header = reinterpret_cast<unsigned char *>(&first[0]);
    page.header_len = static_cast<long>(body);
    page.body = reinterpret_cast<unsigned char *>(&first[body]);
    page.body_len = static_cast<long>(first.size() - body);
    ogg_page_checksum_set(&page);
    std::string file;
    for (const OggPage &header : headers)
        file += header;
    for (const OggPage &data : encoder.getDataPages())
        file += data;
    return file;
}

} // namespace veltane::test
