/*
 * Runs the online card from tap to handed-on address: ask for a way in, restore or open the setup
 * page, show progress, then report the result. CONNECT and a tap on the card both start
 * `restoreFromOnlineCard`, which asks through `askOnlineWay` and turns to `openSetup` when the
 * answer is to set up or back up. `m_busy`, `m_done` and `m_dimmed` decide what can be pressed,
 * and `refresh` redraws the card from them, so a change to one of them has to be followed by it.
 * Steps that resume after a wait check a weak copy of `m_alive` before they touch the card again.
 */
#include "online/ui/online_restore_card.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/state/state_container.h"
#include "keys/passkey_channel.h"
#include "online/manual_sync.h"
#include "online/online_setup.h"
#include "online/ui/online_setup_page.h"
#include "online/ui/sync_servers_texts.h"
#include "recovery/pending_identity.h"
#include "recovery/restore_choice.h"
#include "recovery/ui/recovery_phrase_entry_screen.h"
#include "recovery/ui/restore_method_sheets.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"
#include "widgets/transfer_progress_strip.h"

namespace tambrel::online::ui {

namespace {

// Stored with the endpoint and sent with the restore request, so it stays untranslated; the name
// the user reads in the progress sentence comes from `restoringFrom`.
constexpr const char* kCustomServerLabel = "custom server";

// `failed`: the restore did not happen, and the message says why; it stays until it is read.
void showSnack(const QWidget* over, const RestoreMessage& message, bool failed) {
    // Without a snack bar host around the widget the message is dropped here; a failed restore's
    // sentence still reaches the card's own label, which the caller fills separately.
    auto* host = widgets::SnackBarHost::of(over);
    if (!host) return;
    widgets::SnackBarDef def;
    def.text = restoreMessageText(message);
    def.failure = failed;
    // A button needs both its words and something to do, so a message with just one of the two is
    // shown as plain text.
    if (message.actionLabel && message.action) {
        def.actionLabel = restoreMessageText(*message.actionLabel);
        def.onAction = message.action;
    }
    host->show(std::move(def));
}

}  // namespace

QString restoreProgressText(const std::optional<RestoreProgress>& progress,
                            const std::optional<QString>& from) {
    // No report yet means no counts either: both are passed as empty rather than as 0 of 0, which
    // lets the sentence tell connecting from restoring.
    if (!progress)
        return syncProgressSentence(SyncDirection::down, std::nullopt, std::nullopt, from);
    return syncProgressSentence(SyncDirection::down, progress->done, progress->total, from);
}

void showRestoreTransfer(QWidget& slot, const std::optional<RestoreProgress>& progress,
                         const QString& sentence) {
    QLayout* layout = slot.layout();
    // `takeAt` hands over the layout item but not the widget in it, so both are deleted. Leaving
    // out the widget would keep the old strip as a child of `slot`, drawn beside or under the new
    // one. The slot must already have a layout.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Without progress both stay empty, and the strip is built with no amounts at all instead of
    // zeros.
    std::optional<int64_t> done;
    std::optional<int64_t> total;
    if (progress) {
        done = progress->done;
        total = progress->total;
    }
    auto* view = new widgets::TransferProgressStrip(widgets::TransferProgressStrip::Direction::Down,
                                                    done, total, sentence, 220, &slot);
    layout->addWidget(view);
    // Shown at once: a report is drawn before the transfer goes on.
    view->show();
}

void edgeFinishedCard(QFrame& card, bool finished) {
    // An unfinished card gets an empty sheet, which takes the accent edge away again if the card
    // was finished before.
    QString sheet;
    if (finished) {
        // The theme's width is cut to whole pixels but never below 1: 2.6 becomes 2, and 0.5 would
        // become 0 and hide the edge, so it is raised to 1.
        const int width =
            std::max(1, static_cast<int>(widgets::currentThemeData().cardBorderWidth));
        // The rule names the card by its object name because a QLabel is a QFrame too: a bare
        // QFrame rule would also draw a border round the labels inside. The card therefore needs
        // an object name before this is called.
        sheet = QStringLiteral("QFrame#%1 { border: %2px solid %3; }")
                    .arg(card.objectName())
                    .arg(width)
                    .arg(widgets::toQColor(widgets::currentThemeLook().accent).name());
    }
    // Each new sheet polishes the card again: only a change is worth that.
    if (card.styleSheet() != sheet) card.setStyleSheet(sheet);
}

OnlineRestoreCard::OnlineRestoreCard(state::Container& container, Hooks hooks, QWidget* parent)
    : QFrame(parent), m_container(container), m_hooks(std::move(hooks)) {
    // Set before anything else, as the closing `refresh` calls `edgeFinishedCard`, which builds
    // its style rule from this name.
    setObjectName(QStringLiteral("onlineRestoreCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto* head = new QHBoxLayout();
    head->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("onlineRestoreIcon"));
    head->addWidget(m_icon, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout();
    words->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("onlineRestoreTitle"));
    m_title->setWordWrap(true);
    widgets::setTextStyle(m_title, shell::TextRole::TitleSmall);
    widgets::setTextRole(m_title, widgets::TextColorRole::Primary);
    words->addWidget(m_title);
    m_subtitle = new QLabel(tr("Back up and restore across your devices"), this);
    m_subtitle->setObjectName(QStringLiteral("onlineRestoreSubtitle"));
    m_subtitle->setWordWrap(true);
    widgets::setTextStyle(m_subtitle, shell::TextRole::BodySmall);
    widgets::setTextRole(m_subtitle, widgets::TextColorRole::Secondary);
    words->addWidget(m_subtitle);
    head->addLayout(words, 1);
    column->addLayout(head);
    // The custom server is for the few who run their own: folded away until asked for.
    m_advanced = new QPushButton(tr("Advanced: custom server"), this);
    m_advanced->setObjectName(QStringLiteral("onlineAdvancedToggle"));
    m_advanced->setCheckable(true);
    m_advanced->setLayoutDirection(Qt::RightToLeft);  // the chevron after the words
    widgets::setButtonRole(m_advanced, widgets::ButtonRole::Text);
    // The button keeps the folded state itself; `refresh` reads it through `isChecked` and shows
    // or hides the server field and turns the chevron.
    connect(m_advanced, &QPushButton::toggled, this, [this] { refresh(); });
    column->addWidget(m_advanced, 0, Qt::AlignLeft);
    m_server = new QLineEdit(this);
    m_server->setObjectName(QStringLiteral("onlineCustomServer"));
    m_server->setPlaceholderText(tr("ws://host:port/wtp (blank = Tambrel Online)"));
    m_server->setAccessibleName(tr("Advanced: custom server"));
    m_server->setMinimumHeight(36);  // a one-line field the pointer can hit
    column->addWidget(m_server);
    // A lasting place for the progress strip: each report replaces the strip inside it, so the
    // rest of the column keeps its order. It is hidden until `setBusy` shows it.
    m_progressSlot = new QWidget(this);
    m_progressSlot->setObjectName(QStringLiteral("onlineRestoreProgress"));
    new QVBoxLayout(m_progressSlot);
    m_progressSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_progressSlot->hide();
    column->addWidget(m_progressSlot, 0, Qt::AlignHCenter);
    m_failure = new QLabel(this);
    m_failure->setObjectName(QStringLiteral("onlineRestoreFailure"));
    m_failure->setWordWrap(true);
    widgets::setTextStyle(m_failure, shell::TextRole::BodySmall);
    widgets::setTextRole(m_failure, widgets::TextColorRole::Danger);
    m_failure->hide();
    column->addWidget(m_failure);
    m_connect = new QPushButton(tr("CONNECT"), this);
    m_connect->setObjectName(QStringLiteral("onlineRestoreConnect"));
    widgets::setButtonRole(m_connect, widgets::ButtonRole::Filled);
    connect(m_connect, &QPushButton::clicked, this, [this] {
        // The task runs on by itself; the card's life guard ends its later steps.
        startDetached(restoreFromOnlineCard(), "online-restore", "the online card's restore");
    });
    column->addWidget(m_connect, 0, Qt::AlignRight);
    m_setUp = new QPushButton(tr("Set up Tambrel Online for a system on this device"), this);
    m_setUp->setObjectName(QStringLiteral("onlineSetUpRow"));
    m_setUp->setIcon(widgets::icon(widgets::IconKind::CloudUpload,
                                   widgets::toQColor(widgets::currentThemeLook().accent), 18));
    widgets::setButtonRole(m_setUp, widgets::ButtonRole::Text);
    m_setUp->setVisible(m_hooks.offerSetUp);
    connect(m_setUp, &QPushButton::clicked, this, [this] { openSetup(); });
    column->addWidget(m_setUp, 0, Qt::AlignLeft);
    // Last, because it touches the widgets made above; it also gives the title, the icon and the
    // spoken name their first values.
    refresh();
}

void OnlineRestoreCard::setDone(bool done) {
    m_done = done;
    refresh();
}

void OnlineRestoreCard::setDimmed(bool dimmed) {
    m_dimmed = dimmed;
    refresh();
}

void OnlineRestoreCard::refresh() {
    // This wording covers a restore or a set-up through Tambrel Online; the two branches below
    // replace it for a typed server and for a system without a backup.
    QString finished = tr("Connected to Tambrel Online");
    // Testing the typed server first does not hide the missing backup: `openSetup` passes `custom
    // && backedUp`, so a `MadeHere` result always comes with `customServer` false and reaches the
    // second branch.
    if (m_result.customServer) {
        finished = m_result.kind == OnlineCardResult::Kind::Restored
                       ? tr("Restored from the server you typed")
                       : tr("Backed up to the server you typed");
    } else if (m_result.kind == OnlineCardResult::Kind::MadeHere) {
        finished = tr("Your system is on this device; its first backup is not saved yet");
    }
    // A passkey is named only where this device can make one that protects a system.
    const recovery::PasskeySupport passkeys =
        recovery::passkeySupportOf(*m_container.read(recovery::identityPasskeyChannelProvider));
    m_title->setText(m_done ? finished : tr("Connect to Tambrel Online"));
    edgeFinishedCard(*this, m_done);
    m_subtitle->setVisible(!m_done && !m_busy);
    const QColor ink = widgets::toQColor(m_done ? widgets::currentThemeLook().accent
                                                : widgets::currentThemeLook().textSecondary);
    m_icon->setPixmap(
        widgets::iconPixmap(m_done ? widgets::IconKind::Check : widgets::IconKind::Cloud, ink, 24,
                            devicePixelRatioF()));
    // The one condition for taking input. A dimmed card keeps its buttons in sight but disabled,
    // while a finished card hides them altogether.
    const bool open = !m_done && !m_busy && !m_dimmed;
    m_connect->setEnabled(open);
    m_server->setEnabled(open);
    m_connect->setVisible(!m_done);
    m_advanced->setVisible(!m_done);
    m_advanced->setIcon(widgets::icon(
        m_advanced->isChecked() ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
        widgets::toQColor(widgets::currentThemeLook().textSecondary), 18));
    m_server->setVisible(!m_done && m_advanced->isChecked());
    setCursor(open ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (m_setUp != nullptr) {
        m_setUp->setEnabled(open);
        m_setUp->setVisible(!m_done && m_hooks.offerSetUp);
    }
    // Busy comes first, so that any redraw during a restore keeps the spoken name on the progress
    // sentence instead of putting the invitation back.
    if (m_busy) {
        setAccessibleName(m_progressSentence);
    } else if (m_done) {
        setAccessibleName(m_title->text());
    } else {
        // Both flags are needed: a device that offers passkeys but cannot protect a system with
        // them gets the sentence without the passkey.
        setAccessibleName(passkeys.offered && passkeys.canProtect
                              ? tr("Connect to Tambrel Online — back up and restore across "
                                   "devices, with a passkey, password, or recovery phrase")
                              : tr("Connect to Tambrel Online — back up and restore across "
                                   "devices, with a password or recovery phrase"));
    }
}

void OnlineRestoreCard::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // The whole card is the way in, as CONNECT is.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // `m_dimmed` has to be checked here, since `restoreFromOnlineCard` itself turns back only when
    // busy or done.
    if (m_done || m_busy || m_dimmed) return;
    startDetached(restoreFromOnlineCard(), "online-restore", "the online card's restore");
}

// The order matters: the sentence is set before `refresh`, which reads it for the spoken name, and
// the hook comes last, so the page finds the strip and the disabled buttons already in place when
// it hears of the change.
void OnlineRestoreCard::setBusy(bool busy) {
    m_busy = busy;
    m_progressSlot->setVisible(busy);
    if (busy) {
        m_progressSentence = restoreProgressText(std::nullopt, restoringFrom());
        showRestoreTransfer(*m_progressSlot, std::nullopt, m_progressSentence);
    }
    refresh();
    if (m_hooks.busy) m_hooks.busy(busy);
}

// Swaps in a new strip for each report and skips `refresh`, as nothing but the sentence has
// changed; the spoken name is therefore set here directly.
void OnlineRestoreCard::showProgress(const RestoreProgress& progress) {
    m_progressSentence = restoreProgressText(progress, restoringFrom());
    showRestoreTransfer(*m_progressSlot, progress, m_progressSentence);
    if (m_busy) setAccessibleName(m_progressSentence);
}

QString OnlineRestoreCard::restoringFrom() const {
    // Reads the field as it is now. The name cannot change in the middle of a restore, because
    // `refresh` disables the field while the card is busy.
    return customTarget() ? tr("custom server") : tr("Tambrel Online");
}

void OnlineRestoreCard::showFailure(const QString& text) {
    m_failure->setText(text);
    m_failure->setVisible(!text.isEmpty());
}

// Builds the set of questions `pickRestoreMethod` asks, each a small coroutine, and turns its
// choice into an answer. The questions hold a `QPointer` to the view and look at it before opening
// a sheet, so a view that goes away between two sheets ends the asking. `container` is kept by
// pointer and must outlive the whole task.
QCoro::Task<OnlineWayAnswer> askOnlineWay(
    QWidget* over, state::Container& container, bool offerSetUp,
    std::function<QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>>()> askPhrase) {
    QPointer<QWidget> view(over);
    state::Container* c = &container;
    // Without `offerSetUp` the picker is told that no system is active, even when one is, so it
    // has no open system to offer a backup for.
    const bool systemActive =
        offerSetUp && c->read(systems::systemRegistryProvider)->activeAddress().has_value();
    // Shared between the chooser's coroutine and this one. The picker knows nothing of setting up,
    // so that answer is noted here and the picker is told the chooser was closed, which ends it
    // without a choice.
    auto setUp = std::make_shared<bool>(false);
    recovery::RestorePickerSheets sheets;
    sheets.stillShown = [view] { return !view.isNull(); };
    sheets.probePasskeys = [c]() -> QCoro::Task<recovery::PasskeySupport> {
        co_return recovery::passkeySupportOf(*c->read(recovery::identityPasskeyChannelProvider));
    };
    sheets.chooseWay = [view, setUp, offerSetUp](bool active, recovery::PasskeySupport support)
        -> QCoro::Task<std::optional<std::string>> {
        if (view.isNull()) co_return std::nullopt;
        std::optional<std::string> way =
            co_await recovery::ui::askRestoreWay(view.data(), active, support, offerSetUp);
        if (way == recovery::ui::kRestoreCodeSetup) {
            *setUp = true;
            co_return std::nullopt;
        }
        co_return way;
    };
    sheets.askEmailAndPassword =
        [view]() -> QCoro::Task<std::optional<recovery::EmailAndPassword>> {
        if (view.isNull()) co_return std::nullopt;
        co_return co_await recovery::ui::askEmailAndPassword(view.data());
    };
    sheets.askRecoveryPhrase =
        [view, askPhrase]() -> QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>> {
        // A supplied way of asking wins over the phrase screen; this is how the card brings back
        // the words of a failed try.
        if (askPhrase) co_return co_await askPhrase();
        if (view.isNull()) co_return std::nullopt;
        co_return co_await recovery::ui::askRecoveryPhrase(view.data());
    };
    auto picking = recovery::pickRestoreMethod(sheets, systemActive);
    const std::optional<recovery::RestoreChoice> choice = co_await std::move(picking);
    OnlineWayAnswer answer;
    if (view.isNull()) co_return answer;
    // `offerSetUp` is applied once more to both answers, so a caller that cannot open the setup
    // page never receives one that needs it.
    answer.setUp = *setUp && offerSetUp;
    if (choice) {
        answer.backUp = choice->backUpThisSystem && offerSetUp;
        answer.identity = choice->identity;
    }
    co_return answer;
}

std::optional<SyncEndpoint> OnlineRestoreCard::customTarget() const {
    const QString custom = m_server->text().trimmed();
    if (custom.isEmpty()) return std::nullopt;
    return SyncEndpoint{custom.toStdString(), std::string(kCustomServerLabel)};
}

void OnlineRestoreCard::handOn(const willow::WillowAddress& address, OnlineCardResult result) {
    // Kept before the hook runs: the hook's owner may call `setDone` from inside it, and the
    // finished title is worded from `m_result`. The card does not mark itself done.
    m_result = result;
    refresh();
    if (m_hooks.restored) m_hooks.restored(address, result);
}

void OnlineRestoreCard::openSetup() {
    if (m_busy || m_done || !m_hooks.offerSetUp) return;
    // The router is looked up before the card turns busy; if there is none, the card stays usable
    // instead of waiting for a page that never opens.
    shell::Router* router = widgets::routerOf(this);
    if (router == nullptr) return;
    setBusy(true);
    const std::weak_ptr<bool> life = m_alive;
    const std::optional<SyncEndpoint> target = customTarget();
    // The addresses as they were before the page opened. They are the only means, once it closes,
    // of telling a system the setup made from one that was already here.
    const std::vector<willow::WillowAddress> before =
        m_container.read(systems::systemRegistryProvider)->addresses();
    openOnlineSetup(
        *router,
        [this, life, before,
         custom = target.has_value()](std::optional<willow::WillowAddress> address) {
            // The page can outlast the card, so `life` is checked before the first use of `this`.
            if (life.expired()) return;
            setBusy(false);
            if (address) {
                handOn(*address, {OnlineCardResult::Kind::SetUp, custom});
                return;
            }
            // Closed before "Continue with my system": a system the setup made stays on the
            // device (as the page says), and the visit has brought it in; its backup may or may
            // not have gone through.
            const auto registry = m_container.read(systems::systemRegistryProvider);
            const std::optional<willow::WillowAddress> open = registry->activeAddress();
            // With `before` holding A, an active A means nothing was made and nothing is handed
            // on; an active B is new. If B's entry has no cloud sync, it goes on as `MadeHere`
            // with `customServer` false, even when a server was typed.
            if (!open || std::find(before.begin(), before.end(), *open) != before.end()) return;
            const auto entry = registry->entryFor(*open);
            const bool backedUp = entry && entry->cloudSyncEnabled;
            handOn(*open,
                   {backedUp ? OnlineCardResult::Kind::SetUp : OnlineCardResult::Kind::MadeHere,
                    custom && backedUp});
        },
        target);
}

// Asks for the way, then restores. The card is not busy during the questions, so closing a sheet
// leaves no trace in the `busy` hook. Each `co_await` may resume after the card has been deleted,
// hence the `life` checks that follow them.
QCoro::Task<void> OnlineRestoreCard::restoreFromOnlineCard() {
    if (m_busy || m_done) co_return;
    const std::weak_ptr<bool> life = m_alive;
    // Taken as a pointer so that `useLocally` can reach the container without going through
    // `this`.
    state::Container* container = &m_container;
    showFailure({});
    std::function<QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>>()> askPhrase =
        m_hooks.askPhrase;
    // The page's own hook comes first; otherwise a phrase kept from a failed try is wrapped in a
    // question that opens the entry screen already filled in.
    if (!askPhrase && m_typedPhrase) {
        recovery::RecoveryPhraseEntry typed;
        typed.words = m_typedPhrase->phraseWords();
        typed.kit = m_typedPhrase->kit;
        QPointer<QWidget> view(this);
        askPhrase = [view, typed = std::move(typed)]() mutable
            -> QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>> {
            recovery::RecoveryPhraseEntry offered = std::move(typed);
            if (view.isNull()) co_return std::nullopt;
            auto asking = recovery::ui::askRecoveryPhrase(view.data(), {}, std::move(offered));
            co_return co_await std::move(asking);
        };
    }
    auto asking = askOnlineWay(this, m_container, m_hooks.offerSetUp, std::move(askPhrase));
    const OnlineWayAnswer way = co_await std::move(asking);
    if (life.expired()) co_return;
    // Both answers lead to the same page. The card must not be busy yet at this point, or
    // `openSetup` would turn back at its first check.
    if (way.setUp || way.backUp) {
        openSetup();
        co_return;
    }
    if (!way.identity) co_return;

    setBusy(true);
    m_progressStartMs.reset();
    Clock* clock = container->read(systems::clockProvider);
    RestoreRequest request;
    request.identity = *way.identity;
    const std::optional<SyncEndpoint> custom = customTarget();
    if (custom) {
        request.serverUrl = custom->url;
        request.label = kCustomServerLabel;
    }
    // Reports may still arrive when the card is gone. The first one starts the clock for the
    // minimum showing time, so time spent connecting does not count towards it.
    request.progress = [this, life, clock](const RestoreProgress& progress) {
        if (life.expired()) return;
        if (!m_progressStartMs) m_progressStartMs = clock->nowMs();
        showProgress(progress);
    };
    // Shown once the restore has ended, when it is known whether the message tells a failure.
    auto said = std::make_shared<std::optional<RestoreMessage>>();
    request.message = [said](const RestoreMessage& message) { *said = message; };
    request.useLocally = [container] { (void)useDeviceOnlyIdentity(*container); };
    auto restoring = restoreFromServer(*container, std::move(request));
    const std::optional<willow::WillowAddress> address = co_await std::move(restoring);
    // Applies to a success that reported progress; a failure is told without delay. With the first
    // report at 1000 and the end at 1200, `shown` is 200 and the wait is `kMinimumProgressMs` less
    // 200. The card stays busy meanwhile, so no second restore can start.
    if (address && !life.expired() && m_progressStartMs) {
        // A restore that finished in a blink still shows its progress long enough to be read.
        const int64_t shown = clock->nowMs() - *m_progressStartMs;
        if (shown < kMinimumProgressMs) co_await clock->delay(kMinimumProgressMs - shown);
    }
    // Checked again because both the restore and the delay give the card time to go; the hook is
    // then not called, even if an address came back.
    if (life.expired()) co_return;
    m_progressStartMs.reset();
    setBusy(false);
    // Any success drops the kept phrase. A failed try by another way, such as email, leaves an
    // earlier phrase in place for the next phrase entry.
    if (address) {
        m_typedPhrase.reset();
    } else if (way.identity->kind == recovery::PendingIdentityKind::RecoveryPhrase) {
        m_typedPhrase = *way.identity;
    }
    if (*said) {
        showSnack(this, **said, !address);
        if (!address) showFailure(restoreMessageText(**said));
    }
    // Last, with the card no longer busy and the message shown, since the hook may change the card
    // or the page around it.
    if (address) handOn(*address, {OnlineCardResult::Kind::Restored, custom.has_value()});
}

}  // namespace tambrel::online::ui
