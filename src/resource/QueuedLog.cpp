// The queue of log lines waiting for the interpreter.
#include "resource/QueuedLog.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace veltane {

namespace {

constexpr size_t kMaxQueuedLogLines = 256;

std::mutex queueMutex;
std::deque<QueuedLogLine> queuedLines;
// Read every frame without the lock: most frames have nothing to take.
std::atomic<bool> anyQueued{false};

} // namespace

void queueLogLine(int level, const std::string &utf8Text) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queuedLines.size() >= kMaxQueuedLogLines)
        queuedLines.pop_front();
    queuedLines.push_back(QueuedLogLine{level, utf8Text});
    anyQueued = true;
}

std::vector<QueuedLogLine> takeQueuedLogLines() {
    if (!anyQueued)
        return {};
    std::lock_guard<std::mutex> lock(queueMutex);
    std::vector<QueuedLogLine> lines(queuedLines.begin(), queuedLines.end());
    queuedLines.clear();
    anyQueued = false;
    return lines;
}

} // namespace veltane
