// The pointer and button state layers read for hit testing, clicks and dragging. The engine's
// input object provides it; tests give layers a fake.
#pragma once

#include "display/Rect.h"

namespace veltane {

class IPointerInput {
public:
    virtual ~IPointerInput() = default;
    // Pointer in window client pixels.
    virtual TPoint<int> getPointerClientPosition() = 0;
    // Pointer in scene coordinates.
    virtual TPoint<float> getPointerPosition() = 0;
    virtual bool isKeyDown(int code) = 0;
    virtual bool isKeyPressed(int code) = 0;
    virtual bool isKeyTriggered(int code) = 0;
};

// The process's current input object, handed to every new layer (null until one is set).
IPointerInput *getCurrentPointerInput();
void setCurrentPointerInput(IPointerInput *input);

} // namespace veltane
