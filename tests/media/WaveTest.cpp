// RIFF/WAVE sources: the headers they accept and refuse, the data chunk's bounds, and intro
// and loop pairs.
#include <gtest/gtest.h>

#include "common/SoundFixtures.h"
#include "common/TempFolder.h"
#include "media/Wave.h"
#include "resource/File.h"

namespace veltane::test {
namespace {

// CFile::open is taken to return true on failure, so a file that cannot be opened gives a null
// pointer, which the sound's open is then expected to refuse.
std::shared_ptr<CFile> openFile(const std::string &name) {
    auto file = std::make_shared<CFile>();
    return file->open(name) ? nullptr : file;
}

// Every byte the sound gives, read in pieces of count bytes until a short read.
std::string readAll(ISound &sound, int32_t count = 64) {
    std::string bytes;
    std::string piece(static_cast<size_t>(count), '\0');
    for (;;) {
        const int32_t n = sound.read(piece.data(), count);
        // A negative result, which refused sounds give, appends nothing, and because it is below
        // count it also ends the loop.
        bytes.append(piece.data(), static_cast<size_t>(std::max(n, 0)));
        if (n < count)
            return bytes;
    }
}

// A "fmt " body with every field as given.
std::string format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t average, uint16_t align,
                   uint16_t bits) {
    // Writes the 16-byte PCM layout in little-endian order: tag and channels as 16 bits, rate and
    // average bytes per second as 32 bits, then block align and bits as 16 bits. For example,
    // 44100 is 0xAC44 and becomes 0x44 0xAC 0x00 0x00. Unlike waveFormatBody, the average and
    // align are taken as given, so inconsistent headers can be built.
    std::string body;
    for (uint32_t value : {uint32_t(tag), uint32_t(channels)})
        body += {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    for (uint32_t value : {rate, average})
        body += {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                 static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
    for (uint32_t value : {uint32_t(align), uint32_t(bits)})
        body += {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    return body;
}

TEST(Wave, OpensPcmItCanPlayAndRefusesTheRest) {
    testing::TempFolder folder;
    const std::string data = riffChunk("data", "abcdefgh");
    struct Case {
        const char *what;
        std::string file;
        bool opens;
    };
    // "wrong average" is one more than 44100 × 4 = 176400. In "wrapping average", 0x40000000 × 4
    // overflows 32 bits to exactly 0, so a product computed in 32 bits would wrongly match. "cut
    // in the fmt" keeps 30 bytes: the 12-byte RIFF header, the 8-byte chunk header, and only 10 of
    // the 16 body bytes.
    const Case cases[] = {
        {"16-bit stereo", riffWave(riffChunk("fmt ", waveFormatBody(1, 2, 44100, 16)) + data), true},
        {"8-bit mono", riffWave(riffChunk("fmt ", waveFormatBody(1, 1, 8000, 8)) + data), true},
        {"24-bit stereo",
         riffWave(riffChunk("fmt ", waveFormatBody(1, 2, 48000, 24)) + riffChunk("data", "abcdef")), true},
        {"18-byte fmt",
         riffWave(riffChunk("fmt ", waveFormatBody(1, 2, 44100, 16) + std::string(2, '\0')) + data), true},
        {"odd fmt and its pad byte",
         riffWave(riffChunk("fmt ", waveFormatBody(1, 2, 44100, 16) + "x") + data), true},
        {"odd chunk before fmt",
         riffWave(riffChunk("LIST", "abc") + riffChunk("fmt ", waveFormatBody(1, 2, 44100, 16)) +
                  riffChunk("fact", "a") + data),
         true},
        {"float", riffWave(riffChunk("fmt ", waveFormatBody(3, 2, 44100, 32)) + data), false},
        {"extensible", riffWave(riffChunk("fmt ", waveFormatBody(0xFFFE, 2, 44100, 16)) + data), false},
        {"6 channels", riffWave(riffChunk("fmt ", waveFormatBody(1, 6, 44100, 16)) + data), false},
        {"0 bits", riffWave(riffChunk("fmt ", format(1, 2, 44100, 0, 0, 0)) + data), false},
        {"12 bits", riffWave(riffChunk("fmt ", waveFormatBody(1, 2, 44100, 12)) + data), false},
        {"32-bit integers", riffWave(riffChunk("fmt ", waveFormatBody(1, 2, 44100, 32)) + data), false},
        {"rate 0", riffWave(riffChunk("fmt ", waveFormatBody(1, 2, 0, 16)) + data), false},
        {"block align 0", riffWave(riffChunk("fmt ", format(1, 2, 44100, 176400, 0, 16)) + data), false},
        {"wrong average", riffWave(riffChunk("fmt ", format(1, 2, 44100, 176401, 4, 16)) + data), false},
        {"wrapping average", riffWave(riffChunk("fmt ", format(1, 2, 0x40000000, 0, 4, 16)) + data), false},
        {"no data chunk", riffWave(riffChunk("fmt ", waveFormatBody(1, 2, 44100, 16))), false},
        {"no fmt chunk", riffWave(data), false},
        {"not RIFF", "RIFX" + riffWave(data).substr(4), false},
        {"not WAVE", riffWave(data).substr(0, 8) + "AVI " + data, false},
        {"cut in the fmt", riffWave(riffChunk("fmt ", waveFormatBody(1, 2, 44100, 16))).substr(0, 30), false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        folder.write("se.wav", c.file);
        CWave wave;
        // open returns false on success, so its negation is compared with whether the case should
        // open.
        EXPECT_EQ(!wave.open(openFile("se.wav")), c.opens) << c.what;
        if (!c.opens) {
            // A refused sound must still answer a zero-byte read with 0, even with a null buffer.
            EXPECT_EQ(wave.read(nullptr, 0), 0) << c.what;
        }
    }
}

TEST(Wave, ReadsOnlyTheDataChunkAndRewindsToItsStart) {
    testing::TempFolder folder;
    // The data chunk has an odd length of 7 and is followed by another chunk, so reads must stop
    // at the data chunk's end and not run into "after the data".
    folder.write("se.wav", riffWave(riffChunk("fmt ", waveFormatBody(1, 1, 22050, 16)) +
                                    riffChunk("data", "0123456") + riffChunk("LIST", "after the data")));
    CWave wave;
    ASSERT_FALSE(wave.open(openFile("se.wav")));
    EXPECT_EQ(wave.getChannels(), 1);
    EXPECT_EQ(wave.getSamplesPerSec(), 22050u);
    EXPECT_EQ(wave.getBitsPerSample(), 16);
    EXPECT_EQ(wave.getDataSize(), 7);
    EXPECT_EQ(wave.getLoopDataSize(), 0);
    // Pieces of 4 give "0123", then a short read of "456" ends the loop.
    EXPECT_EQ(readAll(wave, 4), "0123456");
    wave.rewind();
    EXPECT_EQ(readAll(wave, 100), "0123456");
}

TEST(Wave, AnIntroRunsIntoItsLoopPartAndRewindsRestartOnlyTheLoop) {
    Utf8FileNames utf8;
    testing::TempFolder folder;
    // The loop part is found by turning the "_a" before the extension into "_b". The non-ASCII
    // names check that this pairing also works there.
    folder.write("曲_a.wav", makeWave("INTRO", 1, 8000, 8));
    folder.write("曲_b.wav", makeWave("loop", 1, 8000, 8));
    CWave wave;
    ASSERT_FALSE(wave.open(openFile("曲_a.wav")));
    EXPECT_EQ(wave.getDataSize(), 5);
    EXPECT_EQ(wave.getLoopDataSize(), 4);
    std::string bytes(7, '\0');
    // The read takes all 5 intro bytes, then the first 2 bytes of the loop part.
    EXPECT_EQ(wave.read(bytes.data(), 7), 7); // one read across both files
    EXPECT_EQ(bytes, "INTROlo");
    EXPECT_EQ(readAll(wave), "op");
    wave.rewind();
    EXPECT_EQ(readAll(wave), "loop");
    wave.rewind();
    // In pieces of 2, the reads give "lo", then "op", and the third read returns 0, which is short
    // and ends the loop.
    EXPECT_EQ(readAll(wave, 2), "loop");

    // A read of 0 bytes at the end of the intro already moves into the loop part.
    CWave exact;
    ASSERT_FALSE(exact.open(openFile("曲_a.wav")));
    EXPECT_EQ(exact.read(bytes.data(), 5), 5);
    EXPECT_EQ(exact.read(bytes.data(), 0), 0);
    exact.rewind();
    EXPECT_EQ(readAll(exact), "loop");
}

TEST(Wave, LoopPartsAreFoundOnlyBesideAnIntro) {
    testing::TempFolder folder;
    folder.write("theme_b.wav", makeWave("loop", 1, 8000, 8));
    folder.write("solo_a.wav", makeWave("solo", 1, 8000, 8));
    // With no extension, the paired name gains a trailing dot, so only "voice_b." is looked for.
    folder.write("voice_a", makeWave("v", 1, 8000, 8));
    folder.write("voice_b.", makeWave("w", 1, 8000, 8));
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case cases[] = {
        {"theme_b.wav", "loop"}, // a loop part has no loop part of its own
        {"solo_a.wav", "solo"},  // an intro without its loop part plays alone
        {"voice_a", "vw"},       // no extension: the loop part is "voice_b."
    };
    for (const Case &c : cases) {
        CWave wave;
        ASSERT_FALSE(wave.open(openFile(c.name))) << c.name;
        EXPECT_EQ(readAll(wave), c.bytes) << c.name;
    }
}

// The expected names show the rules. The mark must be "_a" ending the last path segment's stem,
// and the extension is kept as written, including its case. A "_b" name, a name with no
// underscore, an "_a" inside a directory name, or an "_a" after the last dot all give an empty
// string.
TEST(SoundLoopName, IsTheStemWithoutItsIntroMark) {
    const std::pair<const char *, const char *> cases[] = {
        {"theme_a.ogg", "theme_b.ogg"},
        {"bgm\\x_a.WAV", "bgm\\x_b.WAV"},
        {"voice_a", "voice_b."},
        {"_a.wav", "_b.wav"},
        {"theme_b.ogg", ""},
        {"a.ogg", ""},
        {"dir_a\\theme.wav", ""},
        {"x.y_a", ""},
        {"曲_a.ogg", "曲_b.ogg"},
    };
    for (const auto &[name, loop] : cases)
        EXPECT_EQ(getLoopPartName(name), loop) << name;
}

} // namespace
} // namespace veltane::test
