// The one question that only the player answers: whether saves made elsewhere may be loaded.
// Its text, and its seam: the program that runs the engine (the headless driver, tests) may
// answer in the player's place; nothing a game's scripts or Lua do can reach it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Message.h"

namespace veltane {
namespace trust {

// Asks, over the owner's window (windowed or full screen; NullWindow before there is one),
// whether the saves named (file names in the engine's encoding of the charset) may be loaded;
// startUp adds what a No does to the start-up files ("saveg.dat", "system.dat"). No is the
// default answer (Enter, Escape, an engine without a display); Yes takes the player's deliberate
// act (the focus on Yes and Enter or Space, or a click on it). True for Yes.
bool askToLoadForeign(platform::WindowHandle owner, const std::vector<std::string> &engineNames, int charset,
                      bool startUp);

// The question's text (UTF-8): the engine's warning first, then each name on a line of its own
// (nameForQuestion), then the question. plain: in English ASCII, for the system's box.
std::string questionText(const std::vector<std::string> &engineNames, int charset, bool startUp, bool plain);

// A file name as the question shows it: on one line, quoted (in corner brackets; plain: in double
// quotes, in ASCII), control and format characters and bytes that start no character as escapes
// (\n, \x1B, \u202E), a name too wide for the box cut in its middle with an ellipsis.
std::string nameForQuestion(const std::string &engineName, int charset, bool plain = false);

// The player's time on the question so far in this process, in milliseconds (wrapping): the
// time askToLoadForeign waited for the answer, and the engine's other boxes that wait for the
// player (the notice of a save that failed, SaveFailureNotice.h), on the engine's clock or in
// real time, whichever moved further. Budgets of calls that asked it leave that time out.
uint32_t questionWaitMs();
// Runs wait, which waits for the player at one of the engine's boxes, and adds the time it took
// to questionWaitMs.
void countPlayerWait(const std::function<void()> &wait);

// Answers every question instead of the player (nullptr asks the player again). Only the
// program that runs the engine sets it: the headless driver from its command line, and tests.
using QuestionHook = std::function<bool(const std::string &text, const std::string &caption)>;
void setQuestionHook(QuestionHook hook);

} // namespace trust
} // namespace veltane
