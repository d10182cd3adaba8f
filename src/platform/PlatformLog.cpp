// The platform layer's way into the engine's log.
#include "platform/PlatformLog.h"

#include <atomic>
#include <cstdio>

namespace veltane {
namespace platform {

namespace {
std::atomic<LogSink> logSink{nullptr};
} // namespace

void setLogSink(LogSink sink) {
    logSink = sink;
}

void logMessage(int level, const std::string &utf8Text) {
    if (LogSink sink = logSink.load()) {
        sink(level, utf8Text);
        return;
    }
    std::fprintf(stderr, "veltane: %s\n", utf8Text.c_str());
}

} // namespace platform
} // namespace veltane
