#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core/async/serial_queue.h"
#include "core/clock.h"
#include "core/secret_buffer.h"
#include "keys/credential.h"
#include "keys/key_storage.h"
#include "keys/secure_random.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

// Vault file layout: "WCV1", a 12-byte nonce, the ChaCha20-Poly1305 (RFC 8439) ciphertext of
// the set's JSON, the 16-byte tag. Empty associated data.
namespace vault_format {
inline constexpr std::string_view kMagic = "WCV1";
inline constexpr size_t kMagicSize = 4;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kMinimumFileSize = kMagicSize + kNonceSize + kTagSize;  // 32
inline constexpr size_t kMasterKeySize = 32;
inline constexpr std::string_view kFileSuffix = ".bin";
inline constexpr std::string_view kDeviceWrapSuffix = ".rootwrap.bin";
inline constexpr std::string_view kDamagedMarker = ".damaged-";
}  // namespace vault_format

// The encrypted credential vault: each system's CredentialSet in its own file
// "<namespace hex>.bin" in the credentials folder, sealed with one 32-byte master key that lives
// in secure storage under "vault.master.v1" (vault options: this device only, never
// synchronised) and never leaves the device. The same master key is the input of the device
// wrap keys, so this object is also the vault context the device wrap uses.
//
// A file that cannot be read as a set (too short, bad magic, failed tag, bad JSON, an unknown
// schema) is never treated as empty and overwritten: it is logged, renamed aside to
// "<name>.damaged-<ms>" and read as no set. A file that merely cannot be opened now (the master
// key is missing or the keyring unreachable) stays in place. A master key is never created
// while vault or device wrap files exist that the lost key sealed: the write is refused.
//
// Writes go to a unique temporary file, are flushed and renamed into place, in a folder kept at
// 0700. Holds references to `storage` and `clock`, which outlive it. UI thread only.
class CredentialVault {
public:
    CredentialVault(KeyStorage& storage, QString credentialsFolder,
                    RandomSource random = secureRandom(), Clock& clock = systemClock());
    CredentialVault(const CredentialVault&) = delete;
    CredentialVault& operator=(const CredentialVault&) = delete;

    // The application support folder + "/credentials".
    [[nodiscard]] static QString defaultFolder();

    [[nodiscard]] const QString& folder() const { return m_folder; }
    [[nodiscard]] QString fileFor(const willow::WillowAddress& address) const;
    [[nodiscard]] QString deviceWrapFileFor(const willow::WillowAddress& address) const;
    [[nodiscard]] bool exists(const willow::WillowAddress& address) const;

    // The system's set, or none: none when there is no file, or when it cannot be opened or
    // read as a set (logged "[CredentialVault] decode failed for <hex>: <error>"; damaged files
    // are set aside). A failure to read the file itself throws FileSystemError.
    [[nodiscard]] QCoro::Task<std::optional<CredentialSet>> read(willow::WillowAddress address);
    // Encodes and writes the set to its address's file; failures reach the caller and leave the
    // old file intact.
    QCoro::Task<void> putCredentialSet(CredentialSet set);
    // Deletes the system's file; nothing when there is none.
    QCoro::Task<void> remove(willow::WillowAddress address);

    // The file layout. encode() gets (or creates) the master key; decode() only reads it and
    // throws CredentialVaultException "blob too short", "bad magic \"XXXX\"", "master key
    // missing", or the cipher's authentication error.
    [[nodiscard]] QCoro::Task<base::Bytes> encode(base::ByteView plaintext);
    [[nodiscard]] QCoro::Task<SecretBuffer> decode(base::Bytes file);

    // 32 bytes or none; CredentialVaultException "stored master key is unreadable" for a value
    // that is not base64 of 32 bytes.
    [[nodiscard]] QCoro::Task<std::optional<SecretBuffer>> readMasterKey();
    // The master key, created when none exists. Throws "master key read failed" when secure
    // storage holds one that cannot be read, and refuses to create a key while vault or device
    // wrap files exist. Concurrent callers share one creation.
    [[nodiscard]] QCoro::Task<SecretBuffer> masterKeyOrCreate();

    [[nodiscard]] base::Bytes randomBytes(size_t size) const;
    [[nodiscard]] const RandomSource& random() const { return m_random; }

    // Writes bytes to `path` atomically (unique temporary, flush, rename), creating the folder.
    QCoro::Task<void> writeAtomically(QString path, std::string bytes);

    // Renames a damaged file aside; returns the new path, or empty when the rename failed.
    QString setAside(const QString& path);

private:
    [[nodiscard]] bool sealedFilesExist() const;

    KeyStorage& m_storage;
    QString m_folder;
    RandomSource m_random;
    Clock& m_clock;
    SerialQueue m_masterKeyQueue;
};

}  // namespace tambrel::keys
