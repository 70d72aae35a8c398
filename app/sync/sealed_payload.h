#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "core/secret_buffer.h"
#include "drop/payload_digest.h"
#include "fronts/sync_pass.h"
#include "tambrel_native/bridge_ids.h"
#include "willow/payload_digest.h"

namespace tambrel::bridge {
class NativeClient;
}

// Sealed payloads: the "TEP" envelope every pushed payload travels in, sealed under a purpose key
// of the system (the owned content key for graph and entry sync). The envelope itself is the one
// the native library seals and opens (crypto_core/envelope.h); this file only frames the
// arguments, chooses between running it in the native library and running the same code linked
// into the application, and turns its failures into PayloadCipherException with the texts other
// devices and the rest of the sync client know.
//
// Sealing is deterministic (the nonce is derived from the key, the nonce context, the associated
// data and the padded plaintext), so equal content at the same place seals to equal bytes.

namespace tambrel::sync {

using fronts::PayloadCipherException;
using native_api::CryptoOp;

// The version byte of every envelope this application writes: the character "1".
inline constexpr uint8_t kSealedPayloadVersion = fronts::kGraphEnvelopeVersion;
inline constexpr size_t kContentKeySize = 32;

// The native library's crypto operations (native function 1) as the sync client uses them:
// `ready()` is asked before every operation, and the operation runs in the library when it is,
// in the application otherwise. Both give the same bytes.
class NativeCrypto {
public:
    virtual ~NativeCrypto() = default;
    [[nodiscard]] virtual bool ready() const = 0;
    // Runs one operation on the native worker pool. Throws the bridge's errors
    // (bridge::NativeCallException with the library's message).
    virtual QCoro::Task<base::Bytes> run(CryptoOp op, base::Bytes data, base::Bytes key,
                                         uint64_t number, bool flag) = 0;
};

// NativeCrypto over the application's native client: ready once the client's hooks are set.
// Requires: `client` outlives this object and every call. UI thread only.
class NativeClientCrypto final : public NativeCrypto {
public:
    explicit NativeClientCrypto(bridge::NativeClient& client) : m_client(&client) {}
    [[nodiscard]] bool ready() const override;
    QCoro::Task<base::Bytes> run(CryptoOp op, base::Bytes data, base::Bytes key, uint64_t number,
                                 bool flag) override;

private:
    bridge::NativeClient* m_client;
};

// The envelope command of seal and open: associated-data length and nonce-context length as
// 32-bit big-endian numbers, the associated data, the nonce context, then `rest` (the plaintext
// to seal or the envelope to open).
[[nodiscard]] base::Bytes envelopeCommand(base::ByteView associatedData,
                                          base::ByteView nonceContext, base::ByteView rest);

// The padded size of a plaintext: the smallest power of two that is at least 256 and at least
// the length + 4. The envelope is 44 bytes longer.
[[nodiscard]] uint64_t paddedPlaintextSize(uint64_t plaintextLength);

// ---- In the application (any thread) -----------------------------------------------------

// Throws ArgumentError "content key must be 32 bytes" for a key of any other size, and for a
// version other than 0x31 or 0x32 ("invalid envelope version").
[[nodiscard]] base::Bytes sealPayloadEnvelopeInApp(base::ByteView associatedData,
                                                   const SecretBuffer& key,
                                                   base::ByteView plaintext, uint8_t version,
                                                   base::ByteView nonceContext);
// Throws PayloadCipherException "envelope too short", "bad magic (not an TEP envelope)", "wrong
// TEP version: got vN, expected vM", "authentication failed (wrong key, tampered payload, or
// mismatched envelope)", "padded plaintext too short", "length prefix out of range"; and
// ArgumentError for a key that is not 32 bytes.
[[nodiscard]] base::Bytes openPayloadEnvelopeInApp(base::ByteView associatedData,
                                                   base::ByteView envelope, uint8_t expectedVersion,
                                                   const SecretBuffer& key);

// True when `envelope` (already opened to `plaintext`) was sealed under `key` for `nonceContext`
// with no associated data: its nonce is the one sealing gives for them. Opening does not look at
// the nonce context, so an envelope opens wherever a server places it; a reader that knows the
// place an envelope belongs to asks this before taking its content as that place's. Cheap (one
// HMAC over the padded plaintext), any thread.
[[nodiscard]] bool envelopeSealedFor(base::ByteView envelope, base::ByteView plaintext,
                                     base::ByteView nonceContext, const SecretBuffer& key);

// ---- Either path (UI thread) -----------------------------------------------------------------

// Natively (when `native` is ready) native failures reach the caller unchanged; in-app as
// sealPayloadEnvelopeInApp. Requires: `key` outlives the task.
[[nodiscard]] QCoro::Task<base::Bytes> sealPayloadEnvelope(NativeCrypto* native,
                                                           base::Bytes associatedData,
                                                           const SecretBuffer& key,
                                                           base::Bytes plaintext, uint8_t version,
                                                           base::Bytes nonceContext);
// Natively any failure becomes PayloadCipherException "authentication failed or invalid
// envelope"; in-app as openPayloadEnvelopeInApp. Requires: `key` outlives the task.
[[nodiscard]] QCoro::Task<base::Bytes> openPayloadEnvelope(NativeCrypto* native,
                                                           base::Bytes associatedData,
                                                           base::Bytes envelope,
                                                           uint8_t expectedVersion,
                                                           const SecretBuffer& key);

// An envelope's payload digest and length, with the envelope itself when it was kept.
struct SealedDigest {
    willow::PayloadDigest digest;
    uint64_t length = 0;
    std::optional<base::Bytes> envelope;
};

// The payload cipher of one purpose key (the owned content key of a system, or another purpose
// key): version 0x31, empty associated data. Holds nothing but its key and where it runs, so one
// cipher may serve any number of calls at once. Opening graph payloads (fronts'
// openSealedPayload) goes through it as the pass's opener.
//
// Requires: `native` (may be null: in-app only) outlives the cipher. Throws ArgumentError when
// the key is not 32 bytes.
class OwnedPayloadCipher final : public fronts::PayloadEnvelopeOpener {
public:
    explicit OwnedPayloadCipher(SecretBuffer contentKey, NativeCrypto* native = nullptr,
                                drop::PayloadDigests digests = {});

