// The request of the httpget and httppost tags: the interpreter's one request object. It
// starts a request from the tag's block, is polled by the interpreter while the request runs
// and writes the result into the variables the tag names. Its operations that reach the
// interpreter are defined with the tags (net/tags/HttpTags.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "language/ScriptBlock.h"
#include "net/HttpSocket.h"
#include "net/Url.h"

namespace veltane {

class CVeltane;

class CVeltaneHttp {
public:
    // Failure site of a download name that would leave the save folder.
    static constexpr int32_t SITE_DOWNLOAD_NAME = 611;

    explicit CVeltaneHttp(CVeltane *owner) : interpreter(owner) {}
    virtual ~CVeltaneHttp() = default;
    CVeltaneHttp(const CVeltaneHttp &) = delete;
    CVeltaneHttp &operator=(const CVeltaneHttp &) = delete;

    CVeltane *getOwner() const { return interpreter; }

    // Starts a request from the tag's block. True when one is already running (then nothing
    // else happens); a request that cannot start is finished at once with -1.
    bool startRequest(const CScriptBlock &block);
    // Writes the code and the body (or, for a negative code, the message with the socket's
    // failure record) into the tag's variables and lets the scenario go on where the tag
    // said. body is the answer up to its first 0 byte, or null after a download.
    void finish(int32_t code, const char *body);

    // The running request, empty when none runs.
    const std::shared_ptr<CHttpSocket> &getSocket() const { return socket; }
    // Whether the answer is complete after a receive that did not fail.
    bool isComplete(const std::unique_ptr<char[]> &body) const {
        return downloading ? socket && socket->getDownloadFile().empty() : body != nullptr;
    }
    // Drops the running request; an unfinished download leaves the file it was to replace
    // as it was.
    void cancel() { socket.reset(); }

private:
    void finishWithRecord(int32_t code, const std::string &text, int32_t site, int32_t error);
    // The form fields of httppost: sends the urlencoded or multipart body. True on failure.
    bool sendForm(const CUrl &url, std::map<std::string, std::string> headers);

    CVeltane *interpreter;
    std::shared_ptr<CHttpSocket> socket;
    CScriptBlock block;
    bool downloading = false;
};

} // namespace veltane
