// The request reader of the engine's HTTP server, fed bytes directly (no socket), and the
// response head it formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpActor.h"
#include "net/HttpLimits.h"

using namespace veltane;

namespace {

// Records every request it is handed.
class RecordingActor : public CHttpActor {
public:
    // No socket is used: the tests call parseRequest themselves, so the actor is built on the
    // invalid handle with a loopback peer address.
    RecordingActor() : CHttpActor(platform::InvalidSocket, "127.0.0.1") {}
    using CHttpActor::body;
    using CHttpActor::parseState;
    // A lower-case method still arrives here, so "get /x" is recorded as "GET /x".
    void onGet(const std::string &target) override { requests.push_back("GET " + target); }
    // Each POST is recorded with its body between brackets, so an empty body shows as "[]".
    void onPost(const std::string &target, const char *body, uint32_t length) override {
        requests.push_back("POST " + target + " [" + std::string(body, length) + "]");
        // Stays true only while every body handed over has a NUL right after its last byte; each
        // parse case expects this.
        terminated = terminated && body[length] == '\0';
    }
    // Feeds the pieces in order; true when the connection was to be closed.
    bool feed(const std::vector<std::string> &pieces) {
        for (const std::string &piece : pieces)
            if (parseRequest(piece.data(), static_cast<int32_t>(piece.size())))
                return true;
        return false;
    }
    std::vector<std::string> requests;
    bool terminated = true;
};

// The case's pieces are fed in order; requests is what must be recorded, and closes is what feed
// must return.
struct ParseCase {
    const char *what;
    std::vector<std::string> pieces;
    std::vector<std::string> requests;
    bool closes;
};

} // namespace

