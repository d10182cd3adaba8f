// The full-window video player the stage owns: a video file of any common format played over
// the whole window (the picture fitted in with black bars) and heard through the audio
// device, while the interpreter waits in its video state. The player learns of the end from a
// window message and then closes itself, which is what the interpreter watches for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "display/MarkedDecode.h"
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

    // Why a video's picture was refused (takeRefusal).
    struct Refusal {
        // Marked work's video; else the game's own of a file below the save folder.
        bool marked = false;
        // Pixels: past the pixels of one marked picture; SessionBytes: past what the session's
        // account may keep; None: past the caps of every picture (nothing of the marked bounds).
        PictureRefusal why = PictureRefusal::None;
        int64_t width = 0;
        int64_t height = 0;
    };

    // Plays the file (UTF-8; a relative path lies in the game data folder) at volume 0-1000,
    // closing a video that plays. mode is the scenario's choice of renderer (0, 1, 2); every
    // mode fits the picture the same way here. True on failure: the file cannot be played, or
    // its first picture was refused (takeRefusal says why).
    // Every picture passes the engine's gate of decoded pictures (isDecodeSizeAllowed) with its
    // size before its pixels are made, again whenever the stream changes its size. Marked
    // work's video (marked), and a file that lies below the save folder whoever plays it (so
    // that a value a foreign save restored cannot carry a picture past the bounds), play within
    // the bounds of marked pictures: each picture at most CMarkedSpending::kPicturePixels, its
    // probe decoding nothing, and what the player and the drawn surface hold for its pictures
    // charged to spending (the session's account) while the video plays. A picture refused
    // while the video plays ends it.
    virtual bool open(const std::string &path, int32_t volume, int32_t mode, bool marked,
                      const std::shared_ptr<trust::CMarkedSpending> &spending);
    // The refusal of the last video's picture, once (false when there was none).
    bool takeRefusal(Refusal &refusal);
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
    // The gate of a bounded video's pictures: pictures of width x height of which the player
    // holds heldBytes.
    bool admitBounded(int32_t width, int32_t height, uint64_t heldBytes);

    CGameWindow *window;
    std::unique_ptr<platform::CMediaPlayer> player;
    // What the picture is drawn with, made by the renderer on first use.
    std::shared_ptr<ILayer> layer;
    std::shared_ptr<ISurface> surface;
    IGraphicsRenderer *surfaceRenderer = nullptr;
    uint32_t shownSerial = 0;
    // The account a bounded video is charged to, what it holds there, and whether it is
    // marked work's.
    std::shared_ptr<trust::CMarkedSpending> spending;
    uint64_t charged = 0;
    bool openedMarked = false;
    bool refused = false;
    Refusal refusal;
};

std::shared_ptr<CVideo> makeVideo(CGameWindow *window);

} // namespace veltane
