// The debug server end to end on loopback: where it listens, what its views answer, which
// requests it refuses, the files it serves, and the debug tags that start it, write to the log
// and reload scripts. The client and the server take turns on the test's own thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "common/VeltaneHarness.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "net/ServerSocket.h"
#include "net/tags/DebugActorFactory.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/NetErrors.h"
#include "platform/PlatformServices.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using test::HarnessLua;

struct Reply {
    int status = 0; // 0 when no whole reply came
    std::string head;
    std::string body;
};

// Sends the request to 127.0.0.1:port, then runs serve and reads until a whole reply (its
// head and Content-Length body) has come, or the peer closed.
// A client connected to 127.0.0.1:port (-1 when it could not connect).
int connectTo(uint16_t port) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(client);
        return -1;
    }
    return client;
}

// The reply in received once it is whole; false while it is not.
bool takeReply(const std::string &received, Reply &reply) {
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return false;
    const size_t lengthAt = received.find("Content-Length: ");
    if (lengthAt == std::string::npos || lengthAt > headEnd)
        return false;
    const size_t length = std::stoul(received.substr(lengthAt + 16));
    if (received.size() < headEnd + 4 + length)
        return false;
    reply.status = std::stoi(received.substr(9, 3));
    reply.head = received.substr(0, headEnd + 2);
    reply.body = received.substr(headEnd + 4, length);
    return true;
}

// Reads what a non-blocking client has waiting; false once the server has closed.
bool drain(int client, std::string *received = nullptr) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (received)
                received->append(buffer, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Sends the request to 127.0.0.1:port, then runs serve and reads until a whole reply (its
// head and Content-Length body) has come, or the peer closed.
Reply ask(uint16_t port, const std::string &request, const std::function<void()> &serve) {
    Reply reply;
    const int client = connectTo(port);
    if (client < 0)
        return reply;
    if (::send(client, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(client);
        return reply;
    }
    std::string received;
    for (int round = 0; round < 3000; ++round) {
        serve();
        const size_t before = received.size();
        const bool open = drain(client, &received);
        if (takeReply(received, reply) || !open)
            break;
        if (received.size() == before)
            usleep(500);
    }
    ::close(client);
    return reply;
}

class DebugServer : public testing::Test {
protected:
    explicit DebugServer(int code = 2) : harness(code, nullptr, HarnessLua::Real) {}
    ~DebugServer() override { platform::clearTestTimeMs(); }
    CVeltane &v() { return harness.veltane(); }
    // Starts the interpreter's server on a port the system picks, serving files below root.
    void start(const std::string &root = std::string()) {
        v().debugServer = makeSharedServerSocket(std::make_shared<CDebugActorFactory>(&v(), root), 0);
        v().debugServer->update();
        port = v().debugServer->getListeningPort();
        ASSERT_NE(port, 0);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    Reply get(const std::string &target, const std::string &headers = std::string()) {
        return send("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers + "\r\n");
    }
    Reply post(const std::string &target, const std::string &body, const std::string &headers) {
        return send("POST " + target + " HTTP/1.1\r\n" + headers +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    Reply send(const std::string &request) {
        // The member is read anew each pass, as the interpreter's update does.
        return ask(port, request, [this] { v().debugServer->update(); });
    }
    std::string tokenHeader() const { return "X-Debug-Token: " + debugServerToken() + "\r\n"; }

    CVeltaneHarness harness;
    uint16_t port = 0;
};

TEST_F(DebugServer, ListensOnTheLoopbackAddressesOnly) {
    start();
    std::set<std::string> hosts;
    for (platform::SocketHandle socket : v().debugServer->getListeningSockets()) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size), 0);
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&address)->sin_addr, text, sizeof text);
        else
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr, text, sizeof text);
        hosts.insert(text);
    }
    // ::1 is listened on where the system has it.
    EXPECT_TRUE(hosts.count("127.0.0.1"));
    for (const std::string &host : hosts)
        EXPECT_TRUE(host == "127.0.0.1" || host == "::1") << host;
}

// The token is of use only where something answers: it is printed once the server listens,
// with the port it listens on, and not at all where listening fails.
TEST_F(DebugServer, TheTokenIsPrintedOnceTheServerListensAndNeverWhereNothingListens) {
    OutsideActions refusing;
    refusing.listenOnLoopback = [](uint16_t) { return platform::netErrorFromErrno(EACCES); };
    setOutsideActions(refusing);
    ::testing::internal::CaptureStderr();
    harness.dispatchText("[debug server=40000]\n");
    ASSERT_TRUE(v().debugServer);
    for (int pass = 0; pass < 3; ++pass)
        v().debugServer->update();
    const uint16_t refusedPort = v().debugServer->getListeningPort();
    setOutsideActions(OutsideActions());
    const std::string refused = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refusedPort, 0);
    EXPECT_EQ(refused.find("X-Debug-Token"), std::string::npos) << refused;
    EXPECT_EQ(refused.find(debugServerToken()), std::string::npos) << refused;

    ::testing::internal::CaptureStderr();
    start();
    for (int pass = 0; pass < 3; ++pass)
        v().debugServer->update();
    const std::string listening = ::testing::internal::GetCapturedStderr();
    const std::string line = "Veltane debug server on http://127.0.0.1:" + std::to_string(port) +
                             "/ - POST requests need the header X-Debug-Token: " + debugServerToken() + "\n";
    const size_t first = listening.find(line);
    EXPECT_NE(first, std::string::npos) << listening;
    EXPECT_EQ(listening.find(line, first + 1), std::string::npos) << "printed more than once: " << listening;
}

