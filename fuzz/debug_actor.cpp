// Fuzzes the debug server's own layer: the requests of one connection go to a debug actor, whose
// checks of Host, Origin and token, splitting of the target, URL decoding and checks of a
// file's path run before anything is answered. The first byte chooses how the rest is cut into
// received pieces (as in http_request) and, with its lowest bit, whether targets are read as
// Shift_JIS. Every "{port}" in the rest becomes the server's port, so that a seed can name it.
//
// The actor's socket is bound to a loopback port and never listens: the actor reads its own
// address from it, and what it answers is only queued. Files are served from a temporary root;
// beside it, and behind links inside it, lie files whose every byte says OUTSIDE. The rules
// checked:
// - a head is refused exactly when its Host is not this machine with this port, or its Origin
//   another site's, or (for a POST) it lacks the token; a refused request never reaches a
//   handler, and the token is never guessed, so no POST reaches one at all;
// - no answer carries a byte of a file outside the root;
// - no request acts outside the game (FuzzEngine.h): without the token, none runs code.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "FuzzEngine.h"
#include "net/tags/DebugActor.h"
#include "platform/Charset.h"

using namespace veltane;

namespace {

const char kOutside[] = "OUTSIDE";

void writeFile(const std::string &path, const std::string &text) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// The temporary folder of the document root, removed when the run ends.
std::string &temporaryTop() {
    static std::string top;
    return top;
}

void removeTemporaryTop() {
    std::error_code ignored;
    std::filesystem::remove_all(temporaryTop(), ignored);
}

// The document root, made once: files inside it, and outside it files (and links to them
// from inside) that must never be served.
const std::string &siteRoot() {
    static const std::string root = [] {
        char pattern[] = "/tmp/veltane-fuzz-debug-XXXXXX";
        const char *folder = mkdtemp(pattern);
        if (!folder) {
            std::perror("fuzz_debug_actor: no temporary folder");
            std::abort();
        }
        const std::string top = folder;
        temporaryTop() = top;
        std::atexit(removeTemporaryTop);
        const std::string inside = top + "/site";
        std::filesystem::create_directories(inside + "/sub");
        std::filesystem::create_directories(top + "/private");
        writeFile(inside + "/index.html", "<p>index</p>");
        writeFile(inside + "/a.txt", "plain a");
        writeFile(inside + "/style.css", "p{}");
        writeFile(inside + "/sub/index.html", "<p>sub</p>");
        writeFile(inside + "/sub/b.png", "png b");
        std::string outside;
        for (int i = 0; i < 64; ++i)
            outside += kOutside;
        writeFile(top + "/private/secret.txt", outside);
        writeFile(top + "/secret.txt", outside);
        writeFile(top + "/sitex.txt", outside);
        writeFile(top + "/site.txt", outside);
        std::error_code ignored;
        std::filesystem::create_symlink(top + "/private/secret.txt", inside + "/link.txt", ignored);
        std::filesystem::create_symlink("../private", inside + "/private", ignored);
        return inside;
    }();
    return root;
}

// A TCP socket bound to a free loopback port, never listening: only its address is read.
platform::SocketHandle boundSocket(uint16_t &port) {
    static uint16_t boundPort = 0;
    static const platform::SocketHandle handle = [] {
        const int made = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (made < 0 || ::bind(made, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::getsockname(made, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            std::perror("fuzz_debug_actor: no loopback socket");
            std::abort();
        }
        boundPort = ntohs(address.sin_port);
        return made;
    }();
    port = boundPort;
    return handle;
}

std::string lowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

class CCheckingActor : public CDebugActor {
public:
    CCheckingActor(platform::SocketHandle socket, uint16_t port, CVeltane &veltane)
        : CDebugActor(socket, "127.0.0.1", &veltane, siteRoot()), port(port) {}
    // The socket is shared by every input: the actor must not close it.
    ~CCheckingActor() override { socket = platform::InvalidSocket; }

    bool acceptHead() override {
        const bool accepted = CDebugActor::acceptHead();
        // The token is random and never given: no POST gets through.
        if (accepted != (comesForThisMachine() && !isPost))
            __builtin_trap();
        handed = accepted;
        return accepted;
    }
    void onGet(const std::string &target) override {
        takeAccepted();
        CDebugActor::onGet(target);
    }
    void onPost(const std::string &target, const char *body, uint32_t length) override {
        takeAccepted();
        CDebugActor::onPost(target, body, length);
    }
    void reply(const std::string &status, const char *body, uint32_t length, bool keepAlive,
               const std::map<std::string, std::string> &fields) override {
        if (std::search(body, body + length, kOutside, kOutside + sizeof kOutside - 1) != body + length)
            __builtin_trap();
        CDebugActor::reply(status, body, length, keepAlive, fields);
    }
    void replyPlain(const std::string &status, const char *body, uint32_t length, bool keepAlive) override {
        if (std::search(body, body + length, kOutside, kOutside + sizeof kOutside - 1) != body + length)
            __builtin_trap();
        CDebugActor::replyPlain(status, body, length, keepAlive);
    }

private:
    // The rule restated: the Host names this machine with the server's port, and an Origin,
    // when there is one, names the same.
    bool comesForThisMachine() const {
        const std::string suffix = ":" + std::to_string(port);
        const auto isLocal = [&suffix](const std::string &text) {
            return text == "127.0.0.1" + suffix || text == "localhost" + suffix || text == "[::1]" + suffix;
        };
        const auto host = headers.find("host");
        if (host == headers.end() || !isLocal(lowerAscii(host->second)))
            return false;
        const auto origin = headers.find("origin");
        if (origin == headers.end())
            return true;
        const std::string text = lowerAscii(origin->second);
        return text.compare(0, 7, "http://") == 0 && isLocal(text.substr(7));
    }
    // A handler runs once for a head that was accepted.
    void takeAccepted() {
        if (!handed)
            __builtin_trap();
        handed = false;
    }

    const uint16_t port;
    bool handed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    CVeltane &veltane = fuzzengine::interpreter([](CVeltane &) {});
    siteRoot();
    uint16_t port = 0;
    const platform::SocketHandle socket = boundSocket(port);
    const int code = (data[0] & 1) != 0 ? CHARSET_SHIFT_JIS : CHARSET_UTF8;
    setCharsetCode(code);
    veltane.scriptEncoding = code;

    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string portText = std::to_string(port);
    for (size_t at = text.find("{port}"); at != std::string::npos;
         at = text.find("{port}", at + portText.size()))
        text.replace(at, 6, portText);

    const size_t pieceSize = static_cast<size_t>(data[0] >> 1) * 16 + 1;
    fuzzengine::runInput(fuzzengine::Trust::Untrusted, [&](CVeltane &held) {
        CCheckingActor actor(socket, port, held);
        std::string piece;
        for (size_t offset = 0; offset < text.size(); offset += pieceSize) {
            // Pieces arrive with a 0 byte after them, as the server receives them.
            piece.assign(text, offset, std::min(pieceSize, text.size() - offset));
            if (actor.onReceive(piece.c_str(), static_cast<int32_t>(piece.size())) || actor.isFinishing())
                break;
        }
    });
    return 0;
}
