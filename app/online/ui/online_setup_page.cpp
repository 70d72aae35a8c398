/*
 * Shows a page of three setup steps for one system and hands the outcome to whoever opened it.
 * State flows one way: provider changes and finished actions both lead to rebuild(), which rereads
 * the container, refreshes the cached members and the steps, and ends in refreshBusy(). Every
 * button except Continue starts a coroutine that goes through runSetupAction(), so one action runs
 * at a time. Nothing can run until showEvent() has found a container and made m_binding. The
 * caller's callback fires once at most, from continueWithSystem() with an address or from the
 * destructor with none.
 */
#include "online/ui/online_setup_page.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <any>
#include <utility>

#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "keys/keys_providers.h"
#include "online/online_setup.h"
#include "online/ui/sync_servers_texts.h"
#include "recovery/pending_identity.h"
#include "recovery/recovery_keys.h"
#include "recovery/restore_choice.h"
#include "recovery/ui/add_recovery_key_panel.h"
#include "shell/router.h"
#include "systems/fresh_local_system.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/settings_inset.h"

namespace tambrel::online::ui {

namespace {

QLabel* wrapped(const QString& text, shell::TextRole style, widgets::TextColorRole role,
                QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextStyle(label, style);
    widgets::setTextRole(label, role);
    return label;
}

QPushButton* button(const QString& text, const QString& name, widgets::ButtonRole role,
                    QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    widgets::setButtonRole(b, role);
    return b;
}

}  // namespace

// Opens the page through the router, with the callback and the optional server packed into one
// std::any. A std::any holds only copyable types, so OnlineSetupReturn must stay copyable. An
// empty target makes the page back up to the default target and name it in its texts.
void openOnlineSetup(shell::Router& router,
                     std::function<void(std::optional<willow::WillowAddress>)> done,
                     std::optional<SyncEndpoint> target) {
    router.push("/online/setup", std::any(OnlineSetupReturn{std::move(done), std::move(target)}));
}

// One step: an elevated card with the state icon and the numbered title, the description
// under it and the step's controls under that.
struct OnlineSetupPage::Step {
    // These are plain pointers into the widget tree. The card is a child of the parent passed in,
    // so Qt deletes the widgets, and the unique_ptr that holds a Step frees only the struct.
    QFrame* card = nullptr;
    QLabel* icon = nullptr;
    QLabel* title = nullptr;
    QLabel* description = nullptr;
    QVBoxLayout* controls = nullptr;
    bool done = false;

    Step(int number, const QString& name, QWidget* parent) {
        card = new QFrame(parent);
        card->setObjectName(QStringLiteral("setupStep%1").arg(number));
        widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(8);
        auto* head = new QHBoxLayout();
        head->setSpacing(10);
        icon = new QLabel(card);
        icon->setFixedSize(22, 22);
        head->addWidget(icon, 0, Qt::AlignTop);
        // The two arg() calls fill %1 and then %2, so number 2 with "Save a recovery key" reads
        // "2. Save a recovery key".
        title = wrapped(QStringLiteral("%1. %2").arg(number).arg(name), shell::TextRole::TitleSmall,
                        widgets::TextColorRole::Primary, card);
        title->setAccessibleDescription(OnlineSetupPage::tr("heading"));
        head->addWidget(title, 1);
        column->addLayout(head);
        description =
            wrapped({}, shell::TextRole::BodyMedium, widgets::TextColorRole::Secondary, card);
        description->setObjectName(QStringLiteral("setupStepDescription"));
        column->addWidget(description);
        controls = new QVBoxLayout();
        controls->setSpacing(8);
        column->addLayout(controls);
        setDone(false);
    }

