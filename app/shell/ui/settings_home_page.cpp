#include "shell/ui/settings_home_page.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "onboarding/tour_providers.h"
#include "shell/router.h"
#include "widgets/navigation.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_link_tile.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {

namespace {

using widgets::IconKind;

struct Link {
    IconKind icon;
    const char* title;  // translated in the page's context; empty for the members link
    const char* route;
};

// The two groups of links, in the order the home lists them.
constexpr Link kSystemLinks[] = {
    {IconKind::Layers, QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Systems"),
     "/settings/systems"},
    {IconKind::Extension, QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Integrations"),
     "/settings/integrations"},
    {IconKind::People, "", "/settings/members"},
    {IconKind::FolderZip,
     QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Data & Export"), "/settings/data"},
};
constexpr Link kAppLinks[] = {
    {IconKind::Palette,
     QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Appearance & Display"),
     "/settings/appearance"},
    {IconKind::Image, QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Privacy & Images"),
     "/settings/privacy"},
    {IconKind::Style, QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Cards"),
     "/settings/cards"},
    {IconKind::Notifications,
     QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Notifications"),
     "/settings/notifications"},
    {IconKind::Link, QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Public links"),
     "/settings/public-links"},
    {IconKind::Keyboard, QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Keyboard"),
     "/settings/keyboard"},
    {IconKind::Cloud, QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "Tambrel Online"),
     "/settings/online"},
};
constexpr Link kAboutLink = {IconKind::Info,
                             QT_TRANSLATE_NOOP("tambrel::shell::ui::SettingsHomePage", "About"),
                             "/settings/about"};

QString membersTitle(const Terminology& words) {
    return SettingsHomePage::tr("%1 & Tags").arg(toQString(words.memberWord(true)));
}

widgets::SettingsLinkTile* linkTile(const Link& link) {
    const QString title =
        *link.title ? SettingsHomePage::tr(link.title) : membersTitle(Terminology::defaults());
    auto* tile = widgets::SettingsLinkTile::toRoute(link.icon, title, link.route);
    tile->setObjectName(QStringLiteral("settingsLink:") + QLatin1String(link.route));
    return tile;
}

// The entries in order. The reset row's action needs the page, which does not exist yet: the
// page gives the tile its action once made.
std::vector<QWidget*> homeEntries() {
    std::vector<QWidget*> entries;
    entries.push_back(new widgets::SettingsHeader(SettingsHomePage::tr("YOUR SYSTEMS")));
    for (const Link& link : kSystemLinks) entries.push_back(widgets::settingsInset(linkTile(link)));
    entries.push_back(new widgets::SettingsHeader(SettingsHomePage::tr("THIS APP")));
    for (const Link& link : kAppLinks) entries.push_back(widgets::settingsInset(linkTile(link)));
    auto* reset = new widgets::SettingsLinkTile(
        IconKind::Restart, SettingsHomePage::tr("Reset all tutorials"), nullptr);
    reset->setObjectName(QStringLiteral("settingsResetTutorials"));
    entries.push_back(widgets::settingsInset(reset));
    entries.push_back(widgets::settingsInset(linkTile(kAboutLink)));
    return entries;
}

QCoro::Task<void> resetTutorials(QPointer<SettingsHomePage> page, state::Container& container) {
    PreferenceStore* store = container.read(preferenceStoreProvider);
    // All three change the store at once and save together; a save still running when the
    // store goes completes by itself, so nothing here needs the store after a wait.
    QCoro::Task<bool> seenViews = store->remove("dozi_seen_views");
    QCoro::Task<bool> seenTour = store->remove("has_seen_tour");
    QCoro::Task<bool> enabled = store->setBool("dozi_tutorials_enabled", true);
    // The store holds the reset already: the holders read it again now, while the container is
    // surely there. Waiting for the file first lost the reset whenever the page was left (or
    // covered by another) before the write ended: the holders kept the old tips until a restart.
    container.invalidate(doziTutorialsEnabledProvider);
    container.invalidate(doziSeenViewsProvider);
    container.invalidate(hasSeenTourProvider);
    const bool seenViewsSaved = co_await std::move(seenViews);
    const bool seenTourSaved = co_await std::move(seenTour);
    const bool enabledSaved = co_await std::move(enabled);
    // A live page means the root view, and so the container, is still there.
    if (!page) co_return;
    if (!seenViewsSaved || !seenTourSaved || !enabledSaved) {
        log(LogLevel::Warning, "settings", "the tutorial reset was not stored");
        widgets::showFailureSnackBar(
            page, SettingsHomePage::tr("Could not save the tutorial reset, so the tips show again "
                                       "only until Tambrel closes. Try resetting them again."));
    }
    if (!page->isVisible()) co_return;
    // The home table's tour runs again once its first anchor is on screen.
    container.notifier(onboarding::tourRequestProvider).request();
    if (Router* router = widgets::routerOf(page)) router->go("/");
}

}  // namespace

SettingsHomePage::SettingsHomePage(QWidget* parent)
    : SettingsPage(tr("SETTINGS"), homeEntries(), false, parent) {
    setObjectName(QStringLiteral("settingsHome"));
    m_membersTile =
        findChild<widgets::SettingsLinkTile*>(QStringLiteral("settingsLink:/settings/members"));
    if (auto* reset =
            findChild<widgets::SettingsLinkTile*>(QStringLiteral("settingsResetTutorials"))) {
        reset->setTapAction([this] { resetAllTutorials(); });
    }
}

void SettingsHomePage::resetAllTutorials() {
    state::Container* container = tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    startDetached(resetTutorials(QPointer<SettingsHomePage>(this), *container), "settings",
                  "tutorial reset");
}

void SettingsHomePage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    if (m_binding != nullptr || m_membersTile == nullptr) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    m_binding = new tambrel::ui::ProviderBinding(this, *container);
    widgets::SettingsLinkTile* tile = m_membersTile;
    m_binding->watch(terminologyProvider,
                     [tile](const Terminology& words) { tile->setTitle(membersTitle(words)); });
}

}  // namespace tambrel::shell::ui
