// MJA frame animations on a fake clock: frame timing, the end callback,
// looping, masks and the files that must not open.
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include "display/MemoryFile.h"
#include "display/Mja.h"
#include "display/Surface.h"
#include "platform/Clock.h"
#include "trust/MarkedBudget.h"
#include "trust/MarkedSpending.h"

namespace veltane {
namespace {

using test::MemoryFile;

// A w x h JPEG of one level per component (3 components = grey colour, 1 =
// grayscale).
std::vector<uint8_t> flatJpeg(int w, int h, int components, uint8_t level) {
    // Compresses in memory through jpeg_mem_dest at quality 100, so decoded samples stay within a
    // level or two of level. Every scanline is the same row. The buffer libjpeg allocated is
    // copied into the returned vector and then freed.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // One scanline of w * components samples, all equal to level.
    std::vector<uint8_t> row(static_cast<size_t>(w * components), level);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return bytes;
}

// Appends the value little-endian, low byte first: 20 becomes 14 00 00 00.
void putUint32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Frame i is grey level 20 * i; with masks, its mask level is 255 - 20 * i.
std::vector<uint8_t> mjaFile(int frames, uint32_t fps, bool masks) {
    // Layout: "MJA", a mask flag byte, then fps as four bytes. The header is 8 bytes, so the first
    // size field sits at offsets 8 to 11. Each 4 x 2 frame follows as a size and its JPEG, and
    // when the flag is set, a mask size and a grayscale mask JPEG come next.
    std::vector<uint8_t> out = {'M', 'J', 'A', static_cast<uint8_t>(masks ? 1 : 0)};
    putUint32(out, fps);
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> jpeg = flatJpeg(4, 2, 3, static_cast<uint8_t>(20 * i));
        putUint32(out, static_cast<uint32_t>(jpeg.size()));
        out.insert(out.end(), jpeg.begin(), jpeg.end());
        if (masks) {
            std::vector<uint8_t> mask = flatJpeg(4, 2, 1, static_cast<uint8_t>(255 - 20 * i));
            putUint32(out, static_cast<uint32_t>(mask.size()));
            out.insert(out.end(), mask.begin(), mask.end());
        }
    }
    return out;
}

// The fake clock's starting time. updateAt offsets count from here, and the first update at this
// time starts the animation's clock.
constexpr uint32_t kStart = 50000;

class MjaTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setTestTimeMs(kStart); }
    void TearDown() override { platform::clearTestTimeMs(); }

    bool open(std::vector<uint8_t> bytes, bool loop = false) {
        return mja.open(target, std::make_shared<MemoryFile>(std::move(bytes)), loop);
    }
    // Moves the clock to ms after the first update and updates.
    void updateAt(uint32_t ms) {
        platform::setTestTimeMs(kStart + ms);
        mja.update();
    }
    // Reads the low byte (blue) of pixel (1, 1). Frames are grey, so frame i reads about 20 * i,
    // within JPEG rounding of 2.
    int shownLevel() { return static_cast<int>(target->getPixel(TPoint<int>(1, 1)) & 0xFF); }

    // One target per test. A test that opens several files decodes each of them into this same
    // surface.
    std::shared_ptr<CSurface> target = makeSurface();
    CMja mja;
};

TEST_F(MjaTest, TenFramesAtTwentyPerSecond) {
    ASSERT_FALSE(open(mjaFile(10, 20, false)));
    EXPECT_EQ(mja.getFrameCount(), 10u);
    EXPECT_FLOAT_EQ(mja.getFrameDuration(), 50.0f);
    EXPECT_EQ(mja.getShownFrame(), 0);
    EXPECT_EQ(target->getFormat(), SURFACE_RGB32);
    int ends = 0;
    mja.setEndCallback([&] { ++ends; });

    mja.update(); // starts the clock
    EXPECT_EQ(mja.getShownFrame(), 0);
    // 120 / 50 = 2.4, so frame 2 is shown, at level 2 * 20 = 40.
    updateAt(120);
    EXPECT_EQ(mja.getShownFrame(), 2);
    EXPECT_NEAR(shownLevel(), 40, 2);
    EXPECT_TRUE(mja.isPlaying());
    // 475 / 50 = 9.5 reaches the last frame, 9. Reaching it stops playback and calls the end
    // callback once.
    updateAt(475);
    EXPECT_EQ(mja.getShownFrame(), 9);
    EXPECT_NEAR(shownLevel(), 180, 2);
    EXPECT_FALSE(mja.isPlaying());
    EXPECT_EQ(ends, 1);
    updateAt(900);
    EXPECT_EQ(ends, 1) << "the end is reported once";
    EXPECT_EQ(mja.getShownFrame(), 9);
}

