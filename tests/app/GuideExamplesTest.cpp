// The example games of the game maker's guide stay true: every indented block of
// docs/making-a-game.md whose first line names a file ("; story/main.iet", "-- story/hook.lua")
// is a file of that example game (a name without a folder goes into every example), each
// game runs through the headless driver, and none may report anything on the error log or
// end without a message window having shown text. Sounds, pictures and font files that the
// examples name are the maker's own; the test puts small stand-ins in their place.
#include "common/ChildProcess.h"
#include "common/SoundFixtures.h"
#include "common/TempFolder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using veltane::testing::startProgram;
using veltane::testing::waitForExit;
using Game = std::map<std::string, std::string>; // file name -> text
using Games = std::map<std::string, Game>;       // folder -> files

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The indented blocks of a Markdown text (lines of four blanks after a blank line), each
// without its indent.
std::vector<std::vector<std::string>> indentedBlocks(const std::string &markdown) {
    std::vector<std::vector<std::string>> blocks;
    std::istringstream lines(markdown);
    bool previousBlank = true, inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        const bool indented = line.compare(0, 4, "    ") == 0;
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        if (indented && (inBlock || previousBlank)) {
            if (!inBlock)
                blocks.emplace_back();
            inBlock = true;
            blocks.back().push_back(line.substr(4));
        } else if (!(blank && inBlock)) {
            inBlock = false;
        } else {
            blocks.back().push_back(""); // a blank line inside a block
        }
        previousBlank = blank;
    }
    for (auto &block : blocks)
        while (!block.empty() && block.back().empty())
            block.pop_back();
    return blocks;
}

// The example games of a guide: blocks whose first line is a comment that names a file,
// optionally followed by a colon and a description.
Games exampleGames(const std::string &markdown) {
    static const std::regex header(R"(^(;|--) ([A-Za-z0-9_-]+/)?([A-Za-z0-9_.-]+\.(iet|ini|lua))([: ].*)?$)");
    Games games;
    Game shared;
    for (const auto &block : indentedBlocks(markdown)) {
        std::smatch match;
        if (block.empty() || !std::regex_match(block[0], match, header))
            continue;
        std::string text;
        for (const std::string &line : block)
            text += line + "\n";
        if (match[2].length() == 0) {
            shared[match[3]] = text;
        } else {
            const std::string folder = match[2].str().substr(0, match[2].length() - 1);
            games[folder][match[3]] = text;
        }
    }
    for (auto &[folder, files] : games)
        for (const auto &[name, text] : shared)
            files.emplace(name, text);
    return games;
}

// Files the scenarios of a game name that it does not hold: sounds of the sound tags (a name
// without an extension is found as NAME.wav), PNG pictures and font files.
std::set<std::string> missingAssets(const Game &game) {
    static const std::regex sound(
        R"(\[(splay|sfadein|sxfade|seplay|sefadein|voice)\b[^\]]*?\bfile=([^\s\]]+))");
    static const std::regex picture(R"(\bfile=([^\s\]]+\.png)\b)");
    static const std::regex font(R"(\bface=([^\s\]]+\.ttf)\b)");
    std::set<std::string> names;
    for (const auto &[file, text] : game) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), sound); it != std::sregex_iterator();
             ++it) {
            std::string name = (*it)[2];
            names.insert(name.find('.') == std::string::npos ? name + ".wav" : name);
        }
        for (const std::regex *pattern : {&picture, &font})
            for (auto it = std::sregex_iterator(text.begin(), text.end(), *pattern);
                 it != std::sregex_iterator(); ++it)
                names.insert((*it)[1]);
    }
    for (const auto &[file, text] : game)
        names.erase(file);
    return names;
}

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A small stand-in for an asset; false when its kind is unknown.
bool writeStandIn(const std::string &path, const std::string &name) {
    using namespace veltane::test;
    std::string bytes;
    if (endsWith(name, ".wav")) {
        bytes = makeWave(pcmBytes(sineFrames(11025, 1, 22050, 440, 0.3)), 1, 22050, 16);
    } else if (endsWith(name, ".ogg")) {
        bytes = makeVorbis(sineFrames(22050, 1, 22050, 330, 0.3), 1, 22050);
    } else if (endsWith(name, ".ttf")) {
        bytes = readFile("/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf");
    } else if (endsWith(name, ".png")) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 64;
        image.height = 48;
        image.format = PNG_FORMAT_RGB;
        const std::vector<uint8_t> pixels(64 * 48 * 3, 0x80);
        return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
    }
    if (bytes.empty())
        return false;
    std::ofstream(path, std::ios::binary) << bytes;
    return true;
}

