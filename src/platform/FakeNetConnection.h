// A connection without a network, for tests and fuzz targets: the peer is a script of byte
// pieces handed out one receive at a time, and everything sent is recorded.
#pragma once
#include "platform/NetConnection.h"

#include <cstdint>
#include <deque>
#include <string>

namespace veltane {
namespace platform {

// The far end of fake connections; it outlives them.
struct FakeNetPeer {
    // What the peer sends, one piece per receive (a piece longer than the receive's capacity
    // is handed out over several; an empty piece is a receive that finds nothing). When they are used up the
    // peer closes, or, with closeAtEnd false, nothing more arrives.
    std::deque<std::string> incoming;
    bool closeAtEnd = true;
    // Bytes the peer takes before further sends would wait (a full socket buffer); the
    // test raises it to let the rest go.
    size_t sendCapacity = SIZE_MAX;
    // Every byte sent to the peer, and how many connections were made.
    std::string sent;
    int connections = 0;
};

class FakeNetConnection : public INetConnection {
public:
    explicit FakeNetConnection(FakeNetPeer &peer) : peer(peer) {}

    int32_t resolve(const std::string &host, const std::string &port) override;
    bool hasAddresses() const override { return resolved; }
    void forgetAddresses() override { resolved = false; }
    int32_t create() override;
    bool isCreated() const override { return created; }
    int32_t connect() override;
    int32_t pollWritable(bool &writable) override;
    int32_t pendingError() override { return 0; }
    TlsResult startTls(const std::string &) override { return TlsResult::Done; }
    TlsResult continueTls() override { return TlsResult::Done; }
    int32_t send(const uint8_t *data, size_t length, size_t &sent) override;
    int32_t receive(uint8_t *buffer, size_t capacity, size_t &received) override;
    void close() override { created = false; }

private:
    FakeNetPeer &peer;
    bool resolved = false;
    bool created = false;
};

} // namespace platform
} // namespace veltane
