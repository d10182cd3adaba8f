// Names judged one way: the case fold, the resolution of links, the inside test and the rules
// built on them.
#include "trust/GamePaths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "resource/PackFile.h"
#include "resource/SaveFolder.h"
#include "resource/VeltanePackFile.h"

namespace veltane {
namespace trust {

namespace fs = std::filesystem;

std::string foldName(const std::string &name) {
    std::string folded;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (end > start && name.compare(start, end - start, ".") != 0) {
            if (!folded.empty())
                folded.push_back('/');
            for (size_t i = start; i < end; ++i) {
                const char c = name[i];
                folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            }
        }
        start = end + 1;
    }
    return folded;
}

bool isConfinedName(const std::string &name, int charset) {
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false; // a drive letter
    // Separators as the engine's encoding reads them: a Shift_JIS trail byte 0x5C is none.
    const std::string slashed = platform::toForwardSlashes(name, charset < 0 ? getCharsetCode() : charset);
    size_t start = 0;
    while (start <= slashed.size()) {
        size_t end = slashed.find('/', start);
        if (end == std::string::npos)
            end = slashed.size();
        if (end - start == 2 && slashed.compare(start, 2, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

std::string resolvePath(const std::string &osPath) {
    if (osPath.empty())
        return std::string();
    std::error_code error;
    fs::path absolute = fs::absolute(fs::u8path(osPath), error);
    if (error)
        return std::string();
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error)
        resolved = absolute.lexically_normal();
    std::string text = resolved.u8string();
    // "a/b/" and "a/b" are one folder.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isInsideFolder(const std::string &resolvedFolder, const std::string &resolvedPath) {
    if (resolvedFolder.empty() || resolvedPath.empty())
        return false;
    if (resolvedPath == resolvedFolder)
        return true;
    const std::string prefix = resolvedFolder.back() == '/' ? resolvedFolder : resolvedFolder + "/";
    return resolvedPath.compare(0, prefix.size(), prefix) == 0;
}

namespace {

// The save folder as it stands to the game folder: where both lie, and how the game's names
// spell the save folder.
struct SaveFolderGeometry {
    std::string gameFolder; // resolved
    std::string saveFolder; // resolved
    // The save folder as a name of the game's (folded, '/' separators), when the game folder's
    // path spells it below itself, or else when it lies below the game folder once resolved;
    // "" when it is apart.
    std::string spelledInGame;
    SaveFolderPlace place = SaveFolderPlace::Apart;
};

// The part of path below folder, both made absolute and lexically normal; "" when path does
// not lie below folder as spelled.
std::string lexicallyBelow(const std::string &folder, const std::string &path) {
    std::error_code error;
    const fs::path base = fs::absolute(fs::u8path(folder), error).lexically_normal();
    const fs::path target = fs::absolute(fs::u8path(path), error).lexically_normal();
    const fs::path relative = target.lexically_relative(base);
    const std::string text = relative.u8string();
    if (text.empty() || text == "." || text.compare(0, 2, "..") == 0)
        return std::string();
    return text;
}

SaveFolderGeometry geometry(int charset) {
    SaveFolderGeometry g;
    const std::string gameOs = platform::getGameDataFolder();
    const std::string saveOs = getSaveFolderOsPath(charset);
    g.gameFolder = resolvePath(gameOs.empty() ? "." : gameOs);
    g.saveFolder = resolvePath(saveOs.empty() ? "." : saveOs);
    if (g.saveFolder == g.gameFolder || isInsideFolder(g.saveFolder, g.gameFolder)) {
        g.place = SaveFolderPlace::IsGame;
        return g;
    }
    g.spelledInGame = foldName(lexicallyBelow(gameOs.empty() ? "." : gameOs, saveOs.empty() ? "." : saveOs));
    if (g.spelledInGame.empty() && isInsideFolder(g.gameFolder, g.saveFolder))
        g.spelledInGame = foldName(g.saveFolder.substr(g.gameFolder.size() + 1));
    if (!g.spelledInGame.empty())
        g.place = SaveFolderPlace::InsideGame;
    return g;
}

bool spellsBelow(const std::string &folded, const std::string &folder) {
    return !folder.empty() &&
           (folded == folder || (folded.size() > folder.size() && folded.compare(0, folder.size(), folder) == 0 &&
                                 folded[folder.size()] == '/'));
}

// Whether the way from the game folder to relative (an OS path, found as the file layer finds
// it) passes through the save folder, or through a link that lies there or leads there: every
// step of the way, resolved, is tested.
bool wayPassesThroughSaveFolder(const SaveFolderGeometry &g, const std::string &relative) {
    if (g.saveFolder.empty())
        return false;
    const std::string gameOs = platform::getGameDataFolder();
    const std::string base = gameOs.empty() ? std::string(".") : gameOs;
    const std::string joined = base + "/" + relative;
    std::string actual = platform::findPathCaseInsensitive(joined);
    if (actual.size() <= base.size())
        actual = joined; // nothing there under any spelling: the steps that exist are tested
    // Each step below the game folder, the last one being the file itself.
    for (size_t slash = actual.find('/', base.size() + 1);; slash = actual.find('/', slash + 1)) {
        const std::string step = slash == std::string::npos ? actual : actual.substr(0, slash);
        if (isInsideFolder(g.saveFolder, resolvePath(step)))
            return true;
        if (slash == std::string::npos)
            return false;
    }
}

} // namespace

SaveFolderPlace placeOfSaveFolder() {
    return geometry(getCharsetCode()).place;
}

bool saveFolderHoldsKeyFolder(const std::string &saveFolderOsPath, const std::string &keyFolderOsPath) {
    if (saveFolderOsPath.empty() || keyFolderOsPath.empty())
        return false;
    return isInsideFolder(resolvePath(saveFolderOsPath), resolvePath(keyFolderOsPath));
}

ScriptVerdict mayRunAsScript(const std::string &name, int charset, const std::string &openedRealPath) {
    const bool confined = isConfinedName(name, charset);
    const SaveFolderGeometry g = geometry(charset);
    if (g.place == SaveFolderPlace::IsGame)
        return confined ? ScriptVerdict::Runs : ScriptVerdict::NotAGameName;
    for (const std::string &candidate : {name, name + ".iet"}) {
        if (!confined)
            break;
        const std::string relative = platform::toOsRelativePath(candidate, charset);
        if (spellsBelow(foldName(relative), g.spelledInGame) || wayPassesThroughSaveFolder(g, relative))
            return ScriptVerdict::InSaveFolder;
    }
    // What was opened, under whatever name (the game's own Lua may include by a full path).
    if (!openedRealPath.empty() && isInsideFolder(g.saveFolder, resolvePath(openedRealPath)))
        return ScriptVerdict::InSaveFolder;
    return confined ? ScriptVerdict::Runs : ScriptVerdict::NotAGameName;
}

bool mayMarkedRead(const std::string &name) {
    return name.empty() || isConfinedName(name);
}

namespace {

// Whether an entry of the main archive has name, in the one case fold.
bool namesEntryOfTheMainArchive(const std::string &name, int charset) {
    const std::string archive = getRootPackPath();
    std::vector<std::string> entries;
    CPackFile reader;
    if (archive.empty() || reader.listFiles(archive, entries))
        return false;
    const std::string wanted = foldName(platform::toOsRelativePath(name, charset));
    for (const std::string &entry : entries)
        if (foldName(platform::toOsRelativePath(entry, charset)) == wanted)
            return true;
    return false;
}

} // namespace

bool gameFilesAnswerTo(const std::string &saveFolderName, int charset) {
    if (!isConfinedName(saveFolderName, charset))
        return false;
    const SaveFolderGeometry g = geometry(charset);
    // The name the game's files know the file by, in the engine's encoding.
    std::string inside;
    if (g.place == SaveFolderPlace::IsGame) {
        inside = saveFolderName;
    } else if (g.place == SaveFolderPlace::InsideGame) {
        inside = platform::utf8ToEngine(g.spelledInGame, charset) + "\\" + saveFolderName;
    }
    CVeltanePackFile file;
    file.setCharset(charset);
    for (const std::string &candidate : {saveFolderName, inside}) {
        if (candidate.empty() || file.open(candidate))
            continue;
        file.close();
        return true;
    }
    // Loose files are found whatever the case of their letters, archive entries by their exact
    // names: "MAIN.IET" written loose would answer for the main archive's "main.iet".
    return !inside.empty() && namesEntryOfTheMainArchive(inside, charset);
}

} // namespace trust
} // namespace veltane
