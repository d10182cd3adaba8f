// Fuzzes URL splitting and the resolution of references: the first byte picks the character
// set the path is cleaned in (Shift_JIS when it is odd) and where the rest is cut in two, a
// base and a reference. Both are split as URLs, and the reference is resolved against the
// base. The rules checked:
// - a port is in range or refused: never a number a 16-bit port would wrap;
// - a path once cleaned is clean: cleaning it again changes nothing;
// - the request target is path, query and fragment as split;
// - a resolved URL holds no fragment;
// - a base with a scheme, resolved against nothing, is clean: cleaning it again changes
//   nothing; and a URL resolved against it reads back as itself: resolving it against
//   nothing, or the empty reference against it, gives it unchanged;
// - a URL resolved against a base with a scheme and host stands alone: resolving it against
//   any base gives it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/Url.h"
#include "platform/Charset.h"

using namespace veltane;

namespace {

void checkSplit(const std::string &text) {
    const CUrl url(text);
    const int port = url.getPort();
    if (port < -1 || port > 65535)
        __builtin_trap();
    if (url.normalizePath(url.getPath()) != url.getPath())
        __builtin_trap();
    if (url.getRequestPath() != url.getPath() + url.getQuery() + url.getFragment())
        __builtin_trap();
    if (url.isSecure() && !url.hasHttpScheme())
        __builtin_trap();
}

// Whether the text begins with a scheme and its ':' (a letter, then letters, digits, '+', '-'
// or '.').
bool startsWithScheme(const std::string &text) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !isLetter(text[0]))
        return false;
    for (char c : text) {
        if (c == ':')
            return true;
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    setCharsetCode((data[0] & 1) != 0 ? CHARSET_SHIFT_JIS : CHARSET_UTF8);
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t cut = rest.empty() ? 0 : (data[0] >> 1) % (rest.size() + 1);
    const std::string base = rest.substr(0, cut);
    const std::string reference = rest.substr(cut);
    checkSplit(base);
    checkSplit(reference);

    // A base is an absolute URL that was itself resolved (the request's own URL): resolving
    // against nothing cleans one that is not. Without a scheme a text is no base: a colon in
    // its first segment would read as one.
    const std::string cleanBase = CUrl::resolveReference(std::string(), base);
    const std::string resolved = CUrl::resolveReference(cleanBase, reference);
    checkSplit(resolved);
    if (resolved.find('#') != std::string::npos)
        __builtin_trap();
    if (startsWithScheme(base)) {
        if (CUrl::resolveReference(std::string(), cleanBase) != cleanBase)
            __builtin_trap();
        if (CUrl::resolveReference(resolved, std::string()) != resolved)
            __builtin_trap();
        if (CUrl::resolveReference(std::string(), resolved) != resolved)
            __builtin_trap();
    }
    // Read against a base with a scheme and host, as the HTTP client reads a redirect.
    const std::string fromRequest = CUrl::resolveReference("http://example.test:8080/a/b?q", reference);
    checkSplit(fromRequest);
    if (CUrl::resolveReference(base, fromRequest) != fromRequest)
        __builtin_trap();
    return 0;
}
