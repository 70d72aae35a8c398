/*
 * Offers the devices a network scan found as cards and copies a system from the one the user
 * chooses. LanRestoreSection starts the scan, builds one LanRestoreCard per peer from
 * lanPeerScanProvider and remembers which devices are done. A card runs the copy as the coroutine
 * restoreFromLanPeer(): it settles the identity, asking for one if needed, awaits
 * restoreFromServer and reports through its hooks. The flags m_busy, m_asking, m_done and m_dimmed
 * decide in open() whether a tap counts, and refresh() turns them into what is seen. A card may be
 * destroyed while its coroutine is suspended, so the coroutine tests a weak pointer to m_alive
 * before it touches the card again.
 */
#include "online/ui/lan_restore_card.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "online/lan_discovery.h"
#include "online/lan_mirror.h"
#include "online/manual_sync.h"
#include "online/server_restore.h"
#include "online/ui/online_restore_card.h"
#include "online/ui/sync_servers_texts.h"
#include "recovery/pending_identity.h"
#include "recovery/ui/recovery_phrase_entry_screen.h"
#include "recovery/ui/restore_method_sheets.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::online::ui {

namespace {

QLabel* line(QWidget* parent, const QString& name, shell::TextRole role,
             widgets::TextColorRole color) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    widgets::setTextStyle(label, role);
    widgets::setTextRole(label, color);
    return label;
}

}  // namespace

LanRestoreCard::LanRestoreCard(state::Container& container, bridge::LanPeer peer, Hooks hooks,
                               QWidget* parent)
    : QFrame(parent), m_container(container), m_peer(std::move(peer)), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("lanRestorePeerCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    auto* head = new QHBoxLayout();
    head->setSpacing(12);
    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("lanRestoreMark"));
    head->addWidget(m_mark, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout();
    words->setSpacing(2);
    m_title = line(this, QStringLiteral("lanRestoreTitle"), shell::TextRole::TitleSmall,
                   widgets::TextColorRole::Primary);
    words->addWidget(m_title);
    m_caption = line(this, QStringLiteral("lanRestoreCaption"), shell::TextRole::BodySmall,
                     widgets::TextColorRole::Secondary);
    words->addWidget(m_caption);
    head->addLayout(words, 1);
    column->addLayout(head);
    // The copy's progress: the shared transfer view, a bar that moves once the device has said
    // how much there is and the sentence every transfer uses.
    m_progressSlot = new QWidget(this);
    m_progressSlot->setObjectName(QStringLiteral("lanRestoreProgress"));
    new QVBoxLayout(m_progressSlot);
    m_progressSlot->layout()->setContentsMargins(0, 0, 0, 0);
    // Hidden until setBusy(true), which fills it before any progress has been reported.
    m_progressSlot->hide();
    column->addWidget(m_progressSlot, 0, Qt::AlignHCenter);
    m_failure = line(this, QStringLiteral("lanRestoreFailure"), shell::TextRole::BodySmall,
                     widgets::TextColorRole::Danger);
    m_failure->hide();
    column->addWidget(m_failure);
    m_copy = new QPushButton(tr("COPY"), this);
    m_copy->setObjectName(QStringLiteral("lanRestoreCopy"));
    // Filled, as the section's FIND DEVICES: accent text on the card's surface is too faint in
    // the light look.
    widgets::setButtonRole(m_copy, widgets::ButtonRole::Filled);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        startDetached(restoreFromLanPeer(), "online-restore", "a LAN card's restore");
    });
    column->addWidget(m_copy, 0, Qt::AlignRight);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // Both providers are needed. If a system arrives while an import is in flight, the first run
    // returns early; the change of the in-flight flag then runs the check again and can clear the
    // line.
    binding->rebuildOn([this] { clearFailureAfterArrival(); },
                       systems::registryAddressVersionProvider, rawImportInFlightProvider);
    // Comes last because it writes to the title, caption, mark and button made above.
    refresh();
}

