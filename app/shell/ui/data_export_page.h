#pragma once

#include "widgets/settings_page.h"

namespace tambrel::exporting::ui {
class ExportCard;
}

namespace tambrel::online::ui {
class LanSyncCard;
class SyncServersSection;
}  // namespace tambrel::online::ui

namespace tambrel::shell::ui {

// "/settings/data": the active-system banner, the export card under "EXPORT", the "Tambrel
// Online" link, and under "WILLOW SYNC" the saved sync servers and the "Sync over LAN" card. The
// undo history and the PluralKit backup live with the backups, on the snapshots page.
//
// The sync blocks read the container of the root view the page is shown in, so they are made
// when the page is first shown there; without a container the page shows only its headings
// and the link. UI thread only.
class DataExportPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit DataExportPage(QWidget* parent = nullptr);

    // Null until the page was first shown with a container.
    [[nodiscard]] exporting::ui::ExportCard* exportCard() const { return m_export; }
    [[nodiscard]] online::ui::SyncServersSection* servers() const { return m_servers; }
    [[nodiscard]] online::ui::LanSyncCard* lanCard() const { return m_lan; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static std::vector<QWidget*> sections();

    QWidget* m_exportHost;
    exporting::ui::ExportCard* m_export = nullptr;
    QWidget* m_syncHost;
    online::ui::SyncServersSection* m_servers = nullptr;
    online::ui::LanSyncCard* m_lan = nullptr;
};

}  // namespace tambrel::shell::ui
