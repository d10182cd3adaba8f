// Listening sockets for the engine's small servers and the connections they accept. Only
// loopback addresses are ever bound, so nothing outside this machine can connect. Nothing
// here waits: every call does what the sockets allow at that moment. Errors are the numbers
// of NetErrors.h (0 for success, NET_WOULD_BLOCK for "not yet").
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltane {
namespace platform {

using SocketHandle = int;
constexpr SocketHandle InvalidSocket = -1;

// The step of listenOnLoopback that failed.
enum class ListenStep { None, Create, Bind, Listen };

// Listens on 127.0.0.1 and, where the system has IPv6, on ::1, both on port (0 lets the
// system choose one, which the IPv6 socket then takes too). The sockets are non-blocking,
// reuse the address and send without delay. On success sockets holds the listening sockets
// (IPv4 first) and 0 is returned; on failure nothing stays open, failedStep names the step
// and the error is returned. With the stand-in OutsideActions::listenOnLoopback set, nothing
// listens: the stand-in's error is returned (the failed step is Create).
int32_t listenOnLoopback(uint16_t port, int backlog, std::vector<SocketHandle> &sockets,
                         ListenStep &failedStep);

// Accepts one waiting connection as a non-blocking socket without send delay, and gives the
// peer's address as numeric text. 0, NET_WOULD_BLOCK when none waits, or the error.
int32_t acceptConnection(SocketHandle listener, SocketHandle &connection, std::string &peerHost);

// One socket to watch: what the caller wants to know, and what poll found.
struct PollEntry {
    SocketHandle socket = InvalidSocket;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false; // data, a closed peer or an error waits
    bool writable = false; // bytes can be sent, or an error waits
};

// Looks at every entry without waiting; ready receives the number of entries found ready.
// 0 or the error of the poll itself.
int32_t pollSockets(std::vector<PollEntry> &entries, int &ready);

// Sends up to length bytes; sent receives the count. A peer that has gone away gives an
// error, never a signal.
int32_t sendOnSocket(SocketHandle socket, const uint8_t *data, size_t length, size_t &sent);
// Receives up to capacity bytes; received 0 with result 0 means the peer has closed.
int32_t receiveOnSocket(SocketHandle socket, uint8_t *buffer, size_t capacity, size_t &received);
// Ends the sending side (the peer reads the end of the stream after what was sent); the
// socket stays open.
void shutdownSending(SocketHandle socket);
// Shuts the socket down in both directions and closes it. InvalidSocket is ignored.
void closeSocket(SocketHandle socket);

// The local address a socket is bound to: numeric host text and port. True on failure.
bool getSocketAddress(SocketHandle socket, std::string &host, uint16_t &port);

} // namespace platform
} // namespace veltane
