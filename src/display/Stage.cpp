// Stand-in stage: a software renderer sized to the screen, headless when there is no window.
#include "display/Stage.h"

#include "display/GdiRenderer.h"
#include "platform/NullPresenter.h"

namespace veltane {

CStage::CStage(CGameWindow *window) : window(window) {
    // The main window is not wired in yet, so the frame buffer is only kept in memory.
    auto gdi = makeGdiRenderer(std::make_shared<platform::CNullPresenter>(screenWidth, screenHeight));
    if (!gdi->initialize(nullptr))
        renderer = gdi;
}

CStage::~CStage() = default;

} // namespace veltane
