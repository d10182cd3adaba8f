// The engine's own message box and yes/no question. A painter that the program installs lays
// the box out and paints it (the engine's fonts live on a floor above this one); the box runs
// a modal loop that reads the window system's events itself, so nothing a game's scripts do
// can answer it. It is drawn inside the game's window over its last frame, dimmed, when the
// owner names that window (with either renderer, windowed or full screen), and in a small
// window of its own, centred, before the game's window is shown.
#pragma once
#include "platform/Message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

union SDL_Event;

namespace veltane {
namespace platform {

// What a box shows. Strings are UTF-8.
struct DialogBoxContent {
    // Lines break at "\n" and wherever the box's width ends.
    std::string text;
    std::string caption;
    // The buttons' captions, left to right.
    std::vector<std::string> buttons;
    // The caption goes into a bar of the box's own: over the game's window no window manager
    // frames the box and shows its caption.
    bool captionBar = false;
};

// Where the parts of a laid-out box lie, in pixels from its top-left corner.
struct DialogBoxLayout {
    int32_t width = 0;
    int32_t height = 0;
    // Empty without a caption bar.
    WindowRect captionBar;
    // The text's lines: the first line's cells start at the top-left corner.
    WindowRect text;
    // The text as wrapped, one string a line (blank lines are empty strings).
    std::vector<std::string> lines;
    int32_t lineHeight = 0;
    // The pixel size the text's face was opened at.
    int32_t textSize = 0;
    // One rectangle a button, in the content's order.
    std::vector<WindowRect> buttons;
    // The face the text is drawn with (UTF-8 family name; empty when the painter does not say).
    std::string face;
    // The room was too small for the whole text: its end is cut off.
    bool cut = false;
};

// Lays out and paints boxes.
class IDialogBoxPainter {
public:
    virtual ~IDialogBoxPainter() = default;
    // Lays the content out to fit maxWidth x maxHeight pixels where it can, its buttons inside
    // that room whenever they fit in it at all (text that does not fit is cut off, and the
    // layout says so). True when it cannot lay anything out: no face to draw with.
    virtual bool layOut(const DialogBoxContent &content, int32_t maxWidth, int32_t maxHeight,
                        DialogBoxLayout &layout) = 0;
    // Paints a laid-out box, opaque, into rows of 32-bit B, G, R, A pixels of the layout's size
    // (pitch bytes apart). focused is the button that Enter and Space press, shown as such;
    // pressed is the button held down under the pointer (-1: none).
    virtual void paint(const DialogBoxContent &content, const DialogBoxLayout &layout, int32_t focused,
                       int32_t pressed, uint8_t *pixels, int32_t pitch) = 0;
};

class CDialogBox {
public:
    enum class Kind { Message, Question };
    // A question's buttons (はい, いいえ), and the message's one button (OK).
    static constexpr int32_t kYesButton = 0;
    static constexpr int32_t kNoButton = 1;

    explicit CDialogBox(std::shared_ptr<IDialogBoxPainter> painter);
    // Closes the box when it is open.
    ~CDialogBox();
    CDialogBox(const CDialogBox &) = delete;
    CDialogBox &operator=(const CDialogBox &) = delete;

    // Lays the box out and shows it: over the owner's window when the owner names a shown SDL
    // window of ours (a minimised one is restored) with room for the whole box, else in a
    // window of its own. A question's focus starts on No. The events that were waiting belong to the game: they are set aside
    // and go back to the queue when the box closes. True on failure: already open, the painter
    // has no face, or no window to show the box in.
    bool open(WindowHandle owner, Kind kind, const std::string &text, const std::string &caption);
    // Takes the events that arrived, waiting up to timeoutMs for the first when none is there,
    // and shows the box again when what it shows changed. Only keys and clicks in the box's
    // window answer it; a close of that window answers No (or closes the message), and when
    // that window is the game's, the close goes on to the game once the box is gone.
    void handleEvents(uint32_t timeoutMs);
    bool isOpen() const { return target != nullptr; }
    bool isAnswered() const { return answered; }
    // For a question: true when the player chose Yes.
    bool getAnswer() const { return answer; }
    // Takes the box away: the owner's window shows the game's frame again, whole (and shows
    // the next frame whole), or the box's own window goes. The events set aside go back to
    // the queue. Nothing when it is closed.
    void close();

    // Whether the box is drawn over the owner's window (else in a window of its own).
    bool isOverOwner() const { return overOwner; }
    // The SDL window the box is shown in and takes its events from (0 while closed).
    uint32_t getSdlWindowId() const;
    // Where the box lies in that window's client pixels.
    WindowRect getBoxRect() const;
    const DialogBoxLayout &getLayout() const { return layout; }
    int32_t getFocus() const { return focus; }
    int32_t getPressed() const { return pressed; }
    // How often the box has been shown (painted and put on the screen).
    uint64_t getShowCount() const { return showCount; }

    // Where the box is shown: a window of its own, or the owner's window over its last frame.
    class ITarget;

private:
    void handleEvent(SDL_Event &event);
    void handleKey(int32_t key, uint16_t modifiers, bool repeat);
    void handlePointer(int32_t x, int32_t y, int kind);
    // The button under a point of the box's window (-1: none).
    int32_t buttonAt(int32_t x, int32_t y) const;
    void press(int32_t button);
    void setFocus(int32_t button);
    // Lays the box out for the target's size and centres it there. True when the painter
    // cannot.
    bool place();
    void show();
    // Puts the events set aside (and those that came after the answer) back into the queue.
    void handBackEvents();

    std::shared_ptr<IDialogBoxPainter> painter;
    std::unique_ptr<ITarget> target;
    Kind kind = Kind::Message;
    DialogBoxContent content;
    DialogBoxLayout layout;
    int32_t boxX = 0;
    int32_t boxY = 0;
    bool overOwner = false;
    bool answered = false;
    bool answer = false;
    int32_t focus = 0;
    int32_t pressed = -1;
    // The button the primary mouse button went down on (-1: none).
    int32_t tracked = -1;
    bool showPending = false;
    uint64_t showCount = 0;
    // What the box took down and must see go up (scancodes, mouse buttons): any other release
    // belongs to a press the game saw.
    std::set<int32_t> keysDown;
    uint32_t buttonsDown = 0;
    // Events of the game, handed back when the box closes.
    std::vector<SDL_Event> setAside;
    bool restartTextInput = false;
    int previousCursor = 1;
};

// Tests: called each time a box has been shown (painted and put on the screen), so that a test
// can look at it and send the player's input for it. nullptr: none.
using DialogBoxShownHook = std::function<void(const CDialogBox &box)>;
void setDialogBoxShownHook(DialogBoxShownHook hook);

// Opens a box, runs it until the player answers (waiting for events between) and closes it.
// True when it could not open (see CDialogBox::open); else answer is the question's answer.
bool runDialogBox(std::shared_ptr<IDialogBoxPainter> painter, WindowHandle owner, CDialogBox::Kind kind,
                  const std::string &text, const std::string &caption, bool &answer);

} // namespace platform
} // namespace veltane
