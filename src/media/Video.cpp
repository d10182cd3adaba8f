// Full-window video: the media player, its news through the window's messages, and the
// picture fitted into the render target.
#include "media/Video.h"

#include <cstring>

#include "display/GraphicsRenderer.h"
#include "display/ImageLoader.h"
#include "display/Layer.h"
#include "display/Surface.h"
#include "geometry/Matrix2D.h"
#include "media/SoundPlayer.h"
#include "platform/Charset.h"
#include "platform/MediaPlayer.h"
#include "platform/OsPath.h"
#include "resource/ReadJudge.h"
#include "trust/GamePaths.h"
#include "trust/MarkedSpending.h"
#include "window/GameWindow.h"

namespace veltane {

CVideo::CVideo(CGameWindow *window) : window(window), player(std::make_unique<platform::CMediaPlayer>()) {
    if (window)
        window->addMessageHandler(this, [this](platform::WindowHandle handle, uint32_t message,
                                               platform::WParam wParam, platform::LParam lParam,
                                               platform::LResult &result) {
            return onWindowMessage(handle, message, wParam, lParam, result);
        });
}

CVideo::~CVideo() {
    close();
    if (window)
        window->removeMessageHandler(this);
}

bool CVideo::open(const std::string &path, int32_t volume, int32_t, bool marked,
                  const std::shared_ptr<trust::CMarkedSpending> &account) {
    close();
    refused = false;
    if (path.empty())
        return true;
    // The player finds names that game data written for Windows spells in another case than
    // the files have, and checks and opens the file in one go.
    // A judge of reads in force (marked work) judges where the name leads and where the open
    // led.
    const std::shared_ptr<IReadJudge> judge = IReadJudge::current();
    if (judge && !judge->mayOpen(path, 2))
        return true;
    const auto mayRead = [&judge, &path](const std::string &openedRealPath) {
        return judge->mayRead(path, 2, openedRealPath);
    };
    // Whether the file's pictures are bounded is told by where the open led.
    const auto limitsFor = [this, marked, &account](const std::string &openedRealPath) {
        platform::CMediaPlayer::PictureLimits limits;
        openedMarked = marked;
        if (marked || trust::liesInSaveFolder(trust::saveFolderGeometry(getCharsetCode()), openedRealPath)) {
            spending = account;
            limits.probeWithoutDecoding = true;
            limits.admit = [this](int32_t width, int32_t height, uint64_t heldBytes) {
                return admitBounded(width, height, heldBytes);
            };
        } else {
            limits.admit = [this](int32_t width, int32_t height, uint64_t) {
                if (isDecodeSizeAllowed(width, height, SURFACE_RGB32))
                    return true;
                refused = true;
                refusal = Refusal{openedMarked, PictureRefusal::None, width, height};
                return false;
            };
        }
        return limits;
    };
    const bool failed = player->open(platform::toOsPath(path, 2),
                                     judge ? std::function<bool(const std::string &)>(mayRead)
                                           : std::function<bool(const std::string &)>(),
                                     limitsFor);
    if (failed) {
        close();
        return true;
    }
    const platform::WindowHandle handle = window ? window->getHandle() : platform::NullWindow;
    player->setNotifyWindow(handle, WM_VIDEO_EVENT);
    // The sound players' conversion, so that a video is as loud as music at the same volume.
    player->setVolume(CSoundPlayer::volumeToDecibels(volume));
    player->run();
    // The first picture is made as the video starts: refused, it was never played.
    if (refused) {
        close();
        return true;
    }
    return false;
}

bool CVideo::admitBounded(int32_t width, int32_t height, uint64_t heldBytes) {
    PictureRefusal why = PictureRefusal::None;
    bool allowed = false;
    {
        CMarkedDecode decode(spending);
        allowed = isDecodeSizeAllowed(width, height, SURFACE_RGB32);
        why = decode.refusal();
    }
    // What the player holds, and the surface the picture is drawn on.
    const uint64_t bytes = heldBytes + static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                                           static_cast<uint64_t>(surfaceBytesPerPixel(SURFACE_RGB32));
    if (allowed && spending && spending->change(trust::KeptKind::Pictures, charged, bytes)) {
        charged = bytes;
        return true;
    }
    if (allowed)
        why = PictureRefusal::SessionBytes;
    refused = true;
    refusal = Refusal{openedMarked, why, width, height};
    return false;
}

bool CVideo::takeRefusal(Refusal &taken) {
    if (!refused)
        return false;
    taken = refusal;
    refused = false;
    return true;
}

void CVideo::close() {
    player->close();
    shownSerial = 0;
    // The surface a bounded video's pictures were drawn on goes with its charge.
    if (charged != 0) {
        spending->letGo(trust::KeptKind::Pictures, charged);
        charged = 0;
        layer.reset();
        surface.reset();
    }
    spending.reset();
}

bool CVideo::isOpen() const {
    return player->isOpen();
}

void CVideo::update() {
    if (!player->isOpen())
        return;
    player->update();
    // Without a native window no message brings the news.
    if (!window || window->getHandle() == platform::NullWindow)
        handleEvents();
}

void CVideo::handleEvents() {
    int32_t event = 0;
    while (player->isOpen() && player->getEvent(event))
        if (event == platform::CMediaPlayer::EVENT_COMPLETE)
            close();
}

bool CVideo::onWindowMessage(platform::WindowHandle, uint32_t message, platform::WParam, platform::LParam,
                             platform::LResult &result) {
    if (message != WM_VIDEO_EVENT)
        return true;
    handleEvents();
    result = 0;
    return false;
}

void CVideo::render(IGraphicsRenderer &renderer) {
    if (!player->isOpen())
        return;
    if (!layer || surfaceRenderer != &renderer) {
        layer = renderer.createLayer();
        surface = renderer.createSurface();
        surfaceRenderer = &renderer;
        shownSerial = 0;
    }
    int width = 0, height = 0, pitch = 0;
    const uint8_t *pixels = player->getPicture(width, height, pitch);
    if (pixels && player->getPictureSerial() != shownSerial) {
        if (surface->getWidth() != width || surface->getHeight() != height ||
            surface->getFormat() != SURFACE_RGB32) {
            if (surface->create(width, height, SURFACE_RGB32, 0))
                return;
            layer->setSurface(surface);
        }
        surface->lock();
        for (int y = 0; y < height; ++y)
            std::memcpy(surface->getLine(y), pixels + static_cast<size_t>(y) * pitch,
                        static_cast<size_t>(width) * 4);
        shownSerial = player->getPictureSerial();
    }
    if (shownSerial == 0)
        return;
    // Fitted again each frame, so a resized window refits at once.
    platform::WindowRect rect;
    const int pictureWidth = surface->getWidth(), pictureHeight = surface->getHeight();
    if (!fitVideoRect(renderer.getWidth(), renderer.getHeight(), pictureWidth, pictureHeight, rect))
        return;
    layer->setX(static_cast<float>(rect.left));
    layer->setY(static_cast<float>(rect.top));
    layer->setScaleX(static_cast<float>(rect.width()) / static_cast<float>(pictureWidth));
    layer->setScaleY(static_cast<float>(rect.height()) / static_cast<float>(pictureHeight));
    layer->render(CMatrix2D(), 1.0f);
}

bool CVideo::fitVideoRect(int32_t clientWidth, int32_t clientHeight, int32_t videoWidth, int32_t videoHeight,
                          platform::WindowRect &rect) {
    // An audio-only file or an empty window has nothing to fit (the ratios would be NaN).
    if (clientWidth <= 0 || clientHeight <= 0 || videoWidth <= 0 || videoHeight <= 0)
        return false;
    const float ratio = static_cast<float>(videoWidth) / static_cast<float>(videoHeight);
    const float clientRatio = static_cast<float>(clientWidth) / static_cast<float>(clientHeight);
    rect = platform::WindowRect{0, 0, clientWidth, clientHeight};
    if (ratio >= clientRatio) {
        const int32_t height = static_cast<int32_t>(static_cast<float>(clientWidth) / ratio);
        rect.top = (clientHeight - height) / 2;
        rect.bottom = rect.top + height;
    } else {
        const int32_t width = static_cast<int32_t>(static_cast<float>(clientHeight) * ratio);
        rect.left = (clientWidth - width) / 2;
        rect.right = rect.left + width;
    }
    return rect.width() > 0 && rect.height() > 0;
}

std::shared_ptr<CVideo> makeVideo(CGameWindow *window) {
    return std::make_shared<CVideo>(window);
}

} // namespace veltane
