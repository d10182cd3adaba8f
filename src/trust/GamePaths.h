// Where a name leads, judged one way for every road: one case fold, one way of resolving names
// and links, one "inside this folder" test, and on them the rules for what may run as a script
// and what a marked block (one that a save from elsewhere brought) may read.
#pragma once
#include <string>

namespace veltane {
namespace trust {

// ---- One way of spelling and placing names ----

// The one case fold, for comparing names as the file layer finds them: ASCII letters in lower
// case (loose files are found whatever the case of those letters), either separator as '/',
// and empty and "." parts left out. ".." parts stay as they are.
std::string foldName(const std::string &name);

// Whether name (an engine path in that character set; -1: the process's) is a relative name that stays
// below the folder it is read against: not empty, no root, no drive letter, no ".." part with
// either separator (a Shift_JIS trail byte 0x5C is no separator).
bool isConfinedName(const std::string &name, int charset = -1);

// An OS path made absolute with every link followed, as far as it exists; the part that does
// not exist yet is appended as spelled, "." and ".." taken away ("" when it cannot be told).
std::string resolvePath(const std::string &osPath);

// The one "inside this folder" test, on resolved paths (resolvePath): true when path is the
// folder itself or lies below it.
bool isInsideFolder(const std::string &resolvedFolder, const std::string &resolvedPath);

// ---- The save folder and the game folder ----

// How the save folder stands to the game folder.
enum class SaveFolderPlace {
    Apart,      // elsewhere (the player's data folder): no name of the game's reaches it
    InsideGame, // a folder below the game folder (SAVEPATH with SAVEPATH_CSIDL negative)
    IsGame,     // the game folder itself, or a folder that holds it: every file is the game's
};
SaveFolderPlace placeOfSaveFolder();

// The save folder as it stands to the game folder, taken at one moment: where both lie, how
// the game's names spell the save folder, and the game's main archive. Taken on the main
// thread (it reads the settings) and handed to judges that run on others.
struct SaveFolderGeometry {
    std::string gameOsFolder; // the game data folder as the file layer joins names to it
    std::string gameFolder;   // resolved
    std::string saveFolder;   // resolved
    // The save folder as a name of the game's (folded, '/' separators), when the game folder's
    // path spells it below itself, or else when it lies below the game folder once resolved;
    // "" when it is apart.
    std::string spelledInGame;
    std::string mainArchive; // resolved; "" when there is none
    SaveFolderPlace place = SaveFolderPlace::Apart;
};
SaveFolderGeometry saveFolderGeometry(int charset);

// Whether what an open found (openedRealPath: the loose file, or the archive an entry is read
// from, as CFile::getOpenRealPath tells it) lies in the save folder of geometry, whose files
// players share: a picture read from there is decoded within the bounds of marked work, whoever
// asks for it, so that a setting a save restores cannot carry a costly picture past them. Never
// where the save folder is the game folder or holds it (every file there is the game's), nor
// when the path cannot be told.
bool liesInSaveFolder(const SaveFolderGeometry &geometry, const std::string &openedRealPath);

// Whether a save folder is the installation key's folder or holds it (both OS paths; links
// followed as far as they exist): start-up refuses such a game, since the key would lie among
// the saves that players share.
bool saveFolderHoldsKeyFolder(const std::string &saveFolderOsPath, const std::string &keyFolderOsPath);

// ---- Scripts ----

// Whether a script may be read under a name (".iet" text or compiled, whose "lua" sections run
// when it is first loaded; a Lua file that `include` runs).
enum class ScriptVerdict {
    Runs,
    NotAGameName,  // not confined (isConfinedName): not a name of the game's data at all
    InSaveFolder,  // it lies in the save folder, or its way passes through it
};
// The judgement of name, an engine path relative to the game's data, for everyone who asks.
// Asked before anything is opened (for name and for name + ".iet", which the loader tries
// next), and again with the real path of what was opened (openedRealPath: the loose file, or
// the archive an entry came from). No script ever loads from the save folder, whoever asks,
// unless the save folder is the game folder or holds it (then every file in it is the game's):
// refused are a name that spells a path below the save folder (in the one case fold), a name
// whose way from the game folder, resolved step by step, passes through the save folder or a
// link that lies there or leads there, and an opened file whose real path lies below the save
// folder's (under any name: the game's own Lua may include a file by its full path, which is
// otherwise NotAGameName).
ScriptVerdict mayRunAsScript(const std::string &name, int charset, const std::string &openedRealPath = std::string());

// ---- Reads of a marked block ----

// Whether a marked block (or a foreign save's restored setting, or Lua that runs marked) may
// read name (an engine path in charset; -1: the process's): an empty name (nothing is opened),
// or a confined one (isConfinedName: an absolute name or a ".." could reach any file of the
// player's) that does not lead out of the game through the save folder.
// Where a name leads is the real path of what was opened under it (openedRealPath: the loose
// file, or the archive an entry is read from), or before anything is opened the name's path
// from the game folder, found as the file layer finds it and resolved as far as it exists. It
// may be read when that path lies inside the game folder or the save folder (which may itself
// be a link to a folder the player syncs), or is the game's main archive or a patch of it.
// Elsewhere only by the game's own way: a way from the game folder that never passes through
// the save folder (spelled below it in the one case fold, or a step that resolves into it,
// as mayRunAsScript tests it). So a link of the game's data outside the save folder leads
// where the game's maker chose, while a link that lies in the save folder (a bundle of shared
// saves can bring one), or a way that passes through it, is not followed out of both folders.
// Where the save folder is the game folder or holds it, every name's way passes through it.
// Every open made for marked work is judged again on what it opened (CMarkedReadJudge), so
// a link changed after this judgement of the name leads nowhere else.
bool mayMarkedRead(const std::string &name, int charset = -1,
                   const std::string &openedRealPath = std::string());
// The same judgement of where name leads (its text is not judged: the engine's own names of
// files opened for marked work, a system font's path among them, are full paths), on a
// geometry taken before.
bool markedReadStaysInside(const SaveFolderGeometry &geometry, const std::string &name, int charset,
                           const std::string &openedRealPath);

// Whether the game's files answer to name, a name below the save folder, under any name a
// loader tries: written there, a file would stand in for one of the game's, or for one the
// engine looks for by itself, for good. So: a save of that name in the game's archives (which
// the save loader reads when the save folder holds none); and where the save folder is the
// game folder or lies inside it, by the name the game knows the file by, a game file, loose or
// in the main archive and its patches, whose name up to a dot is name's without its extension
// (NAME, NAME.iet, NAME.lua, NAME.png, NAME.jpg, ...: "sub" would be found for the game's
// "sub.iet", "bg.png" for its "bg.jpg"), and every name the engine looks for by itself whether
// the game has it or not ("system.ini", "tag.ini", "macro.iet", "rclick.iet", the boot script,
// the side picture, archives and their patches "NAME.pfs.000"..., Lua's native modules "*.so",
// the font cache's folder "_font_cache/"). Archive names are compared in the one case fold.
bool gameFilesAnswerTo(const std::string &saveFolderName, int charset);

} // namespace trust
} // namespace veltane
