// Input that never changes.
#include "platform/IdleInputSampler.h"

namespace veltane {
namespace platform {

// Every key and mouse button reads as up, whatever the code.
bool CIdleInputSampler::isKeyDown(int) {
    return false;
}

bool CIdleInputSampler::areMouseButtonsSwapped() {
    return false;
}

// False tells callers the position or size cannot be read, so their output values are left
// untouched.
bool CIdleInputSampler::getCursorClientPosition(WindowId, int32_t &, int32_t &) {
    return false;
}

bool CIdleInputSampler::getClientSize(WindowId, int32_t &, int32_t &) {
    return false;
}

WindowId CIdleInputSampler::getForegroundWindow() {
    return 0;
}

void CIdleInputSampler::warpCursor(WindowId, int32_t, int32_t) {}

// Since no controller is ever opened, closeController has nothing to undo.
bool CIdleInputSampler::openController() {
    return false;
}

void CIdleInputSampler::closeController() {}

bool CIdleInputSampler::readController(ControllerState &) {
    return false;
}

bool CIdleInputSampler::hasTouchDevice() {
    return false;
}

} // namespace platform
} // namespace veltane