    // Keeps the value in done as well as drawing it, because the icon is a pixmap with the theme's
    // colour baked in. When the look changes, the page calls setDone(step->done) to paint the same
    // state again in the new colours.
    void setDone(bool value) {
        done = value;
        const shell::ThemeLook& look = widgets::currentThemeLook();
        icon->setPixmap(widgets::iconPixmap(
            value ? widgets::IconKind::Check : widgets::IconKind::RadioUnchecked,
            widgets::toQColor(value ? look.accent : look.textTertiary), 22,
            icon->devicePixelRatioF()));
        icon->setAccessibleName(value ? OnlineSetupPage::tr("Done")
                                      : OnlineSetupPage::tr("Not done yet"));
    }
};

OnlineSetupPage::OnlineSetupPage(OnlineSetupReturn onReturn, QWidget* parent)
    : SettingsPage(tr("Set up Tambrel Online"), {}, false, parent), m_return(std::move(onReturn)) {
    setObjectName(QStringLiteral("onlineSetupPage"));
    QWidget* body = column();
    auto* layout = qobject_cast<QVBoxLayout*>(body->layout());
    auto* holder = new QWidget(body);
    auto* col = new QVBoxLayout(holder);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    col->addWidget(wrapped(tr("Three steps: choose your system, save a recovery key, and save "
                              "your first encrypted backup."),
                           shell::TextRole::BodyMedium, widgets::TextColorRole::Secondary, holder));
    m_progress = new QProgressBar(holder);
    m_progress->setObjectName(QStringLiteral("onlineSetupProgress"));
    // A range of 0 to 0 makes Qt show a moving busy bar rather than a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    m_progress->hide();
    col->addWidget(m_progress);
    m_message = wrapped({}, shell::TextRole::BodyMedium, widgets::TextColorRole::Primary, holder);
    m_message->setObjectName(QStringLiteral("onlineSetupMessage"));
    widgets::setSurfaceRole(m_message, widgets::SurfaceRole::Raised);
    m_message->setMargin(12);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->hide();
    col->addWidget(m_message);

    m_steps[0] = std::make_unique<Step>(1, tr("Choose your system"), holder);
    m_steps[1] = std::make_unique<Step>(2, tr("Save a recovery key"), holder);
    m_steps[2] = std::make_unique<Step>(3, tr("Save your first backup"), holder);

    // Step 1: the systems on this device, or a new one.
    m_systems = new QWidget(m_steps[0]->card);
    m_systems->setObjectName(QStringLiteral("setupSystems"));
    auto* systemsColumn = new QVBoxLayout(m_systems);
    systemsColumn->setContentsMargins(0, 0, 0, 0);
    systemsColumn->setSpacing(4);
    m_steps[0]->controls->addWidget(m_systems);
    auto* nameLabel = wrapped(tr("New system name"), shell::TextRole::BodySmall,
                              widgets::TextColorRole::Secondary, m_steps[0]->card);
    nameLabel->setObjectName(QStringLiteral("setupNewNameLabel"));
    m_name = new QLineEdit(m_steps[0]->card);
    m_name->setObjectName(QStringLiteral("setupNewName"));
    m_name->setAccessibleName(tr("New system name"));
    m_name->setMinimumHeight(36);
    nameLabel->setBuddy(m_name);
    m_steps[0]->controls->addWidget(nameLabel);
    m_steps[0]->controls->addWidget(m_name);
    m_create = button(tr("Create this system"), QStringLiteral("setupCreate"),
                      widgets::ButtonRole::Filled, m_steps[0]->card);
    m_steps[0]->controls->addWidget(m_create, 0, Qt::AlignLeft);

    // Step 2: the recovery key.
    m_addKey = button(tr("Choose a recovery key"), QStringLiteral("setupRecoveryKey"),
                      widgets::ButtonRole::Filled, m_steps[1]->card);
    m_steps[1]->controls->addWidget(m_addKey, 0, Qt::AlignLeft);

    // Step 3: the first backup.
    m_backUp = button(tr("Back up and finish setup"), QStringLiteral("setupBackUp"),
                      widgets::ButtonRole::Filled, m_steps[2]->card);
    m_continue = button(tr("Continue with my system"), QStringLiteral("setupContinue"),
                        widgets::ButtonRole::Filled, m_steps[2]->card);
    m_steps[2]->controls->addWidget(m_backUp, 0, Qt::AlignLeft);
    m_steps[2]->controls->addWidget(m_continue, 0, Qt::AlignLeft);

    for (auto& step : m_steps) col->addWidget(step->card);
    col->addWidget(wrapped(tr("You can come back to finish setup. Your system remains saved on "
                              "this device."),
                           shell::TextRole::BodySmall, widgets::TextColorRole::Secondary, holder));
    // Before the closing space and stretch of the frame.
    layout->insertWidget(std::max(0, layout->count() - 2), widgets::settingsInset(holder));

    // Turns a member coroutine into a slot. A slot can't await, so the task is started detached.
    // The inner lambda copies the member pointer, since run itself is gone once the constructor
    // returns.
    const auto run = [this](QCoro::Task<void> (OnlineSetupPage::*action)()) {
        return
            [this, action] { startDetached((this->*action)(), "online", "an online setup step"); };
    };
    connect(m_create, &QPushButton::clicked, this, run(&OnlineSetupPage::createSetupSystem));
    connect(m_name, &QLineEdit::returnPressed, this, run(&OnlineSetupPage::createSetupSystem));
    connect(m_addKey, &QPushButton::clicked, this, run(&OnlineSetupPage::openRecoveryKeySheet));
    connect(m_backUp, &QPushButton::clicked, this, run(&OnlineSetupPage::finishSetupBackup));
    // Continue doesn't go through runSetupAction(), so it works even while another action is
    // running.
    connect(m_continue, &QPushButton::clicked, this, [this] { continueWithSystem(); });
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        for (auto& step : m_steps) step->setDone(step->done);
    });
    refreshBusy();
}

