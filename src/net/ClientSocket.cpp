// The non-blocking client connection and its failure record.
#include "net/ClientSocket.h"

#include <cstring>
#include <new>

#include "platform/NetConnection.h"
#include "platform/NetErrors.h"

namespace veltane {

namespace {

// The receive size doubles while receives fill it, up to this (about 4 MiB): one receive
// never allocates more, however fast the peer sends.
constexpr int32_t kLargestReceiveSize = 4095 * 1024;

} // namespace

CClientSocket::CClientSocket(const std::string &host, uint16_t port)
    : CClientSocket(host, port, platform::makeNetConnection()) {}

CClientSocket::CClientSocket(const std::string &host, uint16_t port,
                             std::unique_ptr<platform::INetConnection> connection)
    : host(host), port(port), connection(std::move(connection)) {}

CClientSocket::~CClientSocket() {
    close();
}

bool CClientSocket::send(std::unique_ptr<uint8_t[]> data, int32_t length) {
    // A negative length is queued as 0 bytes. sendFront pops such an entry without a send call,
    // because an offset of 0 already reaches its length.
    sendQueue.emplace_back(std::move(data), length < 0 ? 0 : length);
    return process();
}

bool CClientSocket::failAndClose(int32_t site, int32_t error) {
    setFailure(site, error);
    close();
    // It always returns true, so a failing path can return its result directly as process's
    // failure value.
    return true;
}

bool CClientSocket::process() {
    // Each stage is skipped once it is done: resolve, create with TLS setup, connect, then send. A
    // later frame's call therefore resumes where the last one stopped.
    if (!connection->hasAddresses()) {
        // The name resolves on a thread of its own: until it has, there is nothing to do.
        const int32_t error = connection->resolve(host, std::to_string(port));
        if (error == platform::NET_WOULD_BLOCK)
            return false;
        if (error != 0) {
            setFailure(SITE_RESOLVE, error);
            // A resolve failure only sets the record; nothing has been created yet to close.
            return true;
        }
    }
    if (!connection->isCreated()) {
        if (const int32_t error = connection->create()) {
            setFailure(SITE_CREATE, error);
            return true;
        }
        // The handshake state belongs to the socket, so every newly created socket starts its
        // handshake again.
        tlsReady = false;
        if (secure && connection->startTls(host) != platform::TlsResult::Done)
            return failAndClose(SITE_TLS_SETUP, 0);
    }
    if (connectionState == NOT_CONNECTED) {
        const int32_t error = connection->connect();
        if (error == platform::NET_WOULD_BLOCK) {
            connectionState = CONNECTING;
            return false;
        }
        if (error != 0)
            return failAndClose(SITE_CONNECT, error);
        // An immediate success is still recorded as CONNECTING. The state becomes CONNECTED only
        // in sendFront, once the socket is writable and any handshake has finished. Until then,
        // receive fails with site 379.
        connectionState = CONNECTING;
    }
    // With an empty queue nothing is polled, so a connection with nothing queued is never seen as
    // connected.
    while (!sendQueue.empty()) {
        bool writable = false;
        if (const int32_t error = connection->pollWritable(writable))
            return failAndClose(SITE_POLL, error);
        // A connection attempt that ended also makes the socket writable here, failed or
        // not: its pending error tells which.
        if (connectionState == CONNECTING) {
            const int32_t error = connection->pendingError();
            if (error != 0 && error != platform::NET_WOULD_BLOCK)
                return failAndClose(SITE_CONNECTING, error);
        }
        if (!writable)
            return false;
        const int step = sendFront();
        // Step 1 goes on to the rest of the front or the next buffer. Step 0 stops without
        // failure. Step -1 has already recorded the failure and closed the connection.
        if (step <= 0)
            return step < 0;
    }
    return false;
}

int CClientSocket::sendFront() {
    // The TLS handshake advances one step per writable poll. WouldBlock stops for now, and the
    // next process call polls and continues it.
    if (secure && !tlsReady) {
        switch (connection->continueTls()) {
        case platform::TlsResult::Done:
            tlsReady = true;
            break;
        case platform::TlsResult::WouldBlock:
            return 0;
        case platform::TlsResult::NotVerified:
            failAndClose(SITE_TLS_NOT_VERIFIED, 0);
            return -1;
        case platform::TlsResult::HandshakeFailed:
            failAndClose(SITE_TLS_HANDSHAKE, 0);
            return -1;
        case platform::TlsResult::SetupFailed:
            failAndClose(SITE_TLS_SETUP, 0);
            return -1;
        }
    }
    // Reaching here means the socket was writable and any handshake is done, so the connection
    // counts as established.
    connectionState = CONNECTED;
    auto &front = sendQueue.front();
    const uint32_t length = static_cast<uint32_t>(front.second);
    if (sendOffset < length) {
        size_t sent = 0;
        const int32_t error = connection->send(front.first.get() + sendOffset, length - sendOffset, sent);
        if (error == platform::NET_WOULD_BLOCK)
            return 0;
        if (error != 0) {
            failAndClose(SITE_SEND, error);
            return -1;
        }
        // A send that reports no error but moves no bytes stops the loop instead of spinning on
        // it.
        if (sent == 0)
            return 0;
        sendOffset += static_cast<uint32_t>(sent);
    }
    if (sendOffset >= length) {
        sendQueue.pop_front();
        sendOffset = 0;
    }
    return 1;
}

bool CClientSocket::receive(std::unique_ptr<char[]> &data, int32_t *length) {
    data.reset();
    if (length)
        *length = 0;
    if (connectionState != CONNECTED) {
        setFailure(SITE_NOT_CONNECTED, 0);
        return true;
    }
    // One byte more than asked is allocated, for the terminating 0 written after the received
    // bytes.
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(receiveSize) + 1]);
    int32_t count = 0;
    if (receiveInto(buffer.get(), receiveSize, count))
        return true;
    if (count == 0)
        return false;
    const size_t received = static_cast<size_t>(count);
    // The receive size adapts to the traffic. Starting at 4095, a receive that fills the buffer
    // doubles it: 4095, 8190, and so on. At 2096640, exactly half the cap, it doubles once more to
    // 4193280. Above half the cap it stops growing.
    if (count == receiveSize) {
        if (receiveSize <= kLargestReceiveSize / 2)
            receiveSize *= 2;
    } else if (count < receiveSize / 2) {
        // Owners keep pieces until a response is complete: a piece that would mostly be empty
        // space is handed out at its own size.
        std::unique_ptr<char[]> exact(new char[received + 1]);
        std::memcpy(exact.get(), buffer.get(), received);
        buffer = std::move(exact);
    }
    buffer[received] = 0;
    data = std::move(buffer);
    if (length)
        *length = count;
    return false;
}

