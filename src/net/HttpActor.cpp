// Reading HTTP requests a byte at a time across received pieces, and formatting replies.
#include "net/HttpActor.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "net/HttpLimits.h"
#include "platform/Clock.h"

namespace veltane {

namespace {

// Only ASCII capitals change. Bytes outside A–Z, non-ASCII ones included, are kept, and no locale
// is used.
std::string toLowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string withoutLeadingBlanks(const std::string &text) {
    // Only leading spaces and tabs are removed; trailing blanks stay. An all-blank text yields an
    // empty string.
    const size_t start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// A Content-Length value: only decimal digits (surrounding blanks aside), at most the body
// cap. False for anything else, a sign included.
bool parseContentLength(const std::string &text, uint32_t &value) {
    const size_t start = text.find_first_not_of(" \t");
    // Blanks are trimmed only at the two ends. "12 34" fails at the inner space, and an empty or
    // all-blank value fails at once.
    const size_t end = text.find_last_not_of(" \t");
    if (start == std::string::npos)
        return false;
    uint64_t number = 0;
    for (size_t i = start; i <= end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        // The cap is checked after every digit, so the number stays far below the uint64 limit
        // whatever the value's length.
        if (number > kMaxHttpRequestBodyBytes)
            return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

} // namespace

CHttpActor::CHttpActor(platform::SocketHandle socket, const std::string &peerHost)
    : CActor(socket, peerHost) {
    // A new connection is there to send a request: its head's time starts now.
    beginHead();
}

CHttpActor::~CHttpActor() = default;

bool CHttpActor::onReceive(const char *bytes, int32_t length) {
    return parseRequest(bytes, length);
}

bool CHttpActor::isClosing() {
    return false;
}

bool CHttpActor::acceptHead() {
    return true;
}

void CHttpActor::startRequest() {
    body.clear();
    // shrink_to_fit gives back a previous large POST body's capacity, so a kept-alive connection
    // does not hold it while idle.
    body.shrink_to_fit();
    method.clear();
    target.clear();
    version.clear();
    line.clear();
    headerLines.clear();
    headers.clear();
    isPost = false;
    crSeen = false;
    contentLengthKnown = false;
    contentLength = 0;
    headerBytes = 0;
    parseState = PARSE_METHOD;
}

void CHttpActor::collectHeaders() {
    // Names are lower-cased, and a later line with the same name replaces an earlier one.
    // "Content-Length: 5" becomes key "content-length" with value "5". A line without a colon is
    // stored under its whole lower-cased text, with its own text as the value.
    for (const std::string &headerLine : headerLines) {
        const size_t colon = headerLine.find(':');
        if (colon == std::string::npos) {
            headers[toLowerAscii(headerLine)] = withoutLeadingBlanks(headerLine);
            continue;
        }
        headers[toLowerAscii(headerLine.substr(0, colon))] =
            withoutLeadingBlanks(headerLine.substr(colon + 1));
    }
}

bool CHttpActor::takeHeaderByte(char c) {
    // False marks a malformed head. A CR must be followed by LF, a bare LF is refused, and an
    // empty line ends the head.
    if (crSeen) {
        if (c != '\n')
            return false;
        crSeen = false;
        if (line.empty()) {
            collectHeaders();
            endHead();
            // The base accepts every head. A refusal switches to PARSE_REFUSED instead of reading
            // a body.
            if (acceptHead()) {
                parseState = PARSE_BODY;
            } else {
                // The refusal's answer ends the connection: nothing after the head is read,
                // neither a POST's body nor a further request.
                parseState = PARSE_REFUSED;
                finishAfterSending();
            }
            return true;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            // A folded line continues the one before; there must be one.
            if (headerLines.empty())
                return false;
            // A continuation is appended with its leading blanks removed and no separator: "X: a"
            // followed by "  b" gives "X: ab".
            headerLines.back() += withoutLeadingBlanks(line);
            if (headerLines.back().size() > kMaxHttpRequestLineBytes)
                return false;
        } else {
            headerLines.push_back(line);
        }
        line.clear();
        return true;
    }
    if (c == '\r') {
        crSeen = true;
        return true;
    }
    if (c == '\n')
        return false;
    // The line limit applies to each line. headerBytes counts every header byte other than CR and
    // LF across the whole head, against the head limit.
    if (line.size() >= kMaxHttpRequestLineBytes || ++headerBytes > kMaxHttpRequestHeaderBytes)
        return false;
    line += c;
    return true;
}

bool CHttpActor::parseRequest(const char *bytes, int32_t length) {
    // True asks the server to close the connection. The body state is handled before a byte is
    // read, so a head ending on a piece's last byte is dispatched in the same call.
    int32_t i = 0;
    for (;;) {
        if (parseState == PARSE_BODY) {
            if (!isPost) {
                // A GET's head is followed by no body. Any bytes after it begin the next request
                // on the same connection.
                parseState = PARSE_NEW;
                onGet(target);
            } else {
                if (!contentLengthKnown) {
                    auto found = headers.find("content-length");
                    // A POST without a valid Content-Length closes the connection. Because the
                    // parsed value is capped, the reserve is bounded too.
                    if (found == headers.end() || !parseContentLength(found->second, contentLength))
                        return true;
                    contentLengthKnown = true;
                    body.reserve(contentLength);
                }
                const uint32_t missing = contentLength - static_cast<uint32_t>(body.size());
                const uint32_t available = static_cast<uint32_t>(length - i);
                // For example, with Content-Length 10, 4 bytes already held and 20 left in the
                // piece, 6 are taken. The remaining 14 are parsed as the next request.
                const uint32_t taken = missing < available ? missing : available;
                body.append(bytes + i, taken);
                i += static_cast<int32_t>(taken);
                if (body.size() < contentLength)
                    return false;
                parseState = PARSE_NEW;
                const std::string request = target;
                // The body is moved into a local and cleared, so the next request's body starts
                // empty. startRequest runs only on that request's first byte.
                const std::string content = std::move(body);
                body.clear();
                onPost(request, content.c_str(), static_cast<uint32_t>(content.size()));
            }
            // After each dispatched request, a reply backlog over the limit closes the connection.
            // This bounds what pipelined requests can queue.
            if (getQueuedBytes() > kMaxHttpQueuedReplyBytes)
                return true;
            continue;
        }
        // Once refused, every later byte and every later piece is ignored. The finishing flag ends
        // the connection after its queued replies.
        if (parseState == PARSE_REFUSED || i >= length)
            return false;
        const char c = bytes[i++];
        // A 0 byte drops the rest of the piece without closing. The parse state is kept for the
        // next piece.
        if (c == '\0')
            return false;
        if (parseState == PARSE_NEW) {
            // The head's time runs from its first byte (from the connection's start for the
            // first request).
            startRequest();
            beginHead();
        }
        switch (parseState) {
        case PARSE_METHOD:
            if (c == ' ') {
                // Methods match regardless of case, so "get" is taken as GET. Any other method
                // closes the connection.
                for (char &letter : method)
                    if (letter >= 'a' && letter <= 'z')
                        letter = static_cast<char>(letter - 'a' + 'A');
                if (method == "GET")
                    isPost = false;
                else if (method == "POST")
                    isPost = true;
                else
                    return true;
                parseState = PARSE_TARGET;
            } else {
                if (method.size() >= kMaxHttpRequestLineBytes)
                    return true;
                method += c;
            }
            break;
        case PARSE_TARGET:
            if (c == ' ') {
                parseState = PARSE_VERSION;
            } else {
                if (c == '\r' || c == '\n' || target.size() >= kMaxHttpRequestLineBytes)
                    return true;
                target += c;
            }
            break;
        case PARSE_VERSION:
            // The version text is not checked beyond its length and its CRLF ending.
            if (crSeen) {
                if (c != '\n')
                    return true;
                crSeen = false;
                parseState = PARSE_HEADERS;
            } else if (c == '\r') {
                crSeen = true;
            } else {
                if (c == '\n' || version.size() >= kMaxHttpRequestLineBytes)
                    return true;
                version += c;
            }
            break;
        case PARSE_HEADERS:
            if (!takeHeaderByte(c))
                return true;
            break;
        default:
            // PARSE_NEW never reaches the switch, since startRequest replaced it just above. Any
            // other unexpected state closes the connection.
            return true;
        }
    }
}

std::string CHttpActor::formatResponseHead(const std::string &status, uint32_t length, bool keepAlive,
                                           const std::map<std::string, std::string> &headers, int64_t now) {
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Caller headers come out in the map's sorted order. text/html is added unless some name
    // equals content-type regardless of case. Connection and Content-Length are always written by
    // this function.
    std::string headerText;
    bool hasContentType = false;
    for (const auto &header : headers) {
        headerText += header.first + ": " + header.second + "\r\n";
        hasContentType = hasContentType || toLowerAscii(header.first) == "content-type";
    }
    if (!hasContentType)
        headerText += "Content-Type: text/html\r\n";
    std::tm fields{};
    platform::toUtcTime(now, fields);
    // Out-of-range weekday or month fields fall back to index 0, so the name tables are never
    // indexed outside their bounds.
    const int day = fields.tm_wday >= 0 && fields.tm_wday < 7 ? fields.tm_wday : 0;
    const int month = fields.tm_mon >= 0 && fields.tm_mon < 12 ? fields.tm_mon : 0;
    char dateLine[128];
    std::snprintf(dateLine, sizeof dateLine, "Date: %s, %02d %s %d %d:%02d:%02d GMT\r\n", kDays[day],
                  fields.tm_mday, kMonths[month], fields.tm_year + 1900, fields.tm_hour, fields.tm_min,
                  fields.tm_sec);
    return "HTTP/1.1 " + status + "\r\n" + dateLine + "Connection: " + (keepAlive ? "Keep-Alive" : "close") +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + headerText + "\r\n";
}

void CHttpActor::reply(const std::string &status, const char *body, uint32_t length, bool keepAlive,
                       const std::map<std::string, std::string> &headers) {
    const std::string head =
        formatResponseHead(status, length, keepAlive, headers, platform::getWallClockSeconds());
    // Head and body go into one buffer, so each reply is a single queue entry. With length 0 the
    // body is not read at all.
    const size_t total = head.size() + length;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[total]);
    std::memcpy(buffer.get(), head.data(), head.size());
    if (length != 0)
        std::memcpy(buffer.get() + head.size(), body, length);
    queueSend(std::move(buffer), static_cast<uint32_t>(total));
}

void CHttpActor::replyPlain(const std::string &status, const char *body, uint32_t length, bool keepAlive) {
    reply(status, body, length, keepAlive, {});
}

void CHttpActor::sendOk(const char *body, uint32_t length) {
    // The reply keeps the connection alive, so further requests may follow on it.
    replyPlain("200 OK", body, length, true);
}

} // namespace veltane
