// The tags that style and mark up message text: the font stack (fontdefault, fontinit, font,
// /font), the text-tween sets (scetween), the line-breaking and indent rules (prohibit,
// indent, indentmodify, wordparts), ruby (ruby, /ruby) and clickable text (link, /link,
// linkreset, linkenable, linkdisable).
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "language/VeltaneVariables.h"
#include "platform/Charset.h"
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

// The switch is on when the attribute is present and not exactly "0", so "" and "false" both count
// as on.
bool isSwitchOn(const CScriptBlock &block, const char *name) {
    auto found = block.attributes.find(name);
    return found != block.attributes.end() && found->second != "0";
}

// The characters of text, each the string of its bytes.
std::vector<std::string> charactersOf(const std::string &text, int code) {
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        const size_t n = characterLengthAt(text.data(), text.size(), i, code);
        characters.push_back(text.substr(i, n));
        i += n;
    }
    return characters;
}

std::unordered_set<std::string> characterSetOf(const std::string &text, int code) {
    std::vector<std::string> characters = charactersOf(text, code);
    return std::unordered_set<std::string>(characters.begin(), characters.end());
}

// An "entire" prefix marks a whole-block tween: "entirealpha" gives 2 with entire set. An unknown
// name gives 6 with entire cleared.
int32_t sceTweenParam(const std::string &name, bool &entire) {
    static const char *const names[] = {"left", "top", "alpha", "xscale", "yscale", "rotate"};
    entire = false;
    std::string base = name;
    if (base.compare(0, 6, "entire") == 0) {
        base = base.substr(6);
        entire = true;
    }
    for (int32_t i = 0; i < 6; ++i)
        if (base == names[i])
            return i;
    entire = false;
    return 6; // makes no tween
}

// The index is 1 + curve*3 + kind: "easeout_cubic" is curve 1 and kind 1, giving 5, and
// "easeinout_bounce" gives 30.
int32_t sceTweenEase(const std::string &name) {
    static const char *const curves[] = {"quad", "cubic", "quart", "quint",   "expo",
                                         "circ", "sine",  "back",  "elastic", "bounce"};
    static const char *const kinds[] = {"easein_", "easeout_", "easeinout_"};
    if (name == "none")
        return 0;
    for (int32_t curve = 0; curve < 10; ++curve)
        for (int32_t kind = 0; kind < 3; ++kind)
            if (name == std::string(kinds[kind]) + curves[curve])
                return 1 + curve * 3 + kind;
    return 31; // runs linearly
}

} // namespace

void CVeltane::tagFontdefault(CScriptBlock &block, bool) {
    defaultFont->applyAttributes(block.attributes);
}

// The layer's property goes back to the default font, and the stack keeps that one entry as its
// base.
void CVeltane::tagFontinit(CScriptBlock &block, bool replay) {
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->setProperty(*defaultFont);
    std::deque<CFontProperty> &stack = fontStacks[currentMessageLayer];
    stack.clear();
    stack.push_back(*defaultFont);
    recordPageBlock(block, replay);
}

// The new font starts from the layer's current property, or from the top of the stack when there
// is no layer, and then applies the tag's attributes.
void CVeltane::tagFont(CScriptBlock &block, bool replay) {
    CLinkableTextLayer *text = getCurrentMessageLayer();
    std::deque<CFontProperty> &stack = fontStacks[currentMessageLayer];
    CFontProperty font;
    if (text)
        static_cast<CTextLayer::CProperty &>(font) = text->getProperty();
    else if (!stack.empty())
        font = stack.back();
    // A font tag that does not name overflow keeps the page-break rule in force.
    font.overflow = stack.empty() ? 0 : stack.back().overflow;
    font.applyAttributes(block.attributes);
    if (text)
        text->setProperty(font);
    const std::string *keep = findAttribute(block, "stack");
    // With stack="0" the top entry is replaced instead of pushed, unless the stack is empty.
    if (stack.empty() || !keep || *keep != "0")
        stack.push_back(font);
    else
        stack.back() = font;
    recordPageBlock(block, replay);
}

