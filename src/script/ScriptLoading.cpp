// Script loading: the script cache, the ".iet" fallback, the compiled form and the text
// parser; the Lua sections of a file run once, when it is first loaded.
#include <cstdint>

#include "language/CompiledScript.h"
#include "language/VeltaneParser.h"
#include "lua/Lua.h"
#include "resource/VeltanePackFile.h"
#include "script/Veltane.h"
#include "trust/GamePaths.h"

namespace veltane {

const CLoadedScript *CVeltane::findScript(const std::string &name) const {
    auto it = scriptCache.find(name);
    return it == scriptCache.end() ? nullptr : &it->second;
}

bool CVeltane::readScriptFile(const std::string &name, std::string &data, bool &inSaveFolder) {
    CVeltanePackFile file;
    if (file.open(name))
        return true;
    // Judged again by what was opened: a link or a swap on the way cannot lead it into the
    // save folder between the judgement of the name and the open.
    if (trust::mayRunAsScript(name, scriptEncoding, file.getOpenRealPath()) != trust::ScriptVerdict::Runs) {
        inSaveFolder = true;
        return true;
    }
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

bool CVeltane::loadScript(std::string &name, bool marked) {
    if (scriptCache.count(name))
        return false;
    const std::string withExtension = name + ".iet";
    if (scriptCache.count(withExtension)) {
        name = withExtension;
        return false;
    }
    // Decided by where the file lies, not by who asks: the game's own scripts neither load
    // one, or a frame of theirs could keep a name that a foreign save brought in.
    switch (trust::mayRunAsScript(name, scriptEncoding)) {
    case trust::ScriptVerdict::Runs:
        break;
    case trust::ScriptVerdict::NotAGameName:
        return true;
    case trust::ScriptVerdict::InSaveFolder:
        reportScriptInSaveFolder(name, name, marked);
        return true;
    }
    std::string data;
    std::string resolved = name;
    bool inSaveFolder = false;
    if (readScriptFile(resolved, data, inSaveFolder)) {
        resolved = withExtension;
        if (inSaveFolder || readScriptFile(resolved, data, inSaveFolder)) {
            if (inSaveFolder)
                reportScriptInSaveFolder(name, name, marked);
            return true;
        }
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