// Leaving the page by any route other than Continue reports an empty address here. After Continue
// the callback is already used up and finish() does nothing.
OnlineSetupPage::~OnlineSetupPage() {
    *m_alive = false;
    finish(std::nullopt);
}

// Hands the result to the caller once. The callback is moved out and the member cleared before the
// call, so a second finish(), including one made from inside the callback, returns at the first
// line. The explicit nullptr matters because a moved-from std::function isn't guaranteed to be
// empty.
void OnlineSetupPage::finish(std::optional<willow::WillowAddress> address) {
    if (!m_return.done) return;
    auto done = std::move(m_return.done);
    m_return.done = nullptr;
    done(std::move(address));
}

std::vector<QPushButton*> OnlineSetupPage::systemButtons() const {
    std::vector<QPushButton*> out;
    for (QPushButton* b : m_systems->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        if (!b->isHidden()) out.push_back(b);  // those going away are hidden first
    }
    return out;
}

// Steps count from 1 here but from 0 in m_steps, so stepDone(3) reads m_steps[2]. Numbers such as
// 0 or 4 give false, and an empty text in stepDescription().
bool OnlineSetupPage::stepDone(int n) const { return n >= 1 && n <= 3 && m_steps[n - 1]->done; }

QString OnlineSetupPage::stepDescription(int n) const {
    return n >= 1 && n <= 3 ? m_steps[n - 1]->description->text() : QString();
}

// The container is looked up on show rather than in the constructor, when the page may not yet sit
// in its final widget tree. The bindings are made once; if no container is found, the next show
// event tries again.
void OnlineSetupPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    if (m_binding != nullptr) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    m_binding = new tambrel::ui::ProviderBinding(this, *container);
    m_binding->rebuildOn([this] { rebuild(); }, systems::systemRegistryProvider,
                         systems::registryVersionProvider, systems::activeAddressProvider);
}

// Keeps one binding on the credential set of the chosen system, so that a key added or removed
// refreshes step 2. An unchanged address returns early: rebuild() is also this binding's callback,
// and without that check each change would replace the binding that reported it. Call it only once
// m_binding exists, as the new binding borrows its container.
void OnlineSetupPage::followCredentials(const std::optional<willow::WillowAddress>& address) {
    if (address == m_credentialsOf && (m_credentials != nullptr || !address)) return;
    m_credentialsOf = address;
    delete m_credentials;
    m_credentials = nullptr;
    if (!address) return;
    m_credentials = new tambrel::ui::ProviderBinding(this, m_binding->container());
    m_credentials->rebuildOn([this] { rebuild(); }, keys::credentialSetProvider(*address));
}

