/*
 * Builds the errors that keep a translated sentence for the screen apart from the platform's
 * detail for the log, and turns a failed unlock into a notice. Both notice functions run the same
 * coroutine, which awaits the store's unlock and differs only in who is said to ask. The access
 * class conversions at the end give the text a backend keeps with an item and read it back.
 */
#include "core/secure_storage/secure_storage.h"

#include <QtCore/QCoreApplication>

#include "core/log.h"

namespace tambrel {

namespace {

// Looked up when an error is constructed, so the sentence follows the translator installed at that
// moment; with no translation the English text comes back.
QString tr(const char* text) { return QCoreApplication::translate("SecureStorage", text); }

}  // namespace

SecureStorageUnavailableError::SecureStorageUnavailableError(std::string detail)
    : SecureStorageUnavailableError(
          tr("No system keyring is running, so Tambrel can't reach the keys that protect your "
             "data, and nothing new can be saved. Your data is safe: start your desktop's "
             "keyring (for example GNOME Keyring or KWallet), then try again."),
          std::move(detail)) {}

SecureStorageUnavailableError::SecureStorageUnavailableError(const QString& reason,
                                                             std::string detail)
    : Error(reason), m_detail(std::move(detail)) {}

KeyringLockedError::KeyringLockedError(std::string detail)
    : SecureStorageUnavailableError(
          tr("The system keyring is locked, so Tambrel can't reach the keys that protect your "
             "data, and nothing new can be saved. Your data is safe: unlock the keyring (it "
             "takes your login password), then try again."),
          std::move(detail)) {}

KeyringNoAnswerError::KeyringNoAnswerError(std::string detail)
    : SecureStorageUnavailableError(
          tr("The system keyring didn't answer in time, so nothing new could be saved. Your "
             "data is safe: if the keyring is asking for your password, unlock it, then try "
             "again."),
          std::move(detail)) {}

QCoro::Task<void> SecureStorage::unlock(UnlockAsk) { co_return; }

namespace {

// A SecureStorageError is not derived from the unavailable error, so it passes both handlers and
// reaches the awaiting caller. `storage` is held by reference and must outlive the task.
QCoro::Task<std::optional<KeyringNotice>> noticeAfterUnlock(SecureStorage& storage, UnlockAsk ask) {
    try {
        // KeyringLockedError has to be caught before its base class, or a locked keyring would be
        // reported with `locked` false.
        co_await storage.unlock(ask);
    } catch (const KeyringLockedError& error) {
        logError("secure_storage", "the keyring stayed locked: " + error.detail());
        co_return KeyringNotice{error.reason(), true};
    } catch (const SecureStorageUnavailableError& error) {
        // A KeyringNoAnswerError lands here too, so a prompt that timed out gives a notice with
        // `locked` false.
        logError("secure_storage", "the keyring is not usable: " + error.detail());
        co_return KeyringNotice{error.reason(), false};
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<KeyringNotice>> keyringNoticeAtStart(SecureStorage& storage) {
    return noticeAfterUnlock(storage, UnlockAsk::OnItsOwn);
}

QCoro::Task<std::optional<KeyringNotice>> keyringNoticeAfterUnlockAsked(SecureStorage& storage) {
    return noticeAfterUnlock(storage, UnlockAsk::ByPerson);
}

std::string_view toText(SecureAccessClass accessClass) {
    switch (accessClass) {
        case SecureAccessClass::AfterFirstUnlock:
            return "afterFirstUnlock";
        case SecureAccessClass::AfterFirstUnlockThisDevice:
            return "afterFirstUnlockThisDevice";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "afterFirstUnlock";
}

std::optional<SecureAccessClass> secureAccessClassFromText(std::string_view text) {
    // A new class must be added to this list as well as to toText(), or its stored text reads back
    // as none. The match is exact: "AfterFirstUnlock" gives none.
    for (auto c :
         {SecureAccessClass::AfterFirstUnlock, SecureAccessClass::AfterFirstUnlockThisDevice}) {
        if (toText(c) == text) return c;
    }
    return std::nullopt;
}

}  // namespace tambrel
