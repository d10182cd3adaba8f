// Fuzzes the HTTP client's reading of answers: the first byte picks the request (GET or POST)
// and how the answer is cut into received pieces; the rest is what the server sends, or, when
// it does not begin with "H", the chunk sizes of an answer made from them (madeAnswer), so
// that long chunked bodies of any shape come from short inputs. Redirects go to the same
// scripted peer, and a second request reads what follows on the connection.
//
// Each answer is also read a second, plain way: a reference reading of the whole stream at
// once, written from the protocol for answers in their strict form (see referenceAnswer).
// Where it finds a whole answer, the client must hand out exactly its body; where a strict
// answer is cut short or says nothing of its length, the client must hand out none. What the
// client makes of answers outside the strict form is only checked not to crash. A made answer
// is strict, and its body is what its chunks carried.
#include "net/HttpLimits.h"
#include "net/HttpSocket.h"
#include "platform/FakeNetConnection.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace veltane;

namespace {

// What the reference reading makes of the answer at a place in the stream.
struct Reference {
    enum Kind {
        Whole,   // a whole answer: its body, and where the next one begins
        Refused, // a strict answer cut short, or one without a length: no body comes of it
        Unknown, // not in the strict form, or a redirect the client follows: not compared
    };
    Kind kind = Unknown;
    std::string body;
    size_t end = 0;
};

Reference outcome(Reference::Kind kind, std::string body = std::string(), size_t end = 0) {
    Reference reference;
    reference.kind = kind;
    reference.body = std::move(body);
    reference.end = end;
    return reference;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isTokenChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

std::string lowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "HTTP/d.d ddd", then nothing or a blank and a reason; the status, or -1. No line of the
// strict form holds a CR or LF of its own (where the client's line scanner and a plain search
// for CR LF could part).
int strictStatus(const std::string &line) {
    if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0 || !isDigit(line[5]) || line[6] != '.' ||
        !isDigit(line[7]) || line[8] != ' ' || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]))
        return -1;
    if ((line.size() > 12 && line[12] != ' ') || line.find_first_of("\r\n") != std::string::npos)
        return -1;
    return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

// The header lines ("name: value", no line folding, no blank at a value's end) into fields
// under lower-case names; false when a line is not in that form or a field that decides
// where the answer ends comes twice.
bool strictFields(const std::string &head, size_t from, std::map<std::string, std::string> &fields) {
    while (from < head.size()) {
        const size_t end = head.find("\r\n", from);
        const std::string line = head.substr(from, end - from);
        from = end + 2;
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos)
            return false;
        for (size_t i = 0; i < colon; ++i)
            if (!isTokenChar(line[i]))
                return false;
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && isBlank(line[valueStart]))
            ++valueStart;
        const std::string value = line.substr(valueStart);
        if (!value.empty() && isBlank(value.back()))
            return false;
        if (value.find('\r') != std::string::npos || value.find('\n') != std::string::npos)
            return false;
        const std::string name = lowerAscii(line.substr(0, colon));
        const bool decides = name == "content-length" || name == "transfer-encoding" || name == "location";
        if (decides && fields.count(name))
            return false;
        fields[name] += value;
    }
    return true;
}

