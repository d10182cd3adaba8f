// Outgoing connections over POSIX sockets, with TLS through OpenSSL. The TLS session talks to
// the socket through a small BIO of our own so that every send uses MSG_NOSIGNAL: a peer
// that has gone away must give an error, not a SIGPIPE that ends the game.
#include "platform/NameLookup.h"
#include "platform/NetConnection.h"
#include "platform/NetErrors.h"
#include "platform/PlatformServices.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace veltane {
namespace platform {

namespace {

// EAGAIN and EWOULDBLOCK may be one value; both are listed for systems where they differ.
bool isRetryErrno(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The descriptor is stored in the BIO's data pointer as an integer, not a pointer to anything;
// startTls puts it there.
int bioDescriptor(BIO *bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO *bio, const char *data, int length) {
    BIO_clear_retry_flags(bio);
    // A retry error sets the retry flag so SSL_get_error reports WANT_WRITE; any other failure
    // returns the negative count and leaves errno for tlsIoError.
    const ssize_t n = ::send(bioDescriptor(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && isRetryErrno(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bioRead(BIO *bio, char *data, int length) {
    BIO_clear_retry_flags(bio);
    // A return of 0 is the peer's close; with no retry flag set, OpenSSL takes it as end of
    // stream.
    const ssize_t n = ::recv(bioDescriptor(bio), data, static_cast<size_t>(length), 0);
    if (n < 0 && isRetryErrno(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

// Only flush answers success, since sends are not buffered here; every other control, pending-byte
// queries included, answers 0.
long bioControl(BIO *, int command, long, void *) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO *bio) {
    // Marks the BIO ready; there is no per-BIO state to allocate, since the descriptor is set
    // later with BIO_set_data.
    BIO_set_init(bio, 1);
    return 1;
}

// The socket BIO's method table, made once for the process.
BIO_METHOD *socketBioMethod() {
    // Made once under thread-safe static initialization; if BIO_meth_new fails it stays nullptr
    // for the whole process and every startTls answers SetupFailed.
    static BIO_METHOD *method = [] {
        BIO_METHOD *made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "veltane socket");
        if (made) {
            BIO_meth_set_write(made, bioWrite);
            BIO_meth_set_read(made, bioRead);
            BIO_meth_set_ctrl(made, bioControl);
            BIO_meth_set_create(made, bioCreate);
        }
        return made;
    }();
    return method;
}

// The client context, made again when SSL_CERT_FILE names another file (tests make their
// own authorities). The caller gets its own reference.
SSL_CTX *acquireClientContext() {
    static std::mutex mutex;
    static SSL_CTX *context = nullptr;
    static std::string contextCertFile;
    // Read on every call, so a changed SSL_CERT_FILE takes effect at the next connection; an unset
    // variable counts as "".
    const char *variable = std::getenv("SSL_CERT_FILE");
    const std::string certFile = variable ? variable : "";
    std::lock_guard<std::mutex> lock(mutex);
    // Frees only this cache's reference; connections holding their own keep the old context alive
    // until they free it.
    if (context && certFile != contextCertFile) {
        SSL_CTX_free(context);
        context = nullptr;
    }
    if (!context) {
        SSL_CTX *made = SSL_CTX_new(TLS_client_method());
        if (!made)
            return nullptr;
        // Refuses versions below TLS 1.2; SSL_VERIFY_PEER fails the handshake when the certificate
        // chain does not verify.
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
        // Servers often close without a closing alert, so a close counts as a close here. It
        // never makes an answer whole: the HTTP layer fails a body by length or in chunks that
        // the close cut short, however the close came.
        SSL_CTX_set_options(made, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // Partial writes let SSL_write report part of a buffer as sent, like a plain send; a
        // moving buffer lets a retried write pass another pointer to the same data.
        SSL_CTX_set_mode(made, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // A failure here caches nothing, so the next call tries again.
        if (SSL_CTX_set_default_verify_paths(made) != 1) {
            SSL_CTX_free(made);
            ERR_clear_error();
            return nullptr;
        }
        context = made;
        contextCertFile = certFile;
    }
    // One reference for the caller on top of the cache's own; the caller releases it with
    // SSL_CTX_free.
    SSL_CTX_up_ref(context);
    return context;
}

bool isNumericAddress(const std::string &text) {
    // in6_addr is large enough for either family's result.
    in6_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// The error of a failed TLS read or write.
int32_t tlsIoError(SSL *ssl, int result) {
    const int kind = SSL_get_error(ssl, result);
    // Empties the thread's OpenSSL error queue so a stale entry cannot change the outcome of a
    // later call.
    ERR_clear_error();
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
        return NET_WOULD_BLOCK;
    // A syscall failure with errno set maps like a plain socket error; a protocol error or a close
    // with errno 0 counts as aborted.
    if (kind == SSL_ERROR_SYSCALL && errno != 0)
        return netErrorFromErrno(errno);
    return NET_CONNECTION_ABORTED;
}

class PosixNetConnection : public INetConnection {
public:
    // close releases the TLS session and socket; forgetAddresses abandons any lookup still
    // running.
    ~PosixNetConnection() override {
        close();
        forgetAddresses();
    }

    int32_t resolve(const std::string &host, const std::string &port) override {
        // Repeated calls for the same host and port keep polling the lookup already started;
        // another host or port abandons it first.
        if (!lookup.isFor(host, port)) {
            forgetAddresses();
            if (host.empty())
                return NET_HOST_NOT_FOUND;
            lookup.start(host, port);
        }
        const int32_t result = lookup.poll(addresses);
        // Any nonzero result leaves no addresses, so hasAddresses is true only after a lookup that
        // succeeded.
        if (result != 0)
            addresses.clear();
        return result;
    }
    bool hasAddresses() const override { return !addresses.empty(); }
    void forgetAddresses() override {
        lookup.abandon();
        addresses.clear();
    }

    int32_t create() override {
        if (addresses.empty())
            return netErrorFromErrno(EDESTADDRREQ);
        // Only the first resolved address is used, here and in connect.
        const NetAddress &first = addresses.front();
        // Nonblocking from the start, so connect returns at once and its outcome is found with
        // pollWritable and pendingError.
        descriptor = ::socket(first.family, first.socketType | SOCK_NONBLOCK | SOCK_CLOEXEC, first.protocol);
        if (descriptor < 0)
            return netErrorFromErrno(errno);
        const linger noLinger{0, 0};
        // A zero linger makes close drop unsent data and reset the connection instead of waiting.
        setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        const int on = 1;
        // Small writes go out at once instead of waiting to be merged.
        setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return 0;
    }
    bool isCreated() const override { return descriptor >= 0; }

    int32_t connect() override {
        if (descriptor < 0 || addresses.empty())
            return netErrorFromErrno(ENOTSOCK);
        const std::vector<uint8_t> &address = addresses.front().socketAddress;
        if (::connect(descriptor, reinterpret_cast<const sockaddr *>(address.data()),
                      static_cast<socklen_t>(address.size())) == 0)
            return 0;
        // An interrupted connect goes on in the background, as one in progress does.
        return errno == EINTR ? NET_WOULD_BLOCK : netErrorFromErrno(errno);
    }

    int32_t pollWritable(bool &writable) override {
        writable = false;
        pollfd entry{descriptor, POLLOUT, 0};
        // A zero timeout only samples the state; an interrupted poll reports success with writable
        // false, so the caller polls again.
        const int result = ::poll(&entry, 1, 0);
        if (result < 0)
            return errno == EINTR ? 0 : netErrorFromErrno(errno);
        // An error or hang-up also counts as writable, so a failed connect shows up and its cause
        // is read with pendingError.
        writable = result > 0 && (entry.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
        return 0;
    }

    int32_t pendingError() override {
        int error = 0;
        socklen_t size = sizeof error;
        // SO_ERROR holds the outcome of the nonblocking connect; reading it also clears it.
        if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return netErrorFromErrno(errno);
        return netErrorFromErrno(error);
    }

    TlsResult startTls(const std::string &serverName) override {
        // TLS starts at most once per connection, and only on a created socket.
        if (ssl || descriptor < 0)
            return TlsResult::SetupFailed;
        BIO_METHOD *method = socketBioMethod();
        SSL_CTX *context = acquireClientContext();
        if (!method || !context) {
            SSL_CTX_free(context);
            return TlsResult::SetupFailed;
        }
        ssl = SSL_new(context);
        // SSL_new took its own reference, so the one acquireClientContext handed over is released
        // at once.
        SSL_CTX_free(context);
        BIO *bio = ssl ? BIO_new(method) : nullptr;
        bool failed = !bio;
        if (!failed) {
            BIO_set_data(bio, reinterpret_cast<void *>(static_cast<intptr_t>(descriptor)));
            // One BIO serves both directions; SSL_set_bio gives it to the session, so SSL_free
            // releases it.
            SSL_set_bio(ssl, bio, bio);
            SSL_set_connect_state(ssl);
            // A wildcard must be a whole label: "*.example.com" matches "a.example.com",
            // "w*.example.com" matches nothing.
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            // An IP literal is checked against the certificate's addresses and not sent as SNI,
            // which takes only names; a name is sent as SNI and checked against the certificate.
            if (isNumericAddress(serverName))
                failed = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName.c_str()) != 1;
            else
                failed = SSL_set_tlsext_host_name(ssl, serverName.c_str()) != 1 ||
                         SSL_set1_host(ssl, serverName.c_str()) != 1;
        }
        ERR_clear_error();
        if (failed) {
            SSL_free(ssl);
            ssl = nullptr;
            return TlsResult::SetupFailed;
        }
        // Done means set up; the handshake itself runs through continueTls.
        return TlsResult::Done;
    }

    TlsResult continueTls() override {
        if (!ssl)
            return TlsResult::SetupFailed;
        ERR_clear_error();
        // Called again until Done; on the nonblocking socket each call advances the handshake as
        // far as the available data allows.
        const int result = SSL_connect(ssl);
        if (result == 1)
            return TlsResult::Done;
        const int kind = SSL_get_error(ssl, result);
        ERR_clear_error();
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
            return TlsResult::WouldBlock;
        // A failed certificate check gives NotVerified; any other failure gives HandshakeFailed.
        return SSL_get_verify_result(ssl) != X509_V_OK ? TlsResult::NotVerified : TlsResult::HandshakeFailed;
    }

    int32_t send(const uint8_t *data, size_t length, size_t &sent) override {
        sent = 0;
        // OpenSSL counts in int, so a larger request is capped and reported as a partial send: 3
        // GiB sends at most INT_MAX bytes, on both paths.
        if (length > INT_MAX)
            length = INT_MAX;
        if (ssl) {
            ERR_clear_error();
            const int n = SSL_write(ssl, data, static_cast<int>(length));
            if (n <= 0)
                return tlsIoError(ssl, n);
            sent = static_cast<size_t>(n);
            return 0;
        }
        const ssize_t n = ::send(descriptor, data, length, MSG_NOSIGNAL);
        if (n < 0)
            return isRetryErrno(errno) ? NET_WOULD_BLOCK : netErrorFromErrno(errno);
        sent = static_cast<size_t>(n);
        return 0;
    }

    int32_t receive(uint8_t *buffer, size_t capacity, size_t &received) override {
        received = 0;
        if (capacity > INT_MAX)
            capacity = INT_MAX;
        if (ssl) {
            ERR_clear_error();
            // Cleared so that SSL_ERROR_SYSCALL with errno still 0 can be recognized as a close
            // without an alert.
            errno = 0;
            const int n = SSL_read(ssl, buffer, static_cast<int>(capacity));
            if (n > 0) {
                received = static_cast<size_t>(n);
                return 0;
            }
            const int kind = SSL_get_error(ssl, n);
            // A closing alert and a bare close both return 0 with nothing received, the same end
            // of stream a plain recv gives.
            if (kind == SSL_ERROR_ZERO_RETURN || (kind == SSL_ERROR_SYSCALL && errno == 0)) {
                ERR_clear_error();
                return 0;
            }
            return tlsIoError(ssl, n);
        }
        const ssize_t n = ::recv(descriptor, buffer, capacity, 0);
        if (n < 0)
            return isRetryErrno(errno) ? NET_WOULD_BLOCK : netErrorFromErrno(errno);
        // 0 bytes here is the peer's orderly close.
        received = static_cast<size_t>(n);
        return 0;
    }

    void close() override {
        if (ssl) {
            // One closing alert, without waiting for the peer's.
            if (SSL_is_init_finished(ssl))
                SSL_shutdown(ssl);
            ERR_clear_error();
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (descriptor >= 0) {
            ::shutdown(descriptor, SHUT_RDWR);
            ::close(descriptor);
            // Resetting to -1 lets a second close, such as the destructor's, do nothing.
            descriptor = -1;
        }
    }

private:
    // Resolves host names over several calls; resolve polls it.
    NameLookup lookup;
    // Results of the last successful resolve; create and connect use only the first.
    std::vector<NetAddress> addresses;
    // -1 while no socket is open.
    int descriptor = -1;
    // Set between a successful startTls and close; send and receive go through TLS whenever it is
    // non-null.
    SSL *ssl = nullptr;
};

} // namespace

namespace {

// makeNetConnection copies the factory under this lock and calls it outside, so a factory may call
// setNetConnectionFactory without deadlocking.
std::mutex factoryMutex;
NetConnectionFactory installedFactory;

} // namespace

void setNetConnectionFactory(NetConnectionFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    installedFactory = std::move(factory);
}

std::unique_ptr<INetConnection> makeNetConnection() {
    NetConnectionFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        factory = installedFactory;
    }
    // An installed factory replaces the socket connection entirely and skips the forbid check.
    if (factory)
        return factory();
    // After forbidRealOutsideActs this aborts before any socket exists.
    checkRealOutsideAct("a connection over the system's sockets");
    return std::make_unique<PosixNetConnection>();
}

} // namespace platform
} // namespace veltane
