// The debug server's routes, the checks every request passes, and the views of the running
// interpreter they serve.
#include "net/tags/DebugActor.h"

#include <cstdio>
#include <map>

#include "display/SurfaceManager.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "net/tags/DebugActorFactory.h"
#include "platform/Charset.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "platform/RealPath.h"
#include "resource/FileName.h"
#include "resource/StringFunctions.h"
#include "resource/VeltanePackFile.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/FontCache.h"
#include "text/FontRenderer.h"

namespace veltane {

namespace {

// Callers pass the lengths as sizeof minus 1, so the terminating zero of these texts is never
// sent.
const char kForbidden[] = "403 Forbidden";
const char kNotFound[] = "404 Not Found";
const char kPlainText[] = "text/plain; charset=utf-8";

// Only ASCII letters are folded. It is used so that Host and Origin values in any letter case
// still match the allowed names.
std::string toLowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Compares in time that does not depend on where the texts differ.
bool equalSecret(const std::string &given, const std::string &secret) {
    // An empty secret never matches, so an empty token refuses every token check. The differences
    // are ORed across the whole length, and only the length check returns early.
    if (secret.empty() || given.size() != secret.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

// The line of the block a position names: the block at the index, the last block for an
// index at the end of its script, 0 when the script is not loaded.
int32_t positionLine(const CVeltane &veltane, const std::string &file, int32_t index) {
    // An index past the end falls to the last block: with 5 blocks, index 7 reads block 4. A
    // negative index gives 0.
    const CLoadedScript *script = veltane.findScript(file);
    if (!script || script->blocks.empty() || index < 0)
        return 0;
    const size_t at = static_cast<size_t>(index) < script->blocks.size() ? static_cast<size_t>(index)
                                                                         : script->blocks.size() - 1;
    return script->blocks[at]->line;
}

} // namespace

std::string escapeJsonText(const std::string &utf8) {
    std::string out;
    out.reserve(utf8.size());
    const size_t size = utf8.size();
    for (size_t i = 0; i < size;) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static const char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (i + length <= size && platform::isValidUtf8(utf8.data() + i, length)) {
            out.append(utf8, i, length);
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out;
}

// Each accepted connection gets a new actor that shares this factory's interpreter and document
// root.
CActor *CDebugActorFactory::create(platform::SocketHandle socket, const std::string &peerHost) {
    return new CDebugActor(socket, peerHost, interpreter, documentRoot);
}

void CDebugActorFactory::onListening(uint16_t port) {
    // announced lets the banner print once, even when the server listens again after closing.
    if (announced)
        return;
    announced = true;
    // Where the token is to be found: whoever started the game can read it, no one else.
    std::fprintf(stderr,
                 "Veltane debug server on http://127.0.0.1:%u/ - POST requests need the header "
                 "X-Debug-Token: %s\n",
                 static_cast<unsigned>(port), debugServerToken().c_str());
    std::fflush(stderr);
}

const std::string &debugServerToken() {
    // The token is made once, on the first call: 16 random bytes as 32 lower-case hex digits. When
    // fillRandomBytes reports failure it stays empty, and equalSecret then refuses every token.
    static const std::string token = [] {
        unsigned char bytes[16];
        if (fillRandomBytes(bytes, sizeof bytes))
            return std::string();
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned char byte : bytes) {
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
        return text;
    }();
    return token;
}

CDebugActor::CDebugActor(platform::SocketHandle socket, const std::string &peerHost, CVeltane *interpreter,
                         const std::string &documentRoot)
    : CHttpActor(socket, peerHost), interpreter(interpreter), documentRoot(documentRoot) {}

CDebugActor::~CDebugActor() = default;

bool CDebugActor::refuse(bool needsToken) {
    std::string localHost;
    uint16_t port = 0;
    bool refused = platform::getSocketAddress(socket, localHost, port);
    if (!refused) {
        // Only names of this machine with this server's port: a page of another site that
        // has its own name point at 127.0.0.1 (DNS rebinding) sends its own name here.
        const std::string suffix = ":" + std::to_string(port);
        const std::string hosts[] = {"127.0.0.1" + suffix, "localhost" + suffix, "[::1]" + suffix};
        auto host = headers.find("host");
        bool hostKnown = false;
        bool originKnown = false;
        auto origin = headers.find("origin");
        for (const std::string &allowed : hosts) {
            hostKnown = hostKnown || (host != headers.end() && toLowerAscii(host->second) == allowed);
            originKnown = originKnown ||
                          (origin != headers.end() && toLowerAscii(origin->second) == "http://" + allowed);
        }
        refused = !hostKnown || (origin != headers.end() && !originKnown);
    }
    if (!refused && needsToken) {
        auto token = headers.find("x-debug-token");
        refused = token == headers.end() || !equalSecret(token->second, debugServerToken());
    }
    // The 403 is sent here, so a caller only has to stop.
    if (refused)
        replyPlain("403", kForbidden, sizeof kForbidden - 1, false);
    return refused;
}

void CDebugActor::replyText(const std::string &body, const char *contentType) {
    // Every text reply is a 200 with nosniff, so browsers keep to the given Content-Type.
    reply("200", body.data(), static_cast<uint32_t>(body.size()), false,
          {{"Content-Type", contentType}, {"X-Content-Type-Options", "nosniff"}});
}

bool CDebugActor::acceptHead() {
    // Only POST needs the token; GET passes on the Host and Origin checks alone.
    return !refuse(isPost);
}

std::vector<std::string> CDebugActor::splitTarget(const std::string &target) const {
    std::vector<std::string> segments;
    // Only a target from the top ('/' first) names a route.
    if (!target.empty() && target[0] == '/')
        splitString(target.substr(1), segments, "/", interpreter->scriptEncoding);
    return segments;
}

void CDebugActor::onGet(const std::string &target) {
    const std::vector<std::string> segments = splitTarget(target);
    const std::string &route = segments.empty() ? std::string() : segments[0];
    // Any route other than the three named here, "/" included, is served as a file under the
    // document root with the whole target.
    if (route == "var")
        replyVariables(segments);
    else if (route == "trace")
        replyTrace();
    else if (route == "memory_layer")
        replyMemory();
    else
        replyFile(target);
}

// Any route other than "lua" still answers 200 with an empty body. "font_cache" first saves the
// cache under "_font_cache/".
void CDebugActor::onPost(const std::string &target, const char *body, uint32_t) {
    const std::vector<std::string> segments = splitTarget(target);
    const std::string &route = segments.empty() ? std::string() : segments[0];
    if (route == "lua") {
        runLua(segments, body);
        return;
    }
    if (route == "font_cache")
        saveFontCache("_font_cache/", interpreter->scriptEncoding);
    replyPlain("200", "", 0, false);
}

void CDebugActor::replyVariables(const std::vector<std::string> &segments) {
    CVeltane &veltane = *interpreter;
    // "/var/name" answers with the value's text in UTF-8, or "undefined" when there is no such
    // variable.
    if (segments.size() >= 2) {
        CVariant *value = veltane.variables->find(segments[1]);
        replyText(value ? veltane.toUtf8(value->getString()) : std::string("undefined"), kPlainText);
        return;
    }
    // Without a name, every variable is listed as a JSON object of strings, ordered by name
    // through std::map.
    std::map<std::string, std::string> all;
    veltane.variables->listAsText(all);
    std::string body = "{";
    bool first = true;
    for (const auto &entry : all) {
        if (!first)
            body += ",";
        first = false;
        body += "\n\t\"" + escapeJsonText(veltane.toUtf8(entry.first)) + "\": \"" +
                escapeJsonText(veltane.toUtf8(entry.second)) + "\"";
    }
    body += "\n}\n";
    replyText(body, "application/json; charset=utf-8");
}

void CDebugActor::replyTrace() {
    const CVeltane &veltane = *interpreter;
    std::string body;
    auto add = [&](const CVeltane::CCaret &position) {
        body += veltane.toUtf8(position.fileName) + "(" +
                std::to_string(positionLine(veltane, position.fileName, position.index)) + "): \n";
    };
    // The current caret comes first, then the call stack from the innermost caller outward, each
    // as "file(line): " on its own line.
    add(veltane.caret);
    for (auto it = veltane.callStack.rbegin(); it != veltane.callStack.rend(); ++it)
        add(*it);
    replyText(body, kPlainText);
}

void CDebugActor::replyMemory() {
    const CVeltane &veltane = *interpreter;
    std::string body;
    const std::shared_ptr<CSurfaceManager> &manager = veltane.stage->getSurfaceManager();
    // Each map becomes one line of name,bytes pairs ending in the total: "a,100,b,50,150". A null
    // surface counts as 0, and no manager gives just "0". Bound surfaces come first, then cached
    // ones, and the third line is the font atlas byte count.
    auto list = [&](const CSurfaceManager::SurfaceMap &surfaces) {
        int64_t total = 0;
        for (const auto &entry : surfaces) {
            const int64_t bytes = entry.second ? entry.second->getByteSize() : 0;
            body += veltane.toUtf8(entry.first) + "," + std::to_string(bytes) + ",";
            total += bytes;
        }
        body += std::to_string(total) + "\n";
    };
    list(manager ? manager->getBoundSurfaces() : CSurfaceManager::SurfaceMap());
    list(manager ? manager->getCachedSurfaces() : CSurfaceManager::SurfaceMap());
    body += std::to_string(CFontRenderer::getAtlasByteCount()) + "\n";
    replyText(body, kPlainText);
}

std::string CDebugActor::resolveFile(const std::string &target) const {
    // Files come from below a root the scenario named, and from nowhere else. A target is a
    // path from the root's top: without its leading '/' it would be glued to the root's own
    // name ("x.txt" reaching "sitex.txt").
    if (documentRoot.empty() || target.empty() || target[0] != '/')
        return std::string();
    // An empty return means refused. After decoding, any "..", NUL, ':' or '\' is refused, so
    // encoded escapes are caught as well.
    std::string path = urlDecode(target);
    if (path.find("..") != std::string::npos || path.find('\0') != std::string::npos ||
        path.find(':') != std::string::npos || path.find('\\') != std::string::npos)
        return std::string();
    // A trailing '/' serves the folder's index.html: root "site" and target "/docs/" give
    // "site/docs/index.html".
    if (path.back() == '/')
        path += "index.html";
    const std::string name = documentRoot + path;
    // A loose file must really lie below the root: a link inside it may lead anywhere. (An
    // archive entry has no links; a name found nowhere falls through to the archive.)
    const int code = getCharsetCode();
    std::string rootPath;
    std::string filePath;
    // A failure to expand a pack alias refuses the request, as does a file that locateBelowFolder
    // places outside the root.
    if (expandPackAlias(documentRoot, code, rootPath) || expandPackAlias(name, code, filePath))
        return std::string();
    const platform::PathPlace place =
        platform::locateBelowFolder(platform::toOsPath(rootPath, code), platform::toOsPath(filePath, code));
    return place == platform::PathPlace::Outside ? std::string() : name;
}

void CDebugActor::replyFile(const std::string &target) {
    const std::string name = resolveFile(target);
    std::shared_ptr<CVeltanePackFile> file = makeVeltanePackFile();
    std::string bytes;
    bool found = false;
    // open returning false means success. Files above kMaxServedFileBytes and short reads both
    // answer 404, and an empty file is found without reading.
    if (!name.empty() && !file->open(name)) {
        const int64_t size = file->getSize();
        if (size >= 0 && size <= kMaxServedFileBytes) {
            bytes.resize(static_cast<size_t>(size));
            found = size == 0 ||
                    file->read(bytes.data(), static_cast<uint32_t>(size)) == static_cast<uint32_t>(size);
        }
    }
    if (!found) {
        replyPlain("404", kNotFound, sizeof kNotFound - 1, false);
        return;
    }
    const std::string extension =
        toLowerMultibyte(CFileName(name).getExtension(), interpreter->scriptEncoding);
    std::map<std::string, std::string> fileHeaders;
    // Only css, jpg, jpeg and png, in any letter case, get a Content-Type; every other file is
    // sent without one.
    if (extension == "css")
        fileHeaders["Content-Type"] = "text/css";
    else if (extension == "jpg" || extension == "jpeg")
        fileHeaders["Content-Type"] = "image/jpeg";
    else if (extension == "png")
        fileHeaders["Content-Type"] = "image/png";
    reply("200", bytes.data(), static_cast<uint32_t>(bytes.size()), false, fileHeaders);
}

void CDebugActor::runLua(const std::vector<std::string> &segments, const char *body) {
    CLua &lua = *interpreter->lua;
    // runString returning false means success. errorText is then cleared and the function named by
    // the second segment runs, so "/lua/f" runs the body and then f. The reply carries whatever
    // error text is left, which is empty on success.
    if (!lua.runString(body)) {
        lua.errorText.clear();
        // Without a function name the chunk alone runs; its answer is empty.
        if (segments.size() >= 2 && !segments[1].empty())
            lua.callFunctionNoArgs(segments[1]);
    }
    const std::string result = lua.errorText;
    replyPlain("200", result.data(), static_cast<uint32_t>(result.size()), false);
}

} // namespace veltane
