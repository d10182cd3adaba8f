// What one marked block may cost. The frame's budget (MarkedBudget.h) only decides whether the
// next marked block starts; a single block runs to its end. So the work a block does may not
// grow with a length, a number or a repetition that a save from elsewhere chooses: its
// attributes, its expressions and the work of its tag (every var operation on text) stay
// within these bounds, and a marked block that would pass one does not run, or its operation
// makes nothing. The game's own blocks are not bounded here.
#pragma once
#include <cstdint>

namespace veltane {
namespace trust {

// The account of one block's work, one for each marked block (the dispatcher's), kept from
// the block's attributes to the end of its tag. What it promises:
// - A marked block may work through at most kMarkedTextBytes of text: its attributes as it
//   carries them (names and values, literal or not), the values its expressions give (copied
//   into the block), the operands they combine or compare, the names they build, a value read
//   again as an expression ("$$"), and what its tag's operations read and make (a var
//   operation's input and output: what a conversion reads and gives, what implode joins,
//   what explode splits into, the pattern a search prepares, a data value and its copy).
//   Once the sum would pass it, spendText answers false and the block is over its bound.
// - A marked block may make at most kMarkedArrayElements elements of an array at once
//   (explode's pieces).
// - A block of the game's own is never over a bound: its work is the game's to choose.
class CMarkedCost {
public:
    // The text one marked block may work through, in bytes.
    static constexpr uint64_t kMarkedTextBytes = uint64_t{16} << 20;
    // The array elements one marked block may make.
    static constexpr uint64_t kMarkedArrayElements = 65536;

    explicit CMarkedCost(bool marked) : marked(marked) {}

    // Counts bytes of text work; false (with nothing counted) when a marked block would pass
    // kMarkedTextBytes with them, and from then on. Always true for a block of the game's own.
    bool spendText(uint64_t bytes);
    // Whether the block may make count array elements at once; a marked block that may not is
    // over its bound from then on.
    bool mayMakeElements(uint64_t count);
    // Whether the block went past a bound (a marked block only).
    bool overBound() const { return over; }
    bool isMarked() const { return marked; }

private:
    bool marked;
    bool over = false;
    uint64_t textBytes = 0;
};

} // namespace trust
} // namespace veltane
