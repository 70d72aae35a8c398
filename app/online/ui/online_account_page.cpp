/*
 * Builds the online account settings page and runs its actions: backing up the open system,
 * signing in or restoring one, and taking systems off the account's list. The first show that
 * finds a container creates m_binding, which from then on redraws the systems list and the
 * recovery block as the providers change. Backup and sign-in go through runAccountPageAction,
 * which uses m_busy to let one run at a time and tells a failure that the action throws. The
 * coroutines can outlast the page, so after a wait they check a weak_ptr to m_alive before they
 * touch it again.
 */
#include "online/ui/online_account_page.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>
#include <any>
#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "core/ui/screen_registry.h"
#include "online/online_account_systems.h"
#include "online/online_setup.h"
#include "online/ui/online_restore_card.h"
#include "online/ui/online_setup_page.h"
#include "online/ui/online_systems_list.h"
#include "online/ui/sync_servers_texts.h"
#include "recovery/ui/recovery_keys_card.h"
#include "shell/router.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/cloud_backup_card.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/settings_header.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_link_tile.h"
#include "widgets/snack_bar.h"

namespace tambrel::online::ui {

namespace {

// `failure`: the page's action did not happen, and the text says why; it stays until it is read.
void snack(const QWidget* over, const QString& text, const std::optional<std::string>& action = {},
           std::function<void()> onAction = {}, bool failure = false) {
    auto* host = widgets::SnackBarHost::of(over);
    // Without a host for this widget the message is dropped, so a caller can't count on it having
    // been seen.
    if (host == nullptr) return;
    widgets::SnackBarDef def;
    def.text = text;
    def.failure = failure;
    // A label without a callback, or a callback without a label, gives a plain message with no
    // button.
    if (action && onAction) {
        def.actionLabel = toQString(*action);
        def.onAction = std::move(onAction);
    }
    host->show(std::move(def));
}

}  // namespace

// The base has already taken in the widgets from sections() when these members are initialised, so
// findChild can reach them. The object names must match the ones set there: a mismatch gives null,
// and both tile pointers are dereferenced in the body.
OnlineAccountPage::OnlineAccountPage(QWidget* parent)
    : SettingsPage(tr("TAMBREL ONLINE"), sections(), false, parent),
      m_recovery(findChild<QWidget*>(QStringLiteral("recoveryKeysBlock"))),
      m_systems(findChild<QWidget*>(QStringLiteral("onlineSystemsBlock"))),
      m_signIn(findChild<widgets::SettingsLinkTile*>(QStringLiteral("onlineSignInTile"))),
      m_backUp(findChild<widgets::SettingsLinkTile*>(QStringLiteral("onlineBackUpTile"))),
      m_progress(findChild<QProgressBar*>(QStringLiteral("onlineAccountProgress"))),
      m_progressText(findChild<QLabel*>(QStringLiteral("onlineAccountProgressText"))) {
    setObjectName(QStringLiteral("onlineAccountPage"));
    // A tap handler can't await, so the task runs detached. A second tap during the run ends at
    // the busy check in runAccountPageAction.
    m_signIn->setTapAction(
        [this] { startDetached(signInOrRestore(), "online", "sign in or restore a system"); });
    m_backUp->setTapAction(
        [this] { startDetached(backUpToOnline(), "online", "back up the open system"); });
}

OnlineAccountPage::~OnlineAccountPage() { *m_alive = false; }

// Static because it runs as an argument to the base constructor, before the page's own members
// exist. The widgets therefore can't be stored here and are passed on by object name.
std::vector<QWidget*> OnlineAccountPage::sections() {
    auto* busy = new QWidget();
    busy->setObjectName(QStringLiteral("onlineAccountBusy"));
    auto* busyColumn = new QVBoxLayout(busy);
    busyColumn->setContentsMargins(0, 8, 0, 0);
    auto* bar = new QProgressBar(busy);
    bar->setObjectName(QStringLiteral("onlineAccountProgress"));
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    bar->setRange(0, 0);
    auto* line = new QLabel(busy);
    line->setObjectName(QStringLiteral("onlineAccountProgressText"));
    widgets::setTextStyle(line, shell::TextRole::BodySmall);
    widgets::setTextRole(line, widgets::TextColorRole::Secondary);
    busyColumn->addWidget(bar);
    busyColumn->addWidget(line);
    // An explicit hide keeps the block out of sight when the page is shown; showWorking() reveals
    // it.
    busy->hide();

    auto* getIn = new QWidget();
    auto* getInColumn = new QVBoxLayout(getIn);
    getInColumn->setContentsMargins(0, 0, 0, 0);
    getInColumn->setSpacing(8);
    auto* signIn = new widgets::SettingsLinkTile(
        widgets::IconKind::Key, OnlineAccountPage::tr("Sign in or restore a system"), nullptr,
        getIn);
    signIn->setObjectName(QStringLiteral("onlineSignInTile"));
    auto* backUp = new widgets::SettingsLinkTile(
        widgets::IconKind::CloudUpload, OnlineAccountPage::tr("Back up the system you have open"),
        nullptr, getIn);
    backUp->setObjectName(QStringLiteral("onlineBackUpTile"));
    backUp->hide();
    getInColumn->addWidget(signIn);
    getInColumn->addWidget(backUp);

    auto* systems = new QWidget();
    systems->setObjectName(QStringLiteral("onlineSystemsBlock"));
    auto* systemsColumn = new QVBoxLayout(systems);
    systemsColumn->setContentsMargins(0, 0, 0, 0);
    // This header stays for the life of the page. rebuildSystems() swaps only the inset below it,
    // whereas rebuild() clears the recovery block completely, header included.
    systemsColumn->addWidget(new widgets::SettingsHeader(OnlineAccountPage::tr("YOUR SYSTEMS")));
    systems->hide();

    auto* recovery = new QWidget();
    recovery->setObjectName(QStringLiteral("recoveryKeysBlock"));
    auto* column = new QVBoxLayout(recovery);
    column->setContentsMargins(0, 0, 0, 0);
    recovery->hide();
    auto* card = widgets::newCloudBackupCard(false);
    // The systems and recovery blocks go in without an inset because the rebuild methods wrap the
    // list and the card themselves and leave the headers outside.
    return {widgets::settingsInset(busy),
            new widgets::SettingsHeader(OnlineAccountPage::tr("GET IN")),
            widgets::settingsInset(getIn),
            systems,
            recovery,
            new widgets::SettingsHeader(OnlineAccountPage::tr("WHAT YOU GET")),
            widgets::settingsInset(card)};
}

// The container is looked up here and not in the constructor because it belongs to the view the
// page is shown in, and a page can be built without a parent.
void OnlineAccountPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    // A page can be shown many times; binding again would register the rebuilds twice.
    if (m_binding != nullptr) return;
    state::Container* container = tambrel::ui::containerOf(this);
    // m_binding stays null, so the next show tries again. Until then the account actions return at
    // once.
    if (container == nullptr) return;
    m_binding = new tambrel::ui::ProviderBinding(this, *container);
    m_binding->rebuildOn([this] { rebuild(); }, systems::activeAddressProvider);
    // The list needs both providers: one gives the ids, the other the open system's address. A
    // change of the open system thus runs both rebuilds.
    m_binding->rebuildOn([this] { rebuildSystems(); }, onlineAccountSystemsProvider,
                         systems::activeAddressProvider);
}

