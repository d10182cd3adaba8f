// A URL split into scheme, host, port, path, query and fragment. The path is the file-name
// part (both '/' and '\' separate) and is cleaned of "." and ".." segments.
#pragma once
#include <string>

#include "resource/FileName.h"

namespace veltane {

class CUrl : public CFileName {
public:
    // Parses any text; a text that is no URL gives empty parts, never a failure.
    explicit CUrl(const std::string &text);
    ~CUrl() override;

    // Everything up to and including "://", "" when there is none.
    const std::string &getScheme() const { return scheme; }
    // The host name or address; an IPv6 literal without its brackets.
    const std::string &getHost() const { return host; }
    // The port text read as a decimal number, 0 when the URL gives none.
    int getPort() const;
    // From the "?" on, "" when there is none.
    const std::string &getQuery() const { return query; }
    // From the "#" on, "" when there is none.
    const std::string &getFragment() const { return fragment; }
    // Path, query and fragment joined: the request target. An empty path gives a target
    // without the leading "/" (the HTTP client adds it); the client leaves out the fragment.
    std::string getRequestPath() const;
    // True for the scheme "https://" in any letter case.
    bool isSecure() const;
    // True for the schemes "http://" and "https://" in any letter case, the only URLs the
    // engine fetches.
    bool hasHttpScheme() const;

    // The path without "." segments, each ".." removing the segment before it, an empty last
    // segment dropped ("/a/./b/../c" -> "/a/c", "/.." -> ""). Multibyte characters of the
    // process-wide character set are kept whole.
    std::string normalizePath(const std::string &text) const;

    // The absolute URL that reference (a link, or a redirect's Location) names when it is
    // read against base, an absolute URL: a reference with a scheme stands alone, one that
    // begins with "//" takes the base's scheme, one that begins with "/" the base's scheme and
    // host, and any other is merged with the base's path (up to its last '/'); "." and ".."
    // segments are removed, the reference's query is kept (an empty reference keeps the
    // base's), and no fragment is kept. Only '/' separates segments here.
    static std::string resolveReference(const std::string &base, const std::string &reference);

private:
    void setPath(const std::string &text);

    std::string scheme;
    std::string host;
    std::string port;
    std::string query;
    std::string fragment;
};

} // namespace veltane
