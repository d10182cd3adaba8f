// UTF-8 text by whole characters: the steps of an edit caret, the code points glyphs are drawn
// from, and the cleaning of text that arrives from outside (typed, composed or given by a
// scenario), so that everything kept is well-formed UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltane {

// The offset of the character after the one that starts at pos (the size at the end).
size_t nextUtf8Boundary(const std::string &text, size_t pos);
// The offset of the character before pos (0 at the start).
size_t previousUtf8Boundary(const std::string &text, size_t pos);
// The character at pos, moving pos past it; a byte that starts no well-formed character reads
// as U+FFFD and is passed alone. pos must lie before the end.
uint32_t decodeUtf8(const std::string &text, size_t &pos);
// The bytes of a code point; U+FFFD for a surrogate or a number beyond U+10FFFF.
std::string encodeUtf8(uint32_t code);
// The text with each byte that starts no well-formed character replaced by U+FFFD.
std::string sanitizeUtf8(const std::string &text);

} // namespace veltane