TEST(GuideExamples, BlocksThatNameAFileMakeTheGamesAndSharedFilesJoinEach) {
    const std::string guide = "Text.\n\n"
                              "    ; system.ini (in every example)\n"
                              "    [WINDOWS]\n\n"
                              "More text.\n\n"
                              "    ; one/main.iet: the first\n"
                              "    Hello\n"
                              "\n"
                              "    [exit]\n"
                              "\n"
                              "Its hook:\n\n"
                              "    -- one/hook.lua\n"
                              "    x = 1\n\n"
                              "And another game:\n\n"
                              "    ; two/main.iet\n"
                              "    [exit]\n\n"
                              "Run it:\n\n"
                              "    build/release/veltane mygame\n\n"
                              "Not an example:\n\n"
                              "    ; not a file name\n"
                              "    [exit]\n";
    const Games games = exampleGames(guide);
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games.at("one").at("main.iet"), "; one/main.iet: the first\nHello\n\n[exit]\n");
    EXPECT_EQ(games.at("one").at("hook.lua"), "-- one/hook.lua\nx = 1\n");
    EXPECT_EQ(games.at("one").at("system.ini"), "; system.ini (in every example)\n[WINDOWS]\n");
    EXPECT_EQ(games.at("two").size(), 2u);

    const Game game{{"main.iet", "[splay file=theme time=10][voice id=v file=hana.ogg]\n"
                                 "[lyc id=bg file=bg.png][font face=story.ttf][seplay file=door.wav]"},
                    {"door.wav", ""}};
    EXPECT_EQ(missingAssets(game), (std::set<std::string>{"theme.wav", "hana.ogg", "bg.png", "story.ttf"}));
}

// Every example game of the guide runs through the headless driver (all at once, each in a
// folder of its own with its save files), reports nothing on the error log and shows text.
// The software renderer draws them: what is checked does not depend on the renderer, and it
// is the quicker one here.
TEST(GuideExamples, EveryExampleGameRunsWithoutErrorsAndShowsText) {
    veltane::testing::TempFolder temp;
    const Games games = exampleGames(readFile(std::string(VELTANE_SOURCE_DIR) + "/docs/making-a-game.md"));
    ASSERT_GE(games.size(), 5u) << "the guide's example games were not found";
    std::map<std::string, pid_t> runs;
    for (const auto &[folder, files] : games) {
        for (const auto &[name, text] : files)
            temp.write(folder + "/" + name, text);
        for (const std::string &asset : missingAssets(files))
            ASSERT_TRUE(writeStandIn(temp.osPath(folder + "/" + asset), asset)) << folder << ": " << asset;
        runs[folder] = startProgram(
            {std::string(VELTANE_BINARY_DIR) + "/veltane-run", "--text", "--frames", "300", "--out",
             temp.osPath(folder + ".png"), temp.osPath(folder), "-fsr"},
            {"XDG_DATA_HOME=" + temp.path(), "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"},
            temp.osPath(folder + ".out"), temp.osPath(folder + ".err"));
    }
    for (const auto &[folder, pid] : runs) {
        const int status = waitForExit(pid);
        const std::string errors = readFile(temp.osPath(folder + ".err"));
        const std::string output = readFile(temp.osPath(folder + ".out"));
        EXPECT_EQ(status, 0) << folder << "\n" << errors;
        EXPECT_EQ(errors, "") << folder;
        EXPECT_TRUE(output.rfind("text", 0) == 0 || output.find("\ntext") != std::string::npos)
            << folder << " showed no text:\n"
            << output;
    }
}

} // namespace
