/*
 * Shows the notification settings and keeps them in step with the container by building the
 * controls anew on each change. The first show finds the container and binds to it; from then on a
 * provider change or a new publisher error leads to rebuild(), which empties three host widgets
 * and fills them again. Controls do not keep state of their own: a click starts a detached action
 * on the container, and the result comes back through the watched providers. The build methods
 * therefore read m_container freely, but only after bind() has set it.
 */
#include "shell/ui/notification_settings_page.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>
#include <string_view>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "shell/router.h"
#include "shell/settings_actions.h"
#include "shell/ui/front_summary_card.h"
#include "shell/ui/settings_rows.h"
#include "systems/system_session.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/settings_card.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/small_spinner.h"
#include "widgets/switch_toggle.h"

namespace tambrel::shell::ui {

namespace {

using Kind = NotificationSettingsStatus::Kind;

// The publisher's failure sentences, named here so that they reach the translators; the page
// shows them in the person's language. Kept in step with the publisher at compile time.
constexpr const char* kDisplayFailed = QT_TRANSLATE_NOOP(
    "tambrel::shell::ui::NotificationSettingsPage",
    "Front display could not update. Check system notification settings and try again.");
constexpr const char* kFrontNotLoaded =
    QT_TRANSLATE_NOOP("tambrel::shell::ui::NotificationSettingsPage",
                      "Your front could not be loaded. Reopen the system and retry.");
// string_view makes this compare the characters; two plain const char* would compare addresses. If
// the publisher's wording changes, the build stops here, where otherwise the translation lookup by
// text would quietly miss.
static_assert(std::string_view(kDisplayFailed) == fronts::kFrontDisplayUpdateFailed);
static_assert(std::string_view(kFrontNotLoaded) == fronts::kFrontNotLoaded);

// Makes an empty, named column that stays in place while its contents are replaced. The name is
// how the page's constructor finds it again, and the zero margins leave all spacing to what is put
// inside.
QWidget* host(const char* name) {
    auto* box = new QWidget();
    box->setObjectName(QLatin1String(name));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return box;
}

QLabel* wrapped(const QString& text, widgets::TextColorRole role, const char* name,
                QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    widgets::setTextStyle(label, shell::TextRole::BodyMedium);
    return label;
}

// A row of a title, an optional subtitle under it and a switch at its end.
QWidget* switchRow(const QString& title, const QString& subtitle, const char* name, bool value,
                   bool enabled, std::function<void(bool)> onChange, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 10, 16, 10);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(settingsRowLabel(title, row));
    if (!subtitle.isEmpty()) {
        texts->addWidget(wrapped(subtitle, widgets::TextColorRole::Secondary, "", row));
    }
    line->addLayout(texts, 1);
    auto* toggle = new widgets::SwitchToggle(row);
    toggle->setObjectName(QLatin1String(name));
    toggle->setAccessibleName(title);
    // The state is set before the handler is connected, so filling in a row cannot be taken for a
    // change by the user and start a save.
    toggle->setChecked(value);
    toggle->setEnabled(enabled);
    QObject::connect(toggle, &widgets::SwitchToggle::clicked, row,
                     [onChange = std::move(onChange)](bool on) { onChange(on); });
    line->addWidget(toggle);
    return row;
}

QWidget* inCard(QWidget* content) {
    auto* card = new widgets::SettingsCard({content}, QMargins(0, 4, 0, 4));
    return widgets::settingsInset(card);
}

// Returns the box and hands its column out through the pointer. Because the column is installed on
// the box, the build methods can get the box back with parentWidget() and use it as the parent of
// their rows.
QWidget* stackedBox(QVBoxLayout** layout) {
    auto* box = new QWidget();
    auto* c = new QVBoxLayout(box);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(0);
    *layout = c;
    return box;
}

}  // namespace

// The publisher's last failure, as a rebuild of the page whenever it changes.
struct NotificationSettingsPage::ErrorFollower {
    // Declared before the subscription on purpose of order: members are destroyed in reverse, so
    // the subscription ends while the publisher is still held.
    std::shared_ptr<fronts::FrontSnapshotPublisher> publisher;
    fronts::FrontSnapshotPublisher::Subscription subscription;
};

