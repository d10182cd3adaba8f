// Remote save synchronisation: the info, down and up exchanges with a save server, each over
// a client of its own that the operation polls to the end (within the client's time-out)
// before it returns. Files are reached by joining their names to the save folder.
#include <memory>
#include <string>
#include <vector>

#include "net/HttpLimits.h"
#include "net/HttpSocket.h"
#include "net/MimeMultiPart.h"
#include "net/Url.h"
#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "platform/OsPath.h"
#include "resource/BinaryStream.h"
#include "resource/FileName.h"
#include "resource/FileSystem.h"
#include "resource/Memory.h"
#include "resource/SaveFolder.h"
#include "resource/StringFunctions.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveData.h"

namespace veltane {

namespace {

const char kConnectFailed[] = "サーバへの接続に失敗しました";
const char kExchangeFailed[] = "サーバとの通信中に問題が発生しました";
const char kBadInfoReply[] = "情報取得中にサーバが不正な応答を返しました";
const char kCannotOpen[] = "指定されたファイルが開けません";
const char kBadUploadReply[] = "アップロード中にサーバが不正な応答を返しました";

// An engine message in the process's character set.
std::string message(const char *utf8) {
    const int code = getCharsetCode();
    return code == CHARSET_UTF8 ? std::string(utf8) : platform::utf8ToEngine(utf8, code);
}

enum class ReplyKind { Ok, Error, Invalid };

// "OK" (with a second field when needsField), "NG" with a message, or neither. field receives
// the second field.
ReplyKind readReply(const std::string &text, bool needsField, std::string &field) {
    std::vector<std::string> fields;
    splitString(text, fields, ",", getCharsetCode());
    const bool hasField = fields.size() >= 2;
    if (hasField)
        field = fields[1];
    if (fields[0] == "NG" && hasField)
        return ReplyKind::Error;
    if (fields[0] == "OK" && (hasField || !needsField))
        return ReplyKind::Ok;
    return ReplyKind::Invalid;
}

struct Exchange {
    // "" when the exchange ran to its end, else the message of its failure.
    std::string failure;
    int32_t status = 0;
    // The body up to its first 0 byte, and its whole length.
    std::string text;
    std::unique_ptr<char[]> body;
    int32_t length = 0;
};

// Sends one request to the URL's server (TLS for https) and reads the whole answer.
Exchange exchange(const CUrl &url, const std::string &path, const std::string &contentType, const void *body,
                  int32_t bodyLength) {
    Exchange result;
    const int32_t port = url.getPort();
    if (!url.hasHttpScheme() || port < 0) {
        result.failure = message(kConnectFailed);
        return result;
    }
    std::shared_ptr<CHttpSocket> socket =
        makeSharedHttpSocket(url.getHost(), static_cast<uint16_t>(port), url.isSecure());
    socket->setNonBlocking();
    if (!contentType.empty())
        socket->setRequestHeaders({{"Content-Type", contentType}});
    if (socket->sendRequest(path, body, bodyLength)) {
        result.failure = message(kConnectFailed);
        return result;
    }
    // The client fails an answer that the server cut short, so a save cut short never
    // replaces the player's file. The time-out counts from here, the name's lookup included.
    if (socket->awaitResponse(result.body, &result.length) || !result.body) {
        const bool neverConnected = socket->getFailureSite() == CClientSocket::SITE_RESOLVE;
        result.failure = message(neverConnected ? kConnectFailed : kExchangeFailed);
        return result;
    }
    result.status = socket->getStatusCode();
    result.text = result.body.get();
    return result;
}

// Reads the whole file to upload: below the save folder (through no link, whatever was put
// there since the name was checked), else, when it is not there, from the game's data. True
// on failure.
bool readUpload(const std::string &file, std::shared_ptr<CMemory> &out) {
    bool missing = false;
    if (!readFileBelowSaveFolder(file, getCharsetCode(), kMaxHttpBodyBytes, out, missing))
        return false;
    if (!missing)
        return true;
    std::shared_ptr<CVeltanePackFile> source = makeVeltanePackFile();
    if (source->open(file))
        return true;
    const int64_t size = source->getSize();
    if (size < 0 || size > kMaxHttpBodyBytes)
        return true;
    out = makeMemory(static_cast<int32_t>(size));
    return size != 0 &&
           source->read(out->getData(), static_cast<uint32_t>(size)) != static_cast<uint32_t>(size);
}

} // namespace

std::string CSaveData::syncWithServer(const std::string &file, const std::string &serverUrl,
                                      const std::string &appName, const std::string &id,
                                      const std::string &password) {
    const int code = getCharsetCode();
    // The file is the player's save: a name below the save folder and nowhere else. What
    // stands in the way at the name itself (a link, a folder, a pipe) is set aside first, as for
    // every write of the game's there: the server's copy then goes in its place.
    std::string savePath;
    if (file.empty() || resolveBelowSaveFolder(file, savePath) || saveTrust.makeWayFor(file) ||
        checkBelowSaveFolder(file, code) != SaveFolderRefusal::None)
        return message(kCannotOpen);
    const std::string namePart = CFileName(file).getFilePart();
    const std::string query = "&appname=" + urlEncode(appName) + "&id=" + urlEncode(id) +
                              "&pass=" + urlEncode(password) + "&filename=" + urlEncode(namePart);

    const CUrl infoUrl(serverUrl + "?mode=info" + query);
    Exchange info = exchange(infoUrl, infoUrl.getRequestPath(), std::string(), nullptr, 0);
    if (!info.failure.empty())
        return info.failure;
    std::string field;
    switch (readReply(info.text, true, field)) {
    case ReplyKind::Error:
        return field;
    case ReplyKind::Invalid:
        return message(kBadInfoReply);
    case ReplyKind::Ok:
        break;
    }
    const int32_t serverTime = atoi32(field);
    const int32_t localTime = static_cast<int32_t>(getFileModifiedTime(savePath, nullptr, code));
    if (serverTime == localTime)
        return std::string();

    if (serverTime > localTime) {
        const CUrl downUrl(serverUrl + "?mode=down" + query);
        Exchange down = exchange(downUrl, downUrl.getRequestPath(), std::string(), nullptr, 0);
        if (!down.failure.empty())
            return down.failure;
        // Only a whole copy replaces the save: an error page or an empty answer leaves it.
        if (down.status != 200 || down.length <= 0)
            return message(kExchangeFailed);
        // A foreign save the player declined under that name is kept beside first.
        if (saveTrust.keepDeclinedFileBeside(osPathBelowSaveFolder(file, code)))
            return message(kCannotOpen);
        if (writeFileBelowSaveFolder(file, reinterpret_cast<const uint8_t *>(down.body.get()),
                                     static_cast<size_t>(down.length), code))
            return message(kCannotOpen);
        return std::string();
    }

    std::shared_ptr<CMemory> content;
    if (readUpload(file, content))
        return message(kCannotOpen);
    auto value = [](const char *name, const std::string &text) {
        return makeMultiPartValue(std::string("Content-Disposition: form-data; name=\"") + name + "\"", text);
    };
    const std::vector<std::shared_ptr<CMimeMultiPart>> parts = {
        value("mode", "up"),
        value("appname", appName),
        value("id", id),
        value("pass", password),
        value("filename", namePart),
        value("filetime", std::to_string(localTime)),
        makeMultiPartData("Content-Disposition: form-data; name=\"file\"; filename=\"" + file +
                              "\"\r\nContent-Type: application/octet-stream",
                          content),
    };
    CBinaryStream stream;
    std::string boundary;
    writeMultipartBody(stream, boundary, parts);
    const std::shared_ptr<CMemory> body = stream.getMemory();
    const CUrl upUrl(serverUrl);
    Exchange up = exchange(upUrl, upUrl.getRequestPath(), "multipart/form-data; boundary=" + boundary,
                           body->getData(), body->getSize());
    if (!up.failure.empty())
        return up.failure;
    switch (readReply(up.text, false, field)) {
    case ReplyKind::Error:
        return field;
    case ReplyKind::Invalid:
        return message(kBadUploadReply);
    case ReplyKind::Ok:
        break;
    }
    return std::string();
}

} // namespace veltane
