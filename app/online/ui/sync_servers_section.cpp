/*
 * Shows the saved sync servers with their reachability, lets the person add and remove them, and
 * runs a backup or restore by hand. The constructor builds the fixed widgets once; after that
 * `rebuild` brings everything in line with the providers it is bound to. Button presses mostly
 * change a provider or start a detached task and leave the redrawing to `rebuild`. Tasks that may
 * outlast the section hold it through a QPointer and test it after each wait. URLs are masked
 * before they are shown, while lookups and changes use the stored form.
 */
#include "online/ui/sync_servers_section.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/ui/provider_binding.h"
#include "online/lan_discovery.h"
#include "online/lan_urls.h"
#include "online/manual_sync.h"
#include "online/sync_endpoints.h"
#include "online/ui/lan_device_picker_sheet.h"
#include "online/ui/sync_servers_health.h"
#include "online/ui/sync_servers_texts.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/settings_header.h"
#include "widgets/snack_bar.h"
#include "widgets/transfer_progress_strip.h"

namespace tambrel::online::ui {

namespace {

constexpr int kIconSize = 18;

// Takes a member pointer such as `&shell::ThemeLook::danger` and reads it from the look in force
// at the time of the call.
QColor lookColor(shell::Argb shell::ThemeLook::*field) {
    return widgets::toQColor(widgets::currentThemeLook().*field);
}

// The reachability dot of a server row.
class StatusDot : public QWidget {
public:
    // The tooltip doubles as the accessible name, since the dot itself has no text.
    StatusDot(QColor color, const QString& tooltip, QWidget* parent)
        : QWidget(parent), m_color(color) {
        setFixedSize(10, 10);
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setObjectName(QStringLiteral("serverStatusDot"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the circle is pure fill and keeps its whole outline inside the 10 by 10
        // widget.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color;
};

// No value means the server has not answered yet and gives the muted colour. Gated and online
// share one colour, because both mean that the server is reachable.
QColor dotColor(const std::optional<EndpointHealth>& health) {
    if (!health) return lookColor(&shell::ThemeLook::textTertiary);
    if (*health == EndpointHealth::offline) return lookColor(&shell::ThemeLook::danger);
    return lookColor(&shell::ThemeLook::live);
}

QPushButton* button(const QString& text, widgets::IconKind icon, widgets::ButtonRole role,
                    QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // A filled button carries the accent colour as its ground, so its icon is white; on the other
    // roles the icon takes the accent itself.
    const QColor color = role == widgets::ButtonRole::Filled ? QColor(Qt::white)
                                                             : lookColor(&shell::ThemeLook::accent);
    b->setIcon(widgets::icon(icon, color, kIconSize));
    widgets::setButtonRole(b, role);
    return b;
}

QLabel* text(const QString& value, widgets::TextColorRole role, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    return label;
}

// A status without an outcome is a pass under way. No status at all means there is no pass to
// speak of, so it counts as not running.
bool passRunning(const std::optional<SyncServerStatus>& manual) {
    return manual.has_value() && !manual->outcome.has_value();
}

}  // namespace

SyncServersSection::SyncServersSection(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("syncServersSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* headerRow = new QHBoxLayout();
    headerRow->addWidget(new widgets::SettingsHeader(tr("SERVERS"), this), 1);
    auto* recheck = new QToolButton(this);
    recheck->setObjectName(QStringLiteral("recheckServers"));
    recheck->setIcon(
        widgets::lookIcon(widgets::IconKind::Restart, &shell::ThemeLook::accent, kIconSize));
    recheck->setToolTip(tr("Re-check server status"));
    recheck->setAccessibleName(recheck->toolTip());
    widgets::setButtonRole(recheck, widgets::ButtonRole::Icon);
    // This only forgets the answers. The new probes start in `rebuild`, which calls `check` for
    // each row.
    connect(recheck, &QToolButton::clicked, this,
            [this] { m_container.notifier(serverHealthBoardProvider).recheckAll(); });
    headerRow->addWidget(recheck);
    auto* copy = button(tr("Copy sync diagnostics"), widgets::IconKind::Copy,
                        widgets::ButtonRole::Text, this);
    copy->setObjectName(QStringLiteral("copyDiagnostics"));
    connect(copy, &QPushButton::clicked, this, [this] { copyDiagnostics(); });
    headerRow->addWidget(copy);
    column->addLayout(headerRow);

    // The rows have a layout of their own, so clearing them leaves the header and the fields below
    // untouched.
    auto* listHolder = new QWidget(this);
    m_list = new QVBoxLayout(listHolder);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(6);
    column->addWidget(listHolder);

    auto* fieldLabel = text(tr("Add server URL"), widgets::TextColorRole::Secondary, this);
    column->addWidget(fieldLabel);
    auto* addRow = new QHBoxLayout();
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("addServerUrl"));
    m_field->setPlaceholderText(QStringLiteral("ws://127.0.0.1:8080/wtp"));
    m_field->setAccessibleName(tr("Add server URL"));
    fieldLabel->setBuddy(m_field);
    // Enter and the add button take the same path, so both get the same checks and messages.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { addTypedUrl(); });
    addRow->addWidget(m_field, 1);
    m_add = new QToolButton(this);
    m_add->setObjectName(QStringLiteral("addServer"));
    m_add->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, kIconSize));
    m_add->setToolTip(tr("Add server"));
    m_add->setAccessibleName(m_add->toolTip());
    widgets::setButtonRole(m_add, widgets::ButtonRole::Icon);
    connect(m_add, &QToolButton::clicked, this, [this] { addTypedUrl(); });
    addRow->addWidget(m_add);
    column->addLayout(addRow);

