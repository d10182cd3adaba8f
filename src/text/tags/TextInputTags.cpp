// The tags that ask the player for text: ime (a text field over the game, or typing into the
// current message layer) and dialog (the input dialog).
#include "display/OverlayLayer.h"
#include "input/VeltaneTouch.h"
#include "language/VeltaneVariables.h"
#include "platform/Numbers.h"
#include "script/Veltane.h"
#include "script/VeltaneInput.h"
#include "stage/Stage.h"
#include "text/Dialog.h"
#include "text/Ime.h"
#include "text/LinkableTextLayer.h"
#include "text/TextField.h"
#include "window/GameWindow.h"

namespace veltane {

void CVeltane::tagIme(CScriptBlock &block, bool) {
    const std::string variable = getAttribute(block, "varname");
    // The text goes into the variable as the block would write it: marked when it is.
    const bool marked = block.marked;
    const std::string initial = toUtf8(getAttribute(block, "default"));
    // An input that is replaced while the scenario waits for it leaves that wait as it is: its
    // state before the wait is still the one to come back to.
    const bool replacing = (textInputField || textInputMethod) && caret.status == STATUS_WAIT;
    bool failed = false;
    if (getAttribute(block, "type") == "field") {
        const int32_t left = atoi32(getAttribute(block, "left"));
        const int32_t top = atoi32(getAttribute(block, "top"));
        const int32_t width = atoi32(getAttribute(block, "width"));
        const int32_t height = atoi32(getAttribute(block, "height"));
        textFieldRect = TRect<int>(left, top, width, height);
        // The old field goes before the new one takes the window's messages.
        textInputField.reset();
        textInputField = std::make_shared<CTextField>(stage->getRenderer());
        // Game coordinates to window pixels, converted here once.
        const float scale = stage->getScreenScale();
        failed = textInputField->create(static_cast<int32_t>(left * scale + stage->getScreenOffsetX()),
                                        static_cast<int32_t>(top * scale + stage->getScreenOffsetY()),
                                        static_cast<int32_t>(width * scale),
                                        static_cast<int32_t>(height * scale), initial);
        if (failed) {
            textInputField.reset();
        } else {
            stage->addWindowOverlay(textInputField->getOverlay());
            textInputField->setOnChange([this, variable, marked](const std::string &text) {
                setStringVariableFromUtf8(variable, text, marked);
            });
            textInputField->setOnEnter([this] { releaseModalObjects(); });
        }
    } else {
        textInputMethod.reset();
        textInputMethod = std::make_shared<CIme>();
        failed = textInputMethod->attach(stage->getCurrentMessageLayer(), initial);
        if (failed) {
            textInputMethod.reset();
        } else {
            textInputMethod->setOnComposition([this, variable, marked](const std::string &text) {
                setStringVariableFromUtf8(variable, text, marked);
            });
            textInputMethod->setOnResult([this] { releaseModalObjects(); });
        }
    }
    // An input that could not start would be waited for in vain.
    if (failed) {
        reportError(1, block, "テキスト入力を開始できません。");
        // The input it replaced is gone: nothing is left to end the wait.
        if (replacing)
            restoreStatus();
        return;
    }
    if (caret.status != STATUS_LOADING && !replacing) {
        caret.setStatus(STATUS_WAIT);
        setLongPressEnabled(false);
    }
}

void CVeltane::tagDialog(CScriptBlock &block, bool) {
    if (debugSkipTarget != 0)
        return;
    // The answer of an open dialog is still awaited: a second one changes nothing.
    if (dialog->isOpen())
        return;
    const std::string *buttonVariable = findAttribute(block, "varname");
    const std::string *textVariable = findAttribute(block, "textfield");
    dialogButtonVariable = buttonVariable ? *buttonVariable : std::string();
    dialogTextVariable = textVariable ? *textVariable : std::string();
    dialogVariablesMarked = block.marked;
    dialogMaxLength = atoi32(getAttribute(block, "textfieldsize"));
    // The field takes no more than the answer keeps.
    dialog->setTextLimit(dialogMaxLength > 0 ? static_cast<size_t>(dialogMaxLength) : 0);
    const std::string *fontSize = findAttribute(block, "fontsize");
    const std::string *minWidth = findAttribute(block, "minwidth");
    const std::string *desktopScale = findAttribute(block, "applydesktopscale");

    const int32_t previous = caret.previousStatus;
    input->clearKeys();
    touch->setSuspended(true);
    const bool entered = caret.status != STATUS_LOADING;
    if (entered) {
        caret.setStatus(STATUS_DIALOG);
        setLongPressEnabled(false);
    }
    // The dialog keeps its place on the game picture from here on.
    dialog->setPicturePlacement(stage->getScreenScale(), stage->getScreenOffsetX(),
                                stage->getScreenOffsetY());
    if (dialog->open(
            window, toUtf8(getAttribute(block, "title")), toUtf8(getAttribute(block, "message")),
            buttonVariable != nullptr, textVariable != nullptr,
            [this](unsigned button, const std::string &text) { onDialogClosed(button, text); },
            fontSize ? atoi32(*fontSize) : 20, minWidth ? atoi32(*minWidth) : 240,
            desktopScale != nullptr && *desktopScale != "0")) {
        // Nothing could answer it: the game goes on as before.
        touch->setSuspended(false);
        if (entered) {
            caret.status = caret.previousStatus;
            caret.previousStatus = previous;
            setLongPressEnabled(caret.status == STATUS_CLICK_WAIT && autoModeAllowed);
        }
        reportError(1, block, "ダイアログを開けません。");
    }
}

} // namespace veltane