// Recomputes the page from the container and can be run at any time; before the first successful
// showEvent() it does nothing. The order counts: m_open and m_chosen come first, since the
// credentials, all three steps and refreshBusy() depend on them.
void OnlineSetupPage::rebuild() {
    if (m_binding == nullptr) return;
    state::Container& container = m_binding->container();
    const auto registry = container.read(systems::systemRegistryProvider);
    const std::vector<systems::SystemRegistryEntry> owned = setupSystemsOf(*registry);
    m_open = registry->activeAddress();
    // An active system counts as chosen only if setupSystemsOf() lists it. So m_open can hold an
    // address while m_chosen is false, and code that acts on the system has to test m_chosen too.
    m_chosen = m_open && std::any_of(owned.begin(), owned.end(), [this](const auto& entry) {
                   return entry.address == *m_open;
               });
    followCredentials(m_chosen ? m_open : std::nullopt);
    // Starts from false so that a credential set without data, for instance one still loading,
    // counts as no key. The backup button then stays disabled until the binding made above reports
    // the set.
    m_hasRecoveryKey = false;
    if (m_chosen) {
        const auto set = container.read(keys::credentialSetProvider(*m_open));
        if (set.hasData()) m_hasRecoveryKey = !recovery::recoveryCredentialsOf(set.value()).empty();
    }
    // Tied to the address, not just to a flag: after backing up A, switching to B makes this
    // false, and going back to A makes it true again. Testing m_chosen first keeps two empty
    // values from comparing equal and passing as a backup.
    const bool backedUp = m_chosen && m_backedUp == m_open;

    // Step 1.
    std::string openName;
    if (m_chosen) {
        // A name made only of blanks trims to nothing, and the description then falls back to
        // "this system".
        if (const auto entry = registry->entryFor(*m_open)) openName = trimmedAscii(entry->name);
    }
    m_steps[0]->setDone(m_chosen);
    m_steps[0]->description->setText(
        m_chosen ? tr("Setting up %1. Your existing data stays with it.")
                       .arg(openName.empty() ? tr("this system") : toQString(openName))
                 : tr("Choose a system on this device, or create a new one."));
    std::vector<std::pair<willow::WillowAddress, std::string>> offered;
    // The list appears only when there is something to pick. One system that is already chosen
    // gives no buttons, one that isn't chosen gives one, and two or more are listed even after a
    // choice so the user can switch.
    if (owned.size() >= 2 || (!owned.empty() && !m_chosen)) {
        for (const auto& entry : owned) offered.emplace_back(entry.address, entry.name);
    }
    // rebuild() runs on every provider change, so the buttons are remade only when an address, a
    // name or the order differs. Otherwise a button could be replaced while the user is focusing
    // or pressing it.
    if (offered != m_offered) {
        m_offered = offered;
        for (QPushButton* b : systemButtons()) {
            // deleteLater() leaves the old button as a child until the event loop gets to it.
            // Hiding it at once takes it off the screen and out of systemButtons().
            b->hide();
            b->deleteLater();
        }
        for (const auto& [address, name] : offered) {
            auto* b = button(toQString(name), QStringLiteral("setupSystem"),
                             widgets::ButtonRole::Text, m_systems);
            b->setStyleSheet(QStringLiteral("text-align: left;"));
            // The address is captured by copy because the loop variable refers into a local vector
            // that is gone when the click comes.
            connect(b, &QPushButton::clicked, this, [this, address] {
                startDetached(chooseSetupSystem(address), "online", "choose a system to set up");
            });
            m_systems->layout()->addWidget(b);
        }
    }
    m_systems->setVisible(!offered.empty());
    // The name field, its button and its label show and hide together. The label has no member and
    // is found by object name, so that name must match the one set in the constructor; a null
    // result would be dereferenced here.
    for (QWidget* w :
         {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_create),
          m_steps[0]->card->findChild<QWidget*>(QStringLiteral("setupNewNameLabel"))}) {
        w->setVisible(!m_chosen);
    }

    // Step 2.
    const recovery::PasskeySupport passkeys =
        recovery::passkeySupportOf(*container.read(recovery::identityPasskeyChannelProvider));
    const bool passkeysWork = passkeys.offered && passkeys.canProtect;
    m_steps[1]->setDone(m_hasRecoveryKey);
    m_steps[1]->description->setText(
        m_hasRecoveryKey
            ? tr("This system has a recovery key.")
            // A passkey is named only where this device can make one that protects a system.
            : (passkeysWork ? tr("Choose a passkey, email and password, or a recovery phrase "
                                 "and kit. You will use this key to restore your system on "
                                 "another device.")
                            : tr("Choose an email and password, or a recovery phrase and kit. "
                                 "You will use this key to restore your system on another "
                                 "device.")));
    m_addKey->setText(m_hasRecoveryKey ? tr("Add another recovery key")
                                       : tr("Choose a recovery key"));
    m_addKey->setVisible(m_chosen);

    // Step 3.
    m_steps[2]->setDone(backedUp);
    m_steps[2]->description->setText(
        backedUp ? (m_return.target ? tr("The server you typed accepted your encrypted backup.")
                                    : tr("Tambrel Online accepted your encrypted backup."))
                 : tr("Finish the steps above, then send your system to %1. Setup is complete "
                      "only when the backup succeeds.")
                       .arg(serverName()));
    // Continue appears only after a backup of the chosen system. The backup button stays visible
    // beside it, and refreshBusy() disables it.
    m_continue->setVisible(backedUp);
    refreshBusy();
}