    m_addOnline = button(tr("Add Tambrel Online"), widgets::IconKind::Cloud,
                         widgets::ButtonRole::Outlined, this);
    m_addOnline->setObjectName(QStringLiteral("addTambrelOnline"));
    connect(m_addOnline, &QPushButton::clicked, this, [this] { addOnline(); });
    column->addWidget(m_addOnline);
    m_findDevices = button(tr("Find devices on this network"), widgets::IconKind::Search,
                           widgets::ButtonRole::Outlined, this);
    m_findDevices->setObjectName(QStringLiteral("findDevices"));
    connect(m_findDevices, &QPushButton::clicked, this, [this] { findDevices(); });
    column->addWidget(m_findDevices);

    auto* passRow = new QHBoxLayout();
    // Both pass buttons start without text; `rebuild` words them by whether a pass is running and
    // in which direction.
    m_backUp = button(QString(), widgets::IconKind::CloudUpload, widgets::ButtonRole::Filled, this);
    m_backUp->setObjectName(QStringLiteral("backUp"));
    connect(m_backUp, &QPushButton::clicked, this, [this] { runPass(true); });
    passRow->addWidget(m_backUp, 1);
    m_restore = button(QString(), widgets::IconKind::Download, widgets::ButtonRole::Outlined, this);
    m_restore->setObjectName(QStringLiteral("restoreFromServer"));
    connect(m_restore, &QPushButton::clicked, this, [this] { runPass(false); });
    passRow->addWidget(m_restore, 1);
    // Without a system the two stay disabled; a press on them still gets an answer.
    m_backUp->installEventFilter(this);
    m_restore->installEventFilter(this);
    column->addLayout(passRow);

    // Holds the progress strip while a pass reports progress and is empty otherwise.
    m_progressSlot = new QWidget(this);
    new QVBoxLayout(m_progressSlot);
    m_progressSlot->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_progressSlot);

    m_outcome = new QWidget(this);
    m_outcome->setObjectName(QStringLiteral("manualSyncOutcome"));
    auto* outcomeRow = new QHBoxLayout(m_outcome);
    outcomeRow->setContentsMargins(0, 0, 0, 0);
    m_outcomeIcon = new QLabel(m_outcome);
    m_outcomeIcon->setObjectName(QStringLiteral("manualSyncOutcomeMark"));
    outcomeRow->addWidget(m_outcomeIcon, 0, Qt::AlignTop);
    m_outcomeText = text(QString(), widgets::TextColorRole::Secondary, m_outcome);
    m_outcomeText->setObjectName(QStringLiteral("manualSyncOutcomeText"));
    outcomeRow->addWidget(m_outcomeText, 1);
    column->addWidget(m_outcome);

