// The font property record: the text form, the attribute parser and the serialised versions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "text/FontProperty.h"

using namespace veltane;

namespace {

// "ＭＳ ゴシック" in Shift_JIS, as the record holds it.
const std::string kGothic = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

// Writes the property through a fresh serializer and returns the finished block. readBack reverses
// this, so the two together make the round trip used below.
std::shared_ptr<CMemory> serialised(CFontProperty &property) {
    CSerializer writer;
    property.serialize(writer);
    return writer.finish();
}

// Loads the block and deserialises it into a default-constructed property, so any key the block
// lacks keeps its default. The version-one test relies on this when it expects width 640.
CFontProperty readBack(const std::shared_ptr<CMemory> &block) {
    CSerializer reader;
    reader.load(block);
    CFontProperty property;
    property.deserialize(reader);
    return property;
}

// Stores the float's bit pattern as a UInt32 under the key. This is the form the version-one test
// supplies, and it reads back as 12.5 from key 3. memcpy copies the bits without reading a float
// through an integer pointer.
void writeFloat(CSerializer &s, float value, uint32_t key) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    s.writeUInt32(bits, key);
}

// Opens an object under the key and writes one raw byte into the stream. The tests use it for the
// sizes under keys 20 and 21, which the reader takes as a single byte.
void writeByte(CSerializer &s, uint8_t value, uint32_t key) {
    s.beginObject(key, false);
    s.getStream()->write(&value, 1);
}

} // namespace

// Pins both the key order and every default value of the text form. Changing any default, or the
// order in which toText emits keys, breaks this exact comparison.
TEST(FontProperty, DefaultTextFormIsTheFixedLiteral) {
    const std::string expected =
        "font,left,0,top,0,width,640,height,480,entirealpha,255,entireanchorx,0,entireanchory,0,entirerotate,"
        "0,"
        "alpha,255,rotate,0,size,24,shadow,0,outline,0,rubysize,8,rubyshadow,0,rubyoutline,0,spacetop,0,"
        "spacemiddle,0,spacebottom,0,kerning,0,rubykerning,0,overflow,0,entirexscale,100,entireyscale,100,"
        "xscale,100,yscale,100,color,0xFFFFFF,shadowcolor,0x0,outlinecolor,0x0,face," +
        kGothic + ",rubyface," + kGothic +
        ",anchorcenter,1,visible,1,vertical,0,hung,1,layermode,normal,align,left,style,";
    EXPECT_EQ(CFontProperty().toText(), expected);
}

