#pragma once

#include <QtWidgets/QDialog>

namespace tambrel::state {
class Container;
}

namespace tambrel::online::ui {

class LanSyncCard;
class SyncServersSection;

// The Willow sync settings as a sheet: the saved servers with manual back-up and restore, and
// the "Sync over LAN" card. Opened from the sync status sheet. Deletes itself when closed.
//
// Requires: the container outlives the sheet. UI thread only.
class SyncServersSheet : public QDialog {
    Q_OBJECT
public:
    SyncServersSheet(state::Container& container, QWidget* parent);

    [[nodiscard]] SyncServersSection* servers() const { return m_servers; }
    [[nodiscard]] LanSyncCard* lanCard() const { return m_lan; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SyncServersSection* m_servers;
    LanSyncCard* m_lan;
};

SyncServersSheet* showSyncServersSheet(QWidget* context, state::Container& container);

}  // namespace tambrel::online::ui
