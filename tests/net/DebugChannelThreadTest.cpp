// The debugging channel: a tool on its own thread creates the objects and takes what the
// interpreter sends (frame logs in order, "EXIT" last); objects another account could reach
// are refused; a message is cut to the block; messages wait their turn, and none overtakes
// another; under the stand-ins of outside acts the debug tag reaches neither a tool nor a port.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "net/ProcessCommunication.h"
#include "net/ServerSocket.h"
#include "platform/NamedSemaphore.h"
#include "platform/PlatformServices.h"
#include "platform/SharedMemory.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// A name no other test program (or run) uses.
std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "VeltaneTest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// The creating side: records every request and answers it unchanged.
class CTool : public CProcessCommunication {
public:
    CTool(const std::string &name, int32_t size) : CProcessCommunication(name, size) {}
    void onRequest(uint8_t *bytes, uint32_t &length) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(reinterpret_cast<const char *>(bytes), length);
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    std::mutex mutex;
    std::vector<std::string> received;
};

// The tool polling on a thread of its own, as the outside program does.
class CToolThread {
public:
    explicit CToolThread(CTool &tool)
        : worker([this, &tool] {
              while (!stopping) {
                  tool.update();
                  usleep(200);
              }
              // The stop comes once the interpreter is gone: what it posted last (its "EXIT")
              // is taken even when this thread had no turn since.
              tool.update();
          }) {}
    ~CToolThread() {
        stopping = true;
        veltane::testing::joinWithin(worker, "the tool's polling thread");
    }

private:
    std::atomic<bool> stopping{false};
    std::thread worker;
};

TEST(DebugChannelThread, ToolReceivesFrameLogsInOrderAndExitLast) {
    const std::string name = uniqueName();
    CTool tool(name, 4096);
    ASSERT_TRUE(tool.isValid());
    {
        CToolThread polling(tool);
        CVeltaneHarness harness;
        CVeltane &v = harness.veltane();
        v.debugChannelName = name;
        ASSERT_FALSE(harness.boot("[stop]\n"));
        harness.dispatchText("[debug mode=2 level=1]\n");
        ASSERT_TRUE(v.debugChannel);
        ASSERT_TRUE(v.debugChannel->isValid());
        // Frames come faster than the tool answers: later logs wait for earlier replies.
        for (int frame = 0; frame < 5; ++frame) {
            v.log(1, "frame %d", frame);
            harness.runFrame();
        }
        v.log(1, "last words");
    }
    const std::vector<std::string> expected = {
        std::string("frame 0\n", 9), std::string("frame 1\n", 9), std::string("frame 2\n", 9),
        std::string("frame 3\n", 9), std::string("frame 4\n", 9), std::string("last words\n", 12),
        std::string("EXIT", 5),
    };
    EXPECT_EQ(tool.messages(), expected);
}

// The log is held to its bound only while no channel takes it: with a tool attached, a frame
// that logs more than the bound sends all of it.
TEST(DebugChannelThread, AFrameLoggingMoreThanTheBoundReachesTheToolWhole) {
    const std::string name = uniqueName();
    CTool tool(name, static_cast<int32_t>(3 * CVeltane::kMaxUnsentLogBytes));
    ASSERT_TRUE(tool.isValid());
    const std::string filler(1000, 'x');
    const int lines = static_cast<int>(2 * CVeltane::kMaxUnsentLogBytes / filler.size());
    std::string expected;
    {
        CToolThread polling(tool);
        CVeltaneHarness harness;
        CVeltane &v = harness.veltane();
        v.debugChannelName = name;
        ASSERT_FALSE(harness.boot("[stop]\n"));
        harness.dispatchText("[debug mode=2 level=1]\n");
        ASSERT_TRUE(v.debugChannel && v.debugChannel->isValid());
        for (int i = 0; i < lines; ++i) {
            v.log(1, "%d %s", i, filler.c_str());
            expected += std::to_string(i) + " " + filler + "\n";
        }
        harness.runFrame();
    }
    const std::vector<std::string> messages = tool.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), expected.size() + 1);
    EXPECT_TRUE(messages[0] == expected + std::string(1, '\0')) << messages[0].substr(0, 20);
    EXPECT_EQ(messages[1], std::string("EXIT", 5));
}

TEST(DebugChannelThread, WithoutAToolModeTwoRunsAndTheChannelIsMadeOnce) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    v.debugChannelName = uniqueName();
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.dispatchText("[debug mode=2]\n");
    ASSERT_TRUE(v.debugChannel);
    const CProcessCommunication *made = v.debugChannel.get();
    EXPECT_FALSE(made->isValid());
    v.log(1, "dropped");
    harness.runFrame();
    EXPECT_TRUE(v.getLogBuffer().empty());
    harness.dispatchText("[debug mode=0]\n[debug mode=2]\n");
    EXPECT_EQ(v.debugChannel.get(), made);
}

// Loosens one of the tool's objects; the engine's side must then refuse the channel.
TEST(DebugChannel, ObjectsOthersCouldReachAreRefused) {
    struct Case {
        const char *suffix; // which object
        const char *path;   // its file below /dev/shm, after the name
        mode_t mode;
    };
    const Case cases[] = {
        {"map", "_map", 0640},       {"map", "_map", 0602},        {"server", "_server", 0620},
        {"client", "_client", 0604}, {"none (control)", "", 0600},
    };
    for (const Case &c : cases) {
        const std::string name = uniqueName();
        CTool tool(name, 256);
        ASSERT_TRUE(tool.isValid());
        const std::string path = std::string(c.path).empty() ? std::string()
                                 : std::string(c.path) == "_map"
                                     ? "/dev/shm/" + name + "_map"
                                     : platform::NamedSemaphore::filePath(name + c.path);
        if (!path.empty()) {
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << path;
        }
        CProcessCommunication engine(name, 0);
        const bool control = path.empty();
        EXPECT_EQ(engine.isValid(), control) << c.suffix;
        EXPECT_EQ(engine.send("x", 2), !control) << c.suffix;
        tool.update();
        EXPECT_EQ(tool.messages().size(), control ? 1u : 0u) << c.suffix;
    }
}

