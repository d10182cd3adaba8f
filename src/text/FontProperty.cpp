// The font property record: attributes, text form and serialised form.
#include "text/FontProperty.h"

#include <cstring>
#include <vector>

#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "resource/StringFunctions.h"

namespace veltane {

namespace {

// The version serialize writes.
constexpr int32_t kVersion = 2;

// Serial keys.
enum : uint32_t {
    // These numbers are the tags stored in saved records, so changing one stops old data from
    // being read. No key uses 32.
    KEY_FACE = 1,
    KEY_RUBY_FACE = 2,
    KEY_LEFT = 3,
    KEY_TOP = 4,
    KEY_WIDTH = 5,
    KEY_HEIGHT = 6,
    KEY_ENTIRE_ANCHOR_X = 7,
    KEY_ENTIRE_ANCHOR_Y = 8,
    KEY_ANCHOR_CENTER = 9,
    KEY_ENTIRE_ALPHA = 10,
    KEY_ENTIRE_X_SCALE = 11,
    KEY_ENTIRE_Y_SCALE = 12,
    KEY_ENTIRE_ROTATE = 13,
    KEY_LAYER_MODE = 14,
    KEY_VISIBLE = 15,
    KEY_ALPHA = 16,
    KEY_X_SCALE = 17,
    KEY_Y_SCALE = 18,
    KEY_ROTATE = 19,
    KEY_SIZE = 20,
    KEY_RUBY_SIZE = 21,
    KEY_SPACE_TOP = 22,
    KEY_SPACE_MIDDLE = 23,
    KEY_SPACE_BOTTOM = 24,
    KEY_COLOR = 25,
    KEY_SHADOW_COLOR = 26,
    KEY_OUTLINE_COLOR = 27,
    KEY_ALIGN = 28,
    KEY_STYLE = 29,
    KEY_VERTICAL = 30,
    KEY_HUNG = 31,
    KEY_KERNING = 33,
    KEY_RUBY_KERNING = 34,
    KEY_VERSION = 35,
    KEY_OVERFLOW = 36,
    KEY_SHADOW = 37,
    KEY_OUTLINE = 38,
    KEY_RUBY_SHADOW = 39,
    KEY_RUBY_OUTLINE = 40,
};

// Text that does not parse gives 0, so a malformed attribute sets its field to 0 rather than
// leaving it as it was.
double atofC(const std::string &text) {
    double value = 0;
    if (!parseDouble(text.c_str(), value))
        return 0;
    return value;
}

uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void writeFloat(CSerializer &s, float value, uint32_t key) {
    s.writeUInt32(floatBits(value), key);
}

void readFloat(CSerializer &s, float &value, uint32_t key) {
    // The field's own bits go in first, so a read that leaves bits untouched also leaves value as
    // it was.
    uint32_t bits = floatBits(value);
    s.readUInt32(bits, key);
    value = bitsFloat(bits);
}

// One byte; false (value unchanged) when the key is absent or the byte is not there.
bool readByte(CSerializer &s, uint8_t &value, uint32_t key) {
    // In a tagged stream the key is sought first, and seekField returning true means it was not
    // found. An untagged stream just takes the next byte in order.
    if (!s.isUntagged() && s.seekField(key, false))
        return false;
    uint8_t byte = 0;
    if (!s.getStream()->read(&byte, 1))
        return false;
    value = byte;
    return true;
}

void readFlag(CSerializer &s, bool &value, uint32_t key) {
    s.readBool(value, key);
}

// Version 0 kept these fields as integers; a field missing from the data takes the integer
// read before it, since all of them went through one variable.
class CarriedInteger {
public:
    explicit CarriedInteger(CSerializer &s) : s(s) {}
    // value is kept between reads, so if KEY_TOP is missing after left was read as 10, top also
    // becomes 10.
    int32_t read(uint32_t key) {
        s.readInt32(value, key);
        return value;
    }

private:
    CSerializer &s;
    int32_t value = 0;
};

// A 16.16 fixed-point scale of version 0 with two decimals.
float fixedScale(int32_t v) {
    // For 1.25 (0x14000): whole is 1, fraction is 16384, and (16384 * 100) >> 16 is 25, so
    // hundredths is 125, giving 1.25. Precision below a hundredth is dropped, so 0x10001 gives
    // 1.0.
    const int32_t whole = v >> 16;
    const int32_t fraction = v % 65536; // keeps the sign of v
    const int32_t hundredths = whole * 100 + ((fraction * 100) >> 16);
    return static_cast<float>(hundredths) / 100.0f;
}

std::string formatFloat(float value) {
    return formatDouble(static_cast<double>(value), 9);
}

// Each call appends ",key,value", so the result reads "font,left,10,top,0,..." with the value
// inserted as it stands.
void appendPair(std::string &out, const char *key, const std::string &value) {
    out += ',';
    out += key;
    out += ',';
    out += value;
}

} // namespace

// The two strings are taken out of other and emptied there before the base part is copy-assigned
// from other. That copy therefore carries no face text, and the taken strings are then placed
// here, leaving other with empty faces.
CFontProperty &CFontProperty::operator=(CFontProperty &&other) noexcept {
    if (this == &other)
        return *this;
    std::string movedFace = std::move(other.face);
    std::string movedRubyFace = std::move(other.rubyFace);
    other.face.clear();
    other.rubyFace.clear();
    CTextLayer::CProperty::operator=(other);
    face = std::move(movedFace);
    rubyFace = std::move(movedRubyFace);
    overflow = other.overflow;
    return *this;
}

// Only keys present in attributes change a field; the others keep their values. Alphas are given
// in 0..255 and stored as 0..1 (255 becomes 1.0), scales are given in percent (150 becomes 1.5),
// and colours are read as hexadecimal ("ff0000" is 0xFF0000).
void CFontProperty::applyAttributes(const AttributeMap &attributes) {
    auto find = [&](const char *key) -> const std::string * {
        auto it = attributes.find(key);
        return it == attributes.end() ? nullptr : &it->second;
    };
    auto setFloat = [&](const char *key, float &field) {
        if (const std::string *v = find(key))
            field = static_cast<float>(atofC(*v));
    };
    auto setAlpha = [&](const char *key, float &field) {
        if (const std::string *v = find(key))
            field = static_cast<float>(atofC(*v) / 255.0);
    };
    auto setScale = [&](const char *key, float &field) {
        if (const std::string *v = find(key))
            field = static_cast<float>(atofC(*v) / 100.0);
    };
    auto setUnsigned = [&](const char *key, uint32_t &field) {
        if (const std::string *v = find(key))
            field = static_cast<uint32_t>(atoi32(*v));
    };
    auto setColor = [&](const char *key, uint32_t &field) {
        if (const std::string *v = find(key))
            field = strtoul32(v->c_str(), nullptr, 16);
    };
    auto setFlag = [&](const char *key, bool &field) {
        if (const std::string *v = find(key))
            field = atoi32(*v) != 0;
    };

    setFloat("left", left);
    setFloat("top", top);
    setFloat("width", width);
    setFloat("height", height);
    setAlpha("entirealpha", entireAlpha);
    setFloat("entireanchorx", entireAnchorX);
    setFloat("entireanchory", entireAnchorY);
    setFloat("entirerotate", entireRotate);
    setAlpha("alpha", alpha);
    setFloat("rotate", rotate);
    setUnsigned("size", size);
    setUnsigned("shadow", shadow);
    setUnsigned("outline", outline);
    setUnsigned("rubysize", rubySize);
    setUnsigned("rubyshadow", rubyShadow);
    setUnsigned("rubyoutline", rubyOutline);
    setFloat("spacetop", spaceTop);
    setFloat("spacemiddle", spaceMiddle);
    setFloat("spacebottom", spaceBottom);
    setFloat("kerning", kerning);
    setFloat("rubykerning", rubyKerning);
    if (const std::string *v = find("overflow"))
        overflow = atoi32(*v);
    setScale("entirexscale", entireXScale);
    setScale("entireyscale", entireYScale);
    setScale("xscale", xScale);
    setScale("yscale", yScale);
    setColor("color", color);
    setColor("shadowcolor", shadowColor);
    setColor("outlinecolor", outlineColor);
    if (const std::string *v = find("face"))
        face = *v;
    if (const std::string *v = find("rubyface"))
        rubyFace = *v;
    setFlag("anchorcenter", anchorCenter);
    setFlag("visible", visible);
    setFlag("vertical", vertical);
    setFlag("hung", hung);
    if (const std::string *v = find("layermode")) {
        // A word that is not listed leaves layerMode as it was; align below works the same way.
        if (*v == "normal")
            layerMode = LAYER_NORMAL;
        else if (*v == "add")
            layerMode = LAYER_ADD;
        else if (*v == "screen")
            layerMode = LAYER_SCREEN;
        else if (*v == "multiply")
            layerMode = LAYER_MULTIPLY;
    }
    if (const std::string *v = find("align")) {
        if (*v == "left")
            align = ALIGN_LEFT;
        else if (*v == "center")
            align = ALIGN_CENTER;
        else if (*v == "right")
            align = ALIGN_RIGHT;
        else if (*v == "equalize")
            align = ALIGN_EQUALIZE;
    }
    if (const std::string *v = find("style")) {
        // style is cleared whenever the key is present, even if none of its words is known.
        style = 0;
        std::vector<std::string> words;
        splitString(*v, words, ",", getCharsetCode());
        bool shadowWord = false, withShadow = false, withOutline = false;
        for (const std::string &word : words) {
            if (word == "bold")
                style |= STYLE_BOLD;
            else if (word == "italic")
                style |= STYLE_ITALIC;
            else if (word == "underline")
                style |= STYLE_UNDERLINE;
            else if (word == "strikeout")
                style |= STYLE_STRIKEOUT;
            else if (word == "single")
                shadowWord = true;
            else if (word == "shadow")
                shadowWord = withShadow = true;
            else if (word == "outline")
                shadowWord = withOutline = true;
            else if (word == "outline_shadow")
                shadowWord = withShadow = withOutline = true;
        }
        // Style words come after the numeric shadow and outline attributes and override them.
        // "bold,outline" gives bold, outline and rubyOutline 1, and shadow and rubyShadow 0.
        // "bold" alone leaves the numeric widths untouched.
        if (shadowWord) {
            shadow = outline = rubyShadow = rubyOutline = 0;
            if (withShadow)
                shadow = rubyShadow = 1;
            if (withOutline)
                outline = rubyOutline = 1;
        }
    }
}

// This writes each value in the units applyAttributes reads (alphas times 255, scales times 100,
// colours in hex), so the text can be applied back.
std::string CFontProperty::toText() const {
    std::string out = "font";
    appendPair(out, "left", formatFloat(left));
    appendPair(out, "top", formatFloat(top));
    appendPair(out, "width", formatFloat(width));
    appendPair(out, "height", formatFloat(height));
    // In single precision: 128/255 comes back as 128 (in double it would be 128.000008).
    appendPair(out, "entirealpha", formatFloat(entireAlpha * 255.0f));
    appendPair(out, "entireanchorx", formatFloat(entireAnchorX));
    appendPair(out, "entireanchory", formatFloat(entireAnchorY));
    appendPair(out, "entirerotate", formatFloat(entireRotate));
    appendPair(out, "alpha", formatFloat(alpha * 255.0f));
    appendPair(out, "rotate", formatFloat(rotate));
    appendPair(out, "size", formatInt(size));
    appendPair(out, "shadow", formatInt(shadow));
    appendPair(out, "outline", formatInt(outline));
    appendPair(out, "rubysize", formatInt(rubySize));
    appendPair(out, "rubyshadow", formatInt(rubyShadow));
    appendPair(out, "rubyoutline", formatInt(rubyOutline));
    appendPair(out, "spacetop", formatFloat(spaceTop));
    appendPair(out, "spacemiddle", formatFloat(spaceMiddle));
    appendPair(out, "spacebottom", formatFloat(spaceBottom));
    appendPair(out, "kerning", formatFloat(kerning));
    appendPair(out, "rubykerning", formatFloat(rubyKerning));
    appendPair(out, "overflow", formatInt(overflow));
    // A scale of 1.5 is written as 150.
    appendPair(out, "entirexscale", formatFloat(entireXScale * 100.0f));
    appendPair(out, "entireyscale", formatFloat(entireYScale * 100.0f));
    appendPair(out, "xscale", formatFloat(xScale * 100.0f));
    appendPair(out, "yscale", formatFloat(yScale * 100.0f));
    appendPair(out, "color", toHexString(color, true, true));
    appendPair(out, "shadowcolor", toHexString(shadowColor, true, true));
    appendPair(out, "outlinecolor", toHexString(outlineColor, true, true));
    appendPair(out, "face", face);
    appendPair(out, "rubyface", rubyFace);
    appendPair(out, "anchorcenter", anchorCenter ? "1" : "0");
    appendPair(out, "visible", visible ? "1" : "0");
    appendPair(out, "vertical", vertical ? "1" : "0");
    appendPair(out, "hung", hung ? "1" : "0");
    // A layer mode outside the four known ones writes no pair, so applying the text back leaves
    // that field unchanged.
    switch (layerMode) {
    case LAYER_NORMAL:
        out += ",layermode,normal";
        break;
    case LAYER_ADD:
        out += ",layermode,add";
        break;
    case LAYER_MULTIPLY:
        out += ",layermode,multiply";
        break;
    case LAYER_SCREEN:
        out += ",layermode,screen";
        break;
    default:
        break;
    }
    static const char *const alignWords[] = {"left", "center", "right", "equalize"};
    // An align value outside 0..3 writes no pair.
    if (align >= 0 && align <= 3) {
        out += ",align,";
        out += alignWords[align];
    }
    // The names are joined by "\," so that the list stays one value of the comma form.
    out += ",style,";
    // Only these four bits become words; shadow and outline travel as their numeric pairs. The
    // style pair is always present and may be empty, e.g. ",style," when no bit is set, or
    // ",style,bold\,italic" for bold and italic.
    static const std::pair<uint32_t, const char *> styleWords[] = {{STYLE_BOLD, "bold"},
                                                                   {STYLE_ITALIC, "italic"},
                                                                   {STYLE_UNDERLINE, "underline"},
                                                                   {STYLE_STRIKEOUT, "strikeout"}};
    bool first = true;
    for (const auto &word : styleWords) {
        if (!(style & word.first))
            continue;
        if (!first)
            out += "\\,";
        out += word.second;
        first = false;
    }
    return out;
}

// serialize always writes the newest layout (version 2), with floats as raw bits and sizes and
// widths as 32-bit words.
void CFontProperty::serialize(CSerializer &s) {
    s.writeInt32(kVersion, KEY_VERSION);
    writeFloat(s, left, KEY_LEFT);
    writeFloat(s, top, KEY_TOP);
    writeFloat(s, width, KEY_WIDTH);
    writeFloat(s, height, KEY_HEIGHT);
    writeFloat(s, entireAlpha, KEY_ENTIRE_ALPHA);
    writeFloat(s, entireAnchorX, KEY_ENTIRE_ANCHOR_X);
    writeFloat(s, entireAnchorY, KEY_ENTIRE_ANCHOR_Y);
    s.writeBool(anchorCenter, KEY_ANCHOR_CENTER);
    writeFloat(s, entireXScale, KEY_ENTIRE_X_SCALE);
    writeFloat(s, entireYScale, KEY_ENTIRE_Y_SCALE);
    writeFloat(s, entireRotate, KEY_ENTIRE_ROTATE);
    s.writeInt32(layerMode, KEY_LAYER_MODE);
    s.writeBool(visible, KEY_VISIBLE);
    writeFloat(s, alpha, KEY_ALPHA);
    writeFloat(s, xScale, KEY_X_SCALE);
    writeFloat(s, yScale, KEY_Y_SCALE);
    writeFloat(s, rotate, KEY_ROTATE);
    s.writeString(face, KEY_FACE);
    s.writeString(rubyFace, KEY_RUBY_FACE);
    s.writeUInt32(size, KEY_SIZE);
    s.writeUInt32(shadow, KEY_SHADOW);
    s.writeUInt32(outline, KEY_OUTLINE);
    s.writeUInt32(rubySize, KEY_RUBY_SIZE);
    s.writeUInt32(rubyShadow, KEY_RUBY_SHADOW);
    s.writeUInt32(rubyOutline, KEY_RUBY_OUTLINE);
    writeFloat(s, spaceTop, KEY_SPACE_TOP);
    writeFloat(s, spaceMiddle, KEY_SPACE_MIDDLE);
    writeFloat(s, spaceBottom, KEY_SPACE_BOTTOM);
    writeFloat(s, kerning, KEY_KERNING);
    writeFloat(s, rubyKerning, KEY_RUBY_KERNING);
    s.writeUInt32(color, KEY_COLOR);
    s.writeUInt32(shadowColor, KEY_SHADOW_COLOR);
    s.writeUInt32(outlineColor, KEY_OUTLINE_COLOR);
    s.writeInt32(align, KEY_ALIGN);
    s.writeUInt32(style, KEY_STYLE);
    s.writeBool(vertical, KEY_VERTICAL);
    s.writeBool(hung, KEY_HUNG);
    s.writeInt32(overflow, KEY_OVERFLOW);
}

void CFontProperty::deserialize(CSerializer &s) {
    int32_t version = 0;
    // A record without a version key keeps 0 and is read in the oldest layout.
    s.readInt32(version, KEY_VERSION);
    CarriedInteger carried(s);

    // From version 1 the floats are stored as their bits. Version 0 stored integers, read through
    // carried, so a missing one repeats the last integer read.
    if (version >= 1) {
        readFloat(s, left, KEY_LEFT);
        readFloat(s, top, KEY_TOP);
        readFloat(s, width, KEY_WIDTH);
        readFloat(s, height, KEY_HEIGHT);
        readFloat(s, entireAlpha, KEY_ENTIRE_ALPHA);
        readFloat(s, entireAnchorX, KEY_ENTIRE_ANCHOR_X);
        readFloat(s, entireAnchorY, KEY_ENTIRE_ANCHOR_Y);
        readFlag(s, anchorCenter, KEY_ANCHOR_CENTER);
        readFloat(s, entireXScale, KEY_ENTIRE_X_SCALE);
        readFloat(s, entireYScale, KEY_ENTIRE_Y_SCALE);
        readFloat(s, entireRotate, KEY_ENTIRE_ROTATE);
        s.readInt32(layerMode, KEY_LAYER_MODE);
        readFlag(s, visible, KEY_VISIBLE);
        readFloat(s, alpha, KEY_ALPHA);
        readFloat(s, xScale, KEY_X_SCALE);
        readFloat(s, yScale, KEY_Y_SCALE);
        readFloat(s, rotate, KEY_ROTATE);
    } else {
        left = static_cast<float>(carried.read(KEY_LEFT));
        top = static_cast<float>(carried.read(KEY_TOP));
        width = static_cast<float>(carried.read(KEY_WIDTH));
        height = static_cast<float>(carried.read(KEY_HEIGHT));
        // A version-0 alpha of 255 becomes 1.0 and 128 becomes about 0.502.
        entireAlpha = static_cast<float>(carried.read(KEY_ENTIRE_ALPHA)) / 255.0f;
        entireAnchorX = static_cast<float>(carried.read(KEY_ENTIRE_ANCHOR_X));
        entireAnchorY = static_cast<float>(carried.read(KEY_ENTIRE_ANCHOR_Y));
        // readFlag and the layer-mode read do not touch carried, so a missing scale after them
        // still takes the anchor's integer.
        readFlag(s, anchorCenter, KEY_ANCHOR_CENTER);
        entireXScale = fixedScale(carried.read(KEY_ENTIRE_X_SCALE));
        entireYScale = fixedScale(carried.read(KEY_ENTIRE_Y_SCALE));
        entireRotate = static_cast<float>(carried.read(KEY_ENTIRE_ROTATE));
        s.readInt32(layerMode, KEY_LAYER_MODE);
        readFlag(s, visible, KEY_VISIBLE);
        alpha = static_cast<float>(carried.read(KEY_ALPHA)) / 255.0f;
        xScale = fixedScale(carried.read(KEY_X_SCALE));
        yScale = fixedScale(carried.read(KEY_Y_SCALE));
        rotate = static_cast<float>(carried.read(KEY_ROTATE));
    }

    s.readString(face, KEY_FACE);
    s.readString(rubyFace, KEY_RUBY_FACE);

    if (version >= 2) {
        s.readUInt32(size, KEY_SIZE);
        s.readUInt32(shadow, KEY_SHADOW);
        s.readUInt32(outline, KEY_OUTLINE);
        s.readUInt32(rubySize, KEY_RUBY_SIZE);
        s.readUInt32(rubyShadow, KEY_RUBY_SHADOW);
        s.readUInt32(rubyOutline, KEY_RUBY_OUTLINE);
    } else {
        // One byte each for the sizes, and no shadow or outline widths yet.
        uint8_t byte = 0;
        // Before version 2, sizes were single bytes. A missing ruby size takes the text size, so
        // size 24 with no ruby size gives rubySize 24.
        size = readByte(s, byte, KEY_SIZE) ? byte : 0;
        rubySize = readByte(s, byte, KEY_RUBY_SIZE) ? byte : size;
        shadow = outline = rubyShadow = rubyOutline = 0;
    }

    if (version >= 1) {
        readFloat(s, spaceTop, KEY_SPACE_TOP);
        readFloat(s, spaceMiddle, KEY_SPACE_MIDDLE);
        readFloat(s, spaceBottom, KEY_SPACE_BOTTOM);
        readFloat(s, kerning, KEY_KERNING);
        readFloat(s, rubyKerning, KEY_RUBY_KERNING);
    } else {
        // carried still holds the last version-0 integer, which can be rotate's, so a missing
        // spaceTop takes that value.
        spaceTop = static_cast<float>(carried.read(KEY_SPACE_TOP));
        spaceMiddle = static_cast<float>(carried.read(KEY_SPACE_MIDDLE));
        spaceBottom = static_cast<float>(carried.read(KEY_SPACE_BOTTOM));
        kerning = static_cast<float>(carried.read(KEY_KERNING));
        rubyKerning = static_cast<float>(carried.read(KEY_RUBY_KERNING));
    }

    s.readUInt32(color, KEY_COLOR);
    s.readUInt32(shadowColor, KEY_SHADOW_COLOR);
    s.readUInt32(outlineColor, KEY_OUTLINE_COLOR);
    s.readInt32(align, KEY_ALIGN);
    s.readUInt32(style, KEY_STYLE);
    readFlag(s, vertical, KEY_VERTICAL);
    readFlag(s, hung, KEY_HUNG);
    s.readInt32(overflow, KEY_OVERFLOW);

    // In these records style bit 0x02 meant shadow and 0x04 meant outline. They become widths of
    // 1, and the low three bits are then cleared from style.
    if (version < 2) {
        // Old records kept shadow and outline as style bits.
        if (style & 0x02)
            shadow = rubyShadow = 1;
        if (style & 0x04)
            outline = rubyOutline = 1;
        style &= ~0x07u;
    }
}

} // namespace veltane
