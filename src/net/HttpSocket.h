// The HTTP/1.1 client: builds GET and POST requests, queues them on its connection and reads
// the answer a piece at a time (status line, headers, a body by length or in chunks,
// redirects, keep-alive) into memory or into a file. Its owners poll it without waiting; the
// synchronous wrappers poll with 1 ms sleeps up to a time-out.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "net/ClientSocket.h"
#include "platform/ReplacingFile.h"

namespace veltane {

class CHttpSocket : public CClientSocket {
public:
    // Failure sites of the HTTP layer, each with socket error 0.
    enum : int32_t {
        SITE_PEER_CLOSED = 165,        // the peer closed before the response was complete
        SITE_STATUS_LINE = 235,        // the status line does not end with CR LF
        SITE_HEADER_NAME = 255,        // a header line with an empty name
        SITE_HEADER_VALUE = 269,       // a header value not ended by CR LF
        SITE_TRANSFER_ENCODING = 323,  // a Transfer-Encoding other than "chunked"
        SITE_NO_BODY_LENGTH = 333,     // neither Content-Length nor Transfer-Encoding
        SITE_STORE_BODY_PART = 353,    // storing part of a piece of a body by length
        SITE_STORE_BODY = 368,         // storing a whole piece of a body by length
        SITE_STORE_CHUNK_PART = 426,   // storing part of a piece of a chunk
        SITE_STORE_CHUNK = 441,        // storing a whole piece of a chunk
        SITE_EMPTY_DOWNLOAD = 522,     // a download ended without any body byte
        SITE_TOO_MANY_REDIRECTS = 604, // more than kMaxRedirects redirects
        SITE_REFUSED_REDIRECT = 605,   // a redirect from https to another scheme
        SITE_LINE_BREAK = 606,         // CR or LF in the path, a header name or value
        SITE_TIME_OUT = 607,           // the synchronous request ran out of time
        SITE_OVER_LIMIT = 608,         // a line, the header or a body over its cap
        SITE_NEGATIVE_CHUNK = 609,     // a negative chunk size
        SITE_BAD_LENGTH = 610,         // a Content-Length that is not a whole decimal number
        SITE_UNSUPPORTED_SCHEME = 612, // a URL (or where a redirect leads) not http:// or https://
        SITE_BAD_PORT = 613,           // a URL's (or a redirect's) port not a number from 1 to 65535
    };
    // Response states.
    enum : int32_t {
        IDLE = 0,
        HEADER = 1,
        BODY = 2,
        CHUNK_SIZE = 3,
        CHUNK_DATA = 4,
        CHUNK_END = 5,
        COMPLETE = 6
    };
    static constexpr int kMaxRedirects = 10;
    // What one call takes of a chunked body in memory (its share), about as much as one
    // receive of a piece may (ClientSocket): a peer that sends fast never holds a frame long.
    static constexpr uint32_t kChunkedBytesPerCall = 4u << 20;
    static constexpr uint32_t kDefaultSyncTimeoutMs = 30000;

    CHttpSocket(const std::string &host, uint16_t port);
    CHttpSocket(const std::string &host, uint16_t port, std::unique_ptr<platform::INetConnection> connection);
    // Deletes an unfinished download.
    ~CHttpSocket() override;

    // The character-set code of the download file's name (the process-wide one at first).
    virtual int32_t getFileNameCodePage() const { return fileNameCodePage; }
    virtual void setFileNameCodePage(int32_t code) { fileNameCodePage = code; }

    // Synchronous GET or POST: send, then read the whole answer, sleeping 1 ms between polls.
    // Fails with SITE_TIME_OUT when the answer has not come within the time-out. body
    // receives the answer in memory (followed by a 0 byte; untouched for a download) and
    // *length its size (for a download the file's size). True on failure.
    virtual bool request(const std::string &path, const void *body, int32_t bodyLength,
                         std::unique_ptr<char[]> &outBody, int32_t *outLength);
    virtual bool getSync(const std::string &path, std::unique_ptr<char[]> &outBody, int32_t *outLength) {
        return request(path, nullptr, 0, outBody, outLength);
    }
    virtual bool get(const std::string &path, std::unique_ptr<char[]> &outBody) {
        return request(path, nullptr, 0, outBody, nullptr);
    }
    virtual bool post(const std::string &path, const void *body, int32_t bodyLength,
                      std::unique_ptr<char[]> &outBody) {
        return request(path, body, bodyLength, outBody, nullptr);
    }
    virtual bool startGet(const std::string &path) { return sendRequest(path, nullptr, 0); }
    // The waiting half of request: polls the request sent last until its answer is complete,
    // sleeping 1 ms between polls, within the time-out. True on failure.
    virtual bool awaitResponse(std::unique_ptr<char[]> &outBody, int32_t *outLength);

    // Builds one request (a POST when body is given, else a GET) and queues it. The
    // fragment of the path is not sent. True on failure.
    virtual bool sendRequest(const std::string &path, const void *body, int32_t bodyLength);
    // Advances the answer by what has arrived: one receive, or for a chunked body in memory
    // receives while chunks keep coming, until they come to kChunkedBytesPerCall. True on
    // failure. The answer is complete
    // when this returned false and either outBody became set (memory) or the download file
    // name became empty (download); until then false means "in progress". outBody is set
    // only at completion; outLength may be null.
    virtual bool receiveResponse(std::unique_ptr<char[]> &outBody, int32_t *outLength);

