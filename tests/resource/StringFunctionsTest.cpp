// Character-aware text operations and the script encoders.
#include "resource/StringFunctions.h"

#include <gtest/gtest.h>

using namespace veltane;

namespace {
const int SJIS = 0, EUC = 1, UTF8 = 2;
const std::string kanaUtf8 = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86"; // あいう
const std::string kanaSjis = "\x82\xA0\x82\xA2\x82\xA4";
const std::string kanaEuc = "\xA4\xA2\xA4\xA4\xA4\xA6";
// Shift_JIS characters whose trail byte is ASCII: 表 (0x5C '\'), ソ (0x5C), ヂ ('a'), ア ('A').
const std::string hyoSjis = "\x95\x5C";
const std::string soSjis = "\x83\x5C";
const std::string diSjis = "\x83\x61";
const std::string aSjis = "\x83\x41";
} // namespace

TEST(StringFunctions, CountsCharacters) {
    struct Case {
        std::string text;
        int code;
        size_t count;
    } cases[] = {
        {kanaUtf8, UTF8, 3},
        {kanaSjis, SJIS, 3},
        {kanaEuc, EUC, 3},
        {"", UTF8, 0},
        {"ab" + hyoSjis + "c", SJIS, 4},
        {"a\x82", SJIS, 2},    // lead byte standing last counts as one character
        {"\xE3\x81", UTF8, 1}, // cut-off 3-byte sequence
        {"\x80\x80"
         "a",
         UTF8, 3},           // lone continuation bytes are characters of their own
        {kanaSjis, UTF8, 6}, // the same bytes as UTF-8 are continuation-like singles
    };
    for (const Case &c : cases)
        EXPECT_EQ(countCharacters(c.text, c.code), c.count) << c.text << " " << c.code;
}

TEST(StringFunctions, ExtractsSubstringsByCharacter) {
    const std::string aiueo = kanaSjis + "\x82\xA6\x82\xA8"; // あいうえお
    EXPECT_EQ(extractSubstring(aiueo, 3, 10, SJIS), "\x82\xA6\x82\xA8");
    EXPECT_EQ(extractSubstring(aiueo, 1, 2, SJIS), "\x82\xA2\x82\xA4");
    EXPECT_EQ(extractSubstring(aiueo, 0, 0, SJIS), "");
    EXPECT_EQ(extractSubstring(aiueo, 5, 1, SJIS), "");
    EXPECT_EQ(extractSubstring(aiueo, 99, 1, SJIS), "");
    EXPECT_EQ(extractSubstring(aiueo, -2, 1, SJIS), "\x82\xA0");
    EXPECT_EQ(extractSubstring(aiueo, 1, -1, SJIS), "");
    EXPECT_EQ(extractSubstring(kanaUtf8, 1, 1, UTF8), "\xE3\x81\x84");
    EXPECT_EQ(extractSubstring("ab\x82", 2, 5, SJIS), "\x82"); // cut-off character at the end
}

TEST(StringFunctions, ChangesCaseOfSingleByteCharactersOnly) {
    for (int code : {SJIS, EUC, UTF8}) {
        EXPECT_EQ(toUpperMultibyte("utf-8", code), "UTF-8");
        EXPECT_EQ(toLowerMultibyte("UTF-8 Ab", code), "utf-8 ab");
    }
    // Trail bytes that look like letters stay as they are.
    EXPECT_EQ(toUpperMultibyte(diSjis + "ab", SJIS), diSjis + "AB");
    EXPECT_EQ(toLowerMultibyte(aSjis + "AB", SJIS), aSjis + "ab");
    // A 2-byte UTF-8 character next to a letter.
    EXPECT_EQ(toUpperMultibyte("\xC3\xA4x", UTF8), "\xC3\xA4X");
    // A lead byte standing last is copied and nothing beyond it is touched.
    EXPECT_EQ(toUpperMultibyte("a\x83", SJIS), "A\x83");
}

TEST(StringFunctions, FindsSingleByteCharacter) {
    const std::string text = hyoSjis + "\\x";
    std::string before = "old";
    EXPECT_EQ(findCharacter(text, '\\', &before, SJIS), 2u);
    EXPECT_EQ(before, hyoSjis);
    // The same bytes in UTF-8: 0x95 is a lone continuation byte, so 0x5C is a character.
    EXPECT_EQ(findCharacter(text, '\\', &before, UTF8), 1u);
    EXPECT_EQ(before, "\x95");
    EXPECT_EQ(findCharacter(text, '/', &before, SJIS), text.size());
    EXPECT_EQ(before, text);
    EXPECT_EQ(findCharacter(diSjis + "a", 'a', nullptr, SJIS), 2u);
    EXPECT_EQ(findCharacter("", 'a', &before, SJIS), 0u);
    EXPECT_EQ(before, "");
}