// Compares the addresses themselves, not their number. With A on the device at the failure, A and
// B now means B arrived and the line goes; A alone, or nothing, keeps it. If A was replaced by B
// the count is the same, yet the line still goes. isHidden() is asked because it tells whether the
// label itself was hidden, whatever its parents do.
void LanRestoreCard::clearFailureAfterArrival() {
    if (m_failure->isHidden() || m_busy || m_container.read(rawImportInFlightProvider)) return;
    const std::vector<willow::WillowAddress> now =
        m_container.read(systems::systemRegistryProvider)->addresses();
    const bool arrived = std::any_of(now.begin(), now.end(), [this](const auto& address) {
        return std::find(m_systemsAtFailure.begin(), m_systemsAtFailure.end(), address) ==
               m_systemsAtFailure.end();
    });
    if (arrived) showFailure({});
}

// Redraws the card from its flags, so whatever changes a flag has to call it afterwards. It leaves
// the progress slot and the failure line alone; setBusy() and showFailure() look after those.
void LanRestoreCard::refresh() {
    const QString name = QString::fromStdString(m_peer.deviceName);
    m_title->setText(m_done ? tr("Restored from %1").arg(name) : tr("Restore from %1").arg(name));
    m_caption->setText(tr("Over your local network — free"));
    m_caption->setVisible(!m_done && !m_busy);
    edgeFinishedCard(*this, m_done);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    m_mark->setPixmap(widgets::iconPixmap(
        m_done ? widgets::IconKind::Check : widgets::IconKind::Wifi,
        widgets::toQColor(m_done ? look.accent : look.textSecondary), 24, devicePixelRatioF()));
    m_copy->setVisible(!m_done);
    // A card that is copying is never dimmed: its progress and its outcome stay readable.
    m_copy->setEnabled(open());
    setCursor(open() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Busy comes first, so during a copy the accessible name is the progress sentence;
    // showProgress() keeps it up to date between refreshes.
    if (m_busy) {
        setAccessibleName(m_progressSentence);
    } else if (m_done) {
        setAccessibleName(m_title->text());
    } else {
        setAccessibleName(tr("Restore from %1 over your local network").arg(name));
    }
}

// Gates the COPY button, the cursor and taps on the card alike. restoreFromLanPeer() tests the
// same conditions except m_dimmed, so dimming stops taps but not a direct call. A peer that
// announced no url can never be copied from.
bool LanRestoreCard::open() const {
    return !m_busy && !m_asking && !m_dimmed && !m_done && !m_peer.urls.empty();
}

void LanRestoreCard::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // The whole card is the way in, as COPY is.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    if (!open()) return;
    startDetached(restoreFromLanPeer(), "online-restore", "a LAN card's restore");
}

// The sentence is kept in a member because refresh() needs it again for the accessible name.
// Outside a copy the name is left as refresh() set it.
void LanRestoreCard::showProgress(const RestoreProgress& progress) {
    m_progressSentence = restoreProgressText(progress, toQString(m_peer.deviceName));
    showRestoreTransfer(*m_progressSlot, progress, m_progressSentence);
    if (m_busy) setAccessibleName(m_progressSentence);
}

void LanRestoreCard::setDone(bool done) {
    m_done = done;
    refresh();
}

void LanRestoreCard::setDimmed(bool dimmed) {
    m_dimmed = dimmed;
    refresh();
}

// The sentence is set before refresh(), which reads it while the card is busy. The hook runs last,
// when busy() already gives the new value: a hook that calls LanRestoreSection::setDimmed(true)
// therefore leaves the copying card undimmed. The hook must not destroy the card on the spot,
// since restoreFromLanPeer() goes on using it.
void LanRestoreCard::setBusy(bool busy) {
    m_busy = busy;
    m_progressSlot->setVisible(busy);
    if (busy) {
        m_progressSentence = restoreProgressText(std::nullopt, toQString(m_peer.deviceName));
        showRestoreTransfer(*m_progressSlot, std::nullopt, m_progressSentence);
    }
    refresh();
    if (m_hooks.busy) m_hooks.busy(busy);
}

