// The account of what marked work spends while the game runs.
#include "trust/MarkedSpending.h"

namespace veltane {
namespace trust {

// Pictures, Lua and Sounds have no bound of their own: they fall to the session's, so only the
// total limits them.
uint64_t CMarkedSpending::boundOf(KeptKind kind) {
    switch (kind) {
    case KeptKind::Variables:
        return kVariableBytes;
    case KeptKind::Objects:
        return kObjectBytes;
    default:
        return kSessionBytes;
    }
}

// Compares by subtraction so that kept plus bytes never overflows; this needs kept to stay within
// each bound, which keep ensures. Example: Variables at 60 MiB asking 5 MiB gives 5 > 64 - 60, so
// false. The caller holds the mutex.
bool CMarkedSpending::fits(int index, uint64_t bytes) const {
    return bytes <= boundOf(static_cast<KeptKind>(index)) - keptBytes[index] &&
           bytes <= kSessionBytes - keptTotal;
}

bool CMarkedSpending::mayKeep(KeptKind kind, uint64_t bytes) const {
    std::lock_guard<std::mutex> lock(mutex);
    return fits(static_cast<int>(kind), bytes);
}

bool CMarkedSpending::keep(KeptKind kind, uint64_t bytes) {
    const int index = static_cast<int>(kind);
    std::lock_guard<std::mutex> lock(mutex);
    if (!fits(index, bytes))
        return false;
    keptBytes[index] += bytes;
    keptTotal += bytes;
    return true;
}

void CMarkedSpending::letGo(KeptKind kind, uint64_t bytes) {
    const int index = static_cast<int>(kind);
    std::lock_guard<std::mutex> lock(mutex);
    // Clamps so that over-returning cannot wrap; the total drops by the same clamped amount, so it
    // stays the sum of the kinds.
    if (bytes > keptBytes[index])
        bytes = keptBytes[index];
    keptBytes[index] -= bytes;
    keptTotal -= bytes;
}

// Charges or gives back only the difference: 4 to 10 charges 6, 10 to 4 returns 6, and equal sizes
// charge 0, which always fits.
bool CMarkedSpending::change(KeptKind kind, uint64_t oldBytes, uint64_t newBytes) {
    if (newBytes >= oldBytes)
        return keep(kind, newBytes - oldBytes);
    letGo(kind, oldBytes - newBytes);
    return true;
}

uint64_t CMarkedSpending::kept(KeptKind kind) const {
    std::lock_guard<std::mutex> lock(mutex);
    return keptBytes[static_cast<int>(kind)];
}

uint64_t CMarkedSpending::keptInAll() const {
    std::lock_guard<std::mutex> lock(mutex);
    return keptTotal;
}

bool CMarkedSpending::mayDecodePicture(uint64_t width, uint64_t height) {
    // By division: the product of two sizes a file claims may not fit 64 bits.
    return width == 0 || height <= kPicturePixels / width;
}

bool CMarkedSpending::mayWriteFile(const std::string &name, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    // A name written before takes no new file slot, and its old size is left out before the check.
    // Example: its old 10 MiB with 50 MiB elsewhere allows up to 14 MiB. On refusal the map and
    // total stay unchanged.
    const auto before = written.find(name);
    const uint64_t replaced = before == written.end() ? 0 : before->second;
    if (before == written.end() && written.size() >= kWrittenFiles)
        return false;
    const uint64_t others = writtenBytes - replaced;
    if (bytes > kWrittenBytes - others)
        return false;
    written[name] = bytes;
    writtenBytes = others + bytes;
    return true;
}

uint32_t CMarkedSpending::filesWritten() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<uint32_t>(written.size());
}

uint64_t CMarkedSpending::bytesWritten() const {
    std::lock_guard<std::mutex> lock(mutex);
    return writtenBytes;
}

} // namespace trust
} // namespace veltane
