// Certificates made by the tests themselves: a certificate authority, server certificates it
// signs for chosen addresses, and one that nobody signed. The authority is written to a PEM
// file that SSL_CERT_FILE can name.
#pragma once
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace veltane::test {

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePointer = std::unique_ptr<X509, CertificateFree>;

// A key and its certificate.
struct Identity {
    KeyPointer key;
    CertificatePointer certificate;
};

inline bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A P-256 key and a certificate for it, valid from an hour ago for a day. Without an issuer
// it signs itself. subjectAltName (e.g. "IP:127.0.0.1") is left out when empty.
inline Identity makeIdentity(const char *commonName, bool authority, const std::string &subjectAltName,
                             const Identity *issuer) {
    static long serial = 1;
    Identity made;
    made.key.reset(EVP_EC_gen("P-256"));
    made.certificate.reset(X509_new());
    X509 *certificate = made.certificate.get();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, made.key.get());
    X509_NAME *name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName),
                               -1, -1, 0);
    X509 *issuerCertificate = issuer ? issuer->certificate.get() : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
    addExtension(certificate, issuerCertificate, NID_basic_constraints,
                 authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(certificate, issuerCertificate, NID_key_usage,
                 authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(certificate, issuerCertificate, NID_subject_key_identifier, "hash");
    if (!authority)
        addExtension(certificate, issuerCertificate, NID_ext_key_usage, "serverAuth");
    if (!subjectAltName.empty())
        addExtension(certificate, issuerCertificate, NID_subject_alt_name, subjectAltName.c_str());
    X509_sign(certificate, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

// Writes the certificate as PEM; false on failure.
inline bool writeCertificate(const Identity &identity, const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    const bool written = PEM_write_X509(file, identity.certificate.get()) == 1;
    return std::fclose(file) == 0 && written;
}

// Sets SSL_CERT_FILE for the life of the object and puts back what was there.
class ScopedCertFile {
public:
    explicit ScopedCertFile(const std::string &path) {
        if (const char *old = std::getenv("SSL_CERT_FILE")) {
            hadOld = true;
            oldValue = old;
        }
        setenv("SSL_CERT_FILE", path.c_str(), 1);
    }
    ~ScopedCertFile() {
        if (hadOld)
            setenv("SSL_CERT_FILE", oldValue.c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }
    ScopedCertFile(const ScopedCertFile &) = delete;
    ScopedCertFile &operator=(const ScopedCertFile &) = delete;

private:
    bool hadOld = false;
    std::string oldValue;
};

} // namespace veltane::test
