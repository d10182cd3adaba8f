// Settings, global files and keys: what a save from elsewhere restores of the engine's settings,
// what the global files bring, and a key that cannot serve.
#include "save/UntrustedSaveSupport.h"

namespace veltane::test {
namespace {

using namespace untrusted;


// The settings' debug mode and level hold after a foreign load; the player's own save brings
// its own back.
TEST_F(UntrustedSave, AForeignSaveKeepsTheSettingsDebugMode) {
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.runFrame();
        other.veltane().debugMode = 2;
        other.veltane().debugLevel = 3;
        other.dispatchText("[save file=slot.dat]");
    }
    struct Case {
        const char *what;
        bool own;
        int32_t mode, level; // after the load; the settings say 1 and 1
    };
    // In this order: from the second row on, the engines belong to another installation.
    const Case cases[] = {
        {"the player's own save brings its own back", true, 2, 3},
        {"a foreign save leaves the settings' own", false, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.own)
            becomeAnotherInstallation();
        CVeltaneHarness player(folders);
        CDynamicVariables::instance().setInt("ini.DebugMode", 1);
        CDynamicVariables::instance().setInt("ini.DebugLevel", 1);
        ::testing::internal::CaptureStderr();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        player.runFrame();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(player.saves().lastRestoreForeign, !c.own);
        EXPECT_EQ(player.veltane().debugMode, c.mode);
        EXPECT_EQ(player.veltane().debugLevel, c.level);
    }
}


// "saveg.dat" brings back read marks and "g." variables, "system.dat" "s." variables, whoever
// signed them; any other name in them is dropped with a warning. The signed files are signed as
// the engine signed them before it kept the game's identity in the save folder (for the game
// folder's name): the first start that keeps one takes that identity, and they stay the
// player's own.
TEST_F(UntrustedSave, GlobalAndSystemSavesBringOnlyTheirOwnVariables) {
    for (bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "signed" : "unsigned");
        fs::remove(folders.save + "/" + trust::CSaveTrust::GAME_ID_FILE);
        // The player's own key, as the engine will find it.
        platform::InstallationKey key{};
        const platform::InstallationKeyResult found =
            platform::loadInstallationKey(folders.playerData, true, key);
        ASSERT_TRUE(found == platform::InstallationKeyResult::Made ||
                    found == platform::InstallationKeyResult::Read);
        const auto write = [&](const char *name, uint8_t kind, uint32_t field,
                               const std::map<std::string, std::string> &variables) {
            CSerializer serializer;
            if (kind == SAVE_KIND_GLOBAL)
                savefields::writeIndexSetMap(
                    serializer, std::map<std::string, std::unordered_set<int32_t>>{{"main.iet", {0}}}, 1);
            serializer.writeStringMap(variables, field);
            std::shared_ptr<CMemory> stream = serializer.finish();
            std::vector<uint8_t> bytes;
            ASSERT_FALSE(
                encodeSaveContainer(kind, stream->getData(), static_cast<size_t>(stream->getSize()), bytes));
            if (sign) {
                // For this game (named by its folder) and the file's role.
                const trust::SaveSignedFor signedFor{fs::path(folders.game).filename().string(), trust::saveRoleOfName(name)};
                ASSERT_FALSE(trust::signSaveBytes(bytes, key, signedFor));
            }
            folders.writeSave(name, std::string(bytes.begin(), bytes.end()));
        };
        write("saveg.dat", SAVE_KIND_GLOBAL, 2, {{"g.kept", "1"}, {"plain", "2"}, {"s.volume", "3"}});
        write("system.dat", SAVE_KIND_SYSTEM, 1, {{"s.kept", "4"}, {"g.cleared", "5"}, {"other", "6"}});

        CVeltaneHarness player(folders);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n"));
        const std::string variables = player.dumpVariables();
        for (const char *kept : {"g.kept=1\n", "s.kept=4\n"})
            EXPECT_NE(variables.find(kept), std::string::npos) << kept;
        for (const char *dropped : {"plain=", "s.volume=", "g.cleared=", "other="})
            EXPECT_EQ(variables.find(dropped), std::string::npos) << dropped;
        EXPECT_EQ(player.veltane().readMarks["main.iet"].count(0), 1u);
        const std::vector<std::string> log = player.takeLogLines();
        for (const char *warning : {"saveg.dat: 変数 plain は g. で始まらないため、読み込みませんでした。",
                                    "saveg.dat: 変数 s.volume は g. で始まらないため",
                                    "system.dat: 変数 g.cleared は s. で始まらないため",
                                    "system.dat: 変数 other は s. で始まらないため"})
            EXPECT_TRUE(contains(log, warning)) << warning;
        EXPECT_EQ(contains(log, std::string("saveg.dat") + kFromElsewhere), !sign);
    }
}


