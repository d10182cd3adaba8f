// The player's global values: the variables that the global save ("saveg.dat") and the system
// save ("system.dat") keep from run to run and sign as the player's own, which marked code (run
// for a save from elsewhere) may neither set nor erase.
#pragma once
#include <string>

namespace veltane {
namespace trust {

// Whether marked code may write the variable name of the interpreter's store: set it, or with
// erasing, erase it (an erase takes the variable of that name, else every one below
// name + "."). Never a "g." variable (the global save) or an "s." variable (the system save),
// nor an erase that reaches them: the empty name (every variable but the "s." ones), "g" and
// "s". Everything else is the game's session, which a save brings and takes along.
bool mayMarkedWriteVariable(const std::string &name, bool erasing);

} // namespace trust
} // namespace veltane
