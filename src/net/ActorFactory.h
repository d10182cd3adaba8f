// Makes the actor of each connection a CServerSocket accepts.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ListenSockets.h"

namespace veltane {

class CActor;

class CActorFactory {
public:
    virtual ~CActorFactory() = default;
    // A new actor for the accepted socket (taken over) and the peer's numeric address; the
    // server owns and destroys it.
    virtual CActor *create(platform::SocketHandle socket, const std::string &peerHost) = 0;
    // The server has begun listening on port (after its first update, or again after a
    // failure closed it).
    virtual void onListening(uint16_t port) { (void)port; }
};

} // namespace veltane
