// One pass of the server: listen when not listening, poll every watched socket without
// waiting, accept, receive and send.
#include "net/ServerSocket.h"

#include <string>

#include "platform/NetErrors.h"

namespace veltane {

CServerSocket::CServerSocket(std::shared_ptr<CActorFactory> factory, uint16_t port)
    : factory(std::move(factory)), port(port) {}

CServerSocket::~CServerSocket() {
    close();
}

std::shared_ptr<CServerSocket> makeSharedServerSocket(std::shared_ptr<CActorFactory> factory, uint16_t port) {
    return std::make_shared<CServerSocket>(std::move(factory), port);
}

void CServerSocket::close() {
    for (platform::SocketHandle listener : listeners)
        platform::closeSocket(listener);
    listeners.clear();
    listeningPort = 0;
    actors.clear();
}

bool CServerSocket::fail(int32_t site, int32_t error) {
    failureSite = site;
    socketError = error;
    close();
    return true;
}

void CServerSocket::destroyActor(platform::SocketHandle socket) {
    actors.erase(socket);
}

void CServerSocket::receiveOn(platform::SocketHandle socket) {
    auto found = actors.find(socket);
    if (found == actors.end())
        return;
    CActor &actor = *found->second;
    char *buffer = actor.getReceiveBuffer();
    size_t received = 0;
    const int32_t error = platform::receiveOnSocket(socket, reinterpret_cast<uint8_t *>(buffer),
                                                    CActor::kReceiveSize, received);
    if (error == platform::NET_WOULD_BLOCK)
        return;
    if (error != 0) {
        actor.setFailure(CActor::SITE_RECEIVE, error);
        destroyActor(socket);
        return;
    }
    if (received == 0) {
        // The peer has closed.
        destroyActor(socket);
        return;
    }
    buffer[received] = '\0';
    if (actor.onReceive(buffer, static_cast<int32_t>(received))) {
        destroyActor(socket);
        return;
    }
    // Replies leave at once where the socket takes them, so that a reply is not held back a
    // frame, nor lost when the server is replaced before its next pass.
    if (actor.hasQueuedData() && actor.flushSend())
        destroyActor(socket);
}

bool CServerSocket::update() {
    struct ServingScope {
        bool &flag;
        explicit ServingScope(bool &f) : flag(f) { flag = true; }
        ~ServingScope() { flag = false; }
    } scope(serving);

    if (listeners.empty()) {
        platform::ListenStep step = platform::ListenStep::None;
        const int32_t error = platform::listenOnLoopback(port, kBacklog, listeners, step);
        if (error != 0)
            return fail(step == platform::ListenStep::Create   ? SITE_CREATE
                        : step == platform::ListenStep::Listen ? SITE_LISTEN
                                                               : SITE_BIND,
                        error);
        std::string host;
        if (platform::getSocketAddress(listeners.front(), host, listeningPort))
            listeningPort = port;
    }

    std::vector<platform::PollEntry> entries;
    for (platform::SocketHandle listener : listeners) {
        platform::PollEntry entry;
        entry.socket = listener;
        entry.wantRead = true;
        entries.push_back(entry);
    }
    for (auto it = actors.begin(); it != actors.end() && entries.size() < kMaxWatchedSockets;) {
        if (it->second->isClosing()) {
            it = actors.erase(it);
            continue;
        }
        platform::PollEntry entry;
        entry.socket = it->first;
        entry.wantRead = true;
        entry.wantWrite = it->second->hasQueuedData();
        entries.push_back(entry);
        ++it;
    }

    int ready = 0;
    const int32_t error = platform::pollSockets(entries, ready);
    if (error != 0)
        return fail(SITE_POLL, error);
    if (ready == 0)
        return false;

    const size_t listenerCount = listeners.size();
    for (size_t i = 0; i < listenerCount; ++i) {
        if (!entries[i].readable)
            continue;
        platform::SocketHandle connection = platform::InvalidSocket;
        std::string peerHost;
        const int32_t acceptError = platform::acceptConnection(entries[i].socket, connection, peerHost);
        // A connection the peer gave up before it was taken is no failure of the server.
        if (acceptError == platform::NET_WOULD_BLOCK || acceptError == platform::NET_CONNECTION_ABORTED)
            continue;
        if (acceptError != 0)
            return fail(SITE_ACCEPT, acceptError);
        CActor *actor = factory ? factory->create(connection, peerHost) : nullptr;
        if (!actor) {
            platform::closeSocket(connection);
            continue;
        }
        actors[connection].reset(actor);
    }
    for (size_t i = listenerCount; i < entries.size(); ++i)
        if (entries[i].readable)
            receiveOn(entries[i].socket);
    for (size_t i = listenerCount; i < entries.size(); ++i) {
        if (!entries[i].writable)
            continue;
        auto found = actors.find(entries[i].socket);
        if (found != actors.end() && found->second->flushSend())
            actors.erase(found);
    }
    return false;
}

} // namespace veltane
