// A request-and-reply channel between two processes of one user on this machine: one named
// shared-memory block (the name with "_map") holding one message at a time, and two named
// semaphores ("_server": a request waits; "_client": a reply waits). One side creates the
// objects and answers requests; the other opens them, sends a message and waits for the reply
// before it sends the next. Neither side ever waits: both poll on each update. The engine is
// the opening side of the debugging channel, whose creating side is an outside tool.
//
// The objects must belong to this process's user and give no one else access; the opening
// side refuses any others (the channel is then invalid), so another account can neither read
// what the engine sends nor feed it replies.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace veltane {

class CMemory;
namespace platform {
class SharedMemory;
class NamedSemaphore;
} // namespace platform

class CProcessCommunication {
public:
    // Messages that wait for replies, at most; a message sent while the queue is full pushes
    // the oldest waiting one out, so the newest (at shutdown "EXIT") always goes last.
    static constexpr size_t kMaxQueuedMessages = 1024;
    // Bytes of all waiting messages together, at most (the oldest are pushed out likewise).
    static constexpr size_t kMaxQueuedBytes = 16u * 1024 * 1024;

    // With size above 0, creates the block of that size and both semaphores (owner-only);
    // with size 0, opens the objects another process created, learning the block's size.
    // Invalid when any object is missing or not private to this user, or the block is too
    // small for a length word.
    CProcessCommunication(const std::string &name, int32_t size);
    // Closes the objects; the creating side also deletes their names.
    virtual ~CProcessCommunication();
    CProcessCommunication(const CProcessCommunication &) = delete;
    CProcessCommunication &operator=(const CProcessCommunication &) = delete;

    // Creating side: a request of length bytes has arrived; bytes and length may be
    // rewritten in place to form the reply (at most getMessageCapacity bytes).
    virtual void onRequest(uint8_t *bytes, uint32_t &length);
    // Opening side: the reply to the last message.
    virtual void onReply(const uint8_t *bytes, uint32_t length);

    // Opening side: writes the message when no reply is awaited and nothing waits before it,
    // else queues a copy. A message longer than getMessageCapacity is cut to it (a message
    // that ended with a 0 byte keeps a 0 byte last). True when the channel is invalid, this
    // is the creating side, or the message could not be written.
    bool send(const void *bytes, uint32_t length);
    // One poll: the opening side takes a waiting reply, or else sends the oldest queued
    // message; the creating side answers a waiting request. True when the channel is invalid
    // or a write failed.
    bool update();
    // Opening side: polls (1 ms apart) until every queued message has been written, or
    // timeoutMs has passed. True when something was left unsent.
    bool flush(uint32_t timeoutMs);

    bool isValid() const { return valid; }
    bool isAwaitingReply() const { return awaitingReply; }
    size_t getQueuedCount() const { return queue.size(); }
    // The longest message the block holds (its size less the length word).
    uint32_t getMessageCapacity() const;

private:
    bool writeMessage(const uint8_t *bytes, uint32_t length);
    uint32_t readLength() const;

    std::string name;
    int32_t size;
    std::unique_ptr<platform::SharedMemory> mapping;
    std::unique_ptr<platform::NamedSemaphore> serverEvent;
    std::unique_ptr<platform::NamedSemaphore> clientEvent;
    bool valid = false;
    bool awaitingReply = false;
    std::deque<std::shared_ptr<CMemory>> queue;
    size_t queuedBytes = 0;
};

} // namespace veltane
