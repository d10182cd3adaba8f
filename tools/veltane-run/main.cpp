// veltane-run: runs a game without a display for a bounded number of frames, clicking at a
// steady pace (and, when asked, moving the pointer, holding the button, right-clicking,
// pressing keys and typing text at given frames), and writes the last frame to a PNG file and,
// when asked, what it played to a WAVE file. It
// uses the engine's own start-up, main window and frame loop; only the input, the clock and
// the audio device (a null device mixed in step with the clock) are scripted, so a run is the
// same every time.
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "app/VeltaneWindowLink.h"
#include "app/WinMain.h"
#include "display/GraphicsRenderer.h"
#include "display/Surface.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/InputSampler.h"
#include "platform/Message.h"
#include "platform/MessageBox.h"
#include "trust/Question.h"
#include "trust/SaveFailureNotice.h"
#include "platform/NullAudioDevice.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/Utf8Text.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

using namespace veltane;

namespace {

// Receives stdout for --help and stderr alongside a bad-argument report.
void usage(FILE *out) {
    std::fprintf(
        out, "usage: veltane-run [--frames N] [--click-every K] [--out FILE.png] [--move F:X,Y]...\n"
             "                   [--hold F:G]... [--right-click F]... [--key F:KEY]... [--type F:TEXT]...\n"
             "                   [--shot F:FILE.png]... [--audio-out FILE.wav] [--text] [--quiet]\n"
             "                   [--foreign-saves refuse|load]\n"
             "                   GAME [ARGUMENT...]\n"
             "  --frames N       frames to run (default 600)\n"
             "  --click-every K  click at the pointer every K frames (default 60; 0: never)\n"
             "  --out FILE.png   where the last frame goes (default last-frame.png)\n"
             "  --move F:X,Y     from frame F on the pointer is at (X, Y) in the window's client\n"
             "                   area; until the first move it rests in the window's middle\n"
             "  --hold F:G       hold the primary button down from frame F, release it at frame G\n"
             "  --right-click F  press the secondary button at the pointer in frame F (released in\n"
             "                   the next frame)\n"
             "  --key F:KEY      press a key in frame F (released in the next frame): Enter,\n"
             "                   Escape, Tab, Backspace, Delete, Space, Left, Right, Up, Down,\n"
             "                   Home, End, PageUp or PageDown\n"
             "  --type F:TEXT    type the text (UTF-8) in frame F, one character after another\n"
             "  --shot F:FILE    also write the frame drawn in frame F to FILE (a PNG)\n"
             "  --audio-out FILE write everything the game played over the whole run to FILE\n"
             "                   (16-bit stereo WAVE at 44100 Hz, in step with the frames)\n"
             "  --text           print each text a message window lays out: \"text WINDOW: TEXT\"\n"
             "  --quiet          do not show the engine's error log\n"
             "  --foreign-saves refuse|load\n"
             "                   what to answer when the engine asks whether a save that this\n"
             "                   installation did not sign may be loaded (there is nobody to ask):\n"
             "                   refuse (the default) declines, as a player's No: the save is not\n"
             "                   read; load agrees, and the save loads marked as from elsewhere\n"
             "The engine's log of errors and warnings goes to the standard error stream, as with\n"
             "DEBUG_MODE=1 and DEBUG_LEVEL=1 in system.ini (a game's own higher level holds).\n"
             "A notice the engine shows the player (a save that could not be written) goes there\n"
             "too, on one line: veltane-run: notice \"CAPTION\": TEXT\n"
             "Prints \"first-frame\" when the first frame was drawn, and at the end the window's\n"
             "title as \"title: TITLE\" and the PNG's path.\n");
}

// Reports a bad argument with the reason, then the usage; the exit status of a bad argument.
int badArgument(const std::string &argument, const std::string &why) {
    std::fprintf(stderr, "veltane-run: %s: %s\n", argument.c_str(), why.c_str());
    usage(stderr);
    return 2;
}

// Reads a whole decimal number within [low, high]; true on failure.
bool parseNumber(const char *text, long low, long high, int &value) {
    char *end = nullptr;
    // Cleared first so that an out-of-range value (ERANGE from strtol) counts as a failure. Empty
    // text and trailing characters fail too, e.g. "12x".
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || parsed < low || parsed > high)
        return true;
    value = static_cast<int>(parsed);
    return false;
}

