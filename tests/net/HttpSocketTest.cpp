// The HTTP client against a loopback server that replays scripted answers split at chosen
// offsets: bodies by length and in chunks, header folding, interim answers, redirects,
// refusals, keep-alive, the synchronous time-out and downloads. Chunked bodies in memory are
// also read over a fake connection whose receives end where the test says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "LoopbackServer.h"
#include "TestResolver.h"
#include "common/Watchdog.h"
#include "net/HttpLimits.h"
#include "net/HttpSocket.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/FakeNetConnection.h"
#include "platform/NetErrors.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::ScriptedReply;
using test::splitAt;

const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "a;name=value\r\n0123456789\r\n5\r\nabcde\r\n0\r\n\r\n";

// A chunked answer of the given chunk sizes (data 'a' to 'z' over and over), the body it
// carries appended to body.
std::string chunkedAnswer(const std::vector<size_t> &sizes, std::string &body,
                          const std::string &last = "0\r\n\r\n") {
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char line[32];
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Upper and lower case digits, leading zeros and extensions all occur.
        std::snprintf(line, sizeof line,
                      i % 3 == 0   ? "%zx\r\n"
                      : i % 3 == 1 ? "00%zX;n=v\r\n"
                                   : "%zx ;x\r\n",
                      sizes[i]);
        answer += line;
        std::string data(sizes[i], '\0');
        for (size_t j = 0; j < data.size(); ++j)
            data[j] = static_cast<char>('a' + (body.size() + j) % 26);
        answer += data + "\r\n";
        body += data;
    }
    return answer + last;
}

struct Outcome {
    bool failed = false;
    int32_t site = 0;
    int32_t error = 0;
    int32_t status = 0;
    std::string body;
    int32_t length = -1;
};

class HttpSocketThread : public ::testing::Test {
protected:
    void SetUp() override { platform::clearTestTimeMs(); }

    // A decoder that stops making progress loops inside one call, where no time-out of the
    // request can end it: the test program ends with the test named instead of hanging.
    const veltane::testing::Watchdog watchdog{"reading answers over loopback"};

    static std::shared_ptr<CHttpSocket> connectTo(const LoopbackServer &server) {
        auto socket = makeSharedHttpSocket("127.0.0.1", server.port());
        socket->setNonBlocking();
        socket->setSyncTimeout(5000);
        return socket;
    }
    static Outcome fetch(CHttpSocket &socket, const std::string &path, const char *postBody = nullptr) {
        Outcome outcome;
        std::unique_ptr<char[]> body;
        outcome.failed = postBody ? socket.request(path, postBody, static_cast<int32_t>(strlen(postBody)),
                                                   body, &outcome.length)
                                  : socket.getSync(path, body, &outcome.length);
        outcome.site = socket.getFailureSite();
        outcome.error = socket.getSocketError();
        outcome.status = socket.getStatusCode();
        if (body)
            outcome.body.assign(body.get(), static_cast<size_t>(outcome.length));
        return outcome;
    }
    // One GET of "/" answered by the pieces.
    static Outcome answer(const std::vector<std::string> &pieces) {
        LoopbackServer server;
        server.serve({{pieces}});
        auto socket = connectTo(server);
        return fetch(*socket, "/");
    }
};

