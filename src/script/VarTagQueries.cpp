// The var tag's operations that read the clock, the window, the layers, the sounds, files,
// the command line and the installed fonts.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "display/LayerInfo.h"
#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "media/SoundManager.h"
#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"
#include "resource/EngineTime.h"
#include "resource/FileSystem.h"
#include "resource/StringFunctions.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveData.h"
#include "script/VarTag.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/BackLog.h"
#include "text/LinkableTextLayer.h"
#include "window/GameWindow.h"

namespace veltane {

namespace {

bool isAbsoluteName(const std::string &name) {
    return !name.empty() && (name[0] == '/' || name[0] == '\\');
}

std::string withBackslashes(std::string name) {
    for (char &c : name)
        if (c == '/')
            c = '\\';
    return name;
}

// The save folder as "SaveDataPath" names it, or "" when it does not exist; relative names
// then stay relative to the game folder, as they would after failing to enter it.
std::string usableSaveFolder(int code) {
    const std::string folder = CDynamicVariables::instance().getString("SaveDataPath");
    return platform::isDirectory(platform::toOsPath(folder, code)) ? folder : std::string();
}

// The engine path of a name relative to folder (absolute names stay as they are).
std::string joinFolder(const std::string &folder, const std::string &name) {
    if (folder.empty() || isAbsoluteName(name))
        return name;
    const char last = folder.back();
    return folder + (last == '\\' || last == '/' ? "" : "\\") + name;
}

// Whether name opens as game data: a loose file, an aliased name or an archive entry.
bool opensAsGameData(const std::string &name, int code) {
    CVeltanePackFile file;
    file.setCharset(code);
    const bool failed = file.open(name);
    file.close();
    return !failed;
}

// Whether name opens with folder as the directory relative names start from: a loose file
// there, then an archive entry. Loose files of the game folder do not count.
bool opensInFolder(const std::string &folder, const std::string &name, int code) {
    if (!name.empty() && name[0] != ':') {
        CFile loose;
        loose.setCharset(code);
        if (!loose.open(joinFolder(folder, name))) {
            loose.close();
            return true;
        }
    }
    CVeltanePackFile file;
    file.setCharset(code);
    if (file.open(name))
        return false;
    // A loose file keeps its own name as its path; an entry has its archive's path.
    const bool loose = file.getPath() == withBackslashes(file.getName());
    const bool counts = !loose || isAbsoluteName(file.getName());
    file.close();
    return counts;
}

// Whether search occurs in text starting on a character boundary.
bool containsOnBoundary(const std::string &text, const std::string &search, int code) {
    for (size_t i = 0; i < text.size(); i += characterLengthAt(text.data(), text.size(), i, code))
        if (text.compare(i, search.size(), search) == 0)
            return true;
    return false;
}

void setFields(CVeltaneVariables &dest, const std::string &prefix, int32_t year, int32_t month, int32_t day,
               int32_t hour, int32_t minute, int32_t second) {
    dest.setInt(prefix + ".year", year);
    dest.setInt(prefix + ".month", month);
    dest.setInt(prefix + ".day", day);
    dest.setInt(prefix + ".hour", hour);
    dest.setInt(prefix + ".minute", minute);
    dest.setInt(prefix + ".second", second);
}

} // namespace

bool CCompute::formatFileTime(const std::string &name, const std::string &file, const std::string &format) {
    // Relative names start from the save folder; the process's directory never changes.
    std::tm fields{};
    getFileModifiedTime(joinFolder(usableSaveFolder(code_), file), &fields, code_);
    if (fields.tm_mday == 0) // only a found file fills the fields
        return true;
    const int year = fields.tm_year + 1900;
    struct Field {
        const char *wide;   // replaced when it occurs
        const char *narrow; // replaced otherwise
        int wideValue, narrowValue;
        const char *wideFormat, *narrowFormat;
    };
    const Field patternFields[] = {
        {"yyyy", "yy", year, year % 100, "%d", "%02d"},
        {"MM", "M", fields.tm_mon + 1, fields.tm_mon + 1, "%02d", "%d"},
        {"dd", "d", fields.tm_mday, fields.tm_mday, "%02d", "%d"},
        {"hh", "h", fields.tm_hour, fields.tm_hour, "%02d", "%d"},
        {"mm", "m", fields.tm_min, fields.tm_min, "%02d", "%d"},
        {"ss", "s", fields.tm_sec, fields.tm_sec, "%02d", "%d"},
    };
    std::string text = format.empty() ? std::string("yyyy/MM/dd hh:mm:ss") : format;
    char number[16];
    for (const Field &field : patternFields) {
        const bool wide = containsOnBoundary(text, field.wide, code_);
        std::snprintf(number, sizeof number, wide ? field.wideFormat : field.narrowFormat,
                      wide ? field.wideValue : field.narrowValue);
        text = replaceAll(text, wide ? field.wide : field.narrow, number, code_);
    }
    // Straight into this table: no unchanged-value check and no "g." change mark.
    CVariables::setString(name, text);
    return false;
}

void varDate(VarTagCall &call) {
    const int64_t time = call.has("unixtime") ? call.number("unixtime") : getCurrentTime();
    int32_t year, month, day, hour, minute, second;
    splitLocalTime(year, month, day, hour, minute, second, time);
    setFields(call.dest, call.name, year, month, day, hour, minute, second);
}

void varUnixtime(VarTagCall &call) {
    call.dest.setInt(call.name, static_cast<int32_t>(getCurrentTime()));
}

void varOs(VarTagCall &call) {
    // Games choose their features by this answer; the engine offers the Windows set.
    call.dest.setString(call.name, "windows");
}

void varScreenWidth(VarTagCall &call) {
    call.dest.setInt(call.name, call.veltane.stage->getScreenWidth());
}

void varScreenHeight(VarTagCall &call) {
    call.dest.setInt(call.name, call.veltane.stage->getScreenHeight());
}

void varFullscreen(VarTagCall &call) {
    CGameWindow *window = call.veltane.stage->getWindow();
    call.dest.setInt(call.name, window && window->isFullScreen() ? 1 : 0);
}

void varMinimize(VarTagCall &call) {
    CGameWindow *window = call.veltane.stage->getWindow();
    call.dest.setInt(call.name, window && platform::isIconic(window->getHandle()) ? 1 : 0);
}

// Measures of the current message layer's text, in whole pixels (cut toward zero); nothing
// without a current message layer.
void varMessageLayerMeasure(VarTagCall &call) {
    CLinkableTextLayer *text = call.veltane.stage->getCurrentMessageLayer().get();
    if (!text)
        return;
    const std::string system = call.text("system");
    if (system == "get_message_layer_indent_nest") {
        call.dest.setInt(call.name, text->getIndentDepth());
        return;
    }
    const float value = system == "get_message_layer_width"    ? text->getTextWidth()
                        : system == "get_message_layer_height" ? text->getTextHeight()
                                                               : text->getCurrentLineWidth();
    // Styles read from scenario text may hold any number: keep the result an int.
    const float limited = std::isnan(value) ? 0.0f : std::max(-2147483520.0f, std::min(2147483520.0f, value));
    call.dest.setInt(call.name, static_cast<int32_t>(limited));
}

namespace {

// name.0, name.1, ...: the fonts (with allfont) as their text form, then the tags as comma
// text; then name.size.
// The texts are made first: a marked block's account takes them (and their number) before
// anything is stored.
void storeTagList(VarTagCall &call, const std::deque<CFontProperty> &fonts,
                  const std::vector<CScriptBlock> &blocks) {
    std::vector<std::string> texts;
    uint64_t bytes = 0;
    const auto add = [&](std::string text) {
        bytes += text.size();
        texts.push_back(std::move(text));
    };
    if (call.flag("allfont"))
        for (const CFontProperty &font : fonts)
            add(font.toText());
    for (const CScriptBlock &block : blocks) {
        // A page from elsewhere can hold long tags: the account stops the making early.
        if (call.cost.isMarked() && bytes > trust::CMarkedCost::kMarkedTextBytes)
            break;
        add(block.toCommaText(call.veltane.scriptEncoding));
    }
    if (!call.mayMake(texts.size()) || !call.spend(bytes))
        return;
    int32_t n = 0;
    for (std::string &text : texts)
        call.dest.setString(call.name + "." + std::to_string(n++), std::move(text));
    call.dest.setInt(call.name + ".size", n);
}

} // namespace

// A message layer without recorded tags stores nothing.
void varGetMessageTags(VarTagCall &call) {
    const CSaveData &records = *call.veltane.saveData;
    const std::string id = call.text("id");
    auto blocks = records.messageRecords.find(id);
    if (blocks == records.messageRecords.end())
        return;
    auto fonts = records.pageFontStacks.find(id);
    storeTagList(call, fonts == records.pageFontStacks.end() ? std::deque<CFontProperty>() : fonts->second,
                 blocks->second);
}

void varGetBacklogSize(VarTagCall &call) {
    call.dest.setInt(call.name, static_cast<int32_t>(call.veltane.backLog->getBlockLists().size()));
}

void varGetBacklogTags(VarTagCall &call) {
    CBackLog &backLog = *call.veltane.backLog;
    // A negative page is out of range as well.
    const uint32_t page = static_cast<uint32_t>(call.number("page"));
    if (page >= backLog.getBlockLists().size() || page >= backLog.getFontStacks().size())
        return;
    storeTagList(call, backLog.getFontStacks()[page], backLog.getBlockLists()[page]);
}

// The stage holds no layer tree yet: no id names a layer, and the full listing is empty.
void varGetLayerInfo(VarTagCall &call) {
    const std::shared_ptr<CVeltaneLayer> &root = call.veltane.stage->getRootLayer();
    const std::string prefix = call.name + ".";
    if (call.has("id")) {
        std::shared_ptr<CLayerSet> layer = root ? root->findChild(call.text("id")) : nullptr;
        if (layer)
            storeLayerInfo(call.dest, prefix, *layer->peekBackPage());
        return;
    }
    VeltaneLayerMap layers;
    if (root)
        root->collectChildren(layers);
    call.dest.setInt(prefix + "size", static_cast<int32_t>(layers.size()));
    // Numbered in name order, so the same tree always gives the same numbers.
    std::vector<std::string> names;
    for (const auto &entry : layers)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    const bool byName = call.text("style") == "map";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string sub = prefix + (byName ? names[i] : std::to_string(i)) + ".";
        call.dest.setString(sub + "id", names[i]);
        storeLayerInfo(call.dest, sub, *layers[names[i]]->peekBackPage());
    }
}

