// The surface manager: cache arithmetic, queued requests, the loader thread and its waits.
// The suite names carry "Thread": the ThreadSanitizer build runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "common/Watchdog.h"
#include "display/DisplayTestSupport.h"
#include "display/SurfaceManager.h"

namespace veltane {
namespace {

// Loaders whose decoding the test holds and releases by name. Names starting with "bad" fail;
// "big" images are 1000 x 1000 (4,000,000 bytes), "huge" ones 4097 x 4097 (more pixels than a
// marked picture may have), all others 10 x 10.
class ScriptedLoaders : public CImageLoaders {
public:
    ScriptedLoaders() : CImageLoaders(nullptr) {}

    bool loadImage(std::shared_ptr<ISurface> surface, const std::string &name) override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            started.push_back(name);
            changed.notify_all();
            // A name a failed test never released goes on after the limit, so that the
            // manager's loader thread ends and the test with it.
            if (!changed.wait_for(lock, veltane::testing::kThreadTimeLimit,
                                  [&] { return held.count(name) == 0; }))
                ADD_FAILURE() << "the decode of " << name << " was held and never released";
            ++decodes[name];
        }
        if (name.rfind("bad", 0) == 0)
            return true;
        const int side = name.rfind("huge", 0) == 0 ? 4097 : name.rfind("big", 0) == 0 ? 1000 : 10;
        // As a real loader does, the size is asked before anything is made.
        return !isDecodeSizeAllowed(side, side, 2) || surface->create(side, side, 2, 0);
    }

    void hold(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex);
        held.insert(name);
    }
    void release(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex);
        held.erase(name);
        changed.notify_all();
    }
    // Waits until a decode of name has started (as often as given).
    bool waitStarted(const std::string &name, int times = 1) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::count(started.begin(), started.end(), name) >= times;
        });
    }
    int decodeCount(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex);
        return decodes[name];
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> held;
    std::vector<std::string> started;
    std::map<std::string, int> decodes;
};

class SurfaceManagerThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<CSurfaceManager> manager(int64_t limit) {
        return makeSurfaceManager(renderer, loaders, limit);
    }
    // Polls until the loader has emptied its queue.
    static bool idle(CSurfaceManager &m) {
        for (int i = 0; i < 10000 && m.isLoading(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !m.isLoading();
    }

    std::shared_ptr<test::StubRenderer> renderer = std::make_shared<test::StubRenderer>();
    std::shared_ptr<ScriptedLoaders> loaders = std::make_shared<ScriptedLoaders>();
};

TEST_F(SurfaceManagerThreadTest, CacheLimitArithmetic) {
    struct Case {
        const char *what;
        int64_t limit;
        bool cached[3]; // after releasing big1, big2, big3 in turn
        int64_t heldAfter;
    } cases[] = {
        {"limit 10,000,000", 10000000, {false, true, true}, 8000000},
        {"limit 0 drops every release", 0, {false, false, false}, 0},
        {"negative limit keeps everything", -1, {true, true, true}, 12000000},
    };
    for (const Case &c : cases) {
        auto m = manager(c.limit);
        std::shared_ptr<ISurface> surfaces[3] = {m->bindSurface("big1"), m->bindSurface("big2"),
                                                 m->bindSurface("big3")};
        ASSERT_EQ(m->getHeldBytes(), 12000000) << c.what;
        const char *names[3] = {"big1", "big2", "big3"};
        for (int i = 0; i < 3; ++i) {
            m->releaseSurface(surfaces[i].get());
            EXPECT_EQ(m->getCachedSurfaces().count(names[i]) == 1, c.cached[i]) << c.what << " " << i;
        }
        EXPECT_EQ(m->getHeldBytes(), c.heldAfter) << c.what;
        EXPECT_TRUE(m->getBoundSurfaces().empty());
    }

    // A cached surface is taken back without decoding; a lowered limit evicts oldest first.
    auto m = manager(-1);
    auto a = m->bindSurface("big-a");
    auto again = m->bindSurface("big-a");
    EXPECT_EQ(a, again);
    EXPECT_EQ(m->getBindCount(a.get()), 2);
    m->unbindSurface("big-a");
    m->unbindSurface("big-a");
    EXPECT_EQ(m->getBindCount(a.get()), 0);
    EXPECT_EQ(m->bindSurface("big-a"), a);
    EXPECT_EQ(loaders->decodeCount("big-a"), 1);
    EXPECT_EQ(m->bindSurface("bad-name"), nullptr);
    m->releaseSurface(a.get());
    m->removeCachedSurfaceByPointer(a.get());
    EXPECT_EQ(m->getHeldBytes(), 0);
}

TEST_F(SurfaceManagerThreadTest, SynchronousBindOfANameQueuedBehindAnother) {
    auto m = manager(-1);
    loaders->hold("first");
    EXPECT_EQ(m->requestSurface("first", CSurfaceManager::LOAD_QUEUED), nullptr);
    EXPECT_EQ(m->requestSurface("second", CSurfaceManager::LOAD_QUEUED), nullptr);
    ASSERT_TRUE(loaders->waitStarted("first"));
    auto second = m->bindSurface("second"); // taken out of the queue and loaded at once
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(m->isQueued("second"));
    EXPECT_EQ(m->getBindCount(second.get()), 1);
    loaders->release("first");
    ASSERT_TRUE(idle(*m));
    EXPECT_EQ(m->getBoundSurfaces().size(), 2u);
    EXPECT_EQ(loaders->decodeCount("second"), 1);
}

TEST_F(SurfaceManagerThreadTest, WaitingOnTheFrontNameRepeatedly) {
    auto m = manager(-1);
    for (int round = 0; round < 100; ++round) {
        std::string name = "front" + std::to_string(round);
        loaders->hold(name);
        EXPECT_EQ(m->requestSurface(name, CSurfaceManager::LOAD_QUEUED), nullptr);
        ASSERT_TRUE(loaders->waitStarted(name));
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            loaders->release(name);
        });
        auto surface = m->bindSurface(name); // waits for the loader, then binds its result
        veltane::testing::joinWithin(releaser, "the releasing thread");
        ASSERT_NE(surface, nullptr) << round;
        EXPECT_EQ(m->getBindCount(surface.get()), 2) << round; // the loader's bind and ours
        EXPECT_EQ(loaders->decodeCount(name), 1) << round;
    }
}

TEST_F(SurfaceManagerThreadTest, CancelByUnbindDiscardsTheResult) {
    auto m = manager(-1);
    for (int round = 0; round < 100; ++round) {
        std::string name = "cancel" + std::to_string(round);
        loaders->hold(name);
        m->requestSurface(name, CSurfaceManager::LOAD_QUEUED);
        m->requestSurface("queued-only", CSurfaceManager::LOAD_QUEUED);
        ASSERT_TRUE(loaders->waitStarted(name));
        m->unbindSurface("queued-only"); // only queued: the request is cancelled
        m->unbindSurface(name);          // being decoded: the result is discarded
        EXPECT_FALSE(m->isQueued(name));
        loaders->release(name);
        ASSERT_TRUE(idle(*m));
        EXPECT_EQ(m->getBoundSurfaces().count(name), 0u);
        EXPECT_EQ(m->getBoundSurfaces().count("queued-only"), 0u);
    }
    EXPECT_EQ(loaders->decodeCount("queued-only"), 0);
    EXPECT_EQ(m->getHeldBytes(), 0);
}

TEST_F(SurfaceManagerThreadTest, RequestsOnlyIfRoomAndStoppedLoader) {
    auto m = manager(400);
    auto held = m->bindSurface("small"); // 400 bytes: the limit is reached
    m->requestSurface("extra", CSurfaceManager::LOAD_IF_ROOM);
    ASSERT_TRUE(idle(*m));
    EXPECT_EQ(loaders->decodeCount("extra"), 0);
    EXPECT_EQ(m->getBoundSurfaces().count("extra"), 0u);

    // With the loader stopped, a synchronous bind of the front request loads it itself.
    m->stopLoader();
    m->requestSurface("late", CSurfaceManager::LOAD_QUEUED);
    auto late = m->bindSurface("late");
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(m->getBindCount(late.get()), 1);
    m->requestSurface("later", CSurfaceManager::LOAD_QUEUED);
    m->startLoader();
    ASSERT_TRUE(idle(*m));
    EXPECT_EQ(m->getBoundSurfaces().count("later"), 1u);
    m->clearLoadQueue();
}