QString OnlineSetupPage::serverName() const {
    return m_return.target ? tr("the server you typed") : tr("Tambrel Online");
}

// Applies the busy flags and the cached state to the controls without reading the container, so it
// can run before m_binding exists. The bar needs m_working as well as m_busy: while the recovery
// key sheet is open the buttons are locked but no progress shows.
void OnlineSetupPage::refreshBusy() {
    m_progress->setVisible(m_busy && m_working);
    for (QPushButton* b : systemButtons()) b->setEnabled(!m_busy);
    m_name->setEnabled(!m_busy);
    m_create->setEnabled(!m_busy);
    m_addKey->setEnabled(!m_busy);
    const bool backedUp = m_chosen && m_backedUp == m_open;
    m_backUp->setEnabled(!m_busy && m_hasRecoveryKey && !backedUp);
    m_continue->setEnabled(true);
}

// No value hides the box. A present but empty string would still show it.
void OnlineSetupPage::setMessage(const std::optional<QString>& message) {
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
}

// Wraps each action with the busy lock, the error text and the final refresh. A call made while
// another action runs is dropped, not queued. The action is taken by value so that the lambda and
// its captures live in this coroutine's frame until the awaited task ends; a reference could
// dangle after the first suspension.
QCoro::Task<void> OnlineSetupPage::runSetupAction(std::function<QCoro::Task<void>()> action,
                                                  bool working) {
    if (m_busy || m_binding == nullptr) co_return;
    // The page can be destroyed while the action is suspended. This weak pointer lives in the
    // coroutine frame and expires with the page's m_alive, so it must be checked after the await
    // and before any member is touched.
    const std::weak_ptr<bool> life = m_alive;
    m_busy = true;
    m_working = working;
    setMessage(std::nullopt);
    refreshBusy();
    // The error text waits in a local until the page is known to exist. It then replaces any
    // message the action set itself.
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (...) {
        failure = syncFailureText(onlineActionFailureSentence(std::current_exception()));
    }
    if (life.expired()) co_return;
    if (failure) setMessage(failure);
    // Both flags are cleared before rebuild(), which ends in refreshBusy(); in the other order the
    // controls would stay disabled.
    m_busy = false;
    m_working = false;
    rebuild();
}

