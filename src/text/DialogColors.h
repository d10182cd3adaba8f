// The colours of the dialogs the engine draws itself (the input dialog and the message boxes),
// one set, so that both look alike.
#pragma once
#include <cstdint>

namespace veltane {
namespace dialogcolors {

constexpr uint32_t kBorder = 0x505050;
constexpr uint32_t kTitle = 0x3A5A80;
constexpr uint32_t kTitleText = 0xFFFFFF;
constexpr uint32_t kFace = 0xF0F0F0;
constexpr uint32_t kField = 0xFFFFFF;
constexpr uint32_t kFieldBorder = 0x7A7A7A;
constexpr uint32_t kFocus = 0x0078D7;
constexpr uint32_t kButton = 0xE1E1E1;
constexpr uint32_t kButtonPressed = 0xCCE4F7;
constexpr uint32_t kButtonBorder = 0xADADAD;
constexpr uint32_t kText = 0x000000;

} // namespace dialogcolors
} // namespace veltane
