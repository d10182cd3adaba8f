// The application loop over the engine's message queue.
#include "app/GameApplication.h"

#include "platform/WindowSystem.h"

namespace veltane {

// The pacer is made here so that fps is set before any frame runs; getFps dereferences it without
// checking.
CGameApplication::CGameApplication() : fps(std::make_shared<CFps>()) {}

CGameApplication::~CGameApplication() = default;

// A frame runs only when peekMessage finds nothing waiting. A waiting message is taken by
// getMessage, whose false result (the quit message) ends the loop.
void CGameApplication::run() {
    for (;;) {
        platform::Message message;
        if (platform::peekMessage(message, false)) {
            if (!platform::getMessage(message))
                return;
            platform::translateMessage(message);
            platform::dispatchMessage(message);
            continue;
        }
        fps->waitNextFrame();
        update();
        // A late frame still updates, so game time keeps pace while only its draw is dropped.
        if (!fps->isSkipDraw())
            draw();
    }
}

} // namespace veltane
