// Reads back what a window shows, for the headless driver and end-to-end tests.
#pragma once
#include "platform/Message.h"

#include <cstdint>
#include <vector>

namespace veltane {
namespace platform {

// Copies the last frame presented through the window's software surface as rows of 32-bit
// B, G, R, A pixels (alpha 255), top row first. True on failure: no such SDL window, or the
// window draws through OpenGL or has never presented a software frame.
bool captureWindowFrame(WindowHandle window, int32_t &width, int32_t &height, std::vector<uint32_t> &pixels);

} // namespace platform
} // namespace veltane