    [[nodiscard]] const SecretBuffer& key() const { return m_key; }
    [[nodiscard]] NativeCrypto* native() const { return m_native; }
    [[nodiscard]] bool runsNatively() const { return m_native != nullptr && m_native->ready(); }

    // The envelope of `plaintext` tied to `nonceContext`. Requires: the cipher outlives the task.
    [[nodiscard]] QCoro::Task<base::Bytes> encrypt(base::Bytes plaintext,
                                                   base::Bytes nonceContext) const;
    // The envelope's WILLIAM3 digest and length (and the envelope when `keepEnvelope`); natively
    // one seal-and-digest operation. Requires: the cipher outlives the task.
    [[nodiscard]] QCoro::Task<SealedDigest> encryptWithDigest(base::Bytes plaintext,
                                                              base::Bytes nonceContext,
                                                              bool keepEnvelope) const;
    // The same in the application, on the calling thread (a worker's form).
    [[nodiscard]] SealedDigest encryptWithDigestInApp(base::ByteView plaintext,
                                                      base::ByteView nonceContext,
                                                      bool keepEnvelope) const;
    // The plaintext of an envelope this cipher sealed (version 0x31, no associated data).
    [[nodiscard]] QCoro::Task<base::Bytes> open(base::Bytes envelope) const;

    QCoro::Task<std::vector<uint8_t>> openPayloadEnvelope(std::vector<uint8_t> associatedData,
                                                          std::vector<uint8_t> envelope,
                                                          uint8_t expectedVersion,
                                                          const SecretBuffer& contentKey) override;

private:
    SecretBuffer m_key;
    NativeCrypto* m_native;
    drop::PayloadDigests m_digests;
};

}  // namespace tambrel::sync
