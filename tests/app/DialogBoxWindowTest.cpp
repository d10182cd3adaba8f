// The engine's own question over the game's window (without a display), asked as a load asks
// it, in the box the engine installs, with either renderer: the frame shown once the box opens
// is the game's last frame, dimmed, with the box over it, its text in the engine's face whatever
// the game's default face is; keys move its focus and answer it; once it closes the window shows
// the game's frame whole again, and so does the next frame the game draws. The notice of a save
// that was not written is drawn the same way.
#include "app/MainWindow.h"
#include "app/VeltaneWindowLink.h"
#include "app/WinMain.h"
#include "common/TempFolder.h"
#include "language/ScriptBlock.h"
#include "platform/DialogBox.h"
#include "platform/FontLookup.h"
#include "platform/FramePresenter.h"
#include "platform/GpuDevice.h"
#include "platform/MessageBox.h"
#include "platform/SdlWindowBackend.h"
#include "platform/WindowSystem.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "trust/Question.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltane {
namespace {

constexpr uint32_t kGameColour = 0x336699;

// Runs the engine's start-up on the game folder and calls inspect once the window stands.
void startEngine(veltane::testing::TempFolder &game, const std::string &arguments,
                 const std::function<void(CMainWindow &)> &inspect) {
    platform::setWindowBackend(nullptr);
    EngineHooks hooks;
    hooks.modulePath = game.osPath("veltane");
    hooks.currentFolder = game.path();
    hooks.runLoop = inspect;
    EXPECT_EQ(WinMain(game.path() + arguments, platform::SW_SHOWNORMAL, hooks), 0);
    platform::resetWindowSystem();
}

// What the window shows (0xRRGGBB): the GPU device's screen, or the software window surface.
std::vector<uint32_t> shownPixels(SDL_Window *window, int &width, int &height) {
    std::vector<uint32_t> pixels;
    if (platform::GpuDevice *device = platform::findGpuDevice(window)) {
        width = device->getScreenWidth();
        height = device->getScreenHeight();
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        device->readFramebuffer(0, width, height, reinterpret_cast<uint8_t *>(pixels.data()), width * 4);
    } else if (SDL_Surface *screen = SDL_GetWindowSurface(window)) {
        width = screen->w;
        height = screen->h;
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        SDL_ConvertPixels(width, height, screen->format->format, screen->pixels, screen->pitch,
                          SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4);
    }
    for (uint32_t &pixel : pixels)
        pixel &= 0xFFFFFFu;
    return pixels;
}

int countOf(const std::vector<uint32_t> &pixels, int width, const platform::WindowRect &r, uint32_t colour) {
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            count += pixels[static_cast<size_t>(y) * width + x] == colour;
    return count;
}

// Pixels of dark text.
int darkIn(const std::vector<uint32_t> &pixels, int width, const platform::WindowRect &r) {
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            count += (p & 0xFF) < 0x60 && (p >> 8 & 0xFF) < 0x60 && (p >> 16 & 0xFF) < 0x60;
        }
    return count;
}

