// Ogg Vorbis sources on files the tests encode: sizes, what is refused, damaged streams,
// intro and loop pairs, and reading from memory after preload.
#include <gtest/gtest.h>

#include "common/SoundFixtures.h"
#include "common/TempFolder.h"
#include "media/Vorbis.h"
#include "resource/File.h"

namespace veltane::test {
namespace {

std::shared_ptr<CFile> openFile(const std::string &name) {
    auto file = std::make_shared<CFile>();
    return file->open(name) ? nullptr : file;
}

// The number of bytes the sound gives in reads of count bytes, up to a short read (at most
// limit reads, so that a sound that never ends fails the test instead of hanging it).
int64_t countBytes(ISound &sound, int32_t count = 4096, int limit = 10000) {
    std::vector<char> piece(static_cast<size_t>(count));
    int64_t total = 0;
    for (int i = 0; i < limit; ++i) {
        const int32_t n = sound.read(piece.data(), count);
        total += std::max(n, 0);
        if (n < count)
            return total;
    }
    ADD_FAILURE() << "the sound never ended";
    return total;
}

class Vorbis : public ::testing::Test {
protected:
    void write(const std::string &name, uint32_t frames, uint16_t channels = 2, uint32_t rate = 44100) {
        folder.write(name, makeVorbis(sineFrames(frames, channels, rate, 440.0, 0.5), channels, rate));
    }
    testing::TempFolder folder;
};

TEST_F(Vorbis, DecodesEveryFrameAsSixteenBitPcm) {
    write("bgm.ogg", 22050, 2, 22050);
    write("mono.ogg", 1000, 1, 8000);
    struct Case {
        const char *name;
        uint16_t channels;
        uint32_t rate;
        int32_t bytes;
    };
    for (const Case &c : {Case{"bgm.ogg", 2, 22050, 22050 * 4}, Case{"mono.ogg", 1, 8000, 2000}}) {
        CVorbis vorbis;
        ASSERT_FALSE(vorbis.open(openFile(c.name))) << c.name;
        EXPECT_EQ(vorbis.getChannels(), c.channels);
        EXPECT_EQ(vorbis.getSamplesPerSec(), c.rate);
        EXPECT_EQ(vorbis.getBitsPerSample(), 16);
        EXPECT_EQ(vorbis.getDataSize(), c.bytes);
        EXPECT_EQ(vorbis.getLoopDataSize(), 0);
        EXPECT_EQ(countBytes(vorbis), c.bytes) << c.name;
        vorbis.rewind();
        EXPECT_EQ(countBytes(vorbis, 1000), c.bytes) << c.name;
    }
}

TEST_F(Vorbis, RefusesWhatItCannotPlay) {
    write("surround.ogg", 1000, 3);
    folder.write("wave.ogg", makeWave(std::string(400, '\0'), 2, 44100, 16));
    folder.write("text.ogg", "OggS is not enough");
    for (const char *name : {"surround.ogg", "wave.ogg", "text.ogg"}) {
        CVorbis vorbis;
        EXPECT_TRUE(vorbis.open(openFile(name))) << name;
        char byte = 0;
        EXPECT_EQ(vorbis.read(&byte, 1), -1) << name; // nothing to read from
    }
}

TEST_F(Vorbis, DamagedStreamsAndTinyReadsEnd) {
    const std::string whole = makeVorbis(sineFrames(44100, 2, 44100, 440.0, 0.5), 2, 44100);
    // Cut in the middle, and with bytes spoilt in the middle: reads end, with whatever decoded.
    std::string spoilt = whole;
    for (size_t i = spoilt.size() / 3; i < spoilt.size() / 3 + 200; ++i)
        spoilt[i] = static_cast<char>(spoilt[i] ^ 0x5A);
    folder.write("cut.ogg", whole.substr(0, whole.size() / 2));
    folder.write("spoilt.ogg", spoilt);
    for (const char *name : {"cut.ogg", "spoilt.ogg"}) {
        CVorbis vorbis;
        if (vorbis.open(openFile(name)))
            continue; // refusing is as good as playing what decodes
        EXPECT_LE(countBytes(vorbis), 44100 * 4) << name;
    }
    // Less room than one frame decodes nothing and returns at once.
    folder.write("bgm.ogg", whole);
    CVorbis vorbis;
    ASSERT_FALSE(vorbis.open(openFile("bgm.ogg")));
    char bytes[3];
    EXPECT_EQ(vorbis.read(bytes, 3), 0);
    EXPECT_EQ(vorbis.read(bytes, 0), 0);
}

TEST_F(Vorbis, AnIntroRunsIntoItsLoopPartAndRewindsRestartOnlyTheLoop) {
    write("theme_a.ogg", 3000);
    write("theme_b.ogg", 5000);
    CVorbis vorbis;
    ASSERT_FALSE(vorbis.open(openFile("theme_a.ogg")));
    EXPECT_EQ(vorbis.getDataSize(), 3000 * 4);
    EXPECT_EQ(vorbis.getLoopDataSize(), 5000 * 4);
    std::vector<char> bytes(3100 * 4);
    EXPECT_EQ(vorbis.read(bytes.data(), 3100 * 4), 3100 * 4); // one read across both files
    EXPECT_EQ(countBytes(vorbis), 4900 * 4);
    vorbis.rewind();
    EXPECT_EQ(countBytes(vorbis), 5000 * 4); // the loop part only, never the intro again

    // Without its loop part an intro plays alone; a loop part opened by itself has none.
    folder.write("solo_a.ogg", makeVorbis(sineFrames(100, 1, 8000, 440.0, 0.5), 1, 8000));
    for (const char *name : {"solo_a.ogg", "theme_b.ogg"}) {
        CVorbis single;
        ASSERT_FALSE(single.open(openFile(name)));
        EXPECT_EQ(single.getLoopDataSize(), 0) << name;
    }
}

TEST_F(Vorbis, PreloadClosesTheFileAndRewindsFromMemory) {
    write("theme_a.ogg", 2000);
    write("theme_b.ogg", 1000);
    std::shared_ptr<CFile> file = openFile("theme_a.ogg");
    CVorbis vorbis;
    ASSERT_FALSE(vorbis.open(file));
    vorbis.preload();
    EXPECT_EQ(file->tell(), -1); // closed
    folder.write("theme_a.ogg", "gone");
    folder.write("theme_b.ogg", "gone");
    EXPECT_EQ(countBytes(vorbis), 3000 * 4);
    vorbis.rewind();
    EXPECT_EQ(countBytes(vorbis), 1000 * 4);
}

} // namespace
} // namespace veltane::test