TEST_F(DebugServer, ViewsOfVariablesTraceAndMemoryAnswer) {
    ASSERT_FALSE(harness.boot("\n[stop]\n"));
    harness.runFrame();
    v().variables->setString("g.quote", "say \"hi\"\\\nnext");
    v().variables->setString("g.kana", "\xe3\x81\x82");
    start();

    const Reply all = get("/var");
    ASSERT_EQ(all.status, 200);
    EXPECT_NE(all.head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(all.body.substr(0, 2), "{\n");
    EXPECT_EQ(all.body.substr(all.body.size() - 3), "\n}\n");
    EXPECT_NE(all.body.find("\t\"g.quote\": \"say \\\"hi\\\"\\\\\\nnext\""), std::string::npos) << all.body;
    EXPECT_NE(all.body.find("\t\"g.kana\": \"\xe3\x81\x82\""), std::string::npos) << all.body;

    EXPECT_EQ(get("/var/g.kana").body, "\xe3\x81\x82");
    EXPECT_EQ(get("/var/g.nothing").body, "undefined");

    const Reply trace = get("/trace");
    ASSERT_EQ(trace.status, 200);
    EXPECT_EQ(trace.body, "main.iet(2): \n");

    const Reply memory = get("/memory_layer");
    ASSERT_EQ(memory.status, 200);
    // Bound surfaces, cached surfaces, glyph pages: three lines.
    EXPECT_EQ(std::count(memory.body.begin(), memory.body.end(), '\n'), 3) << memory.body;
}

// Names and values in Shift_JIS reach the page as UTF-8, and bytes that are no character
// never break the JSON.
class DebugServerShiftJis : public DebugServer {
protected:
    DebugServerShiftJis() : DebugServer(0) {}
};

TEST_F(DebugServerShiftJis, VariablesAreSentAsUtf8) {
    v().variables->setString("g.\x82\xa0", "\x82\xa2\x01");
    start();
    const Reply all = get("/var");
    EXPECT_NE(all.body.find("\t\"g.\xe3\x81\x82\": \"\xe3\x81\x84\\u0001\""), std::string::npos) << all.body;
}

TEST_F(DebugServer, RequestsFromElsewhereOrWithoutTheTokenAreRefused) {
    start();
    const std::string chunk = "function f() error('ran ' .. (1 + 1), 0) end";
    const std::string loopback = "Host: " + host() + "\r\n";
    struct Case {
        const char *what;
        std::string headers;
        int status;
    };
    const Case cases[] = {
        {"token and loopback host", loopback + tokenHeader(), 200},
        {"localhost with a same-site origin",
         "Host: localhost:" + std::to_string(port) + "\r\nOrigin: http://localhost:" + std::to_string(port) +
             "\r\n" + tokenHeader(),
         200},
        {"no token", loopback, 403},
        {"wrong token", loopback + "X-Debug-Token: 0123456789abcdef0123456789abcdef\r\n", 403},
        {"foreign origin", loopback + "Origin: http://evil.example\r\n" + tokenHeader(), 403},
        {"foreign host (rebinding)", "Host: evil.example:" + std::to_string(port) + "\r\n" + tokenHeader(),
         403},
        {"loopback host, other port", "Host: 127.0.0.1:1\r\n" + tokenHeader(), 403},
        {"no host", tokenHeader(), 403},
    };
    for (const Case &c : cases) {
        const Reply reply = post("/lua/f", chunk, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 200) {
            EXPECT_EQ(reply.body, "ran 2") << c.what;
        }
    }
    // A chunk that does not compile answers its error, and the function is not called.
    const Reply broken = post("/lua/f", "function f() error('called', 0)", loopback + tokenHeader());
    EXPECT_EQ(broken.status, 200);
    EXPECT_NE(broken.body.find("'end' expected"), std::string::npos) << broken.body;
    EXPECT_EQ(broken.body.find("ran 2"), std::string::npos) << broken.body;
    // Read-only views need no token, but still a request for this machine.
    EXPECT_EQ(get("/var").status, 200);
    EXPECT_EQ(send("GET /var HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n").status,
              403);
}

TEST_F(DebugServer, FilesComeFromBelowTheRootOnly) {
    harness.writeFile("site/index.html", "<p>home</p>");
    harness.writeFile("site/img/a.PNG", "png bytes");
    harness.writeFile("site/a b.css", "p{}");
    harness.writeFile("secret.txt", "secret");
    harness.writeFile("site/旅.txt", "journey");
    // Names that a target glued to the root's own name would reach.
    harness.writeFile("sitex.txt", "glued");
    harness.writeFile("site2/s.txt", "glued");
    // Links inside the root: to a folder and a file outside it, and to a file inside it.
    namespace fs = std::filesystem;
    const fs::path game = harness.gameFolder();
    harness.writeFile("private/passwd", "root:x:0:0");
    fs::create_directory_symlink(game / "private", game / "site" / "outlink");
    fs::create_symlink(game / "secret.txt", game / "site" / "secret-link.txt");
    fs::create_symlink(game / "site" / "index.html", game / "site" / "home.html");
    start("site");
    struct Case {
        const char *target;
        int status;
        const char *body;
        const char *contentType;
    };
    const Case cases[] = {
        {"/", 200, "<p>home</p>", "text/html"},
        {"/img/a.PNG", 200, "png bytes", "image/png"},
        {"/a%20b.css", 200, "p{}", "text/css"},
        {"/missing.html", 404, "404 Not Found", "text/html"},
        {"/../secret.txt", 404, "404 Not Found", "text/html"},
        {"/%2e%2e/secret.txt", 404, "404 Not Found", "text/html"},
        {"/img/%2E%2E%2F..%2Fsecret.txt", 404, "404 Not Found", "text/html"},
        {"/..%5csecret.txt", 404, "404 Not Found", "text/html"},
        {"/index.html%00.png", 404, "404 Not Found", "text/html"},
        {"/%E6%97%85.txt", 200, "journey", "text/html"},
        {"/home.html", 200, "<p>home</p>", "text/html"},
        {"x.txt", 404, "404 Not Found", "text/html"},
        {"2/s.txt", 404, "404 Not Found", "text/html"},
        {"../", 404, "404 Not Found", "text/html"},
        {"/outlink/passwd", 404, "404 Not Found", "text/html"},
        {"/secret-link.txt", 404, "404 Not Found", "text/html"},
    };
    for (const Case &c : cases) {
        const Reply reply = get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        EXPECT_NE(reply.head.find(std::string("Content-Type: ") + c.contentType + "\r\n"), std::string::npos)
            << c.target << "\n"
            << reply.head;
    }
}

TEST_F(DebugServer, ArchiveEntriesComeFromBelowTheRootOnly) {
    // An archive entry has no real path to check: only the target's leading '/' keeps it from
    // being glued to the root's own name.
    harness.writeArchive({{"site\\index.html", "<p>packed</p>"},
                          {"site\\img\\b.png", "packed png"},
                          {"sitex.txt", "glued"},
                          {"site2\\s.txt", "glued"},
                          {"secret.txt", "secret"}});
    start("site");
    struct Case {
        const char *target;
        int status;
        const char *body;
    };
    const Case cases[] = {
        {"/", 200, "<p>packed</p>"},
        {"/img/b.png", 200, "packed png"},
        {"x.txt", 404, "404 Not Found"},
        {"2/s.txt", 404, "404 Not Found"},
        {"/../secret.txt", 404, "404 Not Found"},
        {"/%2e%2e/secret.txt", 404, "404 Not Found"},
    };
    for (const Case &c : cases) {
        const Reply reply = get(c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
    }
}

TEST_F(DebugServer, ARefusedRequestEndsItsConnectionAfterTheAnswer) {
    start();
    // A refused request with a good one behind it on the same connection: the refusal is
    // answered, then the server closes without serving the second.
    const std::string requests = "GET /var/g.none HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                                 "\r\n\r\nGET /var/g.none HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::send(client, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    std::string received;
    bool open = true;
    for (int round = 0; round < 3000 && open; ++round) {
        v().debugServer->update();
        open = drain(client, &received);
        if (open)
            usleep(500);
    }
    ::close(client);
    EXPECT_FALSE(open);
    Reply reply;
    ASSERT_TRUE(takeReply(received, reply)) << received;
    EXPECT_EQ(reply.status, 403);
    EXPECT_NE(reply.head.find("Connection: close\r\n"), std::string::npos) << reply.head;
    EXPECT_EQ(received.size(), reply.head.size() + 2 + reply.body.size()) << received;
}

TEST_F(DebugServer, StalledConnectionsRunOutOfTimeAndIdleOnesMakeRoomForNewOnes) {
    platform::setTestTimeMs(1000);
    start();
    CServerSocket &server = *v().debugServer;
    // More idle clients than the server keeps: the one that asks after them is answered all
    // the same, and the number open stays capped.
    std::vector<int> idle;
    for (int i = 0; i < 70; ++i) {
        idle.push_back(connectTo(port));
        ASSERT_GE(idle.back(), 0);
    }
    EXPECT_EQ(get("/var/g.none").status, 200);
    EXPECT_LE(server.getActorCount(), CServerSocket::kMaxConnections);
    for (int client : idle)
        ::close(client);
    for (int i = 0; i < 5 && server.getActorCount() != 0; ++i)
        server.update();
    ASSERT_EQ(server.getActorCount(), 0u);

    // The time-outs, on the test clock: 10 s for a head (from the connection's start, and
    // from its first byte for a later request), 30 s without a byte between requests.
    const CServerSocket::Timeouts limits = server.getTimeouts();
    EXPECT_EQ(limits.headMs, 10000u);
    EXPECT_EQ(limits.idleMs, 30000u);
    const std::string head = "GET /var/g.none HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    struct Client {
        const char *what;
        std::string sent;    // at the start
        bool drips;          // and one more byte of a head every 5 s
        uint32_t closedAtMs; // when the server drops it
        int socket = -1;
    };
    Client clients[] = {
        {"silent", "", false, 10000},
        {"half a head", "GET /var HTTP/1.1\r\nHo", false, 10000},
        {"dripping a head", "G", true, 10000},
        {"idle after a request", head, false, 30000},
        {"second head begun at 20 s", head, false, 30000},
    };
    for (Client &client : clients) {
        client.socket = connectTo(port);
        ASSERT_GE(client.socket, 0);
        if (!client.sent.empty())
            ::send(client.socket, client.sent.data(), client.sent.size(), MSG_NOSIGNAL);
    }
    auto pass = [&server] {
        for (int i = 0; i < 20; ++i) {
            server.update();
            usleep(200);
        }
    };
    pass();
    ASSERT_EQ(server.getActorCount(), 5u);
    for (uint32_t elapsed = 5000; elapsed <= 35000; elapsed += 5000) {
        platform::advanceTestTimeMs(5000);
        for (Client &client : clients) {
            if (client.drips)
                ::send(client.socket, "E", 1, MSG_NOSIGNAL);
            if (elapsed == 20000 && std::string(client.what) == "second head begun at 20 s")
                ::send(client.socket, "GET /var", 8, MSG_NOSIGNAL);
        }
        pass();
        for (Client &client : clients) {
            // The last request's head came at 20 s: 10 s for it would end at 30 s as well.
            const bool open = drain(client.socket);
            EXPECT_EQ(open, elapsed < client.closedAtMs) << client.what << " at " << elapsed << " ms";
        }
    }
    for (Client &client : clients)
        ::close(client.socket);
}

TEST_F(DebugServer, APostRefusedOnItsHeadIsAnsweredWithoutItsBodyBeingRead) {
    platform::setTestTimeMs(1000);
    start();
    CServerSocket &server = *v().debugServer;
    const size_t bodySize = 10u << 20;
    const std::string head =
        "POST /lua/f HTTP/1.1\r\nHost: " + host() +
        "\r\nX-Debug-Token: 0123456789abcdef0123456789abcdef\r\nContent-Length: " + std::to_string(bodySize) +
        "\r\n\r\n";
    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::send(client, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // The client pushes the body as fast as the connection takes it, as a browser would.
    const std::string chunk(64 * 1024, 'x');
    size_t sent = 0;
    std::string received;
    Reply reply;
    bool open = true;
    for (int round = 0; round < 2000 && open && reply.status == 0; ++round) {
        while (sent < bodySize) {
            const ssize_t n = ::send(client, chunk.data(), std::min(chunk.size(), bodySize - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        server.update();
        open = drain(client, &received);
        takeReply(received, reply);
        usleep(200);
    }
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "403 Forbidden");
    // Nothing past the head's piece was read, let alone kept.
    EXPECT_LE(server.getReceivedBytes(), head.size() + CActor::kReceiveSize);
    // The reply ends the connection; what the client sent stays unread until it closes.
    for (int round = 0; round < 50 && open; ++round) {
        server.update();
        open = drain(client);
    }
    EXPECT_FALSE(open);
    platform::advanceTestTimeMs(server.getTimeouts().finishMs);
    server.update();
    EXPECT_EQ(server.getActorCount(), 0u);
    EXPECT_LE(server.getReceivedBytes(), head.size() + CActor::kReceiveSize);
    ::close(client);
}

TEST_F(DebugServer, WithoutARootNoFileIsServed) {
    harness.writeFile("index.html", "<p>game data</p>");
    start();
    EXPECT_EQ(get("/").status, 404);
    EXPECT_EQ(get("/index.html").status, 404);
}

TEST_F(DebugServer, PortIsCutTo16BitsThenCheckedAgainstTheRange) {
    struct Case {
        const char *value;
        uint16_t port; // 0: no server
    };
    const Case cases[] = {{"1024", 1024},  {"49151", 49151}, {"1023", 0}, {"49152", 0},
                          {"66560", 1024}, {"0", 0},         {"abc", 0}};
    for (const Case &c : cases) {
        v().debugServer.reset();
        harness.dispatchText(std::string("[debug server=") + c.value + " server_root=site]\n");
        if (c.port == 0) {
            EXPECT_FALSE(v().debugServer) << c.value;
            continue;
        }
        ASSERT_TRUE(v().debugServer) << c.value;
        EXPECT_EQ(v().debugServer->getPort(), c.port) << c.value;
    }
    // An out-of-range port leaves a running server as it was.
    harness.dispatchText("[debug server=1024]\n");
    CServerSocket *running = v().debugServer.get();
    harness.dispatchText("[debug server=80]\n");
    EXPECT_EQ(v().debugServer.get(), running);
}

TEST_F(DebugServer, ADebugTagRunByARequestReplacesTheServerAfterItsPass) {
    start();
    const CServerSocket *old = v().debugServer.get();
    // Replacing the server inside its own pass would destroy it (and the asking actor) under
    // the running update; the reply still comes from the old server.
    const Reply reply =
        post("/lua/f", "function f(e) e:tag({'debug', server = 40000}) error('still here', 0) end",
             "Host: " + host() + "\r\n" + tokenHeader());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "still here");
    EXPECT_EQ(v().debugServer.get(), old);
    v().runDeferredCalls();
    ASSERT_TRUE(v().debugServer);
    EXPECT_NE(v().debugServer.get(), old);
    EXPECT_EQ(v().debugServer->getPort(), 40000);
}

TEST_F(DebugServer, ALuaRequestAnswersWhatTheFunctionSetAsItsResponse) {
    start();
    const std::string headers = "Host: " + host() + "\r\n" + tokenHeader();
    const Reply answered =
        post("/lua/f", "function f(e) e:setHttpResponse('answer ' .. (1 + 1)) end", headers);
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body, "answer 2");
    // The next request starts from an empty answer.
    const Reply silent = post("/lua/g", "function g(e) end", headers);
    EXPECT_EQ(silent.status, 200);
    EXPECT_EQ(silent.body, "");
}

TEST_F(DebugServer, DebugprintWritesScriptLineAndText) {
    ASSERT_FALSE(harness.boot("\n[debugprint level=1 data=\"at the gate\"]\n[debugprint level=3 "
                              "data=hidden]\n[debugprint data=\"no level\"]\n[stop]\n"));
    harness.collectLog(2);
    harness.runFrame();
    const std::vector<std::string> lines = harness.takeLogLines();
    EXPECT_EQ(lines, (std::vector<std::string>{"main.iet(2): at the gate", "main.iet(4): no level"}));
}

TEST_F(DebugServer, DebugreloadReloadsScriptsAndShowsTheBoxUnlessToldNot) {
    std::vector<std::pair<std::string, std::string>> boxes;
    platform::setMessageBoxHook([&boxes](const std::string &text, const std::string &caption, uint32_t) {
        boxes.emplace_back(caption, text);
    });
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.runFrame();
    harness.writeFile("main.iet", "[wait time=1]\n[wait time=1]\n[stop]\n");
    harness.dispatchText("[debugreload]\n");
    ASSERT_TRUE(v().findScript("main.iet"));
    EXPECT_EQ(v().findScript("main.iet")->blocks.size(), 3u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "デバッグ");
    EXPECT_EQ(boxes[0].second,
              "読み込み済みのスクリプトを全て破棄し、\n現在のスクリプトを再読み込みしました。\n"
              "スクリプトを編集した場合は、\n実行位置がずれることによって、\n"
              "異常な動作になることがあります。");
    harness.dispatchText("[debugreload dialog=0]\n");
    EXPECT_EQ(boxes.size(), 1u);
    platform::setMessageBoxHook(nullptr);
}

} // namespace
} // namespace veltane