// A key file that cannot serve (too short, readable by others, a link to a good key or to
// nothing) is never used in silence: reported once and left as it is, it signs nothing, saves
// are written unsigned and every save, the engine's own included, loads as foreign.
TEST_F(UntrustedSave, AKeyThatCannotServeIsReportedAndNotUsed) {
    const std::string good(32, 'g');
    const std::string elsewhere = folders.game + "/keys";
    fs::create_directories(elsewhere);
    writeFile(elsewhere + "/good.key", good);
    fs::permissions(elsewhere + "/good.key", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    const struct {
        const char *what;
        std::function<void(const std::string &keyFile)> make;
        const char *reason;
    } cases[] = {
        {"too short", [](const std::string &keyFile) { writeFile(keyFile, "short"); },
         "32バイトのファイルではありません"},
        {"0644",
         [&](const std::string &keyFile) {
             writeFile(keyFile, good);
             fs::permissions(keyFile, fs::perms(0644), fs::perm_options::replace);
         },
         "所有者以外にもアクセス権があるか、所有者が別のアカウントです"},
        {"a dangling link",
         [&](const std::string &keyFile) { fs::create_symlink(elsewhere + "/none.key", keyFile); },
         "シンボリックリンクです"},
        {"a link to a good key",
         [&](const std::string &keyFile) { fs::create_symlink(elsewhere + "/good.key", keyFile); },
         "シンボリックリンクです"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folders.playerData);
        fs::remove(folders.save + "/slot.dat");
        fs::create_directories(folders.playerData);
        const std::string keyFile = folders.playerData + "/installation.key";
        c.make(keyFile);
        const fs::file_status before = fs::symlink_status(keyFile);
        const std::string bytesBefore = readFile(keyFile);
        CVeltaneHarness player(folders);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n"));
        player.runFrame();
        player.dispatchText("[save file=slot.dat]");
        player.dispatchText("[load file=slot.dat]");
        player.dispatchText("[save file=slot.dat]");
        EXPECT_TRUE(player.saves().lastRestoreForeign);
        const std::string saved = folders.readSave("slot.dat");
        ASSERT_GT(saved.size(), trust::SAVE_SIGNATURE_BYTES);
        EXPECT_NE(saved.substr(saved.size() - trust::SAVE_SIGNATURE_BYTES, 4), "VSIG");
        const std::vector<std::string> log = player.takeLogLines();
        const std::string reported = std::string("を使えません(") + c.reason + ")";
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string &line) {
                                    return line.find("インストールキー ") != std::string::npos &&
                                           line.find(reported) != std::string::npos;
                                }),
                  1);
        EXPECT_TRUE(contains(log, std::string("slot.dat") + kFromElsewhere));
        EXPECT_EQ(fs::symlink_status(keyFile).type(), before.type());
        EXPECT_EQ(readFile(keyFile), bytesBefore);
        EXPECT_FALSE(fs::exists(elsewhere + "/none.key"));
        EXPECT_EQ(readFile(elsewhere + "/good.key"), good);
    }
}