TEST(DialogBoxWindow, TheQuestionShowsOverTheDimmedGameAndTheGameComesBackWhole) {
    for (const char *arguments : {" -fsr", ""}) {
        SCOPED_TRACE(*arguments ? "software renderer" : "GPU renderer");
        veltane::testing::TempFolder game;
        game.write("system.ini", "[WINDOWS]\nWIDTH=480\nHEIGHT=360\nCHARSET=UTF-8\nBOOT=main.iet\n");
        game.write("main.iet", "[fontdefault face=IPAPGothic size=22 color=FFFFFF]\n"
                               "[lyc id=bg width=480 height=360 color=336699]\n[flip]\n[stop]\n");
        bool inspected = false;
        startEngine(game, arguments, [&](CMainWindow &window) {
            inspected = true;
            for (int i = 0; i < 3; ++i) {
                window.update();
                window.draw();
            }
            SDL_Window *sdl = platform::sdlWindowFromHandle(window.getHandle());
            ASSERT_NE(sdl, nullptr);
            EXPECT_EQ(platform::findGpuDevice(sdl) == nullptr, *arguments != 0);
            int width = 0, height = 0;
            const std::vector<uint32_t> before = shownPixels(sdl, width, height);
            ASSERT_EQ(width, 480);
            ASSERT_EQ(countOf(before, width, platform::WindowRect{0, 0, width, height}, kGameColour),
                      width * height);

            // The question as a load asks it, in the box the engine installs, answered by keys
            // sent each time the box shows. Its face is the engine's, not the game's default face
            // (which a foreign state restores and a marked block may set).
            int shows = 0;
            platform::setBoxesShownWithoutDisplay(true);
            platform::setDialogBoxShownHook([&](const platform::CDialogBox &box) {
                ++shows;
                ASSERT_TRUE(box.isOverOwner());
                const platform::WindowRect at = box.getBoxRect();
                const platform::DialogBoxLayout &layout = box.getLayout();
                auto inWindow = [&](const platform::WindowRect &r) {
                    return platform::WindowRect{at.left + r.left, at.top + r.top, at.left + r.right,
                                                at.top + r.bottom};
                };
                const std::vector<uint32_t> shown = shownPixels(sdl, width, height);
                const platform::WindowRect yes = inWindow(layout.buttons[0]), no = inWindow(layout.buttons[1]);
                SDL_Event key{};
                key.type = SDL_KEYDOWN;
                key.key.windowID = box.getSdlWindowId();
                if (shows == 1) {
                    EXPECT_EQ(layout.face, findJapaneseFamily());
                    EXPECT_NE(layout.face, "IPAPGothic");
                    const uint32_t dimmed = (kGameColour >> 1) & 0x7F7F7F;
                    const int outside = width * height - at.width() * at.height();
                    EXPECT_EQ(countOf(shown, width, platform::WindowRect{0, 0, width, height}, dimmed), outside)
                        << "the game around the box, dimmed";
                    EXPECT_GT(countOf(shown, width, inWindow(layout.captionBar), 0x3A5A80),
                              layout.captionBar.width() * 4);
                    EXPECT_GT(countOf(shown, width, inWindow(layout.captionBar), 0xFFFFFF), 20) << "the caption";
                    EXPECT_GT(darkIn(shown, width, inWindow(layout.text)), 200) << "the text";
                    EXPECT_EQ(countOf(shown, width, yes, 0x0078D7), 0);
                    EXPECT_GT(countOf(shown, width, no, 0x0078D7), 0) << "the focus starts on No";
                    key.key.keysym.sym = SDLK_TAB;
                } else {
                    EXPECT_GT(countOf(shown, width, yes, 0x0078D7), 0) << "Tab moved the focus to Yes";
                    EXPECT_EQ(countOf(shown, width, no, 0x0078D7), 0);
                    key.key.keysym.sym = shows == 2 ? SDLK_RETURN : SDLK_ESCAPE;
                }
                SDL_PushEvent(&key);
            });
            const bool yes = trust::askToLoadForeign(window.getHandle(), {"saveg.dat"}, 2, false);
            platform::setDialogBoxShownHook(nullptr);
            platform::setBoxesShownWithoutDisplay(false);
            EXPECT_TRUE(yes);
            EXPECT_EQ(shows, 2);

            EXPECT_EQ(shownPixels(sdl, width, height), before) << "the game's frame, whole";
            ASSERT_NE(SDL_GetWindowData(sdl, platform::kWindowExposedKey), nullptr);
            window.update();
            window.draw();
            EXPECT_EQ(SDL_GetWindowData(sdl, platform::kWindowExposedKey), nullptr)
                << "the next frame was presented whole";
            EXPECT_EQ(shownPixels(sdl, width, height), before);
        });
        EXPECT_TRUE(inspected);
    }
}

