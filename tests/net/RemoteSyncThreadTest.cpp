// The unison tag against a save server on loopback (a thread): nothing to do, download of a
// newer copy (over a save the player declined, kept beside first), upload of an older one, the
// server's own errors, and answers that must leave the local save as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "language/VeltaneVariables.h"
#include "net/LoopbackServer.h"
#include "platform/ReplacingFile.h"
#include "resource/DynamicVariables.h"
#include "save/SaveContainer.h"
#include "save/SaveData.h"
#include "trust/SaveTrust.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;
using test::CVeltaneHarness;
using test::LoopbackServer;
using test::ScriptedReply;

const char kConnectFailed[] = "サーバへの接続に失敗しました";
const char kExchangeFailed[] = "サーバとの通信中に問題が発生しました";
const char kBadInfoReply[] = "情報取得中にサーバが不正な応答を返しました";
const char kBadUploadReply[] = "アップロード中にサーバが不正な応答を返しました";
const char kCannotOpen[] = "指定されたファイルが開けません";

ScriptedReply answer(const std::string &body, int status = 200) {
    return {{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body}};
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RemoteSyncThread : public ::testing::Test {
protected:
    RemoteSyncThread() : save(fs::path(harness.gameFolder()) / "save") {
        CDynamicVariables::instance().setString("SaveDataPath", save.string());
    }
    ~RemoteSyncThread() override { CDynamicVariables::instance().setString("SaveDataPath", ""); }
    // A save file below the save folder, last written at the given second.
    void writeSave(const std::string &name, const std::string &bytes, int64_t modified) {
        const fs::path path = save / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        utimbuf times{static_cast<time_t>(modified), static_cast<time_t>(modified)};
        utime(path.c_str(), &times);
    }
    std::string sync(const std::string &file) {
        return harness.veltane().saveData->syncWithServer(file, server.url("/save.php"), "dawn game",
                                                          "player 1", "s3cret&");
    }

    CVeltaneHarness harness;
    fs::path save;
    LoopbackServer server;
};

TEST_F(RemoteSyncThread, EqualTimesTransferNothing) {
    server.serve({answer("OK,0")});
    EXPECT_EQ(sync("save1.dat"), "");
    server.waitUntilDone();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(
        server.requests()[0].rfind("GET /save.php?mode=info&appname=dawn%20game&id=player%201&pass=s3cret%26"
                                   "&filename=save1.dat HTTP/1.1\r\n",
                                   0),
        0u)
        << server.requests()[0];
    EXPECT_FALSE(fs::exists(save / "save1.dat"));
}

TEST_F(RemoteSyncThread, ANewerServerCopyIsDownloaded) {
    writeSave("data/first.dat", "old", 1000);
    server.serve({answer("OK,2000"), answer("new bytes")});
    EXPECT_EQ(sync("data/first.dat"), "");
    server.waitUntilDone();
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(
        server.requests()[1].find("?mode=down&appname=dawn%20game&id=player%201&pass=s3cret%26&filename="
                                  "first.dat "),
        std::string::npos)
        << server.requests()[1];
    EXPECT_EQ(readFile(save / "data" / "first.dat"), "new bytes");
}

TEST_F(RemoteSyncThread, AnOlderServerCopyIsReplacedByAnUpload) {
    writeSave("data/first.dat", "local bytes", 5000);
    server.serve({answer("OK,100"), answer("OK")});
    EXPECT_EQ(sync("data/first.dat"), "");
    server.waitUntilDone();
    ASSERT_EQ(server.requests().size(), 2u);
    const std::string upload = server.requests()[1];
    EXPECT_EQ(upload.rfind("POST /save.php HTTP/1.1\r\n", 0), 0u) << upload;
    EXPECT_NE(upload.find("Content-Type: multipart/form-data; boundary="), std::string::npos);
    // The seven parts in order, values unencoded.
    const std::vector<std::string> parts = {
        "name=\"mode\"\r\n\r\nup\r\n",
        "name=\"appname\"\r\n\r\ndawn game\r\n",
        "name=\"id\"\r\n\r\nplayer 1\r\n",
        "name=\"pass\"\r\n\r\ns3cret&\r\n",
        "name=\"filename\"\r\n\r\nfirst.dat\r\n",
        "name=\"filetime\"\r\n\r\n5000\r\n",
        "name=\"file\"; filename=\"data/first.dat\"\r\nContent-Type: application/octet-stream\r\n\r\nlocal "
        "bytes\r\n",
    };
    size_t at = 0;
    for (const std::string &part : parts) {
        const size_t found = upload.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << upload;
        at = found + part.size();
    }
    EXPECT_EQ(readFile(save / "data" / "first.dat"), "local bytes");
}

TEST_F(RemoteSyncThread, FailuresReportTheirMessageAndKeepTheLocalSave) {
    struct Case {
        const char *what;
        int64_t localTime;
        std::vector<ScriptedReply> replies;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"server error to info", 1000, {answer("NG,locked,retry")}, "locked"},
        {"NG without message", 1000, {answer("NG")}, kBadInfoReply},
        {"OK without time", 1000, {answer("OK")}, kBadInfoReply},
        {"empty info", 1000, {answer("")}, kBadInfoReply},
        {"download answered 404", 1000, {answer("OK,2000"), answer("gone", 404)}, kExchangeFailed},
        {"download with an empty body", 1000, {answer("OK,2000"), answer("")}, kExchangeFailed},
        {"download cut off",
         1000,
         {answer("OK,2000"), {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"}}},
         kExchangeFailed},
        {"upload refused by the server", 5000, {answer("OK,100"), answer("NG,quota")}, "quota"},
        {"upload answered with nothing", 5000, {answer("OK,100"), answer("")}, kBadUploadReply},
    };
    for (const Case &c : cases) {
        writeSave("save1.dat", "keep me", c.localTime);
        LoopbackServer peer;
        peer.serve(c.replies);
        const std::string result =
            harness.veltane().saveData->syncWithServer("save1.dat", peer.url("/s"), "app", "id", "pw");
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(readFile(save / "save1.dat"), "keep me") << c.what;
    }
}

// A save the player declined to load (one this installation did not sign) is kept beside as
// NAME.foreign before a newer copy from the server goes over it, as before every other write of
// that name; with no name beside free, the oldest file there is set aside under a name of its
// own to make room, so that the copy is written and nothing is lost.
TEST_F(RemoteSyncThread, ADownloadOverADeclinedSaveKeepsItBesideFirst) {
    std::vector<uint8_t> container;
    const uint8_t stream[] = {1, 2, 3};
    ASSERT_FALSE(encodeSaveContainer(SAVE_KIND_STATE, stream, sizeof stream, container));
    const std::string theirs(container.begin(), container.end()); // signed by no one
    struct Case {
        const char *file;
        int taken; // ".foreign", ".foreign2", ... that hold other files
        std::string result;
        const char *keptAs; // where their save is afterwards
    };
    const Case cases[] = {
        {"slot1.dat", 0, "", "slot1.dat.foreign"},
        {"slot2.dat", 2, "", "slot2.dat.foreign3"},
        {"slot3.dat", 9, "", "slot3.dat.foreign"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeSave(c.file, theirs, 1000);
        for (int n = 1; n <= c.taken; ++n)
            writeSave(trust::CSaveTrust::keptForeignName(c.file, n), "another kept file", 1000);
        {
            test::CQuestionAnswers player(false);
            ASSERT_TRUE(harness.saves().load(c.file, false));
            ASSERT_EQ(player.questions.size(), 1u);
        }
        LoopbackServer peer;
        peer.serve({answer("OK,2000"), answer("new bytes")});
        EXPECT_EQ(harness.veltane().saveData->syncWithServer(c.file, peer.url("/s"), "app", "id", "pw"),
                  c.result);
        EXPECT_EQ(readFile(save / c.keptAs), theirs);
        if (c.result.empty()) {
            EXPECT_EQ(readFile(save / c.file), "new bytes");
        }
        // Every file that stood beside is still there, under its name or set aside.
        int kept = 0;
        for (const fs::directory_entry &entry : fs::directory_iterator(save))
            if (entry.path().filename().string().rfind(std::string(c.file) + ".foreign", 0) == 0 &&
                readFile(entry.path()) == "another kept file")
                ++kept;
        EXPECT_EQ(kept, c.taken);
    }
}

// The save is checked for links before the server is asked, and read for the upload after
// the answer: a link put in its place in between is not read through, and nothing is sent.
TEST_F(RemoteSyncThread, ASaveSwappedForALinkBeforeTheUploadReadsIsNotReadThrough) {
    writeSave("save1.dat", "keep me", 5000);
    const fs::path secret = fs::path(harness.gameFolder()) / "secret.txt";
    std::ofstream(secret, std::ios::binary) << "not for the server";
    server.serve({answer("OK,100"), answer("OK")});
    int swaps = 0;
    platform::CReplacingFile::setStepHook([&](const std::string &name) {
        if (name != "save1.dat" || swaps++ != 0)
            return;
        fs::remove(save / "save1.dat");
        fs::create_symlink(secret, save / "save1.dat");
    });
    const std::string result = sync("save1.dat");
    platform::CReplacingFile::setStepHook(nullptr);
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(result, kCannotOpen);
    const std::vector<std::string> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.size(), 1u);
    for (const std::string &request : requests)
        EXPECT_EQ(request.find("not for the server"), std::string::npos);
}

// What the upload cannot read as a plain file below the save folder (a link, a folder or a
// pipe put in the save's place after the check) is not sent, and nothing is sent in its place:
// the game's data answers only for a name the save folder does not have. Where the saves have
// a folder of their own, the game has a file of that name; where the save folder is the game
// folder, the name in the game's data is the link itself. A pipe never holds the engine.
TEST_F(RemoteSyncThread, AnUploadTheSaveFolderRefusesSendsNothingInItsPlace) {
    const veltane::testing::Watchdog watchdog("uploads of what is no plain file", std::chrono::seconds(120));
    const fs::path game = harness.gameFolder();
    const std::string secret = "not for the server";
    std::ofstream(game / "secret.txt", std::ios::binary) << secret;
    enum class Put { Link, Folder, Pipe };
    for (bool besideTheGame : {false, true}) {
        const fs::path folder = besideTheGame ? game : save;
        CDynamicVariables::instance().setString("SaveDataPath", folder.string());
        fs::create_directories(folder);
        if (!besideTheGame)
            std::ofstream(game / "save1.dat", std::ios::binary) << secret;
        for (Put put : {Put::Link, Put::Folder, Put::Pipe}) {
            SCOPED_TRACE(std::string(put == Put::Link ? "a link" : put == Put::Folder ? "a folder" : "a pipe") +
                         (besideTheGame ? ", saves in the game folder" : ", saves in a folder of their own"));
            const fs::path path = folder / "save1.dat";
            fs::remove_all(path);
            std::ofstream(path, std::ios::binary) << "keep me";
            utimbuf times{5000, 5000};
            utime(path.c_str(), &times);
            int swaps = 0;
            platform::CReplacingFile::setStepHook([&](const std::string &name) {
                if (name != "save1.dat" || swaps++ != 0)
                    return;
                fs::remove(path);
                if (put == Put::Link)
                    fs::create_symlink(game / "secret.txt", path);
                else if (put == Put::Folder)
                    fs::create_directory(path);
                else
                    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            });
            LoopbackServer peer;
            peer.serve({answer("OK,100"), answer("OK")});
            const std::string result =
                harness.veltane().saveData->syncWithServer("save1.dat", peer.url("/s"), "app", "id", "pw");
            platform::CReplacingFile::setStepHook(nullptr);
            EXPECT_EQ(swaps, 1);
            EXPECT_EQ(result, kCannotOpen);
            const std::vector<std::string> requests = peer.requests();
            EXPECT_EQ(requests.size(), 1u);
            for (const std::string &request : requests)
                EXPECT_EQ(request.find(secret), std::string::npos);
        }
        fs::remove_all(folder / "save1.dat");
    }
}

// A port over 65535 is a bad URL, not the port it gives cut to 16 bits (here the server's).
TEST_F(RemoteSyncThread, APortOver65535IsNotCutToTheServersPort) {
    writeSave("save1.dat", "keep me", 5000);
    server.serve({answer("OK,100"), answer("OK")});
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port() + 65536) + "/save.php";
    EXPECT_EQ(harness.veltane().saveData->syncWithServer("save1.dat", url, "app", "id", "pw"), kConnectFailed);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteSyncThread, TheTagReportsFailuresInSResultAndNeverLogsThePassword) {
    harness.collectLog(1);
    server.serve({answer("NG,locked,retry")});
    harness.dispatchText("[unison server=\"" + server.url("/save.php") +
                         "\" appname=dawn id=me pass=hunter2 file=save1.dat]\n");
    EXPECT_EQ(harness.veltane().variables->getString("s.result"), "locked");
    const std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("locked"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos) << lines[0];
    // A name that leaves the save folder is refused before anything is sent.
    harness.dispatchText("[unison server=\"" + server.url("/save.php") + "\" file=../outside.dat]\n");
    EXPECT_EQ(harness.veltane().variables->getString("s.result"), kCannotOpen);
    server.waitUntilDone();
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
} // namespace veltane