void varGetSoundInfo(VarTagCall &call) {
    CVeltane &v = call.veltane;
    const std::string prefix = call.name + ".";
    auto store = [&](const std::string &at, CSoundManager &manager, int id) {
        call.dest.setInt(at + "playing", manager.getPlayState(id));
        call.dest.setInt(at + "gain", manager.getMainVolume(id));
        call.dest.setInt(at + "pan", manager.getPan(id));
    };
    if (call.has("id")) {
        auto channel = v.seChannels.find(call.text("id"));
        if (channel == v.seChannels.end())
            call.dest.setInt(prefix + "playing", 0);
        else
            store(prefix, *v.seManager, channel->second);
        return;
    }
    store(prefix, *v.bgmManager, v.currentMusicId);
    call.dest.setInt(prefix + "size", static_cast<int32_t>(v.seChannels.size()));
    int32_t i = 0;
    for (const auto &channel : v.seChannels) {
        const std::string at = prefix + std::to_string(i++) + ".";
        call.dest.setString(at + "id", channel.first);
        store(at, *v.seManager, channel.second);
    }
}

void varFileExists(VarTagCall &call) {
    const int code = call.veltane.scriptEncoding;
    const std::string file = call.text("file");
    bool found;
    if (call.flag("save")) {
        const std::string folder = usableSaveFolder(code);
        found = folder.empty() ? opensAsGameData(file, code) : opensInFolder(folder, file, code);
    } else {
        found = opensAsGameData(file, code);
    }
    call.dest.setInt(call.name, found ? 1 : 0);
}