TEST(StringFunctions, ReplacesOnCharacterBoundaries) {
    struct Case {
        std::string text, search, replacement;
        int code;
        std::string expected;
    } cases[] = {
        {"a-b-c", "-", "--", SJIS, "a--b--c"},
        {"aaa", "a", "aa", SJIS, "aaaaaa"}, // replacements are not searched again
        {"aaa", "aa", "X", SJIS, "Xa"},     // left to right, no overlaps
        {"abab", "ab", "", SJIS, ""},
        {"abc", "", "X", SJIS, "abc"}, // empty search leaves the text alone
        {soSjis + "\\", "\\", "/", SJIS, soSjis + "/"},
        {soSjis + "\\", "\\", "/", UTF8, "\x83//"},
        // "\xA0\x82" would match across the two characters of ああ, starting on a trail byte.
        {"\x82\xA0\x82\xA0", "\xA0\x82", "X", SJIS, "\x82\xA0\x82\xA0"},
        // A skipped occurrence inside a character, then one on the next boundary.
        {"\x82\xA0\xA0", "\xA0", "x", SJIS, "\x82\xA0x"},
        {"\xA4\xA2\xA2", "\xA2", "x", EUC, "\xA4\xA2x"},
        {kanaUtf8, "\xE3\x81\x84", "i", UTF8, "\xE3\x81\x82i\xE3\x81\x86"},
        {"ab\x82", "\x82", "z", SJIS, "abz"}, // a lead byte standing last is a character
    };
    for (const Case &c : cases)
        EXPECT_EQ(replaceAll(c.text, c.search, c.replacement, c.code), c.expected)
            << c.text << " / " << c.search;
}

TEST(StringFunctions, SplitsWithDelimitersAndEscapes) {
    using List = std::vector<std::string>;
    struct Case {
        std::string text, delimiter, escapes;
        int code;
        List expected;
    } cases[] = {
        {"a,,b", ",", "", SJIS, {"a", "", "b"}},
        {"a,", ",", "", SJIS, {"a", ""}},
        {",", ",", "", SJIS, {"", ""}},
        {"", ",", "", SJIS, {""}},
        {"abc", ",", "", SJIS, {"abc"}},
        {"a,b\\,c", ",", "\\", SJIS, {"a", "b,c"}},
        {"ab\\,cd,e", ",", "\\", SJIS, {"ab,cd", "e"}},
        {"a\\\\b,c", ",", "\\", SJIS, {"a\\b", "c"}},
        {"a\\\nb", ",", "\\", SJIS, {"a\nb"}},  // an escape before a line feed just goes
        {"a,b\\", ",", "\\", SJIS, {"a", "b"}}, // an escape standing last is dropped
        {"a|,b^,c", ",", "|^", SJIS, {"a,b,c"}},
        {"a::b::", "::", "", SJIS, {"a", "b", ""}},
        {"a:b", "::", "", SJIS, {"a:b"}},
        {"a:", "::", "", SJIS, {"a", ""}}, // a delimiter cut off by the end still counts
        {"a,b", "", "", SJIS, {"a,b"}},    // an empty delimiter never matches
        // Trail bytes 0x5C are not delimiters in Shift_JIS, but are in UTF-8.
        {hyoSjis + "\\" + soSjis, "\\", "", SJIS, {hyoSjis, soSjis}},
        {hyoSjis + "\\" + soSjis, "\\", "", UTF8, {"\x95", "", "\x83", ""}},
        // An escaped Shift_JIS character is literal as a whole: its trail byte is no escape.
        {"\\" + hyoSjis + ",x", ",", "\\", SJIS, {hyoSjis, "x"}},
        {"\\" + soSjis + "\\,x", ",", "\\", SJIS, {soSjis + ",x"}},
        // Multibyte delimiter, matched on character boundaries only.
        {kanaUtf8 + "\xE3\x80\x81" + "x", "\xE3\x80\x81", "", UTF8, {kanaUtf8, "x"}},
        {"\x82\xA0\x82\xA0"
         "a",
         "\xA0\x82",
         "",
         SJIS,
         {"\x82\xA0\x82\xA0"
          "a"}},
    };
    for (const Case &c : cases) {
        List out = {"stale"};
        splitStringEx(c.text, out, c.delimiter, c.escapes, c.code);
        EXPECT_EQ(out, c.expected) << c.text << " / " << c.delimiter << " / " << c.escapes;
        if (c.escapes.empty()) {
            splitString(c.text, out, c.delimiter, c.code);
            EXPECT_EQ(out, c.expected) << c.text;
        }
    }
    std::vector<std::string> out;
    splitString("a\\,b", out, ",", SJIS);
    EXPECT_EQ(out, (List{"a\\", "b"}));
}