// The real sampler with the mouse buttons, the keys, the cursor and the focus scripted.
class ScriptedInput : public platform::IInputSampler {
public:
    // Keeps a reference to the sampler it replaces, so that sampler must outlive this one.
    explicit ScriptedInput(platform::IInputSampler &real) : real(real) {}
    // Key and button state comes only from the down array that the frame loop fills. Codes outside
    // 0-255 always read as up.
    bool isKeyDown(int code) override { return code >= 0 && code < 256 && down[code]; }
    bool areMouseButtonsSwapped() override { return false; }
    // Reports the scripted position for any window and never fails, so the engine sees the pointer
    // wherever the run puts it.
    bool getCursorClientPosition(platform::WindowId, int32_t &x, int32_t &y) override {
        x = cursorX;
        y = cursorY;
        return true;
    }
    // Only the client size is delegated to the wrapped sampler.
    bool getClientSize(platform::WindowId window, int32_t &width, int32_t &height) override {
        return real.getClientSize(window, width, height);
    }
    // Stays 0 until the run loop sets it to the main window, which from then on counts as focused.
    platform::WindowId getForegroundWindow() override { return foreground; }
    void warpCursor(platform::WindowId, int32_t x, int32_t y) override {
        cursorX = x;
        cursorY = y;
    }
    // A scripted run reports no controller and no touch device.
    bool openController() override { return false; }
    void closeController() override {}
    bool readController(platform::ControllerState &) override { return false; }
    bool hasTouchDevice() override { return false; }

    platform::IInputSampler &real;
    // Indexed by virtual-key code, mouse buttons included (VK_LBUTTON, VK_RBUTTON), so keys and
    // buttons share one state table.
    bool down[256] = {};
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    platform::WindowId foreground = 0;
};

// Writes an 8-bit RGB PNG from packed pixels with blue in the low byte and red in bits 16-23;
// alpha is dropped. For example, 0xFF102030 becomes R 0x10, G 0x20, B 0x30. Returns true on
// success, unlike this file's parsers.
bool writePng(const std::string &path, int32_t width, int32_t height, const std::vector<uint32_t> &bgra) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    // Everything with a destructor exists before the jump point of libpng's error handling.
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp. The destroy call accepts null structs,
    // so the same cleanup serves both a failed creation and later errors.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Pixels are row-major: (x, y) sits at y * width + x, and the vector must hold width *
            // height of them.
            uint32_t p = bgra[static_cast<size_t>(y) * width + x];
            row[x * 3 + 0] = static_cast<png_byte>(p >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data can still fail to reach the file at close, so the result of fclose decides
    // success.
    return std::fclose(out) == 0;
}

// Scripted pointer input and extra captures, each at a frame number.
struct PointerMove {
    int frame;
    int32_t x, y;
};
struct ButtonHold {
    // from is the first held frame and to is the first released one: 10 and 20 hold the button
    // through frames 10 to 19.
    int from, to;
};
struct FrameShot {
    int frame;
    std::string path;
};
// A key or the secondary mouse button pressed in a frame and released in the next.
struct KeyPress {
    int frame;
    // The code also indexes ScriptedInput::down, so it must stay below 256.
    uint32_t code; // virtual-key code
};
struct TypedText {
    int frame;
    std::string text;
};

// The keys --key names, by their virtual-key codes.
const struct {
    const char *name;
    uint32_t code;
} kKeyNames[] = {
    {"Enter", platform::VK_RETURN},   {"Escape", platform::VK_ESCAPE}, {"Tab", platform::VK_TAB},
    {"Backspace", platform::VK_BACK}, {"Delete", platform::VK_DELETE}, {"Space", platform::VK_SPACE},
    {"Left", platform::VK_LEFT},      {"Right", platform::VK_RIGHT},   {"Up", platform::VK_UP},
    {"Down", platform::VK_DOWN},      {"Home", platform::VK_HOME},     {"End", platform::VK_END},
    {"PageUp", platform::VK_PRIOR},   {"PageDown", platform::VK_NEXT},
};

// The virtual-key code of a key name (letter case aside); 0 for none.
uint32_t keyCode(const std::string &name) {
    // The search is case-insensitive, so "enter" and "ENTER" both give VK_RETURN.
    for (const auto &key : kKeyNames)
        if (strcasecmp(key.name, name.c_str()) == 0)
            return key.code;
    return 0;
}