void OnlineAccountPage::rebuildSystems() {
    state::Container& container = m_binding->container();
    std::vector<std::string> ids = container.read(onlineAccountSystemsProvider);
    const auto active = container.read(systems::activeAddressProvider);
    // The inset owns the list, so both pointers are cleared together. Deletion waits for the event
    // loop, because a click inside the old list may still be on the stack; hiding it first keeps
    // the old and new lists from showing together.
    if (m_systemsInset != nullptr) {
        m_systemsInset->hide();
        m_systemsInset->deleteLater();
        m_systemsInset = nullptr;
        m_systemsList = nullptr;
    }
    m_systems->setVisible(!ids.empty());
    // Returning here leaves m_systemsList null, which is how systemsList() reports an account
    // without systems.
    if (ids.empty()) return;
    m_systemsList = new OnlineSystemsList(
        container, std::move(ids),
        active ? std::optional<willow::WillowAddress>(active->address) : std::nullopt,
        removeAction());
    m_systemsInset = widgets::settingsInset(m_systemsList);
    m_systems->layout()->addWidget(m_systemsInset);
}

// The result is fixed when it is made: it does not look at m_busy later. That is why setBusy() has
// to hand the list a fresh one at each change.
std::function<void(std::vector<std::string>)> OnlineAccountPage::removeAction() {
    if (m_busy) return {};
    const std::weak_ptr<bool> life = m_alive;
    return [this, life](std::vector<std::string> gone) {
        // The list's callback may be called after the page has gone, so `this` is used only past
        // this check.
        if (life.expired()) return;
        startDetached(removeOnlineSystems(std::move(gone)), "online",
                      "remove systems from the account");
    };
}

