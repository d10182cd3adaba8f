// Fuzzes the HTTP client's reading of answers: the first byte picks the request (GET or POST)
// and how the answer is cut into received pieces; the rest is what the server sends. Redirects
// go to the same scripted peer, and a second request reads what follows on the connection.
#include "net/HttpSocket.h"
#include "platform/FakeNetConnection.h"

#include <cstdint>
#include <memory>
#include <string>

using namespace veltane;

namespace {

// Reads one answer; false when it failed or did not complete.
bool readAnswer(CHttpSocket &socket, size_t rounds) {
    std::unique_ptr<char[]> body;
    int32_t length = 0;
    for (size_t i = 0; i < rounds; ++i) {
        if (socket.receiveResponse(body, &length))
            return false;
        if (body)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const bool post = (data[0] & 0x80) != 0;
    const size_t pieceSize = (data[0] & 0x7F) + 1;
    platform::FakeNetPeer peer;
    for (size_t offset = 1; offset < size; offset += pieceSize)
        peer.incoming.emplace_back(reinterpret_cast<const char *>(data) + offset,
                                   std::min(pieceSize, size - offset));
    const size_t rounds = peer.incoming.size() + 32;
    CHttpSocket socket("example.test", 80, std::make_unique<platform::FakeNetConnection>(peer));
    socket.setNonBlocking();
    if (post ? socket.sendRequest("/form", "a=1", 3) : socket.startGet("/"))
        return 0;
    if (readAnswer(socket, rounds) && socket.getConnectionState() == CClientSocket::CONNECTED &&
        !socket.startGet("/next"))
        readAnswer(socket, rounds);
    return 0;
}
