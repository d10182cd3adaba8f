// The caption and openbrowser tags: the main window's title, and web pages, mail and the
// game's own documents opened with the desktop's handler.
#include <cctype>
#include <sys/stat.h>

#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "platform/WindowSystem.h"
#include "script/Veltane.h"
#include "trust/GamePaths.h"
#include "window/GameWindow.h"

namespace veltane {

namespace {

// ASCII only, whatever the user's locale makes of other bytes.
bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool hasSchemePrefix(const std::string &url, const char *scheme) {
    for (size_t i = 0; scheme[i]; ++i) {
        if (i >= url.size())
            return false;
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(scheme[i]))
            return false;
    }
    return true;
}

// A local path as a file URL, so the opener never takes the name for a program or an option.
std::string toFileUrl(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (isAsciiAlnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// What the opener gets for the url attribute: the URL itself, a file URL of a document
// inside the game folder, or "" when it is refused.
std::string browserTarget(const std::string &url, int code) {
    if (hasSchemePrefix(url, "http://") || hasSchemePrefix(url, "https://") ||
        hasSchemePrefix(url, "mailto:"))
        return url;
    // Anything else must be a document of the game: no other scheme, no drive letter, no
    // absolute path and no way out of the game folder.
    if (url.find(':') != std::string::npos || !trust::isConfinedName(url, code))
        return std::string();
    const std::string path = platform::toOsPath(url, code);
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::string();
    return toFileUrl(path);
}

} // namespace

void CVeltane::tagCaption(CScriptBlock &block, bool) {
    const std::string title = toUtf8(block.attributes["data"]);
    if (window && window->getHandle())
        platform::setWindowText(window->getHandle(), title);
}

void CVeltane::tagOpenbrowser(CScriptBlock &block, bool) {
    const std::string target = browserTarget(block.attributes["url"], scriptEncoding);
    if (!target.empty())
        openWithShell(target, std::string(), false, false, nullptr);
}

} // namespace veltane
