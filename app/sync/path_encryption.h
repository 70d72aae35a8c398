#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/secret_buffer.h"
#include "sync/sealed_payload.h"
#include "willow/willow_path.h"

// End-to-end path encryption. Every component of a path is sealed under a chain key that depends
// on the system's path key and on every plaintext component before it, with a nonce derived from
// the key and the component: equal paths give equal encrypted paths (entries are found again and
// overwritten), different prefixes give unrelated ones, and a component swapped or moved to
// another place no longer opens. Graph entries carry the plaintext first component ".graph".
//
// The chain is the native library's (crypto_core/path_crypto.h): natively when the library is
// ready, otherwise the same code linked into the application; the batch framing is shared too.
//
// Chain keys are 32 bytes. A key of any other size is refused with ArgumentError "path key must
// be 32 bytes" before anything is sealed or opened: a short key would make the chain guessable,
// and a decryption under a wrong-sized key must not pass for "not one of ours".

namespace tambrel::sync {

inline constexpr std::string_view kGraphPathRoot = ".graph";
inline constexpr std::string_view kPathEncryptionLabel = "tambrel/e2e/path/enc/v1";
inline constexpr std::string_view kPathChainLabel = "tambrel/e2e/path/kdf/v1";
inline constexpr size_t kPathKeySize = 32;
inline constexpr size_t kPathNonceSize = 24;
inline constexpr size_t kSealedComponentOverhead = 40;

// A path component that is not ours or was tampered with; what() is "PathCryptoException: " and
// the message.
class PathCryptoException : public Error {
    TAMBREL_ERROR_CLASS(PathCryptoException)
public:
    explicit PathCryptoException(const std::string& message)
        : Error("PathCryptoException: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

// Frames byte strings as records of a 32-bit big-endian length and the bytes.
[[nodiscard]] base::Bytes framePathItems(const std::vector<base::Bytes>& items);
// The records of a framed list; none when the list is cut short.
[[nodiscard]] std::optional<std::vector<base::Bytes>> unframePathItems(base::ByteView framed);

// ---- One step (in the application, any thread) ---------------------------------------------

// HKDF-SHA-256(k, no salt, "tambrel/e2e/path/kdf/v1" followed by c), 32 bytes.
[[nodiscard]] SecretBuffer nextPathKey(const SecretBuffer& chainKey, base::ByteView component);

// ---- Whole chains ------------------------------------------------------------------------------

// In the application, on the calling thread. Opening fails on the first component that does not
// open with PathCryptoException "ciphertext component too short", "component authentication
// failed" or "non-canonical nonce (tampered path)".
[[nodiscard]] std::vector<base::Bytes> encryptPathChainInApp(
    const std::vector<base::Bytes>& components, const SecretBuffer& rootKey);
[[nodiscard]] std::vector<base::Bytes> decryptPathChainInApp(const std::vector<base::Bytes>& sealed,
                                                             const SecretBuffer& rootKey);

// One native batch of chain kind SealPath or OpenPath: the items framed, one operation, the
// answer unframed. Any failure becomes PathCryptoException "path authentication or encoding
// failed". Requires: `native` and `rootKey` outlive the task.
[[nodiscard]] QCoro::Task<std::vector<base::Bytes>> runNativePathBatch(
    NativeCrypto& native, CryptoOp kind, std::vector<base::Bytes> items,
    const SecretBuffer& rootKey);

// Natively when `native` is ready, in-app otherwise. Requires: `rootKey` outlives the task.
[[nodiscard]] QCoro::Task<std::vector<base::Bytes>> encryptPathChain(
    NativeCrypto* native, std::vector<base::Bytes> components, const SecretBuffer& rootKey);
[[nodiscard]] QCoro::Task<std::vector<base::Bytes>> decryptPathChain(
    NativeCrypto* native, std::vector<base::Bytes> sealed, const SecretBuffer& rootKey);

// ---- Paths -------------------------------------------------------------------------------------

// The encrypted component texts (URL-safe base64 with padding), same count and order.
[[nodiscard]] willow::WillowPath encryptPathComponentsInApp(
    const std::vector<std::string>& components, const SecretBuffer& rootKey);
[[nodiscard]] QCoro::Task<willow::WillowPath> encryptPathComponents(
    NativeCrypto* native, std::vector<std::string> components, const SecretBuffer& rootKey);
// ".graph" followed by the encrypted component texts.
[[nodiscard]] willow::WillowPath encryptGraphPathInApp(const std::vector<std::string>& components,
                                                       const SecretBuffer& rootKey);
[[nodiscard]] QCoro::Task<willow::WillowPath> encryptGraphPath(NativeCrypto* native,
                                                               std::vector<std::string> components,
                                                               const SecretBuffer& rootKey);

// The plaintext texts of encrypted component texts. Throws FormatError for a text that is not
// base64url or a plaintext that is not UTF-8, PathCryptoException as the chain does.
[[nodiscard]] std::vector<std::string> decryptPathComponentsInApp(const willow::WillowPath& path,
                                                                  const SecretBuffer& rootKey);
[[nodiscard]] QCoro::Task<std::vector<std::string>> decryptPathComponents(
    NativeCrypto* native, willow::WillowPath path, const SecretBuffer& rootKey);
// The plaintext components of each of `paths`, in order: for one of this system's graph paths
// (".graph" and at least one more component, all of which open and decode) its components; none
// for any other path; or the error other than PathCryptoException and FormatError it raises (a
// wrong-sized key). A leading run of sealed components equal to the previous path's (the paths of
// one item, listed together) is taken from that path's chain instead of being opened again:
// opening is deterministic, so the answers are those of one call per path.
struct DecryptedGraphPath {
    std::optional<std::vector<std::string>> components;
    std::exception_ptr error;
};
[[nodiscard]] std::vector<DecryptedGraphPath> decryptGraphPathsInApp(
    const std::vector<willow::WillowPath>& paths, const SecretBuffer& rootKey);
[[nodiscard]] QCoro::Task<std::optional<std::vector<std::string>>> decryptGraphPath(
    NativeCrypto* native, willow::WillowPath path, const SecretBuffer& rootKey);

}  // namespace tambrel::sync