TEST_F(HttpSocketThread, BodiesByLengthAndInChunksDecodeWhereverTheAnswerIsSplit) {
    Outcome split = answer({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe", "llo"});
    EXPECT_FALSE(split.failed);
    EXPECT_EQ(split.status, 200);
    EXPECT_EQ(split.body, "hello");
    EXPECT_EQ(split.length, 5);

    // Cut in the header, in the body, or in both, the body by length comes out whole.
    const std::string byLength = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    for (size_t offset = 1; offset < byLength.size(); ++offset) {
        Outcome cut = answer(splitAt(byLength, {offset, std::max(offset, byLength.size() - 3)}));
        ASSERT_FALSE(cut.failed) << "split at " << offset << ": site " << cut.site;
        EXPECT_EQ(cut.body, "0123456789") << "split at " << offset;
        EXPECT_EQ(cut.length, 10);
    }

    for (size_t offset = 1; offset < kChunked.size(); ++offset) {
        Outcome chunked = answer(splitAt(kChunked, {offset}));
        ASSERT_FALSE(chunked.failed) << "split at " << offset << ": site " << chunked.site;
        EXPECT_EQ(chunked.body, "0123456789abcde") << "split at " << offset;
        EXPECT_EQ(chunked.length, 15);
    }

    // About 37 KiB: the body's buffer grows from 4 KiB to 64 KiB while the bytes of the next
    // chunk that a receive brought behind the body wait in it, wherever the system's receives
    // end.
    std::string body;
    const std::string growing = chunkedAnswer({1, 4095, 4097, 9000, 20000, 3}, body);
    for (size_t offset : {60, 4200, 8300, 17000, 30000}) {
        Outcome grown = answer(splitAt(growing, {offset, offset + 1}));
        ASSERT_FALSE(grown.failed) << "split at " << offset << ": site " << grown.site;
        EXPECT_EQ(grown.body, body) << "split at " << offset;
    }
}

TEST_F(HttpSocketThread, AnswersParseOrFailAtTheirSites) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const struct {
        const char *label;
        std::vector<std::string> pieces;
        int32_t site; // 0: completes
        int32_t status;
        std::string body;
    } cases[] = {
        {"capital Chunked", {ok + "Transfer-Encoding: Chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n"}, 323, 0, ""},
        {"no length", {ok + "Content-Type: text/plain\r\n\r\nabc"}, 333, 0, ""},
        {"repeated headers join",
         {ok + "Transfer-Encoding: chun\r\nTransfer-Encoding: ked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         0,
         200,
         "abc"},
        {"continuation line", {ok + "Content-Length: 1\r\n\t0\r\n\r\n", "0123456789"}, 0, 200, "0123456789"},
        {"interim answer skipped",
         {"HTTP/1.1 100 Continue\r\n\r\n", ok + "Content-Length: 2\r\n\r\nok"},
         0,
         200,
         "ok"},
        {"204 has no body", {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"}, 0, 204, ""},
        {"304 has no body", {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"}, 0, 304, ""},
        {"empty body by length", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, 0, 404, ""},
        {"negative chunk size",
         {ok + "Transfer-Encoding: chunked\r\n\r\n-5\r\nabcde\r\n0\r\n\r\n"},
         609,
         0,
         ""},
        {"length with letters", {ok + "Content-Length: 12abc\r\n\r\nabc"}, 610, 0, ""},
        {"length over 32 bits", {ok + "Content-Length: 4294967301\r\n\r\nabc"}, 610, 0, ""},
        {"body over the cap", {ok + "Content-Length: 268435457\r\n\r\nabc"}, 608, 0, ""},
        {"header line over the cap", {ok + "X-Long: " + std::string(70000, 'x') + "\r\n\r\n"}, 608, 0, ""},
        {"chunk-size line over the cap",
         {ok + "Transfer-Encoding: chunked\r\n\r\n5;" + std::string(70000, 'x')},
         608,
         0,
         ""},
        {"status line without a space", {"HTTP/1.1\r\n\r\n"}, 235, 0, ""},
        {"empty header name", {ok + ": x\r\n\r\n"}, 255, 0, ""},
        {"closed without answering", {}, 165, 0, ""},
        {"closed inside the header", {"HTTP/1.1 200 OK\r\nContent-"}, 165, 0, ""},
        {"body by length cut short", {ok + "Content-Length: 10\r\n\r\nabc"}, 165, 0, ""},
        {"chunk cut short", {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab"}, 165, 0, ""},
        {"last chunk missing", {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n"}, 165, 0, ""},
    };
    for (const auto &c : cases) {
        Outcome outcome = answer(c.pieces);
        EXPECT_EQ(outcome.failed, c.site != 0) << c.label;
        if (outcome.failed) {
            EXPECT_EQ(outcome.site, c.site) << c.label;
            EXPECT_EQ(outcome.error, 0) << c.label;
        } else {
            EXPECT_EQ(outcome.status, c.status) << c.label;
            EXPECT_EQ(outcome.body, c.body) << c.label;
        }
    }
}

TEST_F(HttpSocketThread, RequestsCarryTheirHeadersAndNeverTheFragment) {
    LoopbackServer server;
    server.serve({{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false},
                  {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}});
    auto socket = connectTo(server);
    socket->setRequestHeaders({{"X-Token", "abc"}});
    ASSERT_FALSE(fetch(*socket, "p/q?x=1#secret").failed);
    ASSERT_FALSE(fetch(*socket, "/form", "a=1&b=2").failed);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /p/q?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "User-Agent: CHttpSocket/1.0 (Windows) Veltane Framework\r\n"
                           "Connection: Keep-Alive\r\nCache-Control: no-cache\r\nX-Token: abc\r\n\r\n");
    EXPECT_EQ(requests[1], "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "User-Agent: CHttpSocket/1.0 (Windows) Veltane Framework\r\n"
                           "Connection: Keep-Alive\r\nCache-Control: no-cache\r\nContent-Length: 7\r\n"
                           "X-Token: abc\r\n\r\na=1&b=2");
    // Both went over one connection.
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpSocketThread, LineBreaksInThePathOrAHeaderAreRefusedBeforeAnythingIsSent) {
    LoopbackServer server;
    const struct {
        const char *path;
        std::map<std::string, std::string> headers;
    } cases[] = {
        {"/a\r\nX-Injected: 1", {}},
        {"/", {{"X-A\nB", "1"}}},
        {"/", {{"X-A", "1\r\nX-Injected: 1"}}},
    };
    for (const auto &c : cases) {
        auto socket = connectTo(server);
        socket->setRequestHeaders(c.headers);
        Outcome outcome = fetch(*socket, c.path);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.site, 606);
        EXPECT_EQ(outcome.error, 0);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpSocketThread, GetFollowsRedirectsUpToTenAndPostDoesNot) {
    LoopbackServer target;
    target.serve({{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmoved"}}});
    LoopbackServer first;
    const std::string moved =
        "HTTP/1.1 302 Found\r\nLocation: " + target.url("/new?x=1") + "\r\nContent-Length: 3\r\n\r\nold";
    first.serve({{{moved}}, {{moved}}});
    auto socket = connectTo(first);
    Outcome followed = fetch(*socket, "/old");
    EXPECT_FALSE(followed.failed);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "moved");
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(target.requests()[0].substr(0, 24), "GET /new?x=1 HTTP/1.1\r\nH");

    auto poster = connectTo(first);
    Outcome posted = fetch(*poster, "/old", "a=1");
    EXPECT_FALSE(posted.failed);
    EXPECT_EQ(posted.status, 302);
    EXPECT_EQ(posted.body, "old");

    // Ten redirects are followed; the eleventh fails.
    for (int redirects : {10, 11}) {
        LoopbackServer loop;
        std::vector<ScriptedReply> replies(
            static_cast<size_t>(redirects),
            ScriptedReply{{"HTTP/1.1 301 Moved\r\nLocation: " + loop.url("/again") + "\r\n\r\n"}});
        replies.push_back({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
        loop.serve(replies);
        auto looping = connectTo(loop);
        Outcome outcome = fetch(*looping, "/");
        EXPECT_EQ(outcome.failed, redirects == 11) << redirects;
        EXPECT_EQ(outcome.failed ? outcome.site : outcome.status, redirects == 11 ? 604 : 200) << redirects;
    }
}

TEST_F(HttpSocketThread, RelativeRedirectsAreReadAgainstTheUrlAsked) {
    LoopbackServer target;
    const std::string hostPort = "127.0.0.1:" + std::to_string(target.port());
    const struct {
        const char *path;     // asked of the first server
        std::string location; // its redirect
        const char *reached;  // the target asked of the second
    } cases[] = {
        {"/a", "/b", "/b"},
        {"/a", "b", "/b"},
        {"/dir/page?x=1", "next?y=2#frag", "/dir/next?y=2"},
        {"/dir/sub/page", "../up", "/dir/up"},
        {"/dir/page?x=1", "?y=2", "/dir/page?y=2"},
        {"/a", "//" + hostPort + "/b", "/b"},
    };
    std::vector<ScriptedReply> replies;
    for (const auto &c : cases) {
        replies.push_back({{"HTTP/1.1 302 Found\r\nLocation: " + c.location + "\r\n\r\n"}});
        replies.push_back({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere"}});
    }
    target.serve(replies);
    for (const auto &c : cases) {
        auto socket = connectTo(target);
        Outcome outcome = fetch(*socket, c.path);
        EXPECT_FALSE(outcome.failed) << c.location << ": site " << outcome.site;
        EXPECT_EQ(outcome.body, "there") << c.location;
    }
    const std::vector<std::string> requests = target.requests();
    ASSERT_EQ(requests.size(), 2 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string line = std::string("GET ") + cases[i].reached + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        EXPECT_EQ(requests[2 * i + 1].substr(0, line.size()), line) << cases[i].location;
    }
}

TEST_F(HttpSocketThread, ARedirectToAnotherServerDropsCredentialsButNotOtherHeaders) {
    LoopbackServer other;
    other.serve({{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}});
    LoopbackServer home;
    home.serve({{{"HTTP/1.1 302 Found\r\nLocation: " + home.url("/second") + "\r\n\r\n"}},
                {{"HTTP/1.1 307 Again\r\nLocation: " + other.url("/third") + "\r\n\r\n"}}});
    auto socket = connectTo(home);
    socket->setRequestHeaders(
        {{"Authorization", "Bearer s3cret"}, {"cookie", "id=1"}, {"X-Game", "veltane"}});
    ASSERT_FALSE(fetch(*socket, "/first").failed);
    const std::vector<std::string> homeRequests = home.requests();
    ASSERT_EQ(homeRequests.size(), 2u);
    EXPECT_NE(homeRequests[1].find("Authorization: Bearer s3cret\r\n"), std::string::npos);
    EXPECT_NE(homeRequests[1].find("cookie: id=1\r\n"), std::string::npos);
    const std::vector<std::string> otherRequests = other.requests();
    ASSERT_EQ(otherRequests.size(), 1u);
    EXPECT_EQ(otherRequests[0].find("s3cret"), std::string::npos);
    EXPECT_EQ(otherRequests[0].find("id=1"), std::string::npos);
    EXPECT_NE(otherRequests[0].find("X-Game: veltane\r\n"), std::string::npos);
}

TEST_F(HttpSocketThread, ConnectionCloseEndsTheConnectionAndTheNextRequestMakesANewOne) {
    LoopbackServer server;
    server.serve({{{"HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 1\r\n\r\na"}, false},
                  {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"}}});
    auto socket = connectTo(server);
    EXPECT_EQ(fetch(*socket, "/").body, "a");
    EXPECT_EQ(socket->getConnectionState(), 0);
    EXPECT_EQ(fetch(*socket, "/").body, "b");
    EXPECT_EQ(server.connections(), 2);
}

// A body by length takes no byte past its end: the next answer on the connection, sent right
// behind it, is the next request's.
TEST_F(HttpSocketThread, ABodyByLengthLeavesTheNextAnswerOnTheConnectionAlone) {
    LoopbackServer server;
    ScriptedReply first{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfi", "rst"}, false};
    ScriptedReply second{{"HTTP/1.1 201 OK\r\nContent-Length: 6\r\n\r\nsecond"}, true, 2000, false};
    server.serve({first, second});
    auto socket = connectTo(server);
    const Outcome one = fetch(*socket, "/");
    EXPECT_EQ(one.body, "first");
    EXPECT_EQ(one.length, 5);
    const Outcome two = fetch(*socket, "/");
    EXPECT_EQ(two.status, 201);
    EXPECT_EQ(two.body, "second");
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpSocketThread, TheSynchronousRequestGivesUpAfterItsTimeOutLookupIncluded) {
    LoopbackServer server;
    server.serve({{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true, 3000}});
    auto socket = connectTo(server);
    socket->setSyncTimeout(100);
    Outcome outcome = fetch(*socket, "/");
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.site, 607);
    EXPECT_EQ(socket->pendingSendBytes(), 0);

    // A resolver that never answers runs out the same time: the lookup is part of it.
    test::TestResolver resolver(false);
    auto stalled = makeSharedHttpSocket("stall.test", server.port());
    stalled->setNonBlocking();
    stalled->setSyncTimeout(100);
    Outcome unresolved = fetch(*stalled, "/");
    EXPECT_TRUE(unresolved.failed);
    EXPECT_EQ(unresolved.site, 607);
    EXPECT_EQ(resolver.answered(), 0);
}

TEST_F(HttpSocketThread, DownloadsReplaceTheFileOnlyWhenComplete) {
    char pattern[] = "/tmp/veltane-download-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const std::string target = (folder / "sub" / "ダウンロード.bin").string();
    auto read = [](const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const int previousCode = getCharsetCode();
    setCharsetCode(2);
    {
        LoopbackServer server;
        server.serve({{splitAt(kChunked, {60}), false},
                      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nnew!!\r\n3\r\nab"}},
                      {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}});
        auto socket = connectTo(server);
        socket->setDownloadFile(target);
        Outcome done = fetch(*socket, "/");
        EXPECT_FALSE(done.failed);
        EXPECT_EQ(done.length, 15);
        EXPECT_TRUE(socket->getDownloadFile().empty());
        EXPECT_EQ(read(target), "0123456789abcde");

        // Cut off in the middle: the earlier file stays, and nothing else is left behind.
        socket->setDownloadFile(target);
        Outcome cut = fetch(*socket, "/");
        EXPECT_TRUE(cut.failed);
        EXPECT_EQ(cut.site, 165);
        EXPECT_EQ(read(target), "0123456789abcde");

        auto empty = connectTo(server);
        empty->setDownloadFile(target);
        Outcome nothing = fetch(*empty, "/");
        EXPECT_TRUE(nothing.failed);
        EXPECT_EQ(nothing.site, 522);
    }
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"ダウンロード.bin"});
    setCharsetCode(previousCode);
    fs::remove_all(folder);
}

// Reads answers one after another over one connection whose peer sends the stream in
// receives of at most pieceSize bytes, then closes. Each answer's body, or "site N" for the
// one that failed (reading stops there), or "unfinished" when it never completed.
std::vector<std::string> readAnswers(const std::string &stream, size_t pieceSize, size_t answers) {
    platform::FakeNetPeer peer;
    for (size_t offset = 0; offset < stream.size(); offset += pieceSize)
        peer.incoming.push_back(stream.substr(offset, pieceSize));
    CHttpSocket socket("example.test", 80, std::make_unique<platform::FakeNetConnection>(peer));
    socket.setNonBlocking();
    std::vector<std::string> bodies;
    for (size_t answer = 0; answer < answers; ++answer) {
        if (socket.startGet("/")) {
            bodies.push_back("site " + std::to_string(socket.getFailureSite()) + "," +
                             std::to_string(socket.getSocketError()));
            break;
        }
        std::unique_ptr<char[]> body;
        int32_t length = -1;
        bool failed = false;
        for (size_t round = 0; round < stream.size() + 8 && !body && !failed; ++round)
            failed = socket.receiveResponse(body, &length);
        if (failed) {
            bodies.push_back("site " + std::to_string(socket.getFailureSite()) + "," +
                             std::to_string(socket.getSocketError()));
            break;
        }
        if (!body) {
            bodies.push_back("unfinished");
            break;
        }
        // The body handed out ends with a 0 byte.
        EXPECT_EQ(body[static_cast<size_t>(length)], 0);
        bodies.emplace_back(body.get(), static_cast<size_t>(length));
    }
    return bodies;
}

// The chunked decoder over a fake connection. A decoder that stops making progress loops
// inside one call: the test program ends with the test named instead of hanging.
class HttpSocketChunks : public ::testing::Test {
protected:
    const veltane::testing::Watchdog watchdog{"reading chunked answers"};
};

// A chunked body is received into one buffer that grows while its chunks arrive: chunks
// larger and smaller than one receive, boundaries wherever the receives end, a body that
// fills its buffer to the last byte before its framing ends, and answers that follow on the
// same connection in the same receive. Each growth frees the memory that bytes received
// behind the body lay in: under the address sanitizer, a use of it shows here.
TEST_F(HttpSocketChunks, ChunkedBodiesComeOutWholeWhereverTheReceivesEnd) {
    std::string big;
    // About 44 KiB: the buffer grows several times, and a chunk spans several receives.
    const std::string first = chunkedAnswer({1, 2, 4095, 4096, 4097, 1, 9000, 17, 20000, 3, 2900}, big);
    std::string full;
    // 4 KiB, then 16 KiB in all: the sizes the buffer has.
    const std::string second = chunkedAnswer({4096, 1000, 11288}, full);
    std::string small;
    const std::string fourth = chunkedAnswer({5, 1}, small, "0\r\nX-Trailer: t\r\n\r\n");
    const std::string stream = first + second + "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nlength" + fourth;
    const std::vector<std::string> expected = {big, full, "length", small};
    for (size_t pieceSize : {1, 2, 3, 5, 7, 13, 64, 1000, 4095, 4096, 4097, 9001, 70000}) {
        EXPECT_EQ(readAnswers(stream, pieceSize, 4), expected) << "receives of " << pieceSize;
    }
}

TEST_F(HttpSocketChunks, AChunkedAnswerCutAnywhereFailsAsCutShort) {
    std::string body;
    const std::string answer = chunkedAnswer({3, 40, 1, 25}, body);
    ASSERT_EQ(readAnswers(answer, 7, 1), std::vector<std::string>{body});
    for (size_t cut = 0; cut < answer.size(); ++cut) {
        for (size_t pieceSize : {1, 7, 64}) {
            EXPECT_EQ(readAnswers(answer.substr(0, cut), pieceSize, 1),
                      std::vector<std::string>{"site 165,0"})
                << "cut at " << cut << ", receives of " << pieceSize;
        }
    }
}

// A chunked body takes a receive about per chunk; one call goes on while they have arrived,
// up to its share, so that a poll a frame keeps up with a fast server without holding a frame.
TEST_F(HttpSocketChunks, OneCallReadsTheChunksThatHaveArrivedUpToItsShare) {
    // Keeps the size of every receive that brought bytes.
    class CountingConnection : public platform::FakeNetConnection {
    public:
        using FakeNetConnection::FakeNetConnection;
        int32_t receive(uint8_t *buffer, size_t capacity, size_t &received) override {
            const int32_t error = FakeNetConnection::receive(buffer, capacity, received);
            if (error == 0 && received != 0)
                receives.push_back(received);
            return error;
        }
        size_t takeTotal() {
            const size_t total = std::accumulate(receives.begin(), receives.end(), size_t{0});
            receives.clear();
            return total;
        }
        std::vector<size_t> receives;
    };
    std::string body;
    // 6 MiB in 64 KiB chunks, all of it there before the first call.
    const std::string answer = chunkedAnswer(std::vector<size_t>(96, 64 * 1024), body);
    platform::FakeNetPeer peer;
    peer.closeAtEnd = false;
    for (size_t offset = 0; offset < answer.size(); offset += 100000)
        peer.incoming.push_back(answer.substr(offset, 100000));
    auto owned = std::make_unique<CountingConnection>(peer);
    CountingConnection &connection = *owned;
    CHttpSocket socket("example.test", 80, std::move(owned));
    socket.setNonBlocking();
    ASSERT_FALSE(socket.startGet("/"));
    std::unique_ptr<char[]> received;
    int32_t length = 0;
    ASSERT_FALSE(socket.receiveResponse(received, &length));
    EXPECT_FALSE(received);
    // The first call received until its share was reached, and not one receive more: without
    // its last receive it had less than its share.
    const size_t share = CHttpSocket::kChunkedBytesPerCall;
    ASSERT_FALSE(connection.receives.empty());
    const size_t last = connection.receives.back();
    const size_t first = connection.takeTotal();
    EXPECT_GE(first, share);
    EXPECT_LT(first - last, share);
    // The second call took the rest.
    ASSERT_FALSE(socket.receiveResponse(received, &length));
    ASSERT_TRUE(received);
    EXPECT_EQ(std::string(received.get(), static_cast<size_t>(length)), body);
    EXPECT_EQ(first + connection.takeTotal(), answer.size());
}

// A peer that sends text and long runs of one byte, each piece in receives of its own,
// without keeping the runs in memory.
class RunsConnection : public platform::FakeNetConnection {
public:
    struct Piece {
        std::string text;
        size_t run = 0; // with text empty: this many bytes of 'x'; none: a receive finds nothing
    };
    RunsConnection(platform::FakeNetPeer &peer, std::deque<Piece> pieces)
        : FakeNetConnection(peer), pieces(std::move(pieces)) {}
    int32_t receive(uint8_t *buffer, size_t capacity, size_t &received) override {
        received = 0;
        if (pieces.empty())
            return 0;
        Piece &piece = pieces.front();
        if (piece.text.empty() && piece.run == 0) {
            pieces.pop_front();
            return platform::NET_WOULD_BLOCK;
        }
        if (piece.text.empty()) {
            received = std::min(capacity, piece.run);
            std::memset(buffer, 'x', received);
            piece.run -= received;
        } else {
            received = std::min(capacity, piece.text.size());
            std::memcpy(buffer, piece.text.data(), received);
            piece.text.erase(0, received);
        }
        if (piece.text.empty() && piece.run == 0)
            pieces.pop_front();
        return 0;
    }
    size_t piecesLeft() const { return pieces.size(); }

private:
    std::deque<Piece> pieces;
};

TEST_F(HttpSocketChunks, AChunkedBodyInMemoryFailsOnlyWhenABytePastItsCapArrives) {
    char sizeLine[32];
    std::snprintf(sizeLine, sizeof sizeLine, "%x\r\n", kMaxHttpBodyBytes - 1);
    platform::FakeNetPeer peer;
    auto owned = std::make_unique<RunsConnection>(
        peer, std::deque<RunsConnection::Piece>{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
                                                {sizeLine},
                                                {"", kMaxHttpBodyBytes - 1},
                                                {"\r\n2\r\n"},
                                                {"y"},
                                                {},
                                                {"z\r\n0\r\n\r\n"}});
    RunsConnection &connection = *owned;
    CHttpSocket socket("example.test", 80, std::move(owned));
    socket.setNonBlocking();
    ASSERT_FALSE(socket.startGet("/"));
    std::unique_ptr<char[]> body;
    int32_t length = 0;
    // Up to the cap's last byte, "y", and a pause, the answer goes on.
    for (int round = 0; round < 1000 && connection.piecesLeft() > 1; ++round)
        ASSERT_FALSE(socket.receiveResponse(body, &length)) << "site " << socket.getFailureSite();
    ASSERT_EQ(connection.piecesLeft(), 1u);
    EXPECT_FALSE(body);
    bool failed = false;
    for (int round = 0; round < 10 && !failed; ++round)
        failed = socket.receiveResponse(body, &length);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(body);
    // It fails as any body over the cap does: the same as an answer whose length says it is
    // over, refused before a byte of its body comes.
    const std::string overByLength = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                     std::to_string(uint64_t{kMaxHttpBodyBytes} + 1) + "\r\n\r\nabc";
    EXPECT_EQ(readAnswers(overByLength, 1000, 1),
              std::vector<std::string>{"site " + std::to_string(socket.getFailureSite()) + "," +
                                       std::to_string(socket.getSocketError())});
}

} // namespace
} // namespace veltane
