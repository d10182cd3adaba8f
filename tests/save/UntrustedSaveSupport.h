// What the tests of saves from elsewhere share: a second installation, folders of the player's
// outside the game, a listener that counts connections and a watch on the files opened.
// "Another installation" is a second engine whose player's data folder, and so whose key,
// differs.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "display/VeltaneLayer.h"
#include "language/ScriptBlock.h"
#include "language/VeltaneVariables.h"
#include "platform/InstallationKey.h"
#include "platform/MessageBox.h"
#include "platform/ReplacingFile.h"
#include "resource/DynamicVariables.h"
#include "resource/Serializer.h"
#include "save/ContainerFields.h"
#include "save/SaveContainer.h"
#include "save/SaveData.h"
#include "stage/Stage.h"
#include "text/BackLog.h"
#include "text/FontProperty.h"
#include "text/LinkableTextLayer.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace veltane::test::untrusted {

namespace fs = std::filesystem;

constexpr int KEY_LEFT_BUTTON = 1;
const char *const kFromElsewhere =
    ": このセーブデータは別の環境で作られたか、作られた後に書き換えられています。";
const char *const kRefused = "別の環境のセーブデータから来た ";
const char *const kPositionRefused = ": 実行位置がセーブフォルダのファイル ";
const char *const kNoScriptThere = "セーブフォルダにあるファイルはスクリプトとして読み込みません。";

// A game of one button (100..300, 100..300) that sets "clicked", stopped before it sets "done":
// saved as running, the blocks queued in its save run where it stood, and a click between
// frames shows whether the game still takes input.
const char *const kButtonGame = "[lyc id=btn file=none width=200 height=200 color=ff0000]"
                                "[lyprop id=btn left=100 top=100]\n"
                                "[setonclick id=btn handler=var name=clicked data=1]\n"
                                "[stop]\n[var name=done data=1]\n[stop]\n";

inline bool contains(const std::vector<std::string> &lines, const std::string &part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

// The warning for a refused tag (its text begins with "[name ") or Lua hook ("HOOK=F").
inline std::string refusal(const std::string &what) {
    return kRefused + what;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline CScriptBlock block(const std::string &name, const AttributeMap &attributes) {
    CScriptBlock made(name);
    made.attributes = attributes;
    return made;
}

// The engine's log from its start, the start-up reads and the load included: the settings'
// debug mode, which a foreign save does not change.
inline void logFromTheStart() {
    CDynamicVariables::instance().setInt("ini.DebugMode", 2);
    CDynamicVariables::instance().setInt("ini.DebugLevel", 1);
}

// A folder of the player's that is no part of the game.
class COutside {
public:
    COutside() {
        char pattern[] = "/tmp/veltane-outside-XXXXXX";
        const char *made = mkdtemp(pattern);
        folder = made ? made : "";
    }
    ~COutside() {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
    std::string folder;
};

// A server socket that accepts nothing: whether anyone tried to connect.
class CListener {
public:
    CListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket";
        port = ntohs(address.sin_port);
    }
    ~CListener() {
        if (fd >= 0)
            ::close(fd);
    }
    bool connected() {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    int fd = -1;
    int port = 0;
};

// The names of the files in a folder that are opened while it lives (the folder's own
// listing is not counted).
class COpenWatch {
public:
    explicit COpenWatch(const std::string &folder) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_ACCESS) < 0)
            ADD_FAILURE() << "no watch on " << folder;
    }
    ~COpenWatch() {
        if (fd >= 0)
            ::close(fd);
    }
    COpenWatch(const COpenWatch &) = delete;
    COpenWatch &operator=(const COpenWatch &) = delete;
    std::set<std::string> opened() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0)
                    names.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd = -1;
    std::set<std::string> names;
};

// The button game of another installation (kButtonGame), saved as "slot.dat" while running
// with the blocks queued waiting to run: the player's engine (another installation) loads it
// after the Yes, and the blocks run marked. prepare, when given, sets the game up first (its
// values, its reactions).
inline void saveButtonGameWithQueue(CHarnessFolders &folders, const std::vector<CScriptBlock> &queued,
                                    const std::function<void(CVeltane &)> &prepare = nullptr,
                                    HarnessLua lua = HarnessLua::Recording) {
    CVeltaneHarness other(folders, 2, lua);
    ASSERT_FALSE(other.boot(kButtonGame));
    other.runFrame();
    ASSERT_EQ(other.status(), CVeltane::STATUS_STOP);
    if (prepare)
        prepare(other.veltane());
    other.veltane().caret.status = CVeltane::STATUS_RUN;
    for (const CScriptBlock &made : queued)
        other.veltane().caret.queue.push_back(made);
    other.dispatchText("[save file=slot.dat]");
}

// The player's engine loads "slot.dat" at its start, logged from there (the save is foreign and
// the player agrees), with the pointer on the button; the load ends its frame.
inline void loadAsThePlayer(CVeltaneHarness &player) {
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    player.inputSampler().cursorX = 150;
    player.inputSampler().cursorY = 150;
    player.runFrame();
    ASSERT_TRUE(player.saves().lastRestoreForeign);
}

class UntrustedSave : public ::testing::Test {
protected:
    // The player agrees to load every foreign save: what follows is what such a save may do.
    CQuestionAnswers player{true};
    CHarnessFolders folders;
    // The engines made from now on belong to another installation.
    void becomeAnotherInstallation() { folders.playerData = folders.game + "/another-player"; }
};

} // namespace veltane::test::untrusted