// Reads "F:rest" into the frame number and the text after the colon; true on failure.
bool splitFrame(const char *text, int &frame, std::string &rest) {
    const char *colon = std::strchr(text, ':');
    // Rejects a missing colon and an empty frame number such as ":Enter".
    if (!colon || colon == text)
        return true;
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    // The digits must end exactly at the colon, so "3x:Enter" fails. Frames run from 0 to
    // 100000000.
    if (end != colon || value < 0 || value > 100000000)
        return true;
    frame = static_cast<int>(value);
    rest = colon + 1;
    // An empty remainder fails: "30:" is rejected, while "30:Enter" gives frame 30 and "Enter".
    return rest.empty();
}

// Reads a point "X,Y"; true on failure.
bool parsePoint(const std::string &text, int32_t &x, int32_t &y) {
    char *end = nullptr;
    // "-5,120" gives x -5 and y 120. Each coordinate must lie within plus or minus 100000, and
    // nothing may follow the second.
    long a = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ',')
        return true;
    const char *next = end + 1;
    long b = std::strtol(next, &end, 10);
    if (end == next || *end != '\0' || a < -100000 || a > 100000 || b < -100000 || b > 100000)
        return true;
    x = static_cast<int32_t>(a);
    y = static_cast<int32_t>(b);
    return false;
}

} // namespace

// Reads back the stage's last frame as rows of B, G, R, A pixels. True on failure.
bool captureStageFrame(CMainWindow &window, int32_t &width, int32_t &height, std::vector<uint32_t> &pixels) {
    // Capture works only when the interpreter is a CVeltaneWindowLink that has a stage; in any
    // other case it fails.
    auto *link = dynamic_cast<CVeltaneWindowLink *>(window.getInterpreter());
    if (!link || !link->getVeltane().stage)
        return true;
    CStage &stage = *link->getVeltane().stage;
    // A fresh surface that the renderer fills with its current screen.
    std::shared_ptr<ISurface> frame = makeSurface();
    stage.getRenderer()->captureScreen(frame);
    width = frame->getWidth();
    height = frame->getHeight();
    // An empty or alpha-only surface has no colour to save.
    if (width <= 0 || height <= 0 || frame->getFormat() == SURFACE_ALPHA8)
        return true;
    // Zero-filled, width times height, indexed as y * width + x.
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = frame->getLine(y);
        if (!row)
            return true;
        // Reads four bytes per pixel. The first three go into bits 0, 8 and 16 and alpha is set
        // opaque, which is the layout writePng reads back as RGB.
        for (int32_t x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                (static_cast<uint32_t>(row[x * 4]) | static_cast<uint32_t>(row[x * 4 + 1]) << 8 |
                 static_cast<uint32_t>(row[x * 4 + 2]) << 16 | 0xFF000000u);
    }
    return false;
}

