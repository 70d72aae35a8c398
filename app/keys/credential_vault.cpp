/*
 * Stores each system's credential set as one encrypted file, sealed with a single master key held
 * in the key storage. Writing turns the set into JSON, seals it behind a magic and a nonce, and
 * replaces the file atomically; reading undoes those steps. Only the writing path may create the
 * master key, and it does so in a queue and only when nothing sealed would be orphaned. Files
 * judged damaged are renamed out of the way, while files that merely cannot be opened now stay in
 * place.
 */
#include "keys/credential_vault.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileDevice>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <algorithm>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "crypto/aead.h"
#include "keys/keys_errors.h"

namespace tambrel::keys {

namespace fmt = vault_format;

namespace {

constexpr crypto::AeadAlgorithm kCipher = crypto::AeadAlgorithm::ChaCha20Poly1305;

// A decode failure of a file that is damaged or foreign: the file is set aside. Failures that
// only mean "cannot be opened now" (no master key, keyring unreachable) are other exceptions.
class DamagedVaultFile : public CredentialVaultException {
    TAMBREL_ERROR_CLASS(DamagedVaultFile)
public:
    using CredentialVaultException::CredentialVaultException;
};

// Accepts exactly 64 lowercase hex digits, the text of 32 bytes; capitals do not count.
bool isHexName(QStringView name) {
    if (name.size() != 64) return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

}  // namespace

CredentialVault::CredentialVault(KeyStorage& storage, QString credentialsFolder,
                                 RandomSource random, Clock& clock)
    : m_storage(storage),
      m_folder(std::move(credentialsFolder)),
      m_random(std::move(random)),
      m_clock(clock) {}

QString CredentialVault::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/credentials");
}

// The name depends only on the namespace, so addresses that share one share a file.
QString CredentialVault::fileFor(const willow::WillowAddress& address) const {
    return m_folder + "/" + toQString(address.namespace_hex()) + toQString(fmt::kFileSuffix);
}

QString CredentialVault::deviceWrapFileFor(const willow::WillowAddress& address) const {
    return m_folder + "/" + toQString(address.namespace_hex()) + toQString(fmt::kDeviceWrapSuffix);
}

bool CredentialVault::exists(const willow::WillowAddress& address) const {
    return QFile::exists(fileFor(address));
}

base::Bytes CredentialVault::randomBytes(size_t size) const {
    return keys::randomBytes(m_random, size);
}

// None means that no key is stored; a stored text that does not decode or has the wrong size
// throws. Keeping the two apart stops masterKeyOrCreate from replacing a key that exists but is
// unreadable.
QCoro::Task<std::optional<SecretBuffer>> CredentialVault::readMasterKey() {
    std::optional<std::string> text =
        co_await m_storage.storage().read(std::string(KeyStorage::kVaultMasterKey));
    if (!text) co_return std::nullopt;
    std::optional<SecretBuffer> key = SecretBuffer::fromBase64(*text);
    // Wiped before the check below, so the key text is cleared on the throwing path as well.
    wipeString(*text);
    if (!key || key->size() != fmt::kMasterKeySize) {
        throw CredentialVaultException("stored master key is unreadable");
    }
    co_return std::move(*key);
}

bool CredentialVault::sealedFilesExist() const {
    const QDir dir(m_folder);
    if (!dir.exists()) return false;
    for (const QString& name : dir.entryList(QDir::Files)) {
        for (std::string_view suffix : {fmt::kDeviceWrapSuffix, fmt::kFileSuffix}) {
            const QString s = toQString(suffix);
            // What remains before the suffix must be a full hex name, so an unrelated file that
            // happens to share the ending does not block a new key.
            if (name.endsWith(s) && isHexName(QStringView(name).left(name.size() - s.size()))) {
                return true;
            }
        }
    }
    return false;
}

QCoro::Task<SecretBuffer> CredentialVault::masterKeyOrCreate() {
    // Serialised: two writers that both found no key must not each create a different one.
    co_return co_await m_masterKeyQueue.run([this]() -> QCoro::Task<SecretBuffer> {
        std::optional<SecretBuffer> existing = co_await readMasterKey();
        if (existing) co_return std::move(*existing);
        // The read found nothing, yet the storage reports a key, so the read is taken as failed;
        // creating one here would overwrite the existing key.
        if (co_await m_storage.masterKeyPresent()) {
            throw CredentialVaultException("master key read failed");
        }
        if (sealedFilesExist()) {
            // A new key would open none of them, and the next write would bury the old sets for
            // good. Keep them until the old key is back.
            throw CredentialVaultException(
                "master key missing while credential files sealed with it exist; refusing to "
                "create a new one");
        }
        SecretBuffer key = randomSecret(m_random, fmt::kMasterKeySize);
        // The key is returned only after it is stored. If the write throws, nothing gets sealed
        // with a key that would then be lost.
        co_await m_storage.storage().write(std::string(KeyStorage::kVaultMasterKey), key.toBase64(),
                                           KeyStorage::kVaultOptions);
        co_return key;
    });
}

QCoro::Task<base::Bytes> CredentialVault::encode(base::ByteView plaintext) {
    // Copy the input first: the caller's buffer need not outlive the suspension below.
    SecretBuffer input(plaintext);
    SecretBuffer key = co_await masterKeyOrCreate();
    // Drawn anew for each file written: ChaCha20-Poly1305 loses its secrecy when a nonce repeats
    // under the same key. It is stored in the clear because opening needs it.
    const base::Bytes nonce = randomBytes(fmt::kNonceSize);
    auto sealed = crypto::aead_seal(kCipher, key.view(), nonce, input.view());
    if (!sealed.ok()) throw CredentialVaultException(sealed.error().text);
    base::Bytes out(fmt::kMagicSize + nonce.size() + sealed->size());
    auto at = std::copy(fmt::kMagic.begin(), fmt::kMagic.end(), out.begin());
    at = std::copy(nonce.begin(), nonce.end(), at);
    std::copy(sealed->begin(), sealed->end(), at);
    co_return out;
}

// The file is taken by value so its bytes survive the wait for the key. Length and magic are
// checked before the key is fetched, so a foreign file is recognised as such even while no key is
// available.
QCoro::Task<SecretBuffer> CredentialVault::decode(base::Bytes file) {
    if (file.size() < fmt::kMinimumFileSize) throw DamagedVaultFile("blob too short");
    const std::string magic(file.begin(), file.begin() + fmt::kMagicSize);
    if (magic != fmt::kMagic) throw DamagedVaultFile("bad magic \"" + magic + "\"");
    std::optional<SecretBuffer> key = co_await readMasterKey();
    // Not the damaged type: the file may be intact, so read leaves it where it is.
    if (!key) throw CredentialVaultException("master key missing");
    const base::ByteView bytes(file);
    auto opened = crypto::aead_open_secret(kCipher, key->view(),
                                           bytes.subspan(fmt::kMagicSize, fmt::kNonceSize),
                                           bytes.subspan(fmt::kMagicSize + fmt::kNonceSize));
    // A failed authentication cannot tell altered bytes from a different key; both count as
    // damage.
    if (!opened.ok()) throw DamagedVaultFile(opened.error().text);
    co_return SecretBuffer(std::move(opened).value());
}

// A missing file and one that fails to decode both give none, the latter with a log entry. Errors
// from reading the file itself arise outside the try block and reach the caller.
QCoro::Task<std::optional<CredentialSet>> CredentialVault::read(willow::WillowAddress address) {
    const QString path = fileFor(address);
    const std::optional<QByteArray> raw = readFileIfPresent(path);
    if (!raw) co_return std::nullopt;

    const std::string hex = address.namespace_hex();
    std::string failure;
    bool damaged = false;
    try {
        SecretBuffer plain = co_await decode(base::Bytes(raw->begin(), raw->end()));
        const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
        Json json;
        try {
            json = parseJson(text);
        } catch (const FormatError& e) {
            // Rewrapped so that it reaches the handler for damage; a bare FormatError would land
            // in the general one and leave the file in place.
            throw DamagedVaultFile(std::string("bad JSON: ") + e.what());
        }
        std::optional<CredentialSet> set;
        try {
            set = CredentialSet::fromJson(json);
        } catch (const FormatError& e) {
            throw DamagedVaultFile(e.what());
        }
        // Since fromJson gives none for these, a set of another schema or with an unparsable
        // address is set aside too.
        if (!set) throw DamagedVaultFile("not a credential set of schema 3");
        co_return set;
    } catch (const DamagedVaultFile& e) {
        failure = e.what();
        damaged = true;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    log(LogLevel::Error, "CredentialVault", "decode failed for " + hex + ": " + failure);
    if (damaged) {
        const QString aside = setAside(path);
        if (!aside.isEmpty()) {
            log(LogLevel::Warning, "CredentialVault",
                "damaged file set aside as " + toUtf8(QFileInfo(aside).fileName()));
        }
    }
    co_return std::nullopt;
}

// Adds the marker and the time, then a counter while the name is taken: at time 5000 the endings
// are 5000, 5000-1, 5000-2. An empty result means the rename failed and the file is still at its
// old path.
QString CredentialVault::setAside(const QString& path) {
    QString target = path + toQString(fmt::kDamagedMarker) + QString::number(m_clock.nowMs());
    for (int n = 1; QFile::exists(target); ++n) {
        target = path + toQString(fmt::kDamagedMarker) + QString::number(m_clock.nowMs()) + "-" +
                 QString::number(n);
    }
    if (!QFile::rename(path, target)) {
        log(LogLevel::Error, "CredentialVault", "could not set aside " + toUtf8(path));
        return {};
    }
    return target;
}

QCoro::Task<void> CredentialVault::writeAtomically(QString path, std::string bytes) {
    QDir().mkpath(m_folder);
    // Applied on each write, so a folder that already existed is narrowed to its owner too. The
    // execute bit is what lets the owner enter it.
    QFile::setPermissions(m_folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    co_await writeBytesAtomically(std::move(path), std::move(bytes));
}

QCoro::Task<void> CredentialVault::putCredentialSet(CredentialSet set) {
    std::string json = toJsonText(set.toJson());
    base::Bytes sealed;
    try {
        sealed = co_await encode(base::as_bytes(json));
    } catch (...) {
        // The JSON text holds the secrets in the clear, so it is wiped whether sealing fails or
        // succeeds.
        wipeString(json);
        throw;
    }
    wipeString(json);
    // The target comes from the set's own address, so that field decides which file is replaced.
    co_await writeAtomically(fileFor(set.systemAddress), base::to_string(sealed));
}

// A file that is already gone counts as success. The device wrap file of the same address is left
// alone.
QCoro::Task<void> CredentialVault::remove(willow::WillowAddress address) {
    const QString path = fileFor(address);
    if (QFile::exists(path) && !QFile::remove(path)) {
        throw FileSystemError(QStringLiteral("could not delete the credential file"), path);
    }
    co_return;
}

}  // namespace tambrel::keys
