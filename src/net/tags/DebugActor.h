// The debug server's answers: the scenario variables, the script position, the memory held
// by images and glyph pages, a dump of the glyph cache, static files below a document root,
// and Lua code run in the game. Every request must come for this machine (a loopback Host with
// the server's port, no Origin of another site); requests that run code or write files also
// need the run's token (debugServerToken).
#pragma once
#include <string>
#include <vector>

#include "net/HttpActor.h"

namespace veltane {

class CVeltane;

class CDebugActor : public CHttpActor {
public:
    CDebugActor(platform::SocketHandle socket, const std::string &peerHost, CVeltane *interpreter,
                const std::string &documentRoot);
    ~CDebugActor() override;

    // Every request must come for this machine, and a POST must carry the token: checked on
    // the head, so that a refused POST's body is never read.
    bool acceptHead() override;
    void onGet(const std::string &target) override;
    void onPost(const std::string &target, const char *body, uint32_t length) override;

    // The largest file served (larger ones answer 404).
    static constexpr int64_t kMaxServedFileBytes = 32ll * 1024 * 1024;

private:
    // True (after answering 403) when the request does not come for this machine, or lacks
    // the token where one is needed.
    bool refuse(bool needsToken);
    // The segments of a target after its leading '/' (none without one).
    std::vector<std::string> splitTarget(const std::string &target) const;
    // The engine path of the file a request target names below the document root, or "" when
    // the target names none: it must begin with '/', and the file must really lie below the
    // root (no ".." and no link out of it).
    std::string resolveFile(const std::string &target) const;
    void replyText(const std::string &body, const char *contentType);
    void replyVariables(const std::vector<std::string> &segments);
    void replyTrace();
    void replyMemory();
    void replyFile(const std::string &target);
    void runLua(const std::vector<std::string> &segments, const char *body);

    CVeltane *interpreter;
    std::string documentRoot;
};

// The text as a JSON string body (without the quotes): '"', '\' and control characters
// escaped, and bytes that are not well-formed UTF-8 replaced by U+FFFD.
std::string escapeJsonText(const std::string &utf8);

} // namespace veltane
