// The notice that tells the player a save of the game's own was not written: the log alone says
// nothing to a player, who would quit thinking the game kept the progress. Drawn as the question
// about saves from elsewhere is (the engine's own box over the game's window, in its own face),
// and like the question it has a seam for the program that runs the engine: the headless driver
// and tests see the notice there instead of a box. Nothing a game's scripts or Lua do reaches it.
//
// It is modal, as the question is: the engine's box reads the window system's events itself and
// sets the game's aside, so no click or key meant for the game dismisses it unread, and the game
// goes on the moment the player closes it. It holds the game no longer than the player takes:
// a file is named once in a running game (a failing disk meets no box at every click wait), the
// files of one save are named in one box, nothing a foreign session writes is told
// (CSaveTrust::mayTellFailedWrite), nothing waits where nobody could see it (without a display
// the notice goes to the standard error stream), and the time the player spends on it is left
// out of every budget as the question's is (questionWaitMs).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/Message.h"
#include "resource/SaveFolder.h"

namespace veltane {
namespace trust {

// A file that was not written, and why (DiskFull, ReadOnly, NoPermission; any other refusal
// is told as another error).
struct FailedSave {
    std::string engineName; // in the engine's encoding of the charset
    SaveFolderRefusal reason = SaveFolderRefusal::Failed;
};

// The notice's text (UTF-8): that the files were not written, each name as the question shows a
// name (nameForQuestion) on a line of its own followed by its reason, what the player still has,
// and that these files are not named again in this run.
std::string saveFailureNoticeText(const std::vector<FailedSave> &files, int charset);

// The notice's caption.
extern const char *const kSaveFailureNoticeCaption;

// Shows the notice about files (one box for all of them: the files of one save) over the
// owner's window (windowed or full screen; NullWindow before there is one) and waits until the
// player closes it. Whether they are to be told is the caller's question
// (CSaveTrust::mayTellFailedWrite).
void tellSaveFailed(platform::WindowHandle owner, const std::vector<FailedSave> &files, int charset);

// Takes every notice instead of the player (nullptr shows them again). Only the program that runs
// the engine sets it: the headless driver, which prints it, and tests.
using SaveFailureNoticeHook = std::function<void(const std::string &text, const std::string &caption)>;
void setSaveFailureNoticeHook(SaveFailureNoticeHook hook);

} // namespace trust
} // namespace veltane
