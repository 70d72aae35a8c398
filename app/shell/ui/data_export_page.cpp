/*
 * Builds the page in two steps. The constructor gives its base a fixed list of headings, a link
 * and two empty hosts; the first show that finds a container then fills the hosts with the export,
 * server and LAN cards. The hosts are passed between the two steps by object name, because the
 * list is built before the page has any members.
 */
#include "shell/ui/data_export_page.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "core/ui/container_lookup.h"
#include "export/ui/export_card.h"
#include "online/ui/lan_sync_card.h"
#include "online/ui/sync_servers_section.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_link_tile.h"

namespace tambrel::shell::ui {

// The base is built first with the sections, so findChild can reach the hosts here. The two names
// must match those given in sections().
DataExportPage::DataExportPage(QWidget* parent)
    : SettingsPage(tr("DATA & EXPORT"), sections(), true, parent),
      m_exportHost(findChild<QWidget*>(QStringLiteral("exportHost"))),
      m_syncHost(findChild<QWidget*>(QStringLiteral("willowSyncHost"))) {
    setObjectName(QStringLiteral("dataExportPage"));
}

std::vector<QWidget*> DataExportPage::sections() {
    auto* exportHost = new QWidget();
    exportHost->setObjectName(QStringLiteral("exportHost"));
    auto* exportColumn = new QVBoxLayout(exportHost);
    // The host supplies the side margins: at 600 wide, the card gets 600 - 16 - 16 = 568.
    exportColumn->setContentsMargins(16, 0, 16, 0);
    auto* online = widgets::SettingsLinkTile::toRoute(widgets::IconKind::Cloud,
                                                      tr("Tambrel Online"), "/settings/online");
    online->setObjectName(QStringLiteral("onlineLink"));
    auto* sync = new QWidget();
    sync->setObjectName(QStringLiteral("willowSyncHost"));
    auto* column = new QVBoxLayout(sync);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(12);
    return {new widgets::SettingsHeader(tr("EXPORT")),         exportHost,
            new widgets::SettingsHeader(tr("TAMBREL ONLINE")), widgets::settingsInset(online),
            new widgets::SettingsHeader(tr("WILLOW SYNC")),    sync};
}

void DataExportPage::showEvent(QShowEvent* event) {
    // m_servers stands for all three cards: it stays null after a show without a container, so the
    // next show tries again, and once set it prevents a second set of cards.
    if (m_servers == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) {
            m_export = new exporting::ui::ExportCard(*container, m_exportHost);
            m_exportHost->layout()->addWidget(m_export);
            m_servers = new online::ui::SyncServersSection(*container, m_syncHost);
            m_syncHost->layout()->addWidget(m_servers);
            // A comfortable target for the address field on a page (the sheet is denser).
            m_servers->urlField()->setMinimumHeight(32);
            m_lan = new online::ui::LanSyncCard(*container, m_syncHost);
            m_syncHost->layout()->addWidget(m_lan);
        }
    }
    SettingsPage::showEvent(event);
}

}  // namespace tambrel::shell::ui
