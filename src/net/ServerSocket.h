// A small TCP server that never waits: once per frame it accepts waiting connections, reads
// what has arrived and writes what is queued, all after one poll that does not wait. Each
// connection is an actor made by the server's actor factory. It listens on the loopback
// addresses only (127.0.0.1 and ::1), so only programs on this machine reach it.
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
    // The most sockets one pass watches (listening sockets first, then actors in socket
    // order); actors beyond are served in a later pass once others have gone.
    static constexpr size_t kMaxWatchedSockets = 64;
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

    // The port asked for, and the port listened on (0 while not listening).
    uint16_t getPort() const { return port; }
    uint16_t getListeningPort() const { return listeningPort; }
    const std::vector<platform::SocketHandle> &getListeningSockets() const { return listeners; }
    int32_t getFailureSite() const { return failureSite; }
    int32_t getSocketError() const { return socketError; }
    size_t getActorCount() const { return actors.size(); }
    // True while update runs: what runs inside a pass (a request's handler) must not replace
    // or destroy the server.
    bool isServing() const { return serving; }

private:
    bool fail(int32_t site, int32_t error);
    void destroyActor(platform::SocketHandle socket);
    // Receives on one readable actor and hands the bytes over.
    void receiveOn(platform::SocketHandle socket);

    std::shared_ptr<CActorFactory> factory;
    uint16_t port;
    uint16_t listeningPort = 0;
    std::vector<platform::SocketHandle> listeners;
    int32_t failureSite = 0;
    int32_t socketError = 0;
    std::map<platform::SocketHandle, std::unique_ptr<CActor>> actors;
    bool serving = false;
};

// A server for the factory's actors on port (0 lets the system choose one).
std::shared_ptr<CServerSocket> makeSharedServerSocket(std::shared_ptr<CActorFactory> factory, uint16_t port);

} // namespace veltane
