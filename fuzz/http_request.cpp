// Fuzzes the engine server's reading of requests: the first byte chooses how the rest is cut
// into received pieces, the second which request heads are refused (bit n for the n-th head,
// counting round by eight), and the pieces go to an HTTP actor in order, as the server hands
// them over. Every accepted request is answered, so the reply formatting runs too. The rules
// of a refusal are checked: a refused request never reaches a handler, and after its head
// nothing more is read, neither a body nor a further request, while the actor waits to end
// the connection.
#include "net/HttpActor.h"

#include <algorithm>
#include <cstdint>
#include <string>

using namespace veltane;

namespace {

class CCheckingActor : public CHttpActor {
public:
    explicit CCheckingActor(uint8_t refusals)
        : CHttpActor(platform::InvalidSocket, "127.0.0.1"), refusals(refusals) {}

    bool acceptHead() override {
        // No head is read after a refusal, and every accepted one was handed over first.
        if (refused || accepted)
            __builtin_trap();
        const bool refuse = (refusals >> (heads++ & 7)) & 1;
        if (refuse) {
            refused = true;
            replyPlain("403", "refused", 7, false);
            return false;
        }
        accepted = true;
        return true;
    }
    void onGet(const std::string &target) override {
        takeAccepted(false);
        sendOk(target.data(), static_cast<uint32_t>(target.size()));
    }
    void onPost(const std::string &target, const char *data, uint32_t length) override {
        takeAccepted(true);
        if (data[length] != '\0')
            __builtin_trap();
        reply("200", data, length, false, {{"X-Target", target}});
    }

    // Feeds one piece; true when the connection is to be closed.
    bool feed(const std::string &piece) {
        const uint64_t queuedBefore = getQueuedBytes();
        const bool wasRefused = refused;
        const bool closes = onReceive(piece.c_str(), static_cast<int32_t>(piece.size()));
        if (refused) {
            // Waiting to end the connection, with no part of a body taken in.
            if (!isFinishing() || parseState != PARSE_REFUSED || !body.empty() || accepted || closes)
                __builtin_trap();
            // A piece that came after the refusal is left alone: nothing more is answered.
            if (wasRefused && getQueuedBytes() != queuedBefore)
                __builtin_trap();
        } else if (isFinishing()) {
            __builtin_trap();
        }
        return closes;
    }

private:
    // A handler runs only for the head accepted last, once, and for its method.
    void takeAccepted(bool post) {
        if (refused || !accepted || post != isPost)
            __builtin_trap();
        accepted = false;
    }

    const uint8_t refusals;
    int heads = 0;
    bool refused = false;
    bool accepted = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const size_t pieceSize = static_cast<size_t>(data[0]) * 16 + 1;
    CCheckingActor actor(data[1]);
    std::string piece;
    for (size_t offset = 2; offset < size; offset += pieceSize) {
        // Pieces arrive with a 0 byte after them, as the server receives them.
        piece.assign(reinterpret_cast<const char *>(data) + offset, std::min(pieceSize, size - offset));
        if (actor.feed(piece))
            break;
    }
    return 0;
}
