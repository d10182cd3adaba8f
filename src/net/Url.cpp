// Splitting URLs and cleaning their paths.
#include "net/Url.h"

#include "platform/Charset.h"
#include "platform/Numbers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace veltane {

CUrl::CUrl(const std::string &text) : CFileName(text) {
    size_t hostStart = 0;
    const size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = text.substr(0, schemeEnd + 3);
        hostStart = schemeEnd + 3;
    }
    // The host ends where the path, the query or the fragment begins, so that
    // "http://host?x=1" still names the host "host".
    const size_t hostEnd = text.find_first_of("/?#", hostStart);
    // hostPart runs from hostStart up to the first '/', '?' or '#', or to the end when there is
    // none, and it holds the host together with any ":port".
    const std::string hostPart =
        text.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    // A bracketed IPv6 literal such as "[::1]:8080" has close at 4, so host is "::1" and the port
    // is "8080". An unclosed bracket keeps the whole part, bracket included, as the host with no
    // port.
    if (!hostPart.empty() && hostPart[0] == '[') {
        const size_t close = hostPart.find(']', 1);
        if (close == std::string::npos) {
            host = hostPart;
        } else {
            host = hostPart.substr(1, close - 1);
            if (close + 1 < hostPart.size() && hostPart[close + 1] == ':')
                port = hostPart.substr(close + 2);
        }
    } else {
        // Without brackets the first colon splits host from port: "host:80" gives "host" and "80".
        // With no colon, substr(0, npos) takes everything. "host:" gives an empty port text.
        const size_t colon = hostPart.find(':');
        host = hostPart.substr(0, colon);
        if (colon != std::string::npos)
            port = hostPart.substr(colon + 1);
    }

    // pathText stays empty when nothing follows the host, and normalizePath then turns it into "".
    std::string pathText;
    if (hostEnd != std::string::npos) {
        // A '#' right after the host means there is no path and no query, so all the rest is the
        // fragment, '#' included.
        if (text[hostEnd] == '#') {
            fragment = text.substr(hostEnd);
        } else {
            const size_t question = text.find('?', hostEnd);
            // Without a '?', the path ends at the first '#', and the fragment keeps its '#':
            // "/p#top" gives path "/p" and fragment "#top".
            if (question == std::string::npos) {
                const size_t hash = text.find('#', hostEnd);
                pathText =
                    text.substr(hostEnd, hash == std::string::npos ? std::string::npos : hash - hostEnd);
                if (hash != std::string::npos)
                    fragment = text.substr(hash);
            } else {
                // With a '?', the path ends there and the last '#' in the text splits query from
                // fragment: "/p?a=1#top" gives query "?a=1" and fragment "#top".
                pathText = text.substr(hostEnd, question - hostEnd);
                const size_t hash = text.rfind('#');
                if (hash == std::string::npos || hash < question) {
                    query = text.substr(question);
                } else {
                    query = text.substr(question, hash - question);
                    fragment = text.substr(hash);
                }
            }
        }
    }
    // The path is cleaned before it is stored, so getRequestPath and whatever parse derives from
    // path both see the cleaned form.
    setPath(normalizePath(pathText));
}

CUrl::~CUrl() = default;

// parse runs after every store, so anything it derives from path follows the new value. Assigning
// path without going through here would leave those parts behind.
void CUrl::setPath(const std::string &text) {
    path = text;
    parse();
}

// An empty port text gives 0 without calling atoi32. This covers both a URL with no port and one
// ending in "host:".
int CUrl::getPort() const {
    return port.empty() ? 0 : atoi32(port);
}

// The query and the fragment are stored with their own '?' and '#', so plain joining is enough:
// "/a" + "?x=1" + "#f" gives "/a?x=1#f".
std::string CUrl::getRequestPath() const {
    return path + query + fragment;
}

namespace {

bool equalsIgnoringAsciiCase(const std::string &text, const char *lowerCase) {
    const size_t length = std::strlen(lowerCase);
    if (text.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCase[i])
            return false;
    }
    return true;
}

} // namespace

// scheme keeps its "://", which is why the compared texts include it.
bool CUrl::isSecure() const {
    return equalsIgnoringAsciiCase(scheme, "https://");
}

bool CUrl::hasHttpScheme() const {
    return equalsIgnoringAsciiCase(scheme, "http://") || isSecure();
}

// The walk moves by characterLengthAt in the set named by charset, so a trail byte of a multibyte
// character that equals '/' or '\' is not taken as a separator. For "/a/./b/../c" the segments go
// "" stored as "/", "a/", "." dropped, "b/", then ".." pops "b/", and finally "c", giving "/a/c".
std::string CUrl::normalizePath(const std::string &text) const {
    std::vector<std::string> kept;
    std::string segment;
    // Each segment is stored with the separator that ended it. An empty name, from a leading or
    // doubled separator, is kept, so "//" survives. A ".." with nothing stored before it is
    // ignored.
    auto takeSegment = [&kept](const std::string &name, const std::string &separator) {
        if (name == ".")
            return;
        if (name == "..") {
            if (!kept.empty())
                kept.pop_back();
            return;
        }
        kept.push_back(name + separator);
    };
    size_t i = 0;
    while (i < text.size()) {
        const size_t n = characterLengthAt(text.data(), text.size(), i, charset);
        if (n == 1 && (text[i] == '/' || text[i] == '\\')) {
            takeSegment(segment, std::string(1, text[i]));
            segment.clear();
        } else {
            segment.append(text, i, n);
        }
        i += n;
    }
    // A last segment with no separator after it is stored bare. A trailing separator leaves
    // segment empty and adds nothing, so "/a/" stays "/a/".
    if (!segment.empty())
        takeSegment(segment, std::string());
    std::string out;
    for (const std::string &part : kept)
        out += part;
    return out;
}

