// Switching between message windows (chgmsg, /chgmsg) and the click-wait glyph settings of
// each window (glyph), with the saved forms of the glyph and indicator records.
#include <string>
#include <utility>
#include <vector>

#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "platform/Numbers.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/LinkableTextLayer.h"

namespace veltane {

namespace {

const char *const kLayerChanged = "メッセージレイヤーが %s に変更されました。";

} // namespace

// Writes the nine glyph fields under keys 1 to 9. deserialize reads the same keys, so a field must
// keep the same key in both methods for saved data to load back.
void CVeltane::CGlyphInfo::serialize(CSerializer &serializer) {
    serializer.writeBool(homing, 1);
    serializer.writeBool(lineGlyph, 2);
    serializer.writeBool(pageGlyph, 3);
    serializer.writeString(lineLayer, 4);
    serializer.writeString(pageLayer, 5);
    serializer.writeInt32(linePosition.x, 6);
    serializer.writeInt32(linePosition.y, 7);
    serializer.writeInt32(pagePosition.x, 8);
    serializer.writeInt32(pagePosition.y, 9);
}

void CVeltane::CGlyphInfo::deserialize(CSerializer &serializer) {
    serializer.readBool(homing, 1);
    serializer.readBool(lineGlyph, 2);
    serializer.readBool(pageGlyph, 3);
    serializer.readString(lineLayer, 4);
    serializer.readString(pageLayer, 5);
    serializer.readInt32(linePosition.x, 6);
    serializer.readInt32(linePosition.y, 7);
    serializer.readInt32(pagePosition.x, 8);
    serializer.readInt32(pagePosition.y, 9);
}

// Uses key 1 for the enabled flag and key 2 for the layer name, matching deserialize below; a
// change to one method must be made in the other as well.
void CVeltane::CIconInfo::serialize(CSerializer &serializer) {
    serializer.writeBool(enabled, 1);
    serializer.writeString(name, 2);
}

void CVeltane::CIconInfo::deserialize(CSerializer &serializer) {
    serializer.readBool(enabled, 1);
    serializer.readString(name, 2);
}

// Hides the glyph, then pushes the old layer and makes the new one current. The layer is activated
// with 0 when layered is absent, -1 when it is "0", and 1 for any other value.
void CVeltane::tagChgmsg(CScriptBlock &block, bool) {
    // The glyph goes with the settings and the layer it was shown with.
    hideGlyph();
    const std::string *stack = findAttribute(block, "stack");
    // An absent stack attribute pushes too; only stack="0" skips the push, and then a later
    // /chgmsg cannot return to the layer left here.
    if (!stack || *stack != "0")
        messageLayerStack.push_back(currentMessageLayer);
    const std::string *id = findAttribute(block, "id");
    // Without id, the layer is named by a number from nextRandom; a script can find that name only
    // through s.current_message_layer.
    const std::string name = id ? *id : std::to_string(nextRandom());
    currentMessageLayer = name;
    const std::string *layered = findAttribute(block, "layered");
    if (!layered) {
        stage->activateMessageLayer(name, 0);
    } else if (*layered == "0") {
        stage->activateMessageLayer(name, -1);
        // With layered="0", the save data also drops the tags it holds for this layer.
        saveData->dropLayerTags(name);
    } else {
        stage->activateMessageLayer(name, 1);
    }
    // fontStacks has no entry until a layer's first switch, so the default font is set up once per
    // name. forgetMessageLayer erases the entry, and the next switch to that name sets it up
    // again.
    if (fontStacks.find(name) == fontStacks.end()) {
        // First use: the layer starts with the default font.
        if (CLinkableTextLayer *text = getCurrentMessageLayer())
            text->setProperty(*defaultFont);
        fontStacks[name].push_back(*defaultFont);
        // The page's font stack starts as a copy of the layer's, so the first page sent to the
        // back log begins with the default font.
        saveData->pageFontStacks[name] = fontStacks[name];
    }
    variables->setEngineString("s.current_message_layer", name);
    reportError(3, block, kLayerChanged, name.c_str());
}

// Moves each per-window map entry to its new name, then renames the current layer, the back-log
// layer and every stacked name. An empty list returns at once without touching the engine
// variable.
void CVeltane::renameMessageLayers(const std::vector<std::pair<std::string, std::string>> &moves) {
    if (moves.empty())
        return;
    moveMapEntries(fontStacks, moves);
    for (auto *tweens : {&textTweensIn, &textTweensOut, &textTweensShow, &textTweensHide})
        moveMapEntries(*tweens, moves);
    moveMapEntries(glyphInfos, moves);
    moveMapEntries(autoModeIndicators, moves);
    moveMapEntries(backLogLayers, moves);
    // Each name is looked up once: one window's new name may be another's old one.
    auto rename = [&moves](std::string &name) {
        // The first matching move wins. With moves {A→B, B→C}, A becomes B and stops there instead
        // of going on to C.
        for (const auto &[from, to] : moves)
            if (name == from) {
                name = to;
                return;
            }
    };
    rename(currentMessageLayer);
    rename(backLogMessageLayer);
    for (std::string &name : messageLayerStack)
        rename(name);
    variables->setEngineString("s.current_message_layer", currentMessageLayer);
}

// Erases the name from every per-window map and from the save data. The next chgmsg to this name
// gets the default font again.
void CVeltane::forgetMessageLayer(const std::string &name) {
    fontStacks.erase(name);
    for (auto *tweens : {&textTweensIn, &textTweensOut, &textTweensShow, &textTweensHide})
        tweens->erase(name);
    glyphInfos.erase(name);
    autoModeIndicators.erase(name);
    backLogLayers.erase(name);
    saveData->dropMessageWindow(name);
}

// Returns to the layer the last chgmsg pushed. With an empty stack it only reports, leaving the
// current layer and its glyph untouched.
void CVeltane::tagChgmsgEnd(CScriptBlock &block, bool) {
    if (messageLayerStack.empty()) {
        reportError(3, block, "対になるchgmsgタグが見つかりません。現在のメッセージレイヤーは %s です。",
                    currentMessageLayer.c_str());
        return;
    }
    hideGlyph();
    currentMessageLayer = messageLayerStack.back();
    messageLayerStack.pop_back();
    // Always activates with 0, whatever layered value the matching chgmsg used.
    stage->activateMessageLayer(currentMessageLayer, 0);
    variables->setEngineString("s.current_message_layer", currentMessageLayer);
    reportError(3, block, kLayerChanged, currentMessageLayer.c_str());
}

void CVeltane::tagGlyph(CScriptBlock &block, bool) {
    // operator[] creates a default record the first time a window sets its glyph.
    CGlyphInfo &glyph = glyphInfos[currentMessageLayer];
    const auto hideLayer = [this](const std::string &name) {
        if (std::shared_ptr<CVeltaneLayer> layer = findStageLayer(name))
            layer->setVisible(false);
    };
    if (const std::string *layer = findAttribute(block, "layer")) {
        glyph.lineGlyph = true;
        glyph.lineLayer = *layer;
        hideLayer(*layer);
    } else {
        // Without layer, the line glyph is switched off, but its old layer name and position stay
        // in the record.
        glyph.lineGlyph = false;
    }
    if (const std::string *left = findAttribute(block, "left"))
        glyph.linePosition.x = atoi32(*left);
    if (const std::string *top = findAttribute(block, "top"))
        glyph.linePosition.y = atoi32(*top);
    // rpleft and rptop are read only when rplayer is given.
    if (const std::string *page = findAttribute(block, "rplayer")) {
        glyph.pageGlyph = true;
        glyph.pageLayer = *page;
        if (const std::string *left = findAttribute(block, "rpleft"))
            glyph.pagePosition.x = atoi32(*left);
        if (const std::string *top = findAttribute(block, "rptop"))
            glyph.pagePosition.y = atoi32(*top);
        hideLayer(*page);
    } else {
        // Without rplayer, the page glyph copies the line glyph. For example, layer="g" left=10
        // top=20 gives a page glyph on g at (10, 20) too.
        glyph.pageGlyph = glyph.lineGlyph;
        glyph.pageLayer = glyph.lineLayer;
        glyph.pagePosition = glyph.linePosition;
    }
    // An absent homing keeps the earlier value.
    if (const std::string *homing = findAttribute(block, "homing"))
        glyph.homing = *homing != "0";
}

} // namespace veltane
