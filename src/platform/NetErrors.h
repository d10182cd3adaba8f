// Error numbers of the network layer. Scenarios see socket failures as the numbers the
// original platform's socket library used (10061 for a refused connection, 11001 for an
// unknown host, ...), so the system's errno and resolver codes are translated here, in one
// table.
#pragma once
#include <cstdint>

namespace veltane {
namespace platform {

// The numbers the engine itself hands around.
constexpr int32_t NET_WOULD_BLOCK = 10035;        // the operation would wait; try again later
constexpr int32_t NET_CONNECTION_ABORTED = 10053; // a TLS session broke off
constexpr int32_t NET_HOST_NOT_FOUND = 11001;     // no such host (also the empty host name)
constexpr int32_t NET_TRY_AGAIN = 11002;          // the resolver could not answer now

// The number of an errno value: would-block (EAGAIN, EWOULDBLOCK, EINPROGRESS) is 10035,
// ECONNREFUSED 10061, ETIMEDOUT 10060, ECONNRESET and EPIPE 10054, ENETUNREACH 10051,
// EHOSTUNREACH 10065, and so on; 0 stays 0 and a value without a counterpart is returned
// unchanged.
int32_t netErrorFromErrno(int error);

// The number of a getaddrinfo result: EAI_NONAME 11001, EAI_AGAIN 11002, any other failure
// 11003; 0 stays 0.
int32_t netErrorFromResolver(int result);

} // namespace platform
} // namespace veltane
