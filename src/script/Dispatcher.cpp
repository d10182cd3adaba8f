// The tag dispatcher, event handlers and layer events: every executed block passes through
// dispatchTag, every scenario reaction through runEventHandler. Blocks that a foreign save
// brought are checked here, where every tag runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "display/SaveFolderFile.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/File.h"
#include "resource/PackFile.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveContainer.h"
#include "script/Veltane.h"
#include "stage/Stage.h"

namespace veltane {

bool CVeltane::actsOnlyInsideTheGame(const std::string &tag) {
    // Every tag of the table that acts on the game alone. Left out, because they reach the
    // player's files, the network, the save server, the system's programs, native code or
    // its store, or run text as tags or code: file, httpget, httppost, unison, openbrowser,
    // callnative, tag, lua, debug, debugreload, purchase, appreview, trophy.
    static const std::unordered_set<std::string> tags = {
        // Flow: positions, calls and macros stay in the game's own scripts.
        "\vgoto", "if", "elseif", "loop", "jump", "call", "return", "exit", "stop", "@", "wait", "reset",
        "macroadd", "macrodel",
        // Variables; Lua functions that the game's scripts defined (checked by the tag).
        "var", "calllua",
        // Saves, and files written below the save folder.
        "autosave", "save", "load", "lysave", "takess", "savess",
        // Layers, pages and tweens.
        "lyc", "lydel", "animedel", "lyrename", "lyprop", "lyshader", "lyevent", "lydrag", "lyedit",
        "lytween", "lytweendel", "tweenset", "/tweenset", "anime", "flip", "trans", "slider", "uidel",
        // Reactions: what they run is checked when it runs.
        "setonclick", "delonclick", "setonrollover", "delonrollover", "setonrollout", "delonrollout",
        "setondragin", "delondragin", "setondrag", "delondrag", "setondragout", "delondragout", "setonpush",
        "delonpush", "setonautomodein", "delonautomodein", "setonautomodeout", "delonautomodeout",
        "setoncommandskipin", "deloncommandskipin", "setoncommandskipout", "deloncommandskipout",
        "setoncontrolskipin", "deloncontrolskipin", "setoncontrolskipout", "deloncontrolskipout",
        "setonhidein", "delonhidein", "setonhideout", "delonhideout", "setonbacklogin", "delonbacklogin",
        "setonbacklogout", "delonbacklogout", "setonwindowbutton", "delonwindowbutton", "setondirchg",
        "delondirchg", "setonvideofinish", "delonvideofinish", "setonsoundfinish", "delonsoundfinish",
        // Text, message windows and the modes a player's input changes.
        "print", "rt", "rp", "scein", "sceout", "fontdefault", "fontinit", "font", "/font", "scetween",
        "prohibit", "indent", "indentmodify", "wordparts", "ruby", "/ruby", "link", "/link", "linkreset",
        "linkenable", "linkdisable", "chgmsg", "/chgmsg", "backloglayer", "writebacklog", "glyph", "automode",
        "skip", "alreadyread", "hide", "backlog", "exec",
        // Sound and video from the game's data.
        "splay", "sfadein", "sfadeout", "sstop", "sxfade", "sfade", "span", "seplay", "sefadein", "sefadeout",
        "sestop", "sefade", "sepan", "voice", "/voice", "video",
        // The game's window and input.
        "dialog", "ime", "caption", "statusbar", "vibrate", "keyconfig", "mouse", "rclick", "avoid",
        "debugprint"};
    return tags.count(tag) != 0;
}

bool CVeltane::isOutsideTheGame(const std::string &name) {
    return !name.empty() && !isConfinedRelativePath(name);
}

bool CVeltane::isFileAttribute(const std::string &name) {
    const auto endsWith = [&name](const char *end) {
        const size_t length = std::strlen(end);
        return name.size() >= length && name.compare(name.size() - length, length, end) == 0;
    };
    if (name.compare(0, 4, "file") == 0)
        return name.find_first_not_of("0123456789", 4) == std::string::npos;
    return endsWith("mask") || name == "rule" || endsWith("_path") || name == "face" || name == "rubyface";
}

bool CVeltane::readsOutsideTheGame(const CScriptBlock &block) {
    if (block.name == "var") {
        static const std::unordered_set<std::string> fileQueries = {"file_exists", "file_exist",
                                                                    "file_update_time", "file_crc"};
        const std::string *system = findAttribute(block, "system");
        if (system && fileQueries.count(*system) != 0)
            return true;
    }
    for (const auto &[name, value] : block.attributes)
        if (isFileAttribute(name) && isOutsideTheGame(value))
            return true;
    return false;
}

namespace {

// The name that the game's files know a file of the save folder by, in the engine's encoding:
// its place below the game folder when the save folder is that folder or lies inside it, else
// "". Folders are compared with their links followed.
std::string nameInsideTheGameFolder(const std::string &name, int code) {
    const auto real = [](const std::string &osPath) {
        char *resolved = realpath(osPath.empty() ? "." : osPath.c_str(), nullptr);
        std::string out = resolved ? resolved : "";
        std::free(resolved);
        return out;
    };
    const std::string saveFolder = real(getSaveFolderOsPath(code));
    std::string gameFolder = real(platform::getGameDataFolder());
    if (saveFolder.empty() || gameFolder.empty())
        return std::string();
    if (saveFolder == gameFolder)
        return name;
    if (gameFolder.back() != '/')
        gameFolder.push_back('/');
    if (saveFolder.compare(0, gameFolder.size(), gameFolder) != 0)
        return std::string();
    std::string prefix = platform::utf8ToEngine(saveFolder.substr(gameFolder.size()), code);
    for (char &c : prefix)
        if (c == '/')
            c = '\\';
    return prefix + "\\" + name;
}

// Whether an entry of the main archive has name, ASCII letters in either case.
bool namesEntryOfTheMainArchive(const std::string &name) {
    const std::string archive = getRootPackPath();
    std::vector<std::string> entries;
    CPackFile reader;
    if (archive.empty() || reader.listFiles(archive, entries))
        return false;
    const auto fold = [](std::string text) {
        for (char &c : text) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            else if (c == '/')
                c = '\\';
        }
        return text;
    };
    const std::string wanted = fold(name);
    for (const std::string &entry : entries)
        if (fold(entry) == wanted)
            return true;
    return false;
}

} // namespace

