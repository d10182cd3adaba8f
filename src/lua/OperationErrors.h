// The errors that reach Lua from inside an operation of the engine object.
#pragma once

namespace veltane {

// Lets a Lua error that unwinds through an operation of the engine object (a refusal met in a
// walk of a table the caller gave, the time budget's error, an error of Lua code the operation
// called) reach the Lua code that called the operation with its own value: luabind's frame
// would raise "Unknown C++ exception" in its place. Once for the process; later calls do nothing.
void keepLuaErrorsThroughOperations();

} // namespace veltane
