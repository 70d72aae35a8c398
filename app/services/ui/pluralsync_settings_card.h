#pragma once

// The PluralSync card: signs in with host, e-mail and password, shows the connection, switches
// front pushing on and off and disconnects; and the compact tile of the integrations page that
// opens it in a bottom sheet.

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QVariantAnimation;

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class LabeledTapSurface;
class SettingsSwitchCard;
}  // namespace tambrel::widgets

namespace tambrel::services::ui {

// What the card is doing. Busy carries the token of its operation: a result that finds another
// token (or the card gone) changes nothing on screen.
struct PluralSyncCardStatus {
    enum class Kind { Loading, Idle, Busy, Error };
    Kind kind = Kind::Loading;
    uint64_t token = 0;
    std::string message;
};

// Requires: the container outlives the card. UI thread only.
class PluralSyncSettingsCard : public QFrame {
    Q_OBJECT
public:
    explicit PluralSyncSettingsCard(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] const PluralSyncCardStatus& status() const { return m_status; }
    [[nodiscard]] QLineEdit* hostField() const { return m_host; }
    [[nodiscard]] QLineEdit* emailField() const { return m_email; }
    [[nodiscard]] QLineEdit* passwordField() const { return m_password; }
    [[nodiscard]] QPushButton* signInButton() const { return m_signIn; }
    [[nodiscard]] QPushButton* disconnectButton() const { return m_disconnect; }
    [[nodiscard]] widgets::SettingsSwitchCard* pushSwitch() const { return m_push; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }
    [[nodiscard]] QLabel* expiredLabel() const { return m_expired; }
    [[nodiscard]] QLabel* registerLabel() const { return m_register; }
    [[nodiscard]] QLabel* connectedEmailLabel() const { return m_connectedEmail; }
    [[nodiscard]] QWidget* connectedView() const { return m_connectedView; }
    [[nodiscard]] QWidget* signInView() const { return m_signInView; }
    [[nodiscard]] QWidget* loadingView() const { return m_loading; }
    [[nodiscard]] bool connected() const { return m_connected; }

    // The card's operations; each runs to its end even when the card goes meanwhile.
    QCoro::Task<void> loadStored();
    QCoro::Task<void> signIn();
    QCoro::Task<void> disconnect();
    QCoro::Task<void> setPushEnabled(bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // What a sign-in the server turned down says, by the error's code.
    [[nodiscard]] static QString signInRefusalSentence(const std::string& code);
    void elideEmail();
    void startDetachedTask(QCoro::Task<void> task);
    void setStatus(PluralSyncCardStatus status);
    void rebuild();
    uint64_t startBusy();
    void followStored(QLineEdit* field, std::optional<QString>& last, const QString& stored);

    state::Container& m_container;
    PluralSyncCardStatus m_status;
    uint64_t m_nextToken = 1;
    bool m_connected = false;
    QWidget* m_loading;
    QWidget* m_connectedView;
    QLabel* m_connectedEmail;
    QString m_shownEmail;
    widgets::SettingsSwitchCard* m_push;
    QPushButton* m_disconnect;
    QWidget* m_signInView;
    QLabel* m_expired;
    QLineEdit* m_host;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QPushButton* m_signIn;
    QLabel* m_register;
    QLabel* m_error;
    // What the host and e-mail providers last held, so that a change of the stored values
    // (credentials arriving from another device) reaches the fields.
    std::optional<QString> m_storedHost;
    std::optional<QString> m_storedEmail;
};

// The modal bottom sheet around the card.
class PluralSyncSheet : public QDialog {
    Q_OBJECT
public:
    PluralSyncSheet(state::Container& container, QWidget* parent);
    [[nodiscard]] PluralSyncSettingsCard* card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    PluralSyncSettingsCard* m_card;
};

// The tile: the "PS!" badge, the label and, when connected, a check mark in the accent colour;
// tinted and bordered when connected, dimmed when disabled (taps then do nothing). A tap opens
// the card in a sheet over the tile's window.
class PluralSyncTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLookChangeMs = 150;

    PluralSyncTile(state::Container& container, bool enabled, QWidget* parent = nullptr);
    void setTileEnabled(bool enabled);
    [[nodiscard]] bool connected() const { return m_connected; }
    [[nodiscard]] widgets::LabeledTapSurface* tapSurface() const { return m_surface; }
    // The sheet the last tap opened, while it is open.
    [[nodiscard]] PluralSyncSheet* sheet() const { return m_sheet.data(); }
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    state::Container& m_container;
    widgets::LabeledTapSurface* m_surface;
    QWidget* m_face;
    QLabel* m_badge;
    QLabel* m_name;
    QLabel* m_mark;
    QVariantAnimation* m_look;
    bool m_enabled;
    bool m_connected = false;
    QPointer<PluralSyncSheet> m_sheet;
};

}  // namespace tambrel::services::ui
