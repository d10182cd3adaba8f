// The httpget and httppost tags through the interpreter: forms, results and failure texts,
// cancelling, the trace, downloads below the save folder and https, against loopback servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LoopbackServer.h"
#include "TestCertificates.h"
#include "TestResolver.h"
#include "common/VeltaneHarness.h"
#include "net/VeltaneHttp.h"
#include "platform/ReplacingFile.h"
#include "resource/DynamicVariables.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;
using test::CVeltaneHarness;
using test::Identity;
using test::LoopbackServer;
using test::ScriptedReply;

// The three failure texts the tags put into the data variable; the cases below pair kCannotStart
// with code -1, kSendFailed with -2 and kReceiveFailed with -3, each followed by " (site,error)",
// e.g. kReceiveFailed + " (165,0)" for a connection closed without an answer.
const char kCannotStart[] = "ドメインが見つからないか、不正なURLです";
const char kSendFailed[] = "サーバとの通信に失敗しました";
const char kReceiveFailed[] = "サーバからの受信に失敗しました";

// Content-Length counts the body's bytes as stored, so a UTF-8 body is measured in bytes, not
// characters; okReply("second", 201) gives "HTTP/1.1 201 X\r\nContent-Length: 6\r\n\r\nsecond".
ScriptedReply okReply(const std::string &body, int status = 200) {
    return {{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body}};
}

// The address is zeroed, so sin_port is 0 and bind lets the system pick a free loopback port;
// getsockname reads that port back and the socket is closed unlistened, so a connect to it is
// refused (the "refused" case expects -2 with 310,10061).
uint16_t closedPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), size);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Reads the whole file in binary mode so CR LF pairs come back as written; the downloads are
// compared byte for byte.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test authority that clients trust (through SSL_CERT_FILE) for the life of the object, and
// a certificate it signed for 127.0.0.1.
class TrustedAuthority {
public:
    // Members start in declaration order: the authority exists before loopback is signed with it,
    // and written has put the PEM file in the folder before certFile, declared last, points
    // clients at it.
    TrustedAuthority()
        : folder(makeFolder()), authority(test::makeIdentity("Veltane Test Authority", true, "", nullptr)),
          loopback(test::makeIdentity("127.0.0.1", false, "IP:127.0.0.1", &authority)),
          written(test::writeCertificate(authority, (folder / "authority.pem").string())),
          certFile((folder / "authority.pem").string()) {}
    // Deletes the folder with the authority's certificate when the object goes out of scope, after
    // each test that used it.
    ~TrustedAuthority() { fs::remove_all(folder); }

    const fs::path folder;
    const Identity authority;
    const Identity loopback;
    const bool written;

private:
    // mkdtemp rewrites the XXXXXX in place and creates the folder, so the pattern has to be a
    // writable array rather than a string literal.
    static fs::path makeFolder() {
        char pattern[] = "/tmp/veltane-tls-XXXXXX";
        return mkdtemp(pattern);
    }
    // Keeps SSL_CERT_FILE on the authority's file for the life of the object; tests that build no
    // TrustedAuthority make no such change.
    test::ScopedCertFile certFile;
};

