// Platform services over POSIX, fontconfig and dlopen.
#include "platform/PlatformServices.h"

#include "platform/Charset.h"
#include "platform/FontLookup.h"
#include "platform/OsPath.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The process environment, passed to posix_spawnp so a started program inherits the engine's
// variables.
extern char **environ;

namespace veltane {

std::string getModulePath() {
    char buffer[PATH_MAX + 1];
    // readlink does not terminate the text, so the returned length bounds the string; reading at
    // most PATH_MAX leaves room in the buffer. A failure or empty result gives "".
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

namespace {

// An unset and an empty variable both count as missing, so HOME="" falls back to "/" just as an
// unset HOME does.
std::string envOr(const char *name, const std::string &fallback) {
    const char *v = getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string homeFolder() { return envOr("HOME", "/"); }

// One entry of $XDG_CONFIG_HOME/user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop").
std::string userDir(const char *key, const char *fallbackName) {
    std::string home = homeFolder();
    std::string config = envOr("XDG_CONFIG_HOME", home + "/.config");
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
        // Only a line beginning exactly with KEY= matches; other keys and comment lines are
        // skipped, and the first match with a non-empty value wins.
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Only a leading $HOME is expanded: "$HOME/Desktop" with HOME=/home/u becomes
        // "/home/u/Desktop"; any other variable stays literal.
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        if (!value.empty()) return value;
    }
    // A missing file, a missing key or only empty values (a quoted "" counts as empty) give HOME
    // plus the plain name, e.g. "/home/u/Documents".
    return home + "/" + fallbackName;
}

} // namespace

// Each case builds its folder from HOME and the XDG variables without checking that it exists;
// several numbers share one folder.
std::string getSpecialFolderPath(int32_t csidl) {
    std::string home = homeFolder();
    std::string dataHome = envOr("XDG_DATA_HOME", home + "/.local/share");
    switch (csidl) {
    case 0x00: // desktop
    case 0x10: // desktop directory
    case 0x19: // common desktop
        return userDir("XDG_DESKTOP_DIR", "Desktop");
    case 0x02: // programs
    case 0x17: // common programs
        return dataHome + "/applications";
    case 0x05: // personal (documents)
    case 0x2E: // common documents
        return userDir("XDG_DOCUMENTS_DIR", "Documents");
    case 0x0D: // music
        return userDir("XDG_MUSIC_DIR", "Music");
    case 0x0E: // videos
        return userDir("XDG_VIDEOS_DIR", "Videos");
    case 0x27: // pictures
        return userDir("XDG_PICTURES_DIR", "Pictures");
    case 0x14: // fonts
        return dataHome + "/fonts";
    case 0x1A: // application data (roaming)
        return envOr("XDG_CONFIG_HOME", home + "/.config");
    case 0x1C: // local application data
        return dataHome;
    case 0x23: // common application data
        return "/var/lib";
    case 0x28: // profile
        return home;
    case 0x24: // Windows folder
        return "/";
    case 0x25: // system folder
        return "/usr/lib";
    case 0x26: // program files
        return "/usr";
    case 0x20: // internet cache
        return envOr("XDG_CACHE_HOME", home + "/.cache");
    // Numbers not listed give "", the no-counterpart answer.
    default:
        return std::string();
    }
}

// Always reports 10.0 and false, which means success here.
bool getOsVersion(int32_t &major, int32_t &minor) {
    major = 10;
    minor = 0;
    return false;
}

void listFontFamilies(std::set<std::string> &families, bool trueTypeOnly, bool fixedPitchOnly,
                      bool japaneseOnly) {
    // Without a working fontconfig the set is left as it was.
    if (!startFontconfig()) return;
    FcPattern *pattern = FcPatternCreate();
    // The empty pattern matches every installed font; only the properties the filters and the
    // result read are fetched.
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_FONTFORMAT, FC_LANG, nullptr);
    FcFontSet *set = FcFontList(nullptr, pattern, objects);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern *font = set->fonts[i];
            if (trueTypeOnly) {
                FcChar8 *format = nullptr;
                // With trueTypeOnly, a font whose format is unknown is dropped; both TrueType and
                // CFF outlines pass.
                if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) continue;
                const char *f = reinterpret_cast<const char *>(format);
                if (std::strcmp(f, "TrueType") != 0 && std::strcmp(f, "CFF") != 0) continue;
            }
            if (fixedPitchOnly) {
                // A font without a spacing entry keeps FC_PROPORTIONAL and so fails the
                // fixed-pitch filter.
                int spacing = FC_PROPORTIONAL;
                FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
                if (spacing != FC_MONO && spacing != FC_CHARCELL) continue;
            }
            if (japaneseOnly) {
                FcLangSet *langs = nullptr;
                if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) != FcResultMatch) continue;
                // Requires an exact "ja" entry in the font's language set.
                if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8 *>("ja")) != FcLangEqual) continue;
            }
            FcChar8 *family = nullptr;
            // A font can carry several family names; each index is read until the lookup fails,
            // and the set drops duplicates.
            for (int k = 0; FcPatternGetString(font, FC_FAMILY, k, &family) == FcResultMatch; ++k)
                families.insert(reinterpret_cast<const char *>(family));
        }
        // The font set owns the strings read from it; they were copied into std::string by insert
        // before it is destroyed.
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
}

