#pragma once

// How the active system works with PluralKit: "Sync <front> with PluralKit" and "Push edits to
// PluralKit" (together the three modes: local, read-only, two-way), the notices about a token
// that stopped working, an unreadable token store and retired live updates, SYNC <FRONT> NOW,
// PUSH <MEMBERS> TO PK (asked first) and, at the bottom, the sync status line its host gives.
//
// Everything shown is read from the container's providers and follows them; the section keeps
// no state of its own. While a PluralKit job runs (any state but idle, completed or failed) the
// two buttons are disabled.
//
// Requires: the container outlives the section. UI thread only.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QFrame>

#include "core/state/state_container.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::widgets {
class SmallSpinner;
class SwitchToggle;
}  // namespace tambrel::widgets

namespace tambrel::pluralkit::ui {

class PkSettingsSection : public QFrame {
    Q_OBJECT
public:
    explicit PkSettingsSection(state::Container& container, QWidget* parent = nullptr);

    // Puts the host's sync status line at the bottom (the section owns it from then on).
    void setStatusLine(QWidget* line);

    // "PUSH <MEMBERS> TO PK": asks, and on "Push" creates every local-only member on PluralKit,
    // then tells the counts in a snack bar.
    QCoro::Task<void> confirmAndPushLocalOnlyMembers();

    [[nodiscard]] widgets::SwitchToggle* backgroundSwitch() const { return m_background; }
    [[nodiscard]] widgets::SwitchToggle* writebackSwitch() const { return m_writeback; }
    [[nodiscard]] QLabel* modeText() const { return m_mode; }
    [[nodiscard]] QWidget* tokenNotice() const { return m_tokenNotice; }
    [[nodiscard]] QLabel* tokenNoticeText() const { return m_tokenNoticeText; }
    [[nodiscard]] QPushButton* tryAgainButton() const { return m_tryAgain; }
    [[nodiscard]] QToolButton* closeNoticeButton() const { return m_closeNotice; }
    [[nodiscard]] QWidget* storeNotice() const { return m_storeNotice; }
    [[nodiscard]] QWidget* heldBackNotice() const { return m_heldBackNotice; }
    [[nodiscard]] QWidget* writebackBlock() const { return m_writebackBlock; }
    [[nodiscard]] QLabel* writebackText() const { return m_writebackText; }
    [[nodiscard]] QWidget* retiredNotice() const { return m_retired; }
    [[nodiscard]] QPushButton* retiredDoneButton() const { return m_retiredDone; }
    [[nodiscard]] QPushButton* syncButton() const { return m_sync; }
    [[nodiscard]] QPushButton* pushButton() const { return m_push; }
    [[nodiscard]] QLabel* pushHint() const { return m_pushHint; }
    [[nodiscard]] QLabel* snapshotsNote() const { return m_snapshots; }

private:
    void refresh();
    QCoro::Task<void> setBackgroundSync(bool on);
    QCoro::Task<void> setWriteback(bool on);
    QCoro::Task<void> syncFrontNow();
    QCoro::Task<void> dismissRetired();
    void tryAgain();

    state::Container& m_container;
    QVBoxLayout* m_column;
    widgets::SwitchToggle* m_background;
    QLabel* m_backgroundTitle;
    QLabel* m_mode;
    QWidget* m_tokenNotice;
    QLabel* m_tokenNoticeText;
    QPushButton* m_tryAgain;
    QToolButton* m_closeNotice;
    QWidget* m_storeNotice;
    QWidget* m_heldBackNotice;
    QWidget* m_writebackBlock;
    widgets::SwitchToggle* m_writeback;
    QLabel* m_writebackText;
    QWidget* m_retired;
    QPushButton* m_retiredDone;
    QPushButton* m_sync;
    widgets::SmallSpinner* m_syncSpinner;
    QPushButton* m_push;
    QLabel* m_pushHint;
    QLabel* m_snapshots;
    QWidget* m_statusLine = nullptr;
    bool m_asking = false;
};

}  // namespace tambrel::pluralkit::ui
