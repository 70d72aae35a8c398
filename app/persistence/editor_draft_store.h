#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/serial_queue.h"
#include "core/json.h"
#include "core/state/state_container.h"
#include "willow/willow_address.h"

namespace tambrel::keys {
struct CredentialVaultContext;
}

namespace tambrel::persistence {

// The drafts of the editors: the fields a person has typed into an editor and not saved yet,
// kept on disk while they type so that a process that dies does not take them along. One file
// per edited record, in a folder per system:
//
//   <support folder>/drafts/<namespace hex>/<kind>-<hex of the record key>.draft
//
// Each file has the credential vault's sealed layout (keys/credential_vault.h: "WCV1", nonce,
// ChaCha20-Poly1305 ciphertext and tag, under the device's vault master key) over the JSON
// object {"fields": {...}, "savedAt": <ms>}, so no typed text lies on disk in the clear. Files
// are written to a temporary beside them and renamed into place, in folders kept at 0700.
//
// Puts and removals run one after another in the order asked, so a removal that follows a save
// is never undone by a put still on its way. A file that cannot be opened as a draft is set
// aside ("<name>.damaged-<ms>") and read as none; one that cannot be opened now (no master key,
// or the keyring cannot be reached) stays in place and the read throws.
//
// Holds the vault context for its own life. UI thread only.
class EditorDraftStore {
public:
    EditorDraftStore(std::shared_ptr<keys::CredentialVaultContext> vault, QString folder);
    EditorDraftStore(const EditorDraftStore&) = delete;
    EditorDraftStore& operator=(const EditorDraftStore&) = delete;

    // The application support folder + "/drafts".
    [[nodiscard]] static QString defaultFolder();

    [[nodiscard]] QString fileFor(const willow::WillowAddress& system, std::string_view kind,
                                  std::string_view key) const;

    // Seals `fields` and writes them as the draft of (kind, key) in `system`. Failures (the
    // keyring, the disk) reach the caller and leave the old draft as it was.
    QCoro::Task<void> put(willow::WillowAddress system, std::string kind, std::string key,
                          Json fields);
    // The fields of the draft, or none when there is none (or it was damaged and set aside).
    QCoro::Task<std::optional<Json>> get(willow::WillowAddress system, std::string kind,
                                         std::string key);
    // The keys of the drafts of `kind` kept for `system`, sorted. Only the folder is read: no
    // draft is opened, so this answers also while the keyring is locked.
    [[nodiscard]] std::vector<std::string> keysOf(const willow::WillowAddress& system,
                                                  std::string_view kind) const;
    // Deletes the draft; nothing when there is none. Throws FileSystemError when it stays.
    QCoro::Task<void> remove(willow::WillowAddress system, std::string kind, std::string key);

private:
    std::shared_ptr<keys::CredentialVaultContext> m_vault;
    QString m_folder;
    SerialQueue m_writes;
};

// The application's draft store: over the credential vault context and defaultFolder(). Null
// when no keystore is installed (there is no vault to seal with).
extern const state::Provider<std::shared_ptr<EditorDraftStore>> editorDraftStoreProvider;

}  // namespace tambrel::persistence