// The hosts are created inside the argument list, so no pointer to them is at hand afterwards. The
// base class is constructed before the members, which lets the member initialisers look the hosts
// up by name as children of the page. The names here and in the lookups must match, or a host
// pointer is null.
NotificationSettingsPage::NotificationSettingsPage(QWidget* parent)
    : SettingsPage(tr("NOTIFICATIONS"),
                   {new widgets::SettingsHeader(tr("YOUR FRONT")), host("notificationFrontHost"),
                    host("notificationMessagesHost"),
                    new widgets::SettingsHeader(tr("FRIEND FRONT CHANGES")),
                    host("notificationFriendsHost")},
                   false, parent),
      m_frontHost(findChild<QWidget*>(QStringLiteral("notificationFrontHost"))),
      m_messagesHost(findChild<QWidget*>(QStringLiteral("notificationMessagesHost"))),
      m_friendsHost(findChild<QWidget*>(QStringLiteral("notificationFriendsHost"))) {
    setObjectName(QStringLiteral("notificationSettingsPage"));
}

// Defined here and not in the header because destroying m_errors needs the full ErrorFollower
// type, which only this source file has.
NotificationSettingsPage::~NotificationSettingsPage() = default;

void NotificationSettingsPage::showEvent(QShowEvent* event) {
    // Binding waits for the first show, when the page can look for a container from its place in
    // the widget tree. If none is found, m_binding stays null and the next show tries again; once
    // bound, later shows skip this.
    if (m_binding == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
    }
    SettingsPage::showEvent(event);
}

void NotificationSettingsPage::bind(state::Container& container) {
    // rebuild() reads both m_container and m_errors, so both are set before the binding that calls
    // it is made.
    m_container = &container;
    m_errors = std::make_unique<ErrorFollower>();
    m_errors->publisher = container.read(fronts::frontSnapshotPublisherProvider);
    // A QPointer becomes null when the page is destroyed. The queued lambda tests it when it runs,
    // which may be well after the error was heard.
    QPointer<NotificationSettingsPage> self(this);
    m_errors->subscription = m_errors->publisher->listenErrorText(
        [self](const fronts::FrontSnapshotPublisher::ErrorText&) {
            // Heard while a send ends: rebuild in a later turn, never inside the publisher.
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) self->rebuild();
                },
                Qt::QueuedConnection);
        });
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    // The system list is read from systemRegistryProvider, which is not watched itself;
    // registryVersionProvider is what tells the page to read it again. Any other provider whose
    // value the build methods show has to be added here too, or the page would keep showing the
    // old value.
    m_binding->rebuildOn([this] { rebuild(); }, frontActivityEnabledProvider,
                         notificationPreferencesProvider, systems::registryVersionProvider,
                         fronts::ownFrontSnapshotsProvider, notificationSettingsStatusProvider);
}