void CVeltane::tagFontEnd(CScriptBlock &block, bool replay) {
    std::deque<CFontProperty> &stack = fontStacks[currentMessageLayer];
    // The bottom entry is the base left by fontinit, so a /font may never pop it.
    if (stack.size() <= 1) {
        reportError(3, block, "対になるfontタグが見つかりません。");
        return;
    }
    stack.pop_back();
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->setProperty(stack.back());
    recordPageBlock(block, replay);
}

void CVeltane::tagScetween(CScriptBlock &block, bool) {
    const std::string mode = getAttribute(block, "mode");
    // Any mode other than init or add is ignored. An unknown type leaves list null, so init does
    // nothing and add parses the tween but drops it.
    if (mode != "init" && mode != "add")
        return;
    const std::string type = getAttribute(block, "type");
    std::vector<CTextLayer::CTweenInfo> *list = nullptr;
    if (type == "in")
        list = &textTweensIn[currentMessageLayer];
    else if (type == "out")
        list = &textTweensOut[currentMessageLayer];
    else if (type == "show")
        list = &textTweensShow[currentMessageLayer];
    else if (type == "hide")
        list = &textTweensHide[currentMessageLayer];
    else if (type == "backlog_down_in")
        list = &backLog->selectSceTween(false, false);
    else if (type == "backlog_down_out")
        list = &backLog->selectSceTween(false, true);
    else if (type == "backlog_up_in")
        list = &backLog->selectSceTween(true, false);
    else if (type == "backlog_up_out")
        list = &backLog->selectSceTween(true, true);
    if (mode == "init") {
        if (list)
            list->clear();
        return;
    }
    CTextLayer::CTweenInfo info;
    info.param = sceTweenParam(getAttribute(block, "param"), info.entire);
    info.ease = sceTweenEase(getAttribute(block, "ease"));
    double diff = 0;
    if (!parseDouble(getAttribute(block, "diff").c_str(), diff))
        diff = 0;
    // Alpha diffs are given on a 0–255 scale and scale diffs in percent: alpha -255 becomes -1.0
    // and xscale -50 becomes -0.5.
    if (info.param == CTextLayer::CTweenInfo::PARAM_ALPHA)
        diff /= 255.0;
    else if (info.param == CTextLayer::CTweenInfo::PARAM_SCALE_X ||
             info.param == CTextLayer::CTweenInfo::PARAM_SCALE_Y)
        diff /= 100.0;
    info.diff = static_cast<float>(diff);
    const std::string *time = findAttribute(block, "time");
    // time takes precedence over msec; with neither the duration is 0.
    if (!time)
        time = findAttribute(block, "msec");
    info.time = time ? atoi32(*time) : 0;
    info.delay = atoi32(getAttribute(block, "delay"));
    info.randomDelay = isSwitchOn(block, "randomdelay");
    info.yoyo = 0;
    // Every type that is not an in type, unknown types included, counts as an out tween.
    info.out = !(type == "in" || type == "show" || type == "backlog_down_in" || type == "backlog_up_in");
    if (list)
        list->push_back(info);
}

void CVeltane::tagProhibit(CScriptBlock &block, bool replay) {
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->setProhibit(characterSetOf(getAttribute(block, "head"), scriptEncoding),
                          characterSetOf(getAttribute(block, "foot"), scriptEncoding));
    // On replay the rule is only applied to the layer; the first run also records it and stores it
    // as the layer's pending rule.
    if (replay)
        return;
    recordPageBlock(block, replay);
    saveData->setPendingRule(saveData->pendingProhibit, currentMessageLayer, block);
}

void CVeltane::tagIndent(CScriptBlock &block, bool replay) {
    const std::vector<std::string> characters = charactersOf(getAttribute(block, "pair"), scriptEncoding);
    std::unordered_map<std::string, std::string> pairs;
    // Characters pair up two by two: "「」（）" maps 「 to 」 and （ to ）. An odd trailing character is
    // ignored.
    for (size_t i = 0; i + 1 < characters.size(); i += 2)
        pairs[characters[i]] = characters[i + 1];
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->setIndentRule(pairs, atoi32(getAttribute(block, "range")), isSwitchOn(block, "logicalrange"),
                            isSwitchOn(block, "nest"));
    if (replay)
        return;
    recordPageBlock(block, replay);
    saveData->setPendingRule(saveData->pendingIndent, currentMessageLayer, block);
}