int main(int argc, char **argv) {
    adoptUserLocale(); // as the engine starts
    int frames = 600;
    int clickEvery = 60;
    std::string outPath = "last-frame.png";
    std::string audioPath;
    std::vector<PointerMove> moves;
    std::vector<ButtonHold> holds;
    std::vector<FrameShot> shots;
    std::vector<KeyPress> presses;
    std::vector<TypedText> typing;
    bool quiet = false;
    bool showText = false;
    bool loadForeignSaves = false;
    // Options must come before GAME. The loop stops at the first argument not starting with "--",
    // and everything from there on goes to the engine.
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
        std::string option = argv[first];
        if (option == "--help") {
            usage(stdout);
            return 0;
        }
        if (option == "--quiet") {
            quiet = true;
            continue;
        }
        if (option == "--text") {
            showText = true;
            continue;
        }
        // Each of these options takes its value from the next argument.
        const bool known = option == "--frames" || option == "--click-every" || option == "--out" ||
                           option == "--move" || option == "--hold" || option == "--shot" ||
                           option == "--audio-out" || option == "--right-click" || option == "--key" ||
                           option == "--type" || option == "--foreign-saves";
        if (!known)
            return badArgument(option, "unknown option");
        if (first + 1 >= argc)
            return badArgument(option, "needs a value");
        const char *value = argv[++first];
        if (option == "--frames") {
            if (parseNumber(value, 1, 100000000, frames))
                return badArgument(option + " " + value,
                                   "the number of frames must be a whole number from 1");
        } else if (option == "--click-every") {
            if (parseNumber(value, 0, 100000000, clickEvery))
                return badArgument(option + " " + value, "the click interval must be a whole number from 0");
        } else if (option == "--out") {
            outPath = value;
        } else if (option == "--audio-out") {
            audioPath = value;
        } else if (option == "--foreign-saves") {
            const std::string answer = value;
            if (answer != "refuse" && answer != "load")
                return badArgument(option + " " + value, "expected refuse or load");
            loadForeignSaves = answer == "load";
        } else if (option == "--right-click") {
            int frame = 0;
            if (parseNumber(value, 0, 100000000, frame))
                return badArgument(option + " " + value, "the frame must be a whole number from 0");
            // A right click is stored as a KeyPress of VK_RBUTTON, so it shares the one-frame
            // press and release of --key.
            presses.push_back({frame, platform::VK_RBUTTON});
        } else {
            int frame = 0;
            std::string rest;
            if (splitFrame(value, frame, rest))
                return badArgument(option + " " + value,
                                   "expected a frame number, a colon and more after it");
            if (option == "--move") {
                PointerMove move{frame, 0, 0};
                if (parsePoint(rest, move.x, move.y))
                    return badArgument(option + " " + value, "expected F:X,Y with whole numbers");
                moves.push_back(move);
            } else if (option == "--hold") {
                int to = 0;
                // The lower bound frame + 1 makes G later than F: "--hold 10:20" passes, while
                // "--hold 10:10" fails.
                if (parseNumber(rest.c_str(), frame + 1L, 100000000, to))
                    return badArgument(option + " " + value, "expected F:G with G after F");
                holds.push_back({frame, to});
            } else if (option == "--key") {
                // Unknown names map to 0 and are refused.
                const uint32_t code = keyCode(rest);
                if (code == 0)
                    return badArgument(option + " " + value, "not a key this driver presses");
                presses.push_back({frame, code});
            } else if (option == "--type") {
                // Only the first colon splits the value, so the text itself may contain colons.
                typing.push_back({frame, rest});
            } else {
                // The only option left for this branch is --shot.
                shots.push_back({frame, rest});
            }
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "veltane-run: no game given\n");
        usage(stderr);
        return 2;
    }
    // With overwrite flag 0, an SDL driver already chosen in the environment is kept.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Nobody sits at a headless run: the command line answers the engine's questions.
    trust::setQuestionHook([loadForeignSaves](const std::string &, const std::string &caption) {
        std::fprintf(stderr, "veltane-run: question \"%s\" answered %s (--foreign-saves %s)\n", caption.c_str(),
                     loadForeignSaves ? "yes" : "no", loadForeignSaves ? "load" : "refuse");
        return loadForeignSaves;
    });
    // Nor anyone to read the engine's notices: the game maker sees them here, each on one line.
    trust::setSaveFailureNoticeHook([](const std::string &text, const std::string &caption) {
        std::string line;
        // Splits the text at newlines, drops empty pieces and joins the rest with single spaces,
        // so "Cannot save.\n\nDisk full" becomes "Cannot save. Disk full". Empty text gives an
        // empty line.
        for (size_t start = 0; start <= text.size();) {
            const size_t end = std::min(text.find('\n', start), text.size());
            if (end > start)
                line += (line.empty() ? "" : " ") + text.substr(start, end - start);
            start = end + 1;
        }
        std::fprintf(stderr, "veltane-run: notice \"%s\": %s\n", caption.c_str(), line.c_str());
        std::fflush(stderr);
    });

    // The engine's clock runs in whole frames of virtual time: the pacer's waits advance it
    // instead of sleeping, so the run is as fast as the machine allows and always the same.
    platform::setTestTimeMs(1000);
    // Sounds play into a null device that mixes the virtual time of each frame.
    auto audio =
        std::make_shared<platform::CNullAudioDevice>(44100, platform::CNullAudioDevice::Timing::FollowClock);
    // Mixed output is kept only when a WAVE file was asked for.
    audio->setCapture(!audioPath.empty());
    platform::setAudioDevice(audio);
    // Wraps the sampler that was in place, which still answers client-size queries. input lives on
    // this stack and is uninstalled after WinMain returns.
    ScriptedInput input(platform::getInputSampler());
    platform::setInputSampler(&input);

    // The engine sees the program name, GAME and its arguments, but none of this driver's options.
    std::vector<const char *> engineArguments{argv[0]};
    for (int i = first; i < argc; ++i)
        engineArguments.push_back(argv[i]);

    // Set only after the final PNG is written; a run that ends without it exits with status 1.
    bool captured = false;
    EngineHooks hooks;
    // Handed to WinMain as the loop to run with the main window.
    hooks.runLoop = [&](CMainWindow &window) {
        CFps &fps = window.getFps();
        fps.setSleepFunction([](uint32_t ms) { platform::advanceTestTimeMs(ms); });
        platform::WindowHandle handle = window.getHandle();
        platform::WindowRect client = platform::getClientRect(handle);
        // The pointer starts in the middle of the client area, e.g. 400,300 for an 800 by 600
        // area, until a --move changes it.
        input.cursorX = client.width() / 2;
        input.cursorY = client.height() / 2;
        input.foreground = handle;
        if (showText) {
            if (auto *link = dynamic_cast<CVeltaneWindowLink *>(window.getInterpreter())) {
                CVeltane &veltane = link->getVeltane();
                // Installed only when the stage link exists. The layer name and the text are
                // converted from the script's encoding as each is printed.
                veltane.textObserver = [&veltane](const std::string &layer, const std::string &text) {
                    const int code = veltane.scriptEncoding;
                    // The first message window has the empty name.
                    std::printf("text%s%s: %s\n", layer.empty() ? "" : " ",
                                platform::engineToUtf8(layer, code).c_str(),
                                platform::engineToUtf8(text, code).c_str());
                    std::fflush(stdout);
                };
            }
        }
        bool drawnOnce = false;
        // Each frame posts its scripted input, dispatches the queued messages, advances the clock
        // and the audio, then updates, draws and takes any shots. So input scripted for frame F is
        // handled before frame F's update.
        for (int frame = 0; frame < frames; ++frame) {
            for (const PointerMove &move : moves) {
                if (move.frame != frame)
                    continue;
                input.cursorX = move.x;
                input.cursorY = move.y;
                // MK_LBUTTON is set while the primary button is held, so a move during a --hold
                // reads as a drag.
                platform::postMessage(handle, platform::WM_MOUSEMOVE,
                                      input.down[platform::VK_LBUTTON] ? platform::MK_LBUTTON : 0,
                                      platform::makeLParam(input.cursorX, input.cursorY));
            }
            // With K = 60 a click lands in frames 60, 120 and so on, never in frame 0, and lasts
            // one frame. With K = 1 the button goes down at frame 1 and stays down.
            bool clicking = clickEvery > 0 && frame > 0 && frame % clickEvery == 0;
            for (const ButtonHold &hold : holds)
                clicking = clicking || (frame >= hold.from && frame < hold.to);
            const platform::LParam where = platform::makeLParam(input.cursorX, input.cursorY);
            // Messages go out only when the state changes, so clicks that overlap a hold add
            // nothing.
            if (clicking != input.down[platform::VK_LBUTTON]) {
                platform::postMessage(handle, clicking ? platform::WM_LBUTTONDOWN : platform::WM_LBUTTONUP,
                                      clicking ? platform::MK_LBUTTON : 0, where);
                input.down[platform::VK_LBUTTON] = clicking;
            }
            // Presses last one frame: what went down in the last frame comes up now.
            for (const KeyPress &press : presses) {
                if (press.frame != frame && press.frame + 1 != frame)
                    continue;
                const bool pressing = press.frame == frame;
                // A key already in the wanted state posts nothing, so two presses of the same key
                // in the same frame give a single key-down.
                if (pressing == input.down[press.code])
                    continue;
                input.down[press.code] = pressing;
                // The secondary button posts mouse messages at the pointer. Every other code posts
                // key messages with the code as wParam.
                if (press.code == platform::VK_RBUTTON)
                    platform::postMessage(handle,
                                          pressing ? platform::WM_RBUTTONDOWN : platform::WM_RBUTTONUP,
                                          pressing ? platform::MK_RBUTTON : 0, where);
                else
                    platform::postMessage(handle, pressing ? platform::WM_KEYDOWN : platform::WM_KEYUP,
                                          press.code, pressing ? 1 : (1u | 3u << 30));
            }
            // Typed text arrives as the platform's text input brings it: a character a message,
            // its UTF-8 bytes beside it.
            for (const TypedText &typed : typing) {
                if (typed.frame != frame)
                    continue;
                for (size_t pos = 0; pos < typed.text.size();) {
                    const size_t start = pos;
                    platform::Message character;
                    character.window = handle;
                    character.id = platform::WM_CHAR;
                    // decodeUtf8 moves pos past one character, so the substring from start holds
                    // just that character's bytes.
                    character.wParam = decodeUtf8(typed.text, pos);
                    character.lParam = 1;
                    character.text = typed.text.substr(start, pos - start);
                    platform::postMessage(std::move(character));
                }
            }
            platform::Message message;
            bool quit = false;
            // Drains the queue. A quit message ends the frames early, and the frame last drawn is
            // still captured below.
            while (platform::peekMessage(message, false)) {
                if (!platform::getMessage(message)) {
                    quit = true;
                    break;
                }
                platform::translateMessage(message);
                platform::dispatchMessage(message);
            }
            if (quit)
                break;
            fps.waitNextFrame();
            // Once the clock has moved for this frame, the audio device mixes up to it, keeping
            // the sound in step with the frames.
            audio->advanceToClock();
            window.update();
            // A frame may skip its draw; first-frame is printed once, at the first real draw.
            if (!fps.isSkipDraw()) {
                window.draw();
                if (!drawnOnce) {
                    drawnOnce = true;
                    std::printf("first-frame\n");
                    std::fflush(stdout);
                }
            }
            // Shots are taken after this frame's draw; when the draw was skipped they show what
            // the renderer drew last.
            for (const FrameShot &shot : shots) {
                if (shot.frame != frame)
                    continue;
                int32_t width = 0, height = 0;
                std::vector<uint32_t> pixels;
                if (captureStageFrame(window, width, height, pixels) ||
                    !writePng(shot.path, width, height, pixels))
                    std::fprintf(stderr, "veltane-run: cannot write the frame %d to %s\n", frame,
                                 shot.path.c_str());
            }
        }
        // The frame as the stage's renderer last drew it, whichever renderer that is.
        int32_t width = 0, height = 0;
        std::vector<uint32_t> pixels;
        // A failure returns early and leaves captured false, so main exits with 1.
        if (captureStageFrame(window, width, height, pixels)) {
            std::fprintf(stderr, "veltane-run: the window has no frame to capture\n");
            return;
        }
        if (!writePng(outPath, width, height, pixels)) {
            std::fprintf(stderr, "veltane-run: cannot write %s\n", outPath.c_str());
            return;
        }
        // The title is printed only once the PNG exists.
        std::printf("title: %s\n", platform::getWindowText(handle).c_str());
        captured = true;
    };
    if (!quiet) {
        // The error log on the standard error stream, whatever the game's own settings ask for.
        hooks.adjustSettings = [](CDynamicVariables &variables) {
            variables.setInt("ini.DebugMode", 1);
            // The level is at least 1: a game's 3 stays 3, and its 0 becomes 1.
            variables.setInt("ini.DebugLevel", std::max(1, variables.getInt("ini.DebugLevel")));
        };
    }
    // Runs the whole engine, from start-up to shutdown, with the hooks. Its status is held back
    // until the audio has been saved.
    const int status =
        WinMain(buildCommandLine(static_cast<int>(engineArguments.size()), engineArguments.data()),
                platform::SW_SHOWNORMAL, hooks);
    // Uninstalls the scripted sampler before it goes out of scope. Then the audio still owed up to
    // the clock is mixed before the device is detached.
    platform::setInputSampler(nullptr);
    audio->advanceToClock();
    platform::setAudioDevice(nullptr);
    platform::clearTestTimeMs();
    // The WAVE file is written even when the engine failed. writeWaveFile returns true on failure,
    // and that exit 1 takes precedence over the engine's status.
    if (!audioPath.empty() &&
        platform::writeWaveFile(audioPath, audio->getCaptured(), audio->getOutputRate())) {
        std::fprintf(stderr, "veltane-run: cannot write %s\n", audioPath.c_str());
        return 1;
    }
    // A nonzero engine status takes precedence over a missing capture.
    if (status != 0)
        return status;
    if (!captured)
        return 1;
    // The PNG's path, printed last on success.
    std::printf("%s\n", outPath.c_str());
    return 0;
}