// Marked work's queued requests, decoded on the loader thread: a picture with more pixels than a
// marked one may have is refused from its size before it is made, and noted for the log; one
// within it is kept in the account while it is held and, never cached, given back with its
// last bind. The game asking for a name that marked work queued makes the request the game's.
TEST_F(SurfaceManagerThreadTest, MarkedRequestsAreBoundedAndCountedOnTheLoaderThread) {
    auto spending = std::make_shared<trust::CMarkedSpending>();
    auto m = manager(-1);
    m->setMarkedSpending(spending);
    EXPECT_EQ(m->requestSurface("huge", CSurfaceManager::LOAD_QUEUED, true), nullptr);
    EXPECT_EQ(m->requestSurface("big", CSurfaceManager::LOAD_QUEUED, true), nullptr);
    ASSERT_TRUE(idle(*m));
    EXPECT_EQ(m->getBoundSurfaces().count("huge"), 0u);
    const std::vector<RefusedPicture> refused = m->takeRefusedPictures();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].name, "huge");
    EXPECT_EQ(refused[0].refusal, PictureRefusal::Pixels);
    EXPECT_EQ(refused[0].width, 4097);
    EXPECT_TRUE(m->takeRefusedPictures().empty());

    std::shared_ptr<ISurface> big = m->getBoundSurfaces()["big"];
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), 4000000u);
    m->unbindSurface("big");
    EXPECT_EQ(m->getCachedSurfaces().count("big"), 0u);
    EXPECT_EQ(m->getHeldBytes(), 0);
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), 4000000u) << "still drawn by whoever holds it";
    big.reset();
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), 0u);

    // The game asks for the name marked work queued while the loader is busy: the game's own,
    // neither bounded nor counted.
    loaders->hold("front");
    m->requestSurface("front", CSurfaceManager::LOAD_QUEUED);
    ASSERT_TRUE(loaders->waitStarted("front"));
    m->requestSurface("huge-again", CSurfaceManager::LOAD_QUEUED, true);
    m->requestSurface("huge-again", CSurfaceManager::LOAD_QUEUED);
    loaders->release("front");
    ASSERT_TRUE(idle(*m));
    EXPECT_EQ(m->getBoundSurfaces().count("huge-again"), 1u);
    EXPECT_TRUE(m->takeRefusedPictures().empty());
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), 0u);
}

// The game queues a name while marked work's decode of it runs on the loader thread: the picture
// is the game's, decoded once more as the game's, so that the foreign session's account keeps
// nothing of it, neither while the game holds it nor while it lies in the cache after.
TEST_F(SurfaceManagerThreadTest, APictureTheGameQueuesWhileMarkedWorkDecodesItIsTheGames) {
    auto spending = std::make_shared<trust::CMarkedSpending>();
    auto m = manager(-1);
    m->setMarkedSpending(spending);
    loaders->hold("big-joined");
    m->requestSurface("big-joined", CSurfaceManager::LOAD_QUEUED, true);
    ASSERT_TRUE(loaders->waitStarted("big-joined"));
    m->requestSurface("big-joined", CSurfaceManager::LOAD_QUEUED);
    loaders->release("big-joined");
    ASSERT_TRUE(idle(*m));
    EXPECT_EQ(loaders->decodeCount("big-joined"), 2);
    std::shared_ptr<ISurface> joined = m->getBoundSurfaces()["big-joined"];
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), 0u);
    joined.reset();
    m->unbindSurface("big-joined");
    EXPECT_EQ(m->getCachedSurfaces().count("big-joined"), 1u) << "cached as the game's";
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), 0u);
}

} // namespace
} // namespace veltane
