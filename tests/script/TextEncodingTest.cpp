// Conversions between the encodings scripts can name.
#include <gtest/gtest.h>

#include "language/TextEncoding.h"

using namespace veltane;
using platform::Encoding;

TEST(TextEncoding, RoundTripsThroughEveryEncoding) {
    const std::string utf8 = "表示テスト abc";
    // Each encoding must give bytes that differ from the UTF-8 input and must convert back to
    // exactly the same text.
    for (Encoding e : {Encoding::ShiftJIS, Encoding::EucJP, Encoding::Iso2022JP}) {
        std::string converted = convertTextEncoding(utf8, Encoding::Utf8, e);
        EXPECT_NE(converted, utf8);
        EXPECT_EQ(convertTextEncoding(converted, e, Encoding::Utf8), utf8);
    }
    // The two bytes decode as one character, so the 0x5C byte inside it is not taken as a
    // backslash.
    EXPECT_EQ(convertTextEncoding("\x95\x5c", Encoding::ShiftJIS, Encoding::Utf8), "表");
}