// A chunked body from `at`: hexadecimal size lines (an extension after ';' allowed), each
// chunk's data followed by CR LF, the last chunk by an empty line (no trailer fields).
Reference chunkedBody(const std::string &stream, size_t at) {
    std::string body;
    for (;;) {
        const size_t lineEnd = stream.find("\r\n", at);
        const size_t lineLength = (lineEnd == std::string::npos ? stream.size() : lineEnd) - at;
        if (lineLength + 2 > kMaxHttpLineBytes || stream.find_first_of("\r\n", at) < at + lineLength)
            return outcome(Reference::Unknown);
        uint64_t size = 0;
        size_t i = at;
        for (; i < at + lineLength && hexValue(stream[i]) >= 0; ++i) {
            size = size * 16 + static_cast<uint64_t>(hexValue(stream[i]));
            if (body.size() + size > kMaxHttpBodyBytes)
                return outcome(Reference::Unknown);
        }
        // Blanks may stand before an extension, and nothing else after the digits.
        size_t j = i;
        while (j < at + lineLength && isBlank(stream[j]))
            ++j;
        if (i == at || (j < at + lineLength ? stream[j] != ';' : j != i))
            return outcome(lineEnd == std::string::npos && j == at + lineLength ? Reference::Refused
                                                                                 : Reference::Unknown);
        if (lineEnd == std::string::npos)
            return outcome(Reference::Refused);
        at = lineEnd + 2;
        if (stream.size() - at < size)
            return outcome(Reference::Refused);
        body.append(stream, at, static_cast<size_t>(size));
        at += static_cast<size_t>(size);
        // CR LF after the data; after the last chunk, the empty line that ends the trailer.
        const std::string crlf = "\r\n";
        const std::string rest = stream.substr(at, 2);
        if (rest != crlf.substr(0, rest.size()))
            return outcome(Reference::Unknown);
        if (rest.size() < 2)
            return outcome(Reference::Refused);
        at += 2;
        if (size == 0)
            return outcome(Reference::Whole, body, at);
    }
}

// The answer at `at` as the protocol reads it in its strict form; post: it answers a POST,
// whose redirects are not followed.
Reference referenceAnswer(const std::string &stream, size_t at, bool post) {
    for (;;) {
        const size_t headEnd = stream.find("\r\n\r\n", at);
        // Without the empty line the header never ends: no answer comes, whatever it holds.
        if (headEnd == std::string::npos)
            return outcome(Reference::Refused);
        const std::string head = stream.substr(at, headEnd + 2 - at);
        if (head.size() + 2 > kMaxHttpHeaderBytes)
            return outcome(Reference::Unknown);
        const size_t statusEnd = head.find("\r\n");
        const int status = strictStatus(head.substr(0, statusEnd));
        std::map<std::string, std::string> fields;
        if (status < 0 || !strictFields(head, statusEnd + 2, fields))
            return outcome(Reference::Unknown);
        // Lines near the client's cap are left to the client.
        for (size_t line = 0, next; line < head.size(); line = next + 2) {
            next = head.find("\r\n", line);
            if (next - line + 2 > kMaxHttpLineBytes)
                return outcome(Reference::Unknown);
        }
        at = headEnd + 4;
        // An interim answer: the final one follows.
        if (status >= 100 && status < 200)
            continue;
        if (!post && fields.count("location") &&
            (status == 301 || status == 302 || status == 303 || status == 307))
            return outcome(Reference::Unknown);
        if (status == 204 || status == 304)
            return outcome(Reference::Whole, std::string(), at);
        const auto length = fields.find("content-length");
        const auto encoding = fields.find("transfer-encoding");
        if (length != fields.end() && encoding != fields.end())
            return outcome(Reference::Unknown);
        if (length != fields.end()) {
            const std::string &digits = length->second;
            if (digits.empty() || digits.size() > 10)
                return outcome(Reference::Unknown);
            uint64_t size = 0;
            for (char c : digits) {
                if (!isDigit(c))
                    return outcome(Reference::Unknown);
                size = size * 10 + static_cast<uint64_t>(c - '0');
            }
            if (size > kMaxHttpBodyBytes)
                return outcome(Reference::Unknown);
            if (stream.size() - at < size)
                return outcome(Reference::Refused);
            return outcome(Reference::Whole, stream.substr(at, static_cast<size_t>(size)),
                           at + static_cast<size_t>(size));
        }
        if (encoding != fields.end())
            return encoding->second == "chunked" ? chunkedBody(stream, at) : outcome(Reference::Unknown);
        // Nothing says where the body ends.
        return outcome(Reference::Refused);
    }
}

// Reads one answer; true with its body when it completed.
bool readAnswer(CHttpSocket &socket, size_t rounds, std::string &body) {
    std::unique_ptr<char[]> received;
    int32_t length = 0;
    for (size_t i = 0; i < rounds; ++i) {
        if (socket.receiveResponse(received, &length))
            return false;
        if (received) {
            body.assign(received.get(), static_cast<size_t>(length));
            return true;
        }
    }
    return false;
}

