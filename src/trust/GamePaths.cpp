// Names judged one way: the case fold, the resolution of links, the inside test and the rules
// built on them.
#include "trust/GamePaths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "resource/DynamicVariables.h"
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

} // namespace

SaveFolderGeometry saveFolderGeometry(int charset) {
    SaveFolderGeometry g;
    const std::string gameOs = platform::getGameDataFolder();
    const std::string saveOs = getSaveFolderOsPath(charset);
    g.gameOsFolder = gameOs.empty() ? "." : gameOs;
    const std::string archive = getRootPackPath();
    if (!archive.empty())
        g.mainArchive = resolvePath(platform::toOsPath(archive, charset));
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

bool liesInSaveFolder(const SaveFolderGeometry &geometry, const std::string &openedRealPath) {
    return geometry.place != SaveFolderPlace::IsGame && isInsideFolder(geometry.saveFolder, openedRealPath);
}

namespace {

bool spellsBelow(const std::string &folded, const std::string &folder) {
    return !folder.empty() &&
           (folded == folder || (folded.size() > folder.size() && folded.compare(0, folder.size(), folder) == 0 &&
                                 folded[folder.size()] == '/'));
}

// Whether the way to path (an OS path: a relative one from the game folder, found as the file
// layer finds it) passes through the save folder, or through a link that lies there or leads
// there: every step of the way, resolved, is tested. An absolute path's way starts at the root.
bool wayPassesThroughSaveFolder(const SaveFolderGeometry &g, const std::string &path) {
    if (g.saveFolder.empty())
        return false;
    const bool absolute = !path.empty() && path[0] == '/';
    const std::string base = absolute ? std::string() : g.gameOsFolder;
    const std::string joined = absolute ? path : base + "/" + path;
    std::string actual = platform::findPathCaseInsensitive(joined);
    if (actual.size() <= base.size())
        actual = joined; // nothing there under any spelling: the steps that exist are tested
    // Each step below the game folder (or the root), the last one being the file itself.
    for (size_t slash = actual.find('/', base.size() + 1);; slash = actual.find('/', slash + 1)) {
        const std::string step = slash == std::string::npos ? actual : actual.substr(0, slash);
        if (isInsideFolder(g.saveFolder, resolvePath(step)))
            return true;
        if (slash == std::string::npos)
            return false;
    }
}

// Whether a resolved path is the main archive or one of its patches ("NAME.pfs.000"...).
bool isMainArchive(const SaveFolderGeometry &g, const std::string &resolved) {
    if (g.mainArchive.empty() || resolved.compare(0, g.mainArchive.size(), g.mainArchive) != 0)
        return false;
    const std::string rest = resolved.substr(g.mainArchive.size());
    return rest.empty() || (rest.size() == 4 && rest[0] == '.' &&
                            rest.find_first_not_of("0123456789", 1) == std::string::npos);
}

} // namespace

SaveFolderPlace placeOfSaveFolder() {
    return saveFolderGeometry(getCharsetCode()).place;
}

bool saveFolderHoldsKeyFolder(const std::string &saveFolderOsPath, const std::string &keyFolderOsPath) {
    if (saveFolderOsPath.empty() || keyFolderOsPath.empty())
        return false;
    return isInsideFolder(resolvePath(saveFolderOsPath), resolvePath(keyFolderOsPath));
}

ScriptVerdict mayRunAsScript(const std::string &name, int charset, const std::string &openedRealPath) {
    const bool confined = isConfinedName(name, charset);
    const SaveFolderGeometry g = saveFolderGeometry(charset);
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

bool mayMarkedRead(const std::string &name, int charset, const std::string &openedRealPath) {
    if (name.empty())
        return true;
    const int code = charset < 0 ? getCharsetCode() : charset;
    return isConfinedName(name, code) &&
           markedReadStaysInside(saveFolderGeometry(code), name, code, openedRealPath);
}

bool markedReadStaysInside(const SaveFolderGeometry &g, const std::string &name, int charset,
                           const std::string &openedRealPath) {
    if (name.empty())
        return true;
    const std::string os = platform::toOsRelativePath(name, charset);
    const bool absolute = !os.empty() && os[0] == '/';
    // Where it leads: what was opened, or else the name's path as the file layer would find
    // it now (a part that does not exist yet appended as spelled).
    std::string leadsTo;
    if (!openedRealPath.empty()) {
        leadsTo = resolvePath(openedRealPath);
    } else {
        const std::string joined = absolute ? os : g.gameOsFolder + "/" + os;
        const std::string actual = platform::findPathCaseInsensitive(joined);
        leadsTo = resolvePath(actual.empty() ? joined : actual);
    }
    if (!leadsTo.empty() && (isInsideFolder(g.gameFolder, leadsTo) || isInsideFolder(g.saveFolder, leadsTo) ||
                             isMainArchive(g, leadsTo)))
        return true;
    // Out of both folders: only by the game's own way, which never passes through the save
    // folder. Where the save folder is the game folder or holds it, every name's way does.
    if (g.place == SaveFolderPlace::IsGame && !absolute)
        return false;
    if (!absolute && spellsBelow(foldName(os), g.spelledInGame))
        return false;
    return !wayPassesThroughSaveFolder(g, os);
}

namespace {

// The folded name without the extension of its last part ("a/b.c.png" -> "a/b.c"); the name
// itself when that part has none.
std::string stemOf(const std::string &folded) {
    const size_t slash = folded.rfind('/');
    const size_t dot = folded.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return folded;
    return folded.substr(0, dot);
}

// Whether a folded name, up to a dot, is the folded stem: the stem itself or STEM.anything.
// Loaders try a name as it is, then with an extension added (a script's ".iet", a picture's
// ".png", ".jpg", ...), so a file of one of these names is found for another.
bool sharesStem(const std::string &folded, const std::string &stem) {
    return folded.size() >= stem.size() && folded.compare(0, stem.size(), stem) == 0 &&
           (folded.size() == stem.size() || folded[stem.size()] == '.');
}

// Whether a loose file in the game folder, in the folder that relative (an OS path, '/'
// separators, found as the file layer finds it) names, shares the stem of relative's last part.
bool looseFileSharesStem(const std::string &relative) {
    const std::string gameOs = platform::getGameDataFolder();
    const std::string base = gameOs.empty() ? std::string(".") : gameOs;
    const size_t slash = relative.rfind('/');
    std::string folder = base;
    if (slash != std::string::npos) {
        folder = platform::findPathCaseInsensitive(base + "/" + relative.substr(0, slash));
        if (folder.empty())
            return false;
    }
    const std::string stem =
        stemOf(foldName(slash == std::string::npos ? relative : relative.substr(slash + 1)));
    std::error_code error;
    for (fs::directory_iterator entry(fs::u8path(folder), error), end; !error && entry != end;
         entry.increment(error))
        if (sharesStem(foldName(entry->path().filename().u8string()), stem))
            return true;
    return false;
}

// Whether an entry of the main archive (its patch archives included) shares the stem of name.
bool archiveEntrySharesStem(const std::string &name, int charset) {
    const std::string archive = getRootPackPath();
    std::vector<std::string> entries;
    CPackFile reader;
    if (archive.empty() || reader.listFiles(archive, entries))
        return false;
    const std::string stem = stemOf(foldName(platform::toOsRelativePath(name, charset)));
    for (const std::string &entry : entries)
        if (sharesStem(foldName(platform::toOsRelativePath(entry, charset)), stem))
            return true;
    return false;
}

// Whether the engine looks for name in the game folder by itself, whether or not the game has
// such a file (name folded, '/' separators): the settings and the tag definitions, the macro
// and right-click scripts, the boot script, the side picture (with the extensions its loader
// tries), archives and their patch archives, Lua's native modules and the font cache's
// folder.
bool engineLooksFor(const std::string &folded) {
    const auto endsWith = [&folded](const std::string &end) {
        return folded.size() >= end.size() &&
               folded.compare(folded.size() - end.size(), end.size(), end) == 0;
    };
    const std::string stem = stemOf(folded);
    for (const char *fixed : {"system.ini", "tag.ini", "macro.iet", "rclick.iet"})
        if (sharesStem(fixed, stem))
            return true;
    CDynamicVariables &settings = CDynamicVariables::instance();
    for (const char *setting : {"ini.Boot", "ini.SidePicture"}) {
        const std::string named =
            foldName(platform::toOsRelativePath(settings.getString(setting), getCharsetCode()));
        if (!named.empty() && (sharesStem(named, stem) || sharesStem(folded, named)))
            return true;
    }
    // "root.pfs", "veltane.pfs", a sub-archive "folder.pfs", and each patch "NAME.pfs.000" to
    // "NAME.pfs.999".
    const size_t pfs = folded.rfind(".pfs");
    if (endsWith(".pfs") || (pfs != std::string::npos && folded.size() == pfs + 8 && folded[pfs + 4] == '.' &&
                             folded.find_first_not_of("0123456789", pfs + 5) == std::string::npos))
        return true;
    // Lua's native modules ("?.so", "loadall.so"), and the font cache the debug tool writes.
    return endsWith(".so") || folded.compare(0, 12, "_font_cache/") == 0;
}

} // namespace

bool gameFilesAnswerTo(const std::string &saveFolderName, int charset) {
    if (!isConfinedName(saveFolderName, charset))
        return false;
    CVeltanePackFile file;
    file.setCharset(charset);
    const auto opens = [&file](const std::string &name) {
        if (file.open(name))
            return false;
        file.close();
        return true;
    };
    // A save the save folder does not hold is read from the game's archives under its name.
    if (opens(saveFolderName))
        return true;
    // The name the game's files know the file by, in the engine's encoding: none where the
    // save folder lies apart from the game.
    const SaveFolderGeometry g = saveFolderGeometry(charset);
    std::string inside;
    if (g.place == SaveFolderPlace::IsGame)
        inside = saveFolderName;
    else if (g.place == SaveFolderPlace::InsideGame)
        inside = platform::utf8ToEngine(g.spelledInGame, charset) + "\\" + saveFolderName;
    else
        return false;
    // Every loader, under each name it tries: loose files are found whatever the case of their
    // letters, archive entries by their exact names, so "MAIN.IET" written loose would answer
    // for the main archive's "main.iet", and "sub" for the game's "sub.iet".
    const std::string relative = platform::toOsRelativePath(inside, charset);
    return opens(inside) || looseFileSharesStem(relative) || archiveEntrySharesStem(inside, charset) ||
           engineLooksFor(foldName(relative));
}

} // namespace trust
} // namespace veltane
