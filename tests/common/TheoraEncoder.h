// Makes Ogg Theora videos from BGRA pictures with libtheoraenc, for the tests, the benchmark
// and the sample game's art tool. Pictures are converted to Y'CbCr with the full-range
// (JPEG) equations, chroma averaged over the subsampled block. Header-only, so each of those
// programs takes it without a library of its own.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace veltane::test {

struct TheoraOptions {
    int width = 32; // picture size
    int height = 32;
    int pictureX = 0; // picture offset within the encoded frame (the frame grows to hold it)
    int pictureY = 0;
    uint32_t fpsNumerator = 30;
    uint32_t fpsDenominator = 1;
    th_pixel_fmt format = TH_PF_420;
    int keyframeShift = 6; // at most 1 << shift frames between key frames
    int quality = 63;
    int serial = 1;
    // The colour of the encoded frame outside the picture (B, G, R).
    uint8_t border[3] = {0, 255, 0};
    // False: the second and third headers share their page with the first pictures.
    bool headersOnOwnPages = true;
};

// One Ogg page's bytes.
using OggPage = std::string;

class TheoraEncoder {
public:
    explicit TheoraEncoder(const TheoraOptions &options) : options(options) {
        th_info_init(&info);
        info.frame_width = static_cast<ogg_uint32_t>((options.pictureX + options.width + 15) & ~15);
        info.frame_height = static_cast<ogg_uint32_t>((options.pictureY + options.height + 15) & ~15);
        info.pic_width = static_cast<ogg_uint32_t>(options.width);
        info.pic_height = static_cast<ogg_uint32_t>(options.height);
        info.pic_x = static_cast<ogg_uint32_t>(options.pictureX);
        info.pic_y = static_cast<ogg_uint32_t>(options.pictureY);
        info.fps_numerator = options.fpsNumerator;
        info.fps_denominator = options.fpsDenominator;
        info.aspect_numerator = 1;
        info.aspect_denominator = 1;
        info.colorspace = TH_CS_UNSPECIFIED;
        info.pixel_fmt = options.format;
        info.quality = options.quality;
        info.keyframe_granule_shift = options.keyframeShift;
        encoder = th_encode_alloc(&info);
        ogg_stream_init(&stream, options.serial);
        if (!encoder)
            return;
        th_comment comment;
        th_comment_init(&comment);
        ogg_packet packet;
        // The first header alone on the first page, the others on their own pages.
        bool first = true;
        while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
            ogg_stream_packetin(&stream, &packet);
            if (first)
                flush(headerPages);
            first = false;
        }
        if (options.headersOnOwnPages)
            flush(headerPages);
        th_comment_clear(&comment);
    }
    ~TheoraEncoder() {
        if (encoder)
            th_encode_free(encoder);
        ogg_stream_clear(&stream);
    }
    TheoraEncoder(const TheoraEncoder &) = delete;
    TheoraEncoder &operator=(const TheoraEncoder &) = delete;

    bool ok() const { return encoder != nullptr; }

    // Adds a picture: width x height BGRA pixels, rows packed. last marks the final frame.
    void addFrame(const uint8_t *bgra, bool last) {
        const int fw = static_cast<int>(info.frame_width), fh = static_cast<int>(info.frame_height);
        const int cw = options.format == TH_PF_444 ? fw : fw / 2;
        const int ch = options.format == TH_PF_420 ? fh / 2 : fh;
        std::vector<double> y(static_cast<size_t>(fw) * fh), cb(y.size()), cr(y.size());
        for (int row = 0; row < fh; ++row) {
            for (int x = 0; x < fw; ++x) {
                const int px = x - options.pictureX, py = row - options.pictureY;
                const bool inside = px >= 0 && py >= 0 && px < options.width && py < options.height;
                const uint8_t *p =
                    inside ? bgra + (static_cast<size_t>(py) * options.width + px) * 4 : options.border;
                const double b = p[0], g = p[1], r = p[2];
                const size_t at = static_cast<size_t>(row) * fw + x;
                y[at] = 0.299 * r + 0.587 * g + 0.114 * b;
                cb[at] = 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b;
                cr[at] = 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b;
            }
        }
        std::vector<uint8_t> yPlane(y.size()), cbPlane(static_cast<size_t>(cw) * ch), crPlane(cbPlane.size());
        for (size_t i = 0; i < y.size(); ++i)
            yPlane[i] = toByte(y[i]);
        const int sx = fw / cw, sy = fh / ch;
        for (int row = 0; row < ch; ++row) {
            for (int x = 0; x < cw; ++x) {
                double sumB = 0, sumR = 0;
                for (int dy = 0; dy < sy; ++dy)
                    for (int dx = 0; dx < sx; ++dx) {
                        const size_t at = static_cast<size_t>(row * sy + dy) * fw + x * sx + dx;
                        sumB += cb[at];
                        sumR += cr[at];
                    }
                cbPlane[static_cast<size_t>(row) * cw + x] = toByte(sumB / (sx * sy));
                crPlane[static_cast<size_t>(row) * cw + x] = toByte(sumR / (sx * sy));
            }
        }
        th_ycbcr_buffer buffer;
        buffer[0] = {fw, fh, fw, yPlane.data()};
        buffer[1] = {cw, ch, cw, cbPlane.data()};
        buffer[2] = {cw, ch, cw, crPlane.data()};
        th_encode_ycbcr_in(encoder, buffer);
        ogg_packet packet;
        while (th_encode_packetout(encoder, last ? 1 : 0, &packet) > 0)
            ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        while (ogg_stream_pageout(&stream, &page) > 0)
            dataPages.push_back(pageBytes(page));
        if (last || !options.headersOnOwnPages)
            flush(dataPages);
    }
    // A mask picture: its luma is the alpha given per pixel (width x height bytes).
    void addMaskFrame(const uint8_t *alpha, bool last) {
        std::vector<uint8_t> bgra(static_cast<size_t>(options.width) * options.height * 4);
        for (size_t i = 0; i < bgra.size() / 4; ++i)
            bgra[i * 4] = bgra[i * 4 + 1] = bgra[i * 4 + 2] = alpha[i];
        addFrame(bgra.data(), last);
    }

    // The first page (the stream's beginning), the other header pages, the picture pages.
    const std::vector<OggPage> &getHeaderPages() const { return headerPages; }
    const std::vector<OggPage> &getDataPages() const { return dataPages; }
    // The whole file of a video alone in its Ogg file.
    std::string file() const {
        std::string bytes;
        for (const OggPage &page : headerPages)
            bytes += page;
        for (const OggPage &page : dataPages)
            bytes += page;
        return bytes;
    }

    static OggPage pageBytes(const ogg_page &page) {
        return std::string(reinterpret_cast<const char *>(page.header),
                           static_cast<size_t>(page.header_len)) +
               std::string(reinterpret_cast<const char *>(page.body), static_cast<size_t>(page.body_len));
    }

private:
    static uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }
    void flush(std::vector<OggPage> &pages) {
        ogg_page page;
        while (ogg_stream_flush(&stream, &page) > 0)
            pages.push_back(pageBytes(page));
    }

    TheoraOptions options;
    th_info info;
    th_enc_ctx *encoder = nullptr;
    ogg_stream_state stream;
    std::vector<OggPage> headerPages;
    std::vector<OggPage> dataPages;
};

} // namespace veltane::test