// The body of a made answer stops growing here, past the buffer's growths from 4 KiB to
// 256 KiB; and its pieces are this many times larger than those of a stream as it is, so that
// a run stays short.
constexpr size_t kMadeBodyBytes = 96u << 10;
constexpr size_t kMadePieceFactor = 61;

// A chunked answer made from the bytes: every two give a chunk of their value (little-endian)
// plus one bytes, until the body would pass kMadeBodyBytes. The data runs through every byte
// value, CR and LF among them; the size lines take the forms a server may send (either case,
// leading zeros, extensions). A short answer by length follows on the connection. body
// receives what the chunks carry.
std::string madeAnswer(const uint8_t *bytes, size_t count, std::string &body) {
    static const char *const kSizeLines[] = {"%zx\r\n", "%zX\r\n", "00%zx;name=value\r\n", "%zx ;x\r\n"};
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char line[48];
    for (size_t i = 0; i + 1 < count; i += 2) {
        const size_t chunk = (bytes[i] | static_cast<size_t>(bytes[i + 1]) << 8) + 1;
        if (body.size() + chunk > kMadeBodyBytes)
            break;
        std::snprintf(line, sizeof line, kSizeLines[(i / 2) % 4], chunk);
        answer += line;
        for (size_t j = 0; j < chunk; ++j)
            body.push_back(static_cast<char>((body.size() * 7 + i) & 0xFF));
        answer.append(body, body.size() - chunk, chunk);
        answer += "\r\n";
    }
    return answer + "0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
}

void compare(const Reference &reference, bool completed, const std::string &body, const char *which) {
    const bool differs = reference.kind == Reference::Whole     ? !completed || body != reference.body
                         : reference.kind == Reference::Refused ? completed
                                                                : false;
    if (!differs)
        return;
    size_t same = 0;
    while (same < body.size() && same < reference.body.size() && body[same] == reference.body[same])
        ++same;
    std::fprintf(stderr,
                 "fuzz_http_response: the %s answer differs from the reference reading: the client %s "
                 "(%zu bytes), the reference %s (%zu bytes); the first %zu bytes agree\n",
                 which, completed ? "handed out a body" : "handed out none", body.size(),
                 reference.kind == Reference::Whole ? "has a body" : "has none", reference.body.size(), same);
    std::fflush(stderr);
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const bool post = (data[0] & 0x80) != 0;
    size_t pieceSize = (data[0] & 0x7F) + 1;
    std::string made;
    const bool describes = size > 1 && data[1] != 'H';
    const std::string stream = describes ? madeAnswer(data + 1, size - 1, made)
                                         : std::string(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (describes)
        pieceSize *= kMadePieceFactor;
    platform::FakeNetPeer peer;
    for (size_t offset = 0; offset < stream.size(); offset += pieceSize)
        peer.incoming.push_back(stream.substr(offset, pieceSize));
    // Every call takes a received piece at least, so that a whole answer completes well within.
    const size_t rounds = 2 * peer.incoming.size() + 32;
    CHttpSocket socket("example.test", 80, std::make_unique<platform::FakeNetConnection>(peer));
    socket.setNonBlocking();
    if (post ? socket.sendRequest("/form", "a=1", 3) : socket.startGet("/"))
        return 0;
    const Reference first = referenceAnswer(stream, 0, post);
    if (describes && (first.kind != Reference::Whole || first.body != made)) {
        std::fprintf(stderr, "fuzz_http_response: the reference reading does not find the body of a made answer\n");
        std::fflush(stderr);
        __builtin_trap();
    }
    std::string body;
    const bool completed = readAnswer(socket, rounds, body);
    compare(first, completed, body, "first");
    if (!completed || socket.getConnectionState() != CClientSocket::CONNECTED || socket.startGet("/next"))
        return 0;
    const Reference second =
        first.kind == Reference::Whole ? referenceAnswer(stream, first.end, false) : Reference();
    std::string next;
    const bool nextCompleted = readAnswer(socket, rounds, next);
    compare(second, nextCompleted, next, "second");
    return 0;
}
