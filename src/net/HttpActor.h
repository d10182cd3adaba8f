// An actor that reads HTTP/1.1 requests (GET, and POST with a Content-Length body) from its
// connection, any number per connection, lets acceptHead look at each head before its body
// is read, hands each accepted request to onGet or onPost, and formats replies. Sizes are
// capped (HttpLimits.h): a request over a cap, or one that is malformed, closes the
// connection; a refused one ends it after the refusal's answer.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/Actor.h"

namespace veltane {

class CHttpActor : public CActor {
public:
    // Where the reading of the current request stands.
    enum : int32_t {
        PARSE_NEW = 0,     // a new request begins with the next byte
        PARSE_METHOD = 1,  // reading the method
        PARSE_TARGET = 2,  // reading the request target
        PARSE_VERSION = 3, // reading the version
        PARSE_HEADERS = 4, // reading header lines
        PARSE_BODY = 5,    // reading the body, then handing the request over
        PARSE_REFUSED = 6, // the head was refused: nothing more is read from the connection
    };

    CHttpActor(platform::SocketHandle socket, const std::string &peerHost);
    ~CHttpActor() override;

    // Runs parseRequest.
    bool onReceive(const char *bytes, int32_t length) override;
    bool isClosing() override;

    // replyPlain with "200 OK", kept alive.
    virtual void sendOk(const char *body, uint32_t length);
    // Formats one response (status line, Date, Connection, Content-Length, the headers, and a
    // Content-Type of text/html unless the headers name one) and queues it.
    virtual void reply(const std::string &status, const char *body, uint32_t length, bool keepAlive,
                       const std::map<std::string, std::string> &headers);
    // reply without headers.
    virtual void replyPlain(const std::string &status, const char *body, uint32_t length, bool keepAlive);
    // A complete request head (method, target and headers are set), before any of its body
    // is read. False refuses the request: the actor has queued its answer (one that says
    // "Connection: close"), and the connection ends once that answer is sent; nothing after
    // the head is read, neither a POST's body nor a further request. True here.
    virtual bool acceptHead();
    // A complete GET request.
    virtual void onGet(const std::string &target) = 0;
    // A complete POST request; body holds length bytes followed by a 0 byte.
    virtual void onPost(const std::string &target, const char *body, uint32_t length) = 0;

    // Reads the bytes on from where the last piece left off, handing over every request that
    // completes. A 0 byte outside a body ends the work on this piece. True when the request is
    // malformed or over a cap: the connection is to be closed.
    bool parseRequest(const char *bytes, int32_t length);

    // The response head reply formats for a moment given in seconds since 1970 (what reply
    // sends is this head followed by the body).
    static std::string formatResponseHead(const std::string &status, uint32_t length, bool keepAlive,
                                          const std::map<std::string, std::string> &headers, int64_t now);

protected:
    int32_t parseState = PARSE_NEW;
    std::string method;
    bool isPost = false;
    std::string target;
    std::string version;
    bool crSeen = false;
    std::string line;
    std::vector<std::string> headerLines;
    // Header names lower-cased; a later line of the same name wins.
    std::map<std::string, std::string> headers;
    bool contentLengthKnown = false;
    uint32_t contentLength = 0;
    uint32_t headerBytes = 0;
    std::string body;

private:
    void startRequest();
    // The end of the header: splits the lines into headers.
    void collectHeaders();
    // Takes one header byte; false when the request is malformed.
    bool takeHeaderByte(char c);
};

} // namespace veltane
