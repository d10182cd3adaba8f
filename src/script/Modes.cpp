// Play modes (auto, command skip, control skip, avoid), the click-wait glyph, layer fades of
// the hidden message window and the back log, window buttons, dialog results and the
// display refresh after a window change.
#include <memory>

#include "display/DisplayObject.h"
#include "display/GpuRenderer.h"
#include "display/SurfaceManager.h"
#include "display/Tween.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "input/VeltaneTouch.h"
#include "language/VeltaneVariables.h"
#include "media/SoundManager.h"
#include "net/VeltaneHttp.h"
#include "resource/StringFunctions.h"
#include "script/Veltane.h"
#include "script/VeltaneInput.h"
#include "stage/Stage.h"
#include "text/Dialog.h"
#include "text/Ime.h"
#include "text/LinkableTextLayer.h"
#include "text/TextField.h"
#include "window/GameWindow.h"

namespace veltane {

namespace {

// How long the message window and the back-log layers take to fade.
constexpr uint32_t LAYER_FADE_MS = 1000;

} // namespace

CLinkableTextLayer *CVeltane::getCurrentMessageLayer() const {
    return stage->getCurrentMessageLayer().get();
}

std::shared_ptr<CVeltaneLayer> CVeltane::findStageLayer(const std::string &name) const {
    const std::shared_ptr<CVeltaneLayer> &root = stage->getRootLayer();
    if (!root || name.empty())
        return nullptr;
    return std::dynamic_pointer_cast<CVeltaneLayer>(root->findChild(name));
}

void CVeltane::suspendDragging(bool on) {
    if (const std::shared_ptr<CVeltaneLayer> &root = stage->getRootLayer())
        root->suspendDragging(on);
}

void CVeltane::setAutoMode(bool on, bool force) {
    if (on && !autoModeAllowed && !force)
        return;
    if (autoMode == on)
        return;
    autoMode = on;
    auto indicator = autoModeIndicators.find(currentMessageLayer);
    if (indicator != autoModeIndicators.end() && indicator->second.enabled && !indicator->second.name.empty())
        if (auto layer = findStageLayer(indicator->second.name))
            layer->setVisible(on);
    variables->setEngineInt("s.status.automode", on ? 1 : 0);
    // The deadline was auto mode's own unless a wait set it.
    if (!on && !caret.isWaiting())
        caret.waitUntil = 0;
    const CScriptBlock handler = on ? onAutoModeIn : onAutoModeOut;
    runEventHandler(handler);
}

void CVeltane::setSkipAllowed(bool allowed) {
    if (!allowed) {
        setCommandSkip(false, false);
        setControlSkip(false);
    }
    skipAllowed = allowed;
}

void CVeltane::setCommandSkip(bool on, bool force) {
    if (on && !force && !skipAllowed)
        return;
    if (commandSkip == on)
        return;
    commandSkip = on;
    variables->setEngineInt("s.status.commandskip", on ? 1 : 0);
    const CScriptBlock handler = on ? onCommandSkipIn : onCommandSkipOut;
    runEventHandler(handler);
}

void CVeltane::setControlSkip(bool on) {
    if (on && !skipAllowed)
        return;
    if (controlSkip == on)
        return;
    controlSkip = on;
    variables->setEngineInt("s.status.controlskip", on ? 1 : 0);
    const CScriptBlock handler = on ? onControlSkipIn : onControlSkipOut;
    runEventHandler(handler);
}

void CVeltane::setAvoid(bool on) {
    if (avoidMode == on)
        return;
    avoidMode = on;
    if (on) {
        // The avoid image covers everything, drawn last.
        std::shared_ptr<ILayer> layer = stage->getRenderer() ? stage->getRenderer()->createLayer() : nullptr;
        if (layer) {
            if (stage->getSurfaceManager())
                layer->setSurface(stage->getSurfaceManager()->bindSurface(avoidImage, avoidImageMarked));
            stage->setTopObject(layer);
        }
    } else {
        stage->setTopObject(nullptr);
    }
    suspendDragging(on);
    bgmManager->setMute(on);
    seManager->setMute(on);
    variables->setEngineInt("s.status.avoid", on ? 1 : 0);
}

void CVeltane::showGlyph() {
    if (!shownGlyphLayer.empty())
        return;
    auto found = glyphInfos.find(currentMessageLayer);
    const CGlyphInfo info = found == glyphInfos.end() ? CGlyphInfo() : found->second;
    // The block that runs after the wait decides between the page and the line glyph: the
    // first queued block (a page that overflowed queues its own "rp"), else the script's
    // block at the caret, where an index outside the script is the end of the file.
    bool pageBreak = false;
    if (!caret.queue.empty()) {
        pageBreak = caret.queue.front().name == "rp";
    } else if (const CLoadedScript *script = findScript(caret.fileName)) {
        pageBreak = caret.index >= 0 && static_cast<size_t>(caret.index) < script->blocks.size() &&
                    script->blocks[static_cast<size_t>(caret.index)]->name == "rp";
    }
    std::string name;
    TPoint<int> position;
    if (pageBreak) {
        if (!info.pageGlyph || info.pageLayer.empty())
            return;
        name = info.pageLayer;
        position = info.pagePosition;
    } else {
        if (!info.lineGlyph || info.lineLayer.empty())
            return;
        name = info.lineLayer;
        position = info.linePosition;
    }
    shownGlyphLayer = name;
    std::shared_ptr<CVeltaneLayer> layer = findStageLayer(name);
    if (!layer)
        return;
    if (!info.homing) {
        layer->setVisible(true);
        return;
    }
    // A homing glyph moves into the holder, which rides after the last character.
    layer->setX(static_cast<float>(position.x));
    layer->setY(static_cast<float>(position.y));
    layer->setVisible(true);
    glyphHolder->setChild("", layer);
    glyphHolder->swapPages();
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->attachGlyph(glyphHolder);
    const std::shared_ptr<CVeltaneLayer> &root = stage->getRootLayer();
    root->setChild(name, nullptr);
    root->swapPages();
}

void CVeltane::hideGlyph() {
    if (shownGlyphLayer.empty())
        return;
    auto found = glyphInfos.find(currentMessageLayer);
    const bool homing = found != glyphInfos.end() && found->second.homing;
    if (!homing) {
        if (std::shared_ptr<CVeltaneLayer> layer = findStageLayer(shownGlyphLayer))
            layer->setVisible(false);
    } else {
        LayerChildren &carried = glyphHolder->getForeChildren();
        auto child = carried.find("");
        if (child != carried.end()) {
            std::shared_ptr<CLayerSet> glyph = child->second;
            glyph->setVisible(false);
            glyphHolder->setChild("", nullptr);
            glyphHolder->swapPages();
            if (CLinkableTextLayer *text = getCurrentMessageLayer())
                text->attachGlyph(nullptr);
            // Back where the scenario made it; it shows again from the next flip.
            stage->getRootLayer()->setChild(shownGlyphLayer, glyph);
        }
    }
    // Emptied in every case: a glyph whose layer was missing must not block the next one.
    shownGlyphLayer.clear();
}

namespace {

// Fades the layer's alpha; the layer records the tween, which it stops when it is destroyed.
void fadeLayer(CVeltaneLayer &layer, float from, float to) {
    CVeltaneLayer *target = &layer;
    const int id = registerTween(
        new TTween<float>([target](float alpha) { target->setAlpha(alpha); }, from, to, LAYER_FADE_MS, 0));
    layer.addTween(id);
}

} // namespace

void CVeltane::tweenLayerIn(const std::string &name) {
    std::shared_ptr<CVeltaneLayer> layer = findStageLayer(name);
    if (!layer)
        return;
    layer->completeTweens();
    layer->setAlpha(0.0f);
    layer->setVisible(true);
    fadeLayer(*layer, 0.0f, layer->getBaseAlpha());
}

void CVeltane::tweenLayerOut(const std::string &name) {
    std::shared_ptr<CVeltaneLayer> layer = findStageLayer(name);
    if (!layer)
        return;
    layer->completeTweens();
    fadeLayer(*layer, layer->getAlpha(), 0.0f);
}

bool CVeltane::onWindowButton(int button) {
    CScriptBlock handler;
    auto found = windowButtonHandlers.find(button);
    if (found != windowButtonHandlers.end())
        handler = found->second;
    else if (!defaultWindowButtonHandler.name.empty())
        handler = defaultWindowButtonHandler;
    else
        return false;
    if (avoidMode) {
        if (avoidWindowButton == 0)
            return true;
        if (avoidWindowButton == 1)
            return false;
        if (avoidWindowButton == 2)
            setAvoid(false);
    }
    switch (caret.status) {
    case STATUS_HIDE:
        leaveHide();
        break;
    case STATUS_BACKLOG:
        leaveBackLog();
        break;
    case STATUS_VIDEO:
        restoreStatus();
        break;
    case STATUS_HTTP:
        // As a cancel: the request is dropped, so the next http tag starts its own.
        http->cancel();
        restoreStatus();
        break;
    case STATUS_DIALOG:
        onDialogClosed(0, std::string());
        dialog->destroy();
        break;
    default:
        if (stage->getTransitionState() != CStage::TRANSITION_NONE) {
            if (ITween *tween = transitionTweenId != 0 ? findTween(transitionTweenId) : nullptr)
                tween->complete();
            stage->flip();
            restoreStatus();
        }
        break;
    }
    variables->setEngineInt("s.status.windowbutton", button);
    return !runEventHandler(handler);
}

void CVeltane::onDialogClosed(unsigned button, const std::string &utf8Text) {
    CVeltaneVariables::CWriter writer(*variables, dialogVariablesMarked);
    if (!dialogButtonVariable.empty())
        variables->setInt(dialogButtonVariable, static_cast<int32_t>(button));
    if (!dialogTextVariable.empty()) {
        std::string text = toScriptEncoding(utf8Text);
        if (dialogMaxLength > 0)
            text = extractSubstring(text, 0, dialogMaxLength, scriptEncoding);
        variables->setString(dialogTextVariable, text);
    }
    input->clearKeys();
    touch->setSuspended(false);
    restoreStatus();
}

void CVeltane::setStringVariableFromUtf8(const std::string &name, const std::string &utf8Text, bool marked) {
    CVeltaneVariables::CWriter writer(*variables, marked);
    variables->setString(name, toScriptEncoding(utf8Text));
}

void CVeltane::releaseModalObjects() {
    // The objects are still on the call path of the handler that got here.
    defer([this] { textInputMethod.reset(); });
    defer([this] { textInputField.reset(); });
    restoreStatus();
}

void CVeltane::endTransition() {
    stage->flip();
    restoreStatus();
}

void CVeltane::refreshDisplay() {
    if (stage->usesGdiRenderer())
        return;
    // The device is made again for the window's new client size: its back buffer is what the
    // screen is laid out on, and it stays the size it was made with until then.
    const std::shared_ptr<CSurfaceManager> &surfaces = stage->getSurfaceManager();
    surfaces->stopLoader();
    if (auto gpu = std::dynamic_pointer_cast<CGpuRenderer>(stage->getRenderer()))
        gpu->changeMode(stage->getNativeWindow(), 1, true);
    surfaces->startLoader();
    // A device reset loses the back-page snapshot of a running transition.
    if (stage->getTransitionState() != CStage::TRANSITION_NONE)
        stage->setCapturePending(true);
    stage->layoutScreen();
    // The text field follows the game screen to its new place and scale.
    if (textInputField) {
        const float scale = stage->getScreenScale();
        textInputField->create(static_cast<int32_t>(textFieldRect.left * scale + stage->getScreenOffsetX()),
                               static_cast<int32_t>(textFieldRect.top * scale + stage->getScreenOffsetY()),
                               static_cast<int32_t>(textFieldRect.width * scale),
                               static_cast<int32_t>(textFieldRect.height * scale), std::string());
    }
    // So does an open dialog.
    dialog->setPicturePlacement(stage->getScreenScale(), stage->getScreenOffsetX(),
                                stage->getScreenOffsetY());
}

void CVeltane::applyMaximizeSetting(bool fromMaximize) {
    if (stage->usesGdiRenderer())
        return;
    if ((!fromMaximize || variables->getInt("s.enablemaximizedwindow") == 0) && window)
        window->toggleFullScreen();
    refreshDisplay();
}

} // namespace veltane
