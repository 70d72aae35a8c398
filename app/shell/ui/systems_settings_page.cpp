#include "shell/ui/systems_settings_page.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/errors.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "deck/ui/card_source_sheet.h"
#include "import/ui/last_import_summary.h"
#include "members/ui/system_removal_dialog.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "systems/same_name_tails.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_link_tile.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {

namespace {

constexpr const char* kAddSystemLocation = "/onboarding?addNew=1";
constexpr size_t kFallbackNameDigits = 16;

// One system of the list: a radio mark, the name and whether it is the active one. The row
// holds the registry weakly: the tap makes the system active when the registry is still there.
QWidget* systemRow(const systems::SystemRegistryEntry& entry, const QString& title, bool active,
                   std::weak_ptr<systems::SystemRegistry> registry) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* content = new QWidget();
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(13, 8, 13, 8);
    line->setSpacing(16);
    auto* radio = new QLabel(content);
    radio->setObjectName(QStringLiteral("systemRowRadio"));
    radio->setPixmap(widgets::iconPixmap(
        active ? widgets::IconKind::RadioChecked : widgets::IconKind::RadioUnchecked,
        widgets::toQColor(active ? look.accent : look.textSecondary), 24));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new QLabel(title, content);
    name->setObjectName(QStringLiteral("systemRowTitle"));
    widgets::setTextRole(name,
                         active ? widgets::TextColorRole::Accent : widgets::TextColorRole::Primary);
    widgets::setTextStyle(name, shell::TextRole::BodyLarge);
    auto* subtitle = new QLabel(
        active ? SystemsSettingsPage::tr("Active system") : SystemsSettingsPage::tr("Make active"),
        content);
    subtitle->setObjectName(QStringLiteral("systemRowSubtitle"));
    widgets::setTextRole(subtitle, widgets::TextColorRole::Tertiary);
    widgets::setTextStyle(subtitle, shell::TextRole::BodyMedium);
    texts->addWidget(name);
    texts->addWidget(subtitle);
    line->addWidget(radio);
    line->addLayout(texts, 1);

    const systems::WillowAddress address = entry.address;
    // Tapping the active row again is allowed: setActive leaves an unchanged address alone.
    auto* row = new widgets::LabeledTapSurface(title, content, [registry, address] {
        if (auto shared = registry.lock()) shared->setActive(address);
    });
    row->setObjectName(QStringLiteral("systemRow"));
    row->setProperty("selected", active);
    row->setHint(subtitle->text());
    row->setRadius(10);
    return row;
}

// The entries of the registered systems, in the registry's order (the order they were loaded in).
std::vector<systems::SystemRegistryEntry> registeredEntries(
    const systems::SystemRegistry& registry) {
    std::vector<systems::SystemRegistryEntry> entries;
    for (const systems::WillowAddress& address : registry.addresses()) {
        if (auto entry = registry.entryFor(address)) entries.push_back(std::move(*entry));
    }
    return entries;
}

void clearLayout(QWidget* holder) {
    // Later: a row may be the one whose tap started this rebuild.
    for (QWidget* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
}

// Asks and removes the active system as it is at the moment of the tap; nothing without one.
// After the removal the page returns to the one before it when it is still shown and can.
QCoro::Task<void> confirmRemoveSystem(QPointer<QWidget> page, state::Container* container) {
    auto registry = container->read(systems::systemRegistryProvider);
    const std::optional<systems::WillowAddress> active = registry->activeAddress();
    if (!active) co_return;
    // Named as its row is: of two copies, the question says which one goes.
    QString name = SystemsSettingsPage::listedName(std::string(), active->namespace_hex());
    const std::vector<systems::SystemRegistryEntry> entries = registeredEntries(*registry);
    const std::vector<std::optional<std::string>> tails = systems::sameNameTails(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].address == *active) {
            name = SystemsSettingsPage::shownName(entries[i], tails[i]);
        }
    }
    auto removing = members::ui::confirmAndForgetSystem(page, *container, *active, name);
    const bool removed = co_await std::move(removing);
    if (!removed || !page || !page->isVisible()) co_return;
    if (shell::Router* router = widgets::routerOf(page); router != nullptr && router->canPop()) {
        router->pop();
    }
}

// The card under "System details" that removes the active system after its confirmation.
QWidget* removeSystemTile(QWidget* page, state::Container* container) {
    QPointer<QWidget> guarded(page);
    auto* tile = new widgets::SettingsLinkTile(
        widgets::IconKind::Delete, SystemsSettingsPage::tr("Remove this system"),
        [guarded, container] {
            if (!guarded) return;
            [](QPointer<QWidget> p, state::Container* c) -> QCoro::Task<void> {
                try {
                    co_await confirmRemoveSystem(p, c);
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    log(LogLevel::Warning, "SystemsSettingsPage",
                        "removing the system failed: " + errorMessage(error));
                    // The removal may have stopped half-way: the list shows what is left.
                    if (p) {
                        widgets::showFailureSnackBar(
                            p,
                            toQString(shell::friendlyErrorSentence(error, "remove this system")) +
                                QLatin1Char(' ') +
                                SystemsSettingsPage::tr(
                                    "Check the systems list to see whether it is still here."));
                    }
                }
            }(guarded, container);
        });
    tile->setObjectName(QStringLiteral("removeSystemTile"));
    tile->setSubtitle(SystemsSettingsPage::tr("Remove the active system from this device"));
    widgets::setTextRole(tile->titleLabel(), widgets::TextColorRole::Danger);
    return tile;
}

}  // namespace