TEST(HttpActor, ReadsRequestsAcrossPiecesAndRefusesMalformedOnes) {
    // One byte over the cap, so a target or a header value built from it alone exceeds the limit.
    const std::string longLine(kMaxHttpRequestLineBytes + 1, 'a');
    const ParseCase cases[] = {
        {"root", {"GET / HTTP/1.1\r\n\r\n"}, {"GET /"}, false},
        {"two in one piece",
         {"GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\n\r\n"},
         {"GET /a", "GET /b"},
         false},
        {"split inside a header line",
         {"GET /var HTTP/1.1\r\nHo", "st: 127.0.0.1\r", "\n\r\n"},
         {"GET /var"},
         false},
        {"lower-case method", {"get /x HTTP/1.1\r\n\r\n"}, {"GET /x"}, false},
        {"empty POST", {"POST /lua HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, {"POST /lua []"}, false},
        {"POST body in pieces",
         {"POST /lua/f HTTP/1.1\r\ncontent-length:  5 \r\n\r\nab", "cdeGET / HTTP/1.1\r\n\r\n"},
         {"POST /lua/f [abcde]", "GET /"},
         false},
        {"folded header line",
         {"POST / HTTP/1.1\r\nContent-Length:\r\n  3\r\n\r\nxyz"},
         {"POST / [xyz]"},
         false},
        {"NUL ends the piece, the state stays",
         {std::string("GET /a\0junk", 11), " HTTP/1.1\r\n\r\n"},
         {"GET /a"},
         false},
        {"POST without Content-Length", {"POST / HTTP/1.1\r\n\r\n"}, {}, true},
        {"negative Content-Length", {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}, {}, true},
        {"Content-Length with text", {"POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n"}, {}, true},
        {"Content-Length over the cap",
         {"POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxHttpRequestBodyBytes + 1) + "\r\n\r\n"},
         {},
         true},
        {"PUT", {"PUT / HTTP/1.1\r\n\r\n"}, {}, true},
        {"CR without LF", {"GET / HTTP/1.1\rX\n\r\n"}, {}, true},
        {"folded line before any header", {"GET / HTTP/1.1\r\n folded\r\n\r\n"}, {}, true},
        {"target over the cap", {"GET /" + longLine + " HTTP/1.1\r\n\r\n"}, {}, true},
        {"header line over the cap", {"GET / HTTP/1.1\r\nX: " + longLine + "\r\n\r\n"}, {}, true},
    };
    for (const ParseCase &c : cases) {
        // A fresh actor per case, so no parse state or partial line carries over from the case
        // before.
        RecordingActor actor;
        EXPECT_EQ(actor.feed(c.pieces), c.closes) << c.what;
        EXPECT_EQ(actor.requests, c.requests) << c.what;
        EXPECT_TRUE(actor.terminated) << c.what;
    }
}

TEST(HttpActor, HeadersAreLowerCasedAndTheLastOfANameWins) {
    struct HeaderActor : RecordingActor {
        // Copies the parsed headers when the GET is handed over, after the whole head has been
        // read.
        void onGet(const std::string &) override { seen = headers; }
        std::map<std::string, std::string> seen;
    } actor;
    EXPECT_FALSE(
        actor.feed({"GET / HTTP/1.1\r\nX-Debug-Token: a\r\nHOST:\t127.0.0.1:9\r\nx-debug-token: b\r\n"
                    "NoColon\r\n\r\n"}));
    // Names are lower-cased, leading blanks and tabs before the value are dropped, the later
    // x-debug-token replaces "a", and a line with no colon becomes a name holding the whole line,
    // with the line itself as value.
    EXPECT_EQ(actor.seen, (std::map<std::string, std::string>{
                              {"host", "127.0.0.1:9"}, {"x-debug-token", "b"}, {"nocolon", "NoColon"}}));
}

TEST(HttpActor, ARefusedHeadIsNeverHandedOverAndEndsTheConnectionAfterItsAnswer) {
    // Refuses every request whose target is not "/ok", answering each.
    struct RefusingActor : RecordingActor {
        // Called once a head is parsed and before anything is handed over; returning false refuses
        // that request.
        bool acceptHead() override {
            if (target == "/ok")
                return true;
            replyPlain("403", "no", 2, false);
            ++refused;
            return false;
        }
        int refused = 0;
    };
    const struct {
        const char *what;
        std::vector<std::string> pieces;
        std::vector<std::string> requests;
    } cases[] = {
        // Nothing after a refused head is read: neither a POST's body nor a further request,
        // in the same piece or a later one.
        {"GET, then another in the same piece",
         {"GET /ok HTTP/1.1\r\n\r\nGET /no HTTP/1.1\r\n\r\nGET /ok HTTP/1.1\r\n\r\n"},
         {"GET /ok"}},
        {"GET, then another in the next piece", {"GET /no HTTP/1.1\r\n\r\n", "GET /ok HTTP/1.1\r\n\r\n"}, {}},
        {"POST with its body, then a GET",
         {"POST /no HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", "cdeGET /ok HTTP/1.1\r\n\r\n"},
         {}},
    };
    for (const auto &c : cases) {
        RefusingActor actor;
        // Refusing does not ask for an immediate close: the actor keeps its queued answer and is
        // marked finishing, so the 403 goes out before the connection ends.
        EXPECT_FALSE(actor.feed(c.pieces)) << c.what;
        EXPECT_EQ(actor.requests, c.requests) << c.what;
        EXPECT_EQ(actor.refused, 1) << c.what;
        EXPECT_TRUE(actor.isFinishing()) << c.what;
        EXPECT_TRUE(actor.hasQueuedData()) << c.what;
        // The 5-byte body of the POST case never reaches body, and the "/ok" requests after a
        // refusal are never recorded, even when they sit in the same piece.
        EXPECT_EQ(actor.parseState, CHttpActor::PARSE_REFUSED) << c.what;
        EXPECT_TRUE(actor.body.empty()) << c.what;
    }
}

TEST(HttpActor, ResponseHeadCarriesDateLengthAndOneContentType) {
    // 2023-11-14 is a Tuesday; 09:05:07 GMT.
    const int64_t moment = 1699952707;
    // The arguments are status text, Content-Length, keep-alive, extra headers and seconds since
    // the epoch. With no headers given, text/html is added as the Content-Type, and keep-alive
    // false writes "Connection: close".
    EXPECT_EQ(
        CHttpActor::formatResponseHead("200", 5, false, {}, moment),
        "HTTP/1.1 200\r\nDate: Tue, 14 Nov 2023 9:05:07 GMT\r\nConnection: close\r\nContent-Length: 5\r\n"
        "Content-Type: text/html\r\n\r\n");
    // A caller's Content-Type, matched in any letter case, replaces the text/html default and
    // keeps its own spelling, so only one Content-Type line is written.
    EXPECT_EQ(CHttpActor::formatResponseHead("200 OK", 0, true, {{"content-TYPE", "image/png"}}, moment),
              "HTTP/1.1 200 OK\r\nDate: Tue, 14 Nov 2023 9:05:07 GMT\r\nConnection: Keep-Alive\r\n"
              "Content-Length: 0\r\ncontent-TYPE: image/png\r\n\r\n");
}
