// Theora video layers on generated videos: pictures and mask alpha against their sources,
// the frame pacing on a settable clock, looping and the end, catching up after a pause, and
// the files that do not open. Every suite here runs decoder threads.
#include "media/Theora.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/TempFolder.h"
#include "common/TheoraEncoder.h"
#include "display/Surface.h"
#include "platform/Clock.h"
#include "resource/File.h"

namespace veltane::test {
namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 32;

// Picture i: a left block and the rest in colours that change with i (edges on block lines,
// so the lossy codec keeps the colours within a few steps).
std::vector<uint8_t> picture(int i, int width = kWidth, int height = kHeight) {
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
            const bool left = x < 16;
            p[0] = static_cast<uint8_t>(left ? 40 + 30 * (i % 6) : 220 - 25 * (i % 6));
            p[1] = static_cast<uint8_t>(left ? 200 - 20 * (i % 6) : 60 + 15 * (i % 6));
            p[2] = static_cast<uint8_t>(left ? 90 : 30 + 35 * (i % 6));
            p[3] = 255;
        }
    return bgra;
}

// The mask's alpha for picture i: the top and the bottom half.
std::vector<uint8_t> alphaOf(int i, int width = kWidth, int height = kHeight) {
    std::vector<uint8_t> alpha(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(y < height / 2 ? 30 + 40 * (i % 6) : 240 - 35 * (i % 6));
    return alpha;
}

// A video of `frames` pictures (or their masks) alone in its file.
std::string encode(const TheoraOptions &options, int frames, bool asMask = false) {
    TheoraEncoder encoder(options);
    EXPECT_TRUE(encoder.ok());
    for (int i = 0; i < frames; ++i) {
        if (asMask)
            encoder.addMaskFrame(alphaOf(i, options.width, options.height).data(), i + 1 == frames);
        else
            encoder.addFrame(picture(i, options.width, options.height).data(), i + 1 == frames);
    }
    return encoder.file();
}

// Pages of a stream that is not Theora (its first packet starts with 1, as audio headers do).
std::vector<OggPage> otherStreamPages() {
    ogg_stream_state stream;
    ogg_stream_init(&stream, 77);
    std::vector<OggPage> pages;
    const char *contents[] = {"\x01"
                              "other stream header",
                              "some data"};
    for (int i = 0; i < 2; ++i) {
        ogg_packet packet{};
        packet.packet = reinterpret_cast<unsigned char *>(const_cast<char *>(contents[i]));
        packet.bytes = static_cast<long>(std::string(contents[i]).size());
        packet.b_o_s = i == 0;
        packet.packetno = i;
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        while (ogg_stream_flush(&stream, &page) > 0)
            pages.push_back(TheoraEncoder::pageBytes(page));
    }
    ogg_stream_clear(&stream);
    return pages;
}

// Whether the surface shows picture i (and the mask's alpha, or 255) within 8 per channel.
::testing::AssertionResult shows(ISurface &surface, int i, bool masked) {
    if (surface.getWidth() != kWidth || surface.getHeight() != kHeight ||
        surface.getFormat() != SURFACE_ARGB32)
        return ::testing::AssertionFailure()
               << "surface " << surface.getWidth() << "x" << surface.getHeight();
    const std::vector<uint8_t> expected = picture(i);
    const std::vector<uint8_t> alpha = alphaOf(i);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t *got = surface.getLine(y) + x * 4;
            const uint8_t *want = &expected[(static_cast<size_t>(y) * kWidth + x) * 4];
            const int wantAlpha = masked ? alpha[static_cast<size_t>(y) * kWidth + x] : 255;
            for (int c = 0; c < 4; ++c) {
                const int w = c < 3 ? want[c] : wantAlpha;
                if (std::abs(got[c] - w) > 8)
                    return ::testing::AssertionFailure()
                           << "picture " << i << " at (" << x << "," << y << ") channel " << c << ": "
                           << int(got[c]) << " instead of " << w;
            }
        }
    return ::testing::AssertionSuccess();
}

class TheoraThreadTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setTestTimeMs(kStart); }
    void TearDown() override { platform::clearTestTimeMs(); }

    // Opens a file of the temporary folder; false on success, as open is.
    bool open(const std::string &name, bool loop = false) {
        surface = makeSurface();
        video = std::make_shared<CTheora>();
        video->setEndCallback([this] { ++ends; });
        std::shared_ptr<CFile> file = makeFile();
        if (file->open(name))
            return true;
        return video->open(surface, file, loop);
    }
    // One update with the clock at ms after the start.
    void updateAt(uint32_t ms) {
        platform::setTestTimeMs(kStart + ms);
        video->update();
    }

    static constexpr uint32_t kStart = 5000;
    testing::TempFolder folder;
    std::shared_ptr<CSurface> surface;
    std::shared_ptr<CTheora> video;
    int ends = 0;
};

