// The engine's outgoing TCP connection: a host and port, a queue of buffers waiting to be
// sent and a receive that hands back whatever has arrived. Nothing waits; the owner calls
// again on a later frame. Every failure leaves a record (the number of the place that failed
// and the socket error of that moment) that scenarios see as "(site,error)".
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace veltane {

namespace platform {
class INetConnection;
}

class CClientSocket {
public:
    // Failure sites of the connection.
    enum : int32_t {
        SITE_RESOLVE = 125,          // name resolution
        SITE_CREATE = 170,           // socket creation
        SITE_CONNECT = 221,          // connect refused at once
        SITE_POLL = 289,             // polling for writability
        SITE_CONNECTING = 310,       // the connection attempt failed later
        SITE_SEND = 338,             // sending
        SITE_NOT_CONNECTED = 379,    // receive before the connection was seen
        SITE_RECEIVE = 473,          // receiving
        SITE_TLS_SETUP = 601,        // no TLS session could be prepared
        SITE_TLS_HANDSHAKE = 602,    // the TLS handshake failed
        SITE_TLS_NOT_VERIFIED = 603, // the certificate or the host name did not verify
    };
    // Connection states.
    enum : int32_t { NOT_CONNECTED = 0, CONNECTING = 1, CONNECTED = 2 };

    // Stores host and port; opens nothing.
    CClientSocket(const std::string &host, uint16_t port);
    // The same over the given connection (tests and fuzz targets pass a fake one).
    CClientSocket(const std::string &host, uint16_t port,
                  std::unique_ptr<platform::INetConnection> connection);
    virtual ~CClientSocket();
    CClientSocket(const CClientSocket &) = delete;
    CClientSocket &operator=(const CClientSocket &) = delete;

    // Every socket of the engine is non-blocking; this records that its owner asked for it.
    void setNonBlocking() { nonBlocking = true; }
    bool isNonBlocking() const { return nonBlocking; }
    // Speaks TLS on the next connection (https). Set before the connection is made.
    void setSecure(bool on) { secure = on; }
    bool isSecure() const { return secure; }

    // Queues length bytes, taking the buffer over, then runs process. True on failure.
    bool send(std::unique_ptr<uint8_t[]> data, int32_t length);
    // Resolves, connects and sends as far as possible without waiting. True on failure (the
    // record is set); false otherwise, also when work remains (a name still resolving among
    // it: the lookup runs on a thread of its own, and close abandons it).
    bool process();
    // Takes what has arrived. True on failure. False with data set (followed by a 0 byte)
    // and *length its byte count when bytes arrived; false with data empty and *length 0
    // when nothing has arrived or the peer has closed (the connection state is then 0).
    // length may be null.
    bool receive(std::unique_ptr<char[]> &data, int32_t *length);
    // Takes what has arrived, at most capacity bytes, straight into buffer. True on failure.
    // False with count the bytes received; 0 when nothing has arrived or the peer has closed
    // (the connection state is then 0).
    bool receiveInto(char *buffer, int32_t capacity, int32_t &count);
    // Frees the addresses (abandoning a lookup still running), shuts the socket down and
    // closes it. The send queue stays and is sent from its start on the next connection.
    void close();
    // The lengths of all queued buffers (a partly sent one counts whole); 0 when everything
    // has gone out.
    int32_t pendingSendBytes() const;

    const std::string &getHost() const { return host; }
    uint16_t getPort() const { return port; }
    int32_t getFailureSite() const { return failureSite; }
    int32_t getSocketError() const { return socketError; }
    int32_t getConnectionState() const { return connectionState; }
    // Bytes asked of the next receive.
    int32_t getReceiveSize() const { return receiveSize; }

protected:
    void setFailure(int32_t site, int32_t error) {
        failureSite = site;
        socketError = error;
    }
    // Fails with the site and error, closing the connection.
    bool failAndClose(int32_t site, int32_t error);
    // Drops every queued buffer (a request given up on).
    void clearSendQueue() {
        sendQueue.clear();
        sendOffset = 0;
    }

    std::string host;
    uint16_t port;
    int32_t failureSite = 0;
    int32_t socketError = 0;

private:
    // The writable socket's next step: the TLS handshake or sending the front buffer.
    // Returns 1 to go on sending, 0 to stop for now, -1 on failure.
    int sendFront();

    std::unique_ptr<platform::INetConnection> connection;
    int32_t connectionState = NOT_CONNECTED;
    bool nonBlocking = false;
    bool secure = false;
    bool tlsReady = false;
    uint32_t sendOffset = 0;
    std::deque<std::pair<std::unique_ptr<uint8_t[]>, int32_t>> sendQueue;
    int32_t receiveSize = 4095;
};

} // namespace veltane