void CVeltane::tagIndentmodify(CScriptBlock &block, bool replay) {
    if (const std::string *unindent = findAttribute(block, "unindent"))
        if (CLinkableTextLayer *text = getCurrentMessageLayer())
            text->popIndent(atoi32(*unindent));
    recordPageBlock(block, replay);
}

void CVeltane::tagWordparts(CScriptBlock &block, bool replay) {
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->setWordParts(characterSetOf(getAttribute(block, "parts"), scriptEncoding));
    if (replay)
        return;
    recordPageBlock(block, replay);
    // indent and wordparts share one entry: the later of the two is the one kept.
    saveData->setPendingRule(saveData->pendingIndent, currentMessageLayer, block);
}

void CVeltane::tagRuby(CScriptBlock &block, bool replay) {
    if (rubyOpen) {
        reportError(1, block, "rubyタグは二重にできません。");
    } else {
        rubyOpen = true;
        rubyBase.clear();
        rubyText = getAttribute(block, "text");
    }
    recordPageBlock(block, replay);
}

void CVeltane::tagRubyEnd(CScriptBlock &block, bool replay) {
    if (!rubyOpen) {
        reportError(1, block, "対になるrubyタグが見つかりません。");
        return;
    }
    CLinkableTextLayer *text = getCurrentMessageLayer();
    // Without a message layer the result is 0, so the ruby closes and nothing is reported.
    const int result = text ? text->addWord(rubyBase.c_str(), rubyText.c_str()) : 0;
    // A word too wide for one line is dropped, and the ruby closes without being recorded.
    if (result == -1) {
        reportError(2, block, kWordTooWide, rubyBase.c_str());
        rubyOpen = false;
        return;
    }
    if (result == -2) {
        reportError(2, block, kLayerOverflow, rubyBase.c_str());
        variables->setEngineInt("s.overflowed", 1);
        const std::deque<CFontProperty> &stack = fontStacks[currentMessageLayer];
        // When the top font's overflow is 0 (or there is no stack), it queues "@" and "rp" and
        // then this same block, leaving rubyOpen set so the queued /ruby adds the word again.
        // Otherwise it falls through and closes the ruby.
        if (stack.empty() || stack.back().overflow == 0) {
            // The word goes onto the next page: the ruby stays open for the queued /ruby.
            caret.queue.push_back(CScriptBlock("@"));
            caret.queue.push_back(CScriptBlock("rp"));
            caret.queue.push_back(block);
            return;
        }
    }
    rubyOpen = false;
    if (text)
        reportText(rubyBase);
    recordPageBlock(block, replay);
}

void CVeltane::tagLink(CScriptBlock &block, bool replay) {
    // The file defaults to the caret's current file, so the handler block carries the file it came
    // from.
    if (!findAttribute(block, "file"))
        block.attributes["file"] = caret.fileName;
    if (CLinkableTextLayer *text = getCurrentMessageLayer()) {
        // The handler is a copy held by the lambda, so it outlives the parsed block.
        const CScriptBlock handler = block;
        auto onClick = [this, handler] { runEventHandler(handler); };
        // Only an absent type or "0" makes a plain link: type="" is a type no link has.
        const std::string *type = findAttribute(block, "type");
        if (!type || *type == "0") {
            text->beginLink(onClick, nullptr, nullptr);
        } else if (*type == "1") {
            std::vector<uint32_t> colors;
            for (const char *name : {"color", "shadowcolor", "outlinecolor"})
                colors.push_back(strtoul32(getAttribute(block, name).c_str(), nullptr, 16));
            text->beginColorLink(onClick, nullptr, nullptr, colors);
        }
    }
    recordPageBlock(block, replay);
}

void CVeltane::tagLinkEnd(CScriptBlock &block, bool replay) {
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->endLink();
    recordPageBlock(block, replay);
}

void CVeltane::tagLinkreset(CScriptBlock &, bool) {
    // linkreset enables every link of the layer again.
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->enableLinks();
}

void CVeltane::tagLinkdisable(CScriptBlock &, bool) {
    if (CLinkableTextLayer *text = getCurrentMessageLayer())
        text->disableLinks();
}

} // namespace veltane