// The ids are taken by value because the coroutine frame must keep them while the question is
// open.
QCoro::Task<void> OnlineAccountPage::removeOnlineSystems(std::vector<std::string> ids) {
    if (m_binding == nullptr || ids.empty()) co_return;
    const std::weak_ptr<bool> life = m_alive;
    widgets::DeleteQuestion question;
    question.objectName = QStringLiteral("removeOnlineSystemsQuestion");
    question.title = ids.size() == 1 ? tr("Remove this system from the list?")
                                     : tr("Remove %1 systems from the list?").arg(ids.size());
    question.text =
        tr("They are not on this device. The list forgets them; nothing on this "
           "device changes.");
    question.cancelText = tr("Cancel");
    question.deleteText = tr("Remove");
    auto asking = widgets::askBeforeDelete(this, std::move(question));
    const bool confirmed = co_await std::move(asking);
    // The question can stay open while the page is destroyed; m_binding would then be gone, so a
    // confirmed removal is dropped as well.
    if (!confirmed || life.expired()) co_return;
    // Nothing on the page is touched after this wait, so no further life check is needed. The list
    // redraws through the binding when the provider changes.
    auto removing = m_binding->container().notifier(onlineAccountSystemsProvider).remove(ids);
    co_await std::move(removing);
}

void OnlineAccountPage::rebuild() {
    const auto active = m_binding->container().read(systems::activeAddressProvider);
    std::optional<willow::WillowAddress> address;
    if (active) address = active->address;
    m_backUp->setVisible(address.has_value());
    // An unchanged address keeps the existing card. With no address before or now, it returns only
    // if the block is already hidden, as on a first run with no system open; otherwise it goes on
    // to empty and hide the block.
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

void OnlineAccountPage::setBusy(bool busy) {
    m_busy = busy;
    // m_busy must be set before this line, since removeAction() reads it: busy gives an empty
    // function, idle a working one.
    if (m_systemsList != nullptr) m_systemsList->setRemoveAction(removeAction());
    // Only the end of an action touches the bar. Becoming busy does not show it, because the
    // action may first wait for a sheet.
    if (!busy) showWorking(false);
}

// The bar tells a transfer under way; while a sheet waits for the person nothing is.
void OnlineAccountPage::showWorking(bool working) {
    if (QWidget* block = findChild<QWidget*>(QStringLiteral("onlineAccountBusy"))) {
        block->setVisible(working);
    }
    // Clears the last counts, so the next transfer starts with an indeterminate bar and not with
    // old figures.
    if (!working) showProgress(std::nullopt);
}

bool OnlineAccountPage::progressShown() const {
    const QWidget* block = findChild<QWidget*>(QStringLiteral("onlineAccountBusy"));
    // Measured relative to the page, so the answer does not depend on the page itself being on
    // screen.
    return block != nullptr && block->isVisibleTo(this);
}

void OnlineAccountPage::showProgress(const std::optional<RestoreProgress>& progress) {
    if (progress) {
        // A report of 3 done out of 12 gives the range 0 to 12 and the value 3, a quarter full.
        if (progress->total > 0) {
            m_progress->setRange(0, static_cast<int>(std::min<int64_t>(progress->total, 1 << 30)));
            m_progress->setValue(static_cast<int>(std::min(progress->done, progress->total)));
        } else {
            m_progress->setRange(0, 1);  // nothing to fetch: full
            m_progress->setValue(1);
        }
    } else {
        // Qt draws a bar with the range 0 to 0 as a busy indicator, which suits a transfer without
        // figures yet.
        m_progress->setRange(0, 0);
    }
    m_progressText->setText(restoreProgressText(progress));
}

// The action is taken by value and kept in this coroutine's frame. That matters for
// signInOrRestore(), whose lambda is itself a coroutine and reads its captures from the stored
// function after each wait.
QCoro::Task<void> OnlineAccountPage::runAccountPageAction(
    std::function<QCoro::Task<void>()> action) {
    if (m_busy || m_binding == nullptr) co_return;
    const std::weak_ptr<bool> life = m_alive;
    setBusy(true);
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        // Kept for later so that the life check comes before the snack bar, which needs the page.
        failure = std::current_exception();
    }
    // With the page gone there is no busy state left to reset.
    if (life.expired()) co_return;
    if (failure) snack(this, syncFailureText(onlineActionFailureSentence(failure)), {}, {}, true);
    setBusy(false);
}

QCoro::Task<void> OnlineAccountPage::backUpToOnline() {
    co_await runAccountPageAction([this] { return backUpOpenSystem(); });
}

