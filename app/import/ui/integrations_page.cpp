/*
 * Builds the settings page around the import hub, two cards that other screens can embed, and the
 * prompt that opens a waiting PluralKit review. The page and the cards create their widgets once
 * from a state container and then follow its providers through bindings. The page finds its
 * container through the widget tree, so it builds when shown rather than in its constructor. For
 * reviews, published sync states and shows of the screen both lead to one check, which puts the
 * opening off to the event loop; the answer then applies or cancels the pending pull through the
 * container.
 */
#include "import/ui/integrations_page.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "import/ui/import_status_lines.h"
#include "import/ui/integration_section.h"
#include "import/ui/integrations_hub.h"
#include "online/integration_secrets.h"
#include "online/ui/sync_status_sheet.h"
#include "online/ui/sync_status_texts.h"
#include "pluralkit/pull/pk_sync_apply.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "services/ui/discord_account_card.h"
#include "services/ui/pluralsync_settings_card.h"
#include "shell/router.h"
#include "shell/settings_actions.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/setting_change.h"
#include "widgets/settings_inset.h"
#include "widgets/settings_switch_card.h"
#include "widgets/snack_bar.h"

namespace tambrel::importing::ui {

namespace {

constexpr const char* kLogTag = "IntegrationsPage";
constexpr const char* kAddSystemLocation = "/onboarding?addNew=1";

// A registry read that throws counts as having no active system, so callers can hand the result to
// the hub as it is. Nothing is cached: callers ask again when the registry version changes.
std::optional<systems::WillowAddress> activeAddress(state::Container& container) {
    try {
        return container.read(systems::systemRegistryProvider)->activeAddress();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A PluralKit sync is under way: every state but idle, completed and failed.
bool pkSyncRunning(const systems::SyncJobState& state) {
    // The source is tested as well, so a running job of another service does not disable the
    // page's controls.
    return state.source == systems::SyncJobSource::PluralKit &&
           systems::isSyncJobRunning(state.kind);
}

}  // namespace

// ---- PkSyncReviewPrompt ----------------------------------------------------------------------

PkSyncReviewPrompt::PkSyncReviewPrompt(state::Container& container, QWidget* screen)
    : QObject(screen), m_container(container), m_screen(screen) {
    QPointer<PkSyncReviewPrompt> self(this);
    state::ListenOptions options;
    // A review already waiting when the prompt is made is considered at once. If the screen is not
    // visible by the time the deferred check runs, the Show event gives it another chance.
    options.fireImmediately = true;
    m_watch = container.listen(
        systems::syncNotifierProvider,
        [self](const systems::SyncJobState& state) {
            if (self) self->consider(state);
        },
        options);
    // A review that arrived while another page covered this one waits for it to show again.
    screen->installEventFilter(this);
}

PkSyncReviewPrompt::~PkSyncReviewPrompt() = default;

// Only watches: the event goes on to the screen as usual.
bool PkSyncReviewPrompt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_screen && event->type() == QEvent::Show) {
        consider(m_container.read(systems::syncNotifierProvider));
    }
    return QObject::eventFilter(watched, event);
}

// Checks once here and again in the deferred callback, since the state can change in between.
// Example: the review with serial 7 arrives while the screen is hidden. The callback finds the
// screen invisible and returns with m_handledSerial still -1, so the next Show event tries again.
// Once the review opens, the field holds 7 and later calls for that serial return early. Two
// callbacks queued for the same serial are harmless too: the first to open it turns the second
// away.
void PkSyncReviewPrompt::consider(const systems::SyncJobState& state) {
    if (state.kind != systems::SyncJobKind::SyncAwaitingReview || m_open ||
        state.serial == m_handledSerial) {
        return;
    }
    // A null review, or a payload of another type, gives null here and is ignored.
    const auto payload =
        std::dynamic_pointer_cast<const pluralkit::PkSyncReviewPayload>(state.review);
    if (!payload) return;
    const int64_t serial = state.serial;
    // After the current frame: the notifier is still publishing. The review counts as handled
    // only once it opens, and only while it is still the one waiting.
    QPointer<PkSyncReviewPrompt> self(this);
    QTimer::singleShot(0, this, [self, payload, serial] {
        if (!self || self->m_open || self->m_handledSerial == serial ||
            !self->m_screen->isVisible()) {
            return;
        }
        const systems::SyncJobState now = self->m_container.read(systems::syncNotifierProvider);
        // Both the serial and the payload object must still match, so a state that moved on while
        // the timer was pending does not open an outdated review.
        if (now.serial != serial || now.review != payload) return;
        // Both fields are set before the coroutine starts, so a state published or a Show event
        // delivered while the review opens cannot start a second one.
        self->m_handledSerial = serial;
        self->m_open = true;
        // The lambda captures nothing and takes all it needs as parameters. Parameters are copied
        // into the coroutine frame, while captures would die with the lambda object when the timer
        // callback returns. The shared payload keeps the plan and summary alive while the review
        // is open; the container is a plain pointer and must outlive the whole task.
        auto review =
            [](QPointer<PkSyncReviewPrompt> prompt, state::Container* container,
               QPointer<QWidget> screen,
               std::shared_ptr<const pluralkit::PkSyncReviewPayload> shown) -> QCoro::Task<void> {
            std::optional<pluralkit::ui::StagedReviewResult> result;
            try {
                auto opening = pluralkit::ui::openPkMemberMatching(
                    screen.data(), shown->plan, shown->summary,
                    PkSyncReviewPrompt::tr("Nothing merges until you apply."),
                    PkSyncReviewPrompt::tr("Review PluralKit sync"));
                result = co_await std::move(opening);
            } catch (...) {
                // Without this reset a failed opening would leave m_open true and block every
                // later review from this prompt. The serial stays handled, so the same review is
                // not offered again here.
                if (prompt) prompt->m_open = false;
                throw;
            }
            // The prompt may have gone with its screen while the review was open. The answer is
            // still carried out, since cancelling and applying need only the container.
            if (prompt) prompt->m_open = false;
            if (!result) {
                auto cancelling = pluralkit::cancelPendingPkSync(*container);
                co_await std::move(cancelling);
                co_return;
            }
            auto applying = pluralkit::applyPendingPkSync(*container, std::move(result->decisions),
                                                          std::move(result->chosenSections));
            co_await std::move(applying);
        };
        startDetached(review(self, &self->m_container, QPointer<QWidget>(self->m_screen), payload),
                      kLogTag, "PluralKit review");
    });
}

// ---- Hub order, cards --------------------------------------------------------------------------

std::vector<IntegrationSource> hubOrderFor(state::Container& container) {
    // A single read: neither the card nor the page below binds to this provider, so the order they
    // pass to the hub is the one found at construction.
    return importing::integrationHubOrder(container.read(companionBotLinkProvider).instanceSources);
}

// `enabled` is passed to the hub once, at construction. The container is captured by reference in
// the binding, so it must outlive the card.
ConnectServiceCard::ConnectServiceCard(state::Container& container,
                                       std::function<void(IntegrationSource)> onConnected,
                                       bool enabled, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("connectServiceCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(tr("CONNECT A SERVICE"), this);
    heading->setObjectName(QStringLiteral("connectServiceHeading"));
    widgets::setTextStyle(heading, shell::TextRole::LabelSmall, 11, 700, 2);
    // The accent is too faint on the card in the light and dark looks: the heading keeps the
    // primary text colour.
    widgets::setTextRole(heading, widgets::TextColorRole::Primary);
    column->addWidget(heading);
    IntegrationsHub::Options options;
    options.sources = hubOrderFor(container);
    options.targetAddress = activeAddress(container);
    options.enabled = enabled;
    options.onImported = std::move(onConnected);
    m_hub = new IntegrationsHub(container, std::move(options), this);
    column->addWidget(m_hub);
    // The sections act on the system active when they open (onboarding makes and drops one).
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    IntegrationsHub* hub = m_hub;
    // The version serves only as a signal; the address itself is read afresh each time.
    binding->rebuildOn([hub, &container] { hub->setTargetAddress(activeAddress(container)); },
                       systems::registryVersionProvider);
    // This card stands on screens without the integrations page: it opens the review itself.
    new PkSyncReviewPrompt(container, this);
}

FrontConfirmationCard::FrontConfirmationCard(state::Container& container, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("frontConfirmationCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    state::Container* target = &container;
    QPointer<FrontConfirmationCard> self(this);
    // The title starts empty and is filled by the terminology watch below. A flip by the user is
    // stored through setFrontConfirmation, and a change of the stored value comes back to the
    // switch through the other watch.
    m_switch = new widgets::SettingsSwitchCard(
        QString(), container.read(frontConfirmationProvider), [target, self](bool on) {
            // The switch keeps its new place; only the stored copy may be behind.
            widgets::startSettingChange(self, shell::setFrontConfirmation(*target, on), kLogTag,
                                        "front confirmation change");
        });
    m_switch->setObjectName(QStringLiteral("frontConfirmationSwitch"));
    column->addWidget(m_switch);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    widgets::SettingsSwitchCard* sw = m_switch;
    binding->watch(frontConfirmationProvider, [sw](const bool& on) { sw->setValue(on); });
    binding->watch(terminologyProvider, [sw](const Terminology& words) {
        sw->titleLabel()->setText(FrontConfirmationCard::tr("Require %1 Confirmation")
                                      .arg(toQString(words.frontSingular)));
    });
}

// ---- IntegrationsPage --------------------------------------------------------------------------

namespace {

// The page's blocks are built once a container is known; until then an empty host holds their
// place in the column.
QWidget* blockHost() {
    auto* host = new QWidget();
    host->setObjectName(QStringLiteral("integrationsBlocks"));
    // build() finds this host by its object name and adds the block to its layout, so both must be
    // set here.
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    return host;
}

}  // namespace

IntegrationsPage::IntegrationsPage(QWidget* parent)
    : SettingsPage(tr("INTEGRATIONS"), {blockHost()}, true, parent) {
    setObjectName(QStringLiteral("integrationsPage"));
}

// With no container in reach m_built stays false, and the next show tries again. Until a build has
// happened, hub() and reviewPrompt() return null. The flag is set before build() runs, so a nested
// show cannot add the blocks twice.
void IntegrationsPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    if (m_built) return;
    state::Container* container = tambrel::ui::containerOf(this);
    if (container == nullptr) return;
    m_built = true;
    build(*container);
}

// Creates all widgets first and the bindings last, because the bindings capture the widgets as
// plain pointers. Must run only once per page, since each call would add another block.
void IntegrationsPage::build(state::Container& container) {
    auto* block = new QWidget();
    block->setObjectName(QStringLiteral("integrationsHubSection"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    IntegrationsHub::Options options;
    options.sources = hubOrderFor(container);
    options.targetAddress = activeAddress(container);
    m_hub = new IntegrationsHub(container, std::move(options), block);
    column->addWidget(m_hub);
    // The PluralSync tile (its card opens in a sheet) and the Discord tile (it opens the account
    // card): one row of two tiles of equal width.
    auto* tiles = new QHBoxLayout();
    tiles->setSpacing(8);
    auto* pluralSync = new services::ui::PluralSyncTile(container, true, block);
    auto* discord = new services::ui::DiscordChip(container, block);
    // With the Ignored policy the tiles' own width hints no longer count, so the equal stretch
    // factors alone divide the row. At 408 pixels, less the spacing of 8, each tile gets 200. The
    // vertical policies are kept.
    discord->setSizePolicy(QSizePolicy::Ignored, discord->sizePolicy().verticalPolicy());
    pluralSync->setSizePolicy(QSizePolicy::Ignored, pluralSync->sizePolicy().verticalPolicy());
    tiles->addWidget(pluralSync, 1);
    tiles->addWidget(discord, 1);
    column->addLayout(tiles);

    auto* note = new QLabel(block);
    note->setObjectName(QStringLiteral("integrationsAddNote"));
    note->setWordWrap(true);
    widgets::setTextStyle(note, shell::TextRole::BodySmall);
    widgets::setTextRole(note, widgets::TextColorRole::Secondary);
    column->addWidget(note);
    auto* add =
        new QPushButton(widgets::icon(widgets::IconKind::Add,
                                      widgets::toQColor(widgets::currentThemeLook().accent), 18),
                        QString(), block);
    add->setObjectName(QStringLiteral("integrationsAddImport"));
    add->setMinimumHeight(44);
    widgets::setButtonRole(add, widgets::ButtonRole::Outlined);
    connect(add, &QPushButton::clicked, this, [this] {
        // Without a router around the page the click does nothing.
        if (shell::Router* router = widgets::routerOf(this)) router->push(kAddSystemLocation);
    });
    column->addWidget(add);
    column->addWidget(new ImportStatusLine(container, block));
    auto* serviceLine = new ServiceSyncStatusLine(container, block);
    // A section whose action failed says so on its own line.
    serviceLine->setFailureShownElsewhere([hub = QPointer<IntegrationsHub>(m_hub)] {
        const IntegrationSection* open = hub ? hub->section() : nullptr;
        return open != nullptr && (open->busy() || open->actionState().failed());
    });
    column->addWidget(serviceLine);

    // Where the connections' sign-ins are held: on this device, or synced through the account.
    auto* held = qobject_cast<QLabel*>(online::ui::newConnectionsStorageLine(
        container.read(online::integrationSecretsSyncedProvider), block));
    held->setWordWrap(true);
    column->addWidget(held);

    auto* confirmation = new FrontConfirmationCard(container);
    column->addWidget(confirmation);
    // The block has no parent until this point; adding it to the host's layout hands it to the
    // page.
    findChild<QWidget*>(QStringLiteral("integrationsBlocks"))->layout()->addWidget(block);

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    IntegrationsHub* hub = m_hub;
    // One flag drives all three controls, so they go off and come back together. The Discord tile
    // is not among them and stays usable during a sync.
    binding->watch(systems::syncNotifierProvider,
                   [hub, add, pluralSync](const systems::SyncJobState& state) {
                       const bool running = pkSyncRunning(state);
                       hub->setHubEnabled(!running);
                       pluralSync->setTileEnabled(!running);
                       add->setEnabled(!running);
                   });
    binding->watch(terminologyProvider, [note, add](const Terminology& words) {
        note->setText(tr("Use ADD/IMPORT to bring in another %1 from a backup or a file.")
                          .arg(toQString(words.systemWordLower())));
        add->setText(tr("ADD / IMPORT %1").arg(toQString(words.systemWordUpper())));
    });
    binding->watch(online::integrationSecretsSyncedProvider, [held](bool synced) {
        held->setText(online::ui::connectionsStorageText(synced));
    });
    binding->rebuildOn([hub, &container] { hub->setTargetAddress(activeAddress(container)); },
                       systems::registryVersionProvider);
    // This runs inside the page's own show event, too late for the prompt's filter to see that
    // event. A review already waiting is caught by the prompt's immediate first call instead.
    m_prompt = new PkSyncReviewPrompt(container, this);
}

}  // namespace tambrel::importing::ui
