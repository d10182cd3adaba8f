// The one question that only the player answers: whether saves made elsewhere may be loaded.
// Its text, and its seam: the program that runs the engine (the headless driver, tests) may
// answer in the player's place; nothing a game's scripts or Lua do can reach it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Message.h"

namespace veltane {
namespace trust {

// Asks, over the owner's window (windowed or full screen; NullWindow before there is one),
// whether the saves named (UTF-8, each quoted for the text) may be loaded; startUp adds what a
// No does to the start-up files ("saveg.dat", "system.dat"). No is the default answer (Enter,
// Escape, an engine without a display). True for Yes.
bool askToLoadForeign(platform::WindowHandle owner, const std::string &names, bool startUp);

// The player's time on the question so far in this process, in milliseconds (wrapping): the
// time askToLoadForeign waited for the answer, on the engine's clock or in real time, whichever
// moved further. Budgets of calls that asked it leave that time out.
uint32_t questionWaitMs();

// A file name as the question names it: in UTF-8, in corner brackets.
std::string quotedForQuestion(const std::string &engineName, int charset);

// Answers every question instead of the player (nullptr asks the player again). Only the
// program that runs the engine sets it: the headless driver from its command line, and tests.
using QuestionHook = std::function<bool(const std::string &text, const std::string &caption)>;
void setQuestionHook(QuestionHook hook);

} // namespace trust
} // namespace veltane
