// Theora video layers: header reading, the decoder thread and its hand-over with the drawing
// thread, and the colour conversion through lookup tables.
#include "media/Theora.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "display/ImageLoader.h"
#include "display/Surface.h"
#include "platform/Clock.h"
#include "resource/File.h"
#include "resource/FileName.h"

namespace veltane {

namespace {

// Y'CbCr to RGB in 16.16 fixed point, one table look-up per term, and a clamp table that
// saves the comparisons.
struct ColourTables {
    int32_t redFromCr[256];
    int32_t blueFromCb[256];
    int32_t greenFromCr[256];
    int32_t greenFromCb[256];
    uint8_t clampStorage[1280];
    const uint8_t *clamp = clampStorage + 512; // index -512..767

    ColourTables() {
        for (int i = 0; i < 256; ++i) {
            const int32_t x = i - 128;
            redFromCr[i] = (x * 91881 + 32768) >> 16;
            blueFromCb[i] = (x * 116130 + 32768) >> 16;
            greenFromCr[i] = -x * 46802;
            greenFromCb[i] = -x * 22553 + 32768;
        }
        for (int i = -512; i < 768; ++i)
            clampStorage[i + 512] = static_cast<uint8_t>(std::min(255, std::max(0, i)));
    }
};

const ColourTables &colourTables() {
    static const ColourTables tables;
    return tables;
}

constexpr uint32_t kHeaderReadBytes = 4096;
constexpr uint32_t kDecodeReadBytes = 65536;

} // namespace

CTheora::CTheora() {
    colourTables();
    ogg_sync_init(&syncState);
    ogg_stream_init(&streamState, 0);
}

CTheora::~CTheora() {
    close();
    ogg_stream_clear(&streamState);
    ogg_sync_clear(&syncState);
}

void CTheora::close() {
    if (!decoder)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    wakeUp.notify_all();
    if (thread.joinable())
        thread.join();
    th_decode_free(decoder);
    decoder = nullptr;
    ogg_stream_reset(&streamState);
    ogg_sync_reset(&syncState);
    mask.reset();
}

bool CTheora::isPlaying() {
    // The thread ends when it has decoded the last frame, before that frame is shown: the
    // video plays on until update closes it.
    return decoder != nullptr;
}

int32_t CTheora::getDecodedFrame() {
    std::lock_guard<std::mutex> lock(mutex);
    return decodedFrame;
}

int32_t CTheora::getTargetFrame() {
    std::lock_guard<std::mutex> lock(mutex);
    return targetFrame;
}

bool CTheora::readHeaders() {
    close();
    if (!file || file->seek(0, 0) != 0)
        return true;
    ogg_sync_reset(&syncState);
    ogg_stream_reset(&streamState);

    th_info info;
    th_comment comment;
    th_info_init(&info);
    th_comment_init(&comment);
    th_setup_info *setup = nullptr;
    int headers = 0;
    bool chosen = false;
    bool broken = false;
    auto release = [&] {
        if (setup)
            th_setup_free(setup);
        setup = nullptr;
        th_comment_clear(&comment);
        th_info_clear(&info);
    };

    while (headers < 3 && !broken) {
        char *buffer = ogg_sync_buffer(&syncState, kHeaderReadBytes);
        const uint32_t bytes = buffer ? file->read(buffer, kHeaderReadBytes) : 0;
        if (bytes == 0)
            break;
        ogg_sync_wrote(&syncState, static_cast<long>(bytes));
        ogg_page page;
        int result;
        while (!broken && (result = ogg_sync_pageout(&syncState, &page)) != 0) {
            if (result < 0)
                continue;
            if (!chosen) {
                // The video is the first stream whose first packet the decoder takes for a
                // Theora header; the other streams (audio, subtitles) are passed over.
                if (!ogg_page_bos(&page))
                    continue;
                ogg_stream_reset_serialno(&streamState, ogg_page_serialno(&page));
                ogg_stream_pagein(&streamState, &page);
                ogg_packet packet;
                if (ogg_stream_packetout(&streamState, &packet) != 1)
                    continue;
                if (th_decode_headerin(&info, &comment, &setup, &packet) <= 0) {
                    release();
                    th_info_init(&info);
                    th_comment_init(&comment);
                    continue;
                }
                chosen = true;
                headers = 1;
            } else {
                // Pages of other streams are refused by their serial number.
                ogg_stream_pagein(&streamState, &page);
            }
            // Only the header packets are taken: the first picture stays in the stream for
            // the decoder thread.
            while (headers < 3) {
                ogg_packet packet;
                const int got = ogg_stream_packetout(&streamState, &packet);
                if (got == 0)
                    break;
                if (got < 0)
                    continue;
                if (th_decode_headerin(&info, &comment, &setup, &packet) > 0) {
                    ++headers;
                } else {
                    // A picture before the last header, or a damaged header.
                    broken = true;
                    break;
                }
            }
        }
    }
    if (headers < 3 || broken) {
        release();
        return true;
    }

    // A frame rate of 0 has no frame duration; sizes beyond the surface caps (or, opened for
    // marked work, its bound) are refused before the decoder allocates its frame buffers.
    const bool usable = info.fps_numerator != 0 && info.fps_denominator != 0 && info.pic_width > 0 &&
                        info.pic_height > 0 && info.pic_x + info.pic_width <= info.frame_width &&
                        info.pic_y + info.pic_height <= info.frame_height &&
                        isDecodeSizeAllowed(info.frame_width, info.frame_height, SURFACE_ARGB32);
    // The conversion reads 4:2:0 pictures; a mask reads luma only and takes any format.
    if (!usable || (targetSurface && info.pixel_fmt != TH_PF_420)) {
        release();
        return true;
    }
    if (targetSurface && targetSurface->create(static_cast<int>(info.pic_width),
                                               static_cast<int>(info.pic_height), SURFACE_ARGB32, 0)) {
        release();
        return true;
    }
    pictureX = static_cast<int32_t>(info.pic_x);
    pictureY = static_cast<int32_t>(info.pic_y);
    pictureWidth = static_cast<int32_t>(info.pic_width);
    pictureHeight = static_cast<int32_t>(info.pic_height);
    const float frameRate = static_cast<float>(info.fps_numerator) / static_cast<float>(info.fps_denominator);
    msPerFrame = 1000.0f / frameRate;
    // A skip goes at most one second of frames ahead (and never further than 1000 frames,
    // which a damaged frame rate would otherwise make the decoder drop at every update).
    skipLimit = static_cast<int32_t>(std::min(std::ceil(static_cast<double>(frameRate)), 1000.0));

    decoder = th_decode_alloc(&info, setup);
    release();
    return decoder == nullptr;
}

bool CTheora::open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> videoFile, bool loopPlayback) {
    targetSurface = std::move(target);
    file = std::move(videoFile);
    loop = loopPlayback;
    if (readHeaders())
        return true;

    // The mask: the same name with "_m" before the extension, beside the video.
    std::shared_ptr<CFile> maskFile = file->clone(false);
    CFileName name(file->getName());
    if (maskFile && !maskFile->open(name.getPathWithoutExtension() + "_m." + name.getExtension())) {
        auto candidate = std::make_shared<CTheora>();
        candidate->file = std::move(maskFile);
        candidate->loop = loop;
        // A mask of another size would be read past its picture.
        if (!candidate->readHeaders() && candidate->pictureWidth == pictureWidth &&
            candidate->pictureHeight == pictureHeight) {
            candidate->start();
            mask = std::move(candidate);
        }
    }
    start();
    return false;
}