namespace {

// Which system to copy, asked over `over` in the chooser's restore-only form: the phrase entry
// (or `askPhrase`) or the email sheet. None when a sheet was closed or the card went.
QCoro::Task<std::optional<recovery::PendingIdentity>> askCopyIdentity(
    QWidget* over, QString peerName,
    std::function<QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>>()> askPhrase) {
    // The widget can go while a sheet is open, so the steps hold a QPointer, which turns null
    // then, rather than the raw pointer.
    QPointer<QWidget> view(over);
    // A local of this coroutine, so the closures stored in it outlast the co_await below. The
    // lambdas that are coroutines read their captures from those closures after each suspension.
    recovery::RestorePickerSheets sheets;
    sheets.stillShown = [view] { return !view.isNull(); };
    // The copy's own sheet offers no passkey: a passkey sign-in needs Tambrel Online.
    sheets.probePasskeys = []() -> QCoro::Task<recovery::PasskeySupport> {
        co_return recovery::PasskeySupport{};
    };
    // The two arguments are ignored: the sheet depends only on the widget and the device's name.
    sheets.chooseWay = [view, peerName](
                           bool,
                           recovery::PasskeySupport) -> QCoro::Task<std::optional<std::string>> {
        if (view.isNull()) co_return std::nullopt;
        co_return co_await recovery::ui::askLanCopyWay(view.data(), peerName);
    };
    sheets.askEmailAndPassword =
        [view]() -> QCoro::Task<std::optional<recovery::EmailAndPassword>> {
        if (view.isNull()) co_return std::nullopt;
        co_return co_await recovery::ui::askEmailAndPassword(view.data());
    };
    sheets.askRecoveryPhrase =
        [view, askPhrase]() -> QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>> {
        // A phrase hook given by the owner takes the place of the entry screen, and the widget is
        // then not consulted.
        if (askPhrase) co_return co_await askPhrase();
        if (view.isNull()) co_return std::nullopt;
        co_return co_await recovery::ui::askRecoveryPhrase(view.data());
    };
    auto picking = recovery::pickRestoreMethod(sheets, false);
    const std::optional<recovery::RestoreChoice> choice = co_await std::move(picking);
    // A closed sheet and a vanished card end alike, with no identity; the caller tells them apart
    // by its own life check.
    if (view.isNull() || !choice) co_return std::nullopt;
    co_return choice->identity;
}

}  // namespace

// An empty text means no failure: it hides the line and forgets the noted systems. Any other text
// also notes the systems present right now, which is what clearFailureAfterArrival() later
// compares with.
void LanRestoreCard::showFailure(const QString& text) {
    m_failure->setText(text);
    m_failure->setVisible(!text.isEmpty());
    m_systemsAtFailure.clear();
    if (!text.isEmpty()) {
        m_systemsAtFailure = m_container.read(systems::systemRegistryProvider)->addresses();
    }
}

