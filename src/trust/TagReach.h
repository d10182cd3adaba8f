// What a tag may do, as the tag table says it (a column of its own), and the judgement of a
// marked block (one that a save from elsewhere brought, or that runs on its behalf) by it.
#pragma once
#include <cstdint>
#include <string>

#include "language/ScriptBlock.h"

namespace veltane {
namespace trust {

class CSaveTrust;

// The reach of a tag: the tag table's column.
enum class TagReach : uint8_t {
    // Acts inside the game alone: layers, text, message windows, sound, video, variables,
    // flow, reactions (what they run is judged when it runs), the game's window and input.
    Inside,
    // The var tag: inside the game, but its queries about files (system=file_exists, ...)
    // look at any file of the player's.
    InsideButFileQueries,
    // Writes a slot save below the save folder (save).
    WritesSave,
    // Writes a picture below the save folder (lysave, savess).
    WritesPicture,
    // Reaches the player's files, the network, the save server, the system's programs, native
    // code or its store, or runs text as tags or code.
    Outside,
};

// Whether an attribute names a file that the tag opens: file, file0, file1..., ...mask, rule,
// ..._path, and the font faces face and rubyface (a font file of that name when there is one).
bool isFileAttribute(const std::string &attribute);

// Whether a marked block of a tag of that reach may run, its attribute values worked out:
// only a tag that acts inside the game, whose file attributes every one may be read by a
// marked block (mayMarkedRead), and, for one that writes, whose file is one a marked block may
// write (CSaveTrust::mayMarkedWrite; one without a file writes nothing). Tags not in the table
// are macros, which run in a marked frame and are not judged here.
bool mayMarkedRun(TagReach reach, const CScriptBlock &block, CSaveTrust &trust, int charset);

// The name below the save folder that a block of a tag of that reach writes: its `file`, with
// ".png" added for a picture whose name has no extension; "" for a tag that writes none, or
// a block without a file. Once a marked block that writes ran, the dispatcher hands this name
// to CSaveTrust::rememberMarkedWrite.
std::string markedWriteName(TagReach reach, const CScriptBlock &block);

} // namespace trust
} // namespace veltane
