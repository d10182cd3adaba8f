// A bound for waits that a test cannot break off by itself, such as joining threads that run
// engine code: a deadlock there would hold the test program until something outside ended it.
// When a watchdog has not been dismissed by its deadline, it writes which test and which wait
// did not end to the error stream and ends the test program with a failure status.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltane::testing {

// How long a test waits for its own threads: far above what their work takes under the
// thread sanitizer on a slow two-core machine, so that only threads that hang meet it.
constexpr std::chrono::seconds kThreadTimeLimit{120};

class Watchdog {
public:
    // Armed from now on for the limit; what names the wait in the message.
    explicit Watchdog(std::string what, std::chrono::seconds limit = kThreadTimeLimit)
        : what_(std::move(what)), limit_(limit) {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (test)
            test_ = std::string(test->test_suite_name()) + "." + test->name();
        const auto deadline = std::chrono::steady_clock::now() + limit_;
        watcher_ = std::thread([this, deadline] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_until(lock, deadline, [this] { return dismissed_; }))
                return;
            std::fprintf(stderr, "%s: %s did not end within %lld s; the test program ends here\n",
                         test_.empty() ? "test" : test_.c_str(), what_.c_str(),
                         static_cast<long long>(limit_.count()));
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dismissed_ = true;
        }
        changed_.notify_all();
        watcher_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::string what_;
    std::string test_;
    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool dismissed_ = false;
    std::thread watcher_;
};

// Joins the threads (those still joinable), ending the test program as a Watchdog does when
// they have not all ended within the limit.
inline void joinWithin(std::vector<std::thread> &threads, const std::string &what,
                       std::chrono::seconds limit = kThreadTimeLimit) {
    const Watchdog watchdog(what, limit);
    for (std::thread &thread : threads)
        if (thread.joinable())
            thread.join();
}

inline void joinWithin(std::thread &thread, const std::string &what,
                       std::chrono::seconds limit = kThreadTimeLimit) {
    const Watchdog watchdog(what, limit);
    if (thread.joinable())
        thread.join();
}

} // namespace veltane::testing
