// Full-window video player (incomplete: never holds a video).
#include "media/Video.h"

namespace veltane {

CVideo::CVideo(CGameWindow *window) : window(window) {}

CVideo::~CVideo() {
    close();
}

std::shared_ptr<CVideo> makeVideo(CGameWindow *window) {
    return std::make_shared<CVideo>(window);
}

} // namespace veltane