void CTheora::start() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = false;
        decodedFrame = -1;
        targetFrame = 0;
    }
    newFrame = false;
    hasPicture = false;
    startTime = 0;
    thread = std::thread(&CTheora::decodeThread, this);
}

void CTheora::decodeThread() {
    bool skipping = false;
    // Whether the current pass through the file has counted a frame: a looping file
    // without one would otherwise be read again and again.
    bool countedThisPass = false;
    for (;;) {
        ogg_packet packet;
        if (ogg_stream_packetout(&streamState, &packet) == 1) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wakeUp.wait(lock, [this] { return decodedFrame < targetFrame || ended; });
                if (ended)
                    return;
                if (targetFrame - decodedFrame > 1)
                    skipping = true;
            }
            const bool header = packet.bytes > 0 && packet.packet[0] >= 0x80;
            const bool keyFrame = packet.bytes > 0 && (packet.packet[0] & 0x40) == 0;
            if (!skipping || header || keyFrame) {
                if (packet.granulepos >= 0) {
                    ogg_int64_t position = packet.granulepos;
                    th_decode_ctl(decoder, TH_DECCTL_SET_GRANPOS, &position, sizeof position);
                }
                const int result = th_decode_packetin(decoder, &packet, nullptr);
                // Rejected packets (among them the headers met again after a loop) are not
                // frames.
                if (result != 0 && result != TH_DUPFRAME)
                    continue;
                newFrame = result == 0;
                if (result == 0)
                    hasPicture = true;
                skipping = false;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++decodedFrame;
            }
            wakeUp.notify_all();
            countedThisPass = true;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ended)
                return;
        }
        // Pages already in the sync buffer come before more of the file.
        ogg_page page;
        const int paged = ogg_sync_pageout(&syncState, &page);
        if (paged > 0) {
            ogg_stream_pagein(&streamState, &page);
            continue;
        }
        if (paged < 0)
            continue;
        char *buffer = ogg_sync_buffer(&syncState, kDecodeReadBytes);
        const uint32_t bytes = buffer ? file->read(buffer, kDecodeReadBytes) : 0;
        if (bytes > 0) {
            ogg_sync_wrote(&syncState, static_cast<long>(bytes));
            continue;
        }
        if (!loop || !countedThisPass || file->seek(0, 0) != 0) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ended = true;
            }
            wakeUp.notify_all();
            return;
        }
        // From the start again; the frame numbers go on counting.
        countedThisPass = false;
        ogg_stream_reset(&streamState);
        ogg_sync_reset(&syncState);
    }
}

