// The text field of the ime tag: placement, the messages it takes and its painting.
#include "text/TextField.h"

#include <algorithm>

#include "display/OverlayLayer.h"
#include "platform/TextInputService.h"
#include "platform/WindowSystem.h"
#include "resource/EngineTime.h"
#include "text/Dialog.h"
#include "window/Window.h"

namespace veltane {

using namespace platform;

namespace {

// The face of the field, a fixed-pitch Japanese one.
const char kFieldFace[] = "ＭＳ ゴシック";
constexpr uint32_t kFieldBackground = 0xFFFFFF;
// Enter is taken only this long after the field first appeared, so that the key that moved the
// script on to the field does not end it at once.
constexpr uint32_t kEnterGuardMs = 1000;

bool isLiveWindow(CWindow *window) {
    return window &&
           std::find(topLevelWindows.begin(), topLevelWindows.end(), window) != topLevelWindows.end();
}

} // namespace

CTextField::CTextField(std::shared_ptr<IGraphicsRenderer> renderer) : edit(CEditControl::SINGLE_LINE) {
    overlay = std::make_shared<COverlayLayer>(
        std::move(renderer), [this](CCanvas &canvas) { edit.paint(canvas, 0, 0, kFieldBackground); });
    overlay->setVisible(false);
    edit.onChange = [this] { overlay->invalidate(); };
}

CTextField::~CTextField() {
    edit.onChange = nullptr;
    if (!window)
        return;
    if (isLiveWindow(window))
        window->removeMessageHandler(this);
    textInputService().stopTextInput();
}

bool CTextField::create(int32_t left, int32_t top, int32_t w, int32_t h, const std::string &text) {
    x = left;
    y = top;
    width = w;
    height = h;
    if (!window) {
        CWindow *main = topLevelWindows.empty() ? nullptr : topLevelWindows.front();
        if (!main || main->getHandle() == NullWindow)
            return true;
        window = main;
        createdAt = getTimeMs();
        window->addMessageHandler(this, [this](platform::WindowHandle handle, uint32_t message, WParam wParam,
                                               LParam lParam, LResult &result) {
            return handleParentMessage(handle, message, wParam, lParam, result);
        });
        textInputService().startTextInput();
        edit.setFocused(true);
        overlay->setVisible(true);
    }
    edit.setSize(w, h);
    edit.setFont(kFieldFace, h);
    overlay->setBounds(left, top, w, h);
    textInputService().setTextInputRect(WindowRect{left, top, left + std::max(0, w), top + std::max(0, h)});
    if (!text.empty())
        edit.setText(text);
    return false;
}

std::string CTextField::getText() const {
    return window ? edit.getText() : std::string();
}

void CTextField::setOnChange(std::function<void(const std::string &)> callback) {
    onChange = std::move(callback);
}

void CTextField::setOnEnter(std::function<void()> callback) {
    onEnter = std::move(callback);
}

bool CTextField::handleParentMessage(platform::WindowHandle, uint32_t message, WParam wParam, LParam lParam,
                                     LResult &result) {
    // An open dialog is in front of the field: it takes the keys and the input method.
    if (CDialog::getOpenCount() > 0)
        return true;
    switch (message) {
    case WM_CHAR: {
        // The text before the character: the field reports first and then takes it.
        if (onChange)
            onChange(getText());
        const uint32_t code = static_cast<uint32_t>(wParam);
        if (code == '\r') {
            if (getTimeMs() - createdAt > kEnterGuardMs && onEnter) {
                // The callback may release the field: nothing of it is used afterwards.
                std::function<void()> enter = onEnter;
                enter();
            }
        } else {
            edit.handleChar(code, getMessageText());
        }
        result = 0;
        return false;
    }
    case WM_KEYDOWN:
        edit.handleKey(static_cast<uint32_t>(wParam));
        result = 0;
        return false;
    case WM_KEYUP:
        result = 0;
        return false;
    case WM_SYSKEYDOWN:
        // Alt+F4 still closes the game; no other system key reaches the window.
        if (wParam == VK_F4 && window)
            postMessage(window->getHandle(), WM_DESTROY, 0, 0);
        result = 0;
        return false;
    case WM_IME_STARTCOMPOSITION:
        result = 0;
        return false;
    case WM_IME_COMPOSITION:
        if (static_cast<uint32_t>(lParam) & GCS_RESULTSTR) {
            // Passed on: the window turns the committed text into typed characters, which come
            // back here one by one.
            edit.setComposition(std::string());
            return true;
        }
        if (static_cast<uint32_t>(lParam) & GCS_COMPSTR)
            edit.setComposition(getMessageText());
        result = 0;
        return false;
    case WM_IME_ENDCOMPOSITION:
        edit.setComposition(std::string());
        result = 0;
        return false;
    default:
        return true;
    }
}

} // namespace veltane