// The notice of a save of the game's own that was not written, shown as the game saves: over the
// game's window, the game around it dimmed, its caption in the bar and its text in the engine's
// face (the files and the reason), its one button focused; Enter closes it and the game's frame
// comes back whole. The autosave the closing window writes, when it fails, is told over the
// window before it goes.
TEST(DialogBoxWindow, TheNoticeOfASaveThatFailedShowsOverTheDimmedGame) {
    for (const char *arguments : {" -fsr", ""}) {
        SCOPED_TRACE(*arguments ? "software renderer" : "GPU renderer");
        veltane::testing::TempFolder game;
        game.write("system.ini", "[WINDOWS]\nWIDTH=480\nHEIGHT=360\nCHARSET=UTF-8\nBOOT=main.iet\n");
        game.write("main.iet", "[autosave allow=1]\n[lyc id=bg width=480 height=360 color=336699]\n[flip]\n"
                               "[stop]\n");
        bool inspected = false;
        startEngine(game, arguments, [&](CMainWindow &window) {
            inspected = true;
            for (int i = 0; i < 3; ++i) {
                window.update();
                window.draw();
            }
            SDL_Window *sdl = platform::sdlWindowFromHandle(window.getHandle());
            ASSERT_NE(sdl, nullptr);
            int width = 0, height = 0;
            const std::vector<uint32_t> before = shownPixels(sdl, width, height);
            ASSERT_EQ(countOf(before, width, platform::WindowRect{0, 0, width, height}, kGameColour),
                      width * height);
            auto *link = dynamic_cast<CVeltaneWindowLink *>(window.getInterpreter());
            ASSERT_NE(link, nullptr);
            CVeltane &veltane = link->getVeltane();
            // The disk is full.
            veltane.saveData->writeHook = [](FILE *, const uint8_t *, size_t) {
                errno = ENOSPC;
                return true;
            };

            // Each time the box shows: what it says, then Enter, which closes it.
            std::vector<std::string> texts;
            platform::setBoxesShownWithoutDisplay(true);
            platform::setDialogBoxShownHook([&](const platform::CDialogBox &box) {
                ASSERT_TRUE(box.isOverOwner());
                const platform::WindowRect at = box.getBoxRect();
                const platform::DialogBoxLayout &layout = box.getLayout();
                auto inWindow = [&](const platform::WindowRect &r) {
                    return platform::WindowRect{at.left + r.left, at.top + r.top, at.left + r.right,
                                                at.top + r.bottom};
                };
                std::string text;
                for (const std::string &line : layout.lines)
                    text += line;
                texts.push_back(text);
                ASSERT_EQ(layout.buttons.size(), 1u);
                EXPECT_FALSE(layout.cut);
                EXPECT_EQ(layout.face, findJapaneseFamily());
                const std::vector<uint32_t> shown = shownPixels(sdl, width, height);
                if (texts.size() == 1) {
                    const uint32_t dimmed = (kGameColour >> 1) & 0x7F7F7F;
                    const int outside = width * height - at.width() * at.height();
                    EXPECT_EQ(countOf(shown, width, platform::WindowRect{0, 0, width, height}, dimmed),
                              outside)
                        << "the game around the box, dimmed";
                    EXPECT_GT(countOf(shown, width, inWindow(layout.captionBar), 0x3A5A80),
                              layout.captionBar.width() * 4);
                    EXPECT_GT(countOf(shown, width, inWindow(layout.captionBar), 0xFFFFFF), 20)
                        << "the caption";
                    EXPECT_GT(darkIn(shown, width, inWindow(layout.text)), 200) << "the text";
                }
                EXPECT_GT(countOf(shown, width, inWindow(layout.buttons[0]), 0x0078D7), 0)
                    << "OK has the focus";
                SDL_Event key{};
                key.type = SDL_KEYDOWN;
                key.key.windowID = box.getSdlWindowId();
                key.key.keysym.sym = SDLK_RETURN;
                SDL_PushEvent(&key);
            });
            CScriptBlock save("save");
            save.attributes = {{"file", "slot1.dat"}};
            veltane.dispatchTag(false, save);
            ASSERT_EQ(texts.size(), 1u) << "one notice for the slot and the global files";
            for (const char *part :
                 {"「slot1.dat」", "「saveg.dat」", "「system.dat」", "ディスクの空き容量が足りません。"})
                EXPECT_NE(texts[0].find(part), std::string::npos) << part << "\n" << texts[0];

            EXPECT_EQ(shownPixels(sdl, width, height), before) << "the game's frame, whole";
            window.update();
            window.draw();
            EXPECT_EQ(shownPixels(sdl, width, height), before);

            // The window closes: its autosave fails and is told before the window goes.
            platform::sendMessage(window.getHandle(), platform::WM_DESTROY, 0, 0);
            platform::setDialogBoxShownHook(nullptr);
            platform::setBoxesShownWithoutDisplay(false);
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_NE(texts[1].find("「autosave.dat」"), std::string::npos) << texts[1];
            EXPECT_EQ(texts[1].find("「saveg.dat」"), std::string::npos) << "told once in the run";
        });
        EXPECT_TRUE(inspected);
    }
}

} // namespace
} // namespace veltane