TEST_F(MjaTest, LoopingRestartsTheClock) {
    ASSERT_FALSE(open(mjaFile(10, 20, false), true));
    int ends = 0;
    mja.setEndCallback([&] { ++ends; });
    mja.update();
    // 460 / 50 = 9.2 reaches frame 9, and looping restarts the clock from that update. So 470 is
    // 10 ms in (frame 0), and 630 is 170 ms in: 170 / 50 = 3.4, frame 3.
    updateAt(460);
    EXPECT_EQ(mja.getShownFrame(), 9) << "the last frame is shown when the end is reached";
    updateAt(470);
    EXPECT_EQ(mja.getShownFrame(), 0);
    updateAt(470 + 160);
    EXPECT_EQ(mja.getShownFrame(), 3);
    EXPECT_TRUE(mja.isPlaying());
    EXPECT_EQ(ends, 0);
}

TEST_F(MjaTest, FrameDurationIsAFloat) {
    ASSERT_FALSE(open(mjaFile(2, 30, false)));
    // 30 fps keeps the fraction, 33.333 ms; 25 fps is exactly 40.
    EXPECT_FLOAT_EQ(mja.getFrameDuration(), 1000.0f / 30.0f);
    ASSERT_FALSE(open(mjaFile(2, 25, false)));
    EXPECT_EQ(mja.getFrameDuration(), 40.0f);

    ASSERT_FALSE(open(mjaFile(5, 30, false)));
    mja.update();
    // 66 / 33.333 = 1.98 gives frame 1, and 67 / 33.333 = 2.01 gives frame 2. A duration rounded
    // to 33 would already give frame 2 at 66.
    updateAt(66);
    EXPECT_EQ(mja.getShownFrame(), 1) << "66 ms is not yet two 33.333 ms frames";
    updateAt(67);
    EXPECT_EQ(mja.getShownFrame(), 2);
}

// A marked animation: each frame shown is charged at its size, and one that falls due while the
// frame's marked work is spent waits for a later frame of the game.
TEST_F(MjaTest, AMarkedAnimationsFramesWaitWhileTheFramesMarkedWorkIsSpent) {
    // The budget reads this local clock, so moving clock inside a timed block spends exactly the
    // frame's marked work.
    auto spending = std::make_shared<trust::CMarkedSpending>();
    trust::CMarkedBudget budget;
    uint32_t clock = 0;
    budget.setClockForTests([&] { return clock; });
    mja.decodeForMarkedWork(spending, &budget);
    ASSERT_FALSE(open(mjaFile(10, 20, false)));
    // The charge is one 4 x 2 frame at 4 bytes per pixel, 32 bytes. It is the same amount the
    // spending keeps as Pictures.
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), target->getChargedBytes());
    EXPECT_EQ(target->getChargedBytes(), 4u * 2u * 4u);
    mja.update();
    {
        // The block spans the clock advance within its scope, a whole kFrameBudgetMs, leaving
        // nothing of this frame's marked work.
        trust::CMarkedBudget::CTimedBlock spent(budget, true);
        clock += trust::CMarkedBudget::kFrameBudgetMs;
    }
    updateAt(100);
    EXPECT_EQ(mja.getShownFrame(), 0) << "frame 2 waits";
    // After startFrame the same 100 ms update goes ahead: 100 / 50 = 2.
    budget.startFrame();
    updateAt(100);
    EXPECT_EQ(mja.getShownFrame(), 2);
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), target->getChargedBytes());
}