// Each test gets a fresh harness; booted makes the first request() boot the interpreter and every
// later one reuse it, so results in t.code and t.data are overwritten request by request.
class HttpTagsThread : public testing::Test {
protected:
    CVeltane &v() { return harness.veltane(); }
    // Variables come back as text, so numeric codes compare as strings such as "200" or "-3".
    std::string var(const std::string &name) { return v().variables->getString(name); }
    // True when the name appears in the harness's filteredTags list; the form test uses it to tell
    // which tags after a jump ran.
    bool ran(const std::string &name) {
        const auto &tags = harness.lua().filteredTags;
        return std::find(tags.begin(), tags.end(), name) != tags.end();
    }
    // Boots a scenario that only stops (once); requests are then dispatched to it.
    void bootStopped() {
        // A second call does nothing, so the loops below can call request() many times on one
        // stopped interpreter.
        if (booted)
            return;
        booted = true;
        // boot returns false on success here, like the socket calls in the other tests.
        ASSERT_FALSE(harness.boot("[stop]\n"));
        harness.runFrame();
        ASSERT_EQ(harness.status(), CVeltane::STATUS_STOP);
    }
    // Frames, with a real pause between them for the server's thread, until the interpreter
    // stops (in the stop tag, or back in the state it was in before the request).
    void runUntilStopped() {
        // At most 5000 frames with about 1 ms between them bound the wait to some seconds; the
        // loop ends at once when the interpreter is already stopped, and the pause is skipped on
        // the frame that stops it.
        for (int i = 0; i < 5000 && harness.status() != CVeltane::STATUS_STOP; ++i) {
            harness.runFrame();
            if (harness.status() != CVeltane::STATUS_STOP)
                usleep(1000);
        }
    }
    // One httpget block with these attributes (and the result variables t.code and t.data),
    // dispatched while the interpreter is stopped and run to its end.
    void request(const std::map<std::string, std::string> &attributes, const char *tag = "httpget") {
        // Boots first if needed, so a test may call request() without bootStopped().
        bootStopped();
        CScriptBlock block(tag);
        for (const auto &attribute : attributes)
            block.attributes[attribute.first] = attribute.second;
        // Set after the caller's attributes, so these result names always win over any given in
        // attributes.
        block.attributes["varname_code"] = "t.code";
        block.attributes["varname_data"] = "t.data";
        harness.dispatch(block);
        runUntilStopped();
        // A request left in its HTTP wait after the frame budget shows as a failure here rather
        // than as wrong results.
        EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    }
    CVeltaneHarness harness;
    bool booted = false;
};

TEST_F(HttpTagsThread, FormsReachTheServerAndTheScenarioGoesOnWhereTheTagSays) {
    LoopbackServer server;
    // Replies go out in order: the first POST gets 200 "first", the second gets 201 "second".
    server.serve({okReply("first"), okReply("second", 201)});
    harness.writeFile("data/up.txt", "uploaded\r\nbytes");
    // label=done makes the first post jump to *done, skipping [trophy] and running [vibrate]; in
    // the second post key2 has neither value2 nor file2 and file3 names a file that does not
    // exist, and both are left out of the request.
    ASSERT_FALSE(harness.boot(
        "[httppost url=\"" + server.url("/form") +
        "\" key0=name value0=\"a&b=c d\" header_key0=X-Api-Key "
        "header_value0=k1 varname_code=t.code varname_data=t.data label=done]\n[trophy]\n*done\n[vibrate]\n"
        "[httppost url=\"" +
        server.url("/upload") +
        "\" key0=title value0=旅 key1=shot file1=data/up.txt "
        "key2=lonely key3=missing file3=data/none.txt varname_code=t.code2 varname_data=t.data2]\n[stop]\n"));
    // Collects log lines from here on so the two warnings can be looked for at the end.
    harness.collectLog(1);
    harness.runFrame();
    runUntilStopped();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(var("t.code"), "200");
    EXPECT_EQ(var("t.data"), "first");
    EXPECT_EQ(var("t.code2"), "201");
    EXPECT_EQ(var("t.data2"), "second");
    EXPECT_FALSE(ran("trophy"));
    EXPECT_TRUE(ran("vibrate"));

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Text values travel as the scenario wrote them.
    EXPECT_EQ(requests[0].substr(0, 16), "POST /form HTTP/");
    EXPECT_NE(requests[0].find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nX-Api-Key: k1\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), "name=a&b=c d");

    // A file switches the whole form to multipart; fields in order, the file by its name.
    const std::string &upload = requests[1];
    const std::string marker = "Content-Type: multipart/form-data; boundary=";
    // The boundary runs from the end of the marker to the end of that header line; it is read back
    // because the request picks it.
    const size_t at = upload.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::string boundary =
        upload.substr(at + marker.size(), upload.find("\r\n", at) - at - marker.size());
    // Only title and shot make parts: lonely and missing were left out, and the file part takes
    // the name without its folder, data/up.txt giving filename="up.txt".
    EXPECT_EQ(upload.substr(upload.find("\r\n\r\n") + 4),
              "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n旅\r\n--" +
                  boundary +
                  "\r\nContent-Disposition: form-data; name=\"shot\"; filename=\"up.txt\"\r\n\r\n"
                  "uploaded\r\nbytes\r\n--" +
                  boundary + "--\r\n");
    const std::vector<std::string> lines = harness.takeLogLines();
    auto logged = [&lines](const std::string &text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&text](const std::string &line) { return line.find(text) != std::string::npos; });
    };
    // The warnings name the index of the incomplete or missing field, key2 and file3 here.
    EXPECT_TRUE(logged("key2パラメータに対応する value2パラメータまたは file2パラメータがありません。"));
    EXPECT_TRUE(logged("file3パラメータで指定されたファイルが見つかりません。"));
}

