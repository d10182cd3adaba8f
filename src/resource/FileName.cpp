// Path splitting that respects multibyte characters.
#include "resource/FileName.h"

#include "platform/Charset.h"

namespace veltane {

// extensionStart starts at -1 (no extension); parse sets both positions.
CFileName::CFileName(const std::string &path)
    : path(path), backslashIsSeparator(true), charset(getCharsetCode()), fileStart(0), extensionStart(-1) {
    parse();
}

CFileName::~CFileName() = default;

// Two passes: the first finds the last separator in the whole path, the second looks for dots only
// after it, so a dot in a folder name never counts. Stepping by character length keeps a trail
// byte equal to '\' or '.' from matching. For "a.b\c", fileStart is 4 and extensionStart stays -1.
void CFileName::parse() {
    fileStart = 0;
    extensionStart = -1;
    size_t i = 0;
    while (i < path.size()) {
        size_t n = characterLengthAt(path.data(), path.size(), i, charset);
        if (n == 1 && (path[i] == '/' || (backslashIsSeparator && path[i] == '\\')))
            fileStart = static_cast<int32_t>(i + 1);
        i += n;
    }
    i = static_cast<size_t>(fileStart);
    while (i < path.size()) {
        size_t n = characterLengthAt(path.data(), path.size(), i, charset);
        if (n == 1 && path[i] == '.') extensionStart = static_cast<int32_t>(i + 1);
        i += n;
    }
}

std::string CFileName::getExtension() const {
    if (extensionStart < 0) return std::string();
    return path.substr(static_cast<size_t>(extensionStart));
}

std::string CFileName::getPathWithoutExtension() const {
    if (extensionStart < 0) return path;
    // extensionStart - 1 drops the dot itself: "x.txt" has extensionStart 2 and gives "x". A name
    // ending in a dot gives an empty extension and the path without that dot.
    return path.substr(0, static_cast<size_t>(extensionStart - 1));
}

} // namespace veltane
