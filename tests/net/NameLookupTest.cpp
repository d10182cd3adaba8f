// Name lookups: the names answered without a lookup, the bound on lookups running at once,
// and lookups given up on, which must hold back no new request.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "TestResolver.h"
#include "net/HttpSocket.h"
#include "platform/NameLookup.h"
#include "platform/NetErrors.h"

namespace veltane {
namespace {

using platform::NameLookup;

// Waits (up to five seconds) until no lookup thread of an earlier test is alive.
bool noLookupThreads() {
    for (int i = 0; i < 5000 && platform::runningNameLookups() != 0; ++i)
        usleep(1000);
    return platform::runningNameLookups() == 0;
}

// Polls the lookup (up to five seconds) until it has an answer.
int32_t pollUntilAnswered(NameLookup &lookup, std::vector<platform::NetAddress> &addresses) {
    int32_t result = platform::NET_WOULD_BLOCK;
    for (int i = 0; i < 5000 && result == platform::NET_WOULD_BLOCK; ++i) {
        result = lookup.poll(addresses);
        if (result == platform::NET_WOULD_BLOCK)
            usleep(1000);
    }
    return result;
}

TEST(NameLookup, NumericAddressesAndLocalhostAreAnsweredWithoutAskingTheResolver) {
    // A resolver that answers nothing while these run.
    test::TestResolver resolver(false);
    const struct {
        const char *host;
        std::vector<int> families; // empty: the resolver is asked
    } cases[] = {
        {"127.0.0.1", {AF_INET}},
        {"::1", {AF_INET6}},
        {"192.0.2.7", {AF_INET}},
        {"localhost", {AF_INET, AF_INET6}},
        {"LocalHost", {AF_INET, AF_INET6}},
        {"localhost.test", {}},
        {"127.0.0.1.test", {}},
    };
    int asked = 0;
    for (const auto &c : cases) {
        NameLookup lookup;
        lookup.start(c.host, "8080");
        std::vector<platform::NetAddress> addresses;
        const int32_t first = lookup.poll(addresses);
        if (c.families.empty()) {
            EXPECT_EQ(first, platform::NET_WOULD_BLOCK) << c.host;
            EXPECT_TRUE(resolver.waitUntilWaiting(++asked)) << c.host;
            lookup.abandon();
            continue;
        }
        ASSERT_EQ(first, 0) << c.host;
        std::vector<int> families;
        for (const platform::NetAddress &address : addresses) {
            families.push_back(address.family);
            // The port travels in the socket address (the same place for both families).
            ASSERT_GE(address.socketAddress.size(), sizeof(sockaddr_in)) << c.host;
            const auto *inet = reinterpret_cast<const sockaddr_in *>(address.socketAddress.data());
            EXPECT_EQ(ntohs(inet->sin_port), 8080) << c.host;
            EXPECT_EQ(address.socketType, SOCK_STREAM) << c.host;
        }
        EXPECT_EQ(families, c.families) << c.host;
    }
    // Only the names went to the resolver.
    EXPECT_EQ(resolver.waiting(), asked);
    EXPECT_EQ(resolver.answered(), 0);
}

TEST(NameLookup, AtMostEightWantedLookupsRunAndTheThreadsAliveStayBounded) {
    ASSERT_TRUE(noLookupThreads());
    test::TestResolver resolver(false);
    std::vector<platform::NetAddress> addresses;
    NameLookup wanted[NameLookup::kMaxRunning];
    for (NameLookup &lookup : wanted)
        lookup.start("stall.test", "80");
    ASSERT_TRUE(resolver.waitUntilWaiting(NameLookup::kMaxRunning));
    // The ninth waits for a place: it starts no thread.
    NameLookup ninth;
    ninth.start("stall.test", "80");
    EXPECT_EQ(ninth.poll(addresses), platform::NET_WOULD_BLOCK);
    EXPECT_EQ(platform::runningNameLookups(), NameLookup::kMaxRunning);
    // One given up makes room at once, though its thread still waits for the resolver.
    wanted[0].abandon();
    EXPECT_EQ(ninth.poll(addresses), platform::NET_WOULD_BLOCK);
    EXPECT_EQ(platform::runningNameLookups(), NameLookup::kMaxRunning + 1);
    ASSERT_TRUE(resolver.waitUntilWaiting(NameLookup::kMaxRunning + 1));

    // Lookups given up and started again, until the threads alive reach their bound.
    for (int i = 1; i < 1000 && platform::runningNameLookups() < NameLookup::kMaxThreads; ++i)
        wanted[i % NameLookup::kMaxRunning].start("stall.test", "80");
    ASSERT_EQ(platform::runningNameLookups(), NameLookup::kMaxThreads);
    // Now a new lookup waits although fewer than eight are wanted.
    wanted[1].start("stall.test", "80");
    EXPECT_EQ(wanted[1].poll(addresses), platform::NET_WOULD_BLOCK);
    EXPECT_EQ(platform::runningNameLookups(), NameLookup::kMaxThreads);
    ASSERT_TRUE(resolver.waitUntilWaiting(NameLookup::kMaxThreads));
    EXPECT_EQ(resolver.waiting(), NameLookup::kMaxThreads);

    // Once the resolver answers, the threads end and the waiting lookup gets its turn.
    resolver.release();
    EXPECT_EQ(pollUntilAnswered(wanted[1], addresses), 0);
    EXPECT_FALSE(addresses.empty());
    EXPECT_EQ(pollUntilAnswered(ninth, addresses), 0);
}

TEST(NameLookup, TwelveAbandonedLookupsHoldBackNoNewRequest) {
    ASSERT_TRUE(noLookupThreads());
    test::LoopbackServer server;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    server.serve({{{ok}}, {{ok}}, {{ok}}});
    test::TestResolver resolver(false);
    // Twelve requests whose names the resolver never answers, cancelled: eight at first, then
    // four more, which start at once since the eight were given up.
    for (int batch : {NameLookup::kMaxRunning, 12 - NameLookup::kMaxRunning}) {
        const int before = resolver.waiting();
        std::vector<std::shared_ptr<CHttpSocket>> cancelled;
        for (int i = 0; i < batch; ++i) {
            cancelled.push_back(makeSharedHttpSocket("stall.test", server.port()));
            cancelled.back()->setNonBlocking();
            ASSERT_FALSE(cancelled.back()->startGet("/"));
        }
        ASSERT_TRUE(resolver.waitUntilWaiting(before + batch));
    }
    ASSERT_EQ(resolver.waiting(), 12);
    ASSERT_EQ(platform::runningNameLookups(), 12);

    // A numeric address and localhost reach their connect in the very call that queued the
    // request; a name the resolver answers is asked at once and is answered.
    for (const char *host : {"127.0.0.1", "localhost", "now.test"}) {
        const bool named = std::string(host) == "now.test";
        auto socket = makeSharedHttpSocket(host, server.port());
        socket->setNonBlocking();
        socket->setSyncTimeout(5000);
        ASSERT_FALSE(socket->startGet("/")) << host;
        if (!named) {
            EXPECT_NE(socket->getConnectionState(), CClientSocket::NOT_CONNECTED) << host;
        }
        std::unique_ptr<char[]> body;
        int32_t length = 0;
        EXPECT_FALSE(socket->awaitResponse(body, &length)) << host << ": site " << socket->getFailureSite();
        EXPECT_EQ(std::string(body ? body.get() : ""), "ok") << host;
    }
    EXPECT_EQ(resolver.answered(), 1);
    EXPECT_EQ(resolver.waiting(), 12);
    EXPECT_EQ(server.requests().size(), 3u);
}

} // namespace
} // namespace veltane
