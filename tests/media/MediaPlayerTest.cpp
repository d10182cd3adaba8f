// The full-window media player's gate of pictures: every picture size is asked of the owner
// before any pixel of it is made, the size the stream declares first and again whenever the
// stream changes its size while it plays.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "media/VideoFiles.h"
#include "platform/Clock.h"
#include "platform/MediaPlayer.h"

namespace veltane::test {
namespace {

namespace fs = std::filesystem;

// An MPEG transport stream whose video is 64 x 32 for ten pictures, then 128 x 64 for ten more
// (two files of the muxer one after the other, as a broadcast that changes its size).
std::string writeVideoThatGrows(const std::string &folder) {
    VideoFileSpec small;
    small.container = "mpegts";
    small.videoCodec = "mpeg2video";
    small.audioCodec = "";
    VideoFileSpec large = small;
    large.width = 128;
    large.height = 64;
    const std::string path = folder + "/grows.ts";
    if (writeVideoFile(folder + "/small.ts", small) || writeVideoFile(folder + "/large.ts", large))
        return std::string();
    FILE *out = std::fopen(path.c_str(), "wb");
    for (const char *part : {"/small.ts", "/large.ts"}) {
        FILE *in = std::fopen((folder + part).c_str(), "rb");
        char buffer[4096];
        for (size_t got; in && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            std::fwrite(buffer, 1, got, out);
        if (in)
            std::fclose(in);
    }
    std::fclose(out);
    return path;
}

TEST(MediaPlayerTest, EveryPictureSizeIsAskedBeforeItsPixelsAreMadeAndARefusalEndsTheVideo) {
    char pattern[] = "/tmp/veltane-media-player-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string path = writeVideoThatGrows(folder);
    ASSERT_FALSE(path.empty());
    const struct {
        const char *name;
        bool probeWithoutDecoding;
        int refusedSize; // 1: the first size asked, 2: the second; 0: none
    } cases[] = {
        {"all allowed", false, 0},        {"all allowed, the probe decoding nothing", true, 0},
        {"the first refused", false, 1},  {"the first refused, the probe decoding nothing", true, 1},
        {"the larger refused", false, 2}, {"the larger refused, the probe decoding nothing", true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, int>> asked;
        std::vector<uint64_t> heldBytes;
        platform::CMediaPlayer player;
        const auto limitsFor = [&](const std::string &openedRealPath) {
            EXPECT_EQ(fs::path(openedRealPath), fs::canonical(path));
            platform::CMediaPlayer::PictureLimits limits;
            limits.probeWithoutDecoding = c.probeWithoutDecoding;
            limits.admit = [&](int32_t width, int32_t height, uint64_t bytes) {
                if (asked.empty() || asked.back() != std::make_pair(width, height)) {
                    asked.emplace_back(width, height);
                    heldBytes.push_back(bytes);
                }
                return static_cast<int>(asked.size()) != c.refusedSize;
            };
            return limits;
        };
        platform::setTestTimeMs(1000);
        const bool failed = player.open(path, nullptr, limitsFor);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), std::make_pair(64, 32));
        EXPECT_GE(heldBytes.front(), 64u * 32u * 4u);
        if (c.refusedSize == 1) {
            EXPECT_TRUE(failed);
            EXPECT_FALSE(player.isOpen());
            continue;
        }
        ASSERT_FALSE(failed);
        player.run();
        // A second of the clock at most: twenty pictures take 800 ms.
        int32_t event = 0;
        bool ended = false;
        int largestShown = 0;
        int endedAtMs = 0;
        for (int frame = 1; frame <= 70 && !ended; ++frame) {
            platform::advanceTestTimeMs(16);
            endedAtMs = frame * 16;
            player.update();
            int width = 0, height = 0, pitch = 0;
            if (player.getPicture(width, height, pitch))
                largestShown = std::max(largestShown, width);
            ended = player.getEvent(event);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(event, platform::CMediaPlayer::EVENT_COMPLETE);
        ASSERT_EQ(asked.size(), 2u) << "asked again when the size changed";
        EXPECT_EQ(asked.back(), std::make_pair(128, 64));
        EXPECT_GT(heldBytes.back(), heldBytes.front());
        EXPECT_EQ(largestShown, c.refusedSize == 2 ? 64 : 128);
        EXPECT_EQ(player.getVideoWidth(), c.refusedSize == 2 ? 64 : 128);
        // Refused, the video ends with the pictures before the change (400 ms), not its own end.
        if (c.refusedSize == 2) {
            EXPECT_LT(endedAtMs, 600);
        }
    }
    platform::clearTestTimeMs();
    fs::remove_all(folder);
}

} // namespace
} // namespace veltane::test
