// The channel's block layout (a little-endian 32-bit length, then the bytes), its queue and
// its polling.
#include "net/ProcessCommunication.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/NamedSemaphore.h"
#include "platform/SharedMemory.h"
#include "resource/Memory.h"

namespace veltane {

CProcessCommunication::CProcessCommunication(const std::string &name, int32_t size)
    : name(name), size(size), mapping(std::make_unique<platform::SharedMemory>()),
      serverEvent(std::make_unique<platform::NamedSemaphore>()),
      clientEvent(std::make_unique<platform::NamedSemaphore>()) {
    // The creating and opening branches each stop at the first object that fails, because ||
    // short-circuits.
    bool failed;
    if (size > 0)
        failed = mapping->create(name + "_map", static_cast<uint32_t>(size)) ||
                 serverEvent->create(name + "_server") || clientEvent->create(name + "_client");
    else
        failed = mapping->open(name + "_map") || serverEvent->open(name + "_server") ||
                 clientEvent->open(name + "_client");
    // A block of 4 bytes or fewer holds only the length word and no message byte, so it makes the
    // channel invalid.
    valid = !failed && mapping->size() > 4;
}

CProcessCommunication::~CProcessCommunication() {
    // Only the creating side removes the names, since it is the side that made them.
    if (size > 0) {
        platform::SharedMemory::remove(name + "_map");
        platform::NamedSemaphore::remove(name + "_server");
        platform::NamedSemaphore::remove(name + "_client");
    }
}

// The default handler leaves bytes and length as they are, so update sends the request back
// unchanged as the reply.
void CProcessCommunication::onRequest(uint8_t *, uint32_t &) {}

void CProcessCommunication::onReply(const uint8_t *, uint32_t) {}

uint32_t CProcessCommunication::getMessageCapacity() const {
    return mapping->size() > 4 ? mapping->size() - 4 : 0;
}

// The length is little-endian: the bytes 10 00 00 00 give 16. Clamping it to the capacity keeps
// callers from reading past the block.
uint32_t CProcessCommunication::readLength() const {
    const uint8_t *block = mapping->data();
    const uint32_t length = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                            static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
    // The other process writes the length; it never reaches past the block here.
    const uint32_t capacity = getMessageCapacity();
    return length < capacity ? length : capacity;
}

bool CProcessCommunication::writeMessage(const uint8_t *bytes, uint32_t length) {
    // cut and terminated are taken from the original length before it is shortened. For example,
    // with capacity 8, a 12-byte message ending in 0 has its first 8 bytes copied, and then
    // block[11] becomes 0.
    const uint32_t capacity = getMessageCapacity();
    const bool cut = length > capacity;
    const bool terminated = length != 0 && bytes[length - 1] == 0;
    if (cut)
        length = capacity;
    uint8_t *block = mapping->data();
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<uint8_t>(length >> (8 * i));
    if (length != 0)
        std::memcpy(block + 4, bytes, length);
    if (cut && terminated && length != 0)
        block[4 + length - 1] = 0;
    // awaitingReply is set only after a successful post, so a failed post leaves the opening side
    // free to send again.
    if (serverEvent->post())
        return true;
    awaitingReply = true;
    return false;
}

bool CProcessCommunication::send(const void *bytes, uint32_t length) {
    if (!valid || size > 0)
        return true;
    // Nothing overtakes a waiting message.
    if (awaitingReply || !queue.empty()) {
        // Evicts the oldest messages until both caps leave room. The loop also stops once the
        // queue is empty, so the new message is always kept.
        while (!queue.empty() &&
               (queue.size() >= kMaxQueuedMessages || queuedBytes + length > kMaxQueuedBytes)) {
            queuedBytes -= static_cast<size_t>(queue.front()->getSize());
            queue.pop_front();
        }
        // A single message is never kept longer than the block can carry.
        const uint32_t kept = length < getMessageCapacity() ? length : getMessageCapacity();
        std::shared_ptr<CMemory> copy = makeMemoryFromBytes(bytes, static_cast<int32_t>(kept));
        // The queued copy is cut the same way writeMessage cuts, so a message that ended in 0
        // still ends in 0.
        if (kept < length && kept != 0 && static_cast<const uint8_t *>(bytes)[length - 1] == 0)
            copy->getData()[kept - 1] = 0;
        // queuedBytes adds the kept size, which is what getSize subtracts when the message leaves
        // the queue.
        queuedBytes += kept;
        queue.push_back(std::move(copy));
        return false;
    }
    return writeMessage(static_cast<const uint8_t *>(bytes), length);
}

bool CProcessCommunication::update() {
    if (!valid)
        return true;
    if (size == 0) {
        // At most one message is in flight: a queued message is written only when no reply is
        // awaited.
        if (awaitingReply) {
            if (clientEvent->tryWait()) {
                onReply(mapping->data() + 4, readLength());
                awaitingReply = false;
            }
        } else if (!queue.empty()) {
            // The shared_ptr copy keeps the message alive after pop_front while it is written. If
            // the write fails, the message is already gone from the queue.
            const std::shared_ptr<CMemory> message = queue.front();
            queue.pop_front();
            queuedBytes -= static_cast<size_t>(message->getSize());
            if (writeMessage(message->getData(), static_cast<uint32_t>(message->getSize())))
                return true;
        }
        return false;
    }
    // The handler may rewrite the request in place. The reply length is clamped and stored in the
    // length word before the client semaphore signals that the reply is ready.
    if (serverEvent->tryWait()) {
        uint32_t length = readLength();
        onRequest(mapping->data() + 4, length);
        if (length > getMessageCapacity())
            length = getMessageCapacity();
        uint8_t *block = mapping->data();
        for (int i = 0; i < 4; ++i)
            block[i] = static_cast<uint8_t>(length >> (8 * i));
        if (clientEvent->post())
            return true;
    }
    return false;
}

bool CProcessCommunication::flush(uint32_t timeoutMs) {
    if (!valid || size > 0)
        return true;
    // Counted in sleeps rather than read from the clock, which tests may hold still.
    for (uint32_t waited = 0; !queue.empty(); ++waited) {
        // While a reply is awaited, update only polls for it, so the queue drains one message per
        // reply. A timeoutMs of 0 still allows a single poll.
        if (update())
            return true;
        // Success comes as soon as the last message is written; its reply is not waited for.
        if (queue.empty())
            break;
        if (waited >= timeoutMs)
            return true;
        platform::sleepMs(1);
    }
    return false;
}

} // namespace veltane
