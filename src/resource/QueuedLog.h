// Log lines from the parts of the engine that run below the interpreter (archives, settings)
// or before it exists, or on the surface loader's thread. They wait here until the
// interpreter writes them to its log.
#pragma once
#include <string>
#include <vector>

namespace veltane {

struct QueuedLogLine {
    int level = 1;
    std::string text; // UTF-8
};

// Adds a line (UTF-8) for the log at the given level. Safe from any thread. When nothing takes
// the lines, the oldest are dropped beyond a few hundred, so the queue cannot grow for ever.
void queueLogLine(int level, const std::string &utf8Text);

// The lines queued since the last call, oldest first.
std::vector<QueuedLogLine> takeQueuedLogLines();

} // namespace veltane
