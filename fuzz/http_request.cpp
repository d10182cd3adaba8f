// Fuzzes the engine server's reading of requests: the first byte chooses how the rest is cut
// into received pieces, and the pieces go to an HTTP actor in order, as the server hands them
// over. Every completed request is answered, so the reply formatting runs too.
#include "net/HttpActor.h"

#include <algorithm>
#include <cstdint>
#include <string>

using namespace veltane;

namespace {

class CAnsweringActor : public CHttpActor {
public:
    CAnsweringActor() : CHttpActor(platform::InvalidSocket, "127.0.0.1") {}
    void onGet(const std::string &target) override {
        sendOk(target.data(), static_cast<uint32_t>(target.size()));
    }
    void onPost(const std::string &target, const char *body, uint32_t length) override {
        reply("200", body, length, false, {{"X-Target", target}});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const size_t pieceSize = static_cast<size_t>(data[0]) * 16 + 1;
    CAnsweringActor actor;
    std::string piece;
    for (size_t offset = 1; offset < size; offset += pieceSize) {
        // Pieces arrive with a 0 byte after them, as the server receives them.
        piece.assign(reinterpret_cast<const char *>(data) + offset, std::min(pieceSize, size - offset));
        if (actor.onReceive(piece.c_str(), static_cast<int32_t>(piece.size())))
            break;
    }
    return 0;
}
