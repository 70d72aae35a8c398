#pragma once

#include <QtWidgets/QFrame>

#include "core/state/state_container.h"

class QLabel;
class QPushButton;

namespace tambrel::widgets {
class SettingsSwitchCard;
}

namespace tambrel::services::ui {

class DiscordActivityPreview;

// The Rich Presence settings: the switch that publishes the front to Discord, a preview of the
// activity Discord would show, the outcome of the last publish with "Try again" after a failure,
// and what turning it on shares. It holds no state of its own: it follows the switch, the last
// report, the front word and the front model in `container`.
//
// Requires: the container outlives the card. UI thread only.
class DiscordPresenceSettingsCard : public QFrame {
    Q_OBJECT
public:
    explicit DiscordPresenceSettingsCard(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] widgets::SettingsSwitchCard* switchRow() const { return m_switch; }
    [[nodiscard]] QLabel* statusLabel() const { return m_status; }
    [[nodiscard]] QPushButton* tryAgainButton() const { return m_tryAgain; }
    [[nodiscard]] DiscordActivityPreview* preview() const { return m_preview; }
    // The line shown when storing the switch failed.
    [[nodiscard]] QLabel* saveErrorLabel() const { return m_saveError; }

private:
    void rebuild();
    void toggle(bool on);
    void tryAgain();

    state::Container& m_container;
    QLabel* m_title;
    DiscordActivityPreview* m_preview;
    widgets::SettingsSwitchCard* m_switch;
    QWidget* m_statusRow;
    QLabel* m_status;
    QPushButton* m_tryAgain;
    QLabel* m_saveError;
};

}  // namespace tambrel::services::ui