    m_noSystem = text(tr("No active system to sync."), widgets::TextColorRole::Tertiary, this);
    m_noSystem->setObjectName(QStringLiteral("noActiveSystem"));
    column->addWidget(m_noSystem);

    // Comes last because `rebuild` touches the widgets created above.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, syncServerTargetsProvider, serverHealthBoardProvider,
                       willowManualSyncProvider, systems::activeAddressProvider);
}

// Redraws the whole section from the providers. The rows and the progress strip are made anew each
// time, while the other widgets are only updated, so text typed into the URL field survives.
void SyncServersSection::rebuild() {
    // A press on a row's remove button can lead here while that button is still handling its
    // click, so the old rows must not be destroyed on the spot.
    widgets::clearLayoutLater(m_list);
    const std::optional<SyncServerStatus>& manual = m_container.read(willowManualSyncProvider);
    const bool running = passRunning(manual);
    const bool hasSystem = m_container.read(systems::activeAddressProvider).has_value();

    // Three cases follow: no value draws the busy bar, an empty list draws a hint, and anything
    // else draws the rows.
    std::optional<std::vector<SyncEndpoint>> targets;
    try {
        targets = m_container.read(syncServerTargetsProvider);
    } catch (const std::exception& e) {
        log("SyncServers", std::string("the saved servers could not be read: ") + e.what());
    }
    if (!targets) {
        auto* busy = new QProgressBar(this);
        // An empty range makes Qt show a moving busy bar instead of a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumSize(48, 4);
        busy->setAccessibleName(tr("Loading…"));
        busy->setObjectName(QStringLiteral("serversLoading"));
        m_list->addWidget(busy);
    } else if (targets->empty()) {
        auto* empty =
            text(tr("No servers yet — add one below."), widgets::TextColorRole::Tertiary, this);
        empty->setObjectName(QStringLiteral("serversEmpty"));
        m_list->addWidget(empty);
    } else {
        auto& board = m_container.notifier(serverHealthBoardProvider);
        const auto& health = m_container.read(serverHealthBoardProvider);
        for (const SyncEndpoint& target : *targets) {
            // Safe to repeat on each rebuild, as a URL with an answer or a probe in flight is
            // skipped. An answer therefore causes one more rebuild but no further probe, and the
            // cycle ends.
            board.check(target.url);
            const auto found = health.find(target.url);
            // A URL missing from the map becomes no value, which the dot and its text treat as
            // "not answered yet" rather than offline.
            const std::optional<EndpointHealth> known =
                found == health.end() ? std::nullopt : std::optional(found->second);
            // The masked forms are for the eye only. `check`, `find` and `remove` need the stored
            // URL, which the masked one may not match.
            const QString url = maskUrlToken(target.url);
            const QString name = maskUrlToken(displayName(target));

            auto* row = new QFrame(this);
            row->setObjectName(QStringLiteral("serverRow"));
            row->setProperty("serverUrl", url);
            widgets::setSurfaceRole(row, widgets::SurfaceRole::Card);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(12, 8, 6, 8);
            line->addWidget(new StatusDot(dotColor(known), serverHealthText(known), row), 0,
                            Qt::AlignVCenter);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(0);
            // A server without a name of its own shows its URL as the name; the title is then left
            // out, or the same line would appear twice.
            if (name != url) {
                auto* title = text(name, widgets::TextColorRole::Primary, row);
                title->setObjectName(QStringLiteral("serverName"));
                texts->addWidget(title);
            }
            auto* urlLabel = text(url, widgets::TextColorRole::Secondary, row);
            urlLabel->setObjectName(QStringLiteral("serverUrl"));
            urlLabel->setFont(widgets::codeFont());
            urlLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(urlLabel);
            // A server that did not answer says so in words, not by the dot's colour alone.
            if (known == EndpointHealth::offline) {
                auto* down = text(serverHealthText(known), widgets::TextColorRole::Danger, row);
                down->setObjectName(QStringLiteral("serverUnreachable"));
                texts->addWidget(down);
            }
            line->addLayout(texts, 1);
            auto* remove = new QToolButton(row);
            remove->setObjectName(QStringLiteral("removeServer"));
            remove->setIcon(widgets::lookIcon(widgets::IconKind::Close,
                                              &shell::ThemeLook::textSecondary, kIconSize));
            remove->setToolTip(tr("Remove %1").arg(name));
            remove->setAccessibleName(remove->toolTip());
            widgets::setButtonRole(remove, widgets::ButtonRole::Icon);
            // The list of servers is locked while a pass is running, here as well as in the add
            // controls below.
            remove->setEnabled(!running);
            // The handler keeps its own copy of the URL, since `targets` is gone when this
            // function returns and the button is not.
            connect(remove, &QToolButton::clicked, this, [this, url = target.url] {
                storeServerChange(m_container.notifier(syncServerTargetsProvider).remove(url),
                                  QString(), "remove a sync server");
            });
            line->addWidget(remove);
            m_list->addWidget(row);
        }
    }

    m_field->setEnabled(!running);
    m_add->setEnabled(!running);
    // The same URL that `addOnline` stores, compared as stored and not masked. Once it is in the
    // list the button goes away.
    const std::string online = defaultSyncEndpoint(m_container);
    const bool hasOnline =
        targets && std::any_of(targets->begin(), targets->end(),
                               [&online](const SyncEndpoint& t) { return t.url == online; });
    // While the list is unknown the button stays hidden, because nobody can tell yet whether the
    // service is already saved.
    m_addOnline->setVisible(targets.has_value() && !hasOnline);
    m_addOnline->setEnabled(!running);
    m_findDevices->setEnabled(!running);
    // `running` is tested first: it implies that `manual` has a value, which makes the access
    // after it valid.
    const bool backingUp = running && manual->direction == SyncDirection::up;
    const bool restoring = running && manual->direction == SyncDirection::down;
    m_backUp->setText(backingUp ? tr("BACKING UP…") : tr("BACK UP"));
    m_restore->setText(restoring ? tr("RESTORING…") : tr("RESTORE FROM SERVER"));
    // Two things disable the pair, a running pass and a missing system. `eventFilter` answers
    // presses only for the second.
    m_backUp->setEnabled(!running && hasSystem);
    m_restore->setEnabled(!running && hasSystem);

    // The old strip goes on each rebuild, so at most one is in the slot, drawn from the latest
    // progress.
    widgets::clearLayoutLater(m_progressSlot->layout());
    if (running && manual->progress) {
        const ManualSyncProgress& p = *manual->progress;
        const QString label = QString::fromStdString(p.targetLabel);
        QString sentence = manualSyncProgressText(manual->direction, p.waiting, p.direction, p.done,
                                                  p.total, label);
        // The first wording may have nothing to say for this stage; the general sentence, which
        // also gets the target's number and the count of targets, then fills in.
        if (sentence.isEmpty()) {
            sentence = syncProgressSentence(manual->direction, p.done, p.total, label,
                                            p.targetNumber, p.targetCount);
        }
        auto* strip = new widgets::TransferProgressStrip(
            manual->direction == SyncDirection::up
                ? widgets::TransferProgressStrip::Direction::Up
                : widgets::TransferProgressStrip::Direction::Down,
            p.done, p.total, sentence, width(), m_progressSlot);
        strip->setObjectName(QStringLiteral("manualSyncProgress"));
        strip->setAccessibleName(sentence);
        m_progressSlot->layout()->addWidget(strip);
    }

    // A running pass has no outcome by definition, so the progress strip and this line are never
    // shown together.
    const bool hasOutcome = manual.has_value() && manual->outcome.has_value();
    m_outcome->setVisible(hasOutcome);
    if (hasOutcome) {
        const QColor color = manual->failed ? lookColor(&shell::ThemeLook::danger)
                                            : lookColor(&shell::ThemeLook::live);
        m_outcomeIcon->setPixmap(widgets::iconPixmap(
            manual->failed ? widgets::IconKind::ErrorOutline : widgets::IconKind::CheckCircle,
            color, 16));
        // The text may quote a server's URL, so it is masked like the rows.
        m_outcomeText->setText(
            maskUrlToken(manualSyncOutcomeText(*manual->outcome, manual->direction)));
        widgets::setTextRole(m_outcomeText, manual->failed ? widgets::TextColorRole::Danger
                                                           : widgets::TextColorRole::Secondary);
        m_outcome->setProperty("failed", manual->failed);
    }
    m_noSystem->setVisible(!hasSystem);
}

