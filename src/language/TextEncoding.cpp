// Conversion of scenario text between encodings, through the platform's code tables.
#include "language/TextEncoding.h"

namespace veltane {

std::string convertTextEncoding(const std::string &text, platform::Encoding from, platform::Encoding to) {
    if (from == to)
        return text;
    return platform::convertText(text, from, to);
}

} // namespace veltane
