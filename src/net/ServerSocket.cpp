// One pass of the server: listen when not listening, drop connections that ran out of time,
// poll every socket without waiting, accept, receive and send.
#include "net/ServerSocket.h"

#include <string>

#include "platform/Clock.h"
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

void CServerSocket::dropExpired(uint32_t now) {
    for (auto it = actors.begin(); it != actors.end();) {
        CActor &actor = *it->second;
        bool expired;
        if (actor.isClosing())
            expired = true;
        else if (actor.hasSendingEnded())
            expired = now - actor.getSendingEndedAt() >= timeouts.finishMs;
        else
            expired = (actor.isReadingHead() && now - actor.getHeadStart() >= timeouts.headMs) ||
                      now - actor.getLastActivity() >= timeouts.idleMs;
        it = expired ? actors.erase(it) : std::next(it);
    }
}

void CServerSocket::dropLongestIdle(uint32_t now) {
    auto longest = actors.end();
    for (auto it = actors.begin(); it != actors.end(); ++it)
        if (longest == actors.end() ||
            now - it->second->getLastActivity() > now - longest->second->getLastActivity())
            longest = it;
    if (longest != actors.end())
        actors.erase(longest);
}

bool CServerSocket::acceptOn(platform::SocketHandle listener, uint32_t now) {
    for (int taken = 0; taken < kMaxAcceptsPerPass; ++taken) {
        platform::SocketHandle connection = platform::InvalidSocket;
        std::string peerHost;
        const int32_t error = platform::acceptConnection(listener, connection, peerHost);
        if (error == platform::NET_WOULD_BLOCK)
            return false;
        // A connection the peer gave up before it was taken is no failure of the server.
        if (error == platform::NET_CONNECTION_ABORTED)
            continue;
        if (error != 0)
            return fail(SITE_ACCEPT, error);
        CActor *actor = factory ? factory->create(connection, peerHost) : nullptr;
        if (!actor) {
            platform::closeSocket(connection);
            continue;
        }
        if (actors.size() >= kMaxConnections)
            dropLongestIdle(now);
        actor->noteActivity(now);
        actors[connection].reset(actor);
    }
    return false;
}

void CServerSocket::receiveOn(platform::SocketHandle socket, uint32_t now) {
    auto found = actors.find(socket);
    if (found == actors.end() || found->second->isFinishing())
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
        actors.erase(found);
        return;
    }
    if (received == 0) {
        // The peer has closed.
        actors.erase(found);
        return;
    }
    receivedBytes += received;
    actor.noteActivity(now);
    buffer[received] = '\0';
    if (actor.onReceive(buffer, static_cast<int32_t>(received))) {
        actors.erase(found);
        return;
    }
    // Replies leave at once where the socket takes them, so that a reply is not held back a
    // frame, nor lost when the server is replaced before its next pass.
    if (actor.hasQueuedData())
        flush(found, now);
}

bool CServerSocket::flush(std::map<platform::SocketHandle, std::unique_ptr<CActor>>::iterator found,
                          uint32_t now) {
    CActor &actor = *found->second;
    const uint64_t queued = actor.getQueuedBytes();
    if (actor.flushSend()) {
        actors.erase(found);
        return true;
    }
    if (actor.getQueuedBytes() != queued)
        actor.noteActivity(now);
    return false;
}

void CServerSocket::endFinishedSending(uint32_t now) {
    for (auto &entry : actors) {
        CActor &actor = *entry.second;
        if (actor.isFinishing() && !actor.hasSendingEnded() && !actor.hasQueuedData()) {
            // The peer reads the reply and the end of the stream; what it still sends stays
            // unread until the connection closes.
            platform::shutdownSending(entry.first);
            actor.noteSendingEnded(now);
        }
    }
}

bool CServerSocket::update() {
    struct ServingScope {
        bool &flag;
        explicit ServingScope(bool &f) : flag(f) { flag = true; }
        ~ServingScope() { flag = false; }
    } scope(serving);

    const uint32_t now = platform::getTimeMs();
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
        if (factory)
            factory->onListening(listeningPort);
    }
    dropExpired(now);

    // Every socket each pass: the listening sockets, then each connection that still reads
    // or has something to send.
    std::vector<platform::PollEntry> entries;
    for (platform::SocketHandle listener : listeners) {
        platform::PollEntry entry;
        entry.socket = listener;
        entry.wantRead = true;
        entries.push_back(entry);
    }
    for (const auto &actor : actors) {
        platform::PollEntry entry;
        entry.socket = actor.first;
        entry.wantRead = !actor.second->isFinishing();
        entry.wantWrite = actor.second->hasQueuedData();
        if (entry.wantRead || entry.wantWrite)
            entries.push_back(entry);
    }

    int ready = 0;
    const int32_t error = platform::pollSockets(entries, ready);
    if (error != 0)
        return fail(SITE_POLL, error);
    if (ready != 0) {
        const size_t listenerCount = listeners.size();
        for (size_t i = 0; i < listenerCount; ++i)
            if (entries[i].readable && acceptOn(entries[i].socket, now))
                return true;
        // A socket number may have been closed and taken again by a new connection in this
        // pass; a receive or send that finds nothing to do there is harmless.
        for (size_t i = listenerCount; i < entries.size(); ++i)
            if (entries[i].readable)
                receiveOn(entries[i].socket, now);
        for (size_t i = listenerCount; i < entries.size(); ++i) {
            if (!entries[i].writable)
                continue;
            auto found = actors.find(entries[i].socket);
            if (found != actors.end())
                flush(found, now);
        }
    }
    endFinishedSending(now);
    return false;
}

} // namespace veltane