// Each case optionally presets fields, applies one attribute map and then searches toText for
// every fragment. Fragments carry their surrounding commas, so one match also pins the
// neighbouring keys.
TEST(FontProperty, AttributesSetFieldsSeenInTheTextForm) {
    struct Case {
        const char *what;
        std::function<void(CFontProperty &)> before;
        AttributeMap attributes;
        std::vector<std::string> fragments; // each must occur in the text form
    };
    const std::vector<Case> cases = {
        {"a shadow word alone replaces an outline",
         [](CFontProperty &p) { p.outline = p.rubyOutline = 3; },
         {{"style", "shadow"}},
         {",shadow,1,outline,0,", ",rubyshadow,1,rubyoutline,0,", ",style,"}},
        {"bold alone keeps the widths and clears the other style bits",
         [](CFontProperty &p) {
             // Shadow 2, outline 3 and the italic and underline bits are set beforehand, so the
             // case shows that "bold" replaces the style bits but leaves both widths alone.
             p.shadow = 2;
             p.outline = 3;
             p.style = CFontProperty::STYLE_ITALIC | CFontProperty::STYLE_UNDERLINE;
         },
         {{"style", "bold"}},
         {",shadow,2,outline,3,", ",style,bold"}},
        {"single does not undo a word before it",
         nullptr,
         {{"style", "outline,single,italic,strikeout"}},
         {",shadow,0,outline,1,", ",style,italic\\,strikeout"}},
        {"a shadow word overrides explicit widths",
         nullptr,
         {{"shadow", "5"}, {"outline", "4"}, {"style", "outline_shadow"}},
         {",shadow,1,outline,1,"}},
        {"unknown layer mode and alignment words change nothing",
         [](CFontProperty &p) {
             // Non-default words are set first, so a word the parser does not know can be seen
             // leaving them unchanged.
             p.layerMode = CFontProperty::LAYER_ADD;
             p.align = CFontProperty::ALIGN_RIGHT;
         },
         {{"layermode", "subtract"}, {"align", "justify"}},
         {",layermode,add,align,right,"}},
        {"a colour that is no hexadecimal number is 0; the prefix is optional",
         nullptr,
         {{"color", "red"}, {"shadowcolor", "FF8000"}, {"outlinecolor", "0xff8000"}},
         {",color,0x0,shadowcolor,0xFF8000,outlinecolor,0xFF8000,"}},
        {"alpha 128 reads as 128/255 and writes as 128",
         nullptr,
         {{"alpha", "128"}, {"entirealpha", "64"}},
         {",entirealpha,64,", ",alpha,128,"}},
        {"scales are percentages; numbers read as atof and atoi read them",
         nullptr,
         {{"xscale", "50"}, {"entireyscale", "12.5"}, {"size", "18px"}, {"left", "abc"}, {"top", "-3.25"}},
         {",entireyscale,12.5,xscale,50,", ",size,18,", "font,left,0,top,-3.25,"}},
        {"switches, words and faces",
         nullptr,
         {{"vertical", "2"}, {"hung", "0"}, {"layermode", "screen"}, {"align", "equalize"}, {"face", "a,b"}},
         {",face,a,b,", ",vertical,1,hung,0,layermode,screen,align,equalize,"}},
    };
    // The cases share nothing, because each one starts from a freshly constructed property.
    for (const Case &c : cases) {
        CFontProperty property;
        // before is null for cases that need no preset.
        if (c.before)
            c.before(property);
        property.applyAttributes(c.attributes);
        const std::string text = property.toText();
        // A failure message names the case, the fragment sought and the whole text, because the
        // fragments are only substrings.
        for (const std::string &fragment : c.fragments)
            EXPECT_NE(text.find(fragment), std::string::npos) << c.what << ": " << fragment << " in " << text;
    }
}

// Every attribute gets a non-default value, so a field dropped by serialisation or by the move
// shows up as a text difference.
TEST(FontProperty, RoundTripAndMoveKeepEveryField) {
    CFontProperty property;
    property.applyAttributes({{"left", "12.5"},
                              {"top", "-4"},
                              {"width", "300"},
                              {"height", "200"},
                              {"entireanchorx", "3"},
                              {"entireanchory", "7"},
                              {"anchorcenter", "0"},
                              {"entirealpha", "200"},
                              {"entirexscale", "150"},
                              {"entireyscale", "75"},
                              {"entirerotate", "90"},
                              {"layermode", "multiply"},
                              {"visible", "0"},
                              {"alpha", "128"},
                              {"xscale", "110"},
                              {"yscale", "90"},
                              {"rotate", "-15"},
                              {"face", "font.ttf"},
                              {"rubyface", "ruby.ttf"},
                              {"size", "31"},
                              {"shadow", "2"},
                              {"outline", "3"},
                              {"rubysize", "11"},
                              {"rubyshadow", "1"},
                              {"rubyoutline", "4"},
                              {"spacetop", "1.5"},
                              {"spacemiddle", "2"},
                              {"spacebottom", "3"},
                              {"kerning", "-1"},
                              {"rubykerning", "0.5"},
                              {"overflow", "-7"},
                              {"color", "123456"},
                              {"shadowcolor", "ABCDEF"},
                              {"outlinecolor", "10"},
                              {"align", "center"},
                              {"vertical", "1"},
                              {"hung", "0"},
                              {"style", "bold,underline"}});
    const CFontProperty back = readBack(serialised(property));
    EXPECT_EQ(back.toText(), property.toText());
    // Compares the raw style bits as well as the text form.
    EXPECT_EQ(back.style, property.style);

    CFontProperty moved;
    // A copy is moved, so property stays intact as the reference.
    CFontProperty source = property;
    moved = std::move(source);
    EXPECT_EQ(moved.toText(), property.toText());
    // Emptied source strings show that the move transfers the face names instead of copying them.
    EXPECT_TRUE(source.face.empty());
    EXPECT_TRUE(source.rubyFace.empty());
}