bool CVeltane::replacesAnotherKindOfFile(const CScriptBlock &block) {
    const bool save = block.name == "save";
    if (!save && block.name != "lysave" && block.name != "savess")
        return false;
    std::string name = getAttribute(block, "file");
    if (!save)
        name = withPngExtension(name);
    std::string path;
    if (name.empty() || resolveBelowSaveFolder(name, path))
        return false; // nothing written, or refused by the tag itself
    const std::string osPath = platform::toOsPath(path, scriptEncoding);
    FILE *file = platform::openFileForReading(osPath);
    if (!file) {
        // Something that does not open (a folder, a pipe, a link to nothing) is no save.
        if (!platform::findPathCaseInsensitive(osPath).empty())
            return true;
        // A new file, unless the game's files answer to its name: written there, it would
        // stand in for the game's own file (one in an archive included) for good.
        std::shared_ptr<CFile> gameFile =
            stage && stage->getFileFactory() ? stage->getFileFactory()->create() : nullptr;
        if (!gameFile)
            return false;
        const std::string inside = nameInsideTheGameFolder(name, scriptEncoding);
        for (const std::string &candidate : {name, inside}) {
            if (candidate.empty() || gameFile->open(candidate))
                continue;
            gameFile->close();
            return true;
        }
        // Loose files are found whatever the case of their letters, archive entries by their
        // exact names: "MAIN.IET" written loose would answer for the main archive's "main.iet".
        return !inside.empty() && namesEntryOfTheMainArchive(inside);
    }
    uint8_t head[4] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (save)
        return !hasSaveContainerMark(head, got);
    static const uint8_t pngMark[4] = {0x89, 'P', 'N', 'G'};
    return got < sizeof pngMark || std::memcmp(head, pngMark, sizeof pngMark) != 0;
}

void CVeltane::reportRefusedFromElsewhere(const std::string &what) {
    log(1, "別の環境のセーブデータから来た %s は、ゲームの外に働くおそれがあるため実行しませんでした。",
        what.c_str());
}

void CVeltane::reportOutsideNameFromElsewhere(const std::string &what) {
    log(1, "別の環境のセーブデータにある %s は、ゲームの外のファイルを指すため使いませんでした。", what.c_str());
}