TEST(StringFunctions, FormatsHex) {
    EXPECT_EQ(toHexString(255, true, true), "0xFF");
    EXPECT_EQ(toHexString(255, true, false), "0xff");
    EXPECT_EQ(toHexString(255, false, true), "FF");
    EXPECT_EQ(toHexString(255, false, false), "ff");
    EXPECT_EQ(toHexString(0, true, true), "0x0");
    EXPECT_EQ(toHexString(static_cast<uint32_t>(-1), false, true), "FFFFFFFF");
    EXPECT_EQ(toHexString(0x80000000u, true, false), "0x80000000");
}

TEST(StringFunctions, PercentEncodes) {
    EXPECT_EQ(urlEncode(" "), "%20");
    EXPECT_EQ(urlEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(urlEncode("/?=&+%"), "%2F%3F%3D%26%2B%25");
    EXPECT_EQ(urlEncode(kanaUtf8.substr(0, 3)), "%E3%81%82");
    EXPECT_EQ(urlEncode(std::string("a\0b", 3)), "a%00b");
    EXPECT_EQ(urlEncode(""), "");
}

TEST(StringFunctions, PercentDecodes) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"%41+b", "A b"},
        {"%e3%81%82", "\xE3\x81\x82"},
        {"%E3%81%82", "\xE3\x81\x82"},
        {"a%2Bb", "a+b"},
        {"%4g", "\x04"},   // reading stops at the first non-digit
        {"% 4x", "\x04x"}, // a leading blank is skipped
        {"%-1", "\xFF"},   // the low byte of -1
        {"%+F", "\x0F"},
        {"%zzq", std::string("\0q", 2)}, // no digits give 0
        {"%0x", std::string("\0", 1)},
        {"%4", "%4"}, // cut-off escapes are copied
        {"%", "%"},
        {"ab%", "ab%"},
        {std::string("%\0"
                     "41",
                     4),
         std::string("\0"
                     "1",
                     2)}, // an embedded NUL ends the digits
    };
    for (const Case &c : cases)
        EXPECT_EQ(urlDecode(c.text), c.expected) << c.text;
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(urlDecode(urlEncode(all)), all);
}

TEST(StringFunctions, EncodesBase64) {
    struct Case {
        std::string bytes, expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"},
        {"\xFB\xFF", "+/8="},
        {std::string("\0", 1), "AA=="},
    };
    for (const Case &c : cases)
        EXPECT_EQ(base64_encode(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes;
}

TEST(StringFunctions, HmacSha1MatchesPublishedVectors) {
    // HMAC-SHA1 test vectors of RFC 2202 whose key has at least 20 bytes, with the
    // published hex digests written in base64.
    std::string key4;
    for (int b = 1; b <= 25; ++b)
        key4 += static_cast<char>(b);
    struct Case {
        std::string key, message, expected;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "thcxhlUFcmTii8C2+zeMjvFGvgA="}, // b617318655057264e28bc0b6fb378c8ef146be00
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "El1zQrmsEc2Ro5r0iqF7T2PxddM="}, // 125d7342b9ac11cd91a39af48aa17b4f63f175d3
        {key4, std::string(50, '\xcd'),
         "TJAH9AJiUMa8hBT5v1DIbC1yNdo="}, // 4c9007f4026250c6bc8414f9bf50c86c2d7235da
        {std::string(20, '\x0c'), "Test With Truncation",
         "TBoDQktV4H/n8nvh1Yu5MkqaWgQ="}, // 4c1a03424b55e07fe7f27be1d58bb9324a9a5a04
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "qkrl4VJy0A6VcFY3zoo7Ve1AIRI="}, // aa4ae5e15272d00e95705637ce8a3b55ed402112
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6OmdD0UjfXhta7qnllx4CLv/GpE="}, // e8e99d0f45237d786d6bbaa7965c7808bbff1a91
    };
    for (const Case &c : cases)
        EXPECT_EQ(hmac_sha1_base64(c.key, c.message), c.expected) << c.message;
}

