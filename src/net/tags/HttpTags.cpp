// The httpget and httppost tags, the request object's start and finish, and the
// interpreter's wait while a request runs.
#include <cstdio>

#include "language/VeltaneVariables.h"
#include "net/HttpLimits.h"
#include "net/MimeMultiPart.h"
#include "net/VeltaneHttp.h"
#include "platform/Charset.h"
#include "platform/OsPath.h"
#include "resource/BinaryStream.h"
#include "resource/FileName.h"
#include "resource/Memory.h"
#include "resource/SaveFolder.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "trust/SaveTrust.h"

namespace veltane {

namespace {

const char kCannotStart[] = "ドメインが見つからないか、不正なURLです";
const char kSendFailed[] = "サーバとの通信に失敗しました";
const char kReceiveFailed[] = "サーバからの受信に失敗しました";

std::string numbered(const char *prefix, int n) {
    return prefix + std::to_string(n);
}

// Finishes a failed request with the code and message of where it failed. A name that does
// not resolve (its lookup ends on a later frame) and a URL the engine does not fetch or whose
// port is no port (also one a redirect named) mean the request could not start, whenever they
// show.
void finishFailed(CVeltaneHttp &http, int32_t code, const char *message) {
    const int32_t site = http.getSocket()->getFailureSite();
    if (site == CClientSocket::SITE_RESOLVE || site == CHttpSocket::SITE_UNSUPPORTED_SCHEME ||
        site == CHttpSocket::SITE_BAD_PORT)
        http.finish(-1, kCannotStart);
    else
        http.finish(code, message);
}

} // namespace

void CVeltane::tagHttpget(CScriptBlock &block, bool) {
    // A debug skip runs through the scenario without waiting for servers.
    if (debugSkipTarget != 0)
        return;
    // A second tag while a request runs must not make the wait its own state to return to.
    if (caret.status != STATUS_HTTP)
        setStatus(STATUS_HTTP);
    variables->setEngineInt("s.http.cancel", 0);
    http->startRequest(block);
}

CVeltane::PassResult CVeltane::runHttpPass() {
    if (variables->getInt("s.http.cancel") != 0) {
        http->cancel();
        restoreStatus();
        return PassResult::Stop;
    }
    const std::shared_ptr<CHttpSocket> socket = http->getSocket();
    if (!socket) {
        restoreStatus();
        return PassResult::Stop;
    }
    if (socket->pendingSendBytes() != 0) {
        if (!socket->process())
            return PassResult::Stop;
        finishFailed(*http, -2, kSendFailed);
    } else {
        std::unique_ptr<char[]> body;
        if (socket->receiveResponse(body, nullptr))
            finishFailed(*http, -3, kReceiveFailed);
        else if (http->isComplete(body))
            http->finish(socket->getStatusCode(), body.get());
        else
            return PassResult::Stop;
    }
    // Finished: the next pass of this frame finds no request and leaves the wait.
    http->cancel();
    return PassResult::Continue;
}

bool CVeltaneHttp::startRequest(const CScriptBlock &tagBlock) {
    if (socket)
        return true;
    CVeltane &veltane = *interpreter;
    block = tagBlock;
    const CUrl url(CVeltane::getAttribute(block, "url"));
    if (!url.hasHttpScheme()) {
        finishWithRecord(-1, kCannotStart, CHttpSocket::SITE_UNSUPPORTED_SCHEME, 0);
        return false;
    }
    const int32_t port = url.getPort();
    if (port < 0) {
        finishWithRecord(-1, kCannotStart, CHttpSocket::SITE_BAD_PORT, 0);
        return false;
    }
    socket = makeSharedHttpSocket(url.getHost(), static_cast<uint16_t>(port), url.isSecure());
    socket->setNonBlocking();

    std::map<std::string, std::string> headers;
    for (int n = 0;; ++n) {
        const std::string *name = CVeltane::findAttribute(block, numbered("header_key", n));
        const std::string *value = CVeltane::findAttribute(block, numbered("header_value", n));
        if (!name || !value)
            break;
        headers[*name] = *value;
    }

    downloading = false;
    const std::string *fileName = CVeltane::findAttribute(block, "filename");
    if (fileName && !fileName->empty()) {
        // Downloads land below the save folder, never elsewhere: the name is checked here so
        // that nothing is asked of the server, and the file is written confined to the folder.
        // What stands in the way at the name itself (a link, a folder, a pipe) is set aside
        // first, as for every write of the game's there.
        const int code = getCharsetCode();
        if (veltane.saveData->trust().makeWayFor(*fileName)) {
            finish(-1, kCannotStart);
            socket.reset();
            return false;
        }
        if (checkBelowSaveFolder(*fileName, code) != SaveFolderRefusal::None) {
            veltane.reportError(1, block,
                                "%sパラメータで指定されたファイル名は使えません。"
                                "セーブフォルダの中の相対パスを指定してください。",
                                "filename");
            finishWithRecord(-1, kCannotStart, SITE_DOWNLOAD_NAME, 0);
            socket.reset();
            return false;
        }
        // A foreign save the player declined under that name is kept beside first.
        if (veltane.saveData->trust().keepDeclinedFileBeside(osPathBelowSaveFolder(*fileName, code))) {
            finish(-1, kCannotStart);
            socket.reset();
            return false;
        }
        socket->setDownloadFolder(getSaveFolderOsPath(code));
        socket->setDownloadFile(*fileName);
        downloading = true;
    }

    bool failed;
    if (block.name == "httppost") {
        failed = sendForm(url, std::move(headers));
    } else {
        socket->setRequestHeaders(headers);
        failed = socket->startGet(url.getRequestPath());
    }
    if (failed) {
        finish(-1, kCannotStart);
        socket.reset();
    }
    return false;
}

bool CVeltaneHttp::sendForm(const CUrl &url, std::map<std::string, std::string> headers) {
    CVeltane &veltane = *interpreter;
    std::string form;
    std::vector<std::shared_ptr<CMimeMultiPart>> parts;
    bool hasFile = false;
    for (int n = 0;; ++n) {
        const std::string keyName = numbered("key", n);
        const std::string *key = CVeltane::findAttribute(block, keyName);
        if (!key)
            break;
        const std::string valueName = numbered("value", n);
        const std::string fileName = numbered("file", n);
        const std::string disposition = "Content-Disposition: form-data; name=\"" + *key + "\"";
        if (const std::string *value = CVeltane::findAttribute(block, valueName)) {
            // Values go as they stand: scenarios encode them (var url_encode) where needed.
            if (!form.empty())
                form += '&';
            form += *key + "=" + *value;
            parts.push_back(makeMultiPartValue(disposition, *value));
        } else if (const std::string *file = CVeltane::findAttribute(block, fileName)) {
            auto source = makeVeltanePackFile();
            if (source->open(*file)) {
                veltane.reportError(1, block, "%sパラメータで指定されたファイルが見つかりません。",
                                    fileName.c_str());
                continue;
            }
            const int64_t size = source->getSize();
            if (size < 0 || size > static_cast<int64_t>(kMaxHttpBodyBytes)) {
                veltane.reportError(1, block, "%sパラメータで指定されたファイルが大きすぎます。",
                                    fileName.c_str());
                continue;
            }
            std::shared_ptr<CMemory> data = makeMemory(static_cast<int32_t>(size));
            data->shrink(static_cast<int32_t>(source->read(data->getData(), static_cast<uint32_t>(size))));
            const std::string namePart = CFileName(*file).getFilePart();
            parts.push_back(makeMultiPartData(disposition + "; filename=\"" + namePart + "\"", data));
            hasFile = true;
        } else {
            veltane.reportError(1, block,
                                "%sパラメータに対応する %sパラメータまたは %sパラメータがありません。",
                                keyName.c_str(), valueName.c_str(), fileName.c_str());
        }
    }
    if (!hasFile) {
        headers["Content-Type"] = "application/x-www-form-urlencoded";
        socket->setRequestHeaders(headers);
        return socket->sendRequest(url.getRequestPath(), form.data(), static_cast<int32_t>(form.size()));
    }
    CBinaryStream stream;
    std::string boundary;
    writeMultipartBody(stream, boundary, parts);
    headers["Content-Type"] = "multipart/form-data; boundary=" + boundary;
    socket->setRequestHeaders(headers);
    const std::shared_ptr<CMemory> body = stream.getMemory();
    return socket->sendRequest(url.getRequestPath(), body->getData(), body->getSize());
}

void CVeltaneHttp::finish(int32_t code, const char *body) {
    finishWithRecord(code, body ? body : "", socket ? socket->getFailureSite() : 0,
                     socket ? socket->getSocketError() : 0);
}

void CVeltaneHttp::finishWithRecord(int32_t code, const std::string &text, int32_t site, int32_t error) {
    CVeltane &veltane = *interpreter;
    veltane.variables->setInt(CVeltane::getAttribute(block, "varname_code"), code);
    std::string result = text;
    if (code < 0) {
        char record[40];
        std::snprintf(record, sizeof record, " (%d,%d)", static_cast<int>(site), static_cast<int>(error));
        // The messages are the engine's own (UTF-8 here); the variable holds script text.
        result = veltane.toScriptEncoding(result + record);
    }
    veltane.variables->setString(CVeltane::getAttribute(block, "varname_data"), result);
    const CScriptBlock handler = block;
    veltane.runEventHandler(handler);
}

} // namespace veltane
