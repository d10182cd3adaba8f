// The judge the file layer asks about each file it opened, for reads made on behalf of someone
// whose reads are bounded: the floors above decide who (a block a save from elsewhere brought)
// and by what rule; the file layer opens once and hands the judge what it opened, so that what
// is read is what was judged.
#pragma once
#include <memory>
#include <string>

namespace veltane {

class IReadJudge {
public:
    virtual ~IReadJudge();
    // Whether name (an engine path in the character set charset; a relative one from the game
    // data folder) may be opened, by where it leads now: asked before the open, so that a
    // file that may not be read is not even opened.
    virtual bool mayOpen(const std::string &name, int charset) = 0;
    // Whether the file opened under name (an engine path in the character set charset; a
    // relative one from the game data folder) may be read. openedRealPath is where what was
    // opened really lies (the loose file, or the archive an entry is read from), "" when that
    // cannot be told. Called on the thread that opened it, the image loader's too.
    virtual bool mayRead(const std::string &name, int charset, const std::string &openedRealPath) = 0;

    // The judge of the files this thread opens now (CFile and CPackFile ask it before each
    // open and about what each open found, and close and fail an open it refuses); null when
    // nobody judges.
    static std::shared_ptr<IReadJudge> current();

    // While it lives, judge judges this thread's opens. A scope with no judge, or inside one
    // whose judge is already set, keeps the outer judge: work done inside marked work (a call
    // of the game's own code, a load it waits for) stays judged. The judge in force before
    // comes back when it ends.
    class CScope {
    public:
        explicit CScope(std::shared_ptr<IReadJudge> judge);
        ~CScope();
        CScope(const CScope &) = delete;
        CScope &operator=(const CScope &) = delete;

    private:
        std::shared_ptr<IReadJudge> previous;
    };
};

// What the judge in force answers (IReadJudge::mayOpen, mayRead): true when nobody judges.
bool currentJudgeMayOpen(const std::string &name, int charset);
bool currentJudgeMayRead(const std::string &name, int charset, const std::string &openedRealPath);

} // namespace veltane
