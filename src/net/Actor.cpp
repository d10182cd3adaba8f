// The connection actor's queue and the echo of the base.
#include "net/Actor.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/NetErrors.h"

namespace veltane {

// lastActivity starts at the accept time, so the server's idle time-out counts from the
// connection's start until the first byte moves either way.
CActor::CActor(platform::SocketHandle socket, const std::string &peerHost)
    : peerHost(peerHost), socket(socket), lastActivity(platform::getTimeMs()) {}

void CActor::beginHead() {
    // A head already begun keeps its first start time, so a repeated call cannot push the
    // head-reading deadline back.
    if (readingHead)
        return;
    readingHead = true;
    headStart = platform::getTimeMs();
}

CActor::~CActor() {
    closeSocket();
}

bool CActor::onReceive(const char *bytes, int32_t length) {
    if (length <= 0)
        return false;
    // The queue owns its buffers, so the echo copies the bytes rather than queueing the caller's
    // pointer; the trailing 0 byte is not copied.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[static_cast<size_t>(length)]);
    std::memcpy(copy.get(), bytes, static_cast<size_t>(length));
    queueSend(std::move(copy), static_cast<uint32_t>(length));
    return false;
}

bool CActor::isClosing() {
    return false;
}

void CActor::queueSend(std::unique_ptr<uint8_t[]> data, uint32_t length) {
    // Empty buffers are never queued, so flushSend never meets a front with nothing to send.
    if (length == 0)
        return;
    queuedBytes += length;
    sendQueue.emplace_back(std::move(data), length);
}

// sendOffset is how much of the front is already out. For example, with a 1000-byte front of which
// 600 go out, the offset becomes 600, queuedBytes drops by 600, and the next call sends the last
// 400 from there.
bool CActor::flushSend() {
    while (!sendQueue.empty()) {
        auto &front = sendQueue.front();
        size_t sent = 0;
        const int32_t error =
            platform::sendOnSocket(socket, front.first.get() + sendOffset, front.second - sendOffset, sent);
        if (error == platform::NET_WOULD_BLOCK)
            return false;
        if (error != 0) {
            setFailure(SITE_SEND, error);
            closeSocket();
            return true;
        }
        sendOffset += static_cast<uint32_t>(sent);
        queuedBytes -= sent;
        if (sendOffset < front.second)
            return false;
        sendQueue.pop_front();
        sendOffset = 0;
    }
    return false;
}

void CActor::closeSocket() {
    platform::closeSocket(socket);
    // The handle is marked invalid so getSocket shows afterwards that the connection is closed.
    socket = platform::InvalidSocket;
}

} // namespace veltane
