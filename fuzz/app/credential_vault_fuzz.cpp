// The credential vault file, read by CredentialVault::read from a folder of this process under
// /tmp, with a fixed master key in in-memory secure storage. An input that starts with the file
// magic "WCV1" is the file itself (its layout and tag checks); any other input is the set's JSON,
// sealed with the master key first, so that the JSON and set rules are reached. read() answers
// a set or none and throws nothing for a file it can open; a set it gives is written back
// (putCredentialSet) and reads again to the same JSON.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

#include "app_fuzz.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "crypto/init.h"
#include "keys/credential_vault.h"
#include "keys/key_storage.h"

using namespace tambrel;
using namespace tambrel::keys;

namespace {

// The vault and the secure storage that holds its master key, made once per process.
struct Vault {
    explicit Vault(QString folderPath) : folder(std::move(folderPath)) {}
    QString folder;
    MemorySecureStorage secure;
    KeyStorage storage{secure};
    CredentialVault vault{storage, folder};
};

Vault* g_vault = nullptr;
std::string g_root;

// The address every input is read as.
const willow::WillowAddress& readAddress() {
    static const willow::WillowAddress address = [] {
        willow::WillowAddress a;
        a.namespaceId.fill(0x11);
        a.subspaceId.fill(0x22);
        return a;
    }();
    return address;
}

void removeFiles() {
    QDir dir(g_vault->folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
}

void writeFile(const QString& path, const base::Bytes& bytes) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()));
}

std::string setText(const CredentialSet& set) { return toJsonText(set.toJson()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    FUZZ_CHECK(crypto::initialize().ok());
    char pattern[] = "/tmp/tambrel-vault-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    g_root = pattern;
    g_vault = new Vault(QString::fromStdString(g_root) + QStringLiteral("/credentials"));
    FUZZ_CHECK(QDir().mkpath(g_vault->folder));
    // A fixed master key: a run can be repeated, and sealing needs no creation.
    const base::Bytes key(32, 0x5a);
    fuzz::runTask(g_vault->secure.write(std::string(KeyStorage::kVaultMasterKey),
                                        SecretBuffer(std::span<const uint8_t>(key)).toBase64(),
                                        KeyStorage::kVaultOptions));
    std::atexit([] { QDir(QString::fromStdString(g_root)).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CredentialVault& vault = g_vault->vault;
    const base::ByteView input(data, size);
    const bool isFile = size >= vault_format::kMagicSize &&
                        std::equal(vault_format::kMagic.begin(), vault_format::kMagic.end(), data);
    const base::Bytes file =
        isFile ? base::Bytes(input.begin(), input.end()) : fuzz::runTask(vault.encode(input));
    writeFile(vault.fileFor(readAddress()), file);

    const std::optional<CredentialSet> set = fuzz::runTask(vault.read(readAddress()));
    removeFiles();
    if (!set) return 0;

    fuzz::runTask(vault.putCredentialSet(*set));
    const std::optional<CredentialSet> back = fuzz::runTask(vault.read(set->systemAddress));
    removeFiles();
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(setText(*back) == setText(*set));
    return 0;
}