bool CTheora::waitForFrame(int32_t frame) {
    std::unique_lock<std::mutex> lock(mutex);
    wakeUp.wait(lock, [this, frame] { return decodedFrame >= frame || ended; });
    return ended;
}

bool CTheora::update() {
    if (!decoder)
        return false;
    // Only this thread changes the target frame, so it reads it without the lock.
    const int32_t target = targetFrame;
    if (waitForFrame(target) && getDecodedFrame() < target) {
        close();
        // Last: the callback may end this object's life.
        std::function<void()> callback = endCallback;
        if (callback)
            callback();
        return false;
    }
    if (startTime == 0)
        startTime = platform::getTimeMs();
    if (mask)
        mask->waitForFrame(target);
    const bool changed = hasPicture && (newFrame || (mask && mask->newFrame));
    if (changed) {
        convertPicture();
        newFrame = false;
        if (mask)
            mask->newFrame = false;
    }

    // The next frame: one on from this one, or further when the picture lags the clock by
    // more than the delay margin (a second of frames at most).
    const uint32_t elapsed = platform::getTimeMs() - startTime;
    const float due = std::floor(static_cast<float>(elapsed) / msPerFrame);
    const int64_t dueFrame = due >= static_cast<float>(std::numeric_limits<int32_t>::max())
                                 ? std::numeric_limits<int32_t>::max()
                                 : static_cast<int64_t>(due);
    const int64_t diff = dueFrame - target;
    if (diff < 0)
        return changed;
    int64_t next = static_cast<int64_t>(target) + 1;
    if (diff > 0 && delayMargin >= 0 &&
        static_cast<float>(diff) * msPerFrame > static_cast<float>(delayMargin))
        next += std::min<int64_t>(diff, skipLimit);
    next = std::min<int64_t>(next, std::numeric_limits<int32_t>::max());
    {
        std::lock_guard<std::mutex> lock(mutex);
        targetFrame = static_cast<int32_t>(next);
    }
    wakeUp.notify_all();
    if (mask) {
        {
            std::lock_guard<std::mutex> lock(mask->mutex);
            mask->targetFrame = static_cast<int32_t>(next);
        }
        mask->wakeUp.notify_all();
    }
    return changed;
}

