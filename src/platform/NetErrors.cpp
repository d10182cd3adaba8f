// The one translation of system socket and resolver errors into the numbers scenarios see.
#include "platform/NetErrors.h"

#include <netdb.h>

#include <cerrno>

namespace veltane {
namespace platform {

namespace {

// One row of the translation table: a system errno value and the number scenarios receive for it.
struct ErrorPair {
    int error;
    int32_t number;
};

// Each errno value beside the socket error number that meant the same thing.
constexpr ErrorPair kErrnoNumbers[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {EAGAIN, NET_WOULD_BLOCK},
    {EWOULDBLOCK, NET_WOULD_BLOCK},
    {EINPROGRESS, NET_WOULD_BLOCK},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, NET_CONNECTION_ABORTED},
    {ECONNRESET, 10054},
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};

} // namespace

int32_t netErrorFromErrno(int error) {
    if (error == 0)
        return 0;
    // A linear search in table order, where the first row whose errno matches wins. So EAGAIN,
    // EWOULDBLOCK and EINPROGRESS all give NET_WOULD_BLOCK, and ECONNRESET and EPIPE both give
    // 10054.
    for (const ErrorPair &pair : kErrnoNumbers)
        if (pair.error == error)
            return pair.number;
    // An errno without a row passes through unchanged, so a scenario sees the raw system value for
    // it.
    return error;
}

int32_t netErrorFromResolver(int result) {
    if (result == 0)
        return 0;
    // getaddrinfo's answer that the name does not exist; every other nonzero result falls through
    // to the try-again or generic number below.
    if (result == EAI_NONAME)
        return NET_HOST_NOT_FOUND;
    if (result == EAI_AGAIN)
        return 11002;
    return 11003;
}

} // namespace platform
} // namespace veltane
