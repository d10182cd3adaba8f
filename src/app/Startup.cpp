// Start-up decisions: command line, archive choice, window style, save folder, single-instance
// lock and the start-up failure text.
#include "app/Startup.h"

#include "platform/Charset.h"
#include "platform/Message.h"
#include "platform/OsPath.h"
#include "resource/FileName.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltane {

const char *const startupErrorCaption = "起動エラー";
const char *const windowFailureText = "ウィンドウの生成に失敗しました。\n"
                                      "デスクトップ解像度が低すぎることが原因の可能性があります。";

namespace {

bool isKeyStart(char c) {
    return c == '/' || c == '-';
}

// The folder part of a path without its trailing separator ("" when there is none).
std::string folderOf(const std::string &path) {
    CFileName name(path);
    std::string folder = name.getDirectoryPart();
    if (!folder.empty())
        folder.pop_back();
    return folder;
}

std::string withoutTrailingSeparators(std::string path) {
    // Keeps at least one character, so "/" stays "/" and "a//" becomes "a".
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

} // namespace

// Keys take the next token as their value, and other tokens get positional keys "0", "1", and so
// on. For example, -w 800 game gives w=800 and 0=game, and -a -b x gives a empty and b=x.
void ParseCommandLine(const std::string &text, CommandLineMap &map, const PathProbe &exists) {
    const size_t end = text.size();
    size_t pos = 0;
    int positional = 0;
    auto skipBlanks = [&] {
        while (pos < end && text[pos] == ' ')
            ++pos;
    };
    // A '/' or '-' token is a key unless it is a path: one with a '/' after its first
    // character (a path that does not exist is then reported by name, not taken as a key), or
    // one that names something that exists.
    auto keyAt = [&](size_t at) {
        if (at >= end || !isKeyStart(text[at]))
            return false;
        size_t tokenEnd = text.find(' ', at);
        const std::string token =
            text.substr(at, tokenEnd == std::string::npos ? std::string::npos : tokenEnd - at);
        if (token.find('/', 1) != std::string::npos)
            return false;
        return !exists || !exists(token);
    };
    // The text may hold NUL bytes only when the caller built it so; they end it as in C.
    while (pos < end && text[pos] != '\0') {
        skipBlanks();
        if (pos >= end)
            break;
        std::string key;
        if (keyAt(pos)) {
            size_t keyStart = pos + 1;
            size_t keyEnd = keyStart;
            while (keyEnd < end && text[keyEnd] != ' ')
                ++keyEnd;
            key = text.substr(keyStart, keyEnd - keyStart);
            pos = keyEnd;
            // A key followed by another key gets an empty value. A key at the very end of the text
            // also ends up with an empty value below, because valueEnd equals end.
            if (pos < end) {
                skipBlanks();
                if (keyAt(pos)) {
                    map[key] = std::string();
                    continue;
                }
            }
        } else {
            key = std::to_string(positional++);
        }
        char delimiter = ' ';
        // A quoted value runs to the same quote character, spaces included. Without a closing
        // quote, it runs to the end of the text.
        if (pos < end && (text[pos] == '"' || text[pos] == '\'')) {
            delimiter = text[pos];
            ++pos;
        }
        size_t valueEnd = pos;
        while (valueEnd < end && text[valueEnd] != delimiter)
            ++valueEnd;
        map[key] = text.substr(pos, valueEnd - pos);
        pos = valueEnd;
        if (pos < end) {
            // Steps past the delimiter that ended the value, whether a closing quote or a space.
            ++pos;
            skipBlanks();
        }
    }
}

// Everything but numbers follows the user's locale. Numbers stay in the C locale, so formatting
// and parsing keep '.' as the decimal point.
void adoptUserLocale() {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
}

// Rebuilds a line that ParseCommandLine can read, leaving out argv[0]. Empty or spaced arguments
// are quoted with '"', or with '\'' when they contain '"'. For example, {prog, -w, my game} gives:
// -w "my game".
std::string buildCommandLine(int argc, const char *const *argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (i > 1)
            line += ' ';
        if (arg.empty() || arg.find(' ') != std::string::npos) {
            char quote = arg.find('"') == std::string::npos ? '"' : '\'';
            line += quote;
            line += arg;
            line += quote;
        } else {
            line += arg;
        }
    }
    return line;
}

// Argument "0" names the game, relative to currentFolder. A folder is searched for <stem>.pfs and
// then root.pfs; a file that opens is used itself. Otherwise the name goes to missingGame and the
// search falls back to the executable's folder.
PackChoice choosePack(const std::string &executablePath, const CommandLineMap &arguments,
                      const std::string &currentFolder, const PathProbe &opens, const PathProbe &isFolder) {
    PackChoice choice;
    // The executable's file name without its folder or extension.
    std::string stem = CFileName(CFileName(executablePath).getFilePart()).getPathWithoutExtension();

    auto game = arguments.find("0");
    if (game != arguments.end() && !game->second.empty()) {
        std::string path = game->second;
        if (path[0] != '/' && !currentFolder.empty())
            path = withoutTrailingSeparators(currentFolder) + "/" + path;
        path = withoutTrailingSeparators(path);
        if (isFolder(path)) {
            choice.gameFolder = path;
            for (const std::string &candidate : {path + "\\" + stem + ".pfs", path + "\\root.pfs"}) {
                if (opens(candidate)) {
                    choice.rootPackPath = candidate;
                    return choice;
                }
            }
            // No archive: the loose files of the folder are the game.
            choice.rootPackPath = path + "\\root.pfs";
            return choice;
        }
        if (opens(path)) {
            choice.rootPackPath = path;
            choice.gameFolder = folderOf(path);
            return choice;
        }
        choice.missingGame = game->second;
    }

    choice.gameFolder = folderOf(executablePath);
    std::string first = CFileName(executablePath).getPathWithoutExtension() + ".pfs";
    if (opens(first)) {
        choice.rootPackPath = first;
        return choice;
    }
    std::string second = choice.gameFolder + "\\root.pfs";
    // The executable path itself is the last choice, used when neither archive beside it opens.
    choice.rootPackPath = opens(second) ? second : executablePath;
    return choice;
}