void CTheora::convertPicture() {
    if (!targetSurface)
        return;
    th_ycbcr_buffer picture;
    if (th_decode_ycbcr_out(decoder, picture) != 0)
        return;
    targetSurface->lock();
    const int width = std::min(targetSurface->getWidth(), pictureWidth);
    const int height = std::min(targetSurface->getHeight(), pictureHeight);
    // The decoder's planes hold the whole frame; the picture lies at its offset.
    if (picture[0].width < pictureX + width || picture[0].height < pictureY + height)
        return;
    th_ycbcr_buffer maskPicture;
    const bool masked = mask && mask->hasPicture && th_decode_ycbcr_out(mask->decoder, maskPicture) == 0 &&
                        maskPicture[0].width >= mask->pictureX + width &&
                        maskPicture[0].height >= mask->pictureY + height;

    // The tables in locals: the byte stores below could otherwise alias them, and every
    // pixel would read them again.
    const ColourTables &t = colourTables();
    const uint8_t *const clamp = t.clamp;
    const int32_t *const blueFromCb = t.blueFromCb;
    const int32_t *const redFromCr = t.redFromCr;
    const int32_t *const greenFromCb = t.greenFromCb;
    const int32_t *const greenFromCr = t.greenFromCr;
    for (int row = 0; row < height; ++row) {
        uint8_t *out = targetSurface->getLine(row);
        if (!out)
            return;
        const int sourceRow = pictureY + row;
        const uint8_t *luma =
            picture[0].data + static_cast<ptrdiff_t>(sourceRow) * picture[0].stride + pictureX;
        const uint8_t *cb = picture[1].data + static_cast<ptrdiff_t>(sourceRow >> 1) * picture[1].stride;
        const uint8_t *cr = picture[2].data + static_cast<ptrdiff_t>(sourceRow >> 1) * picture[2].stride;
        const uint8_t *alpha = nullptr;
        if (masked)
            alpha = maskPicture[0].data +
                    static_cast<ptrdiff_t>(mask->pictureY + row) * maskPicture[0].stride + mask->pictureX;
        // Two neighbouring pixels share their chroma sample: its three terms are looked up
        // once. The pixels up to the next even source column use the same sample.
        int x = 0;
        while (x < width) {
            const int column = (pictureX + x) >> 1;
            const int u = cb[column];
            const int v = cr[column];
            const int blue = blueFromCb[u];
            const int green = (greenFromCb[u] + greenFromCr[v]) >> 16;
            const int red = redFromCr[v];
            const int end = std::min(width, x + (((pictureX + x) & 1) ? 1 : 2));
            for (; x < end; ++x) {
                const int y = luma[x];
                const uint32_t pixel = static_cast<uint32_t>(clamp[y + blue]) |
                                       static_cast<uint32_t>(clamp[y + green]) << 8 |
                                       static_cast<uint32_t>(clamp[y + red]) << 16 |
                                       static_cast<uint32_t>(alpha ? alpha[x] : 255) << 24;
                std::memcpy(out + static_cast<ptrdiff_t>(x) * 4, &pixel, 4);
            }
        }
    }
    ++convertedPictures;
}

} // namespace veltane