// Has three ends: a refused URL gets a message and stays in the field to be corrected, input that
// yields neither a URL nor a refusal is ignored, and a good URL is stored without a label.
void SyncServersSection::addTypedUrl() {
    const SyncServerUrlCheck check = checkSyncServerUrl(m_field->text().toStdString());
    if (check.refusal) {
        widgets::showAppSnackBar(this,
                                 QCoreApplication::translate("SyncServers", kSyncServerUrlRefusal));
        return;
    }
    if (!check.url) return;
    storeServerChange(
        m_container.notifier(syncServerTargetsProvider).put(SyncEndpoint{*check.url, std::nullopt}),
        QString(), "add a sync server");
    // Cleared without waiting for the file. If saving fails, `storeServerChange` reports it later.
    m_field->clear();
}

void SyncServersSection::addOnline() {
    storeServerChange(m_container.notifier(syncServerTargetsProvider)
                          .put(SyncEndpoint{defaultSyncEndpoint(m_container), std::nullopt}),
                      QString(), "add the online service");
}

// Waits for a change to the server list in the background and reports how it went. `done` is shown
// only after a successful save; callers that pass an empty text stay silent on success, because
// the new row says enough.
void SyncServersSection::storeServerChange(QCoro::Task<bool> storing, QString done,
                                           const char* what) {
    // The list shows the change at once; a file that refused it would lose it at the next start
    // without a word, so the person hears of it here.
    auto run = [](QCoro::Task<bool> change, QString told,
                  QPointer<SyncServersSection> section) -> QCoro::Task<void> {
        // The lambda captures nothing on purpose. It is gone when the function returns, while its
        // parameters live on in the coroutine until the change has been stored.
        const bool stored = co_await std::move(change);
        // The section may have been closed during the wait. The change itself has finished by
        // then; only the message is dropped.
        if (!section) co_return;
        if (!stored) {
            widgets::showAppSnackBar(section, serverListNotSavedText());
        } else if (!told.isEmpty()) {
            widgets::showAppSnackBar(section, told);
        }
    };
    startDetached(run(std::move(storing), std::move(done), QPointer<SyncServersSection>(this)),
                  "online", what);
}

