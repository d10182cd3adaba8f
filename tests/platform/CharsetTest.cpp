// Lead-byte rule, conversions, detection, OS paths and clocks.
#include "platform/Charset.h"
#include "common/Watchdog.h"
#include "platform/Clock.h"
#include "platform/OsPath.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace veltane;
using namespace veltane::platform;

namespace {
const std::string kanaUtf8 = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86"; // あいう
const std::string kanaSjis = "\x82\xA0\x82\xA2\x82\xA4";
} // namespace

TEST(Charset, LeadByteRule) {
    struct Case {
        unsigned char b;
        int code;
        int len;
    } cases[] = {
        {0x81, 0, 2}, {0x9F, 0, 2}, {0xA0, 0, 1}, {0xE0, 0, 2}, {0xFC, 0, 2}, {0xFD, 0, 1}, {'A', 0, 1},
        {0xA1, 1, 2}, {0xF4, 1, 2}, {0x8E, 1, 2}, {0xF5, 1, 1}, {0x8F, 1, 1},
        {0xC3, 2, 2}, {0xE3, 2, 3}, {0xF0, 2, 4}, {0x80, 2, 1}, {0xFF, 2, 8},
    };
    for (const Case &c : cases) EXPECT_EQ(characterLength(c.b, c.code), c.len) << int(c.b) << " " << c.code;
    const char cut[] = "\x82";
    EXPECT_EQ(characterLengthAt(cut, 1, 0, 0), 1u);
}

TEST(Charset, ConvertsBetweenJapaneseEncodings) {
    EXPECT_EQ(convertText(kanaUtf8, Encoding::Utf8, Encoding::ShiftJIS), kanaSjis);
    EXPECT_EQ(convertText(kanaSjis, Encoding::ShiftJIS, Encoding::Utf8), kanaUtf8);
    // CP932's mappings of the long vowel mark and the wave dash: "ー～" (U+30FC, U+FF5E).
    EXPECT_EQ(convertText("\xE3\x83\xBC\xEF\xBD\x9E", Encoding::Utf8, Encoding::ShiftJIS), "\x81\x5B\x81\x60");
    std::string euc = convertText(kanaUtf8, Encoding::Utf8, Encoding::EucJP);
    EXPECT_EQ(euc, "\xA4\xA2\xA4\xA4\xA4\xA6");
    std::string jis = convertText(kanaUtf8, Encoding::Utf8, Encoding::Iso2022JP);
    EXPECT_EQ(convertText(jis, Encoding::Iso2022JP, Encoding::Utf8), kanaUtf8);
    EXPECT_EQ(convertText("A", Encoding::Utf8, Encoding::Utf16LE), std::string("A\0", 2));
}

TEST(Charset, InvalidBytesBecomeQuestionMarks) {
    std::string out;
    EXPECT_FALSE(convertTextChecked("a\xFF" "b", Encoding::Utf8, Encoding::ShiftJIS, out));
    EXPECT_EQ(out, "a?b");
    // A lead byte cut off at the end.
    EXPECT_EQ(convertText("x\x82", Encoding::ShiftJIS, Encoding::Utf8), "x?");
    // A bad UTF-16 unit (a lone low surrogate) is replaced whole: the text after it stays aligned.
    const std::string badUnit("a\0\x00\xDC"
                              "b\0",
                              6);
    EXPECT_FALSE(convertTextChecked(badUnit, Encoding::Utf16LE, Encoding::Utf8, out));
    EXPECT_EQ(out, "a?b");
}

TEST(Charset, DetectsEncodings) {
    size_t bom = 0;
    EXPECT_EQ(detectEncoding("\xEF\xBB\xBFx", 4, &bom), Encoding::Utf8);
    EXPECT_EQ(bom, 3u);
    EXPECT_EQ(detectEncoding(kanaUtf8.data(), kanaUtf8.size()), Encoding::Utf8);
    EXPECT_EQ(detectEncoding(kanaSjis.data(), kanaSjis.size()), Encoding::ShiftJIS);
    std::string longEuc = convertText(
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99"
        "\xE3\x80\x82\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF\xE8\x89\xAF\xE3\x81\x84\xE5\xA4\xA9\xE6\xB0\x97"
        "\xE3\x81\xA7\xE3\x81\x99\xE3\x81\xAD\xE3\x80\x82",
        Encoding::Utf8, Encoding::EucJP);
    EXPECT_EQ(detectEncoding(longEuc.data(), longEuc.size()), Encoding::EucJP);
    EXPECT_FALSE(isValidUtf8("\xC0\x80", 2));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80", 3));
}

// The suite name carries "Thread" so that the ThreadSanitizer build runs it too: the image
// loader thread converts names while the main thread converts text.
TEST(CharsetThread, ConversionIsSafeAcrossThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (convertText(kanaSjis, Encoding::ShiftJIS, Encoding::Utf8) != kanaUtf8)
                    ++bad;
                if (t % 2 && utf8ToEngine(kanaUtf8, 0) != kanaSjis)
                    ++bad;
                if (!(t % 2) && engineToUtf8(kanaSjis, 0) != kanaUtf8)
                    ++bad;
            }
        });
    veltane::testing::joinWithin(threads, "the converting threads");
    EXPECT_EQ(bad.load(), 0);
}

TEST(OsPath, ConvertsSeparatorsEncodingAndBase) {
    setGameDataFolder("/games/demo");
    // "表" is 0x95 0x5C in Shift_JIS: its trail byte is not a separator.
    EXPECT_EQ(toOsPath("bg\\\x95\x5C.png", CHARSET_SHIFT_JIS), "/games/demo/bg/\xE8\xA1\xA8.png");
    EXPECT_EQ(toOsPath("/abs/x.png", CHARSET_UTF8), "/abs/x.png");
    EXPECT_EQ(toOsPath("", CHARSET_UTF8), "");
    setGameDataFolder("");
    EXPECT_EQ(toOsPath("a\\b", CHARSET_UTF8), "a/b");
}

TEST(Clock, TestOverridesAndNeverZero) {
    setTestTimeMs(0);
    EXPECT_EQ(getTimeMs(), 1u);
    setTestTimeMs(0xFFFFFFF0u);
    advanceTestTimeMs(0x20);
    uint32_t later = getTimeMs();
    EXPECT_EQ(later - 0xFFFFFFF0u, 0x20u);
    clearTestTimeMs();
    EXPECT_NE(getTimeMs(), 0u);
    setTestWallClockSeconds(86400);
    EXPECT_EQ(getWallClockSeconds(), 86400);
    clearTestWallClock();
}

TEST(Clock, RealClockCountsMillisecondsAcrossARealSleep) {
    clearTestTimeMs();
    // The longer round also goes through the whole seconds of both the sleep and the clock.
    for (uint32_t ms : {150u, 1100u}) {
        auto before = std::chrono::steady_clock::now();
        uint32_t start = getTimeMs();
        sleepMs(ms);
        uint32_t spent = getTimeMs() - start;
        auto measured =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
        EXPECT_GE(measured.count(), static_cast<long>(ms)) << "the sleep was short";
        EXPECT_GE(spent, ms) << "the clock fell behind the sleep";
        // The engine's clock read inside the measured span: at most a rounding step more.
        EXPECT_LE(spent, static_cast<uint32_t>(measured.count()) + 2) << "the clock ran ahead";
    }
}
