// The full-window video player the stage owns: a video file of any common format played over
// the whole window (the picture fitted in with black bars) and heard through the audio
// device, while the interpreter waits in its video state. The player learns of the end from a
// window message and then closes itself, which is what the interpreter watches for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Message.h"

namespace veltane {

namespace platform {
class CMediaPlayer;
}
class CGameWindow;
class IGraphicsRenderer;
class ILayer;
class ISurface;

class CVideo {
public:
    // The window message that tells the player its video has news.
    static constexpr uint32_t WM_VIDEO_EVENT = platform::WM_USER + 1;

    // window may be null (headless): the player then reads its news in update.
    explicit CVideo(CGameWindow *window);
    // Closes the video and leaves the window's message handlers.
    virtual ~CVideo();
    CVideo(const CVideo &) = delete;
    CVideo &operator=(const CVideo &) = delete;

    // Plays the file (UTF-8; a relative path lies in the game data folder) at volume 0-1000,
    // closing a video that plays. mode is the scenario's choice of renderer (0, 1, 2); every
    // mode fits the picture the same way here. True on failure: the file cannot be played.
    virtual bool open(const std::string &path, int32_t volume, int32_t mode);
    // Stops the video and releases it.
    virtual void close();
    // A video is open (the stage then draws it instead of the layers).
    virtual bool isOpen() const;
    // Once per frame: plays on to the clock.
    virtual void update();
    // Draws the current picture fitted into the render target (the caller clears it first);
    // a picture or target with no size draws nothing.
    virtual void render(IGraphicsRenderer &renderer);
    // The window's message handler: the video's news (consumed) ends a video that has played
    // out; every other message passes on.
    virtual bool onWindowMessage(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                                 platform::LParam lParam, platform::LResult &result);

    CGameWindow *getWindow() const { return window; }

    // Where a videoWidth x videoHeight picture goes in a clientWidth x clientHeight area: the
    // whole width with bars above and below when the picture is at least as wide as the area
    // (by aspect ratio), else the whole height with bars left and right. False, with nothing
    // to draw, when any of the sizes is 0.
    static bool fitVideoRect(int32_t clientWidth, int32_t clientHeight, int32_t videoWidth,
                             int32_t videoHeight, platform::WindowRect &rect);

private:
    // Closes the video when the player reports that it has played out.
    void handleEvents();

    CGameWindow *window;
    std::unique_ptr<platform::CMediaPlayer> player;
    // What the picture is drawn with, made by the renderer on first use.
    std::shared_ptr<ILayer> layer;
    std::shared_ptr<ISurface> surface;
    IGraphicsRenderer *surfaceRenderer = nullptr;
    uint32_t shownSerial = 0;
};

std::shared_ptr<CVideo> makeVideo(CGameWindow *window);

} // namespace veltane
