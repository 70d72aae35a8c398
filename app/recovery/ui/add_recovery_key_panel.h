#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>

#include "keys/credential.h"
#include "keys/passkey_channel.h"
#include "recovery/ui/recovery_key_actions.h"
#include "recovery/ui/recovery_phrase_screen.h"
#include "recovery/ui/recovery_status.h"
#include "widgets/sign_in_method_tile.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class SmallSpinner;
}

namespace tambrel::recovery::ui {

using RecoveryMethodTile = widgets::SignInMethodTile;

// A password protects the sealed root seed against offline guessing: the vault's reads are not
// authenticated, so anyone may fetch the envelope and try passwords at leisure. Counted in
// Unicode code points.
inline constexpr int kMinimumPasswordLength = 12;

// The strength hint under the password, by its length in code points: none for 0, "Too short —
// use at least 12 characters." below the minimum the form holds to, "Strong length." from 12.
[[nodiscard]] QString passwordStrengthHint(const QString& password);

// Where a refused password form puts its message.
enum class PasswordField { Email, Password, Confirmation };
struct PasswordFormProblem {
    PasswordField field;
    QString message;
};
// The first problem of the form, or none: an email without "@" (after trimming), an empty or
// too short password, a confirmation that differs from the password as typed.
[[nodiscard]] std::optional<PasswordFormProblem> checkPasswordForm(const QString& email,
                                                                   const QString& password,
                                                                   const QString& confirmation);

// Why passkeys cannot be offered here, in a bordered box with a fingerprint, followed by "A
// password or recovery phrase works everywhere."
class PasskeyUnavailableNote : public QWidget {
    Q_OBJECT
public:
    explicit PasskeyUnavailableNote(keys::PasskeyCapability support, QWidget* parent = nullptr);
    [[nodiscard]] static QString reason(keys::PasskeyCapability support);
};

// The sheet's content: another way back into the system (a passkey, an email and password, a
// recovery phrase). One action runs at a time and every tile waits for it. Failures end as a
// notice under the introduction or a message in the password form, and the typed fields stay.
// A confirmed addition emits `added`; a phrase whose screen was closed is removed again.
//
// Requires: `container` outlives the panel. UI thread only.
class AddRecoveryKeyPanel : public QWidget {
    Q_OBJECT
public:
    AddRecoveryKeyPanel(state::Container& container, willow::WillowAddress address,
                        RecoveryKeyActions actions, KitFileActions files,
                        QWidget* parent = nullptr);

    [[nodiscard]] const willow::WillowAddress& address() const { return m_address; }
    [[nodiscard]] const std::optional<std::string>& busyKind() const { return m_busy; }
    [[nodiscard]] QLabel* notice() const { return m_noticeText; }
    [[nodiscard]] QWidget* noticeBox() const { return m_notice; }
    [[nodiscard]] RecoveryMethodTile* passkeyTile() const { return m_passkeyTile; }
    [[nodiscard]] PasskeyUnavailableNote* passkeyNote() const { return m_passkeyNote; }
    [[nodiscard]] RecoveryMethodTile* passwordTile() const { return m_passwordTile; }
    [[nodiscard]] RecoveryMethodTile* phraseTile() const { return m_phraseTile; }
    [[nodiscard]] QWidget* passwordForm() const { return m_form; }
    [[nodiscard]] QLineEdit* emailField() const { return m_email; }
    [[nodiscard]] QLineEdit* passwordField() const { return m_password; }
    [[nodiscard]] QLineEdit* confirmationField() const { return m_confirmation; }
    [[nodiscard]] QLabel* fieldError(PasswordField field) const;
    [[nodiscard]] QLabel* strengthHint() const { return m_hint; }
    [[nodiscard]] QLabel* noResetWarning() const { return m_warning; }
    [[nodiscard]] QCheckBox* noResetBox() const { return m_ack; }
    [[nodiscard]] QLabel* formError() const { return m_formError; }
    [[nodiscard]] QPushButton* addPasswordButton() const { return m_add; }

    void togglePasswordForm();
    void addPassword();
    void addPasskey();
    void addPhrase();

signals:
    void added(const keys::Credential& credential);

private:
    QCoro::Task<void> runPassword(std::string email, std::string password);
    QCoro::Task<void> runPasskey();
    QCoro::Task<void> runPhrase();
    QCoro::Task<bool> prepare();
    void phraseScreenClosed(bool confirmed, keys::Credential credential);
    QCoro::Task<void> removeUnconfirmed(keys::Credential credential);
    void probePasskeys();
    void bindStatus();
    void setBusy(std::optional<std::string> kind);
    void setNotice(const QString& text);
    void setFormError(const QString& text);
    void setFieldError(PasswordField field, const QString& text);
    void refresh();

    state::Container& m_container;
    willow::WillowAddress m_address;
    RecoveryKeyActions m_actions;
    KitFileActions m_files;
    std::optional<keys::PasskeyCapability> m_support;
    std::optional<std::string> m_busy;
    std::optional<RecoveryStatus> m_status;
    bool m_formOpen = false;
    tambrel::ui::ProviderBinding* m_statusBinding = nullptr;

    QWidget* m_notice;
    QLabel* m_noticeText;
    QWidget* m_passkeyRow;
    RecoveryMethodTile* m_passkeyTile = nullptr;
    PasskeyUnavailableNote* m_passkeyNote = nullptr;
    RecoveryMethodTile* m_passwordTile;
    QWidget* m_form;
    QLineEdit* m_email;
    QLabel* m_emailError;
    QLineEdit* m_password;
    QLabel* m_passwordError;
    QLabel* m_hint;
    QLineEdit* m_confirmation;
    QLabel* m_confirmationError;
    QLabel* m_warning;
    QCheckBox* m_ack;
    QLabel* m_formError;
    QPushButton* m_add;
    widgets::SmallSpinner* m_addSpinner;
    RecoveryMethodTile* m_phraseTile;
};

// The bottom sheet that holds the panel: up to the window's height, top corners rounded 16, on
// the look's background. It closes with the added credential, or with none when dismissed.
class AddRecoveryKeySheet : public QDialog {
    Q_OBJECT
public:
    AddRecoveryKeySheet(state::Container& container, willow::WillowAddress address,
                        RecoveryKeyActions actions, KitFileActions files, QWidget* parent);
    [[nodiscard]] AddRecoveryKeyPanel* panel() const { return m_panel; }
    [[nodiscard]] const std::optional<keys::Credential>& result() const { return m_result; }
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    AddRecoveryKeyPanel* m_panel;
    QToolButton* m_close;
    std::optional<keys::Credential> m_result;
};

// Opens the sheet over `context`'s window for the system at `address`; `done` (may be empty)
// gets the added credential or none. Actions default to the container's.
AddRecoveryKeySheet* showAddRecoveryKeySheet(
    QWidget* context, state::Container& container, willow::WillowAddress address,
    std::function<void(std::optional<keys::Credential>)> done = {},
    std::optional<RecoveryKeyActions> actions = std::nullopt, KitFileActions files = {});

}  // namespace tambrel::recovery::ui
