// Keyboard keys as Windows virtual-key codes (0-255), by the positions of a US keyboard.
// Codes 136-154 are never produced: the engine uses them for the wheel and touch gestures,
// so NumLock and ScrollLock have no code.
#pragma once
#include <cstdint>

namespace veltane {
namespace platform {

// The code a key message carries for an SDL scancode: Shift, Ctrl and Alt give the generic
// 0x10, 0x11 and 0x12. 0 for keys without a code.
uint32_t virtualKeyFromScancode(int scancode);
// The left/right code of a modifier key (0xA0-0xA5), 0 for every other key.
uint32_t sidedVirtualKeyFromScancode(int scancode);

} // namespace platform
} // namespace veltane
