/*
 * Turns each editor draft into one sealed file and back again. A put or removal works out its path
 * at once, then does its disk work as a job in m_writes, while get reads the file directly,
 * outside that queue. Sealing and opening go through the shared vault context, which also supplies
 * the clock. File names are built by fileFor and taken apart again by keysOf, so the two must
 * agree on the layout.
 */
#include "persistence/editor_draft_store.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <string_view>
#include <utility>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/secret_buffer.h"
#include "core/text.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"

namespace tambrel::persistence {

namespace {

constexpr std::string_view kDraftSuffix = ".draft";
constexpr std::string_view kLogTag = "EditorDrafts";

// Record keys come from the graph and may hold anything: the file name carries their hex.
QString hexOf(std::string_view text) {
    // The length is passed along, so a zero byte inside a key is kept rather than ending it.
    return QString::fromLatin1(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())).toHex());
}

// Runs on every put: mkpath accepts a folder that already exists, and the owner-only mode is then
// set again.
void keepPrivate(const QString& folder) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

EditorDraftStore::EditorDraftStore(std::shared_ptr<keys::CredentialVaultContext> vault,
                                   QString folder)
    : m_vault(std::move(vault)), m_folder(std::move(folder)) {}

QString EditorDraftStore::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/drafts");
}

QString EditorDraftStore::fileFor(const willow::WillowAddress& system, std::string_view kind,
                                  std::string_view key) const {
    // Hex digits never include '-', '/' or '.', so the hyphen splits the name in one way only:
    // kind "member" and key "m1" give "6d656d626572-6d31.draft".
    return m_folder + QLatin1Char('/') + toQString(system.namespace_hex()) + QLatin1Char('/') +
           hexOf(kind) + QLatin1Char('-') + hexOf(key) + toQString(kDraftSuffix);
}

std::vector<std::string> EditorDraftStore::keysOf(const willow::WillowAddress& system,
                                                  std::string_view kind) const {
    // The hyphen belongs to the prefix, so that kind "a" ("61-") does not also match files of kind
    // "ab" ("6162-").
    const QString prefix = hexOf(kind) + QLatin1Char('-');
    const QString suffix = toQString(kDraftSuffix);
    const QDir folder(m_folder + QLatin1Char('/') + toQString(system.namespace_hex()));
    std::vector<std::string> keys;
    for (const QString& name :
         folder.entryList({prefix + QLatin1Char('*') + suffix}, QDir::Files, QDir::Name)) {
        // For "6d656d626572-6d31.draft" the prefix is 13 characters and the suffix 6 of 23, which
        // leaves the 4 of "6d31", the key "m1".
        const QString hex = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
        // fromHex skips characters that are not hex digits, so "6d-31" would also decode to "m1";
        // encoding the result again and comparing exposes such names.
        const QByteArray key = QByteArray::fromHex(hex.toLatin1());
        // A name that is not this layout's (a file set aside, one of another program) is no key.
        if (key.isEmpty() || hexOf(std::string_view(key.constData(), key.size())) != hex) continue;
        keys.emplace_back(key.constData(), static_cast<size_t>(key.size()));
    }
    return keys;
}

QCoro::Task<void> EditorDraftStore::put(willow::WillowAddress system, std::string kind,
                                        std::string key, Json fields) {
    const QString path = fileFor(system, kind, key);
    // Taken when the put is asked for, so savedAt does not include time spent waiting in the
    // queue.
    const int64_t now = m_vault->clock.nowMs();
    auto writing =
        m_writes.run([this, path, now, fields = std::move(fields)]() -> QCoro::Task<void> {
            std::string text = toJsonText(Json{{"fields", fields}, {"savedAt", now}});
            base::Bytes sealed;
            try {
                auto sealing = m_vault->vault.encode(base::as_bytes(text));
                sealed = co_await std::move(sealing);
            } catch (...) {
                // The JSON text holds the draft in the clear, so it is wiped on the failing path
                // too before the error goes on to the caller.
                wipeString(text);
                throw;
            }
            wipeString(text);
            // Sealing is finished before the disk is touched. The outer folder is restricted
            // first, so the system's folder is created inside one already closed to others.
            keepPrivate(m_folder);
            keepPrivate(QFileInfo(path).absolutePath());
            auto saving = writeBytesAtomically(path, std::move(sealed));
            co_await std::move(saving);
        });
    co_await std::move(writing);
}

QCoro::Task<std::optional<Json>> EditorDraftStore::get(willow::WillowAddress system,
                                                       std::string kind, std::string key) {
    const QString path = fileFor(system, kind, key);
    const std::optional<QByteArray> raw = readFileIfPresent(path);
    if (!raw) co_return std::nullopt;
    // Without the master key the draft cannot be opened now, but it is not damaged: it stays.
    auto reading = m_vault->vault.readMasterKey();
    const std::optional<SecretBuffer> masterKey = co_await std::move(reading);
    // Thrown outside the try below, whose handler for this same type would otherwise treat the
    // draft as damaged and set it aside.
    if (!masterKey) throw keys::CredentialVaultException("master key missing");
    std::string failure;
    // Only the two exception types caught here count as damage; any other passes to the caller and
    // leaves the file in place.
    try {
        auto opening = m_vault->vault.decode(base::Bytes(raw->begin(), raw->end()));
        SecretBuffer plain = co_await std::move(opening);
        const Json draft =
            parseJson(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
        const auto fields = draft.is_object() ? draft.find("fields") : draft.end();
        // Content that decrypts and parses can still be refused: {"fields": 3} ends up as "no
        // fields" and is set aside like a damaged file.
        if (draft.is_object() && fields != draft.end() && fields->is_object()) co_return *fields;
        failure = "no fields";
    } catch (const keys::CredentialVaultException& e) {
        failure = e.what();
    } catch (const FormatError& e) {
        failure = e.what();
    }
    const QString aside = m_vault->vault.setAside(path);
    log(LogLevel::Warning, kLogTag,
        "draft could not be opened (" + failure + ")" +
            (aside.isEmpty() ? std::string()
                             : ", set aside as " + toUtf8(QFileInfo(aside).fileName())));
    co_return std::nullopt;
}

QCoro::Task<void> EditorDraftStore::remove(willow::WillowAddress system, std::string kind,
                                           std::string key) {
    const QString path = fileFor(system, kind, key);
    auto removing = m_writes.run([path]() -> QCoro::Task<void> {
        // Checked inside the job, not when remove is called, so a file written by a put queued
        // earlier is seen and deleted.
        if (QFile::exists(path) && !QFile::remove(path)) {
            throw FileSystemError(QStringLiteral("could not delete the draft"), path);
        }
        // Makes the lambda a coroutine; without it the body would have no coroutine keyword and
        // would return no task.
        co_return;
    });
    co_await std::move(removing);
}

const state::Provider<std::shared_ptr<EditorDraftStore>> editorDraftStoreProvider{
    "editorDraftStoreProvider", [](state::Ref& ref) -> std::shared_ptr<EditorDraftStore> {
        std::shared_ptr<keys::CredentialVaultContext> vault;
        try {
            vault = ref.read(keys::credentialVaultContextProvider);
        } catch (const Error& e) {
            logError("editorDrafts", std::string("no vault to seal drafts with: ") + e.what());
            return nullptr;
        }
        // Both ways of having no vault end in a null store, but only a thrown Error is logged, so
        // users of the provider must check for null.
        if (!vault) return nullptr;
        return std::make_shared<EditorDraftStore>(std::move(vault),
                                                  EditorDraftStore::defaultFolder());
    }};

}  // namespace tambrel::persistence
