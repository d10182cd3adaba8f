// Script loading: the script cache, the ".iet" fallback, the compiled form and the text
// parser; the Lua sections of a file run once, when it is first loaded.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "language/CompiledScript.h"
#include "language/VeltaneParser.h"
#include "lua/Lua.h"
#include "display/SaveFolderFile.h"
#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/RealPath.h"
#include "resource/VeltanePackFile.h"
#include "script/Veltane.h"

namespace veltane {

namespace {

// Script names may come from saved games, Lua or a debugging tool: only relative names
// inside the game data are opened (no root, no drive letter, no ".." component).
bool isGameRelativeName(const std::string &name, int code) {
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':' && static_cast<unsigned char>(name[0]) < 0x80 &&
        std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    size_t componentStart = 0;
    for (size_t pos = 0; pos <= name.size();) {
        if (pos == name.size() || name[pos] == '/' || name[pos] == '\\') {
            if (name.compare(componentStart, pos - componentStart, "..") == 0)
                return false;
            componentStart = ++pos;
            continue;
        }
        pos += characterLengthAt(name.data(), name.size(), pos, code);
    }
    return true;
}

} // namespace

const CLoadedScript *CVeltane::findScript(const std::string &name) const {
    auto it = scriptCache.find(name);
    return it == scriptCache.end() ? nullptr : &it->second;
}

bool CVeltane::readScriptFile(const std::string &name, std::string &data) {
    if (!isGameRelativeName(name, scriptEncoding))
        return true;
    CVeltanePackFile file;
    if (file.open(name))
        return true;
    const int64_t size = file.getSize();
    if (size < 0)
        return true;
    if (size > kMaxScriptBytes) {
        log(1, "%s: スクリプトファイルが上限の %lld バイトを超えているため、読み込みません。", name.c_str(),
            static_cast<long long>(kMaxScriptBytes));
        return true;
    }
    data.resize(static_cast<size_t>(size));
    data.resize(file.read(data.data(), static_cast<uint32_t>(size)));
    return false;
}

bool CVeltane::namesScriptInSaveFolder(const std::string &name) {
    const std::string saveFolder = getSaveFolderOsPath(scriptEncoding);
    const std::string gameFolder = platform::getGameDataFolder();
    if (platform::isSameFile(saveFolder, gameFolder) ||
        platform::locateBelowFolder(gameFolder, saveFolder) != platform::PathPlace::Below)
        return false;
    for (std::string candidate : {name, name + ".iet"}) {
        std::replace(candidate.begin(), candidate.end(), '/', '\\');
        const std::string osPath = platform::toOsPath(candidate, scriptEncoding);
        switch (platform::locateBelowFolder(saveFolder, osPath)) {
        case platform::PathPlace::Below:
            return true;
        case platform::PathPlace::Missing:
            if (platform::staysInsideFolder(osPath, saveFolder))
                return true;
            break;
        case platform::PathPlace::Outside:
            break;
        }
    }
    return false;
}

bool CVeltane::loadScript(std::string &name, bool foreign) {
    if (scriptCache.count(name))
        return false;
    const std::string withExtension = name + ".iet";
    if (scriptCache.count(withExtension)) {
        name = withExtension;
        return false;
    }
    // Decided by where the file lies, not by who asks: the game's own scripts neither load
    // one, or a frame of theirs could keep a name that a foreign save brought in.
    if (namesScriptInSaveFolder(name)) {
        reportScriptInSaveFolder(name, name, foreign);
        return true;
    }
    std::string data;
    std::string resolved = name;
    if (readScriptFile(resolved, data)) {
        resolved = withExtension;
        if (readScriptFile(resolved, data))
            return true;
    }

    CLoadedScript script;
    std::vector<std::string> warnings;
    if (isCompiledScript(data.data(), data.size())) {
        readCompiledScript(data.data(), data.size(), script.blocks, script.labels);
    } else {
        // A new parser per file: it reads tag.ini afresh, and no preprocessor setting carries
        // over from one file to the next.
        CVeltaneParser parser;
        parser.setText(data.c_str()); // the text ends at its first 0 byte
        parser.parse();
        script.blocks = parser.takeBlocks();
        script.labels = std::move(parser.getLabels());
        warnings = parser.getWarnings();
    }
    name = resolved;

    for (auto &block : script.blocks) {
        if (block->name != "lua")
            continue;
        auto source = block->attributes.find("script");
        if (lua->runString(source == block->attributes.end() ? std::string() : source->second))
            log(1, "%s(%d): [Lua] %s", name.c_str(), static_cast<int>(block->line), lua->errorText.c_str());
        block->attributes["script"].clear();
    }
    scriptCache.emplace(name, std::move(script));
    for (const std::string &warning : warnings)
        log(1, "%s%s", name.c_str(), warning.c_str());
    return false;
}

} // namespace veltane
