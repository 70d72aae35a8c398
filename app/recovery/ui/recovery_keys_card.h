#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "keys/credential.h"
#include "recovery/ui/recovery_key_actions.h"
#include "recovery/ui/recovery_phrase_screen.h"
#include "recovery/ui/recovery_status.h"
#include "willow/willow_address.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::recovery::ui {

// The words a row lists a recovery credential under: a passkey's label or "Passkey", an email
// for a password, always "Recovery phrase" for a phrase, else the label.
[[nodiscard]] QString recoveryKeyLabel(const keys::Credential& credential);

// The status in words with a dot in the status colour (live, accent, warning).
class RecoveryStatusLine : public QWidget {
    Q_OBJECT
public:
    explicit RecoveryStatusLine(RecoveryStatus status, QWidget* parent = nullptr);
    [[nodiscard]] static QString text(RecoveryStatus status);
};

// "Remove this recovery key?" with what the removal ends for the key's kind, and, for the last
// key, that the system then lives only on this device. "Remove" accepts.
class RemoveRecoveryKeyDialog : public QDialog {
    Q_OBJECT
public:
    RemoveRecoveryKeyDialog(const std::string& routeId, bool lastKey, QWidget* parent = nullptr);
    [[nodiscard]] static QString body(const std::string& routeId, bool lastKey);
    [[nodiscard]] QPushButton* removeButton() const { return m_remove; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    QPushButton* m_remove;
    QPushButton* m_cancel;
};

// The recovery keys of one system in a bordered box: the status line, one row per recovery
// credential (icon, label, for a phrase the kit button, the remove button) and the add button.
// A phrase that is not uploaded yet says so under its label and offers "Retry upload". Follows
// the credential set.
//
// Requires: `container` outlives the card. UI thread only.
class RecoveryKeysCard : public QFrame {
    Q_OBJECT
public:
    RecoveryKeysCard(state::Container& container, willow::WillowAddress address,
                     std::optional<RecoveryKeyActions> actions = std::nullopt,
                     KitFileActions files = {}, QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* addButton() const { return m_add; }
    [[nodiscard]] std::vector<QWidget*> rows() const;
    // The remove dialog of the last remove press, while open.
    [[nodiscard]] RemoveRecoveryKeyDialog* openRemoveDialog() const { return m_dialog; }

    void exportKit(const keys::Credential& credential);
    void confirmRemove(const keys::Credential& credential, size_t keyCount);
    // Files the phrases that are not uploaded yet; the outcome shows in the snack bar.
    void retryUpload();
    [[nodiscard]] bool retrying() const { return m_retrying; }

private:
    void rebuild();
    // The sentence and the retry shown while the system's credential set cannot be read.
    QWidget* failedNote();
    QCoro::Task<void> remove(keys::Credential credential);
    QCoro::Task<void> runRetry();

    state::Container& m_container;
    willow::WillowAddress m_address;
    RecoveryKeyActions m_actions;
    KitFileActions m_files;
    QWidget* m_statusHolder;
    QWidget* m_rowsHolder;
    QPushButton* m_add;
    QPointer<RemoveRecoveryKeyDialog> m_dialog;
    bool m_retrying = false;
    // The read failure already logged, so a rebuild does not log it again.
    std::exception_ptr m_loggedFailure;
};

// The home deck's nudge to protect the active system while it lives only on this device:
// shown only when the nudge may show and the registry lists the system with members; else it
// takes no space. "PROTECT" opens the add sheet, "Not now" snoozes for 30 days, the close
// button dismisses for good.
//
// Requires: `container` outlives the banner. UI thread only.
class RecoveryNudgeBanner : public QWidget {
    Q_OBJECT
public:
    explicit RecoveryNudgeBanner(state::Container& container, QWidget* parent = nullptr);

    // Space kept around the box while it shows (none by default).
    void setOuterMargins(const QMargins& margins);

    [[nodiscard]] QPushButton* protectButton() const { return m_protect; }
    [[nodiscard]] QPushButton* notNowButton() const { return m_notNow; }
    [[nodiscard]] QToolButton* neverButton() const { return m_never; }
    [[nodiscard]] const std::optional<willow::WillowAddress>& address() const { return m_address; }

private:
    void follow();
    void refresh();

    state::Container& m_container;
    std::optional<willow::WillowAddress> m_address;
    tambrel::ui::ProviderBinding* m_system = nullptr;
    QPushButton* m_protect;
    QPushButton* m_notNow;
    QToolButton* m_never;
};

}  // namespace tambrel::recovery::ui