bool CClientSocket::receiveInto(char *buffer, int32_t capacity, int32_t &count) {
    count = 0;
    if (connectionState != CONNECTED) {
        setFailure(SITE_NOT_CONNECTED, 0);
        return true;
    }
    if (capacity <= 0)
        return false;
    size_t received = 0;
    const int32_t error =
        connection->receive(reinterpret_cast<uint8_t *>(buffer), static_cast<size_t>(capacity), received);
    if (error == platform::NET_WOULD_BLOCK)
        return false;
    if (error != 0)
        return failAndClose(SITE_RECEIVE, error);
    // Zero bytes with no error means the peer closed. The connection is closed but no failure is
    // recorded; the state becomes NOT_CONNECTED, so the next receive fails with site 379.
    if (received == 0) {
        close();
        return false;
    }
    count = static_cast<int32_t>(received);
    return false;
}

void CClientSocket::close() {
    // With the addresses forgotten, the next process call resolves the name again before
    // reconnecting.
    connection->forgetAddresses();
    connection->close();
    connectionState = NOT_CONNECTED;
    tlsReady = false;
    // What was partly sent goes again whole on the next connection.
    sendOffset = 0;
}

int32_t CClientSocket::pendingSendBytes() const {
    // The sum is taken in 64 bits because many int32 lengths could overflow 32 bits. It is then
    // clamped to INT32_MAX.
    int64_t total = 0;
    for (const auto &entry : sendQueue)
        total += entry.second;
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

} // namespace veltane
