// One outgoing TCP connection at the system's socket layer, optionally carried over TLS.
// Nothing here waits: every call does what the socket allows at that moment. Errors are the
// numbers of NetErrors.h (0 for success, NET_WOULD_BLOCK for "not yet").
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltane {
namespace platform {

// How a TLS step went.
enum class TlsResult {
    Done,            // the session is established
    WouldBlock,      // the handshake waits for the peer; call again
    SetupFailed,     // no TLS context or session could be made
    HandshakeFailed, // the peer broke the handshake off or spoke no acceptable TLS
    NotVerified,     // the certificate chain or the host name did not verify
};

// One address a name resolved to, in the form the system's socket calls take.
struct NetAddress {
    int family = 0;
    int socketType = 0;
    int protocol = 0;
    std::vector<uint8_t> socketAddress; // the bytes of the socket address
};

// Resolves host and the decimal port text for stream sockets of any address family, waiting
// for the answer: 0 with the addresses in the resolver's order, or the error (11001 no such
// host, 11002 try again, 11003 any other failure). Lookups call it on threads of their own.
using NameResolver =
    std::function<int32_t(const std::string &host, const std::string &port, std::vector<NetAddress> &addresses)>;

// The system's resolver (getaddrinfo).
int32_t resolveWithSystem(const std::string &host, const std::string &port, std::vector<NetAddress> &addresses);
// Tests: the resolver that lookups started from now on use; an empty function brings the
// system's back.
void setNameResolver(NameResolver resolver);
// Lookups whose threads are still running, abandoned ones included.
int runningNameLookups();

class INetConnection {
public:
    virtual ~INetConnection() = default;

    // Resolves host and the decimal port text for stream sockets of any address family
    // without waiting: the first call starts a lookup on a thread of its own, later calls
    // poll it. NET_WOULD_BLOCK while it runs, then 0 (the addresses are held) or the error,
    // after which the next call starts a new lookup. A numeric address and "localhost" are
    // answered by the first call, and an empty host fails at once as an unknown name, without
    // asking any name server.
    virtual int32_t resolve(const std::string &host, const std::string &port) = 0;
    virtual bool hasAddresses() const = 0;
    // Frees the resolved addresses and abandons a lookup that is still running (its thread
    // ends by itself and drops the answer).
    virtual void forgetAddresses() = 0;

    // Creates a non-blocking socket for the first resolved address, with lingering off and
    // without the send delay (no Nagle). Needs addresses.
    virtual int32_t create() = 0;
    virtual bool isCreated() const = 0;
    // Starts connecting to the first resolved address: 0 when connected at once,
    // NET_WOULD_BLOCK while the attempt runs, else the error.
    virtual int32_t connect() = 0;
    // Whether the socket can take bytes now (a finished connection attempt, failed ones
    // included, also counts as writable). Returns 0 or the error of the poll itself.
    virtual int32_t pollWritable(bool &writable) = 0;
    // The pending error of the connection attempt (SO_ERROR), 0 when there is none.
    virtual int32_t pendingError() = 0;

    // Prepares a TLS client session on the created socket that verifies the peer's chain
    // against the system's trusted certificates (plus the file named by SSL_CERT_FILE) and
    // its name against serverName (a host name, or a numeric address). Done or SetupFailed.
    virtual TlsResult startTls(const std::string &serverName) = 0;
    // Advances the handshake of a prepared session on a connected socket.
    virtual TlsResult continueTls() = 0;

    // Sends up to length bytes (through the TLS session when there is one); sent receives
    // the count. A peer that has gone away gives an error, never a signal.
    virtual int32_t send(const uint8_t *data, size_t length, size_t &sent) = 0;
    // Receives up to capacity bytes; received 0 with result 0 means the peer has closed.
    virtual int32_t receive(uint8_t *buffer, size_t capacity, size_t &received) = 0;
    // Ends the TLS session, shuts the socket down in both directions and closes it. The
    // addresses stay.
    virtual void close() = 0;
};

// A connection over the system's sockets, or what the factory set below makes.
std::unique_ptr<INetConnection> makeNetConnection();
// Tests and fuzz targets: what makeNetConnection makes from now on (a connection without a
// network, such as FakeNetConnection); an empty function brings the system's sockets back.
using NetConnectionFactory = std::function<std::unique_ptr<INetConnection>()>;
void setNetConnectionFactory(NetConnectionFactory factory);

} // namespace platform
} // namespace veltane
