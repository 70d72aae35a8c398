#pragma once

// Test doubles shared by the keys module's tests (header only; used by *_test.cpp files).

#include <qcoro/qcorotask.h>

#include <QtCore/QVariant>
#include <QtCore/QVariantMap>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/async/shared_result.h"
#include "core/log.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/secure_storage/secure_storage.h"
#include "crypto/ed25519.h"
#include "keys/credential.h"
#include "keys/key_derivation.h"
#include "keys/passkey_channel.h"
#include "keys/willow_keystore.h"
#include "willow/willow_address.h"

namespace tambrel::keys::testing {

using TestSecureStorage = MemorySecureStorage;

// A platform side of the passkey channel that records every call and answers as the test says:
// at once (answer() / fail()), or only when released (hold(), then release()/releaseFailure()).
class ScriptedPasskeyHandler : public PasskeyPlatformHandler {
public:
    struct Call {
        QString method;
        QVariantMap arguments;
    };

    // Every call answers with `answer`.
    void answer(QVariant value) {
        m_answer = std::move(value);
        m_failure.reset();
        m_hold = false;
    }
    // Every call fails with this platform error.
    void fail(std::string code, std::optional<std::string> message = std::nullopt) {
        m_failure = PasskeyPlatformError(std::move(code), std::move(message));
        m_hold = false;
    }
    // Calls wait until release()/releaseFailure(); then they answer as set up.
    void hold() { m_hold = true; }
    void release() {
        auto gates = std::move(m_held);
        m_held.clear();
        for (auto& g : gates) g->resolve(true);
    }

    QCoro::Task<QVariant> call(QString method, QVariantMap arguments) override {
        m_calls.push_back({method, arguments});
        if (m_hold) {
            auto gate = std::make_shared<SharedResult<bool>>();
            m_held.push_back(gate);
            (void)co_await *gate;
        }
        if (m_failure) throw *m_failure;
        QVariant answer = m_answer;  // co_return of a member would move from it (QCoro 0.8)
        co_return answer;
    }

    [[nodiscard]] const std::vector<Call>& calls() const { return m_calls; }
    [[nodiscard]] size_t callCount(const QString& method) const {
        size_t n = 0;
        for (const auto& c : m_calls) n += c.method == method ? 1 : 0;
        return n;
    }

private:
    QVariant m_answer;
    std::optional<PasskeyPlatformError> m_failure;
    bool m_hold = false;
    std::vector<std::shared_ptr<SharedResult<bool>>> m_held;
    std::vector<Call> m_calls;
};

inline QByteArray qbytes(base::ByteView bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// A well-formed assertion answer for `credentialId`.
inline QVariantMap assertionAnswer(const base::Bytes& credentialId,
                                   std::optional<base::Bytes> prfFirst = std::nullopt) {
    QVariantMap map;
    map["credentialId"] = qbytes(credentialId);
    map["authenticatorData"] = QByteArray("auth");
    map["clientDataJson"] = QByteArray("{}");
    map["signature"] = QByteArray("sig");
    if (prfFirst) map["prfFirst"] = qbytes(*prfFirst);
    return map;
}

// Collects console lines (already redacted by the sink) while it lives.
class CapturedLines {
public:
    CapturedLines() {
        m_previous = setConsoleSink([this](const std::string& line) { m_lines.push_back(line); });
    }
    ~CapturedLines() { setConsoleSink(m_previous); }
    CapturedLines(const CapturedLines&) = delete;
    CapturedLines& operator=(const CapturedLines&) = delete;

    [[nodiscard]] const std::vector<std::string>& lines() const { return m_lines; }
    [[nodiscard]] bool anyStartsWith(std::string_view prefix) const {
        for (const auto& l : m_lines) {
            if (std::string_view(l).starts_with(prefix)) return true;
        }
        return false;
    }
    [[nodiscard]] bool anyContains(std::string_view text) const {
        for (const auto& l : m_lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::vector<std::string> m_lines;
    ConsoleSink m_previous;
};

// The first seed 0x00.., 0x01.., ... (all bytes equal) whose public key's last byte has the
// asked-for parity.
inline base::Bytes seedWithParity(bool odd) {
    for (int b = 0; b < 256; ++b) {
        base::Bytes seed(32, static_cast<uint8_t>(b));
        auto pk = crypto::ed25519_public_key(seed);
        if (pk.ok() && (((*pk)[31] & 1) != 0) == odd) return seed;
    }
    return {};
}

// An owned address (the namespace id's last byte odd): namespace bytes `fill`, subspace bytes
// `fill` + 1.
inline willow::WillowAddress addressOf(uint8_t fill) {
    willow::WillowAddress a;
    a.namespaceId.fill(fill);
    a.namespaceId[31] |= 1;
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    return a;
}

inline Credential credential(std::string id, std::string route, std::string label) {
    Credential c;
    c.id = std::move(id);
    c.routeId = std::move(route);
    c.label = std::move(label);
    c.enrolledAt = 1'700'000'000'000;
    return c;
}

// The owned content and path keys of an address as the keystore gives them: its gate passed
// first, then the namespace seed (key blob bytes 0-31) through the owned-key derivation.
inline QCoro::Task<SecretBuffer> ownedKeyFor(WillowKeystore& keystore,
                                             willow::WillowAddress address,
                                             std::string_view label) {
    co_await keystore.ensureUnlocked(address);
    base::SecretBytes raw = co_await keystore.keyBlob(address);
    SecretBuffer blob(std::move(raw));
    co_return deriveOwnedKey(blob.slice(0, 32), label);
}
inline QCoro::Task<SecretBuffer> ownedContentKeyFor(WillowKeystore& keystore,
                                                    willow::WillowAddress address) {
    return ownedKeyFor(keystore, address, kOwnedContentKeyLabel);
}
inline QCoro::Task<SecretBuffer> ownedPathKeyFor(WillowKeystore& keystore,
                                                 willow::WillowAddress address) {
    return ownedKeyFor(keystore, address, kOwnedPathKeyLabel);
}

}  // namespace tambrel::keys::testing
