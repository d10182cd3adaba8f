// Conversion of scenario text between the Japanese encodings scripts can name.
#pragma once
#include <string>

#include "platform/Charset.h"

namespace veltane {

// The text converted from one of Shift_JIS, EUC-JP, ISO-2022-JP and UTF-8 to another;
// bytes that do not convert become '?'.
std::string convertTextEncoding(const std::string &text, platform::Encoding from, platform::Encoding to);

} // namespace veltane
