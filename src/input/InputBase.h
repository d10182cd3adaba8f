// Per-frame key states of the 320 key codes, the pointer, and injected (simulated) key states.
#pragma once
#include <cstdint>
#include <deque>
#include <set>

#include "geometry/Rect.h"

namespace veltane {

// Key codes: 0-255 virtual keys and mouse buttons, 136/137 the wheel, 138-154 touch gestures,
// 256-319 game-controller buttons, axis directions and hats.
constexpr int32_t kKeyCodeCount = 320;
constexpr int32_t kKeyWheelUp = 136;
constexpr int32_t kKeyWheelDown = 137;

// Key states.
enum : int32_t { KEY_UP = 0, KEY_PRESSED = 1, KEY_HELD = 2, KEY_REPEATING = 3, KEY_RELEASED = 4 };

class CInputBase {
public:
    CInputBase();
    virtual ~CInputBase();
    CInputBase(const CInputBase &) = delete;
    CInputBase &operator=(const CInputBase &) = delete;

    // Once per frame with the frame's millisecond clock value: takes injected states and
    // advances the pointer override. The base samples nothing.
    virtual void update(uint32_t now);
    // All states, press times and held marks of codes 0-255 become 0 (queues stay).
    virtual void clearKeys();
    // Queries; codes outside 0-255 answer false in the base.
    virtual bool isKeyRepeat(int32_t code);   // pressed this frame, or held past the repeat delay
    virtual bool isKeyDown(int32_t code);     // pressed, held or repeating
    virtual bool isKeyPressed(int32_t code);  // went down in this frame
    virtual bool isKeyReleased(int32_t code); // went up in this frame
    // Released for release-trigger codes, pressed otherwise (through the virtual queries).
    virtual bool isKeyTriggered(int32_t code);
    // The scene pointer lies in the rectangle, all four edges included.
    virtual bool isPointerInRect(const TRect<float> &rect);
    virtual bool isPointerInClient();
    // Scene coordinates: (client - offset) * scale; (-1, -1) when unknown.
    virtual TPoint<float> getPointerPosition();
    // Client pixels; (-1, -1) when unknown.
    virtual TPoint<int32_t> getPointerClientPosition();
    virtual int32_t getRepeatDelay();
    virtual float getScale();
    virtual float getOffsetX();
    virtual float getOffsetY();
    virtual void setRepeatDelay(int32_t milliseconds);
    virtual void setScale(float scale);
    virtual void setOffset(float x, float y);
    virtual void setReleaseTriggerKeys(const std::set<int32_t> &codes);
    // Simulated key states, taken one per update (codes above 255 are ignored).
    virtual void injectKey(int32_t code, bool pressed);
    virtual void injectKeyTap(int32_t code); // pressed, released, up over three updates
    virtual void clearInjectedKey(int32_t code);
    virtual void setPointerPosition(const TPoint<int32_t> &client);
    // While on, the pointer and key 1 are driven by injection (touch input).
    virtual void setPointerOverride(bool on);

    const std::set<int32_t> &getReleaseTriggerKeys() const { return releaseTriggerKeys; }
    int32_t getPointerOverride() const { return pointerOverride; }

protected:
    // Pointer-override states.
    enum : int32_t { OVERRIDE_NONE = 0, OVERRIDE_ON = 1, OVERRIDE_ENDING = 2, OVERRIDE_ENDED = 3 };

    static bool isSystemKeyCode(int32_t code) { return code >= 0 && code <= 255; }
    // Steps 1 and 2 of every update. Returns what the override did: 1 when it turned from
    // ending to ended, 2 when it turned from ended to none, 0 otherwise.
    int takeInjectedStates();
    bool releaseTriggerKeyPending() const;
    // The shared key transition: down or up, with the repeat rule.
    void advanceKey(int32_t &state, uint32_t &pressTime, bool down, uint32_t now) const;
    void storePointer(const TPoint<int32_t> &client);

    int32_t repeatDelay = 500;
    float scale = 1.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    int32_t keyStates[256] = {};
    uint32_t pressTimes[256] = {};
    std::deque<int32_t> injectedStates[256];
    bool heldMarks[256] = {};
    // Codes whose state came from their queue in the current update (never sampled then).
    bool injectedThisFrame[256] = {};
    TPoint<int32_t> clientPointer{-1, -1};
    TPoint<float> scenePointer{-1.0f, -1.0f};
    std::set<int32_t> releaseTriggerKeys;
    int32_t pointerOverride = OVERRIDE_NONE;
};

// The first input object constructed (null once it is destroyed). Key configurations, layers
// and touch input take their input object from it.
extern CInputBase *currentInput;

} // namespace veltane