// Opens the picker and stores the device that is chosen. The callback may come after the section
// has gone, hence the guarded pointer.
void SyncServersSection::findDevices() {
    QPointer<SyncServersSection> self(this);
    pickLanDevice(this, m_container, [self](const LanPeer& peer) {
        if (!self) return;
        SyncEndpoint target = syncTargetForPeer(peer);
        // A device that gives no URL cannot be a target, so nothing is stored and no message
        // appears.
        if (target.url.empty()) return;
        self->storeServerChange(
            self->m_container.notifier(syncServerTargetsProvider).put(std::move(target)),
            addedDeviceText(QString::fromStdString(peer.deviceName)),
            "add a device on this network");
    });
}

// Starts a backup, or a restore when `backUp` is false, and returns at once; the pass goes on even
// if the section is closed.
void SyncServersSection::runPass(bool backUp) {
    // Asks the provider rather than trusting the disabled buttons, so a second press that arrives
    // before the redraw starts nothing.
    if (passRunning(m_container.read(willowManualSyncProvider))) return;
    // The outcome shows on the line while the section is shown; once it has gone, in a snack bar
    // of the screen the pass was started from.
    QPointer<SyncServersSection> self(this);
    // A sheet that holds the section has its own host, which goes with it: look past it.
    QWidget* outside = window() != nullptr ? window()->parentWidget() : nullptr;
    widgets::SnackBarHost* beyond =
        outside != nullptr ? widgets::SnackBarHost::of(outside) : nullptr;
    // Chosen before the pass begins, because afterwards there may be no section left to search
    // from. When no host is found beyond the section's window, its own is used.
    QPointer<widgets::SnackBarHost> messenger(beyond != nullptr ? beyond
                                                                : widgets::SnackBarHost::of(this));
    auto run = [](state::Container& container, SyncDirection direction,
                  QPointer<SyncServersSection> section,
                  QPointer<widgets::SnackBarHost> host) -> QCoro::Task<void> {
        // The container is held by reference across the wait, so it must outlive the pass, unlike
        // the section and the host, which are checked.
        auto passing = container.notifier(willowManualSyncProvider).runManualPass(direction);
        const std::optional<SyncServerStatus> status = co_await std::move(passing);
        // The snack bar stands in for the outcome line and needs all of this: the section gone,
        // the host still there and a pass that ended with an outcome. While the section lives,
        // `rebuild` shows the outcome instead.
        if (!section && host && status && status->outcome) {
            widgets::SnackBarDef def;
            def.text = maskUrlToken(manualSyncOutcomeText(*status->outcome, status->direction));
            host->show(std::move(def));
        }
        // The pass may have met servers whose state has changed, so the old answers are dropped.
        // Without the section there are no rows to refresh.
        if (section) container.notifier(serverHealthBoardProvider).recheckAll();
    };
    startDetached(
        run(m_container, backUp ? SyncDirection::up : SyncDirection::down, self, messenger),
        "online", "run a manual sync");
}

