// The judge of this thread's opens, kept per thread.
#include "resource/ReadJudge.h"

namespace veltane {

namespace {
// Each thread has its own judge; a thread that never entered a CScope has none, so its opens go
// unjudged.
thread_local std::shared_ptr<IReadJudge> judgeOfThisThread;
} // namespace

IReadJudge::~IReadJudge() = default;

std::shared_ptr<IReadJudge> IReadJudge::current() {
    return judgeOfThisThread;
}

// The outer judge is saved in every case, so the destructor restores it whether or not this scope
// set a judge.
IReadJudge::CScope::CScope(std::shared_ptr<IReadJudge> judge) : previous(judgeOfThisThread) {
    if (!judgeOfThisThread)
        judgeOfThisThread = std::move(judge);
}

IReadJudge::CScope::~CScope() {
    judgeOfThisThread = std::move(previous);
}

bool currentJudgeMayOpen(const std::string &name, int charset) {
    // The local copy keeps the judge alive for the whole call, even if a scope ends and drops the
    // thread's reference while it runs.
    const std::shared_ptr<IReadJudge> judge = judgeOfThisThread;
    return !judge || judge->mayOpen(name, charset);
}

bool currentJudgeMayRead(const std::string &name, int charset, const std::string &openedRealPath) {
    const std::shared_ptr<IReadJudge> judge = judgeOfThisThread;
    return !judge || judge->mayRead(name, charset, openedRealPath);
}

} // namespace veltane
