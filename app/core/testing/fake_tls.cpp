/*
 * Builds a certificate authority and a localhost server certificate in memory with OpenSSL, then
 * carries them into Qt as PEM text. makeFakeTlsIdentity makes the authority first, because its key
 * signs the server certificate and its name and key identifier go into it. The OpenSSL objects sit
 * in owning pointers, freed on return or when check throws, so the returned identity holds only Qt
 * objects. The two configuration methods turn it into the server's and the client's side of a
 * handshake.
 */
#include "core/testing/fake_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tambrel::testing {

namespace {

struct Freer {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer>;
using CertPtr = std::unique_ptr<X509, Freer>;
using BioPtr = std::unique_ptr<BIO, Freer>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fake TLS identity: ") + what);
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

// Builds one extension from OpenSSL's text syntax and appends it. The context supplies what "hash"
// and "keyid:always" refer to: the subject's public key for the first, the issuer's key identifier
// for the second. The certificate therefore needs its public key set before this runs.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is freed here, before the check, and a throw cannot
    // leak it.
    X509_EXTENSION_free(ext);
    check(added == 1, "extension not added");
}

CertPtr newCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                       EVP_PKEY* issuerKey, bool authority) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "serial");
    // Offsets are seconds from now: valid from one hour ago, which tolerates a slightly slow
    // clock, until 24 hours ahead.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr, "not after");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                     0) == 1,
          "name");
    // Without an issuer the certificate is its own signer, so its subject name has to be filled in
    // before it is copied as the issuer name.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    if (authority) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The server certificate's "keyid:always" copies this identifier from the authority and
        // could not be built without it.
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    // X509_sign returns the signature's length, or 0 on failure.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signature");
    return cert;
}

QByteArray pemOf(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data pointer refers to the BIO's own buffer, so the bytes are copied out before bio
    // frees it.
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray pemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

}  // namespace

QSslConfiguration FakeTlsIdentity::serverConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain({certificate, authority});
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

QSslConfiguration FakeTlsIdentity::clientConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({authority});
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

FakeTlsIdentity makeFakeTlsIdentity() {
    const KeyPtr caKey = newKey();
    const CertPtr ca = newCertificate(caKey.get(), "Tambrel test authority", 1, nullptr,
                                      caKey.get(), true);
    const KeyPtr serverKey = newKey();
    const CertPtr server =
        newCertificate(serverKey.get(), "localhost", 2, ca.get(), caKey.get(), false);
    FakeTlsIdentity identity;
    identity.authority = QSslCertificate(pemOf(ca.get()), QSsl::Pem);
    identity.certificate = QSslCertificate(pemOf(server.get()), QSsl::Pem);
    identity.key = QSslKey(pemOf(serverKey.get()), QSsl::Ec, QSsl::Pem);
    // Qt turns unreadable PEM into a null object instead of throwing, so the failure is caught
    // here rather than in a later handshake.
    check(!identity.authority.isNull() && !identity.certificate.isNull() && !identity.key.isNull(),
          "Qt could not read the PEM");
    return identity;
}

}  // namespace tambrel::testing
