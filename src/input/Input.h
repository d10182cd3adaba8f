// The engine's input object: samples keyboard, mouse buttons, cursor and the first game
// controller once per frame through the platform's input sampler.
#pragma once
#include "input/InputBase.h"
#include "platform/InputSampler.h"

namespace veltane {

class CInput : public CInputBase {
public:
    // window: the owner and target window at first. sampler: null for the process-wide one
    // (tests pass a fake); not owned. Opens the first game controller when there is one.
    explicit CInput(platform::WindowId window, platform::IInputSampler *sampler = nullptr);
    ~CInput() override;

    void update(uint32_t now) override;
    void clearKeys() override;
    // Queries of codes 0-319 (others answer false). False while the input is not active, and
    // for codes 1 and 2 while the pointer is outside the client area. Reading 136 or 137
    // through repeat, down or pressed consumes the wheel step.
    bool isKeyRepeat(int32_t code) override;
    bool isKeyDown(int32_t code) override;
    bool isKeyPressed(int32_t code) override;
    bool isKeyReleased(int32_t code) override;
    bool isPointerInRect(const TRect<float> &rect) override;
    // The client pointer lies in the target window's client area, right and bottom included.
    bool isPointerInClient() override;
    TPoint<float> getPointerPosition() override;
    TPoint<int32_t> getPointerClientPosition() override;

    virtual void setOwnerWindow(platform::WindowId window);
    virtual void setTargetWindow(platform::WindowId window);
    // A wheel step (up: code 136, down: 137), reported once until it is read.
    virtual void setWheelEvent(bool up);
    // Moves the system cursor to integer scene coordinates.
    virtual void setCursorPosition(int32_t x, int32_t y);
    // The owner or the target window has the focus.
    virtual bool isActive();
    // Reads the cursor once per frame (not while an override drives the pointer).
    virtual void updatePointer();

protected:
    enum class Query { Repeat, Down, Pressed, Released };
    bool query(int32_t code, Query kind);
    static bool answer(int32_t state, Query kind);
    void sampleController(uint32_t now);
    bool readCursor(TPoint<int32_t> &client);

    platform::IInputSampler *sampler;
    platform::WindowId ownerWindow;
    platform::WindowId targetWindow;
    bool buttonsSwapped = false;
    bool pointerSampled = false;
    TPoint<int32_t> lastCursorPosition{-1, -1};
    bool hasController = false;
    int32_t controllerStates[64] = {};
    uint32_t controllerPressTimes[64] = {};
};

// Whether controller code 256-319 is down in the reading (buttons, axis directions, hats).
bool isControllerCodeDown(const platform::ControllerState &state, int32_t code);

} // namespace veltane
