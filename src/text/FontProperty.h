// The font property record: a text layer's style made serialisable, with the overflow rule of
// message layers. Font tags push, pop and reset it, every message layer and back-log page keeps
// one, saves store it, and scenarios read it in its comma-separated text form.
#pragma once
#include <cstdint>
#include <string>

#include "resource/Serializer.h"
#include "language/ScriptBlock.h"
#include "text/TextLayer.h"

namespace veltane {

class CFontProperty : public CTextLayer::CProperty, public ISerializable {
public:
    CFontProperty() = default;
    CFontProperty(const CFontProperty &other) = default;
    CFontProperty &operator=(const CFontProperty &other) = default;
    // Copies the numbers and takes both face names; other keeps two empty names.
    CFontProperty &operator=(CFontProperty &&other) noexcept;
    ~CFontProperty() override = default;

    // Sets the fields a tag names (left, size, color, face, style, ...). Numbers read as atof
    // and atoi read them, colours as hexadecimal, alpha as 0..255 and scales as percentages.
    // style replaces the style bits, and its words "single", "shadow", "outline" and
    // "outline_shadow" also set the shadow and outline widths of body text and ruby.
    void applyAttributes(const AttributeMap &attributes);
    // "font,left,0,top,0,...,style," with every field, in a fixed order.
    std::string toText() const;

    // Numbered fields, format version 2; reading also takes versions 0 and 1.
    void serialize(CSerializer &serializer) override;
    void deserialize(CSerializer &serializer) override;

    // What the print flow does when text overflows the message layer.
    int32_t overflow = 0;
};

} // namespace veltane