// With the mask flag set, the target becomes ARGB32 and mask level 255 - 20 * i becomes alpha. At
// 10 fps, 100 ms shows frame 1: alpha near 235, colour near 20.
TEST_F(MjaTest, MasksBecomeAlpha) {
    ASSERT_FALSE(open(mjaFile(3, 10, true)));
    EXPECT_EQ(target->getFormat(), SURFACE_ARGB32);
    EXPECT_NEAR(static_cast<int>(target->getPixel(TPoint<int>(2, 1)) >> 24), 255, 2);
    mja.update();
    updateAt(100);
    EXPECT_EQ(mja.getShownFrame(), 1);
    EXPECT_NEAR(static_cast<int>(target->getPixel(TPoint<int>(2, 1)) >> 24), 235, 2);
    EXPECT_NEAR(shownLevel(), 20, 2);
}

TEST_F(MjaTest, DamagedFilesDoNotOpen) {
    std::vector<uint8_t> good = mjaFile(2, 10, true);
    // Overwrites bytes 4 to 7, the fps field, little-endian.
    auto withRate = [&](uint32_t rate) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i)
            b[4 + i] = static_cast<uint8_t>(rate >> (8 * i));
        return b;
    };
    // The 8-byte header alone, with no frame.
    std::vector<uint8_t> noFrames(good.begin(), good.begin() + 8);
    std::vector<uint8_t> partialSize(good.begin(), good.begin() + 10); // 2 bytes of a size: no frame
    std::vector<uint8_t> frameTooLong = good;
    // Sets the first frame's size to 0x7FFFFFFF, far more than the file holds.
    frameTooLong[8] = 0xFF, frameTooLong[9] = 0xFF, frameTooLong[10] = 0xFF, frameTooLong[11] = 0x7F;
    std::vector<uint8_t> truncated(good.begin(),
                                   good.end() - 1); // the last mask lost a byte
    std::vector<uint8_t> noMaskSize = mjaFile(1, 10, false);
    noMaskSize[3] = 1; // claims masks, but the file ends after the frame
    std::vector<uint8_t> wrongMagic = good;
    wrongMagic[2] = 'B';
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {{"rate 0", withRate(0)},
                 {"no frames", noFrames},
                 {"partial size field", partialSize},
                 {"frame larger than the file", frameTooLong},
                 {"truncated mask", truncated},
                 {"missing mask size", noMaskSize},
                 {"wrong magic", wrongMagic},
                 {"empty", {}},
                 {"no rate", {'M', 'J', 'A', 0, 1}}};
    // The same CMja is reused across all cases. Each open returns true and leaves no frames, and
    // update and showFrame(0) then show nothing (-1). The final good open shows that earlier
    // failures do not block a later success.
    for (const Case &c : cases) {
        EXPECT_TRUE(open(c.bytes)) << c.what;
        EXPECT_EQ(mja.getFrameCount(), 0u) << c.what;
        EXPECT_FALSE(mja.isPlaying()) << c.what;
        mja.update();
        mja.showFrame(0);
        EXPECT_EQ(mja.getShownFrame(), -1) << c.what;
    }
    EXPECT_FALSE(open(good));
}

TEST_F(MjaTest, BrokenFrameDataKeepsPlaying) {
    std::vector<uint8_t> bytes = mjaFile(3, 10, false);
    // Offset 8 + 4 + 10 lies inside frame 0's JPEG bytes: 8 header bytes, 4 size bytes, then 10
    // bytes in.
    bytes[8 + 4 + 10] ^= 0xFF; // damage inside frame 0
    // 10 fps with two 2-byte frames, "xy" and FF D8, neither of which decodes; open still
    // succeeds.
    std::vector<uint8_t> garbage = {'M', 'J', 'A', 0,   10, 0, 0, 0, 2,    0,
                                    0,   0,   'x', 'y', 2,  0, 0, 0, 0xFF, 0xD8};
    for (auto &file : {bytes, garbage}) {
        ASSERT_FALSE(open(file));
        // Puts the clock back, since the previous pass left it at kStart + 250.
        platform::setTestTimeMs(kStart);
        mja.update();
        // Two frames at 100 ms each; 250 ms is past the last one, so playback has ended even
        // though no frame decoded.
        updateAt(250);
        EXPECT_FALSE(mja.isPlaying());
    }
}

} // namespace
} // namespace veltane