// Runs one copy from start to end on the UI thread. It suspends while asking for an identity,
// while restoring and during the closing delay, and the card may be gone after each of these.
QCoro::Task<void> LanRestoreCard::restoreFromLanPeer() {
    // A second call during a copy or while the chooser is open ends here without a message. The
    // url test also guarantees that firstSortedUrl below gets a list that is not empty.
    if (m_busy || m_asking || m_done || m_peer.urls.empty()) co_return;
    state::Container* container = &m_container;
    const std::optional<recovery::PendingIdentity> pending =
        container->read(recovery::pendingIdentityProvider);
    if (!pending) {
        const QString text = tr("Pick an identity in onboarding stage 1 first.");
        showFailure(text);
        widgets::showAppSnackBar(this, text);
        co_return;
    }
    // An old failure goes before the chooser opens, so closing the chooser leaves a card without a
    // failure line.
    showFailure({});
    // m_alive is owned by the card alone, so this pointer expires when the card is destroyed. The
    // coroutine's own frame does not keep the card alive.
    const std::weak_ptr<bool> life = m_alive;
    // A device-only identity names no system to copy: this copy asks for one of its own.
    std::optional<recovery::PendingIdentity> identity = pending;
    if (pending->kind == recovery::PendingIdentityKind::DeviceOnly) {
        // Blocks a second tap while the chooser is open. The card is not busy yet, so the busy
        // hook has not run and no progress shows.
        m_asking = true;
        refresh();
        auto asking =
            askCopyIdentity(this, QString::fromStdString(m_peer.deviceName), m_hooks.askPhrase);
        identity = co_await std::move(asking);
        // Has to come before m_asking is written, which is already a use of the card.
        if (life.expired()) co_return;
        m_asking = false;
        refresh();
        if (!identity) co_return;
    }
    // Nothing suspends between clearing m_asking and this call, so no tap can slip in and start a
    // second copy.
    setBusy(true);
    Clock* clock = container->read(systems::clockProvider);
    // Both slots are shared between this coroutine and the callbacks below, each holding its own
    // reference, so a callback never writes into a frame that has ended. They stay empty until the
    // first progress and the first message.
    auto started = std::make_shared<std::optional<int64_t>>();
    auto told = std::make_shared<std::optional<QString>>();
    RestoreRequest request;
    request.identity = std::move(*identity);
    request.serverUrl = firstSortedUrl(m_peer.urls);
    request.serverKeepsVault = false;
    request.label = m_peer.deviceName;
    // The copied device's server does not become the first among the sync servers.
    request.moveToFront = false;
    request.unreachableSentence =
        tr("Couldn't reach %1 on this network. Check that Tambrel is open there with \"Sync over "
           "LAN\" on, then try again. Nothing was changed on this device.")
            .arg(QString::fromStdString(m_peer.deviceName))
            .toStdString();
    // The first report sets the start time and later ones leave it, so the closing delay counts
    // from when progress first came in.
    request.progress = [this, life, clock, started](const RestoreProgress& progress) {
        if (life.expired()) return;
        if (!*started) *started = clock->nowMs();
        showProgress(progress);
    };
    // Each message replaces the one before, so the last one is what can stay on the card as the
    // failure.
    request.message = [this, life, told](const RestoreMessage& message) {
        if (life.expired()) return;
        *told = restoreMessageText(message);
        widgets::showAppSnackBar(this, **told);
    };
    auto restoring = restoreFromServer(*container, std::move(request));
    const std::optional<willow::WillowAddress> address = co_await std::move(restoring);
    // Keeps a quick copy's progress readable. With the first report at 5000 ms and the end at 5200
    // ms, shown is 200, and if that is below kMinimumProgressMs the card waits for the rest. A
    // failed copy, or one that never reported progress, is not held back.
    if (address && !life.expired() && *started) {
        const int64_t shown = clock->nowMs() - **started;
        if (shown < kMinimumProgressMs) co_await clock->delay(kMinimumProgressMs - shown);
    }
    // Tested again because the restore and the delay both suspend; from here on members are used
    // freely.
    if (life.expired()) co_return;
    setBusy(false);
    // The snack bar goes by itself; the reason a copy failed stays until the user acts.
    if (!address && *told) showFailure(**told);
    // The card does not mark itself done. The owner does that from this hook through
    // LanRestoreSection::markDone(), and being the last step, the hook finds the card no longer
    // busy.
    if (address && m_hooks.restored) m_hooks.restored(*address, m_peer);
}

// ---- The section ----------------------------------------------------------------------------

LanRestoreSection::LanRestoreSection(state::Container& container, LanRestoreCard::Hooks hooks,
                                     QWidget* parent)
    : QFrame(parent), m_container(container), m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("lanRestoreCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    auto* title = line(this, QStringLiteral("lanRestoreSectionTitle"), shell::TextRole::TitleSmall,
                       widgets::TextColorRole::Primary);
    title->setText(tr("Copy from a device on this network"));
    column->addWidget(title);
    m_note = line(this, QStringLiteral("lanRestoreNote"), shell::TextRole::BodySmall,
                  widgets::TextColorRole::Secondary);
    column->addWidget(m_note);
    m_list = new QVBoxLayout();
    m_list->setSpacing(8);
    column->addLayout(m_list);
    m_find = new QPushButton(tr("FIND DEVICES"), this);
    m_find->setObjectName(QStringLiteral("lanRestoreFind"));
    // Filled: the accent as text on the card's surface is too faint in the light look.
    widgets::setButtonRole(m_find, widgets::ButtonRole::Filled);
    connect(m_find, &QPushButton::clicked, this, [this] {
        // Set before the scan starts, so a rebuild caused by the scan already sees it and picks
        // the wording for after a scan.
        m_scanned = true;
        startDetached(m_container.notifier(lanPeerScanProvider).scan(), "lan", "scan the network");
    });
    column->addWidget(m_find, 0, Qt::AlignRight);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, lanPeerScanProvider);
    // Draws the present state at once. The provider is shared, so peers found by a scan started
    // elsewhere get cards here too; the section itself scans only when the button is pressed.
    rebuild();
}

