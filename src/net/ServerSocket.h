// A small TCP server that never waits: once per frame it accepts waiting connections, reads
// what has arrived and writes what is queued, all after one poll of every socket that does
// not wait. Each connection is an actor made by the server's actor factory. It listens on the
// loopback addresses only (127.0.0.1 and ::1), so only programs on this machine reach it.
// Connections that stall are dropped after a time, and their number is capped, so that idle
// or dripping clients cannot shut others out.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "net/Actor.h"
#include "net/ActorFactory.h"
#include "platform/ListenSockets.h"

namespace veltane {

class CServerSocket {
public:
    // Failure sites of the server; each closes it, and the next update starts over.
    enum : int32_t {
        SITE_CREATE = 209, // creating a listening socket
        SITE_BIND = 246,   // binding it
        SITE_LISTEN = 252, // listening
        SITE_POLL = 290,   // polling
        SITE_ACCEPT = 307, // accepting a connection
    };
    // How long a connection may take, in milliseconds: to send a request head (timed from
    // its first byte, and from the connection's start for the first request); without
    // receiving or sending anything at all; and, once it ends after its last reply, for the
    // peer to read that reply before the connection is closed.
    struct Timeouts {
        uint32_t headMs = 10000;
        uint32_t idleMs = 30000;
        uint32_t finishMs = 2000;
    };
    // The most connections open at once: a new one beyond takes the place of the one that
    // has been idle longest.
    static constexpr size_t kMaxConnections = 64;
    // Connections taken from each listening socket in one pass.
    static constexpr int kMaxAcceptsPerPass = 16;
    static constexpr int kBacklog = 128;

    // Opens nothing: the first update listens.
    CServerSocket(std::shared_ptr<CActorFactory> factory, uint16_t port);
    // Closes the listening sockets and every connection.
    virtual ~CServerSocket();
    CServerSocket(const CServerSocket &) = delete;
    CServerSocket &operator=(const CServerSocket &) = delete;

    // One pass of serving. Returns true when the pass failed (the record is set); callers do
    // not need the result.
    bool update();
    // Closes the listening sockets and destroys every actor. The next update listens again.
    void close();

    void setTimeouts(const Timeouts &limits) { timeouts = limits; }
    const Timeouts &getTimeouts() const { return timeouts; }

    // The port asked for, and the port listened on (0 while not listening).
    uint16_t getPort() const { return port; }
    uint16_t getListeningPort() const { return listeningPort; }
    const std::vector<platform::SocketHandle> &getListeningSockets() const { return listeners; }
    int32_t getFailureSite() const { return failureSite; }
    int32_t getSocketError() const { return socketError; }
    size_t getActorCount() const { return actors.size(); }
    // Bytes received on all connections so far.
    uint64_t getReceivedBytes() const { return receivedBytes; }
    // True while update runs: what runs inside a pass (a request's handler) must not replace
    // or destroy the server.
    bool isServing() const { return serving; }

private:
    bool fail(int32_t site, int32_t error);
    // Destroys the actors that asked to close or ran out of time.
    void dropExpired(uint32_t now);
    // Destroys the actor that has been idle longest.
    void dropLongestIdle(uint32_t now);
    // Takes the waiting connections of a listening socket. True when accepting failed.
    bool acceptOn(platform::SocketHandle listener, uint32_t now);
    // Receives on one readable actor and hands the bytes over.
    void receiveOn(platform::SocketHandle socket, uint32_t now);
    // Sends what the actor has queued. True when the connection failed and is gone.
    bool flush(std::map<platform::SocketHandle, std::unique_ptr<CActor>>::iterator actor, uint32_t now);
    // Ends the sending side of finishing actors whose replies have all gone.
    void endFinishedSending(uint32_t now);

    std::shared_ptr<CActorFactory> factory;
    uint16_t port;
    uint16_t listeningPort = 0;
    std::vector<platform::SocketHandle> listeners;
    int32_t failureSite = 0;
    int32_t socketError = 0;
    std::map<platform::SocketHandle, std::unique_ptr<CActor>> actors;
    Timeouts timeouts;
    uint64_t receivedBytes = 0;
    bool serving = false;
};

// A server for the factory's actors on port (0 lets the system choose one).
std::shared_ptr<CServerSocket> makeSharedServerSocket(std::shared_ptr<CActorFactory> factory, uint16_t port);

} // namespace veltane