// Frameless wins over resizable. A fixed window gets a caption, system menu and minimize button,
// but no sizing frame or maximize button.
uint32_t chooseWindowStyle(bool frameless, bool resizable) {
    if (frameless)
        return platform::WS_POPUP;
    if (resizable)
        return platform::WS_OVERLAPPEDWINDOW;
    return platform::WS_CAPTION | platform::WS_SYSMENU | platform::WS_MINIMIZEBOX;
}

// With no save path, saves go in the game folder and no folder is created. A negative csidl puts
// the save path under the game folder, any other value puts it under dataHome, and noSave only
// stops the folder from being created.
SaveFolderChoice chooseSaveFolder(const std::string &gameFolder, const std::string &savePath, int32_t csidl,
                                  bool noSave, const std::string &dataHome) {
    SaveFolderChoice choice;
    if (savePath.empty()) {
        choice.path = gameFolder;
        return choice;
    }
    // Every special folder is the XDG data home here: that is where Linux programs keep what
    // they write for their user.
    choice.path = (csidl < 0 ? gameFolder : dataHome) + "\\" + savePath;
    choice.createFolder = !noSave;
    return choice;
}

std::string makeSaveFolderHoldsKeyText(const std::string &saveFolder, const std::string &keyFolder) {
    return "セーブフォルダがインストールキーのフォルダであるか、それを含むため、起動できません。"
           "system.ini の SAVEPATH に別のフォルダを指定してください。\n\nセーブフォルダ: " +
           saveFolder + "\nインストールキーのフォルダ: " + keyFolder + "\n";
}

// The lock file name escapes every byte outside letters, digits, '.', '_' and '-'. For example,
// the name "a b" gives veltane-a%20b.lock in folder, or in the current folder when folder is
// empty.
InstanceLock acquireSingleInstanceLock(const std::string &folder, const std::string &name) {
    // Mutex names may hold any byte; the file name keeps only the safe ones.
    static const char hex[] = "0123456789ABCDEF";
    std::string fileName = "veltane-";
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (plain) {
            fileName += static_cast<char>(c);
        } else {
            fileName += '%';
            fileName += hex[c >> 4];
            fileName += hex[c & 15];
        }
    }
    std::string path = (folder.empty() ? std::string(".") : folder) + "/" + fileName + ".lock";
    // O_CLOEXEC keeps programs started from this process from inheriting the descriptor, and with
    // it the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return InstanceLock::Unavailable;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which is read as another instance
    // running. Any other failure, like a failed open, gives Unavailable.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved around close so the caller still sees the flock error.
        int error = errno;
        ::close(fd);
        errno = error;
        return error == EWOULDBLOCK ? InstanceLock::AlreadyRunning : InstanceLock::Unavailable;
    }
    // The descriptor stays open on purpose: the lock lasts as long as the process.
    return InstanceLock::Acquired;
}

// XDG_RUNTIME_DIR is used only when it is set, non-empty and names an existing folder; otherwise
// the fallback is returned.
std::string singleInstanceLockFolder(const std::string &fallback) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime && *runtime && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
        return runtime;
    return fallback;
}

// The pack path is marked <OK> only when it both opens and is usable. Each patch that opens is
// listed by number, with <NG> when unusable, so patches 0 and 2 with 2 unusable give "0 2<NG> ".
// Paths are shown with forward slashes and converted to UTF-8.
std::string makeBootFailureText(const std::string &rootPackPath, const std::string &gameDataPath,
                                const std::string &saveDataPath, const std::string &boot, int charset,
                                const PathProbe &opens, const PathProbe &usable) {
    auto shown = [charset](const std::string &path) {
        return platform::engineToUtf8(platform::toForwardSlashes(path, charset), charset);
    };
    std::string text = "起動スクリプトの読み込みに失敗しました。\n\nパックファイルパス: ";
    text += shown(rootPackPath);
    text += opens(rootPackPath) && usable(rootPackPath) ? " <OK>" : " <NG>";
    text += "\nパッチファイル状況: ";
    // All 1000 suffixes are probed, so a gap such as a missing .001 does not stop the listing.
    for (int i = 0; i <= 999; ++i) {
        // Eight bytes hold the dot, three digits and the terminating NUL.
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%03d", i);
        if (opens(rootPackPath + suffix)) {
            text += std::to_string(i);
            if (!usable(rootPackPath + suffix))
                text += "<NG>";
            text += ' ';
        }
    }
    text += "\nホームディレクトリ: " + shown(gameDataPath);
    text += "\nセーブディレクトリ: " + shown(saveDataPath);
    text += "\n起動スクリプトパス: " + shown(boot);
    text += "\n";
    return text;
}

std::string makeMissingGameText(const std::string &path) {
    return "指定されたゲームが見つかりません。\n\nパス: " + path + "\n";
}

} // namespace veltane