TEST(StringFunctions, HmacSha1KeyAndMessageLengths) {
    // Keys shorter than 20 bytes give nothing: RFC 2202 case 2's "Jefe" and a 19-byte key.
    EXPECT_EQ(hmac_sha1_base64("Jefe", "what do ya want for nothing?"), "");
    EXPECT_EQ(hmac_sha1_base64(std::string(19, 'k'), "message"), "");
    EXPECT_EQ(hmac_sha1_base64("", ""), "");
    std::string digest = hmac_sha1_base64(std::string(20, 'k'), "message");
    EXPECT_EQ(digest.size(), 28u);
    EXPECT_EQ(digest.find('='), 27u);
    // A 64-byte key is used as it is, a 65-byte key is hashed first; message lengths
    // around the SHA-1 padding boundaries.
    EXPECT_EQ(hmac_sha1_base64(std::string(64, 'a'), "abc"), "XjjIfJzZ9vgtXOGChpv1hgX7MIw=");
    EXPECT_EQ(hmac_sha1_base64(std::string(65, 'a'), "abc"), "UL6Lr47gvR6B7stv7YJ+TSiz8Zk=");
    struct Case {
        size_t messageLength;
        std::string expected;
    } cases[] = {
        {0, "mt46LbKEAjZkAzZd2jPDqIvwtz8="},   {55, "G220C+xm3kiO0oAZOIjZpy0eOis="},
        {56, "CpNRzAYxn+nLg2oRbM9sFp2W17Q="},  {64, "xBDLihDGDNiYsF9k4Pvyw+etObY="},
        {119, "DPUMUMQOyjXjq6yi8dHGKPLcvgo="}, {120, "f/WpRZ8C/sw8aTHlyEVT/iIm3Wk="},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hmac_sha1_base64(std::string(20, 'k'), std::string(c.messageLength, 'm')), c.expected)
            << c.messageLength;
}

TEST(StringFunctions, ConvertsUtf8ToShiftJis) {
    // "ー～" (U+30FC U+FF5E) map to CP932's own codes.
    EXPECT_EQ(utf8ToShiftJis("\xE3\x83\xBC\xEF\xBD\x9E"), "\x81\x5B\x81\x60");
    EXPECT_EQ(utf8ToShiftJis(kanaUtf8), kanaSjis);
    EXPECT_EQ(utf8ToShiftJis("\xE8\xA1\xA8\\a"), hyoSjis + "\\a"); // 表 keeps its 0x5C trail byte
    EXPECT_EQ(utf8ToShiftJis(""), "");
}

// A name shown in a log line is shown whole: nothing cut at a NUL, no control character left to
// break or colour the line, no byte the character set cannot show; its characters stay, the
// Shift_JIS ones whose trail byte is '\' among them, and so do the engine's '\' separators.
TEST(StringFunctions, MakesNamesLoggableWhole) {
    struct Case {
        int code;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {UTF8, std::string("mine.dat\0x", 10), "mine.dat\\x00x"},
        {UTF8, "a\nb\r\tc\x1B[31m\x7F", "a\\x0Ab\\x0D\\x09c\\x1B[31m\\x7F"},
        {UTF8, "save\\" + kanaUtf8 + ".dat", "save\\" + kanaUtf8 + ".dat"},
        // U+0085 and U+009B are control characters; U+00A0 and U+00E9 are not.
        {UTF8, "\xC2\x85\xC2\x9B\xC2\xA0\xC3\xA9", "\\xC2\\x85\\xC2\\x9B\xC2\xA0\xC3\xA9"},
        // A stray continuation byte, an overlong '/', a surrogate, a lead byte cut off at the end.
        {UTF8, "\x80/\xC0\xAF/\xED\xA0\x80/\xE3\x81", "\\x80/\\xC0\\xAF/\\xED\\xA0\\x80/\\xE3\\x81"},
        {SJIS, hyoSjis + "\\" + soSjis + diSjis + aSjis + "\xB1",
         hyoSjis + "\\" + soSjis + diSjis + aSjis + "\xB1"},
        // 0x80 and 0xA0 start nothing; a lead byte before a NUL, or last, has no trail.
        {SJIS, std::string("\x80\xA0\x82\0z\x95", 6), "\\x80\\xA0\\x82\\x00z\\x95"},
        {EUC, kanaEuc + "\x8E\xB1" + "\x8F\xA1\xA1", kanaEuc + "\x8E\xB1" + "\x8F\xA1\xA1"},
        {EUC, "\xA4\x41\x8E\xE0\xFF", "\\xA4A\\x8E\\xE0\\xFF"},
        {UTF8, "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(loggableText(c.text, c.code), c.shown) << c.code << ": " << c.shown;
        // What it shows is itself loggable, and stays as it is.
        EXPECT_EQ(loggableText(c.shown, c.code), c.shown) << c.code << ": " << c.shown;
    }
}