void varFileUpdateTime(VarTagCall &call) {
    if (call.dest.formatFileTime(call.name, call.text("file"), call.text("format")))
        call.dest.setString(call.name, "noexist");
}

void varFileCrc(VarTagCall &call) {
    CVeltanePackFile file;
    file.setCharset(call.veltane.scriptEncoding);
    if (file.open(call.text("file"))) {
        call.dest.setString(call.name, "");
        return;
    }
    std::vector<unsigned char> buffer(1048576);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint32_t got;
    while ((got = file.read(buffer.data(), static_cast<uint32_t>(buffer.size()))) > 0)
        crc = crc32(crc, buffer.data(), got);
    file.close();
    call.dest.setString(call.name,
                        toHexString(static_cast<uint32_t>(crc), call.flag("zerox"), call.flag("caps")));
}

void varGetExeParameter(VarTagCall &call) {
    CDynamicVariables::StringMap arguments;
    if (CDynamicVariables::instance().lookupStringMap("ApplicationArguments", arguments))
        return;
    for (const auto &argument : arguments)
        call.dest.setString(call.name + "." + argument.first, argument.second);
}

void varGetFont(VarTagCall &call) {
    std::set<std::string> faces;
    listFontFamilies(faces, true, call.flag("monospace"), true);
    const bool vertical = call.flag("vertical");
    int32_t n = 0;
    for (const std::string &face : faces) {
        // Vertical faces are named with a leading at sign; this system has none.
        if ((!face.empty() && face[0] == '@') != vertical)
            continue;
        call.dest.setString(call.name + "." + std::to_string(n++),
                            platform::utf8ToEngine(face, call.veltane.scriptEncoding));
    }
    call.dest.setInt(call.name + ".size", n);
}

} // namespace veltane
