// The debug HTTP server. Stand-in until the network subsystem is built: it never listens.
#pragma once

namespace veltane {

class CServerSocket {
public:
    virtual ~CServerSocket() = default;
    // One non-blocking pass of the server; nothing to do yet.
    virtual void update() {}
};

} // namespace veltane
