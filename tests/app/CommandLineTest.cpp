// The engine's and the headless driver's command lines as a game maker meets them: help and
// version, exit statuses, a game that does not exist, the error log the driver shows (and
// --quiet), arguments it refuses by name, and runaway or damaged games that still end.
#include "common/TempFolder.h"
#include "resource/PackWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using veltane::testing::TempFolder;

struct Outcome {
    int status = -1;
    std::string output; // standard output and standard error together
};

// Runs a shell command headless (the save folder below the test's folder).
Outcome run(const std::string &command, const TempFolder &home) {
    const std::string line =
        "XDG_DATA_HOME='" + home.path() +
        "' SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " + command + " 2>&1";
    Outcome outcome;
    FILE *pipe = popen(line.c_str(), "r");
    if (!pipe)
        return outcome;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        outcome.output.append(buffer, got);
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

const std::string kEngine = std::string(VELTANE_BINARY_DIR) + "/veltane";
const std::string kDriver = std::string(VELTANE_BINARY_DIR) + "/veltane-run";

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(EngineCommandLine, HelpAndVersionAnswerAndExitWithZero) {
    TempFolder temp;
    for (const char *help : {"--help", "-h"}) {
        Outcome outcome = run(kEngine + " " + help, temp);
        EXPECT_EQ(outcome.status, 0) << help;
        EXPECT_TRUE(contains(outcome.output, "usage: veltane [GAME]")) << outcome.output;
    }
    Outcome version = run(kEngine + " --version", temp);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "veltane 3248\n");
}

TEST(EngineCommandLine, GameThatDoesNotExistIsNamedAndExitsWithOne) {
    TempFolder temp;
    Outcome outcome = run(kEngine + " /no/such/game -fsr", temp);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(contains(outcome.output, "起動エラー: 指定されたゲームが見つかりません。")) << outcome.output;
    EXPECT_TRUE(contains(outcome.output, "パス: /no/such/game")) << outcome.output;
}

TEST(HeadlessRun, RefusesBadArgumentsByName) {
    TempFolder temp;
    struct Case {
        const char *arguments;
        const char *message;
    } cases[] = {
        {"--frames abc game",
         "veltane-run: --frames abc: the number of frames must be a whole number from 1"},
        {"--frames 0 game", "veltane-run: --frames 0: the number of frames must be a whole number from 1"},
        {"--hold 5:3 game", "veltane-run: --hold 5:3: expected F:G with G after F"},
        {"--move 1:2 game", "veltane-run: --move 1:2: expected F:X,Y with whole numbers"},
        {"--right-click x game", "veltane-run: --right-click x: the frame must be a whole number from 0"},
        {"--key 3:Hyper game", "veltane-run: --key 3:Hyper: not a key this driver presses"},
        {"--type 3 game", "veltane-run: --type 3: expected a frame number, a colon and more after it"},
        {"--colour red game", "veltane-run: --colour: unknown option"},
        {"--out", "veltane-run: --out: needs a value"},
        {"", "veltane-run: no game given"},
    };
    for (const Case &c : cases) {
        Outcome outcome = run(kDriver + " " + c.arguments, temp);
        EXPECT_EQ(outcome.status, 2) << c.arguments;
        EXPECT_EQ(outcome.output.rfind(std::string(c.message) + "\nusage: veltane-run", 0), 0u)
            << outcome.output;
    }
    Outcome help = run(kDriver + " --help", temp);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.output, "--quiet")) << help.output;
    EXPECT_TRUE(contains(help.output, "--foreign-saves refuse|load")) << help.output;
    Outcome wrong = run(kDriver + " --foreign-saves maybe game", temp);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(contains(wrong.output, "veltane-run: --foreign-saves maybe: expected refuse or load"))
        << wrong.output;
}

// A headless run has nobody to ask whether a save made elsewhere may load: by default it
// declines, and the game goes on as after a missing save; --foreign-saves load agrees.
TEST(HeadlessRun, RefusesForeignSavesUnlessTheCommandLineAgrees) {
    TempFolder temp;
    // Saves beside the game: the slot the first run writes is the one the later runs find.
    temp.write("game/system.ini", "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\n");
    temp.write("game/main.iet", "[var name=t.has system=file_exists file=slot.dat save=1]\n"
                                "[if estimate=$t.has]\n"
                                "[load file=slot.dat]\n"
                                "[print data=\"not loaded\"]\n"
                                "[stop]\n"
                                "[/if]\n"
                                "[var name=from data=the-save]\n"
                                "[save file=slot.dat]\n"
                                "[print data=$from]\n"
                                "[stop]\n");
    TempFolder elsewhere, here;
    const std::string game = " --text --frames 30 --out " + temp.osPath("last.png") + " " + temp.osPath("game") + " -fsr";
    Outcome made = run(kDriver + game, elsewhere);
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_TRUE(contains(made.output, "text: the-save")) << made.output;

    // Another installation (another player's data folder, so another key) finds the slot.
    for (const char *option : {"", "--foreign-saves refuse "}) {
        SCOPED_TRACE(option);
        Outcome refused = run(kDriver + " " + option + game.substr(1), here);
        EXPECT_EQ(refused.status, 0) << refused.output;
        EXPECT_TRUE(contains(refused.output, "text: not loaded")) << refused.output;
        EXPECT_TRUE(contains(refused.output, "answered no (--foreign-saves refuse)")) << refused.output;
        EXPECT_TRUE(contains(refused.output, "slot.dat: 別の環境のセーブデータの読み込みが許可されなかったため"))
            << refused.output;
    }
    Outcome loaded = run(kDriver + " --foreign-saves load" + game, here);
    EXPECT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_TRUE(contains(loaded.output, "text: the-save")) << loaded.output;
    EXPECT_FALSE(contains(loaded.output, "text: not loaded")) << loaded.output;
    EXPECT_TRUE(contains(loaded.output, "answered yes (--foreign-saves load)")) << loaded.output;
    EXPECT_TRUE(contains(loaded.output, "slot.dat: このセーブデータは別の環境で作られたか")) << loaded.output;
}

