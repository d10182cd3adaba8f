// The keyconfig and mouse tags: role bindings and the system cursor from scenarios.
#include "platform/Charset.h"
#include "platform/CursorVisibility.h"
#include "platform/Numbers.h"
#include "resource/StringFunctions.h"
#include "script/Veltane.h"
#include "script/VeltaneInput.h"
#include "script/VeltaneKeyConfig.h"

namespace veltane {

void CVeltane::tagKeyconfig(CScriptBlock &block, bool) {
    const std::string *role = findAttribute(block, "role");
    if (!role) {
        reportError(1, block, "roleパラメータが必要です。");
        return;
    }
    std::vector<int32_t> codes;
    if (const std::string *keys = findAttribute(block, "keys")) {
        std::vector<std::string> parts;
        splitString(*keys, parts, ",", getCharsetCode());
        for (const std::string &part : parts)
            codes.push_back(atoi32(part));
    }
    // Empties the role's keys and wheel flags first, so a tag without keys unbinds it.
    keyConfig->configureRole(atoi32(*role), codes);
}

void CVeltane::tagMouse(CScriptBlock &block, bool) {
    const std::string *left = findAttribute(block, "left");
    const std::string *top = findAttribute(block, "top");
    if (left && top)
        input->setCursorPosition(atoi32(*left), atoi32(*top));
    if (const std::string *hide = findAttribute(block, "hide")) {
        cursorHidden = *hide != "0";
        platform::setCursorVisible(!cursorHidden);
    }
    if (const std::string *autohide = findAttribute(block, "autohide")) {
        cursorAutoHideMs = static_cast<uint32_t>(atoi32(*autohide));
        if (cursorAutoHideMs != 0)
            lastMouseMove = frameTime; // the idle timer starts now
        else
            platform::setCursorVisible(true);
    }
}

} // namespace veltane
