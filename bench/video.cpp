// Theora video layers: a 1280x720 video with its mask decoded into a surface by the engine
// (two decoder threads and the BGRA conversion on the drawing thread), beside libtheora's own
// decode loop over the same two files on one thread. Rounds alternate; the best of each is
// printed as frames per second of wall time and as process CPU time per frame (the engine's
// work is spread over three threads, so thread CPU time would hide most of it), with the
// ratio and its aim (the anchor only decodes; the engine also converts every picture). The engine's clock is
// stepped one frame per update, so every update converts a picture.
// Then the same video played over the whole window by the game's own video tag's player (the
// FFmpeg libraries on the main thread, each picture through the gate of decoded pictures and
// converted to BGRA), the clock stepped alike: its best CPU time per frame.
#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/common/TheoraEncoder.h"
#include "display/Surface.h"
#include "media/Theora.h"
#include "media/Video.h"
#include "platform/Clock.h"
#include "platform/OsPath.h"
#include "resource/File.h"
#include "trust/MarkedSpending.h"

using namespace veltane;

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 60;

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A picture that moves from frame to frame, and its mask (a moving band of alpha).
std::string makeVideo(bool mask) {
    test::TheoraOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.quality = 40;
    test::TheoraEncoder encoder(options);
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<uint8_t> alpha(static_cast<size_t>(kWidth) * kHeight);
    for (int i = 0; i < kFrames; ++i) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t *p = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
                p[0] = static_cast<uint8_t>(x / 5 + i * 3);
                p[1] = static_cast<uint8_t>(y / 3 + i);
                p[2] = static_cast<uint8_t>((x + y) / 8 - i * 2);
                p[3] = 255;
                alpha[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>((x + i * 16) % 256);
            }
        if (mask)
            encoder.addMaskFrame(alpha.data(), i + 1 == kFrames);
        else
            encoder.addFrame(bgra.data(), i + 1 == kFrames);
    }
    return encoder.file();
}

// The engine: open the video (its mask beside it) and update once per frame of the clock.
bool engineRound(double &cpu, double &wall) {
    CTheora video;
    auto surface = makeSurface();
    std::shared_ptr<CFile> file = makeFile();
    if (file->open("clip.ogv"))
        return false;
    const double cpuStart = processCpuSeconds(), wallStart = wallSeconds();
    if (video.open(surface, file, false) || !video.hasMask())
        return false;
    for (int i = 0; i < kFrames; ++i) {
        platform::setTestTimeMs(10000 + static_cast<uint32_t>(i * 100 / 3) + 1);
        video.update();
    }
    video.close();
    cpu = processCpuSeconds() - cpuStart;
    wall = wallSeconds() - wallStart;
    return video.getConvertedPictures() >= kFrames - 1;
}

// The full-window player of the game's own video tag over the same video, without its mask.
bool fullWindowRound(double &cpu, double &wall) {
    CVideo video(nullptr);
    platform::setTestTimeMs(10000);
    const double cpuStart = processCpuSeconds(), wallStart = wallSeconds();
    if (video.open("clip.ogv", 1000, 0, false, std::make_shared<trust::CMarkedSpending>()))
        return false;
    for (int i = 0; i < kFrames; ++i) {
        platform::setTestTimeMs(10000 + static_cast<uint32_t>(i * 100 / 3) + 1);
        video.update();
    }
    video.close();
    cpu = processCpuSeconds() - cpuStart;
    wall = wallSeconds() - wallStart;
    return true;
}

// libtheora alone: every packet of both files decoded and its picture fetched.
void decodeAll(const std::string &bytes) {
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    th_info info;
    th_comment comment;
    th_info_init(&info);
    th_comment_init(&comment);
    th_setup_info *setup = nullptr;
    th_dec_ctx *decoder = nullptr;
    bool started = false;
    char *buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            if (!decoder) {
                if (th_decode_headerin(&info, &comment, &setup, &packet) > 0)
                    continue;
                decoder = th_decode_alloc(&info, setup);
            }
            if (decoder && th_decode_packetin(decoder, &packet, nullptr) == 0) {
                th_ycbcr_buffer picture;
                th_decode_ycbcr_out(decoder, picture);
            }
        }
    }
    th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    if (started)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
}

} // namespace

int main() {
    char pattern[] = "/tmp/veltane-bench-video-XXXXXX";
    const char *folder = mkdtemp(pattern);
    if (!folder)
        return 1;
    platform::setGameDataFolder(folder);
    const std::string video = makeVideo(false), mask = makeVideo(true);
    std::ofstream(std::string(folder) + "/clip.ogv", std::ios::binary) << video;
    std::ofstream(std::string(folder) + "/clip_m.ogv", std::ios::binary) << mask;

    double bestEngineCpu = 1e9, bestEngineWall = 1e9, bestPlainCpu = 1e9;
    double bestWindowCpu = 1e9, bestWindowWall = 1e9;
    for (int round = 0; round < 5; ++round) {
        double cpu = 0, wall = 0;
        if (!engineRound(cpu, wall)) {
            std::printf("video: the engine's round failed\n");
            return 1;
        }
        bestEngineCpu = std::min(bestEngineCpu, cpu);
        bestEngineWall = std::min(bestEngineWall, wall);
        const double start = processCpuSeconds();
        decodeAll(video);
        decodeAll(mask);
        bestPlainCpu = std::min(bestPlainCpu, processCpuSeconds() - start);
        if (!fullWindowRound(cpu, wall)) {
            std::printf("video: the full-window round failed\n");
            return 1;
        }
        bestWindowCpu = std::min(bestWindowCpu, cpu);
        bestWindowWall = std::min(bestWindowWall, wall);
    }
    platform::clearTestTimeMs();
    std::filesystem::remove_all(folder);
    std::printf("video 1280x720 with mask, %d frames: engine %.0f fps (wall), %.2f ms CPU per frame; "
                "libtheora decode alone %.2f ms CPU per frame; ratio %.2f (aim < 2: the engine also converts "
                "every picture; and 60 fps or more)\n",
                kFrames, kFrames / bestEngineWall, bestEngineCpu * 1000.0 / kFrames,
                bestPlainCpu * 1000.0 / kFrames, bestEngineCpu / bestPlainCpu);
    std::printf("full-window video 1280x720, %d frames: %.0f fps (wall), %.2f ms CPU per frame\n", kFrames,
                kFrames / bestWindowWall, bestWindowCpu * 1000.0 / kFrames);
    return 0;
}