// Reads each value afresh and replaces all the contents of the three hosts, so a control never has
// to be updated in place. Before bind() there is no container and the call does nothing.
void NotificationSettingsPage::rebuild() {
    if (!m_container) return;
    // A rebuild replaces the controls: the focused one gets its focus back by its name.
    QString focused;
    // Only focus inside this page is remembered, so a rebuild does not pull focus away from
    // another part of the window. A control without an object name cannot be found again and loses
    // its focus.
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) focused = f->objectName();

    const NotificationSettingsStatus status = m_container->read(notificationSettingsStatusProvider);
    // While an action is running, the switches and check boxes are built disabled, so they cannot
    // start a second change. The status provider is watched, so the rebuild after the status
    // changes enables them again.
    const bool busy = status.kind == Kind::Busy;
    for (QWidget* h : {m_frontHost, m_messagesHost, m_friendsHost}) {
        widgets::clearLayoutLater(h->layout());
    }

    QVBoxLayout* front = nullptr;
    QWidget* frontBox = stackedBox(&front);
    buildFront(*front, busy);
    m_frontHost->layout()->addWidget(inCard(frontBox));

    // The cast holds because host() gives each host a QVBoxLayout.
    auto* messages = static_cast<QVBoxLayout*>(m_messagesHost->layout());
    // This failure comes from the settings status, the one below from the publisher. They are
    // independent, so both can be on the page at once.
    if (status.kind == Kind::Failed) {
        auto* failure =
            wrapped(QString::fromStdString(status.message), widgets::TextColorRole::Danger,
                    "notificationStatusFailure", m_messagesHost);
        failure->setContentsMargins(16, 12, 16, 0);
        messages->addWidget(failure);
    }
    if (const auto& error = m_errors->publisher->errorText()) {
        auto* block = new QWidget(m_messagesHost);
        auto* line = new QHBoxLayout(block);
        line->setContentsMargins(16, 12, 16, 0);
        // The sentence is translated by its text at run time. That works for the sentences marked
        // for translation at the top, which use this class as their context; text with no
        // translation is shown as it is.
        line->addWidget(
            wrapped(tr(error->c_str()), widgets::TextColorRole::Danger, "frontDisplayError", block),
            1);
        auto* retry = new QPushButton(tr("Retry front display"), block);
        retry->setObjectName(QStringLiteral("retryFrontDisplay"));
        widgets::setButtonRole(retry, widgets::ButtonRole::Text);
        connect(retry, &QPushButton::clicked, this, [this] {
            // The action gets the container and not the page, so it can go on after the page is
            // closed. The container has to outlive it.
            state::Container& c = *m_container;
            startDetached(runNotificationSettingAction(c, [&c] { return refreshFrontDisplay(c); }),
                          "settings", "front display retry");
        });
        line->addWidget(retry);
        messages->addWidget(block);
    }

    QVBoxLayout* friends = nullptr;
    QWidget* friendsBox = stackedBox(&friends);
    buildFriends(*friends, busy);
    m_friendsHost->layout()->addWidget(inCard(friendsBox));

    // A null name makes findChild match any child, so with nothing remembered the search is
    // skipped and focus stays where it is.
    if (!focused.isEmpty()) {
        if (auto* again = findChild<QWidget*>(focused)) again->setFocus(Qt::OtherFocusReason);
    }
}

// Fills the front card. The main switch is there in every case, since it has its own provider;
// what follows depends on the preferences, which may be loaded, failed or still loading, and gives
// the options, an error line or a spinner.
void NotificationSettingsPage::buildFront(QVBoxLayout& c, bool busy) {
    state::Container& container = *m_container;
    QWidget* parent = c.parentWidget();
    c.addWidget(switchRow(
        tr("Show my front"), tr("A quiet front display for the systems you choose."),
        "showMyFrontSwitch", container.read(frontActivityEnabledProvider), !busy,
        [&container](bool on) {
            startDetached(
                runNotificationSettingAction(
                    container, [&container, on] { return setFrontDisplayEnabled(container, on); }),
                "settings", "front display switch");
        },
        parent));
    const auto prefs = container.read(notificationPreferencesProvider);
    if (prefs.hasData()) {
        c.addWidget(settingsDivider(parent));
        // An unreadable record still counts as data here: the warning is added and the options are
        // built under it from the values in prefs.
        if (prefs.value().storedUnreadable) {
            auto* unreadable =
                wrapped(tr("Your saved notification choices couldn't be read, so "
                           "the defaults are shown. Changing one saves new "
                           "choices."),
                        widgets::TextColorRole::Danger, "notificationOptionsUnreadable", parent);
            unreadable->setContentsMargins(16, 8, 16, 0);
            c.addWidget(unreadable);
        }
        buildOptions(c, prefs.value(), busy);
    } else if (prefs.hasError()) {
        auto* failed = wrapped(tr("Could not load notification settings: ") +
                                   QString::fromStdString(errorMessage(prefs.error())),
                               widgets::TextColorRole::Danger, "notificationOptionsError", parent);
        failed->setContentsMargins(16, 8, 16, 12);
        c.addWidget(failed);
    } else {
        auto* spinner = new widgets::SmallSpinner(18, parent);
        spinner->setObjectName(QStringLiteral("notificationOptionsLoading"));
        c.addWidget(spinner, 0, Qt::AlignHCenter);
    }
}

