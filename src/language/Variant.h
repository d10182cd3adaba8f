// One scenario value: text or a 32-bit integer, converted to the other form on demand.
#pragma once
#include <cstdint>
#include <string>

namespace veltane {

class CVariant {
public:
    CVariant() = default;
    explicit CVariant(int32_t value) : integer_(value) {}
    explicit CVariant(std::string value) : isText_(true), text_(std::move(value)) {}

    // The text; an integer's decimal text, computed once.
    const std::string &getString() const;
    // The integer; a text is read once as the 32-bit C library's strtoul reads it (base 16
    // after a leading "0x" or "0X", else base 10) and taken as signed.
    int32_t getInt() const;
    // Each setter lets go of the text held before: moving a short text into a long one's
    // place, or setting an integer, would keep the long one's memory, which the store counts
    // as freed.
    void setString(std::string value) {
        text_.swap(value);
        isText_ = true;
        cached_ = false;
    }
    void setInt(int32_t value) {
        integer_ = value;
        std::string().swap(text_);
        isText_ = false;
        cached_ = false;
    }
    bool isString() const { return isText_; }
    // An integer, or a text of decimal digits with an optional leading '-', or "0x"/"0X"
    // followed by hexadecimal digits only ("0x" and "-" count, "" and "+1" do not).
    bool isNumeric() const;
    bool equalsInt(int32_t value) const { return isNumeric() && getInt() == value; }

private:
    bool isText_ = false;
    mutable bool cached_ = false; // the other representation has been computed
    mutable std::string text_;
    mutable int32_t integer_ = 0;
};

} // namespace veltane