// Finds the cards as children of the section, which works because rebuild() creates each one with
// the section as its parent.
QList<LanRestoreCard*> LanRestoreSection::cards() const { return findChildren<LanRestoreCard*>(); }

// The value is kept so that cards made by a later rebuild() start out dimmed as well. A busy card
// is passed false and stays readable.
void LanRestoreSection::setDimmed(bool dimmed) {
    m_dimmed = dimmed;
    for (LanRestoreCard* card : cards()) card->setDimmed(dimmed && !card->busy());
    const LanDiscoveryState& state = m_container.read(lanPeerScanProvider);
    m_find->setEnabled(!dimmed && !state.scanning);
}

// The key is remembered, not just the card, because a later scan replaces the cards; rebuild()
// then marks the new card for the same key done.
void LanRestoreSection::markDone(const std::string& peerKey) {
    m_doneKeys.insert(peerKey);
    for (LanRestoreCard* card : cards()) {
        card->setDone(m_doneKeys.contains(card->peer().publicKeyHex));
    }
}

// Makes the note, the cards and the button anew from the scan's state. Only a busy card holds this
// back; one that is merely asking for an identity does not, and if it goes, its coroutine ends at
// its life check.
void LanRestoreSection::rebuild() {
    // A card that is restoring keeps running; the list changes only between restores.
    for (LanRestoreCard* card : cards()) {
        if (card->busy()) return;
    }
    widgets::clearLayoutLater(m_list);
    const LanDiscoveryState& state = m_container.read(lanPeerScanProvider);
    // A failed scan says why, in the error colour; every other state is a muted line.
    const bool failed = !state.scanning && state.peers.empty() && m_scanned && state.error;
    widgets::setTextRole(
        m_note, failed ? widgets::TextColorRole::Danger : widgets::TextColorRole::Secondary);
    // The order of the cases matters: a running scan hides an earlier error, and peers found hide
    // one as well, since failed needs an empty list. An error also needs m_scanned, so a scan the
    // user did not start here leaves the muted invitation in place.
    if (state.scanning) {
        m_note->setText(tr("Looking for your other devices…"));
    } else if (failed) {
        m_note->setText(lanScanErrorText(*state.error));
    } else if (state.peers.empty()) {
        m_note->setText(m_scanned ? noDevicesToCopyFromText()
                                  : tr("Bring in a system from another device of yours that runs "
                                       "Tambrel on this network."));
    } else {
        m_note->setText(tr("Devices on this network:"));
    }
    for (const bridge::LanPeer& peer : state.peers) {
        auto* card = new LanRestoreCard(m_container, peer, m_hooks, this);
        // A new card knows nothing of the one it replaces, so done and dimmed are carried over
        // from the section.
        card->setDone(m_doneKeys.contains(peer.publicKeyHex));
        card->setDimmed(m_dimmed);
        m_list->addWidget(card);
    }
    // Scanning is asked for; once a scan has run, the same button scans again.
    m_find->setText(m_scanned ? tr("SCAN AGAIN") : tr("FIND DEVICES"));
    m_find->setVisible(!state.scanning);
    // The same condition as in setDimmed(), so the button ends up alike whether the dimming or the
    // scan changed last.
    m_find->setEnabled(!m_dimmed && !state.scanning);
}

}  // namespace tambrel::online::ui
