// HMAC-SHA-256 over OpenSSL: its one-shot call, and its MAC interface for data in parts.
#include "platform/Hmac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

namespace veltane {
namespace platform {

// Uses OpenSSL's one-shot HMAC call. It fails when the call fails or the code is not 32 bytes, and
// out is zeroed in both cases, so a failed code never holds partial output.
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

// Feeds each part in order into one MAC context, so the result equals the one-shot code over the
// parts joined together. The failed flag short-circuits: after the first failure no further
// OpenSSL calls run, but the context and the MAC are still freed.
bool computeHmacSha256(const uint8_t *key, size_t keySize, std::initializer_list<HmacPart> parts,
                       HmacSha256 &out) {
    out.fill(0);
    static const uint8_t nothing = 0;
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    bool failed = !context || !EVP_MAC_init(context, key ? key : &nothing, keySize, params);
    for (const HmacPart &part : parts)
        failed = failed || !EVP_MAC_update(context, part.data ? part.data : &nothing, part.size);
    size_t length = 0;
    failed = failed || !EVP_MAC_final(context, out.data(), &length, out.size()) || length != out.size();
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
    if (failed)
        out.fill(0);
    return failed;
}

bool equalInConstantTime(const uint8_t *a, const uint8_t *b, size_t size) {
    // CRYPTO_memcmp returns 0 only when all size bytes match.
    return CRYPTO_memcmp(a, b, size) == 0;
}

} // namespace platform
} // namespace veltane