    virtual int32_t getStatusCode() const { return statusCode; }
    // The headers of the answer being read (lower-case names; emptied at completion).
    virtual std::map<std::string, std::string> getResponseHeaders() const { return responseHeaders; }
    // Extra header lines sent with every request.
    virtual void setRequestHeaders(const std::map<std::string, std::string> &headers) {
        requestHeaders = headers;
    }
    virtual void setUserAgent(const std::string &agent) { userAgent = agent; }
    // When not empty, the body goes to this file (an engine path under the file-name code, or
    // a name below the download folder when one is set) instead of memory. It is written
    // beside it under a temporary name and replaces the file only when the answer is complete.
    virtual void setDownloadFile(const std::string &name) { downloadFile = name; }
    const std::string &getDownloadFile() const { return downloadFile; }
    // When not empty (an OS path), download file names are relative to this folder and the
    // file is written confined to it: no symbolic link below it is followed or replaced.
    virtual void setDownloadFolder(const std::string &osFolder) { downloadFolder = osFolder; }
    const std::map<std::string, std::string> &getRequestHeaders() const { return requestHeaders; }
    void setSyncTimeout(uint32_t ms) { syncTimeoutMs = ms; }

    // Deletes an unfinished download and empties what belongs to one answer; state 0, or 1
    // when keeping the newest received bytes (what follows a complete answer is the next one's).
    void reset(bool keepNewest);
    // Writes body bytes to the download file (opened on first use) or copies them into the
    // buffer of the body in memory, growing a chunked body's. True on failure.
    bool storeBody(const char *data, uint32_t length);

private:
    // Builds and queues a request without touching the redirect count.
    bool queueRequest(const std::string &path, const void *body, int32_t bodyLength);
    // Fails the answer with the site and socket error 0.
    bool fail(int32_t site);
    // Runs the states on the current data until it is used up or the answer is complete.
    bool advance(std::unique_ptr<char[]> &outBody, int32_t *outLength);
    // Collects header bytes; true when the header is complete.
    bool collectHeader(int32_t &site);
    // The status line and header lines of the collected header; 0 or a failure site.
    int32_t parseHeader();
    // After the header: a redirect, or how the body comes. 0, or a failure site, or -1 when
    // a redirect was started.
    int32_t startBody();
    // Goes where a redirect's Location points, read against the URL of the request it answers.
    int32_t followRedirect(const std::string &location);
    // Takes body bytes up to target; 0 or a failure site.
    int32_t takeBody(uint32_t target, int32_t partSite, int32_t wholeSite);
    // After body bytes were taken: the body by length or the chunk may be whole.
    void endBodyPart();
    // Receives what the state waits for, `received` bytes: 0 (also when nothing arrived), a
    // failure site, or -1 when the socket failed (its record stands).
    int32_t receiveMore(uint32_t &received);
    // Whether a chunked body is being read into memory.
    bool readingChunksIntoMemory() const;
    // Receives the next bytes of a chunked body in memory; as receiveMore.
    int32_t receiveChunk(uint32_t &received);
    // Receives at most wanted bytes of a body by length straight into its buffer; as
    // receiveMore.
    int32_t receiveIntoBody(uint32_t wanted, uint32_t &received);
    // Makes the body in memory able to hold `needed` bytes, growing its buffer geometrically.
    // True when it cannot: `needed` is over the cap, or the memory could not be had.
    bool growMemoryBody(uint64_t needed);
    // Moves the CR LF scanner over one byte; true at the end of the line.
    bool scanLineEnd(char c);
    bool complete(std::unique_ptr<char[]> &outBody, int32_t *outLength);

    int32_t fileNameCodePage;
    std::map<std::string, std::string> requestHeaders;
    std::string userAgent = "CHttpSocket/1.0 (Windows) Veltane Framework";
    bool requestWasPost = false;
    int32_t responseState = IDLE;
    bool needMoreData = true;
    // The received bytes not yet read: in receivedPiece, in framingBuffer or behind the bytes
    // of the body in memory.
    const char *current = nullptr;
    uint32_t remaining = 0;
    // What the header, a download and the bytes that follow an answer arrive in.
    std::unique_ptr<char[]> receivedPiece;
    std::string headerText;
    size_t headerLineStart = 0;
    int32_t lineScanner = 0;
    int32_t statusCode = 0;
    std::map<std::string, std::string> responseHeaders;
    int32_t contentLength = 0;
    uint32_t receivedCount = 0;
    int32_t chunkSize = 0;
    std::string chunkSizeLine;
    std::string downloadFile;
    std::string downloadFolder;
    // The body in memory, in the buffer that is handed out (memoryCapacity body bytes and the
    // closing 0). Bytes are received straight into it: a body by length, whose size it gets at
    // once, up to its end; a chunked body a chunk's data at a time into the room behind its
    // bytes (see receiveChunk). A chunked body's buffer grows geometrically (growMemoryBody).
    std::unique_ptr<char[]> memoryBody;
    uint32_t memoryCapacity = 0;
    // The download being written, which replaces downloadFile when the answer is complete.
    std::unique_ptr<platform::CReplacingFile> download;
    // Body bytes kept in memory.
    uint64_t bodyBytes = 0;
    int redirects = 0;
    // The target of the request sent last (from its '/', without a fragment): with the
    // scheme, host and port, the URL a relative redirect is read against.
    std::string requestTarget;
    uint32_t syncTimeoutMs = kDefaultSyncTimeoutMs;
    // Where a chunked body's framing is received when no chunk's data is due (and everything
    // once the body is at its cap): a body may end there, and its buffer does not grow for it.
    static constexpr uint32_t kFramingBufferBytes = 4096;
    char framingBuffer[kFramingBufferBytes];
};

// A client for host and port; port 0 becomes 80, or 443 with secure (TLS).
std::shared_ptr<CHttpSocket> makeSharedHttpSocket(const std::string &host, uint16_t port,
                                                  bool secure = false);

} // namespace veltane
