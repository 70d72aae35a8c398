#include "online/ui/online_account_page.h"

#include <QtWidgets/QVBoxLayout>

#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "core/ui/screen_registry.h"
#include "recovery/ui/recovery_keys_card.h"
#include "systems/system_session.h"
#include "widgets/cloud_backup_card.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"

namespace tambrel::online::ui {

OnlineAccountPage::OnlineAccountPage(QWidget* parent)
    : SettingsPage(tr("TAMBREL ONLINE"), sections(), false, parent),
      m_recovery(findChild<QWidget*>(QStringLiteral("recoveryKeysBlock"))) {
    setObjectName(QStringLiteral("onlineAccountPage"));
}

std::vector<QWidget*> OnlineAccountPage::sections() {
    auto* recovery = new QWidget();
    recovery->setObjectName(QStringLiteral("recoveryKeysBlock"));
    auto* column = new QVBoxLayout(recovery);
    column->setContentsMargins(0, 0, 0, 0);
    recovery->hide();
    auto* card = widgets::newCloudBackupCard(false);
    return {recovery, new widgets::SettingsHeader(tr("WHAT YOU GET")), widgets::settingsInset(card)};
}

void OnlineAccountPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    if (m_binding != nullptr) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    m_binding = new tambrel::ui::ProviderBinding(this, *container);
    m_binding->rebuildOn([this] { rebuild(); }, systems::activeAddressProvider);
}

void OnlineAccountPage::rebuild() {
    const auto active = m_binding->container().read(systems::activeAddressProvider);
    std::optional<willow::WillowAddress> address;
    if (active) address = active->address;
    if (address == m_shown && (m_shown || m_recovery->isHidden())) return;
    m_shown = address;
    for (QWidget* child : m_recovery->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    if (address) {
        m_recovery->layout()->addWidget(new widgets::SettingsHeader(tr("RECOVERY KEYS")));
        m_recovery->layout()->addWidget(widgets::settingsInset(
            new recovery::ui::RecoveryKeysCard(m_binding->container(), *address)));
    }
    m_recovery->setVisible(address.has_value());
}

void addOnlineScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/settings/online",
                [](const tambrel::ui::ScreenRequest&) { return new OnlineAccountPage(); });
}

}  // namespace tambrel::online::ui