QString SystemsSettingsPage::listedName(const std::string& name, const std::string& namespaceHex) {
    if (!name.empty()) return toQString(name);
    return toQString(namespaceHex.substr(0, kFallbackNameDigits));
}

QString SystemsSettingsPage::shownName(const systems::SystemRegistryEntry& entry,
                                       const std::optional<std::string>& tail) {
    const QString listed = listedName(entry.name, entry.address.namespace_hex());
    // A system without a name is already listed under its id.
    if (!tail || entry.name.empty()) return listed;
    return tr("%1 (%2)", "a system's name and the start of its id").arg(listed, toQString(*tail));
}

SystemsSettingsPage::SystemsSettingsPage(QWidget* parent)
    : SettingsPage(tr("SYSTEMS"), sections(), false, parent),
      m_rows(findChild<QWidget*>(QStringLiteral("systemRows"))),
      m_activeBlock(findChild<QWidget*>(QStringLiteral("activeSystemBlock"))) {
    setObjectName(QStringLiteral("systemsSettingsPage"));
}

std::vector<QWidget*> SystemsSettingsPage::sections() {
    auto* intro =
        new QLabel(tr("Choose the active system for profile edits, integrations and "
                      "exports."));
    intro->setObjectName(QStringLiteral("systemsIntro"));
    intro->setWordWrap(true);
    widgets::setTextRole(intro, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(intro, shell::TextRole::BodyMedium);
    auto* rows = new QWidget();
    rows->setObjectName(QStringLiteral("systemRows"));
    auto* rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(16, 0, 16, 0);
    rowColumn->setSpacing(4);
    auto* add = widgets::SettingsLinkTile::toRoute(widgets::IconKind::Add, tr("Add a system"),
                                                   kAddSystemLocation);
    add->setObjectName(QStringLiteral("addSystemTile"));
    auto* activeBlock = new QWidget();
    activeBlock->setObjectName(QStringLiteral("activeSystemBlock"));
    auto* blockColumn = new QVBoxLayout(activeBlock);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    activeBlock->hide();
    auto* lastImport = new QWidget();
    lastImport->setObjectName(QStringLiteral("lastImportBlock"));
    auto* lastImportColumn = new QVBoxLayout(lastImport);
    lastImportColumn->setContentsMargins(0, 0, 0, 0);
    return {widgets::settingsInset(intro), rows, widgets::settingsInset(add),
            widgets::settingsInset(lastImport), activeBlock};
}

void SystemsSettingsPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    if (m_binding != nullptr) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    m_binding = new tambrel::ui::ProviderBinding(this, *container);
    m_binding->rebuildOn([this] { rebuild(); }, systems::registryVersionProvider);
    // How the last file import went, with its list of records again.
    if (auto* block = findChild<QWidget*>(QStringLiteral("lastImportBlock"))) {
        block->layout()->addWidget(new importing::ui::LastImportSummary(*container, block));
    }
}

void SystemsSettingsPage::rebuild() {
    clearLayout(m_rows);
    clearLayout(m_activeBlock);
    std::shared_ptr<systems::SystemRegistry> registry;
    try {
        registry = m_binding->container().read(systems::systemRegistryProvider);
    } catch (...) {
        // No registry in this container: nothing to list.
    }
    if (!registry) {
        m_activeBlock->hide();
        return;
    }
    const std::optional<systems::WillowAddress> active = registry->activeAddress();
    // The registry's own order is the order its systems were loaded in.
    const std::vector<systems::SystemRegistryEntry> entries = registeredEntries(*registry);
    const std::vector<std::optional<std::string>> tails = systems::sameNameTails(entries);
    std::optional<QString> activeHeading;
    for (size_t i = 0; i < entries.size(); ++i) {
        const systems::SystemRegistryEntry& entry = entries[i];
        const bool isActive = active && *active == entry.address;
        const QString title = shownName(entry, tails[i]);
        m_rows->layout()->addWidget(systemRow(entry, title, isActive, registry));
        if (isActive) activeHeading = entry.name.empty() ? tr("ACTIVE SYSTEM") : title;
    }
    const auto activeEntry = active ? registry->entryFor(*active) : std::nullopt;
    if (activeEntry) {
        const QString heading = activeHeading.value_or(
            activeEntry->name.empty() ? tr("ACTIVE SYSTEM") : toQString(activeEntry->name));
        auto* header = new widgets::SettingsHeader(heading);
        header->setObjectName(QStringLiteral("activeSystemHeader"));
        m_activeBlock->layout()->addWidget(header);
        // The profile editor for the user's own systems; a generated collection has no
        // profile, and shows where its cards come from instead.
        QPointer<SystemsSettingsPage> page(this);
        auto* details =
            new widgets::SettingsLinkTile(widgets::IconKind::Tune, tr("System details"), [page] {
                if (page) deck::ui::openSystemEdit(page);
            });
        details->setObjectName(QStringLiteral("systemDetailsTile"));
        m_activeBlock->layout()->addWidget(widgets::settingsInset(details));
        m_activeBlock->layout()->addWidget(
            widgets::settingsInset(removeSystemTile(this, &m_binding->container())));
    }
    m_activeBlock->setVisible(activeEntry.has_value());
}

}  // namespace tambrel::shell::ui