QCoro::Task<void> OnlineSetupPage::chooseSetupSystem(willow::WillowAddress address) {
    co_await runSetupAction([this, address]() -> QCoro::Task<void> {
        // The list is read again because a button can outlast the entry it was made for. If the
        // address is no longer there, the active system stays as it was.
        const auto registry = m_binding->container().read(systems::systemRegistryProvider);
        const auto owned = setupSystemsOf(*registry);
        // Only the user's own systems are offered; one not loaded is loaded as it opens.
        const bool offered = std::any_of(owned.begin(), owned.end(), [&](const auto& entry) {
            return entry.address == address;
        });
        if (offered) registry->setActive(address);
        co_return;
    });
}

QCoro::Task<void> OnlineSetupPage::createSetupSystem() {
    co_await runSetupAction([this]() -> QCoro::Task<void> {
        // Blanks around the name are dropped, so "  Sky " creates "Sky" and a field of spaces
        // counts as empty. The message for an empty name stays visible because runSetupAction()
        // clears the old one before the action, not after it.
        const QString name = m_name->text().trimmed();
        if (name.isEmpty()) {
            setMessage(tr(kGiveSystemNameMessage));
            co_return;
        }
        state::Container& container = m_binding->container();
        const std::weak_ptr<bool> life = m_alive;
        (void)co_await systems::createFreshLocalSystem(container, toUtf8(name));
        // Reached only on success: if the creation throws, the typed name stays in the field for
        // another try. The page may have gone during the await, hence the check first.
        if (!life.expired()) m_name->clear();
    });
}

QCoro::Task<void> OnlineSetupPage::openRecoveryKeySheet() {
    co_await runSetupAction(
        [this]() -> QCoro::Task<void> {
            if (!m_chosen || !m_open) co_return;
            // The action lasts as long as the sheet is open.
            auto closed = std::make_shared<SharedResult<bool>>();
            // Both callbacks hold only the shared result and not the page, so they can still run
            // while the page is being torn down. The awaited value is ignored, because rebuild()
            // learns from the credential set whether a key exists.
            auto* sheet = recovery::ui::showAddRecoveryKeySheet(
                this, m_binding->container(), *m_open,
                [closed](const std::optional<keys::Credential>&) { closed->resolve(true); });
            // A sheet that goes with the page ends the action too.
            QObject::connect(sheet, &QObject::destroyed, [closed] { closed->resolve(false); });
            (void)co_await *closed;
        },
        /*working=*/false);
}

QCoro::Task<void> OnlineSetupPage::finishSetupBackup() {
    co_await runSetupAction([this]() -> QCoro::Task<void> {
        if (!m_chosen || !m_open) co_return;
        // The address is copied before the await, since m_open may point to another system by the
        // time the backup ends. The one that was sent is the one marked as backed up.
        const willow::WillowAddress address = *m_open;
        const std::weak_ptr<bool> life = m_alive;
        auto running = m_return.target
                           ? backUpToTarget(m_binding->container(), address, *m_return.target)
                           : backUpToDefaultTarget(m_binding->container(), address);
        const MirrorRunResult result = co_await std::move(running);
        if (life.expired()) co_return;
        // One success is enough, even if other runs in the same result failed. With none,
        // m_backedUp keeps its earlier value. The message is set either way, and runSetupAction()
        // does the rebuild that updates step 3.
        if (result.succeeded > 0) m_backedUp = address;
        setMessage(setupBackupText(result));
    });
}

// The result goes out before navigation, because popping the route can destroy the page and its
// destructor would otherwise report an empty address. If there is no route to go back to, it opens
// the root route instead.
void OnlineSetupPage::continueWithSystem() {
    const std::optional<willow::WillowAddress> address = m_open;
    finish(address);
    if (shell::Router* router = widgets::routerOf(this)) {
        if (router->canPop()) {
            router->pop();
            return;
        }
        router->go("/");
    }
}

}  // namespace tambrel::online::ui