// A headless run has nobody to tell that a save was not written: the notice the player would
// see goes to the standard error stream, --quiet or not, once for each file in the run, and the
// game goes on.
TEST(HeadlessRun, PrintsTheNoticeOfASaveThatWasNotWritten) {
    TempFolder temp;
    // Saves beside the game, where a file stands in the place of the slot's folder.
    temp.write("game/system.ini", "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\n");
    temp.write("game/blocked", "not a folder");
    temp.write("game/main.iet", "[save file=blocked/slot.dat]\n[save file=blocked/slot.dat]\n"
                                "[print data=after]\n[stop]\n");
    Outcome outcome = run(kDriver + " --quiet --text --frames 3 --out " + temp.osPath("last.png") + " " +
                              temp.osPath("game") + " -fsr",
                          temp);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_TRUE(contains(outcome.output, "text: after")) << outcome.output;
    const std::string notice =
        "veltane-run: notice \"セーブエラー\": 次のセーブデータを書き込めませんでした。 "
        "ファイル名: 「blocked/slot.dat」 原因: その他のエラーです。 今の状態は";
    const size_t first = outcome.output.find(notice);
    EXPECT_NE(first, std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("veltane-run: notice", first + 1), std::string::npos) << outcome.output;
}

// Small games in folders: the driver runs each to the end and shows the engine's messages
// about it (unless told to be quiet). The software renderer starts fastest.
TEST(HeadlessRun, ShowsTheErrorLogOfRunawayAndDamagedGames) {
    const std::string ini = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\n";
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        const char *options;
        std::vector<std::string> shown;
    } cases[] = {
        {"misspelt tag",
         {{"main.iet", "[nosuchtag]\n[stop]\n"}},
         "",
         {"main.iet(1): [nosuchtag] 未知のタグ、または未定義のマクロです。"}},
        {"quiet", {{"main.iet", "[nosuchtag]\n[stop]\n"}}, "--quiet ", {}},
        {"self-calling macro",
         {{"macro.iet", "*again\n[again]\n"}, {"main.iet", "[again]\n"}},
         "",
         {"macro.iet(2): 呼び出しの深さが上限の 10000 段に達したため、スクリプトを停止しました。"}},
        {"jump loop",
         {{"main.iet", "*top\n[jump label=top]\n"}},
         "",
         {"main.iet(2): 1フレームに実行できるブロック数の上限 200000 に達しました。"}},
        {"truncated patch",
         {{"main.iet", "[stop]\n"}},
         "",
         {"パックファイルが壊れているため使用しません: ", "/game/root.pfs.001 ("}},
        {"width of zero",
         {{"system.ini", "[WINDOWS]\nWIDTH=0\nCHARSET=UTF-8\n"}, {"main.iet", "[stop]\n"}},
         "",
         {"system.ini の WIDTH の値 0 は画面の大きさに使えないため、既定値 800 を使います。"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        std::vector<veltane::PackWriterEntry> entries{{"system.ini", ini, ""}};
        for (const auto &file : c.files) {
            if (file.first == "system.ini")
                entries[0].data = file.second;
            else
                entries.push_back({file.first, file.second, ""});
        }
        std::filesystem::create_directories(temp.osPath("game"));
        ASSERT_FALSE(
            veltane::writePackArchive(temp.osPath("game/root.pfs"), entries, veltane::PackWriterOptions()));
        if (std::string(c.name) == "truncated patch") {
            ASSERT_FALSE(veltane::writePackArchive(temp.osPath("game/root.pfs.001"),
                                                   {{"main.iet", "[nosuchtag]\n[stop]\n", ""}},
                                                   veltane::PackWriterOptions()));
            std::filesystem::resize_file(temp.osPath("game/root.pfs.001"),
                                         std::filesystem::file_size(temp.osPath("game/root.pfs.001")) - 3);
        }
        Outcome outcome = run(kDriver + " --frames 1 " + c.options + "--out " + temp.osPath("last.png") +
                                  " " + temp.osPath("game") + " -fsr",
                              temp);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        for (const std::string &line : c.shown)
            EXPECT_TRUE(contains(outcome.output, line)) << outcome.output;
        if (c.shown.empty()) {
            EXPECT_FALSE(contains(outcome.output, "未知のタグ")) << outcome.output;
        }
        if (std::string(c.name) == "truncated patch") {
            // The main archive's main.iet ran, not the damaged patch's.
            EXPECT_FALSE(contains(outcome.output, "[nosuchtag]")) << outcome.output;
        }
    }
}