TEST_F(HttpTagsThread, FailuresGiveANegativeCodeAndTheMessageWithTheFailureRecord) {
    LoopbackServer silent;
    // A reply with no pieces: the server closes without answering, which gives site 165.
    silent.serve({ScriptedReply{}});
    LoopbackServer loop;
    // Eleven redirects are one more than the ten followed, so the request fails at 604.
    loop.serve(std::vector<ScriptedReply>(
        11, ScriptedReply{{"HTTP/1.1 302 Found\r\nLocation: " + loop.url("/again") + "\r\n\r\n"}}));
    LoopbackServer bad;
    // A chunk size of -1 fails at 609 before any data.
    bad.serve({{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n"}}});
    // Only http:// and https:// are fetched; this server must never be asked by another scheme.
    LoopbackServer answering;
    // Only the capital-scheme case may reach this server; the second reply is there so that an ftp
    // or wrapped-port request would be answered and counted.
    answering.serve({okReply("upper"), okReply("never")});
    const std::string hostPort = "127.0.0.1:" + std::to_string(answering.port());
    LoopbackServer redirecting;
    redirecting.serve({{{"HTTP/1.1 302 Found\r\nLocation: ftp://" + hostPort + "/ok\r\n\r\n"}}});
    // Ports that, cut to 16 bits, would name the answering server.
    const std::string wrappedPort = std::to_string(answering.port() + 65536);
    LoopbackServer wrapping;
    wrapping.serve({{{"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + wrappedPort + "/ok\r\n\r\n"}}});
    const struct {
        const char *label;
        std::map<std::string, std::string> attributes;
        const char *code;
        std::string data;
    } cases[] = {
        {"refused",
         {{"url", "http://127.0.0.1:" + std::to_string(closedPort()) + "/"}},
         "-2",
         std::string(kSendFailed) + " (310,10061)"},
        {"no host", {{"url", "http:///x"}}, "-1", std::string(kCannotStart) + " (125,11001)"},
        {"closed without answering", {{"url", silent.url()}}, "-3", std::string(kReceiveFailed) + " (165,0)"},
        {"eleven redirects", {{"url", loop.url()}}, "-3", std::string(kReceiveFailed) + " (604,0)"},
        {"negative chunk", {{"url", bad.url()}}, "-3", std::string(kReceiveFailed) + " (609,0)"},
        {"ftp", {{"url", "ftp://" + hostPort + "/ok"}}, "-1", std::string(kCannotStart) + " (612,0)"},
        {"no scheme", {{"url", hostPort + "/ok"}}, "-1", std::string(kCannotStart) + " (612,0)"},
        {"file", {{"url", "file:///etc/passwd"}}, "-1", std::string(kCannotStart) + " (612,0)"},
        {"redirect to ftp", {{"url", redirecting.url()}}, "-1", std::string(kCannotStart) + " (612,0)"},
        {"port over 65535", {{"url", "http://127.0.0.1:" + wrappedPort + "/"}}, "-1",
         std::string(kCannotStart) + " (613,0)"},
        {"redirect to a port over 65535", {{"url", wrapping.url()}}, "-1", std::string(kCannotStart) + " (613,0)"},
        {"port with a letter", {{"url", "http://127.0.0.1:8o/"}}, "-1", std::string(kCannotStart) + " (613,0)"},
        {"negative port", {{"url", "http://127.0.0.1:-1/"}}, "-1", std::string(kCannotStart) + " (613,0)"},
        {"port 0", {{"url", "http://127.0.0.1:0/"}}, "-1", std::string(kCannotStart) + " (613,0)"},
        {"scheme in capitals", {{"url", "HTTP://" + hostPort + "/"}}, "200", "upper"},
        {"line break in a header value",
         {{"url", "http://127.0.0.1:1/"}, {"header_key0", "X-A"}, {"header_value0", "1\r\nX-B: 2"}},
         "-1",
         std::string(kCannotStart) + " (606,0)"},
    };
    // All cases share one interpreter; each request overwrites t.code and t.data, and none may
    // leave a socket behind once it has ended.
    for (const auto &c : cases) {
        request(c.attributes);
        EXPECT_EQ(var("t.code"), c.code) << c.label;
        EXPECT_EQ(var("t.data"), c.data) << c.label;
        EXPECT_FALSE(v().http->getSocket()) << c.label;
    }
    // Exactly one request, the capital-scheme one, reached the answering server.
    EXPECT_EQ(answering.requests().size(), 1u);
}

TEST_F(HttpTagsThread, CancellingLeavesTheResultsAloneAndFreesTheRequestForTheNextTag) {
    LoopbackServer stalled;
    // Each reply promises 10 body bytes and sends 3, so the request waits; there is one reply for
    // each pass of the loop below.
    stalled.serve({{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true, 10000},
                   {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true, 10000}});
    LoopbackServer answering;
    answering.serve({okReply("fresh")});
    bootStopped();
    // Window button 0 gets a handler; the second pass checks that pressing it ends the request
    // like the cancel variable does.
    v().windowButtonHandlers[0] = CScriptBlock("vibrate");
    // A marker value: a cancelled request must leave the code variable as it was.
    v().variables->setString("t.code", "before");

    for (bool throughWindowButton : {false, true}) {
        CScriptBlock block("httpget");
        // The label is never reached: cancelling returns to the stopped state instead.
        block.attributes = {{"url", stalled.url()}, {"varname_code", "t.code"}, {"label", "*nowhere"}};
        harness.dispatch(block);
        // Twenty frames with 1 ms pauses let the request connect and start waiting for the rest of
        // the body.
        for (int i = 0; i < 20; ++i) {
            harness.runFrame();
            usleep(1000);
        }
        ASSERT_EQ(harness.status(), CVeltane::STATUS_HTTP);
        ASSERT_TRUE(v().http->getSocket());
        if (throughWindowButton) {
            v().onWindowButton(0);
        } else {
            // The cancel flag is read in the next frame, which has to end the request.
            v().variables->setInt("s.http.cancel", 1);
            harness.runFrame();
        }
        EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP) << throughWindowButton;
        EXPECT_FALSE(v().http->getSocket()) << throughWindowButton;
        EXPECT_EQ(var("t.code"), "before") << throughWindowButton;
    }
    // The next tag makes its own request and gets its own answer.
    request({{"url", answering.url()}});
    EXPECT_EQ(var("t.code"), "200");
    EXPECT_EQ(var("t.data"), "fresh");
}

TEST_F(HttpTagsThread, NamesResolveOffTheFrameThreadAndCancellingAbandonsTheLookup) {
    LoopbackServer server;
    server.serve({okReply("resolved")});
    const std::string port = std::to_string(server.port());
    // A resolver that holds each name until released, so the lookup stays open.
    test::TestResolver resolver(false);
    bootStopped();
    v().variables->setString("t.code", "before");
    CScriptBlock block("httpget");
    block.attributes = {{"url", "http://stall.test:" + port + "/"}, {"varname_code", "t.code"}};
    harness.dispatch(block);
    // Blocks until the lookup has reached the resolver, so the frames below run while it is held.
    ASSERT_TRUE(resolver.waitUntilWaiting());
    // The resolver holds the name; frames go on all the same.
    const uint32_t frames = v().frameCounter;
    for (int i = 0; i < 10; ++i)
        harness.runFrame();
    EXPECT_EQ(v().frameCounter - frames, 10u);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_HTTP);
    EXPECT_EQ(resolver.answered(), 0);
    // The lookup ran on a thread other than the one that owns the resolver.
    EXPECT_FALSE(resolver.ranOnOwnerThread());

    v().variables->setInt("s.http.cancel", 1);
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_FALSE(v().http->getSocket());
    EXPECT_EQ(var("t.code"), "before");
    // The abandoned lookup ends on its own; the next request resolves and is answered, and
    // names that fail keep their numbers.
    resolver.release();
    // The error numbers 11001 and 11002 come back in the failure text, so a missing name and a
    // busy resolver can be told apart.
    const struct {
        const char *host;
        const char *code;
        std::string data;
    } cases[] = {
        {"stall.test", "200", "resolved"},
        {"unknown.test", "-1", std::string(kCannotStart) + " (125,11001)"},
        {"busy.test", "-1", std::string(kCannotStart) + " (125,11002)"},
    };
    for (const auto &c : cases) {
        request({{"url", std::string("http://") + c.host + ":" + port + "/"}});
        EXPECT_EQ(var("t.code"), c.code) << c.host;
        EXPECT_EQ(var("t.data"), c.data) << c.host;
    }
    // Only stall.test reached the server; the failed names never connected.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpTagsThread, AnAnswerCutShortFailsAndKeepsThePreviousDownload) {
    const TrustedAuthority trust;
    ASSERT_TRUE(trust.written);
    // Downloads land below SaveDataPath; it is cleared at the end so later tests start without it.
    const fs::path save = fs::path(harness.gameFolder()) / "save";
    CDynamicVariables::instance().setString("SaveDataPath", save.string());

    const std::string whole(1000, 'w');
    // Promises 1000 body bytes and sends 500, so the answer is cut short.
    const std::string half = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'c');
    const struct {
        const char *label;
        const Identity *tls;
        bool abrupt;
    } cases[] = {
        {"http", nullptr, false},
        {"https, closed with an alert", &trust.loopback, false},
        {"https, closed without one", &trust.loopback, true},
    };
    for (const auto &c : cases) {
        LoopbackServer server(c.tls);
        ScriptedReply cut{{half}};
        cut.abrupt = c.abrupt;
        // One whole reply for the first download, then one cut reply for the second download and
        // one for the fetch into a variable.
        server.serve({okReply(whole), cut, cut});
        request({{"url", server.url()}, {"filename", "keep.bin"}});
        ASSERT_EQ(var("t.code"), "200") << c.label;
        request({{"url", server.url()}, {"filename", "keep.bin"}});
        EXPECT_EQ(var("t.code"), "-3") << c.label;
        EXPECT_EQ(var("t.data"), std::string(kReceiveFailed) + " (165,0)") << c.label;
        // The failed download left the previous complete file in place.
        EXPECT_EQ(readFile(save / "keep.bin"), whole) << c.label;
        // Into a variable the same: the half is no answer.
        v().variables->setString("t.data", "");
        request({{"url", server.url()}});
        EXPECT_EQ(var("t.code"), "-3") << c.label;
        EXPECT_EQ(var("t.data"), std::string(kReceiveFailed) + " (165,0)") << c.label;
    }
    // Nothing else is left in the save folder, such as a partial or temporary file, after any
    // case.
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(save))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"keep.bin"});
    CDynamicVariables::instance().setString("SaveDataPath", "");
}

TEST_F(HttpTagsThread, ADownloadWritesNoFileItDidNotMake) {
    // A link beside the target, under the name a download's temporary once had, leads out of
    // the save folder: the download writes its own new file and leaves the link's file alone.
    const fs::path save = fs::path(harness.gameFolder()) / "save";
    const fs::path outside = fs::path(harness.gameFolder()) / "outside.txt";
    fs::create_directories(save);
    {
        std::ofstream(outside) << "outside";
    }
    // The link stands at keep.bin.tmp and points at a file outside the save folder.
    fs::create_symlink(outside, save / "keep.bin.tmp");
    CDynamicVariables::instance().setString("SaveDataPath", save.string());
    LoopbackServer server;
    server.serve({okReply("downloaded")});
    request({{"url", server.url()}, {"filename", "keep.bin"}});
    EXPECT_EQ(var("t.code"), "200");
    // The download made its own file at keep.bin and left the linked file's "outside" text
    // untouched.
    EXPECT_EQ(readFile(save / "keep.bin"), "downloaded");
    EXPECT_EQ(readFile(outside), "outside");
    CDynamicVariables::instance().setString("SaveDataPath", "");
}

// A folder of the save folder swapped for a link just as the download opens it (after the
// tag checked the name): the download fails as a file that cannot be written does, and nothing
// lands where the link leads.
TEST_F(HttpTagsThread, ADownloadIsNotRedirectedByALinkSwappedInAsItOpensItsFolder) {
    const fs::path save = fs::path(harness.gameFolder()) / "save";
    const fs::path outside = fs::path(harness.gameFolder()) / "outside";
    fs::create_directories(save / "dl");
    fs::create_directories(outside);
    CDynamicVariables::instance().setString("SaveDataPath", save.string());
    LoopbackServer server;
    // The first reply serves the counting run, the second the run in which the folder is swapped.
    server.serve({okReply("first"), okReply("downloaded")});
    // How many times a download of the name walks through "dl": the last is the download's own
    // open, after the looks at what stands at the name.
    int walks = 0;
    // Counts each step of the first download through "dl"; the count marks which step is the
    // download's own open.
    platform::CReplacingFile::setStepHook([&](const std::string &name) { walks += name == "dl" ? 1 : 0; });
    request({{"url", server.url()}, {"filename", "dl/keep.bin"}});
    ASSERT_EQ(readFile(save / "dl" / "keep.bin"), "first");
    // Removed so the second download has to create the file again.
    fs::remove(save / "dl" / "keep.bin");
    int steps = 0;
    int swaps = 0;
    platform::CReplacingFile::setStepHook([&](const std::string &name) {
        // Only the step whose number equals the count from the first run swaps the folder: dl is
        // renamed away and a link to outside takes its place.
        if (name != "dl" || ++steps != walks)
            return;
        ++swaps;
        fs::rename(save / "dl", save / "dl.old");
        fs::create_symlink(outside, save / "dl");
    });
    request({{"url", server.url()}, {"filename", "dl/keep.bin"}});
    // Cleared before the checks so no later code runs the hook.
    platform::CReplacingFile::setStepHook(nullptr);
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(var("t.code"), "-3");
    // Neither the link's target nor the renamed real folder received a file.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(save / "dl.old"));
    CDynamicVariables::instance().setString("SaveDataPath", "");
}

TEST_F(HttpTagsThread, ASecondTagWhileOneRunsKeepsTheStateToReturnTo) {
    LoopbackServer server;
    // The four body bytes arrive in three pieces: "fi", "rs" and "t".
    server.serve({{{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfi", "rs", "t"}, true, 0}});
    bootStopped();
    CScriptBlock first("httpget");
    first.attributes = {{"url", server.url()}, {"varname_code", "t.code"}, {"varname_data", "t.data"}};
    harness.dispatch(first);
    CScriptBlock second("httppost");
    // Dispatched while the first tag waits; the URL has no host, and it must neither run nor
    // change the state the first tag returns to.
    second.attributes = {{"url", "http:///elsewhere"}, {"varname_code", "t.other"}};
    harness.dispatch(second);
    // The state to return to is still the stop, not the first tag's HTTP wait.
    EXPECT_EQ(v().caret.previousStatus, CVeltane::STATUS_STOP);
    runUntilStopped();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(var("t.code"), "200");
    EXPECT_EQ(var("t.data"), "firs");
    // The second tag set nothing.
    EXPECT_EQ(var("t.other"), "");
    EXPECT_EQ(server.requests().size(), 1u);
}

// A key reaction whose tag is httpget: one press makes one request, and once it is answered the
// interpreter is back where it stopped and the other reactions work. A tag that queued itself
// again would not wait for any server to show: it runs in the frame after the answer at the
// latest and puts the interpreter into its HTTP wait at once, so a few frames without pauses
// tell, whatever the machine's speed.
TEST_F(HttpTagsThread, AReactionThatFetchesMakesOneRequestPerPress) {
    LoopbackServer server;
    server.serve({okReply("pushed"), okReply("again")});
    // Enter (13) fetches, space (32) sets t.space; both reactions are set before the interpreter
    // stops.
    ASSERT_FALSE(harness.boot("[setonpush key=13 handler=httpget url=\"" + server.url("/push") +
                              "\" varname_code=t.code varname_data=t.data]\n"
                              "[setonpush key=32 handler=var name=t.space data=yes]\n[stop]\n"));
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_STOP);
    harness.press(13);
    runUntilStopped();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(var("t.data"), "pushed");
    // Three frames without pauses: a tag that queued itself again would show as a non-empty queue
    // or a status other than stop.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(v().caret.queue.empty()) << frame;
        harness.runFrame();
        EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP) << frame;
    }
    EXPECT_EQ(var("t.code"), "200");
    EXPECT_EQ(var("t.data"), "pushed");
    // One press made one request.
    EXPECT_EQ(server.requests().size(), 1u);
    // The space reaction still works once the request has ended.
    harness.press(32);
    EXPECT_EQ(var("t.space"), "yes");
}

TEST_F(HttpTagsThread, TheTraceMasksHeaderValues) {
    bootStopped();
    // Collects trace lines so the logged attributes can be searched.
    harness.collectLog(3);
    // The URL has no host, so the tag fails without connecting, but it is still traced with its
    // attributes.
    request({{"url", "http:///x"},
             {"header_key0", "Authorization"},
             {"header_value0", "Bearer s3cret"},
             {"header_key1", "Cookie"},
             {"header_value1", "id=42"}});
    const std::vector<std::string> lines = harness.takeLogLines();
    std::string all;
    for (const std::string &line : lines)
        all += line + "\n";
    // Values are replaced by *** while header names stay readable.
    EXPECT_NE(all.find("header_value0=\"***\""), std::string::npos) << all;
    EXPECT_NE(all.find("header_value1=\"***\""), std::string::npos) << all;
    EXPECT_NE(all.find("header_key0=\"Authorization\""), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
    EXPECT_EQ(all.find("id=42"), std::string::npos) << all;
}

TEST_F(HttpTagsThread, DownloadsLandBelowTheSaveFolderAndNamesThatLeaveItAreRefused) {
    const fs::path save = fs::path(harness.gameFolder()) / "save";
    CDynamicVariables::instance().setString("SaveDataPath", save.string());
    LoopbackServer server;
    server.serve({okReply("downloaded")});
    bootStopped();
    harness.collectLog(1);
    // A name with a folder: dl is created below the save folder.
    request({{"url", server.url()}, {"filename", "dl/ファイル.txt"}});
    EXPECT_EQ(var("t.code"), "200");
    // With a file name the body goes to the file, and the data variable is left empty.
    EXPECT_EQ(var("t.data"), "");
    EXPECT_EQ(readFile(save / "dl" / "ファイル.txt"), "downloaded");

    // A name that climbs out of the save folder fails at 611 before any request, so the server's
    // count stays at one.
    request({{"url", server.url()}, {"filename", "../x"}});
    EXPECT_EQ(var("t.code"), "-1");
    EXPECT_EQ(var("t.data"), std::string(kCannotStart) + " (611,0)");
    EXPECT_FALSE(fs::exists(fs::path(harness.gameFolder()) / "x"));
    const std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("filenameパラメータで指定されたファイル名は使えません。"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpTagsThread, HttpsVerifiesTheServerAndNeverFallsBackToPlainHttp) {
    const TrustedAuthority trust;
    ASSERT_TRUE(trust.written);
    const Identity otherName =
        test::makeIdentity("elsewhere.test", false, "IP:127.0.0.2,DNS:elsewhere.test", &trust.authority);
    // Not signed by the trusted authority, so verification fails at 603 as well.
    const Identity stranger = test::makeIdentity("127.0.0.1", false, "IP:127.0.0.1", nullptr);

    LoopbackServer secure(&trust.loopback);
    LoopbackServer plain;
    // A relative redirect stays on the server and scheme that were asked.
    secure.serve({okReply("secret"),
                  {{"HTTP/1.1 302 Found\r\nLocation: " + plain.url("/") + "\r\n\r\n"}},
                  {{"HTTP/1.1 302 Found\r\nLocation: /again\r\n\r\n"}},
                  okReply("again")});
    plain.serve({okReply("plain")});
    LoopbackServer misnamed(&otherName);
    misnamed.serve({okReply("x")});
    LoopbackServer unknown(&stranger);
    unknown.serve({okReply("x")});
    // Speaks no TLS at all.
    LoopbackServer garbage;
    // Sent without waiting for a request, so the client's TLS handshake meets plain text and fails
    // at 602.
    ScriptedReply noise{{"HTTP/1.1 400 Bad Request\r\n\r\n"}, true, 1000};
    noise.waitForRequest = false;
    garbage.serve({noise});
    const std::string garbageUrl = "https://127.0.0.1:" + std::to_string(garbage.port()) + "/";

    const struct {
        const char *label;
        std::string url;
        const char *code;
        std::string data;
    } cases[] = {
        {"trusted", secure.url("/page"), "200", "secret"},
        {"redirect to http", secure.url("/moved"), "-3", std::string(kReceiveFailed) + " (605,0)"},
        {"wrong host name", misnamed.url(), "-2", std::string(kSendFailed) + " (603,0)"},
        {"untrusted", unknown.url(), "-2", std::string(kSendFailed) + " (603,0)"},
        {"no TLS", garbageUrl, "-2", std::string(kSendFailed) + " (602,0)"},
        {"relative redirect", secure.url("/moved"), "200", "again"},
    };
    for (const auto &c : cases) {
        request({{"url", c.url}});
        EXPECT_EQ(var("t.code"), c.code) << c.label;
        EXPECT_EQ(var("t.data"), c.data) << c.label;
    }
    // No case fell back to the plain server, not even the redirect that named it.
    EXPECT_TRUE(plain.requests().empty());
    const std::vector<std::string> secureRequests = secure.requests();
    ASSERT_EQ(secureRequests.size(), 4u);
    // The fourth request is the relative redirect followed on the secure server.
    EXPECT_EQ(secureRequests[3].substr(0, 21), "GET /again HTTP/1.1\r\n");
}

} // namespace
} // namespace veltane
