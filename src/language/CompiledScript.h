// Reader of the compiled script form: "VSB", one free byte, a zero byte, then a record
// count and block and label records. Written by an outside tool; only read here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "language/ScriptBlock.h"

namespace veltane {

// True when the data starts with "VSB" and byte 4 is 0; other data is scenario text.
bool isCompiledScript(const char *data, size_t size);

// Appends the blocks of a compiled script (data and size cover the whole file) and sets
// each label to the number of blocks appended before it. The reader stops at the end of
// the data: a record that does not fit in the bytes left is dropped with everything after
// it, and nothing is allocated beyond what the data can hold.
void readCompiledScript(const char *data, size_t size, std::vector<std::unique_ptr<CScriptBlock>> &blocks,
                        std::unordered_map<std::string, int32_t> &labels);

} // namespace veltane