// A foreign font face that names a file outside the game is refused where the tag runs: a pipe
// there does not hold the engine before its first frame, and a plain file of the player's is
// not opened.
TEST_F(UntrustedSave, AForeignFontFaceOutsideTheGameIsNotOpened) {
    struct Case {
        const char *what;
        const char *attribute;
        bool pipe;
    };
    const Case cases[] = {
        {"a pipe as the face", "face", true},
        {"a plain file as the face", "face", false},
        {"a plain file as the ruby's face", "rubyface", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        COutside outside;
        const std::string face = outside.folder + "/font";
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(face.c_str(), 0600), 0);
        } else {
            writeFile(face, "the player's own file");
        }
        {
            CVeltaneHarness other(game);
            ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
            other.runFrame();
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            other.veltane().caret.queue.push_back(block("font", {{c.attribute, face}}));
            other.veltane().caret.queue.push_back(block("print", {{"data", "abc"}}));
            other.veltane().caret.queue.push_back(block("ruby", {{"text", "def"}}));
            other.veltane().caret.queue.push_back(block("print", {{"data", "g"}}));
            other.veltane().caret.queue.push_back(block("/ruby", {}));
            other.dispatchText("[save file=slot.dat]");
        }
        game.playerData = game.game + "/the-player";
        COpenWatch watch(outside.folder);
        CVeltaneHarness player(game);
        logFromTheStart();
        {
            const ::veltane::testing::Watchdog watchdog("the first frames after a foreign load",
                                                        std::chrono::seconds(60));
            ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
            for (int frame = 0; frame < 5; ++frame)
                player.runFrame();
        }
        EXPECT_TRUE(player.saves().lastRestoreForeign);
        EXPECT_EQ(player.getString("after"), "1");
        EXPECT_TRUE(contains(player.takeLogLines(), refusal(std::string("[font ") + c.attribute + "=\"" + face)));
        EXPECT_EQ(watch.opened().count("font"), 0u);
    }
}


