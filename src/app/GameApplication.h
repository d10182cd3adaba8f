// The application loop: handles every waiting window message, then paces and runs one frame.
#pragma once
#include "app/Fps.h"

#include <memory>

namespace veltane {

class CGameApplication {
public:
    CGameApplication();
    // Releases the pacer.
    virtual ~CGameApplication();
    CGameApplication(const CGameApplication &) = delete;
    CGameApplication &operator=(const CGameApplication &) = delete;

    // Runs until the quit message: all waiting messages are dispatched before a frame; a frame
    // waits for its time, updates, and draws unless the pacer says it is late.
    virtual void run();
    // One frame of the application.
    virtual void update() = 0;
    virtual void draw() = 0;

    CFps &getFps() { return *fps; }

protected:
    std::shared_ptr<CFps> fps;
};

} // namespace veltane
