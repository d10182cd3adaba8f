// Input for an engine that runs without a player (the fuzz targets, the benchmarks): it never
// changes, so that what they measure or find does not depend on the machine's keyboard,
// pointer or controller.
#pragma once
#include "platform/InputSampler.h"

namespace veltane {
namespace platform {

// No keys, no pointer, no controller, no window in front.
class CIdleInputSampler : public IInputSampler {
public:
    bool isKeyDown(int code) override;
    bool areMouseButtonsSwapped() override;
    bool getCursorClientPosition(WindowId window, int32_t &x, int32_t &y) override;
    bool getClientSize(WindowId window, int32_t &width, int32_t &height) override;
    WindowId getForegroundWindow() override;
    void warpCursor(WindowId window, int32_t x, int32_t y) override;
    bool openController() override;
    void closeController() override;
    bool readController(ControllerState &state) override;
    bool hasTouchDevice() override;
};

} // namespace platform
} // namespace veltane
