// Messages of the platform layer for the engine's log. The engine connects its log when it
// starts; until then (and in tools and tests that connect nothing) a message goes to the
// standard error stream.
#pragma once

#include <string>

namespace veltane {
namespace platform {

// Takes a message (UTF-8) for the log at the given level; may be called from any thread.
using LogSink = void (*)(int level, const std::string &utf8Text);

// Connects the log (nullptr: the standard error stream again).
void setLogSink(LogSink sink);
void logMessage(int level, const std::string &utf8Text);

} // namespace platform
} // namespace veltane