TEST(DebugChannel, ObjectsOfAnotherUserAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    for (const char *suffix : {"_map", "_server", "_client"}) {
        const std::string name = uniqueName();
        CTool tool(name, 256);
        ASSERT_TRUE(tool.isValid());
        const std::string path = std::string(suffix) == "_map"
                                     ? "/dev/shm/" + name + suffix
                                     : platform::NamedSemaphore::filePath(name + suffix);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path;
        CProcessCommunication engine(name, 0);
        EXPECT_FALSE(engine.isValid()) << suffix;
    }
}

TEST(DebugChannel, MessagesWaitTheirTurnAndAreCutToTheBlock) {
    const std::string name = uniqueName();
    CTool tool(name, 16);
    CProcessCommunication engine(name, 0);
    ASSERT_TRUE(engine.isValid());
    EXPECT_EQ(engine.getMessageCapacity(), 12u);
    EXPECT_FALSE(engine.send("one", 4));
    EXPECT_FALSE(engine.send("a message too long for the block", 33));
    EXPECT_FALSE(engine.send("three", 6));
    EXPECT_EQ(engine.getQueuedCount(), 2u);
    // The engine writes the next message only once the tool has answered the last.
    for (int i = 0; i < 3; ++i) {
        tool.update();
        engine.update(); // takes the reply
        engine.update(); // writes the next
    }
    EXPECT_EQ(tool.messages(),
              (std::vector<std::string>{std::string("one", 4), std::string("a message t\0", 12),
                                        std::string("three", 6)}));
    EXPECT_EQ(engine.getQueuedCount(), 0u);
}

// A message sent after a reply came in, but before the engine has polled again, goes behind
// the messages already waiting.
TEST(DebugChannel, NothingOvertakesAWaitingMessage) {
    const std::string name = uniqueName();
    CTool tool(name, 64);
    CProcessCommunication engine(name, 0);
    ASSERT_TRUE(engine.isValid());
    EXPECT_FALSE(engine.send("A", 2)); // written
    EXPECT_FALSE(engine.send("B", 2)); // queued
    EXPECT_FALSE(engine.send("C", 2));
    ASSERT_EQ(engine.getQueuedCount(), 2u);
    tool.update();
    engine.update(); // takes the reply to A
    ASSERT_FALSE(engine.isAwaitingReply());
    EXPECT_FALSE(engine.send("D", 2));
    for (int i = 0; i < 4; ++i) {
        engine.update(); // writes the next
        tool.update();
        engine.update(); // takes its reply
    }
    EXPECT_EQ(tool.messages(), (std::vector<std::string>{std::string("A", 2), std::string("B", 2),
                                                         std::string("C", 2), std::string("D", 2)}));
    EXPECT_EQ(engine.getQueuedCount(), 0u);
}

// As the fuzz targets run the engine: the debug tag's channel and server are told to the
// stand-ins, and reach neither the objects a tool made nor a port; removing names under the
// stand-ins deletes none of the tool's objects.
TEST(DebugChannel, UnderStandInsTheDebugTagReachesNoToolAndNoPort) {
    const std::string name = uniqueName();
    CTool tool(name, 64);
    ASSERT_TRUE(tool.isValid());
    std::vector<std::string> told;
    {
        struct StandIns {
            explicit StandIns(std::vector<std::string> &told) {
                OutsideActions actions;
                actions.listenOnLoopback = [&told](uint16_t port) {
                    told.push_back("listen " + std::to_string(port));
                    return 10013;
                };
                actions.openSharedObject = [&told](const std::string &object, bool create) {
                    told.push_back((create ? "create " : "open ") + object);
                };
                setOutsideActions(std::move(actions));
            }
            ~StandIns() { setOutsideActions(OutsideActions()); }
        } standIns(told);
        CVeltaneHarness harness;
        CVeltane &v = harness.veltane();
        v.debugChannelName = name;
        ASSERT_FALSE(harness.boot("[stop]\n"));
        harness.dispatchText("[debug mode=2 server=40123 server_root=site]\n");
        ASSERT_TRUE(v.debugChannel && v.debugServer);
        EXPECT_FALSE(v.debugChannel->isValid());
        // Each pass tries to listen again, and fails as the stand-in says.
        EXPECT_TRUE(v.debugServer->update());
        EXPECT_TRUE(v.debugServer->update());
        EXPECT_EQ(v.debugServer->getFailureSite(), CServerSocket::SITE_CREATE);
        EXPECT_EQ(v.debugServer->getSocketError(), 10013);
        EXPECT_TRUE(v.debugServer->getListeningSockets().empty());
        EXPECT_EQ(v.debugServer->getListeningPort(), 0);
        platform::SharedMemory::remove(name + "_map");
        platform::NamedSemaphore::remove(name + "_server");
    }
    EXPECT_EQ(told, (std::vector<std::string>{"open " + name + "_map", "listen 40123", "listen 40123"}));
    CProcessCommunication engine(name, 0);
    EXPECT_TRUE(engine.isValid());
}

} // namespace
} // namespace veltane