QCoro::Task<void> OnlineAccountPage::backUpOpenSystem() {
    state::Container& container = m_binding->container();
    const auto active = container.read(systems::systemRegistryProvider)->activeAddress();
    // Checked again here because the chooser leads here too, not only the tile that hides when no
    // system is open.
    if (!active) {
        snack(this, tr(kOpenSystemFirstMessage));
        co_return;
    }
    const std::weak_ptr<bool> life = m_alive;
    std::exception_ptr failure;
    MirrorRunResult result;
    showWorking(true);
    try {
        auto running = backUpToDefaultTarget(container, *active);
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) co_return;
    showWorking(false);
    // The failure is told here and not rethrown, so runAccountPageAction doesn't show a second
    // message for it.
    if (failure) {
        snack(this,
              tr("Couldn't reach Tambrel Online: %1")
                  .arg(syncFailureText(onlineActionFailureSentence(failure))),
              {}, {}, true);
        co_return;
    }
    // A run with at least one success is shown as an ordinary message; zero successes mark it as a
    // failure.
    snack(this, accountBackupText(result), {}, {}, result.succeeded == 0);
}

QCoro::Task<void> OnlineAccountPage::signInOrRestore() {
    co_await runAccountPageAction([this]() -> QCoro::Task<void> {
        state::Container* container = &m_binding->container();
        const std::weak_ptr<bool> life = m_alive;
        auto asking = askOnlineWay(this, *container, true);
        const OnlineWayAnswer way = co_await std::move(asking);
        if (life.expired()) co_return;
        // The answers are tried in order: set up, back up, then restore with an identity. If none
        // is given the action just ends, and busy is cleared by the caller.
        if (way.setUp) {
            if (shell::Router* router = widgets::routerOf(this)) openOnlineSetup(*router, {});
            co_return;
        }
        if (way.backUp) {
            // Calls the inner method, because backUpToOnline() would return at once: m_busy is
            // already set by this action.
            co_await backUpOpenSystem();
            co_return;
        }
        if (!way.identity) co_return;
        RestoreRequest request;
        // The page stays on screen: the system it belongs to stays open until the pull is done.
        request.keepOpenSystem = true;
        request.identity = *way.identity;
        request.serverUrl = defaultSyncEndpoint(*container);
        request.progress = [this, life](const RestoreProgress& progress) {
            if (!life.expired()) showProgress(progress);
        };
        // Shown once the restore has ended, when it is known whether it tells a failure.
        auto said = std::make_shared<std::optional<RestoreMessage>>();
        // Each message replaces the one before, so only the last is shown.
        request.message = [said](const RestoreMessage& message) { *said = message; };
        request.useLocally = [container] { (void)useDeviceOnlyIdentity(*container); };
        // The window's snack bar, should the page have gone meanwhile: the outcome is still told.
        QPointer<widgets::SnackBarHost> host(widgets::SnackBarHost::of(this));
        showWorking(true);
        // An exception from the restore skips everything below; runAccountPageAction then tells it
        // and hides the bar through setBusy(false).
        auto restoring = restoreFromServer(*container, std::move(request));
        const std::optional<willow::WillowAddress> restored = co_await std::move(restoring);
        if (!life.expired()) showWorking(false);
        if (*said && (!life.expired() || host)) {
            widgets::SnackBarDef def;
            def.text = restoreMessageText(**said);
            def.failure = !restored;
            if ((*said)->actionLabel && (*said)->action) {
                def.actionLabel = restoreMessageText(*(*said)->actionLabel);
                def.onAction = (*said)->action;
            }
            // A living page looks its host up afresh. After the page has gone the saved QPointer
            // is used, which turns null if that host was destroyed.
            if (!life.expired()) host = widgets::SnackBarHost::of(this);
            if (host) host->show(std::move(def));
        }
    });
}

// The factories return pages without a parent, so the caller of the registry has to take them
// over.
void addOnlineScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/settings/online",
                [](const tambrel::ui::ScreenRequest&) { return new OnlineAccountPage(); });
    screens.add("/online/setup", [](const tambrel::ui::ScreenRequest& request) {
        OnlineSetupReturn onReturn;
        // The pointer form of any_cast gives null for an empty or differently typed extra, so a
        // route opened without a return target gets a default OnlineSetupReturn.
        if (const auto* given = std::any_cast<OnlineSetupReturn>(&request.match.extra)) {
            onReturn = *given;
        }
        return new OnlineSetupPage(std::move(onReturn));
    });
}

}  // namespace tambrel::online::ui
