// The scripted connection of tests and fuzz targets.
#include "platform/FakeNetConnection.h"
#include "platform/NetErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veltane {
namespace platform {

// The port is ignored; an empty host is the only name that fails.
int32_t FakeNetConnection::resolve(const std::string &host, const std::string &) {
    resolved = !host.empty();
    return resolved ? 0 : NET_HOST_NOT_FOUND;
}

int32_t FakeNetConnection::create() {
    // Creating before a successful resolve fails.
    if (!resolved)
        return netErrorFromErrno(EDESTADDRREQ);
    created = true;
    return 0;
}

int32_t FakeNetConnection::connect() {
    // A connect always succeeds at once and is counted on the peer.
    ++peer.connections;
    return 0;
}

int32_t FakeNetConnection::pollWritable(bool &writable) {
    writable = created;
    return 0;
}

int32_t FakeNetConnection::send(const uint8_t *data, size_t length, size_t &sent) {
    // The room left is sendCapacity minus what was already sent, floored at zero. For example,
    // capacity 10 with 8 sent takes 2 bytes of a 5-byte send, and the next send would block.
    sent = std::min(length, peer.sendCapacity - std::min(peer.sendCapacity, peer.sent.size()));
    if (sent == 0)
        return NET_WOULD_BLOCK;
    peer.sent.append(reinterpret_cast<const char *>(data), sent);
    return 0;
}

int32_t FakeNetConnection::receive(uint8_t *buffer, size_t capacity, size_t &received) {
    received = 0;
    if (peer.incoming.empty())
        return peer.closeAtEnd ? 0 : NET_WOULD_BLOCK;
    std::string &piece = peer.incoming.front();
    // An empty piece is used up by one receive that would block.
    if (piece.empty()) {
        peer.incoming.pop_front();
        return NET_WOULD_BLOCK;
    }
    received = std::min(capacity, piece.size());
    std::memcpy(buffer, piece.data(), received);
    piece.erase(0, received);
    if (piece.empty())
        peer.incoming.pop_front();
    return 0;
}

} // namespace platform
} // namespace veltane
