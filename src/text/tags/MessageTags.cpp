// The tags that put scenario text into the current message layer and move the message flow
// on: print (a line of text), rt, rp (the page end, which feeds the back log), wait, scein
// and sceout, with the page records a restored game rebuilds the page from.
#include <string>
#include <vector>

#include "language/VeltaneVariables.h"
#include "media/SoundManager.h"
#include "media/SoundPlayer.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/BackLog.h"
#include "text/LinkableTextLayer.h"

namespace veltane {

namespace {

const char *const kWordTooWide = "このシナリオブロックは単体で一行に収まらないため無視されます。(%s)";
const char *const kLayerOverflow = "メッセージレイヤーがあふれました。(%s)";

// On only when the attribute is present and not "0"; absent counts as off.
bool isSwitchOn(const CScriptBlock &block, const char *name) {
    auto found = block.attributes.find(name);
    return found != block.attributes.end() && found->second != "0";
}

// A layer without tweens gets a shared empty vector, so callers hold a reference without inserting
// into the map.
const std::vector<CTextLayer::CTweenInfo> &
tweensOf(const std::map<std::string, std::vector<CTextLayer::CTweenInfo>> &sets, const std::string &name) {
    static const std::vector<CTextLayer::CTweenInfo> none;
    auto found = sets.find(name);
    return found == sets.end() ? none : found->second;
}

// When the effect of this id started playing (millisecond clock), 0 when the manager holds no
// player for it.
uint32_t effectStartTime(const CSoundManager &manager, int32_t id) {
    auto found = manager.getObjects().find(id);
    if (found == manager.getObjects().end() || !found->second || !found->second->player)
        return 0;
    return found->second->player->getStartTime();
}

} // namespace

// A replay rebuilds the page from records already saved. Recording during a replay would duplicate
// those blocks.
void CVeltane::recordPageBlock(const CScriptBlock &block, bool replay) {
    if (!replay)
        saveData->addMessageRecord(currentMessageLayer, block);
}

void CVeltane::tagPrint(CScriptBlock &block, bool replay) {
    const std::string data = getAttribute(block, "data");
    CLinkableTextLayer *text = getCurrentMessageLayer();
    // While a ruby is open, the text is gathered into the ruby base instead of drawn. The block is
    // still recorded below.
    if (rubyOpen) {
        rubyBase += data;
    } else if (debugSkipTarget == 0 && text) {
        const char *rest = nullptr;
        const int result = text->addText(data.c_str(), &rest);
        // -1 with a remainder means a piece fits on no line. The block is dropped and not
        // recorded.
        if (result == -1 && rest) {
            reportError(2, block, kWordTooWide, rest);
            return;
        }
        // -2 means the layer filled up; rest points into data at the first character not shown.
        if (result == -2 && rest) {
            reportError(2, block, kLayerOverflow, rest);
            variables->setEngineInt("s.overflowed", 1);
            // Length of the shown part. For data "ABCDEF" with rest at "E", shown is 4.
            const size_t shown = static_cast<size_t>(rest - data.c_str());
            CScriptBlock copy = block;
            const std::deque<CFontProperty> &stack = fontStacks[currentMessageLayer];
            // When the top font's overflow is 0, or the stack is empty, a click wait, a page end
            // and the rest are queued. With shown 4, the next page starts with "EF". Any other
            // overflow value drops the rest.
            if (stack.empty() || stack.back().overflow == 0) {
                // The page ends after a click, and the rest starts the next one.
                copy.attributes["data"] = data.substr(shown);
                caret.queue.push_back(CScriptBlock("@"));
                caret.queue.push_back(CScriptBlock("rp"));
                caret.queue.push_back(copy);
            }
            if (!replay) {
                // Only the shown part is recorded, so a restored page matches the screen; the
                // queued copy records the rest when it runs.
                copy.attributes["data"] = data.substr(0, shown);
                saveData->addMessageRecord(currentMessageLayer, copy);
            }
            reportText(data.substr(0, shown));
            return;
        }
        reportText(data);
    }
    recordPageBlock(block, replay);
}

void CVeltane::reportText(const std::string &text) {
    if (textObserver && !text.empty())
        textObserver(currentMessageLayer, text);
}

void CVeltane::tagRt(CScriptBlock &block, bool replay) {
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->newLine(isSwitchOn(block, "omitblankline"));
    recordPageBlock(block, replay);
}

// Outside replay, the page's records and starting fonts go to the back log (when writing is on)
// and are cleared. The next page's fonts and layout rules are then set, and the layer is cleared,
// with no tween while skipping.
void CVeltane::tagRp(CScriptBlock &block, bool replay) {
    const std::string &current = currentMessageLayer;
    if (!replay) {
        bool write = backLogWrite;
        // The backlog attribute overrides backLogWrite for this page only.
        if (const std::string *value = findAttribute(block, "backlog"))
            write = *value != "0";
        std::vector<CScriptBlock> &records = saveData->messageRecords[current];
        if (write)
            backLog->addPage(stage->getCurrentMessageLayer(), saveData->pageFontStacks[current], records,
                             backLogIncludeFont, variables->getString("s.backlog.annotation"));
        records.clear();
        // The current fonts become the starting state of the next page's records.
        saveData->pageFontStacks[current] = fontStacks[current];
        // The layout rules given during the page are in force when the next one begins.
        for (auto [pending, page] : {std::pair(&saveData->pendingProhibit, &saveData->pageProhibit),
                                     std::pair(&saveData->pendingIndent, &saveData->pageIndent)}) {
            auto found = pending->find(current);
            if (found != pending->end()) {
                // What the record keeps goes with it.
                (*page)[current] = std::move(found->second);
                pending->erase(found);
            }
        }
    }
    CLinkableTextLayer *text = getCurrentMessageLayer();
    if (!text)
        return;
    if (isSkipping())
        text->clear();
    else
        text->clearWithTween(tweensOf(textTweensOut, current));
}

void CVeltane::tagWait(CScriptBlock &block, bool) {
    const std::string *inputText = findAttribute(block, "input");
    const int32_t input = inputText ? atoi32(*inputText) : 0;
    // A wait with input 2 is left out entirely while skipping.
    if (input == 2 && isSkipping())
        return;
    const std::string *time = findAttribute(block, "time");
    CLinkableTextLayer *text = getCurrentMessageLayer();
    if (const std::string *se = findAttribute(block, "se")) {
        auto channel = seChannels.find(*se);
        // An unknown se name returns before any status change, so there is no wait.
        if (channel == seChannels.end())
            return;
        // Without time, the wait lasts until the sound ends. With time, it lasts until the
        // effect's start plus time ms; for example, start 5000 and time="300" give 5300.
        if (!time) {
            caret.waitSound = true;
            caret.waitSoundName = *se;
            caret.waitSoundId = channel->second;
        } else {
            const uint32_t start = effectStartTime(*seManager, channel->second);
            // A channel with no player gives 0, and the tag then does not wait.
            if (start == 0)
                return;
            caret.waitTime = true;
            caret.waitUntil = start + static_cast<uint32_t>(atoi32(*time));
        }
    } else if (const std::string *video = findAttribute(block, "video")) {
        caret.waitVideo = true;
        caret.waitVideoLayer = *video;
    } else {
        const std::string *scenarioText = findAttribute(block, "scenario");
        const int32_t scenario = scenarioText ? atoi32(*scenarioText) : 0;
        // scenario="1" waits for the text-in tween started here, and scenario="2" waits for a
        // clear tween. Any other value waits for time ms from now.
        if (scenario == 1) {
            caret.waitTextTween = true;
            if (text)
                text->startTextTween(tweensOf(textTweensIn, currentMessageLayer), true);
        } else if (scenario == 2) {
            caret.waitTextClearTween = true;
        } else {
            caret.waitTime = true;
            // Without time, the deadline is now. While skipping, the text appears with no tween.
            caret.waitUntil = platform::getTimeMs() + static_cast<uint32_t>(time ? atoi32(*time) : 0);
            if (text)
                text->startTextTween(isSkipping() ? std::vector<CTextLayer::CTweenInfo>()
                                                  : tweensOf(textTweensIn, currentMessageLayer),
                                     true);
        }
    }
    // 0 means no deadline to the wait loop.
    if (caret.waitTime && caret.waitUntil == 0)
        caret.waitUntil = 1;
    // input="1" makes the wait a click wait; every other value waits without a click.
    setStatus(input == 1 ? STATUS_CLICK_WAIT : STATUS_WAIT);
}

void CVeltane::tagScein(CScriptBlock &block, bool replay) {
    if (CLinkableTextLayer *text = getCurrentMessageLayer()) {
        // Any running text tween is reset first, so the show or hide tween starts from its
        // beginning. Recording lets a restored page replay it.
        text->resetTextTweens();
        text->startTextTween(tweensOf(textTweensShow, currentMessageLayer), false);
    }
    recordPageBlock(block, replay);
}

void CVeltane::tagSceout(CScriptBlock &block, bool replay) {
    if (CLinkableTextLayer *text = getCurrentMessageLayer()) {
        text->resetTextTweens();
        text->startTextTween(tweensOf(textTweensHide, currentMessageLayer), false);
    }
    recordPageBlock(block, replay);
}

} // namespace veltane
