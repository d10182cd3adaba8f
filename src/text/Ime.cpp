// Input typed into a message layer: the messages it takes and how it draws.
#include "text/Ime.h"

#include <algorithm>

#include "platform/Charset.h"
#include "platform/TextInputService.h"
#include "platform/WindowSystem.h"
#include "text/Dialog.h"
#include "text/TextLayer.h"
#include "text/Utf8Text.h"
#include "window/Window.h"

namespace veltane {

using namespace platform;

namespace {

// The flags of WM_IME_SETCONTEXT that would show the input method's own composition window,
// guide line and candidate windows.
constexpr LParam kShowOwnWindows = 0x3FFFFFF0;

bool isLiveWindow(CWindow *window) {
    return window &&
           std::find(topLevelWindows.begin(), topLevelWindows.end(), window) != topLevelWindows.end();
}

} // namespace

CIme::CIme() = default;

CIme::~CIme() {
    reset();
    onComposition = nullptr;
    onResult = nullptr;
    layer.reset();
}

void CIme::reset() {
    finished = false;
    openStatus = false;
    text.clear();
    composition.clear();
    if (!window)
        return;
    if (isLiveWindow(window))
        window->removeMessageHandler(this);
    window = nullptr;
    textInputService().stopTextInput();
}

bool CIme::attach(std::shared_ptr<CTextLayer> target, const std::string &initial) {
    reset();
    CWindow *main = topLevelWindows.empty() ? nullptr : topLevelWindows.front();
    if (!target || !main || main->getHandle() == NullWindow)
        return true;
    window = main;
    window->addMessageHandler(
        this, [this](platform::WindowHandle handle, uint32_t message, WParam wParam, LParam lParam,
                     LResult &result) { return handleMessage(handle, message, wParam, lParam, result); });
    layer = std::move(target);
    text = sanitizeUtf8(initial);
    textInputService().startTextInput();
    drawComposition();
    return false;
}

void CIme::setOnComposition(std::function<void(const std::string &)> callback) {
    onComposition = std::move(callback);
}

void CIme::setOnResult(std::function<void()> callback) {
    onResult = std::move(callback);
}

bool CIme::handleMessage(platform::WindowHandle handle, uint32_t message, WParam wParam, LParam lParam,
                         LResult &result) {
    // An open dialog is in front of the layer: it takes the keys and the input method.
    if (!layer || finished || CDialog::getOpenCount() > 0)
        return true;
    switch (message) {
    case WM_CHAR: {
        const uint32_t code = static_cast<uint32_t>(wParam);
        if (code <= 29) {
            if (code == 8) {
                text.erase(previousUtf8Boundary(text, text.size()));
                drawComposition();
            } else if (code == 13) {
                // Either callback may release this object: copies are called.
                const std::function<void(const std::string &)> change = onComposition;
                const std::function<void()> done = onResult;
                finished = true;
                if (change)
                    change(text);
                if (done)
                    done();
            }
            result = 0;
            return false;
        }
        if (openStatus)
            return true;
        // The character as the message carries it, in UTF-8.
        const std::string &bytes = getMessageText();
        text += bytes.empty() ? encodeUtf8(code) : sanitizeUtf8(bytes);
        drawComposition();
        result = 0;
        return false;
    }
    case WM_IME_STARTCOMPOSITION:
        composition.clear();
        result = 0;
        return false;
    case WM_IME_ENDCOMPOSITION:
        composition.clear();
        drawComposition();
        result = 0;
        return false;
    case WM_IME_COMPOSITION:
        if (static_cast<uint32_t>(lParam) & GCS_RESULTSTR) {
            text += sanitizeUtf8(getMessageText());
            composition.clear();
            drawComposition();
        } else if (static_cast<uint32_t>(lParam) & GCS_COMPSTR) {
            composition = sanitizeUtf8(getMessageText());
            drawComposition();
        }
        result = 0;
        return false;
    case WM_IME_SETCONTEXT:
        result = defWindowProc(handle, message, wParam, lParam & kShowOwnWindows);
        return false;
    case WM_IME_NOTIFY:
        // The candidate list cannot be read here (no input method reports one), so only the
        // open status is followed.
        if (wParam == IMN_SETOPENSTATUS)
            openStatus = !openStatus;
        result = 0;
        return false;
    default:
        return true;
    }
}

void CIme::drawComposition() {
    if (!layer || finished)
        return;
    if (onComposition) {
        const std::function<void(const std::string &)> change = onComposition;
        change(text);
    }
    // The layer writes in the engine's encoding.
    const int code = getCharsetCode();
    layer->clear();
    layer->addTextSimple(utf8ToEngine(text, code).c_str());
    uint32_t &style = layer->getProperty().style;
    const uint32_t kept = style;
    style |= CTextLayer::CProperty::STYLE_UNDERLINE;
    layer->addTextSimple(utf8ToEngine(composition, code).c_str());
    style = kept;
    layer->addTextSimple("_");
}

} // namespace veltane
