// The full-window video player the stage owns; while it has a video open the stage draws
// nothing. INCOMPLETE: it never opens a video until the video subsystem is built, so isOpen
// stays false and close does nothing.
#pragma once

#include <memory>

namespace veltane {

class CGameWindow;

class CVideo {
public:
    explicit CVideo(CGameWindow *window);
    virtual ~CVideo();
    CVideo(const CVideo &) = delete;
    CVideo &operator=(const CVideo &) = delete;

    // A video is open (the stage then draws nothing).
    virtual bool isOpen() const { return false; }
    // Stops a full-window video and releases it.
    virtual void close() {}
    CGameWindow *getWindow() const { return window; }

private:
    CGameWindow *window;
};

std::shared_ptr<CVideo> makeVideo(CGameWindow *window);

} // namespace veltane
