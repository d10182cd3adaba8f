// Loopback listening sockets and accepted connections over POSIX sockets, polled with poll.
#include "platform/ListenSockets.h"
#include "platform/NetErrors.h"
#include "platform/PlatformServices.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace veltane {
namespace platform {

namespace {

// Errors that only mean "not now" on a non-blocking socket; each caller turns them into
// NET_WOULD_BLOCK rather than a failure, and EINTR is treated the same way.
bool isRetryErrno(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Small replies leave at once instead of waiting to be merged; the result is ignored, so a socket
// that refuses the option still works.
void setNoDelay(int descriptor) {
    const int on = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Binds and listens one socket on the loopback address of the family. 0 or the errno value,
// with the failing step.
int listenOne(int family, uint16_t port, int backlog, int &descriptor, ListenStep &step) {
    // On a failed create the descriptor is negative and the caller closes nothing; on later
    // failures it stays open and closing it is the caller's job.
    descriptor = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        step = ListenStep::Create;
        return errno;
    }
    const int on = 1;
    // The results of these options are ignored: only socket, bind and listen can fail this
    // function.
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A closed connection ends gracefully: queued replies still reach the peer.
    const linger graceful{0, 0};
    // With l_onoff 0, close returns at once and the system still delivers what is queued instead
    // of resetting the connection.
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &graceful, sizeof graceful);
    setNoDelay(descriptor);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *v4;
    } else {
        // The IPv6 socket takes IPv6 traffic alone, so IPv4 reaches the port only through the IPv4
        // socket.
        setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr = in6addr_loopback;
        size = sizeof *v6;
    }
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), size) != 0) {
        step = ListenStep::Bind;
        return errno;
    }
    if (::listen(descriptor, backlog) != 0) {
        step = ListenStep::Listen;
        return errno;
    }
    return 0;
}

} // namespace

int32_t listenOnLoopback(uint16_t port, int backlog, std::vector<SocketHandle> &sockets,
                         ListenStep &failedStep) {
    sockets.clear();
    failedStep = ListenStep::None;
    if (const auto &standIn = getOutsideActions().listenOnLoopback) {
        const int32_t error = standIn(port);
        failedStep = ListenStep::Create;
        return error != 0 ? error : netErrorFromErrno(EACCES);
    }
    checkRealOutsideAct("listenOnLoopback");
    int v4 = -1;
    // IPv4 is bound first so that a system-chosen port can be read back and reused for IPv6.
    int error = listenOne(AF_INET, port, backlog, v4, failedStep);
    if (error != 0) {
        if (v4 >= 0)
            ::close(v4);
        return netErrorFromErrno(error);
    }
    std::string host;
    uint16_t boundPort = port;
    // errno is cleared so a lookup failure that sets none is reported as EINVAL rather than as
    // some earlier error.
    errno = 0;
    if (getSocketAddress(v4, host, boundPort)) {
        error = errno != 0 ? errno : EINVAL;
        ::close(v4);
        failedStep = ListenStep::Bind;
        return netErrorFromErrno(error);
    }
    sockets.push_back(v4);
    int v6 = -1;
    ListenStep step = ListenStep::None;
    // With port 0, IPv4 might get, say, 54321 and IPv6 is then asked for 54321 exactly; if another
    // program holds it on ::1, the whole call fails.
    error = listenOne(AF_INET6, boundPort, backlog, v6, step);
    if (error != 0) {
        if (v6 >= 0)
            ::close(v6);
        // A system without IPv6, or without ::1, is served on IPv4 alone.
        const bool noIpv6 =
            (step == ListenStep::Create && (error == EAFNOSUPPORT || error == EPROTONOSUPPORT)) ||
            (step == ListenStep::Bind && error == EADDRNOTAVAIL);
        // Any other IPv6 failure also closes the IPv4 socket, so a failed call leaves nothing open
        // and failedStep names the IPv6 step.
        if (!noIpv6) {
            ::close(v4);
            sockets.clear();
            failedStep = step;
            return netErrorFromErrno(error);
        }
    } else {
        sockets.push_back(v6);
    }
    return 0;
}

int32_t acceptConnection(SocketHandle listener, SocketHandle &connection, std::string &peerHost) {
    connection = InvalidSocket;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int descriptor =
        ::accept4(listener, reinterpret_cast<sockaddr *>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0)
        return isRetryErrno(errno) ? NET_WOULD_BLOCK : netErrorFromErrno(errno);
    setNoDelay(descriptor);
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr *>(&address), size, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        host[0] = '\0';
    peerHost = host;
    connection = descriptor;
    return 0;
}

int32_t pollSockets(std::vector<PollEntry> &entries, int &ready) {
    ready = 0;
    // The pollfd array matches entries index for index, and results are copied back by index.
    std::vector<pollfd> descriptors(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        descriptors[i].fd = entries[i].socket;
        descriptors[i].events =
            static_cast<short>((entries[i].wantRead ? POLLIN : 0) | (entries[i].wantWrite ? POLLOUT : 0));
        entries[i].readable = entries[i].writable = false;
    }
    // With a timeout of 0, poll never waits. An interrupted poll reports success with no entry
    // ready, since the flags were already cleared.
    const int result = ::poll(descriptors.data(), descriptors.size(), 0);
    if (result < 0)
        return errno == EINTR ? 0 : netErrorFromErrno(errno);
    for (size_t i = 0; i < entries.size(); ++i) {
        const short events = descriptors[i].revents;
        // A closed peer or an error shows as readable, so that the receive finds it.
        entries[i].readable = entries[i].wantRead && (events & (POLLIN | POLLHUP | POLLERR)) != 0;
        // An entry with a negative socket is skipped by poll and gets no events, so it never
        // counts as ready.
        entries[i].writable = entries[i].wantWrite && (events & (POLLOUT | POLLERR)) != 0;
        if (entries[i].readable || entries[i].writable)
            ++ready;
    }
    return 0;
}

int32_t sendOnSocket(SocketHandle socket, const uint8_t *data, size_t length, size_t &sent) {
    sent = 0;
    const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
    if (n < 0)
        return isRetryErrno(errno) ? NET_WOULD_BLOCK : netErrorFromErrno(errno);
    // sent may be less than length; the caller must send the rest once the socket is writable
    // again.
    sent = static_cast<size_t>(n);
    return 0;
}

int32_t receiveOnSocket(SocketHandle socket, uint8_t *buffer, size_t capacity, size_t &received) {
    received = 0;
    const ssize_t n = ::recv(socket, buffer, capacity, 0);
    if (n < 0)
        return isRetryErrno(errno) ? NET_WOULD_BLOCK : netErrorFromErrno(errno);
    // A result of 0 means the peer ended the stream and is passed on as success with received 0.
    received = static_cast<size_t>(n);
    return 0;
}

void shutdownSending(SocketHandle socket) {
    if (socket >= 0)
        ::shutdown(socket, SHUT_WR);
}

void closeSocket(SocketHandle socket) {
    if (socket < 0)
        return;
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

bool getSocketAddress(SocketHandle socket, std::string &host, uint16_t &port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // size returns the address's true length, which getnameinfo then uses.
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return true;
    char text[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr *>(&address), size, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return true;
    host = text;
    // host is already set when an unknown family makes this return true.
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
    else
        return true;
    return false;
}

} // namespace platform
} // namespace veltane