namespace {

// A URL reference split into its parts; a part that is absent differs from an empty one.
struct ReferenceParts {
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    std::string scheme;
    std::string authority;
    std::string path;
    std::string query;
};

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A letter, then letters, digits, '+', '-' or '.'.
bool isSchemeName(const std::string &text) {
    if (text.empty() || !isAsciiLetter(text[0]))
        return false;
    for (char c : text)
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

ReferenceParts splitReference(const std::string &text) {
    ReferenceParts parts;
    size_t at = 0;
    const size_t colon = text.find_first_of(":/?#");
    if (colon != std::string::npos && text[colon] == ':' && isSchemeName(text.substr(0, colon))) {
        parts.hasScheme = true;
        parts.scheme = text.substr(0, colon);
        at = colon + 1;
    }
    if (text.compare(at, 2, "//") == 0) {
        // std::min turns npos into text.size(), which keeps the substr lengths in range.
        const size_t end = std::min(text.find_first_of("/?#", at + 2), text.size());
        parts.hasAuthority = true;
        parts.authority = text.substr(at + 2, end - at - 2);
        at = end;
    }
    const size_t pathEnd = std::min(text.find_first_of("?#", at), text.size());
    parts.path = text.substr(at, pathEnd - at);
    at = pathEnd;
    if (at < text.size() && text[at] == '?') {
        // Whatever follows '#' is never stored, which is why a resolved reference carries no
        // fragment.
        const size_t end = std::min(text.find('#', at), text.size());
        parts.hasQuery = true;
        parts.query = text.substr(at + 1, end - at - 1);
    }
    return parts;
}

// Drops the last segment of out, with the '/' before it.
void dropLastSegment(std::string &out) {
    // With no '/' in out, out is emptied. "/a/b" becomes "/a".
    const size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
}

// The path with its "." and ".." segments worked out; a ".." above the top stays at the top.
std::string removeDotSegments(const std::string &in) {
    // The input is consumed prefix by prefix. For "/a/b/../c", "/a" and "/b" are copied, "/../"
    // drops "/b" and leaves "/c" to read, and the result is "/a/c".
    std::string out;
    size_t i = 0;
    const size_t size = in.size();
    auto restIs = [&](const char *text) { return in.compare(i, std::string::npos, text) == 0; };
    auto restStarts = [&](const char *text) { return in.compare(i, std::strlen(text), text) == 0; };
    while (i < size) {
        // Leading "../" and "./" are skipped with no output, and this is how a ".." above the top
        // stays at the top.
        if (restStarts("../")) {
            i += 3;
        } else if (restStarts("./")) {
            i += 2;
        } else if (restStarts("/./")) {
            i += 2; // the '/' that follows stays
        } else if (restIs("/.")) {
            out += '/';
            break;
        } else if (restStarts("/../")) {
            i += 3;
            dropLastSegment(out);
        } else if (restIs("/..")) {
            dropLastSegment(out);
            out += '/';
            break;
        } else if (restIs(".") || restIs("..")) {
            break;
        } else {
            // The next segment moves over whole, with the '/' before it.
            const size_t end = std::min(in.find('/', in[i] == '/' ? i + 1 : i), size);
            out.append(in, i, end - i);
            i = end;
        }
    }
    return out;
}

} // namespace

std::string CUrl::resolveReference(const std::string &base, const std::string &reference) {
    const ReferenceParts from = splitReference(base);
    const ReferenceParts to = splitReference(reference);
    ReferenceParts result;
    if (to.hasScheme) {
        result = to;
        result.path = removeDotSegments(to.path);
    } else {
        result.hasScheme = from.hasScheme;
        result.scheme = from.scheme;
        if (to.hasAuthority) {
            result.hasAuthority = true;
            result.authority = to.authority;
            result.path = removeDotSegments(to.path);
            result.hasQuery = to.hasQuery;
            result.query = to.query;
        } else {
            result.hasAuthority = from.hasAuthority;
            result.authority = from.authority;
            if (to.path.empty()) {
                result.path = from.path;
                result.hasQuery = to.hasQuery || from.hasQuery;
                result.query = to.hasQuery ? to.query : from.query;
            } else {
                if (to.path[0] == '/') {
                    result.path = removeDotSegments(to.path);
                } else if (from.hasAuthority && from.path.empty()) {
                    result.path = removeDotSegments("/" + to.path);
                } else {
                    // The directory is the base path up to and including its last '/'. A base path
                    // with no '/' gives "", and the reference path is then used alone.
                    const size_t slash = from.path.rfind('/');
                    const std::string directory =
                        slash == std::string::npos ? std::string() : from.path.substr(0, slash + 1);
                    result.path = removeDotSegments(directory + to.path);
                }
                result.hasQuery = to.hasQuery;
                result.query = to.query;
            }
        }
    }
    // Separators are added back only for the parts that are present, and no fragment is written.
    std::string text;
    if (result.hasScheme)
        text += result.scheme + ":";
    if (result.hasAuthority)
        text += "//" + result.authority;
    text += result.path;
    if (result.hasQuery)
        text += "?" + result.query;
    return text;
}

} // namespace veltane
