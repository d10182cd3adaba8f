// The HTTP client's requests and its incremental reading of answers.
#include "net/HttpSocket.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "net/HttpLimits.h"
#include "net/Url.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/NetConnection.h"
#include "platform/Numbers.h"
#include "platform/OsPath.h"
#include "resource/FileSystem.h"

namespace veltane {

namespace {

bool hasLineBreak(const std::string &text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

std::string toLowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A whole signed decimal number that fits 32 bits, blanks around it allowed.
bool parseWholeDecimal(const std::string &text, int32_t &value) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-'))
        negative = text[begin++] == '-';
    if (begin == end)
        return false;
    int64_t magnitude = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > int64_t{INT32_MAX} + 1)
            return false;
    }
    if (!negative && magnitude > INT32_MAX)
        return false;
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// The host as it stands in a URL or a Host header: an IPv6 address in brackets.
std::string hostInUrl(const std::string &host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The end of the line that starts the search: the CR of a CR LF, or npos when the CR is
// missing or not followed by LF.
size_t findLineEnd(const std::string &text, size_t from) {
    const size_t cr = text.find('\r', from);
    if (cr == std::string::npos || cr + 1 >= text.size() || text[cr + 1] != '\n')
        return std::string::npos;
    return cr;
}

// A chunked body's buffer starts at this many bytes (or as many as its first bytes need) and
// grows by this factor whenever a chunk's data does not fit.
constexpr uint64_t kFirstChunkedBodyBytes = 4096;
constexpr uint64_t kChunkedBodyGrowth = 4;

} // namespace

CHttpSocket::CHttpSocket(const std::string &host, uint16_t port)
    : CClientSocket(host, port), fileNameCodePage(getCharsetCode()) {}

CHttpSocket::CHttpSocket(const std::string &host, uint16_t port,
                         std::unique_ptr<platform::INetConnection> connection)
    : CClientSocket(host, port, std::move(connection)), fileNameCodePage(getCharsetCode()) {}

CHttpSocket::~CHttpSocket() {
    reset(false);
}

bool CHttpSocket::sendRequest(const std::string &path, const void *body, int32_t bodyLength) {
    redirects = 0;
    return queueRequest(path, body, bodyLength);
}

bool CHttpSocket::queueRequest(const std::string &path, const void *body, int32_t bodyLength) {
    std::string target = path;
    if (target.empty() || target[0] != '/')
        target.insert(0, 1, '/');
    // The fragment belongs to the reader of the page, never to the server.
    const size_t hash = target.find('#');
    if (hash != std::string::npos)
        target.resize(hash);
    bool lineBreak = hasLineBreak(target) || hasLineBreak(host) || hasLineBreak(userAgent);
    for (const auto &header : requestHeaders)
        lineBreak = lineBreak || hasLineBreak(header.first) || hasLineBreak(header.second);
    if (lineBreak) {
        setFailure(SITE_LINE_BREAK, 0);
        return true;
    }
    if (bodyLength < 0)
        bodyLength = 0;
    const std::string hostValue = hostInUrl(host);
    std::string head = std::string(body ? "POST " : "GET ") + target + " HTTP/1.1\r\nHost: " + hostValue +
                       "\r\nUser-Agent: " + userAgent +
                       "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n";
    if (body)
        head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    for (const auto &header : requestHeaders)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    const size_t total = head.size() + (body ? static_cast<size_t>(bodyLength) : 0);
    if (total > static_cast<size_t>(INT32_MAX)) {
        setFailure(SITE_OVER_LIMIT, 0);
        return true;
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[total]);
    std::memcpy(buffer.get(), head.data(), head.size());
    if (body && bodyLength > 0)
        std::memcpy(buffer.get() + head.size(), body, static_cast<size_t>(bodyLength));
    requestTarget = target;
    if (send(std::move(buffer), static_cast<int32_t>(total)))
        return true;
    requestWasPost = body != nullptr;
    return false;
}

bool CHttpSocket::request(const std::string &path, const void *body, int32_t bodyLength,
                          std::unique_ptr<char[]> &outBody, int32_t *outLength) {
    if (sendRequest(path, body, bodyLength))
        return true;
    return awaitResponse(outBody, outLength);
}

bool CHttpSocket::awaitResponse(std::unique_ptr<char[]> &outBody, int32_t *outLength) {
    const uint32_t start = platform::getTimeMs();
    auto timedOut = [this, start] {
        if (platform::getTimeMs() - start < syncTimeoutMs)
            return false;
        // Given up: nothing of this request may reach the next one on this connection.
        clearSendQueue();
        close();
        reset(false);
        setFailure(SITE_TIME_OUT, 0);
        return true;
    };
    while (pendingSendBytes() != 0) {
        if (timedOut())
            return true;
        platform::sleepMs(1);
        if (process())
            return true;
    }
    const bool download = !downloadFile.empty();
    outBody.reset();
    platform::sleepMs(1);
    for (;;) {
        if (receiveResponse(outBody, outLength))
            return true;
        if (download ? downloadFile.empty() : outBody != nullptr)
            return false;
        if (timedOut())
            return true;
        platform::sleepMs(1);
    }
}

bool CHttpSocket::fail(int32_t site) {
    setFailure(site, 0);
    reset(false);
    return true;
}

bool CHttpSocket::receiveResponse(std::unique_ptr<char[]> &outBody, int32_t *outLength) {
    if (responseState == IDLE) {
        reset(false);
        responseState = HEADER;
    }
    // The request of a redirect goes out first.
    if (pendingSendBytes() != 0) {
        if (process()) {
            reset(false);
            return true;
        }
        if (pendingSendBytes() != 0)
            return false;
    }
    // A chunked body in memory comes about a chunk to a receive (see receiveChunk): one call
    // goes on while chunks keep coming, up to as much as one receive of a piece may take.
    uint64_t taken = 0;
    for (;;) {
        uint32_t received = 0;
        if (needMoreData || remaining == 0) {
            const int32_t site = receiveMore(received);
            if (site > 0)
                return fail(site);
            if (site < 0) {
                reset(false);
                return true;
            }
        }
        if (advance(outBody, outLength))
            return true;
        taken += received;
        if (received == 0 || remaining != 0 || !readingChunksIntoMemory() || taken >= kChunkedBytesPerCall)
            return false;
    }
}

bool CHttpSocket::readingChunksIntoMemory() const {
    return downloadFile.empty() &&
           (responseState == CHUNK_SIZE || responseState == CHUNK_DATA || responseState == CHUNK_END);
}

int32_t CHttpSocket::receiveMore(uint32_t &received) {
    // Every answer read here says where it ends (a length, the last chunk, or no body at all),
    // so a close before that end cut it short (SITE_PEER_CLOSED): what came is not the answer,
    // and a download keeps the file it was to replace.
    if (downloadFile.empty() && responseState == BODY && memoryBody) {
        // Never more than the body, so what follows it on the connection stays for the next
        // answer.
        return receiveIntoBody(static_cast<uint32_t>(contentLength) - receivedCount, received);
    }
    if (readingChunksIntoMemory())
        return receiveChunk(received);
    // The header, and the body of a download.
    std::unique_ptr<char[]> piece;
    int32_t length = 0;
    if (receive(piece, &length))
        return -1;
    if (getConnectionState() == NOT_CONNECTED)
        return SITE_PEER_CLOSED;
    if (piece) {
        // What came before is read (copied into the header or the body, or written out).
        receivedPiece = std::move(piece);
        current = receivedPiece.get();
        remaining = static_cast<uint32_t>(length);
        received = remaining;
        needMoreData = false;
    }
    return 0;
}

int32_t CHttpSocket::receiveChunk(uint32_t &received) {
    // A chunk's data is received straight behind the body's bytes, with a little of what
    // follows it (up to kFramingBufferBytes more): its line end, the next size line and the
    // start of the next chunk's data, which advance parses there and moves down onto the
    // body's end while it is still in the cache. Chunk data that finds less room than it needs
    // (up to 4 KiB) makes the buffer grow first, so that receives stay large. Framing that a
    // receive ended in goes to framingBuffer: the buffer does not grow for it, as the body may
    // end there.
    char *target = framingBuffer;
    uint32_t capacity = kFramingBufferBytes;
    if (responseState == CHUNK_DATA) {
        const uint32_t missing = static_cast<uint32_t>(chunkSize) - receivedCount;
        const uint64_t wanted =
            std::min<uint64_t>(bodyBytes + std::min(missing, kFramingBufferBytes), kMaxHttpBodyBytes);
        if (growMemoryBody(wanted))
            return SITE_OVER_LIMIT;
        // Once the body is at its cap there is no room: what comes goes to framingBuffer, where
        // takeBody refuses a byte more.
        const uint64_t room = memoryCapacity - bodyBytes;
        if (room != 0) {
            target = memoryBody.get() + bodyBytes;
            capacity =
                static_cast<uint32_t>(std::min<uint64_t>(room, uint64_t{missing} + kFramingBufferBytes));
        }
    }
    int32_t count = 0;
    if (receiveInto(target, static_cast<int32_t>(capacity), count))
        return -1;
    if (getConnectionState() == NOT_CONNECTED)
        return SITE_PEER_CLOSED;
    current = target;
    remaining = static_cast<uint32_t>(count);
    received = remaining;
    needMoreData = count == 0;
    return 0;
}

int32_t CHttpSocket::receiveIntoBody(uint32_t wanted, uint32_t &received) {
    int32_t count = 0;
    if (receiveInto(memoryBody.get() + bodyBytes, static_cast<int32_t>(wanted), count))
        return -1;
    if (getConnectionState() == NOT_CONNECTED)
        return SITE_PEER_CLOSED;
    if (count != 0) {
        received = static_cast<uint32_t>(count);
        receivedCount += received;
        bodyBytes += received;
        endBodyPart();
        needMoreData = false;
    }
    return 0;
}

bool CHttpSocket::advance(std::unique_ptr<char[]> &outBody, int32_t *outLength) {
    for (;;) {
        if (responseState == COMPLETE)
            return complete(outBody, outLength);
        if (remaining == 0) {
            needMoreData = true;
            return false;
        }
        int32_t site = 0;
        switch (responseState) {
        case HEADER:
            if (!collectHeader(site))
                break;
            site = parseHeader();
            if (site != 0)
                break;
            if (statusCode >= 100 && statusCode < 200) {
                // An interim answer (100 Continue and the like): the final one follows.
                headerText.clear();
                responseHeaders.clear();
                break;
            }
            site = startBody();
            if (site == -1)
                return false; // a redirect went out; its answer comes on later calls
            break;
        case BODY:
            site = takeBody(static_cast<uint32_t>(contentLength), SITE_STORE_BODY_PART, SITE_STORE_BODY);
            if (site == 0)
                endBodyPart();
            break;
        case CHUNK_SIZE:
            while (remaining != 0) {
                const char c = *current++;
                --remaining;
                chunkSizeLine.push_back(c);
                if (chunkSizeLine.size() > kMaxHttpLineBytes) {
                    site = SITE_OVER_LIMIT;
                    break;
                }
                if (scanLineEnd(c)) {
                    // Hexadecimal up to the first other character (";" starts an extension).
                    chunkSize = strtol32(chunkSizeLine.c_str(), nullptr, 16);
                    chunkSizeLine.clear();
                    if (chunkSize < 0) {
                        site = SITE_NEGATIVE_CHUNK;
                        break;
                    }
                    receivedCount = 0;
                    responseState = CHUNK_DATA;
                    break;
                }
            }
            break;
        case CHUNK_DATA:
            site = takeBody(static_cast<uint32_t>(chunkSize), SITE_STORE_CHUNK_PART, SITE_STORE_CHUNK);
            if (site == 0)
                endBodyPart();
            break;
        case CHUNK_END:
            while (remaining != 0) {
                const char c = *current++;
                --remaining;
                if (scanLineEnd(c)) {
                    if (chunkSize != 0) {
                        receivedCount = 0;
                        chunkSize = 0;
                        lineScanner = 2;
                        responseState = CHUNK_SIZE;
                    } else {
                        // The last chunk; trailer fields are not read.
                        responseState = COMPLETE;
                    }
                    break;
                }
            }
            break;
        default:
            return fail(SITE_STATUS_LINE);
        }
        if (site > 0)
            return fail(site);
        if (site < 0)
            return true; // the redirect's own request failed; its site stands
    }
}

bool CHttpSocket::collectHeader(int32_t &site) {
    if (headerText.empty()) {
        lineScanner = 4;
        headerLineStart = 0;
    }
    while (remaining != 0) {
        const char c = *current++;
        --remaining;
        headerText.push_back(c);
        if (c == '\n')
            headerLineStart = headerText.size();
        if (headerText.size() - headerLineStart > kMaxHttpLineBytes ||
            headerText.size() > kMaxHttpHeaderBytes) {
            site = SITE_OVER_LIMIT;
            return false;
        }
        // 4 -> 3 on CR, 3 -> 2 on LF, 2 -> 1 on CR, 1 -> 0 on LF; anything else back to 4.
        if (lineScanner == 4)
            lineScanner = c == '\r' ? 3 : 4;
        else if (lineScanner == 3)
            lineScanner = c == '\n' ? 2 : 4;
        else if (lineScanner == 2)
            lineScanner = c == '\r' ? 1 : 4;
        else if (lineScanner == 1)
            lineScanner = c == '\n' ? 0 : 4;
        if (lineScanner == 0)
            return true;
    }
    return false;
}

int32_t CHttpSocket::parseHeader() {
    const std::string &text = headerText;
    const size_t space = text.find(' ');
    if (space == std::string::npos)
        return SITE_STATUS_LINE;
    statusCode = atoi32(text.c_str() + space + 1);
    const size_t statusEnd = findLineEnd(text, space);
    if (statusEnd == std::string::npos)
        return SITE_STATUS_LINE;
    size_t position = statusEnd + 2;
    for (;;) {
        const size_t colon = text.find(':', position);
        if (colon == std::string::npos)
            break;
        const std::string name = toLowerAscii(text.substr(position, colon - position));
        if (name.empty())
            return SITE_HEADER_NAME;
        size_t valueStart = colon + 1;
        while (valueStart < text.size() && isBlank(text[valueStart]))
            ++valueStart;
        size_t lineEnd = findLineEnd(text, valueStart);
        if (lineEnd == std::string::npos)
            return SITE_HEADER_VALUE;
        // Repeated names are joined without a separator.
        std::string &value = responseHeaders[name];
        value.append(text, valueStart, lineEnd - valueStart);
        position = lineEnd + 2;
        // Continuation lines begin with a blank.
        while (position < text.size() && isBlank(text[position])) {
            size_t start = position;
            while (start < text.size() && isBlank(text[start]))
                ++start;
            lineEnd = findLineEnd(text, start);
            if (lineEnd == std::string::npos)
                return SITE_HEADER_VALUE;
            value.append(text, start, lineEnd - start);
            position = lineEnd + 2;
        }
    }
    return 0;
}

int32_t CHttpSocket::startBody() {
    const auto location = responseHeaders.find("location");
    if (!requestWasPost && location != responseHeaders.end() &&
        (statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307))
        return followRedirect(location->second);
    // These answers never have a body, whatever their headers say.
    if (statusCode == 204 || statusCode == 304) {
        responseState = COMPLETE;
        return 0;
    }
    const auto length = responseHeaders.find("content-length");
    if (length != responseHeaders.end()) {
        int32_t value = 0;
        if (!parseWholeDecimal(length->second, value))
            return SITE_BAD_LENGTH;
        if (downloadFile.empty() && value > 0 && static_cast<uint32_t>(value) > kMaxHttpBodyBytes)
            return SITE_OVER_LIMIT;
        contentLength = value;
        receivedCount = 0;
        responseState = value > 0 ? BODY : COMPLETE;
        if (downloadFile.empty() && value > 0) {
            memoryBody.reset(new (std::nothrow) char[static_cast<size_t>(value) + 1]);
            if (!memoryBody)
                return SITE_OVER_LIMIT;
            memoryCapacity = static_cast<uint32_t>(value);
        }
        return 0;
    }
    const auto encoding = responseHeaders.find("transfer-encoding");
    if (encoding != responseHeaders.end()) {
        if (encoding->second != "chunked")
            return SITE_TRANSFER_ENCODING;
        lineScanner = 2;
        responseState = CHUNK_SIZE;
        return 0;
    }
    return SITE_NO_BODY_LENGTH;
}

int32_t CHttpSocket::followRedirect(const std::string &location) {
    if (redirects >= kMaxRedirects)
        return SITE_TOO_MANY_REDIRECTS;
    // A relative Location ("/path", "page.html", "//host/path") means a place on the page
    // that was asked for.
    const std::string requestUrl = std::string(isSecure() ? "https://" : "http://") + hostInUrl(host) + ":" +
                                   std::to_string(port) + requestTarget;
    const CUrl url(CUrl::resolveReference(requestUrl, location));
    if (!url.hasHttpScheme())
        return SITE_UNSUPPORTED_SCHEME;
    const bool nextSecure = url.isSecure();
    // Once encrypted, always encrypted.
    if (isSecure() && !nextSecure)
        return SITE_REFUSED_REDIRECT;
    const int32_t nextPortNumber = url.getPort();
    if (nextPortNumber < 0)
        return SITE_BAD_PORT;
    ++redirects;
    const uint16_t nextPort = nextPortNumber != 0 ? static_cast<uint16_t>(nextPortNumber)
                                                  : static_cast<uint16_t>(nextSecure ? 443 : 80);
    // Credentials stay with the server they were meant for.
    if (toLowerAscii(url.getHost()) != toLowerAscii(host) || nextPort != port || nextSecure != isSecure()) {
        for (auto it = requestHeaders.begin(); it != requestHeaders.end();) {
            const std::string name = toLowerAscii(it->first);
            it = name == "authorization" || name == "cookie" ? requestHeaders.erase(it) : std::next(it);
        }
    }
    reset(false);
    close();
    host = url.getHost();
    port = nextPort;
    setSecure(nextSecure);
    if (queueRequest(url.getRequestPath(), nullptr, 0))
        return -2;
    return -1;
}

int32_t CHttpSocket::takeBody(uint32_t target, int32_t partSite, int32_t wholeSite) {
    const uint32_t missing = target > receivedCount ? target - receivedCount : 0;
    const bool partOfPiece = remaining > missing;
    const uint32_t count = partOfPiece ? missing : remaining;
    if (downloadFile.empty() && bodyBytes + count > kMaxHttpBodyBytes)
        return SITE_OVER_LIMIT;
    // A body in memory fails to store only when its buffer cannot grow.
    if (count != 0 && storeBody(current, count))
        return !downloadFile.empty() ? (partOfPiece ? partSite : wholeSite) : SITE_OVER_LIMIT;
    current += count;
    remaining -= count;
    receivedCount += count;
    return 0;
}

void CHttpSocket::endBodyPart() {
    if (responseState == BODY && receivedCount >= static_cast<uint32_t>(contentLength)) {
        responseState = COMPLETE;
    } else if (responseState == CHUNK_DATA && receivedCount >= static_cast<uint32_t>(chunkSize)) {
        lineScanner = 2;
        responseState = CHUNK_END;
    }
}

bool CHttpSocket::scanLineEnd(char c) {
    // 2 -> 1 on CR, 1 -> 0 on LF (anything else from 1 goes back to 2).
    if (lineScanner == 2) {
        if (c == '\r')
            lineScanner = 1;
    } else if (lineScanner == 1) {
        lineScanner = c == '\n' ? 0 : 2;
    }
    return lineScanner == 0;
}

bool CHttpSocket::complete(std::unique_ptr<char[]> &outBody, int32_t *outLength) {
    if (!downloadFile.empty()) {
        if (!download)
            return fail(SITE_EMPTY_DOWNLOAD);
        const long size = std::ftell(download->getStream());
        const bool failed = download->commit();
        download.reset();
        if (failed)
            return fail(SITE_STORE_BODY);
        if (outLength)
            *outLength = size < 0 ? 0 : static_cast<int32_t>(std::min<long>(size, INT32_MAX));
        downloadFile.clear();
    } else {
        // The buffer received into is the one handed out; an answer without a body byte
        // gets an empty one.
        if (!memoryBody) {
            memoryBody.reset(new char[1]);
            memoryCapacity = 0;
        }
        // What followed the answer in the same receive is the next answer's: it moves out of
        // the buffer handed out.
        const std::less_equal<const char *> notAfter;
        if (remaining != 0 && notAfter(memoryBody.get(), current) &&
            notAfter(current, memoryBody.get() + memoryCapacity)) {
            std::unique_ptr<char[]> next(new char[remaining]);
            std::memcpy(next.get(), current, remaining);
            receivedPiece = std::move(next);
            current = receivedPiece.get();
        }
        memoryBody[bodyBytes] = 0;
        outBody = std::move(memoryBody);
        if (outLength)
            *outLength = static_cast<int32_t>(bodyBytes);
    }
    const auto connection = responseHeaders.find("connection");
    if (connection != responseHeaders.end() && toLowerAscii(connection->second) == "close")
        close();
    reset(true);
    return false;
}

void CHttpSocket::reset(bool keepNewest) {
    // An unfinished download leaves the file it was to replace as it was.
    download.reset();
    responseState = keepNewest ? HEADER : IDLE;
    headerText.clear();
    headerLineStart = 0;
    responseHeaders.clear();
    chunkSizeLine.clear();
    memoryBody.reset();
    memoryCapacity = 0;
    bodyBytes = 0;
    contentLength = 0;
    receivedCount = 0;
    chunkSize = 0;
    if (!keepNewest) {
        // What is left to read lies in receivedPiece or framingBuffer; both stay otherwise.
        receivedPiece.reset();
        needMoreData = true;
        current = nullptr;
        remaining = 0;
    }
}

bool CHttpSocket::storeBody(const char *data, uint32_t length) {
    if (!downloadFile.empty()) {
        // A new file of our own beside the target: an older file or a link of that name is never
        // written through, and one left by a crash goes when a file of that name is next written.
        if (!download) {
            if (downloadFolder.empty()) {
                download = createReplacingFile(downloadFile, fileNameCodePage);
            } else {
                platform::WriteRefusal refusal;
                download = platform::CReplacingFile::open(
                    downloadFolder, platform::toOsRelativePath(downloadFile, fileNameCodePage),
                    platform::CReplacingFile::kRefuseLinkedTarget, refusal);
            }
            if (!download)
                return true;
        }
        return length != 0 && std::fwrite(data, 1, length, download->getStream()) != length;
    }
    // Bytes received behind the body lie within its room, so growing (which would move
    // them) is only ever for bytes from elsewhere.
    if (bodyBytes + length > memoryCapacity && growMemoryBody(bodyBytes + length))
        return true;
    char *const end = memoryBody.get() + bodyBytes;
    if (data != end)
        std::memmove(end, data, length);
    bodyBytes += length;
    return false;
}

bool CHttpSocket::growMemoryBody(uint64_t needed) {
    if (needed <= memoryCapacity)
        return false;
    if (needed > kMaxHttpBodyBytes)
        return true;
    // Each growth copies the body so far into fresh memory. Growing fourfold, the copies come
    // to a third of the body at best and four thirds at worst (doubling: once to twice the
    // body), and room that is never written takes address space only, not memory.
    uint64_t capacity =
        std::max<uint64_t>(kFirstChunkedBodyBytes, uint64_t{memoryCapacity} * kChunkedBodyGrowth);
    capacity = std::min<uint64_t>(std::max(capacity, needed), kMaxHttpBodyBytes);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity + 1]);
    if (!grown)
        return true;
    if (bodyBytes != 0)
        std::memcpy(grown.get(), memoryBody.get(), bodyBytes);
    memoryBody = std::move(grown);
    memoryCapacity = static_cast<uint32_t>(capacity);
    return false;
}

std::shared_ptr<CHttpSocket> makeSharedHttpSocket(const std::string &host, uint16_t port, bool secure) {
    auto socket =
        std::make_shared<CHttpSocket>(host, port != 0 ? port : static_cast<uint16_t>(secure ? 443 : 80));
    socket->setSecure(secure);
    return socket;
}

} // namespace veltane
