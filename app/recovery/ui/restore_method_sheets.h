#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <optional>
#include <string>
#include <string_view>

#include "recovery/restore_choice.h"

class QLineEdit;
class QPushButton;

// The two sheets of getting a system back from the online account: the chooser of the way
// (set up online, back up this system, or restore with a passkey, email and password, or a
// recovery phrase) and the email and password sheet.

namespace tambrel::recovery::ui {

// The chooser's answer that asks for the online setup page.
inline constexpr std::string_view kRestoreCodeSetup = "setup";

// The chooser: each option closes the sheet with its code (restore_choice.h, kRestoreCodeSetup);
// closing it otherwise answers none. "Passkey" is offered only when passkeys can protect a
// system, a notice stands in its place otherwise; the set-up option only with `offerSetUp`.
class RestoreChooserSheet : public QDialog {
    Q_OBJECT
public:
    RestoreChooserSheet(bool systemActive, PasskeySupport passkeys, QWidget* parent,
                        bool offerSetUp = true);
    // The restore-only form of a copy from another device of the network, named `peerName`: only
    // the recovery phrase (whose kit needs no internet) and the email and password.
    RestoreChooserSheet(const QString& peerName, QWidget* parent);
    [[nodiscard]] const std::optional<std::string>& answer() const { return m_answer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* begin(const QString& title, const QString& intro);
    QPushButton* option(const QString& objectName, const QString& text, int icon,
                        std::string_view code);
    std::optional<std::string> m_answer;
};

// "Restore with email + password": "SIGN IN" closes it with the trimmed email and the password
// as typed, and does nothing while the email is blank or has no "@" or the password is empty.
class EmailPasswordSheet : public QDialog {
    Q_OBJECT
public:
    explicit EmailPasswordSheet(QWidget* parent);
    ~EmailPasswordSheet() override;
    // Moves the answer out (the sheet keeps no copy of the password afterwards).
    [[nodiscard]] std::optional<EmailAndPassword> takeAnswer();
    [[nodiscard]] QLineEdit* emailField() const { return m_email; }
    [[nodiscard]] QLineEdit* passwordField() const { return m_password; }
    [[nodiscard]] QPushButton* signInButton() const { return m_signIn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void signIn();
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_signIn = nullptr;
    std::optional<EmailAndPassword> m_answer;
};

// Open the sheet over `over`'s window and wait until it closes; the sheet deletes itself.
[[nodiscard]] QCoro::Task<std::optional<std::string>> askRestoreWay(QWidget* over,
                                                                    bool systemActive,
                                                                    PasskeySupport passkeys,
                                                                    bool offerSetUp = true);
[[nodiscard]] QCoro::Task<std::optional<EmailAndPassword>> askEmailAndPassword(QWidget* over);
// The restore-only chooser of a copy from `peerName`; answers "phrase", "password" or none.
[[nodiscard]] QCoro::Task<std::optional<std::string>> askLanCopyWay(QWidget* over,
                                                                    QString peerName);

}  // namespace tambrel::recovery::ui