TEST_F(TheoraThreadTest, EveryPictureAndItsMaskMatchTheSource) {
    const TheoraOptions plain;
    TheoraOptions offset;
    offset.pictureX = 16;
    offset.pictureY = 16;
    TheoraOptions sharedPage;
    sharedPage.headersOnOwnPages = false;
    const std::vector<OggPage> other = otherStreamPages();
    TheoraEncoder beside(plain);
    for (int i = 0; i < 4; ++i)
        beside.addFrame(picture(i).data(), i == 3);
    const std::vector<OggPage> &headers = beside.getHeaderPages();
    auto join = [](const std::vector<OggPage> &pages) {
        std::string bytes;
        for (const OggPage &page : pages)
            bytes += page;
        return bytes;
    };
    const std::string pictures = join(beside.getDataPages());
    const std::string laterHeaders = join(std::vector<OggPage>(headers.begin() + 1, headers.end()));

    struct Case {
        const char *name;
        std::string video;
        bool masked;
    } cases[] = {
        {"alone", encode(plain, 4), false},
        {"with a mask", encode(plain, 4), true},
        {"picture inside a larger frame", encode(offset, 4), false},
        {"headers sharing a page with the first picture", encode(sharedPage, 4), false},
        // Ogg puts every stream's first page first: the video's, then another stream's...
        {"another stream after the video", headers[0] + other[0] + laterHeaders + other[1] + pictures, false},
        // ...or the other way round.
        {"another stream before the video", other[0] + headers[0] + laterHeaders + other[1] + pictures, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("clip.ogv", c.video);
        std::remove(folder.osPath("clip_m.ogv").c_str());
        if (c.masked)
            folder.write("clip_m.ogv", encode(plain, 4, true));
        ASSERT_FALSE(open("clip.ogv"));
        EXPECT_EQ(video->hasMask(), c.masked);
        // 34 ms apart at 30 frames per second: every update shows the next picture.
        for (int i = 0; i < 4; ++i) {
            updateAt(static_cast<uint32_t>(34 * i));
            EXPECT_TRUE(shows(*surface, i, c.masked));
        }
        video.reset();
    }
}

// On a 60 Hz frame loop (steps of 16 and 17 ms, a millisecond behind the first frame), a 30
// frames-per-second video with its mask converts a picture in every second update; the first
// two come at once, as the first update already names the next frame.
TEST_F(TheoraThreadTest, ThirtyFramesPerSecondOnSixtyHertzConvertEverySecondUpdate) {
    folder.write("clip.ogv", encode(TheoraOptions(), 24));
    folder.write("clip_m.ogv", encode(TheoraOptions(), 24, true));
    ASSERT_FALSE(open("clip.ogv"));
    updateAt(0);
    EXPECT_EQ(video->getConvertedPictures(), 1u);
    std::string pattern;
    for (int k = 1; k <= 20; ++k) {
        const uint32_t before = video->getConvertedPictures();
        updateAt(1 + static_cast<uint32_t>(k * 50 / 3));
        pattern += video->getConvertedPictures() > before ? 'x' : '.';
    }
    EXPECT_EQ(pattern, "x.x.x.x.x.x.x.x.x.x.");
    EXPECT_TRUE(shows(*surface, 10, true));
}

TEST_F(TheoraThreadTest, AVideoEndsOnceWhileALoopingOneStartsAgain) {
    folder.write("clip.ogv", encode(TheoraOptions(), 3));

    ASSERT_FALSE(open("clip.ogv"));
    for (int i = 0; i < 6; ++i)
        updateAt(static_cast<uint32_t>(34 * i));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(video->isPlaying());
    // Closed: later updates do nothing, and the last picture stays.
    updateAt(400);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(shows(*surface, 2, false));

    // The header packets met again at the start are passed over: frame 3 is picture 0.
    ends = 0;
    ASSERT_FALSE(open("clip.ogv", true));
    for (int i = 0; i < 10; ++i) {
        updateAt(static_cast<uint32_t>(34 * i));
        EXPECT_TRUE(shows(*surface, i % 3, false)) << "update " << i;
    }
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(video->isPlaying());
    EXPECT_GE(video->getDecodedFrame(), 9);
}

// Not drawn for a second (the layer was hidden), the video is 30 frames behind the clock.
// Without a delay margin it catches up one frame per drawn frame; with a margin of 100 ms it
// jumps ahead by the lag (at most a second of frames), and the decoder drops what it skips.
TEST_F(TheoraThreadTest, AVideoShownAgainCatchesUpByItsDelayMargin) {
    TheoraOptions options;
    options.keyframeShift = 3; // a key frame every 8 frames
    folder.write("clip.ogv", encode(options, 60));
    for (int margin : {-1, 100}) {
        SCOPED_TRACE(margin);
        ASSERT_FALSE(open("clip.ogv"));
        video->setDelayMargin(margin);
        for (int i = 0; i < 3; ++i)
            updateAt(static_cast<uint32_t>(34 * i));
        ASSERT_EQ(video->getTargetFrame(), 3);
        updateAt(1068); // frame 32 is due
        if (margin < 0) {
            EXPECT_EQ(video->getTargetFrame(), 4);
            updateAt(1084);
            EXPECT_EQ(video->getTargetFrame(), 5);
        } else {
            EXPECT_EQ(video->getTargetFrame(), 3 + 1 + 29);
            updateAt(1084);
            // Frame 33 is decoded from the key frame at 32.
            EXPECT_EQ(video->getDecodedFrame(), 33);
            EXPECT_TRUE(shows(*surface, 33, false));
        }
        video.reset();
    }
}

TEST_F(TheoraThreadTest, FilesThatAreNoPlayableVideoDoNotOpen) {
    TheoraOptions wide;
    wide.format = TH_PF_422;
    const std::string good = encode(TheoraOptions(), 2);
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not Ogg", std::string(5000, 'x')},
        {"Ogg without a video", otherStreamPages()[0] + otherStreamPages()[1]},
        {"headers cut short", good.substr(0, 300)},
        {"4:2:2 pictures", encode(wide, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("bad.ogv", c.bytes);
        EXPECT_TRUE(open("bad.ogv"));
        // Nothing plays: updates do nothing.
        video->update();
        EXPECT_EQ(ends, 0);
    }
}

TEST_F(TheoraThreadTest, MasksThatDoNotFitAreLeftOutAndAnyFormatServes) {
    TheoraOptions small;
    small.width = 16;
    TheoraOptions full;
    full.format = TH_PF_444;
    TheoraEncoder headersOnly((TheoraOptions()));
    std::string noPictures;
    for (const OggPage &page : headersOnly.getHeaderPages())
        noPictures += page;
    struct Case {
        const char *name;
        std::string mask;
        bool kept;
        bool masked; // the pictures carry the mask's alpha
    } cases[] = {
        {"a smaller mask", encode(small, 4, true), false, false},
        {"a 4:4:4 mask", encode(full, 4, true), true, true},
        // A looping mask without pictures ends at once and leaves alpha 255.
        {"a mask without pictures", noPictures, true, false},
    };
    folder.write("clip.ogv", encode(TheoraOptions(), 4));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        folder.write("clip_m.ogv", c.mask);
        ASSERT_FALSE(open("clip.ogv", true));
        EXPECT_EQ(video->hasMask(), c.kept);
        for (int i = 0; i < 4; ++i) {
            updateAt(static_cast<uint32_t>(34 * i));
            EXPECT_TRUE(shows(*surface, i, c.masked));
        }
    }
}

// A looping video whose file holds no picture ends (it would otherwise read its file again
// and again while the drawing thread waits for a first frame).
TEST_F(TheoraThreadTest, ALoopingVideoWithoutPicturesEnds) {
    TheoraEncoder headersOnly((TheoraOptions()));
    std::string bytes;
    for (const OggPage &page : headersOnly.getHeaderPages())
        bytes += page;
    folder.write("clip.ogv", bytes);
    ASSERT_FALSE(open("clip.ogv", true));
    updateAt(0);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(video->isPlaying());
}

// close while the thread waits for the next target: it wakes, ends, and close returns after
// the join; the surface keeps its picture.
TEST_F(TheoraThreadTest, CloseEndsAWaitingThread) {
    folder.write("clip.ogv", encode(TheoraOptions(), 4));
    ASSERT_FALSE(open("clip.ogv"));
    updateAt(0);
    video->close();
    EXPECT_FALSE(video->isPlaying());
    EXPECT_TRUE(shows(*surface, 0, false));
    video->close();
    EXPECT_EQ(ends, 0);
}

} // namespace
} // namespace veltane::test
