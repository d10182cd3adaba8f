// A server on 127.0.0.1 for the HTTP tests, run on its own thread: it listens on a port the
// system picks, reads each request (head and Content-Length body) and answers it with the
// next scripted reply, sent in pieces with a pause between them so that the client receives
// them apart. Optionally it speaks TLS with a given certificate.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestCertificates.h"

namespace veltane::test {

struct ScriptedReply {
    // Bytes sent in order; an empty list closes the connection without answering.
    std::vector<std::string> pieces;
    // Close the connection after this reply; otherwise the next reply answers the next
    // request on the same connection.
    bool close = true;
    // Wait this long before closing (a server that stalls), or until the server stops.
    int lingerMs = 0;
    // Answer as soon as the connection is made, without reading a request.
    bool waitForRequest = true;
    // With TLS, close without the closing alert (a close that nothing authenticates).
    bool abrupt = false;
};

// The bytes cut at the given offsets (ascending, inside the text) into pieces.
inline std::vector<std::string> splitAt(const std::string &bytes, const std::vector<size_t> &offsets) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t offset : offsets) {
        pieces.push_back(bytes.substr(start, offset - start));
        start = offset;
    }
    pieces.push_back(bytes.substr(start));
    return pieces;
}

class LoopbackServer {
public:
    // With tls, connections speak TLS with that identity.
    explicit LoopbackServer(const Identity *tls = nullptr) : identity(tls) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
            ::listen(listener, 8) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            boundPort = ntohs(address.sin_port);
        if (identity) {
            context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(context, identity->certificate.get());
            SSL_CTX_use_PrivateKey(context, identity->key.get());
        }
    }
    ~LoopbackServer() {
        stopping = true;
        if (worker.joinable())
            worker.join();
        ::close(listener);
        if (context)
            SSL_CTX_free(context);
    }
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    uint16_t port() const { return boundPort; }
    // "http://127.0.0.1:PORT" followed by the path (https with TLS).
    std::string url(const std::string &path = "/") const {
        return std::string(identity ? "https" : "http") + "://127.0.0.1:" + std::to_string(boundPort) + path;
    }

    // Starts answering with these replies, in order, one per request.
    void serve(std::vector<ScriptedReply> replies) {
        script = std::move(replies);
        worker = std::thread([this] { run(); });
    }
    // Waits (up to five seconds) until every reply has been sent or the server gave up.
    void waitUntilDone() {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait_for(lock, std::chrono::seconds(5), [this] { return finished; });
    }
    // The requests read so far (head and body) and the connections accepted.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    int connections() {
        std::lock_guard<std::mutex> lock(mutex);
        return accepted;
    }

private:
    // One accepted connection, plain or TLS.
    struct Connection {
        int descriptor = -1;
        SSL *ssl = nullptr;
        int read(char *buffer, int size) {
            return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(::recv(descriptor, buffer, size, 0));
        }
        bool write(const std::string &bytes) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                const int n = ssl ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                  : static_cast<int>(::send(descriptor, bytes.data() + sent,
                                                            bytes.size() - sent, MSG_NOSIGNAL));
                if (n <= 0)
                    return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        }
        void close(bool alert = true) {
            if (ssl) {
                if (alert)
                    SSL_shutdown(ssl);
                SSL_free(ssl);
                ssl = nullptr;
            }
            if (descriptor >= 0)
                ::close(descriptor);
            descriptor = -1;
        }
    };

    bool acceptOne(Connection &connection) {
        while (!stopping) {
            pollfd entry{listener, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            connection.descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection.descriptor < 0)
                continue;
            timeval timeout{5, 0};
            setsockopt(connection.descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++accepted;
            }
            if (!context)
                return true;
            connection.ssl = SSL_new(context);
            SSL_set_fd(connection.ssl, connection.descriptor);
            if (SSL_accept(connection.ssl) == 1)
                return true;
            // The client refused the certificate: that reply's connection is over.
            connection.close();
            return false;
        }
        return false;
    }

    // Reads one request: the head up to the empty line and a body of Content-Length bytes.
    bool readRequest(Connection &connection, std::string &pending, std::string &request) {
        char buffer[4096];
        size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            const int n = connection.read(buffer, sizeof buffer);
            if (n <= 0)
                return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
        headEnd += 4;
        size_t bodyLength = 0;
        std::string head = pending.substr(0, headEnd);
        for (char &c : head)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        const size_t field = head.find("\r\ncontent-length:");
        if (field != std::string::npos)
            bodyLength = std::stoul(head.substr(field + 17));
        while (pending.size() < headEnd + bodyLength) {
            const int n = connection.read(buffer, sizeof buffer);
            if (n <= 0)
                return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
        request = pending.substr(0, headEnd + bodyLength);
        pending.erase(0, headEnd + bodyLength);
        return true;
    }

    void run() {
        // A client that has gone away must not end the test program through SIGPIPE; only
        // this thread blocks the signal, so the engine's own sends stay checked.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        size_t next = 0;
        Connection connection;
        std::string pending;
        while (next < script.size() && !stopping) {
            if (connection.descriptor < 0) {
                pending.clear();
                if (!acceptOne(connection)) {
                    ++next;
                    continue;
                }
            }
            const ScriptedReply &reply = script[next];
            std::string request;
            if (reply.waitForRequest && !readRequest(connection, pending, request)) {
                connection.close();
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(request);
            }
            ++next;
            for (size_t i = 0; i < reply.pieces.size(); ++i) {
                if (i != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!connection.write(reply.pieces[i]))
                    break;
            }
            if (reply.close || reply.pieces.empty()) {
                for (int waited = 0; waited < reply.lingerMs && !stopping; waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                connection.close(!reply.abrupt);
            }
        }
        connection.close();
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    }

    const Identity *identity;
    SSL_CTX *context = nullptr;
    int listener = -1;
    uint16_t boundPort = 0;
    std::vector<ScriptedReply> script;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::vector<std::string> received;
    int accepted = 0;
};

} // namespace veltane::test