// A foreign save's settings that name files, which no tag judges when they are used: a name
// outside the game is left out at the load with a warning, and the file is never opened, not
// when the game prints, shows the avoid picture or replays the back log. A back-log voice
// played again is refused as its tag would be.
TEST_F(UntrustedSave, AForeignSavesSettingsOpenNoFileOutsideTheGame) {
    const auto fontWith = [](const char *field, const std::string &name) {
        CFontProperty font;
        (std::string(field) == "face" ? font.face : font.rubyFace) = name;
        return font;
    };
    const auto printed = [](std::vector<CScriptBlock> before) {
        before.push_back(block("print", {{"data", "a page"}}));
        return before;
    };
    struct Case {
        const char *what;
        // The other installation's state, changed before it saves; file is outside the game.
        std::function<void(CVeltaneHarness &, const std::string &file)> edit;
        // What the player's game does after the load.
        std::function<void(CVeltaneHarness &)> use;
        // What the log says ("" for a refused tag, which says "[seplay ").
        std::string warning;
    };
    const auto print = [](CVeltaneHarness &h) { h.dispatchText("[fontinit][print data=abc][rt]"); };
    const auto showBackLog = [](CVeltaneHarness &h) {
        CBackLog &log = *h.veltane().backLog;
        auto page = std::dynamic_pointer_cast<CLinkableTextLayer>(
            log.getPageTemplate() ? log.getPageTemplate()->clone(true) : nullptr);
        for (size_t i = 0; page && i < log.getBlockLists().size(); ++i)
            log.replayPage(log.getFontStacks()[i], log.getBlockLists()[i], true, page);
    };
    const Case cases[] = {
        {"the default font",
         [&](CVeltaneHarness &h, const std::string &file) { *h.veltane().defaultFont = fontWith("face", file); },
         print, "face="},
        {"a window's font stack at the start of its page",
         [&](CVeltaneHarness &h, const std::string &file) {
             h.saves().pageFontStacks[h.veltane().currentMessageLayer] = {fontWith("face", file)};
         },
         print, "face="},
        {"a back-log page's fonts",
         [&](CVeltaneHarness &h, const std::string &file) {
             h.veltane().backLog->addPage(nullptr, {fontWith("rubyface", file)}, printed({}), true, "");
         },
         showBackLog, "rubyface="},
        {"a back-log page's font block",
         [&](CVeltaneHarness &h, const std::string &file) {
             h.veltane().backLog->addPage(nullptr, {CFontProperty()},
                                          printed({block("font", {{"face", file}, {"size", "20"}})}), true, "");
         },
         showBackLog, "face="},
        {"a back-log page's font block, its ruby face",
         [&](CVeltaneHarness &h, const std::string &file) {
             h.veltane().backLog->addPage(nullptr, {CFontProperty()},
                                          printed({block("font", {{"rubyface", file}, {"size", "20"}})}),
                                          true, "");
         },
         showBackLog, "rubyface="},
        {"the avoid picture",
         [](CVeltaneHarness &h, const std::string &file) { h.veltane().avoidImage = file; },
         [](CVeltaneHarness &h) {
             h.veltane().setAvoid(true);
             h.runFrame();
             h.veltane().setAvoid(false);
         },
         "avoid file="},
        {"a back-log voice played again",
         [&](CVeltaneHarness &h, const std::string &file) {
             h.veltane().backLog->addPage(
                 nullptr, {CFontProperty()},
                 printed({block("voice", {{"id", "voice"}, {"file", file}}), block("/voice", {})}), true, "");
         },
         [](CVeltaneHarness &h) {
             CBackLog &log = *h.veltane().backLog;
             for (const std::vector<CScriptBlock> &blocks : log.getBlockLists())
                 for (const CScriptBlock &voice : blocks)
                     if (voice.name == "voice")
                         log.onVoiceLinkClick(voice, nullptr);
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        COutside outside;
        const std::string file = outside.folder + "/players.dat";
        writeFile(file, "the player's own file");
        {
            CVeltaneHarness other(game);
            ASSERT_FALSE(other.boot("[backlog allow=1]\n[stop]\n"));
            other.runFrame();
            c.edit(other, file);
            other.dispatchText("[save file=slot.dat]");
        }
        game.playerData = game.game + "/the-player";
        COpenWatch watch(outside.folder);
        CVeltaneHarness player(game);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        player.runFrame();
        ASSERT_TRUE(player.saves().lastRestoreForeign);
        c.use(player);
        player.runFrame();

        const std::vector<std::string> log = player.takeLogLines();
        if (c.warning.empty())
            EXPECT_TRUE(contains(log, refusal("[seplay file=\"" + file)));
        else
            EXPECT_TRUE(contains(log, "別の環境のセーブデータにある " + c.warning + file +
                                          " は、ゲームの外のファイルを指すため使いませんでした。"));
        EXPECT_EQ(watch.opened().count("players.dat"), 0u);
        // No setting the save brought names the file any more.
        CVeltane &v = player.veltane();
        const auto names = [&file](const std::string &text) { return text.find(file) != std::string::npos; };
        EXPECT_FALSE(names(v.avoidImage));
        std::vector<const CFontProperty *> fonts = {v.defaultFont.get()};
        for (const auto *stacks : {&v.fontStacks, &player.saves().pageFontStacks})
            for (const auto &[name, stack] : *stacks)
                for (const CFontProperty &font : stack)
                    fonts.push_back(&font);
        for (const CBackLog::FontStack &stack : v.backLog->getFontStacks())
            for (const CFontProperty &font : stack)
                fonts.push_back(&font);
        for (const CFontProperty *font : fonts)
            EXPECT_FALSE(names(font->face) || names(font->rubyFace));
        for (const std::vector<CScriptBlock> &blocks : v.backLog->getBlockLists())
            for (const CScriptBlock &recorded : blocks)
                for (const char *attribute : {"face", "rubyface"})
                    EXPECT_FALSE(recorded.attributes.count(attribute) && names(recorded.attributes.at(attribute)));
    }
}

} // namespace
} // namespace veltane::test
