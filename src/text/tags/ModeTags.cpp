// The tags that configure the player-facing modes around the message window: auto mode,
// skipping, read tracking, hiding the window, the back log with its two displays
// (backlog, backloglayer, writebacklog), and exec, which triggers those modes from the
// scenario. None of them is recorded for a restored game.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "platform/Clock.h"
#include "platform/Message.h"
#include "platform/Numbers.h"
#include "platform/WindowSystem.h"
#include "resource/StringFunctions.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/BackLog.h"
#include "window/GameWindow.h"

namespace veltane {

namespace {

// A switch that only "0" turns off (absent included).
bool isOnUnlessZero(const CScriptBlock &block, const char *name) {
    auto found = block.attributes.find(name);
    return found == block.attributes.end() || found->second != "0";
}

// A given switch: true unless "0".
bool isGivenOn(const std::string &value) {
    return value != "0";
}

// A given switch for which empty text is off as well.
bool isGivenNonEmptyOn(const std::string &value) {
    return !value.empty() && value != "0";
}

// Splits at commas with splitString, passing the given code; the callers pass scriptEncoding.
std::vector<std::string> nameList(const std::string &text, int code) {
    std::vector<std::string> names;
    splitString(text, names, ",", code);
    return names;
}

// A measure in pixels as a variable's integer: cut toward zero, within the int range.
int32_t truncateToInt(float value) {
    // NaN gives 0. Other values are clamped to ±2147483520, the largest float below 2^31, so the
    // cast cannot overflow; 3.9 gives 3 and -3.9 gives -3.
    if (std::isnan(value))
        return 0;
    return static_cast<int32_t>(std::max(-2147483520.0f, std::min(2147483520.0f, value)));
}

// Text that does not parse, or parses to an infinite or NaN value, gives 0.
float floatOf(const std::string &text) {
    double value = 0;
    if (!parseDouble(text.c_str(), value) || !std::isfinite(value))
        return 0;
    return static_cast<float>(value);
}

} // namespace

// The indicator layer is kept per window, while the stop and sync settings apply to every window.
void CVeltane::tagAutomode(CScriptBlock &block, bool) {
    CIconInfo &icon = autoModeIndicators[currentMessageLayer];
    if (const std::string *layer = findAttribute(block, "layer")) {
        icon.enabled = true;
        icon.name = *layer;
    } else {
        icon.enabled = false;
    }
    if (const std::string *value = findAttribute(block, "stopbyclick"))
        autoModeStopByClick = isGivenOn(*value) ? 1 : 0;
    if (const std::string *value = findAttribute(block, "stopbystop"))
        autoModeStopByStop = isGivenOn(*value) ? 1 : 0;
    if (const std::string *value = findAttribute(block, "syncse"))
        autoModeSyncSounds = nameList(*value, scriptEncoding);
    // An absent allow counts as on. Turning it off stops auto mode and long press before the flag
    // is stored.
    const bool allow = isOnUnlessZero(block, "allow");
    if (!allow) {
        setAutoMode(false, false);
        setLongPressEnabled(false);
    }
    autoModeAllowed = allow;
}

void CVeltane::tagSkip(CScriptBlock &block, bool) {
    setSkipAllowed(isOnUnlessZero(block, "allow"));
    if (const std::string *value = findAttribute(block, "unread"))
        skipUnread = isGivenOn(*value);
}

void CVeltane::tagAlreadyread(CScriptBlock &block, bool) {
    readTrackingEnabled = isOnUnlessZero(block, "mode");
}

void CVeltane::tagHide(CScriptBlock &block, bool) {
    hideAllowed = isOnUnlessZero(block, "allow");
    if (const std::string *value = findAttribute(block, "window")) {
        // A window list replaces the whole set; without it, the old set stays.
        const std::vector<std::string> names = nameList(*value, scriptEncoding);
        hideLayers = std::set<std::string>(names.begin(), names.end());
    }
}

void CVeltane::tagBacklog(CScriptBlock &block, bool) {
    backLogAllowed = isOnUnlessZero(block, "allow");
    if (const std::string *value = findAttribute(block, "includefont"))
        backLogIncludeFont = isGivenOn(*value);
    if (const std::string *value = findAttribute(block, "messagelayer")) {
        backLogMessageLayer = *value;
        // A back-log layer not yet on the stage is created by activating it. The current layer is
        // then activated again so it stays current.
        if (stage->getMessageLayers().count(*value) == 0) {
            // Made now; the current message layer stays current.
            stage->activateMessageLayer(*value, 0);
            stage->activateMessageLayer(currentMessageLayer, 0);
        }
    }
    CIconInfo &icon = backLogLayers[currentMessageLayer];
    if (const std::string *layer = findAttribute(block, "layer")) {
        icon.enabled = true;
        icon.name = *layer;
    } else {
        icon.enabled = false;
    }
    if (const std::string *value = findAttribute(block, "hide")) {
        const std::vector<std::string> names = nameList(*value, scriptEncoding);
        backLogHideLayers = std::set<std::string>(names.begin(), names.end());
    }
    // Here only a value other than "0" clears the back log, whereas backloglayer clears for any
    // value, "0" included.
    if (const std::string *value = findAttribute(block, "clear"))
        if (*value != "0")
            backLog->clear();
}

void CVeltane::tagBackloglayer(CScriptBlock &block, bool) {
    if (const std::string *value = findAttribute(block, "id"))
        backLogMessageLayer = *value;
    // These switches are off for "0" and also for empty text.
    if (const std::string *value = findAttribute(block, "write"))
        backLogWrite = isGivenNonEmptyOn(*value);
    if (const std::string *value = findAttribute(block, "includefont"))
        backLogIncludeFont = isGivenNonEmptyOn(*value);
    if (const std::string *value = findAttribute(block, "bind")) {
        const std::shared_ptr<CVeltaneLayer> &root = stage->getRootLayer();
        if (isGivenNonEmptyOn(*value)) {
            // Binding with no pages does nothing. Unbinding removes the child layer and releases
            // the back log's page layers.
            if (backLog->getPageCount() > 0) {
                // The back log lays its pages out in the stage; the scenario scrolls the layer.
                backLog->resetView();
                root->setChild(backLogMessageLayer,
                               std::make_shared<CVeltaneLayer>(true, stage->getRenderer(),
                                                               stage->surfaceLender(), backLog));
            }
        } else {
            root->setChild(backLogMessageLayer, nullptr);
            backLog->releasePageLayers();
        }
    }
    if (findAttribute(block, "clear"))
        backLog->clear();
    // Each get_* attribute names a variable to receive that value; only the attributes that are
    // given are written.
    const std::pair<const char *, int32_t> queries[] = {
        {"get_page_size", backLog->getPageCount()},
        {"get_displayed_page_min", backLog->getDisplayedPageMin()},
        {"get_displayed_page_max", backLog->getDisplayedPageMax()},
        {"get_scroll_max", truncateToInt(backLog->getScrollMax())},
    };
    for (const auto &[attribute, value] : queries)
        if (const std::string *name = findAttribute(block, attribute))
            variables->setInt(*name, value);
    if (const std::string *pageText = findAttribute(block, "page")) {
        const int32_t page = atoi32(*pageText);
        // A page number out of range writes neither the annotation nor the offset.
        if (page >= 0 && page < backLog->getPageCount()) {
            if (const std::string *name = findAttribute(block, "get_page_annotation"))
                variables->setString(*name, backLog->getPageAnnotation(page));
            if (const std::string *name = findAttribute(block, "get_page_offset"))
                variables->setInt(*name, truncateToInt(backLog->getPageOffset(page)));
        }
    }
    // A margin value that does not parse becomes 0.
    if (const std::string *value = findAttribute(block, "set_margin_top"))
        backLog->setMarginTop(floatOf(*value));
    if (const std::string *value = findAttribute(block, "set_margin_middle"))
        backLog->setMarginMiddle(floatOf(*value));
    if (const std::string *value = findAttribute(block, "set_margin_bottom"))
        backLog->setMarginBottom(floatOf(*value));
}

void CVeltane::tagWritebacklog(CScriptBlock &block, bool) {
    const std::string *mode = findAttribute(block, "mode");
    // An absent mode turns writing off, unlike the other switches, which keep their value when
    // absent.
    backLogWrite = mode && *mode != "0";
}

void CVeltane::tagExec(CScriptBlock &block, bool) {
    const std::string command = getAttribute(block, "command");
    const std::string *mode = findAttribute(block, "mode");
    // A request is handled by the state loop like its input, without asking whether the
    // input is allowed; the wait ends as soon as it has been.
    const auto request = [this](uint8_t &flag) {
        // The flag is set even while loading; only the status change is skipped then.
        flag = 1;
        if (caret.status != STATUS_LOADING) {
            caret.setStatus(STATUS_WAIT);
            setLongPressEnabled(false);
        }
        // A deadline of now ends the wait at the next check. A clock reading of 0 becomes 1 so
        // that it is not taken as no deadline.
        caret.waitUntil = platform::getTimeMs();
        if (caret.waitUntil == 0)
            caret.waitUntil = 1; // 0 is no deadline
    };
    if (command == "rclick") {
        request(rightClickRequested);
    } else if (command == "hide") {
        request(hideRequested);
    } else if (command == "backlog") {
        request(backLogRequested);
    } else if (command == "automode") {
        // Without mode, automode turns auto mode on, while skip toggles command skip.
        setAutoMode(mode ? *mode != "0" : true, true);
    } else if (command == "skip") {
        setCommandSkip(mode ? *mode != "0" : !commandSkip, true);
    } else if (command == "fullscreen") {
        applyMaximizeSetting(false);
    } else if (command == "minimize") {
        // Restores a minimized window and minimizes any other. With no window handle, nothing
        // happens; an unknown command does nothing at all.
        if (window && window->getHandle() != platform::NullWindow) {
            const platform::WindowHandle handle = window->getHandle();
            platform::showWindow(handle,
                                 platform::isIconic(handle) ? platform::SW_RESTORE : platform::SW_MINIMIZE);
        }
    }
}

} // namespace veltane
