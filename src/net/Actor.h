// One connection of a CServerSocket: the actor is handed what arrives on its socket and
// queues what it answers; the server sends the queue as the socket allows. The base echoes.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "platform/ListenSockets.h"

namespace veltane {

class CActor {
public:
    // Failure sites of a connection.
    enum : int32_t {
        SITE_RECEIVE = 80, // receiving, other than "would block"
        SITE_SEND = 108,   // sending, other than "would block"
    };
    // The most bytes a receive takes (the buffer keeps one more for a terminating 0).
    static constexpr int32_t kReceiveSize = 4095;

    // Takes the accepted socket over; peerHost is the peer's address as numeric text.
    CActor(platform::SocketHandle socket, const std::string &peerHost);
    // Shuts the socket down, closes it and frees the queue.
    virtual ~CActor();
    CActor(const CActor &) = delete;
    CActor &operator=(const CActor &) = delete;

    // Handles length received bytes (followed by a 0 byte). True when the connection is to be
    // closed. The base queues a copy of the bytes (an echo).
    virtual bool onReceive(const char *bytes, int32_t length);
    // True when the server is to close and destroy the actor; false here.
    virtual bool isClosing();

    // Sends queued buffers until the queue is empty or the socket would block. True when a
    // send failed (site 108): the socket is then closed.
    bool flushSend();
    // Shuts the socket down and closes it.
    void closeSocket();
    // Queues length bytes, taking the buffer over.
    void queueSend(std::unique_ptr<uint8_t[]> data, uint32_t length);
    // Bytes queued and not yet sent.
    uint64_t getQueuedBytes() const { return queuedBytes; }
    bool hasQueuedData() const { return !sendQueue.empty(); }

    // What the server's time-outs look at (readings of platform::getTimeMs). The last time a
    // byte was received or sent (or the connection was accepted).
    uint32_t getLastActivity() const { return lastActivity; }
    void noteActivity(uint32_t now) { lastActivity = now; }
    // Whether a request head is being read, and since when.
    bool isReadingHead() const { return readingHead; }
    uint32_t getHeadStart() const { return headStart; }
    // Whether the connection is to end once its queue is sent, without reading anything more.
    bool isFinishing() const { return finishing; }
    // The server has ended the sending side of a finishing connection, at that time.
    void noteSendingEnded(uint32_t now) {
        sendingEnded = true;
        sendingEndedAt = now;
    }
    bool hasSendingEnded() const { return sendingEnded; }
    uint32_t getSendingEndedAt() const { return sendingEndedAt; }

    platform::SocketHandle getSocket() const { return socket; }
    const std::string &getPeerHost() const { return peerHost; }
    int32_t getFailureSite() const { return failureSite; }
    int32_t getSocketError() const { return socketError; }
    // Where the server receives into: kReceiveSize bytes and a terminating 0.
    char *getReceiveBuffer() { return receiveBuffer; }
    void setFailure(int32_t site, int32_t error) {
        failureSite = site;
        socketError = error;
    }

protected:
    // A request head begins (the first call counts: a head begun stays begun until endHead).
    void beginHead();
    void endHead() { readingHead = false; }
    // Ends the connection after the replies queued so far; nothing more is read from it.
    void finishAfterSending() { finishing = true; }

    std::string peerHost;
    int32_t failureSite = 0;
    int32_t socketError = 0;
    platform::SocketHandle socket;

private:
    uint32_t lastActivity;
    uint32_t headStart = 0;
    bool readingHead = false;
    bool finishing = false;
    bool sendingEnded = false;
    uint32_t sendingEndedAt = 0;
    char receiveBuffer[kReceiveSize + 1] = {};
    uint32_t sendOffset = 0;
    uint64_t queuedBytes = 0;
    std::deque<std::pair<std::unique_ptr<uint8_t[]>, uint32_t>> sendQueue;
};

} // namespace veltane