void NotificationSettingsPage::buildOptions(QVBoxLayout& c, const NotificationPreferences& prefs,
                                            bool busy) {
    QWidget* parent = c.parentWidget();
    // Makes the click handler for one bool of the record, picked by a pointer to member. For
    // example, field(&NotificationPreferences::artwork) called with false takes the current
    // record, clears artwork and saves the whole record, with status and the chosen systems as
    // they were.
    auto field = [this](bool NotificationPreferences::*member) {
        return [this, member](bool on) {
            NotificationPreferences next = currentPrefs();
            next.*member = on;
            save(std::move(next));
        };
    };
    c.addWidget(switchRow(tr("Follow the active system"), {}, "followActiveSwitch",
                          prefs.followActive, !busy, field(&NotificationPreferences::followActive),
                          parent));

    bool anySystem = false;
    for (const systems::SystemRegistryEntry& entry :
         m_container->read(systems::systemRegistryProvider)->entries()) {
        // Systems of any other kind are left out and do not count for anySystem, so a registry
        // that holds only those still leads to the hint below.
        if (entry.kind != graph::SystemKind::UserOwned) continue;
        anySystem = true;
        // The address key, not the name, is what systemIds holds. Two systems with the same name
        // therefore keep separate ticks, and the tick does not depend on the name.
        const std::string key = entry.address.key();
        auto* row = new QWidget(parent);
        auto* line = new QVBoxLayout(row);
        line->setContentsMargins(16, 8, 16, 8);
        line->setSpacing(2);
        auto* box = new QCheckBox(QString::fromStdString(entry.name), row);
        // The key makes the name differ from row to row, so after a rebuild the focus returns to
        // the check box of the same system even if the rows have moved.
        box->setObjectName(QStringLiteral("systemCheck:") + QString::fromStdString(key));
        box->setMinimumHeight(28);
        widgets::setTextStyle(box, shell::TextRole::BodyLarge);
        box->setChecked(prefs.systemIds.contains(key));
        box->setEnabled(!busy);
        line->addWidget(box);
        auto* subtitle = wrapped(tr("Keep this system visible, including when you switch systems"),
                                 widgets::TextColorRole::Secondary, "", row);
        subtitle->setContentsMargins(28, 0, 0, 0);
        line->addWidget(subtitle);
        connect(box, &QCheckBox::clicked, this, [this, key](bool ticked) {
            NotificationPreferences next = currentPrefs();
            // Erasing first and inserting only when ticked makes the result depend on the box
            // alone, whatever the current record says. With {a, b} stored, unticking b saves {a};
            // ticking b saves {a, b} again.
            next.systemIds.erase(key);
            if (ticked) next.systemIds.insert(key);
            save(std::move(next));
        });
        c.addWidget(row);
    }
    if (!anySystem) {
        auto* none = wrapped(tr("Create or import a system to show your front."),
                             widgets::TextColorRole::Secondary, "noSystemsText", parent);
        none->setContentsMargins(16, 8, 16, 8);
        c.addWidget(none);
    }
    c.addWidget(settingsDivider(parent));
    c.addWidget(switchRow(tr("Show artwork"), {}, "artworkSwitch", prefs.artwork, !busy,
                          field(&NotificationPreferences::artwork), parent));
    c.addWidget(switchRow(tr("Show front status"), {}, "statusSwitch", prefs.status, !busy,
                          field(&NotificationPreferences::status), parent));
    // The label lines up with the preview cards under it.
    auto* label = new QWidget(parent);
    auto* labelLine = new QHBoxLayout(label);
    labelLine->setContentsMargins(16, 0, 16, 0);
    auto* preview = new QLabel(tr("PREVIEW"), label);
    preview->setObjectName(QStringLiteral("previewLabel"));
    widgets::setTextRole(preview, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(preview, shell::TextRole::LabelLarge);
    labelLine->setContentsMargins(16, 8, 16, 4);
    labelLine->addWidget(preview);
    c.addWidget(label);
    buildPreview(c);
}

// Shows one card for each snapshot, an error line, or a spinner while the snapshots load. Loaded
// but empty snapshots give an empty list with no message.
void NotificationSettingsPage::buildPreview(QVBoxLayout& c) {
    QWidget* parent = c.parentWidget();
    const auto snapshots = m_container->read(fronts::ownFrontSnapshotsProvider);
    if (snapshots.hasData()) {
        auto* list = new QWidget(parent);
        list->setObjectName(QStringLiteral("frontPreview"));
        auto* cards = new QVBoxLayout(list);
        cards->setContentsMargins(16, 0, 16, 12);
        cards->setSpacing(8);
        for (const fronts::FrontSnapshot& snapshot : snapshots.value()) {
            // The card's handler runs long after this loop, when the local snapshots are gone, so
            // it captures its own copy of the route.
            const std::string route = snapshot.route();
            cards->addWidget(new FrontSummaryCard(
                snapshot, [this, route] { openRoute(route); }, false, list));
        }
        c.addWidget(list);
    } else if (snapshots.hasError()) {
        auto* failed = wrapped(tr("Front preview could not load: ") +
                                   QString::fromStdString(errorMessage(snapshots.error())),
                               widgets::TextColorRole::Danger, "frontPreviewError", parent);
        failed->setContentsMargins(16, 0, 16, 12);
        c.addWidget(failed);
    } else {
        auto* spinner = new widgets::SmallSpinner(18, parent);
        spinner->setObjectName(QStringLiteral("frontPreviewLoading"));
        c.addWidget(spinner, 0, Qt::AlignHCenter);
    }
}

void NotificationSettingsPage::buildFriends(QVBoxLayout& c, bool busy) {
    QWidget* parent = c.parentWidget();
    auto* intro = new QWidget(parent);
    auto* texts = new QVBoxLayout(intro);
    texts->setContentsMargins(16, 8, 16, 8);
    texts->setSpacing(6);
    texts->addWidget(
        wrapped(tr("Choose Off, Silent or Alert in each friend system’s Notification options."),
                widgets::TextColorRole::Secondary, "", intro));
    texts->addWidget(wrapped(tr("Alerts arrive while Tambrel is connected. Delivery while the app "
                                "is closed is not available yet."),
                             widgets::TextColorRole::Secondary, "", intro));
    c.addWidget(intro);
    const auto prefs = m_container->read(notificationPreferencesProvider);
    // Without loaded preferences only the introduction is shown. The spinner or the error for them
    // is already in the front card, so it is not shown twice.
    if (!prefs.hasData()) return;
    const NotificationPreferences& p = prefs.value();
    auto field = [this](bool NotificationPreferences::*member) {
        return [this, member](bool on) {
            NotificationPreferences next = currentPrefs();
            next.*member = on;
            save(std::move(next));
        };
    };
    c.addWidget(settingsDivider(parent));
    c.addWidget(switchRow(tr("Show friend names in notifications"),
                          tr("Off uses a private “A friend’s front changed” preview."),
                          "friendDetailsSwitch", p.friendDetails, !busy,
                          field(&NotificationPreferences::friendDetails), parent));
    c.addWidget(switchRow(tr("Include shared artwork"), {}, "friendArtworkSwitch", p.friendArtwork,
                          !busy, field(&NotificationPreferences::friendArtwork), parent));
    c.addWidget(switchRow(tr("Include shared front status"), {}, "friendStatusSwitch",
                          p.friendStatus, !busy, field(&NotificationPreferences::friendStatus),
                          parent));
}

NotificationPreferences NotificationSettingsPage::currentPrefs() const {
    // The record as it stands when the control is used, so a change never undoes one that
    // ended after the controls were made.
    const auto prefs = m_container->read(notificationPreferencesProvider);
    return prefs.hasData() ? prefs.value() : NotificationPreferences{};
}

// Starts the save and returns without waiting. The record is moved into the action, so it does not
// rely on the page or on the caller's copy. The controls are not touched here; they are rebuilt
// when the watched preferences or status change.
void NotificationSettingsPage::save(NotificationPreferences record) {
    state::Container& c = *m_container;
    startDetached(
        runNotificationSettingAction(
            c, [&c, record = std::move(record)] { return saveNotificationPreferences(c, record); }),
        "settings", "notification settings save");
}

void NotificationSettingsPage::openRoute(const std::string& route) {
    // The router is looked up at the click, from the page's place in the widget tree at that
    // moment; outside a router the click does nothing.
    if (Router* router = widgets::routerOf(this)) router->push(route);
}

}  // namespace tambrel::shell::ui
