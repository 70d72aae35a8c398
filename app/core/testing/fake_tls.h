#pragma once

#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>

namespace tambrel::testing {

// A certificate authority made for one test and a server certificate it signed for
// "localhost" and 127.0.0.1, so that loopback fakes can speak TLS to clients that trust only
// this authority. Nothing is read from or written to disk.
struct FakeTlsIdentity {
    QSslCertificate authority;
    QSslCertificate certificate;
    QSslKey key;

    // The server side: the certificate, its key and its chain.
    [[nodiscard]] QSslConfiguration serverConfiguration() const;
    // A client side that trusts this authority alone.
    [[nodiscard]] QSslConfiguration clientConfiguration() const;
};

// Makes a fresh authority and server certificate (P-256 keys, valid for a day around now).
// Throws std::runtime_error when OpenSSL fails.
[[nodiscard]] FakeTlsIdentity makeFakeTlsIdentity();

}  // namespace tambrel::testing
