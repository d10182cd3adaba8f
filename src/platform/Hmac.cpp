// HMAC-SHA-256 over OpenSSL's one-shot call.
#include "platform/Hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace veltane {
namespace platform {

bool computeHmacSha256(const uint8_t *key, size_t keySize, const uint8_t *data, size_t size,
                       HmacSha256 &out) {
    out.fill(0);
    static const uint8_t nothing = 0;
    unsigned int length = 0;
    // OpenSSL wants a valid pointer even for no bytes.
    if (!HMAC(EVP_sha256(), key ? key : &nothing, static_cast<int>(keySize), data ? data : &nothing, size,
              out.data(), &length) ||
        length != out.size()) {
        out.fill(0);
        return true;
    }
    return false;
}

bool equalInConstantTime(const uint8_t *a, const uint8_t *b, size_t size) {
    return CRYPTO_memcmp(a, b, size) == 0;
}

} // namespace platform
} // namespace veltane
