// The client connection: the error numbers scenarios see, its failure record, the receive
// size, and a queue that goes out whole again after a close.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/ClientSocket.h"
#include "platform/FakeNetConnection.h"
#include "platform/NetErrors.h"

namespace veltane {
namespace {

// Only the characters are copied, with no terminator, so the length must always be passed beside
// the buffer.
std::unique_ptr<uint8_t[]> bytesOf(const std::string &text) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[text.size()]);
    std::copy(text.begin(), text.end(), bytes.get());
    return bytes;
}

// A loopback port that nothing listens on.
uint16_t closedPort() {
    // Binding to port 0 on loopback lets the system pick a free port. getsockname reads that port
    // back, and closing the socket leaves nothing listening there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), size);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

TEST(NetErrors, SystemErrorsBecomeTheNumbersScenariosKnow) {
    const struct {
        int error;
        int32_t number;
    } errnoCases[] = {
        {0, 0},          {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {ECONNRESET, 10054},
        {EPIPE, 10054},  {ENETUNREACH, 10051},  {EHOSTUNREACH, 10065}, {EINPROGRESS, 10035},
        {EAGAIN, 10035}, {EADDRINUSE, 10048},
    };
    for (const auto &c : errnoCases)
        EXPECT_EQ(platform::netErrorFromErrno(c.error), c.number) << c.error;
    const struct {
        int result;
        int32_t number;
    } resolverCases[] = {
        {0, 0}, {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_MEMORY, 11003}};
    for (const auto &c : resolverCases)
        EXPECT_EQ(platform::netErrorFromResolver(c.result), c.number) << c.result;
}

TEST(ClientSocket, ARefusedConnectionFailsAtTheConnectionSiteWithTheRefusalNumber) {
    CClientSocket socket("127.0.0.1", closedPort());
    // In non-blocking mode, the send only starts the connection. The loop then polls process about
    // once a millisecond, for at most 1000 tries, until the refusal is seen.
    socket.setNonBlocking();
    bool failed = socket.send(bytesOf("GET / HTTP/1.1\r\n\r\n"), 18);
    for (int i = 0; i < 1000 && !failed; ++i) {
        usleep(1000);
        failed = socket.process();
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(socket.getFailureSite(), 310);
    EXPECT_EQ(socket.getSocketError(), 10061);
    EXPECT_EQ(socket.getConnectionState(), 0);
    // The request stays queued for another attempt.
    EXPECT_EQ(socket.pendingSendBytes(), 18);
}

TEST(ClientSocket, AnEmptyHostFailsResolutionWithoutMakingASocket) {
    platform::FakeNetPeer peer;
    CClientSocket socket("", 80, std::make_unique<platform::FakeNetConnection>(peer));
    // A second attempt gives the same site and number, and neither attempt reaches the peer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_TRUE(socket.process());
        EXPECT_EQ(socket.getFailureSite(), 125);
        EXPECT_EQ(socket.getSocketError(), 11001);
    }
    EXPECT_EQ(peer.connections, 0);
    // The real connection refuses the empty name without asking a name server too.
    CClientSocket real("", 80);
    EXPECT_TRUE(real.process());
    EXPECT_EQ(real.getSocketError(), 11001);
}

TEST(ClientSocket, ReceivingBeforeTheConnectionIsSeenFailsWithoutClosing) {
    platform::FakeNetPeer peer;
    CClientSocket socket("example.test", 80, std::make_unique<platform::FakeNetConnection>(peer));
    std::unique_ptr<char[]> data;
    int32_t length = -1;
    // A receive reports failure at site 379 while leaving the error at 0 and the data null.
    EXPECT_TRUE(socket.receive(data, &length));
    EXPECT_EQ(socket.getFailureSite(), 379);
    EXPECT_EQ(socket.getSocketError(), 0);
    EXPECT_FALSE(data);
}

TEST(ClientSocket, TheReceiveSizeDoublesWhenFilledAndThePeersCloseEndsTheConnection) {
    platform::FakeNetPeer peer;
    // The pieces are served in order. The empty piece stands for a poll on which nothing arrived,
    // and running out of pieces stands for the peer closing.
    peer.incoming = {std::string(4095, 'a'), "", "tail"};
    CClientSocket socket("example.test", 80, std::make_unique<platform::FakeNetConnection>(peer));
    ASSERT_FALSE(socket.send(bytesOf("x"), 1));
    ASSERT_EQ(socket.getConnectionState(), 2);

    std::unique_ptr<char[]> data;
    int32_t length = 0;
    ASSERT_FALSE(socket.receive(data, &length));
    // The 4095 bytes come back followed by a terminating 0, which fills the buffer. The receive
    // size then becomes 8190, twice 4095. The shorter "tail" leaves the size unchanged.
    EXPECT_EQ(length, 4095);
    EXPECT_EQ(data[4095], 0);
    EXPECT_EQ(socket.getReceiveSize(), 8190);
    // Nothing arrived.
    ASSERT_FALSE(socket.receive(data, &length));
    EXPECT_FALSE(data);
    EXPECT_EQ(length, 0);
    ASSERT_FALSE(socket.receive(data, &length));
    EXPECT_EQ(std::string(data.get()), "tail");
    EXPECT_EQ(socket.getReceiveSize(), 8190);
    // The peer has closed.
    ASSERT_FALSE(socket.receive(data, &length));
    EXPECT_FALSE(data);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(socket.getConnectionState(), 0);
}

TEST(ClientSocket, APartlySentBufferCountsWholeAndGoesAgainWholeAfterAClose) {
    platform::FakeNetPeer peer;
    peer.sendCapacity = 4;
    CClientSocket socket("example.test", 80, std::make_unique<platform::FakeNetConnection>(peer));
    // Only 4 of the 10 bytes fit, yet all 10 stay counted as pending.
    ASSERT_FALSE(socket.send(bytesOf("0123456789"), 10));
    EXPECT_EQ(peer.sent, "0123");
    EXPECT_EQ(socket.pendingSendBytes(), 10);

    socket.close();
    peer.sendCapacity = SIZE_MAX;
    // After the close, process connects again (the second connection) and sends the whole buffer
    // from its first byte, so "0123" reaches the peer twice in all.
    ASSERT_FALSE(socket.process());
    EXPECT_EQ(peer.connections, 2);
    EXPECT_EQ(peer.sent, "0123"
                         "0123456789");
    EXPECT_EQ(socket.pendingSendBytes(), 0);
}

} // namespace
} // namespace veltane