void CVeltane::reportScriptInSaveFolder(const std::string &name, const std::string &what, bool foreign) {
    if (foreign)
        reportRefusedFromElsewhere(what);
    else
        log(1, "%s: セーブフォルダにあるファイルはスクリプトとして読み込みません。", name.c_str());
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
    const bool tracing = debugMode != 0 && !replay && block.name[0] != '\v';
    // The trace is only built when its level can be written.
    const bool buildTrace = tracing && debugLevel >= 3;
    std::string attributeText;
    for (auto &attribute : block.attributes) {
        const std::string &name = attribute.first;
        std::string &value = attribute.second;
        if (tracing && !name.empty() && name[0] == '\v')
            continue;
        size_t dollars = value.find_first_not_of('$');
        if (dollars == std::string::npos)
            dollars = value.size();
        const bool secret = isSecretAttribute(name);
        if (buildTrace)
            attributeText += " " + name + "=\"" + (secret ? std::string("***") : value) + "\"";
        if (dollars == 0)
            continue;
        // Each "$" evaluates the previous result once more: "$$a" is the variable named by a.
        std::string expanded = value.substr(dollars);
        for (size_t pass = 0; pass < dollars; ++pass) {
            std::string result;
            // An expression that cannot be computed gives an empty value; a scenario bug that
            // would otherwise pass unseen (a value with blanks left unquoted is cut into pieces)
            // is named with the tag as written.
            if (variables->tryEvaluate(expanded, result) && !replay)
                reportError(1, block, "属性 %s の式を計算できないため、空の値になります。", name.c_str());
            expanded = std::move(result);
        }
        value = std::move(expanded);
        if (buildTrace)
            attributeText += "(" + (secret ? std::string("***") : value) + ")";
    }
    if (buildTrace) {
        if (block.line > 0)
            log(3, "%s(%d): [%s%s]", caret.fileName.c_str(), static_cast<int>(block.line), block.name.c_str(),
                attributeText.c_str());
        else if (block.line < 0)
            log(3, "%s(%d): [%s%s]", block.file.c_str(), static_cast<int>(wrapNeg(block.line)),
                block.name.c_str(), attributeText.c_str());
        else
            log(3, "[%s%s]", block.name.c_str(), attributeText.c_str());
    }

    // Judged by what runs: the values as worked out, the tag the handler names.
    if (block.foreign && findTagHandler(block.name) &&
        (!actsOnlyInsideTheGame(block.name) || readsOutsideTheGame(block) || replacesAnotherKindOfFile(block))) {
        reportRefusedFromElsewhere(traceTagText(block));
        return;
    }

    if (!replay && block.line >= 0) {
        int result = 0;
        if (lua->callTagFilter(block, result))
            log(1, "[Lua] TagFilter %s: %s", block.name.c_str(), lua->errorText.c_str());
        else if (result != 0)
            return;
    }

    if (TagHandler handler = findTagHandler(block.name)) {
        (this->*handler)(block, replay);
        return;
    }
    callMacro(block);
}

void CVeltane::callMacro(CScriptBlock &block) {
    // Newest macro file first, so a later file hides the same label in an earlier one.
    for (size_t i = macroFiles.size(); i-- > 0;) {
        const std::string file = macroFiles[i];
        if (callLabel(file, block.name, false, block.foreign)) {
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

    // A foreign handler's call and tag are foreign; its jump only moves the position.
    const std::string *handlerTag = findAttribute(handler, "handler");
    if (findAttribute(handler, "file") || findAttribute(handler, "label")) {
        const std::string file = getAttribute(handler, "file");
        const std::string label = getAttribute(handler, "label");
        const std::string *call = findAttribute(handler, "call");
        bool failed =
            (!call || *call == "0") ? jumpTo(label, file, handler.foreign)
                                    : callLabel(file, label, false, handler.foreign);
        if (failed)
            return true;
    } else if (handlerTag) {
        callLabel(std::string(), std::string(), true, handler.foreign);
    }
    if (handlerTag) {
        // Runs first at the target, or as the whole subroutine. The tag takes the reaction's
        // attributes but not the one that named it: a tag that runs its own block when it ends
        // (httpget, httppost) would otherwise queue itself again, for ever.
        CScriptBlock tag(*handlerTag);
        tag.attributes = handler.attributes;
        tag.attributes.erase("handler");
        tag.foreign = handler.foreign;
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
