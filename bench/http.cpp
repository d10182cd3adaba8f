// HTTP client speed: a loopback server sends a 64 MiB body by length and in 64 KiB chunks;
// the engine's client reads each into memory, and plain recv calls into one new buffer read
// the same bytes as the anchor. Rounds alternate (their order swapped every other round); the
// best and the median thread CPU time of each side are printed as MB/s with the ratio and its
// aim, after the load average. Both sides pay for touching fresh memory, which is most of the
// cost on machines where page faults are dear.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "net/HttpSocket.h"

using namespace veltane;

namespace {

constexpr size_t kBodyBytes = 64u << 20;
constexpr size_t kChunkBytes = 64u << 10;
constexpr int kRounds = 5;
// A body by length is received straight into the buffer the engine hands out, as the anchor
// receives into its own: little more than the anchor's CPU time is the aim. A chunked body's
// size is not known ahead: its chunks are received straight into a buffer that grows as they
// come, and each growth copies what came before, so the engine touches more memory than the
// anchor, which is given the whole answer's size. 64 MiB is one of the sizes the engine's
// buffer takes (4 KiB times a power of four), its best case: a body a little larger grows once
// more at its end and copies itself whole.
constexpr double kAimRatioByLength = 1.3;
constexpr double kAimRatioChunked = 2.0;

// Answers every request on 127.0.0.1: "/length" with a Content-Length body, anything else
// chunked; closes each connection after its answer.
class BenchServer {
public:
    BenchServer() {
        std::string body(kBodyBytes, '\0');
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>('a' + i % 26);
        byLength = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n" + body;
        chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        char line[32];
        for (size_t offset = 0; offset < body.size(); offset += kChunkBytes) {
            std::snprintf(line, sizeof line, "%zx\r\n", kChunkBytes);
            chunked += line;
            chunked.append(body, offset, kChunkBytes);
            chunked += "\r\n";
        }
        chunked += "0\r\n\r\n";
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(listener, 4);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
        port = ntohs(address.sin_port);
        worker = std::thread([this] { run(); });
    }
    ~BenchServer() {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        worker.join();
        ::close(listener);
    }
    uint16_t getPort() const { return port; }
    size_t answerBytes(bool lengthMode) const { return lengthMode ? byLength.size() : chunked.size(); }

private:
    void run() {
        while (!stopping) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            const std::string &answer = request.compare(0, 11, "GET /length") == 0 ? byLength : chunked;
            size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n =
                    ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::close(connection);
        }
    }

    std::string byLength;
    std::string chunked;
    int listener = -1;
    uint16_t port = 0;
    std::thread worker;
    std::atomic<bool> stopping{false};
};

// What a round leaves, freed after its time is taken.
struct RoundResult {
    std::shared_ptr<CHttpSocket> socket;
    std::unique_ptr<char[]> body;
};

// The engine's synchronous request; false on failure.
bool engineRound(const BenchServer &server, bool lengthMode, RoundResult &result) {
    result.socket = makeSharedHttpSocket("127.0.0.1", server.getPort());
    result.socket->setNonBlocking();
    int32_t length = 0;
    const bool failed = result.socket->getSync(lengthMode ? "/length" : "/chunked", result.body, &length);
    return !failed && static_cast<size_t>(length) == kBodyBytes;
}

// Plain recv calls of the whole answer into one new buffer (the memory a body in memory
// needs, touched for the first time, as the engine's is); false on failure.
bool anchorRound(const BenchServer &server, bool lengthMode, RoundResult &result) {
    const size_t capacity = server.answerBytes(lengthMode);
    result.body.reset(new char[capacity]);
    char *const buffer = result.body.get();
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.getPort());
    size_t received = 0;
    if (::connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request =
            std::string("GET ") + (lengthMode ? "/length" : "/chunked") + " HTTP/1.1\r\n\r\n";
        ::send(connection, request.data(), request.size(), MSG_NOSIGNAL);
        for (;;) {
            const ssize_t n = ::recv(connection, buffer + received, capacity - received, 0);
            if (n <= 0)
                break;
            received += static_cast<size_t>(n);
        }
    }
    ::close(connection);
    return received == server.answerBytes(lengthMode);
}

} // namespace

int main() {
    bench::printLoad();
    BenchServer server;
    const double megabytes = static_cast<double>(kBodyBytes) / (1024.0 * 1024.0);
    for (bool lengthMode : {true, false}) {
        bool failed = false;
        RoundResult result;
        const bench::Pair times = bench::sideBySide(
            kRounds, megabytes, [&] { failed = !engineRound(server, lengthMode, result) || failed; },
            [&] { failed = !anchorRound(server, lengthMode, result) || failed; }, [&] { result = {}; });
        if (failed) {
            std::printf("http %s: a round failed\n", lengthMode ? "by length" : "chunked");
            return 1;
        }
        // Seconds per MiB, shown as MB/s; the ratio is the engine's time over the anchor's.
        std::printf("http %-9s 64 MiB: engine %.0f MB/s (median %.0f), plain recv %.0f MB/s (median %.0f) "
                    "(thread CPU), ratio %.2f (median %.2f) (aim <= %.1f)\n",
                    lengthMode ? "by length" : "chunked", 1 / times.engine.best, 1 / times.engine.median,
                    1 / times.anchor.best, 1 / times.anchor.median, times.engine.best / times.anchor.best,
                    times.engine.median / times.anchor.median,
                    lengthMode ? kAimRatioByLength : kAimRatioChunked);
    }
    return 0;
}
