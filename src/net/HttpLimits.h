// The caps on what an HTTP answer may make the engine hold. A response over one of them
// fails (site 608) instead of taking the game's memory.
#pragma once
#include <cstdint>

namespace veltane {

// One header line or one chunk-size line.
constexpr uint32_t kMaxHttpLineBytes = 64u * 1024;
// The whole response header.
constexpr uint32_t kMaxHttpHeaderBytes = 1024u * 1024;
// A body received into memory (downloads into files are not capped).
constexpr uint32_t kMaxHttpBodyBytes = 256u * 1024 * 1024;

// What a request to the engine's own server may make it hold. A request over one of them is
// refused by closing its connection.
// The method, the target, the version and each header line.
constexpr uint32_t kMaxHttpRequestLineBytes = 8 * 1024;
// All header lines of one request together.
constexpr uint32_t kMaxHttpRequestHeaderBytes = 64 * 1024;
// The body of one request.
constexpr uint32_t kMaxHttpRequestBodyBytes = 16u * 1024 * 1024;
// Replies a connection may have waiting to be sent; a peer that asks and never reads is
// dropped here.
constexpr uint64_t kMaxHttpQueuedReplyBytes = 64ull * 1024 * 1024;

} // namespace veltane
