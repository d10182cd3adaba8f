// Conversions of a scenario value between text and integer.
#include "language/Variant.h"

#include "platform/Numbers.h"

namespace veltane {

const std::string &CVariant::getString() const {
    // Only an integer that was never converted builds its text; setInt and setString reset
    // cached_, so a stale conversion is never returned.
    if (!isText_ && !cached_) {
        text_ = std::to_string(integer_);
        cached_ = true;
    }
    return text_;
}

int32_t CVariant::getInt() const {
    if (isText_ && !cached_) {
        // The prefix check needs two characters, so "0" alone or "x1" are read in base 10.
        bool hex = text_.size() >= 2 && text_[0] == '0' && (text_[1] == 'x' || text_[1] == 'X');
        // Values above INT32_MAX come out negative through the signed cast, and cached_ keeps the
        // result until the value is set again.
        integer_ = static_cast<int32_t>(strtoul32(text_.c_str(), nullptr, hex ? 16 : 10));
        cached_ = true;
    }
    return integer_;
}

bool CVariant::isNumeric() const {
    if (!isText_)
        return true;
    if (text_.empty())
        return false;
    size_t i = 0;
    // "0x" with nothing after it skips the loop and counts as numeric.
    if (text_.size() >= 2 && text_[0] == '0' && (text_[1] == 'x' || text_[1] == 'X')) {
        for (i = 2; i < text_.size(); ++i) {
            char c = text_[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;
        }
        return true;
    }
    // A single "-" gets past this and the empty loop below, so it counts as numeric too; "+" does
    // not.
    if (text_[0] == '-')
        i = 1;
    for (; i < text_.size(); ++i)
        if (text_[i] < '0' || text_[i] > '9')
            return false;
    return true;
}

} // namespace veltane