// Without key 35 the block is read as version 0. In version 0, positions and alphas are integers
// and scales are 16.16 fixed point.
TEST(FontProperty, ReadsVersionZeroIntegersAndOneByteSizes) {
    CSerializer writer;                 // no key 35: version 0
    writer.writeInt32(10, 3);           // left; top (4) is missing and takes 10
    writer.writeInt32(300, 5);          // width
    writer.writeInt32(200, 6);          // height
    writer.writeInt32(128, 10);         // entirealpha 0..255
    writer.writeInt32(0x18000, 11);     // entirexscale 1.5 in 16.16
    writer.writeInt32(0x10000 / 3, 17); // xscale 0.33
    writer.writeInt32(51, 16);          // alpha
    writer.writeString("face", 1);
    writeByte(writer, 30, 20); // size; no ruby size: it takes the size
    writer.writeInt32(5, 22);  // spacetop; spacemiddle (23) is missing and takes 5
    // Bit 0x04 is not kept in style. The checks below require it to come back as outline and ruby
    // outline width 1 with shadow 0, leaving only STYLE_BOLD.
    writer.writeUInt32(0x04 | CFontProperty::STYLE_BOLD, 29);
    const CFontProperty p = readBack(writer.finish());

    EXPECT_EQ(p.left, 10.0f);
    EXPECT_EQ(p.top, 10.0f);
    EXPECT_EQ(p.width, 300.0f);
    // An alpha of 128 becomes 128/255, the fraction that the attribute parser also stores.
    EXPECT_FLOAT_EQ(p.entireAlpha, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(p.entireXScale, 1.5f);
    EXPECT_FLOAT_EQ(p.xScale, 0.33f);
    EXPECT_FLOAT_EQ(p.alpha, 51.0f / 255.0f);
    EXPECT_EQ(p.face, "face");
    EXPECT_EQ(p.size, 30u);
    EXPECT_EQ(p.rubySize, 30u);
    EXPECT_EQ(p.spaceTop, 5.0f);
    EXPECT_EQ(p.spaceMiddle, 5.0f);
    EXPECT_EQ(p.outline, 1u);
    EXPECT_EQ(p.rubyOutline, 1u);
    EXPECT_EQ(p.shadow, 0u);
    EXPECT_EQ(p.style, static_cast<uint32_t>(CFontProperty::STYLE_BOLD));
}

// Key 35 with value 1 selects version 1, which reads positions, alphas and spacing from float bit
// patterns.
TEST(FontProperty, ReadsVersionOneFloatsAndStyleShadow) {
    CSerializer writer;
    writer.writeInt32(1, 35);
    writeFloat(writer, 12.5f, 3);
    writeFloat(writer, 0.25f, 10);
    writeFloat(writer, 2.0f, 22);
    writeByte(writer, 20, 20);
    writeByte(writer, 9, 21);
    // Bits 0x01 and 0x02 become shadow and ruby shadow width 1 with outline 0, as the checks
    // expect, and only STYLE_ITALIC stays in style.
    writer.writeUInt32(0x02 | 0x01 | CFontProperty::STYLE_ITALIC, 29);
    // Key 36 carries overflow, which reads back as 3.
    writer.writeInt32(3, 36);
    const CFontProperty p = readBack(writer.finish());

    EXPECT_EQ(p.left, 12.5f);
    EXPECT_EQ(p.width, 640.0f); // absent: unchanged
    EXPECT_EQ(p.entireAlpha, 0.25f);
    EXPECT_EQ(p.spaceTop, 2.0f);
    EXPECT_EQ(p.size, 20u);
    EXPECT_EQ(p.rubySize, 9u);
    EXPECT_EQ(p.shadow, 1u);
    EXPECT_EQ(p.rubyShadow, 1u);
    EXPECT_EQ(p.outline, 0u);
    EXPECT_EQ(p.style, static_cast<uint32_t>(CFontProperty::STYLE_ITALIC));
    EXPECT_EQ(p.overflow, 3);
    // No face is written, so the default face remains.
    EXPECT_EQ(p.face, kGothic);
}