namespace {

// Blank-separated parameters; double or single quotes keep blanks.
std::vector<std::string> splitParameters(const std::string &text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string word;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
            // A quote opens a stretch that ends at the same quote character, so `say "hello world"
            // x` gives say, hello world, x, and a"b c"d gives one word ab cd. Quotes are dropped,
            // there are no escapes, and an unclosed quote runs to the end.
            if (text[i] == '"' || text[i] == '\'') {
                char q = text[i++];
                while (i < text.size() && text[i] != q) word.push_back(text[i++]);
                // Skips the closing quote when there is one.
                if (i < text.size()) ++i;
            } else {
                word.push_back(text[i++]);
            }
        }
        // A pair of empty quotes still yields an empty parameter.
        out.push_back(word);
    }
    return out;
}

bool isExecutableFile(const std::string &path) {
    struct stat st {};
    // Directories and files without execute permission are rejected; access checks the real user's
    // rights.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool isProgram(const std::string &file) {
    // A name with a slash is taken as a path and checked directly, without searching PATH.
    if (file.find('/') != std::string::npos) return isExecutableFile(file);
    // A colon without any slash, as in "mailto:x", is not looked up as a command.
    if (file.find(':') != std::string::npos) return false; // a URL
    std::string path = envOr("PATH", "/usr/bin:/bin");
    size_t start = 0;
    // Splits PATH at colons; the <= bound also visits the segment after a trailing colon, and
    // empty segments are skipped rather than meaning the current folder.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty() && isExecutableFile(dir + "/" + file)) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

namespace {

// Built on first use, so setting and reading never meet an unconstructed object whatever the order
// of static initialization.
OutsideActions &outsideActions() {
    static OutsideActions actions;
    return actions;
}

} // namespace

void setOutsideActions(OutsideActions actions) {
    outsideActions() = std::move(actions);
}

const OutsideActions &getOutsideActions() {
    return outsideActions();
}

namespace {

// Atomic because the checking operations may run on any thread; once set it is never cleared.
std::atomic<bool> realOutsideActsForbidden{false};

} // namespace

void forbidRealOutsideActs() {
    realOutsideActsForbidden = true;
}

void checkRealOutsideAct(const char *operation) {
    if (!realOutsideActsForbidden)
        return;
    std::fprintf(stderr, "veltane: the real operation \"%s\" was reached where acts outside the game are "
                         "forbidden: its stand-in is missing\n",
                 operation);
    // abort skips the usual stdio cleanup, so the message is flushed first.
    std::fflush(stderr);
    std::abort();
}

bool openWithShell(const std::string &file, const std::string &parameters, bool hidden, bool wait,
                   int32_t *exitCode) {
    // A set openWithShell replaces everything below, including the forbid check.
    if (outsideActions().openWithShell)
        return outsideActions().openWithShell(file, parameters, hidden, wait, exitCode);
    checkRealOutsideAct("openWithShell");
    (void)hidden; // there is no window to hide on this platform's process start
    // An empty file starts nothing and counts as success, leaving exitCode unwritten.
    if (file.empty()) return true;
    std::vector<std::string> args;
    // A program gets the split parameters as its argv; a document or URL is handed to xdg-open
    // alone, and the parameters are dropped.
    if (isProgram(file)) {
        args.push_back(file);
        for (auto &p : splitParameters(parameters)) args.push_back(p);
    } else {
        args.push_back("xdg-open");
        args.push_back(file);
    }
    std::vector<char *> argv;
    // The spawn call takes non-const char pointers, so const is cast away; the strings live in
    // args until the call returns.
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for a name without a slash; a failed spawn returns true with
    // exitCode unwritten.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return true;
    if (wait) {
        int status = 0;
        // Retries while signals interrupt the wait; a process ended by a signal reports -1.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        // Not waited for: the code a process reports while it still runs, unless it has
        // already ended.
        int status = 0;
        pid_t ended = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so ended == pid only for a
        // child that has already exited, which is reaped here.
        while ((ended = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (ended == pid) {
            if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        if (exitCode) *exitCode = kStillActive;
        // Reap the child when it ends so it never lingers as a zombie.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return false;
}

// "lib/a.so" passes; "/x", "\x", "C:x", "..", "a/../b" and "a\..\b" fail; "..a" and "a.." pass,
// since only a whole component of two dots counts.
bool isConfinedRelativePath(const std::string &name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    // Any second character ':' counts as a drive letter, so "c:x" fails here too.
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    // The <= bound also checks the last component; an empty component, as in "a//b", is allowed.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

namespace {
std::map<std::string, void *> &nativeLibraries() {
    // Maps each library name as given to its dlopen handle until freeNativeLibraries; failed loads
    // are not stored, so each call tries them again.
    static std::map<std::string, void *> cache;
    return cache;
}

void *loadNativeLibrary(const std::string &name) {
    if (!isConfinedRelativePath(name)) return nullptr;
    std::vector<std::string> candidates{name};
    // Case-insensitive, so "Ext.DLL" also tries "Ext.so"; the name as given is tried first.
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0)
        candidates.push_back(name.substr(0, name.size() - 4) + ".so");
    for (const std::string &candidate : candidates) {
        // Relative names resolve against the game data folder; with no folder set the result stays
        // relative and is skipped below.
        std::string path = platform::toOsPath(candidate, getCharsetCode());
        if (path.empty() || path[0] != '/') continue; // only by absolute path inside the game folder
        // RTLD_LOCAL keeps the library's symbols out of the global namespace; RTLD_NOW fails the
        // load at once when a symbol cannot be bound.
        if (void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return nullptr;
}
} // namespace

void *findSystemLibrarySymbol(const std::string &path, const std::string &symbol, std::string &error) {
    // The handle is never closed, so the returned address stays valid for the rest of the process;
    // opening a path again reuses the loader's existing load.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *message = dlerror();
        error = message ? message : "cannot open " + path;
        return nullptr;
    }
    // Clears any earlier loader message, so a dlerror after dlsym reports only this lookup.
    dlerror();
    void *address = dlsym(handle, symbol.c_str());
    if (!address) {
        const char *message = dlerror();
        error = message ? message : symbol + " not found in " + path;
    }
    return address;
}

std::string callDllFunction(const std::string &library, const std::string &function,
                            const std::string &argument) {
    if (outsideActions().callDllFunction)
        return outsideActions().callDllFunction(library, function, argument);
    checkRealOutsideAct("callDllFunction");
    auto &cache = nativeLibraries();
    void *handle = nullptr;
    // Keyed by the name as the script gives it, so "a.dll" and "a.so" are cached separately.
    auto it = cache.find(library);
    if (it != cache.end()) {
        handle = it->second;
    } else {
        handle = loadNativeLibrary(library);
        if (!handle) return std::string();
        cache[library] = handle;
    }
    using Function = const char *(*)(const char *);
    using Deleter = void (*)(const char *);
    auto fn = reinterpret_cast<Function>(dlsym(handle, function.c_str()));
    if (!fn) return std::string();
    // The library function takes and returns C strings; a null result gives "".
    const char *result = fn(argument.c_str());
    if (!result) return std::string();
    std::string copy(result);
    auto deleter = reinterpret_cast<Deleter>(dlsym(handle, "Delete"));
    // Without a Delete export the copy is discarded and "" returned.
    if (!deleter) return std::string();
    deleter(result);
    return copy;
}

void freeNativeLibraries() {
    auto &cache = nativeLibraries();
    // Closes every cached handle and empties the cache, so a later call loads its library anew.
    for (auto &entry : cache) dlclose(entry.second);
    cache.clear();
}

bool fillRandomBytes(void *buffer, size_t size) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (size > 0) {
        // getrandom may fill fewer bytes than asked, so the loop advances past what was filled and
        // asks for the rest.
        const ssize_t n = getrandom(bytes, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Any error but EINTR ends with true, and the buffer may be partly filled; a zero size
            // asks for nothing and succeeds.
            return true;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return false;
}

} // namespace veltane
