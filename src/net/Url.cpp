// Splitting URLs and cleaning their paths.
#include "net/Url.h"

#include "platform/Charset.h"
#include "platform/Numbers.h"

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
    const std::string hostPart =
        text.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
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
        const size_t colon = hostPart.find(':');
        host = hostPart.substr(0, colon);
        if (colon != std::string::npos)
            port = hostPart.substr(colon + 1);
    }

    std::string pathText;
    if (hostEnd != std::string::npos) {
        if (text[hostEnd] == '#') {
            fragment = text.substr(hostEnd);
        } else {
            const size_t question = text.find('?', hostEnd);
            if (question == std::string::npos) {
                const size_t hash = text.find('#', hostEnd);
                pathText =
                    text.substr(hostEnd, hash == std::string::npos ? std::string::npos : hash - hostEnd);
                if (hash != std::string::npos)
                    fragment = text.substr(hash);
            } else {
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
    setPath(normalizePath(pathText));
}

CUrl::~CUrl() = default;

void CUrl::setPath(const std::string &text) {
    path = text;
    parse();
}

int CUrl::getPort() const {
    return port.empty() ? 0 : atoi32(port);
}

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

bool CUrl::isSecure() const {
    return equalsIgnoringAsciiCase(scheme, "https://");
}

bool CUrl::hasHttpScheme() const {
    return equalsIgnoringAsciiCase(scheme, "http://") || isSecure();
}

std::string CUrl::normalizePath(const std::string &text) const {
    std::vector<std::string> kept;
    std::string segment;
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
    if (!segment.empty())
        takeSegment(segment, std::string());
    std::string out;
    for (const std::string &part : kept)
        out += part;
    return out;
}

} // namespace veltane