// Qt hands an event to a filter before the widget sees it, so this works even for a disabled
// button, which would ignore the mouse. Reacting to the release gives one message per click. An
// enabled button, or one disabled only by a running pass, falls through to the normal handling.
bool SyncServersSection::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == m_backUp || watched == m_restore) &&
        !static_cast<QWidget*>(watched)->isEnabled() &&
        !m_container.read(systems::activeAddressProvider).has_value()) {
        widgets::showAppSnackBar(
            this, watched == m_restore ? noSystemToRestoreText() : noSystemToBackUpText());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SyncServersSection::copyDiagnostics() {
    // The pass that just ended may still be writing its record: the copy waits for it.
    const std::shared_ptr<sync::wtp::DiagnosticsAppends> appends =
        m_container.read(transportDiagnosticsAppendsProvider);
    // With no writer, or nothing left to write, the copy is made at once and no task is started.
    if (!appends || appends->pending() == 0) {
        copyDiagnosticsNow();
        return;
    }
    QPointer<SyncServersSection> self(this);
    startDetached(
        [](std::shared_ptr<sync::wtp::DiagnosticsAppends> pending,
           QPointer<SyncServersSection> section) -> QCoro::Task<void> {
            // The coroutine shares ownership of the writer, so it stays alive until its records
            // have settled, even if the provider lets go of it.
            auto settling = pending->settled();
            co_await std::move(settling);
            // If the section has closed meanwhile, the clipboard is left as it was.
            if (section) section->copyDiagnosticsNow();
        }(appends, self),
        "SyncServers", "copy the sync diagnostics");
}

// Reads the stored records and puts them on the clipboard as one text. A store that is null, lacks
// the key or throws leaves `records` empty, and the person then gets the same message as when
// nothing was recorded.
void SyncServersSection::copyDiagnosticsNow() {
    std::vector<std::string> records;
    try {
        if (PreferenceStore* preferences = m_container.read(preferenceStoreProvider)) {
            records = preferences->getStringList(std::string(sync::wtp::kTransportDiagnosticsKey))
                          .value_or(records);
        }
    } catch (const std::exception& e) {
        log("SyncServers", std::string("the sync diagnostics could not be read: ") + e.what());
    }
    // Returns before the clipboard is touched, so a copy without records does not wipe what the
    // person had there.
    if (records.empty()) {
        widgets::showAppSnackBar(this,
                                 QCoreApplication::translate("SyncServers", kNoDiagnosticsMessage));
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(syncDiagnosticsText(records)));
    widgets::showAppSnackBar(this,
                             QCoreApplication::translate("SyncServers", kDiagnosticsCopiedMessage));
}

}  // namespace tambrel::online::ui
