#pragma once

// The Discord account: the chip of the integrations page, the account card it opens ("Discord
// avatar refresh": connect, reconnect, disconnect, the linked account and, when linked, the Rich
// Presence settings), and the member editor's question whether Discord is linked.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPushButton>
#include <optional>
#include <string>

#include "core/state/state_container.h"

class QLabel;
class QProgressBar;
class QVariantAnimation;

namespace tambrel::services::ui {

class DiscordPresenceSettingsCard;

// What the card shows of the linked account.
struct DiscordProfile {
    std::string username;
    std::string id;  // empty when Discord sent none
    std::optional<std::string> avatarHash;
};

// Connects, reconnects and disconnects Discord and shows the linked account. It loads the
// account when first shown and after a connect; failures show as one line on the card.
//
// Requires: the container outlives the card. UI thread only.
class DiscordAccountCard : public QFrame {
    Q_OBJECT
public:
    explicit DiscordAccountCard(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] const std::optional<DiscordProfile>& profile() const { return m_profile; }
    [[nodiscard]] QPushButton* connectButton() const { return m_connect; }
    [[nodiscard]] QPushButton* reconnectButton() const { return m_reconnect; }
    [[nodiscard]] QPushButton* disconnectButton() const { return m_disconnect; }
    [[nodiscard]] QLabel* reconnectText() const { return m_reconnectText; }
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* avatarLabel() const { return m_avatar; }
    // True while the avatar shows the fallback picture.
    [[nodiscard]] bool avatarIsFallback() const { return m_avatarFallback; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }
    // Shown in place of the connect button when this device or build cannot connect Discord:
    // why, in one sentence.
    [[nodiscard]] QLabel* unavailableLabel() const { return m_unavailable; }
    [[nodiscard]] QWidget* loadingRow() const { return m_loading; }
    [[nodiscard]] DiscordPresenceSettingsCard* presenceCard() const { return m_presence; }

    // Runs the profile load (also when shown for the first time).
    void reload();

signals:
    // The shown state changed (a load, a connect or a disconnect ended).
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> loadProfile();
    QCoro::Task<void> connectDiscord();
    QCoro::Task<void> disconnectDiscord();
    QCoro::Task<void> loadAvatar(DiscordProfile profile);
    void setAvatarFallback();
    void render();

    state::Container& m_container;
    bool m_busy = false;
    bool m_loaded = false;
    bool m_started = false;
    bool m_needsReconnect = false;
    bool m_avatarFallback = true;
    std::optional<std::string> m_errorText;
    std::optional<QString> m_unavailableText;
    std::optional<DiscordProfile> m_profile;

    QWidget* m_loading;
    QLabel* m_reconnectText;
    QPushButton* m_reconnect;
    QPushButton* m_connect;
    QWidget* m_account;
    QLabel* m_avatar;
    QLabel* m_name;
    QPushButton* m_disconnect;
    DiscordPresenceSettingsCard* m_presence;
    QLabel* m_error;
    QLabel* m_unavailable;
};

// The compact Discord status of the integrations page: "Discord", or "Discord · @" + the name
// when linked; it can be tapped once its first load finished and opens the account card.
class DiscordChip : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kLookChangeMs = 150;

    explicit DiscordChip(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] bool linked() const { return m_linked; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    // Reads the link again (also when shown and after the card closes).
    void reload();
    // The open account sheet, while one is open.
    [[nodiscard]] QDialog* sheet() const { return m_sheet; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

signals:
    void loadedChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> load();
    QCoro::Task<void> openCard();
    void showLink();

    state::Container& m_container;
    QLabel* m_name = nullptr;
    QLabel* m_check = nullptr;
    QVariantAnimation* m_look = nullptr;
    bool m_linked = false;
    bool m_loaded = false;
    bool m_started = false;
    QDialog* m_sheet = nullptr;
};

// The account card in a modal sheet over `parent`'s window; resumes when it closed.
QCoro::Task<void> showDiscordAccountSheet(QWidget* parent, state::Container& container,
                                          QDialog** open = nullptr);

// The member editor's check "are Discord tokens stored", answered from the container's store.
[[nodiscard]] state::Override discordSignInCheckOverride();
// Installs Discord's sign-in as the one the member editor's "Discord login needed" sheet runs.
[[nodiscard]] state::Override discordSignInOverride();

}  // namespace tambrel::services::ui
