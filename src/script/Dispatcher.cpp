// The tag dispatcher, event handlers and layer events: every executed block passes through
// dispatchTag, every scenario reaction through runEventHandler. A marked block (one that a
// foreign save brought) is judged here, where every tag runs, by trust::mayMarkedRun.
#include <cstdio>

#include "display/MarkedDecode.h"
#include "display/SurfaceManager.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "media/Video.h"
#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "resource/StringFunctions.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "trust/MarkedCost.h"
#include "trust/MarkedReadJudge.h"
#include "trust/SaveTrust.h"
#include "trust/TagReach.h"

namespace veltane {

// What these lines name comes from a save or a script as it is: shown escaped and cut to a
// line's worth (loggableText).
void CVeltane::reportRefusedFromElsewhere(const std::string &what) {
    log(1, "別の環境のセーブデータから来た %s は、ゲームの外に働くおそれがあるため実行しませんでした。",
        loggableText(what, scriptEncoding).c_str());
}

void CVeltane::reportVariableFromElsewhere(const std::string &name, bool erasing) {
    const std::string shown = name.empty() ? std::string("*") : loggableText(name, scriptEncoding);
    if (erasing)
        log(1,
            "別の環境のセーブデータから来たコードは、プレイヤーのデータに残る変数 %s "
            "を消せないため、消しませんでした。",
            shown.c_str());
    else
        log(1,
            "別の環境のセーブデータから来たコードは、プレイヤーのデータに残る変数 %s "
            "を変えられないため、変えませんでした。",
            shown.c_str());
}

void CVeltane::reportVariablesOverBound(const std::string &name) {
    log(1,
        "別の環境のセーブデータから来たコードが変数に残せる量の上限(%llu バイト)を超えるため、"
        "変数 %s を変えませんでした。",
        static_cast<unsigned long long>(trust::CMarkedSpending::kVariableBytes),
        loggableText(name, scriptEncoding).c_str());
}

void CVeltane::reportObjectsOverBound(const trust::CMarkedObjects &objects, const CScriptBlock *running) {
    using trust::ObjectKind;
    const char *kind = "";
    switch (objects.refusedKind()) {
    case ObjectKind::Layer:
        kind = "レイヤー";
        break;
    case ObjectKind::Tween:
        kind = "トゥイーン";
        break;
    case ObjectKind::Reaction:
        kind = "反応";
        break;
    case ObjectKind::Record:
        kind = "記録";
        break;
    case ObjectKind::BackLogEntry:
        kind = "バックログの項目";
        break;
    case ObjectKind::Queued:
        kind = "実行を待つブロック";
        break;
    }
    const CScriptBlock *what = objects.refusedBlock() ? objects.refusedBlock() : running;
    log(1,
        "別の環境のセーブデータから来た %s の%sは、その処理が保てるオブジェクトの上限(%llu "
        "バイト)を超えるため"
        "作りませんでした。",
        what ? loggableText(traceTagText(*what), scriptEncoding).c_str() : "", kind,
        static_cast<unsigned long long>(trust::CMarkedSpending::kObjectBytes));
}

void CVeltane::reportOutsideNameFromElsewhere(const std::string &what) {
    log(1, "別の環境のセーブデータにある %s は、ゲームの外のファイルを指すため使いませんでした。",
        loggableText(what, scriptEncoding).c_str());
}

void CVeltane::reportTooCostlyFromElsewhere(const std::string &what) {
    log(1,
        "別の環境のセーブデータから来た %s は、1つのブロックで扱える量の上限(属性と処理するテキスト %llu "
        "バイト、配列 %llu 要素)を超えるため実行しませんでした。",
        loggableText(what, scriptEncoding).c_str(),
        static_cast<unsigned long long>(trust::CMarkedCost::kMarkedTextBytes),
        static_cast<unsigned long long>(trust::CMarkedCost::kMarkedArrayElements));
}

void CVeltane::reportPictureFromElsewhere(const RefusedPicture &picture) {
    const std::string name = loggableText(picture.name, scriptEncoding);
    if (picture.inSaveFolder && picture.refusal == PictureRefusal::Pixels)
        log(1,
            "セーブフォルダにある画像 %s は %lld×%lld ピクセルあり、別の環境のセーブデータから来た処理と"
            "同じ1枚の上限 %llu ピクセルを超えるため読み込みませんでした。",
            name.c_str(), static_cast<long long>(picture.width), static_cast<long long>(picture.height),
            static_cast<unsigned long long>(trust::CMarkedSpending::kPicturePixels));
    else if (picture.inSaveFolder)
        log(1,
            "セーブフォルダにある画像 %s は、別の環境のセーブデータから来た処理と合わせて保てるメモリの"
            "上限 %llu バイトを超えるため読み込みませんでした。",
            name.c_str(), static_cast<unsigned long long>(trust::CMarkedSpending::kSessionBytes));
    else if (picture.refusal == PictureRefusal::Pixels)
        log(1,
            "別の環境のセーブデータから来た処理が読み込もうとした画像 %s は %lld×%lld ピクセルあり、"
            "1枚の上限 %llu ピクセルを超えるため読み込みませんでした。",
            name.c_str(), static_cast<long long>(picture.width), static_cast<long long>(picture.height),
            static_cast<unsigned long long>(trust::CMarkedSpending::kPicturePixels));
    else
        log(1,
            "別の環境のセーブデータから来た処理が読み込もうとした画像 %s は、その処理が保てるメモリの"
            "上限 %llu バイトを超えるため読み込みませんでした。",
            name.c_str(), static_cast<unsigned long long>(trust::CMarkedSpending::kSessionBytes));
}

bool CVeltane::reportRefusedVideo() {
    const std::shared_ptr<CVideo> video = stage ? stage->getFullWindowVideo() : nullptr;
    CVideo::Refusal refusal;
    if (!video || !video->takeRefusal(refusal) || refusal.why == PictureRefusal::None)
        return false;
    const std::string name = loggableText(videoName, scriptEncoding);
    const char *whose = refusal.marked ? "別の環境のセーブデータから来た処理が再生しようとした動画"
                                       : "セーブフォルダにある動画";
    if (refusal.why == PictureRefusal::Pixels)
        log(1, "%s %s は %lld×%lld ピクセルあり、1枚の上限 %llu ピクセルを超えるため再生しませんでした。",
            whose, name.c_str(), static_cast<long long>(refusal.width),
            static_cast<long long>(refusal.height),
            static_cast<unsigned long long>(trust::CMarkedSpending::kPicturePixels));
    else
        log(1,
            "%s %s は、別の環境のセーブデータの分として保てるメモリの上限 %llu "
            "バイトを超えるため再生しませんでした。",
            whose, name.c_str(), static_cast<unsigned long long>(trust::CMarkedSpending::kSessionBytes));
    return true;
}

void CVeltane::reportRefusedPictures() {
    if (!stage || !stage->getSurfaceManager())
        return;
    for (const RefusedPicture &picture : stage->getSurfaceManager()->takeRefusedPictures())
        reportPictureFromElsewhere(picture);
    for (const std::string &name : stage->getSurfaceManager()->takeRefusedReads())
        reportOutsideNameFromElsewhere(name);
    if (stage->getImageLoaders())
        for (const RefusedPicture &picture : stage->getImageLoaders()->takeRefusedPictures())
            reportPictureFromElsewhere(picture);
}

void CVeltane::reportScriptInSaveFolder(const std::string &name, const std::string &what, bool marked) {
    if (marked)
        reportRefusedFromElsewhere(what);
    else
        log(1, "%s: セーブフォルダにあるファイルはスクリプトとして読み込みません。",
            loggableText(name, scriptEncoding).c_str());
}

const std::string *CVeltane::findAttribute(const CScriptBlock &block, const std::string &name) {
    auto it = block.attributes.find(name);
    return it == block.attributes.end() ? nullptr : &it->second;
}

std::string CVeltane::getAttribute(const CScriptBlock &block, const std::string &name) {
    const std::string *value = findAttribute(block, name);
    return value ? *value : std::string();
}

void CVeltane::dispatchTag(bool replay, CScriptBlock block) {
    if (block.name.empty())
        return;
    // Every variable the block writes, through its attributes' expressions too, it writes as
    // marked code when it is marked: none of the player's global values.
    CVeltaneVariables::CWriter writer(*variables, block.marked);
    const bool tracing = debugMode != 0 && !replay && block.name[0] != '\v';
    // The trace is only built when its level can be written.
    const bool buildTrace = tracing && debugLevel >= 3;
    std::string attributeText;
    // One account for a marked block: the attributes it carries, what working them out costs
    // and, while its handler runs, the tag's own work. A block that a marked tag dispatches in
    // turn (marked Lua's e:tag while a tag runs) is that tag's work. The game's own blocks
    // count nothing.
    trust::CMarkedCost ownCost(block.marked);
    trust::CMarkedCost &cost = costOfRunningTag(block, ownCost);
    if (block.marked) {
        // As the block carries them, once, expressions or not: a long literal is text its tag
        // will go through.
        for (const auto &attribute : block.attributes) {
            if (!cost.spendText(attribute.first.size() + attribute.second.size())) {
                reportTooCostlyFromElsewhere("[" + block.name + "] の属性 " + attribute.first);
                return;
            }
        }
    }
    for (auto &attribute : block.attributes) {
        const std::string &name = attribute.first;
        std::string &value = attribute.second;
        if (tracing && !name.empty() && name[0] == '\v')
            continue;
        size_t dollars = value.find_first_not_of('$');
        if (dollars == std::string::npos)
            dollars = value.size();
        const bool secret = isSecretAttribute(name);
        // What a save brought is shown as its refusals show it, escaped and cut to a line's worth.
        const auto traced = [&](const std::string &text) {
            return secret ? std::string("***") : block.marked ? loggableText(text, scriptEncoding) : text;
        };
        if (buildTrace)
            attributeText += " " + (block.marked ? loggableText(name, scriptEncoding) : name) + "=\"" +
                             traced(value) + "\"";
        if (dollars == 0)
            continue;
        // Each "$" evaluates the previous result once more: "$$a" is the variable named by a.
        std::string expanded = value.substr(dollars);
        for (size_t pass = 0; pass < dollars; ++pass) {
            std::string result;
            // A value read again as an expression is read through again.
            if (pass > 0 && !cost.spendText(expanded.size()))
                break;
            // An expression that cannot be computed gives an empty value; a scenario bug that
            // would otherwise pass unseen (a value with blanks left unquoted is cut into pieces)
            // is named with the tag as written.
            const bool failed = variables->tryEvaluate(expanded, result, block.marked ? &cost : nullptr);
            if (cost.overBound())
                break;
            if (failed && !replay)
                reportError(1, block, "属性 %s の式を計算できないため、空の値になります。", name.c_str());
            expanded = std::move(result);
        }
        if (cost.overBound()) {
            reportTooCostlyFromElsewhere("[" + block.name + "] の属性 " + name + " の式");
            return;
        }
        value = std::move(expanded);
        if (buildTrace)
            attributeText += "(" + traced(value) + ")";
    }
    if (buildTrace) {
        const std::string name = block.marked ? loggableText(block.name, scriptEncoding) : block.name;
        if (block.line > 0)
            log(3, "%s(%d): [%s%s]", caret.fileName.c_str(), static_cast<int>(block.line), name.c_str(),
                attributeText.c_str());
        else if (block.line < 0)
            log(3, "%s(%d): [%s%s]", block.file.c_str(), static_cast<int>(wrapNeg(block.line)), name.c_str(),
                attributeText.c_str());
        else
            log(3, "[%s%s]", name.c_str(), attributeText.c_str());
    }

    // Judged by what runs: the values as worked out, the tag the handler names. What a marked
    // block writes below the save folder is its session's own afterwards.
    std::string markedWrite;
    if (block.marked && findTagHandler(block.name)) {
        const trust::TagReach reach = findTagReach(block.name);
        if (!trust::mayMarkedRun(reach, block, saveData->trust(), scriptEncoding)) {
            reportRefusedFromElsewhere(traceTagText(block));
            return;
        }
        markedWrite = trust::markedWriteName(reach, block);
    }

    if (!replay && block.line >= 0) {
        int result = 0;
        if (lua->callTagFilter(block, result))
            log(1, "[Lua] TagFilter %s: %s", block.name.c_str(), lua->errorText.c_str());
        else if (result != 0)
            return;
    }

    if (TagHandler handler = findTagHandler(block.name)) {
        // Every file the marked handler opens (a picture under the names its loader tries, a
        // mask, a sound) is judged by where that open led; what the handler queues for the
        // image loader is judged there by the same judge. What a marked block writes there is
        // charged to the foreign session's account, and what its operation works through to
        // the block's own.
        std::shared_ptr<trust::CMarkedReadJudge> reads;
        if (block.marked)
            reads = std::make_shared<trust::CMarkedReadJudge>(getCharsetCode());
        // The layers and tweens the handler makes are the block's objects: a marked block's are
        // kept in the foreign session's account, and one past its bound is not made.
        trust::CMarkedObjects objects(block.marked ? markedSpending : nullptr);
        {
            IReadJudge::CScope judged(reads);
            trust::CSaveTrust::CMarkedWriting writing(saveData->trust(), markedWrite, *markedSpending);
            trust::CMarkedCost *outer = markedBlockCost;
            markedBlockCost = block.marked ? &cost : nullptr;
            (this->*handler)(block, replay);
            markedBlockCost = outer;
        }
        if (objects.refused())
            reportObjectsOverBound(objects, &block);
        if (reads)
            for (const std::string &name : reads->takeRefused())
                reportOutsideNameFromElsewhere(name);
        if (block.marked)
            reportRefusedPictures();
        if (!markedWrite.empty())
            saveData->trust().rememberMarkedWrite(markedWrite);
        return;
    }
    callMacro(block);
}

void CVeltane::callMacro(CScriptBlock &block) {
    // Newest macro file first, so a later file hides the same label in an earlier one.
    for (size_t i = macroFiles.size(); i-- > 0;) {
        const std::string file = macroFiles[i];
        if (callLabel(file, block.name, false, block.marked)) {
            // Refused for the depth of the call stack: reported, and the script stopped.
            if (isCallStackFull())
                return;
            continue;
        }
        CVeltaneVariables *scope = variables->topLocalScope();
        for (const auto &attribute : block.attributes)
            scope->setString(attribute.first, attribute.second);
        return;
    }
    reportError(1, block, "未知のタグ、または未定義のマクロです。");
}

bool CVeltane::runEventHandler(const CScriptBlock &handler) {
    if (handler.name.empty())
        return true;
    int result = 0;
    if (lua->callEventFilter(handler, result))
        log(1, "[Lua] EventFilter %s: %s", handler.name.c_str(), lua->errorText.c_str());
    else if (result != 0)
        return result == 2;

    // A marked handler's call and tag are marked; its jump only moves the position.
    const std::string *handlerTag = findAttribute(handler, "handler");
    if (findAttribute(handler, "file") || findAttribute(handler, "label")) {
        const std::string file = getAttribute(handler, "file");
        const std::string label = getAttribute(handler, "label");
        const std::string *call = findAttribute(handler, "call");
        bool failed =
            (!call || *call == "0") ? jumpTo(label, file, handler.marked)
                                    : callLabel(file, label, false, handler.marked);
        if (failed)
            return true;
    } else if (handlerTag) {
        callLabel(std::string(), std::string(), true, handler.marked);
    }
    if (handlerTag) {
        // Runs first at the target, or as the whole subroutine. The tag takes the reaction's
        // attributes but not the one that named it: a tag that runs its own block when it ends
        // (httpget, httppost) would otherwise queue itself again, for ever.
        CScriptBlock tag(*handlerTag);
        tag.attributes = handler.attributes;
        tag.attributes.erase("handler");
        tag.marked = handler.marked;
        caret.queue.push_back(std::move(tag));
    }
    return false;
}

void CVeltane::onLayerEvent(ILayer::EVENT_TYPE type, bool penetration, const CScriptBlock &handler) {
    if (avoidMode)
        return;
    if (!penetration) {
        // Several layers may report one click or rollover; only the first one acts.
        if (type == ILayer::EVENT_CLICK) {
            if (clickHandledThisFrame)
                return;
            clickHandledThisFrame = 1;
        } else if (type == ILayer::EVENT_ROLLOVER) {
            if (rolloverHandledThisFrame)
                return;
            rolloverHandledThisFrame = 1;
        }
    }
    switch (caret.status) {
    case STATUS_RUN:
    case STATUS_CLICK_WAIT:
    case STATUS_STOP:
    case STATUS_WAIT:
        runEventHandler(handler);
        break;
    default:
        pendingHandlers.push_back(handler);
        break;
    }
}

} // namespace veltane
