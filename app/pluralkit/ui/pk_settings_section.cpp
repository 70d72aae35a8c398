/*
 * Builds a settings panel once and then repaints it from the container's providers: the
 * constructor makes the widgets and wires their signals, and a provider binding calls refresh(),
 * which reads the current values and sets texts, visibility and enablement. Clicks mostly don't
 * paint their own result. They start coroutines that write a setting or run a PluralKit job, and
 * the change comes back through the binding. A coroutine that touches the panel after a co_await
 * holds a QPointer to it, since it may have been deleted meanwhile. The member push puts a
 * question first, and m_asking marks the time it stands.
 */
#include "pluralkit/ui/pk_settings_section.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/wizmode_gate.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_dispatch.h"
#include "pluralkit/pk_front_sync_now.h"
#include "pluralkit/pk_member_push_target.h"
#include "pluralkit/pk_reconcile.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/ui/sync_failure_sentence.h"
#include "shell/friendly_error.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"
#include "widgets/copy_text_button.h"
#include "widgets/dialog_done.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::pluralkit::ui {

namespace {

using widgets::TextColorRole;

// Turns a value without data into the fallback, so refresh() can paint at any time: a token not
// yet read counts as no token. T is deduced from both arguments, so the fallback must have exactly
// the value's type. That is why a caller writes std::optional<std::string>() and not std::nullopt.
template <typename T>
T valueOr(const state::AsyncValue<T>& value, T fallback) {
    return value.hasData() ? value.value() : fallback;
}

// Callers pass an empty text when the words depend on the providers (refresh() sets them later) or
// when a helper makes the label and its caller words it through the pointer handed back.
QLabel* wrappedLabel(const QString& text, QWidget* parent, TextColorRole role,
                     shell::TextRole style = shell::TextRole::BodyMedium) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    widgets::setTextStyle(label, style);
    return label;
}

// A row with a title taking the free width and a switch at its end.
widgets::SwitchToggle* addSwitchRow(QVBoxLayout* column, QWidget* parent, QLabel** title,
                                    const QString& objectName) {
    // The label and the switch are children of this row, so one widget joins the column. The title
    // is handed back empty through the pointer, which must not be null.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    *title = wrappedLabel(QString(), row, TextColorRole::Primary, shell::TextRole::BodyLarge);
    line->addWidget(*title, 1);
    auto* toggle = new widgets::SwitchToggle(row);
    toggle->setObjectName(objectName);
    line->addWidget(toggle);
    column->addWidget(row);
    return toggle;
}

// A notice: an icon, its text, and room at the end for buttons.
QFrame* noticeFrame(QWidget* parent, widgets::IconKind kind, shell::Argb shell::ThemeLook::*role,
                    QLabel** text, QHBoxLayout** line) {
    // The frame joins no layout here: the caller adds it to the column, and can first append
    // buttons to the row handed back in *line. Both out pointers are written unconditionally and
    // must not be null.
    auto* frame = new QFrame(parent);
    widgets::setSurfaceRole(frame, widgets::SurfaceRole::Card);
    *line = new QHBoxLayout(frame);
    (*line)->setContentsMargins(12, 10, 8, 10);
    (*line)->setSpacing(10);
    auto* icon = new QLabel(frame);
    icon->setPixmap(widgets::lookIcon(kind, role, 20).pixmap(20, 20));
    // Aligned to the top twice, inside the label here and in the row below, so that the icon stays
    // beside the first line when the text wraps.
    icon->setAlignment(Qt::AlignTop);
    (*line)->addWidget(icon, 0, Qt::AlignTop);
    *text = wrappedLabel(QString(), frame, TextColorRole::Primary);
    (*line)->addWidget(*text, 1);
    return frame;
}

// The person's own terms, turned into QString once per use so that the tr() texts can take them in
// arg() directly.
struct Words {
    QString front;       // singular, lower case
    QString frontTitle;  // as stored
    QString frontUpper;
    QString fronters;  // plural, lower case
    QString members;   // plural, lower case
    QString membersUpper;
    QString system;  // singular, lower case
};

// The values are matched to the fields of Words by position, and they all have the same type: a
// swapped pair would still compile and put the wrong word on screen. Keep both orders together.
// With "Switch" as the stored front word, front is "switch", frontTitle "Switch" and frontUpper
// "SWITCH".
Words wordsOf(const Terminology& t) {
    return {toQString(t.frontWordLower()),      toQString(t.frontSingular),
            toQString(t.frontWordUpper()),      toQString(t.frontWordLower(true)),
            toQString(t.memberWordLower(true)), toQString(t.memberWordUpper(true)),
            toQString(t.systemWordLower())};
}

// Words the outcome of a push, the most decisive case first. A push that was not connected has to
// be caught before the candidates are counted, or one that never ran could read as "already
// linked".
QString pushSummary(const PkMemberPushResult& result, const QString& members) {
    // The token went, or write-back was turned off, while the question stood.
    if (!result.connected) {
        return PkSettingsSection::tr(
            "Nothing was sent to PluralKit: this system's write-back is off or it has no token. "
            "Turn on \"Push edits to PluralKit\" with a token stored, then push again.");
    }
    if (result.candidates == 0) {
        return PkSettingsSection::tr("Every %1 is already linked to PluralKit.").arg(members);
    }
    // Each arg() fills the lowest-numbered marker left, so the calls must keep this order: 3
    // pushed of 5 candidates with 2 failed gives "Pushed 3 of 5 members. 2 failed, ...".
    if (result.failed > 0) {
        return PkSettingsSection::tr(
                   "Pushed %1 of %2 %3. %4 failed, check your PluralKit token and retry.")
            .arg(result.pushed)
            .arg(result.candidates)
            .arg(members)
            .arg(result.failed);
    }
    return PkSettingsSection::tr("Pushed %1 %2 to PluralKit.").arg(result.pushed).arg(members);
}

// The question before the push: true only for "Push".
QCoro::Task<bool> askToPush(QWidget* over, const QString& members) {
    // Guarded because the dialog deletes itself on closing and its parent may delete it sooner.
    // Nothing after the co_await below may use it.
    QPointer<QDialog> dialog = new QDialog(over);
    dialog->setObjectName(QStringLiteral("pkPushMembersDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    widgets::setSurfaceRole(dialog, widgets::SurfaceRole::Raised);
    widgets::applyThemeData(*dialog, widgets::currentThemeData());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    auto* title = new QLabel(PkSettingsSection::tr("Push %1 to PluralKit?").arg(members), dialog);
    widgets::setTextStyle(title, shell::TextRole::HeadlineSmall);
    column->addWidget(title);
    // A single arg() replaces every %1, so the one word fills all four places in this text.
    column->addWidget(wrappedLabel(
        PkSettingsSection::tr("Every local-only %1 (any %1 without a PluralKit id) will be "
                              "created on PluralKit and linked. Already-linked %1 are left "
                              "alone. This cannot be undone from inside Tambrel, removing a %1 "
                              "on PK is a separate action on the PluralKit side.")
            .arg(members),
        dialog, TextColorRole::Secondary));
    column->addSpacing(16);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(PkSettingsSection::tr("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    widgets::setButtonRole(cancel, widgets::ButtonRole::Text);
    auto* push = new QPushButton(PkSettingsSection::tr("Push"), dialog);
    push->setObjectName(QStringLiteral("pushButton"));
    widgets::setButtonRole(push, widgets::ButtonRole::Filled);
    actions->addWidget(cancel);
    actions->addWidget(push);
    column->addLayout(actions);
    // Shared, because the click handler lives as long as the dialog and the coroutine frame has a
    // life of its own. It starts as false, so every way of closing other than "Push" counts as no.
    auto answer = std::make_shared<bool>(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    // The answer is set before accept(), since closing the dialog is what ends the wait below, and
    // the waiter reads the answer right after.
    QObject::connect(push, &QPushButton::clicked, dialog.data(), [answer, d = dialog.data()] {
        *answer = true;
        d->accept();
    });
    // open() returns at once, unlike exec(), which would run a nested event loop. The coroutine
    // suspends on the dialog's end instead.
    dialog->open();
    widgets::DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    co_return *answer;
}

}  // namespace

// Widgets join m_column in the order they are shown, top to bottom. Those whose text or visibility
// depends on a provider are only created here, and refresh() gives them their state. Texts that
// never change are set here and not touched again.
PkSettingsSection::PkSettingsSection(state::Container& container, QWidget* parent)
    : QFrame(parent), m_container(container) {
    setObjectName(QStringLiteral("pkSettingsSection"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(8);

    // The title is kept as a member because it contains the person's word for a front and is set
    // anew on each refresh.
    m_background =
        addSwitchRow(m_column, this, &m_backgroundTitle, QStringLiteral("pkBackgroundSyncSwitch"));
    m_mode = wrappedLabel(QString(), this, TextColorRole::Secondary);
    m_mode->setObjectName(QStringLiteral("pkModeText"));
    m_column->addWidget(m_mode);

    // One pointer serves all four notices. Each noticeFrame() call points it at the new notice's
    // row, so a notice's buttons must be added before the next one is made.
    QHBoxLayout* noticeLine = nullptr;
    auto* tokenNotice = noticeFrame(this, widgets::IconKind::Info, &shell::ThemeLook::danger,
                                    &m_tokenNoticeText, &noticeLine);
    m_tokenNotice = tokenNotice;
    m_tokenNotice->setObjectName(QStringLiteral("pkTokenNotice"));
    m_tryAgain = new QPushButton(tr("Try again"), tokenNotice);
    m_tryAgain->setObjectName(QStringLiteral("pkTryAgainButton"));
    widgets::setButtonRole(m_tryAgain, widgets::ButtonRole::Text);
    noticeLine->addWidget(m_tryAgain, 0, Qt::AlignVCenter);
    m_closeNotice = new QToolButton(tokenNotice);
    m_closeNotice->setObjectName(QStringLiteral("pkCloseNoticeButton"));
    m_closeNotice->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 18));
    m_closeNotice->setToolTip(tr("Close"));
    // The button shows only an icon, so this name is what a screen reader can say for it.
    m_closeNotice->setAccessibleName(tr("Close"));
    widgets::setButtonRole(m_closeNotice, widgets::ButtonRole::Icon);
    noticeLine->addWidget(m_closeNotice, 0, Qt::AlignTop);
    m_column->addWidget(m_tokenNotice);

    // The text is fixed, so the label is needed only until it is worded. Afterwards just the
    // frame's visibility changes.
    QLabel* storeText = nullptr;
    m_storeNotice = noticeFrame(this, widgets::IconKind::Lock, &shell::ThemeLook::warning,
                                &storeText, &noticeLine);
    m_storeNotice->setObjectName(QStringLiteral("pkTokenStoreNotice"));
    storeText->setText(
        tr("This device couldn't open its saved tokens, so we can't tell what is connected. "
           "This usually happens after moving to a new phone. Adding your token again will fix "
           "it."));
    m_column->addWidget(m_storeNotice);

    // While start-up pointed PluralKit at a developer server, the tokens given by PluralKit
    // itself are held back from it; a sign-in that seems gone is explained here.
    QLabel* heldText = nullptr;
    m_heldBackNotice = noticeFrame(this, widgets::IconKind::Lock, &shell::ThemeLook::warning,
                                   &heldText, &noticeLine);
    m_heldBackNotice->setObjectName(QStringLiteral("pkHeldBackNotice"));
    // The server address is put in once, when the section is built, as the text has no other
    // changing part.
    heldText->setText(
        tr("PluralKit points at the developer server %1. Your PluralKit token is kept but never "
           "sent there: add a token this server gave to use it, or clear the override on the "
           "wizmode page and restart.")
            .arg(QString::fromStdString(m_container.read(pkBaseUrlProvider))));
    m_column->addWidget(m_heldBackNotice);

    // The switch and its explanation share a parent, so that refresh() shows or hides both with
    // one call.
    m_writebackBlock = new QWidget(this);
    m_writebackBlock->setObjectName(QStringLiteral("pkWritebackBlock"));
    auto* writebackColumn = new QVBoxLayout(m_writebackBlock);
    writebackColumn->setContentsMargins(0, 0, 0, 0);
    writebackColumn->setSpacing(8);
    QLabel* writebackTitle = nullptr;
    m_writeback = addSwitchRow(writebackColumn, m_writebackBlock, &writebackTitle,
                               QStringLiteral("pkWritebackSwitch"));
    writebackTitle->setText(tr("Push edits to PluralKit"));
    m_writeback->setAccessibleName(tr("Push edits to PluralKit"));
    m_writebackText = wrappedLabel(QString(), m_writebackBlock, TextColorRole::Secondary);
    writebackColumn->addWidget(m_writebackText);
    m_column->addWidget(m_writebackBlock);

    QLabel* retiredText = nullptr;
    auto* retired = noticeFrame(this, widgets::IconKind::Info, &shell::ThemeLook::textSecondary,
                                &retiredText, &noticeLine);
    m_retired = retired;
    m_retired->setObjectName(QStringLiteral("pkRetiredNotice"));
    retiredText->setText(tr(kPkDispatchRetiredNotice));
    auto* retiredColumn = new QVBoxLayout;
    retiredColumn->setSpacing(6);
    // The label and the copy button below take the same constant, so what is read is what gets
    // copied. The text can also be selected by mouse.
    auto* command = new QLabel(QString::fromUtf8(kPkWebhookClearCommand), retired);
    command->setFont(widgets::codeFont());
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retiredColumn->addWidget(command);
    widgets::CopyTextButton::Options copyOptions;
    copyOptions.label = tr("Copy");
    copyOptions.copiedText = tr("Copied");
    auto* copy = new widgets::CopyTextButton(QString::fromUtf8(kPkWebhookClearCommand), copyOptions,
                                             retired);
    copy->setObjectName(QStringLiteral("pkRetiredCopyButton"));
    m_retiredDone = new QPushButton(tr("Done"), retired);
    m_retiredDone->setObjectName(QStringLiteral("pkRetiredDoneButton"));
    widgets::setButtonRole(m_retiredDone, widgets::ButtonRole::Text);
    auto* retiredButtons = new QHBoxLayout;
    retiredButtons->addWidget(copy);
    retiredButtons->addWidget(m_retiredDone);
    retiredButtons->addStretch(1);
    retiredColumn->addLayout(retiredButtons);
    // The command and its buttons go under the explanation.
    noticeLine->removeWidget(retiredText);
    // noticeFrame() had already placed the explanation in the row. removeWidget() takes it out of
    // the layout without deleting it or changing its parent, so it can go into this column, with
    // the command and the buttons beneath. The column then gets the stretch of 1 that the text
    // had.
    auto* retiredBody = new QVBoxLayout;
    retiredBody->addWidget(retiredText);
    retiredBody->addLayout(retiredColumn);
    noticeLine->addLayout(retiredBody, 1);
    m_column->addWidget(m_retired);

    m_column->addSpacing(8);  // 16 above the sync button with the column's own 8
    auto* syncRow = new QHBoxLayout;
    syncRow->setSpacing(8);
    m_sync = new QPushButton(this);
    m_sync->setObjectName(QStringLiteral("pkSyncNowButton"));
    widgets::setButtonRole(m_sync, widgets::ButtonRole::Filled);
    syncRow->addWidget(m_sync, 1);
    m_syncSpinner = new widgets::SmallSpinner(16, this);
    // Hidden until refresh() finds a running job.
    m_syncSpinner->hide();
    syncRow->addWidget(m_syncSpinner);
    m_column->addLayout(syncRow);

    m_push = new QPushButton(this);
    m_push->setObjectName(QStringLiteral("pkPushMembersButton"));
    m_push->setIcon(
        widgets::lookIcon(widgets::IconKind::CloudUpload, &shell::ThemeLook::accent, 18));
    widgets::setButtonRole(m_push, widgets::ButtonRole::Outlined);
    m_column->addWidget(m_push);

    m_pushHint = wrappedLabel(QString(), this, TextColorRole::Tertiary, shell::TextRole::BodySmall);
    m_pushHint->setObjectName(QStringLiteral("pkPushHint"));
    m_column->addWidget(m_pushHint);
    m_snapshots =
        wrappedLabel(QString(), this, TextColorRole::Tertiary, shell::TextRole::BodySmall);
    m_snapshots->setObjectName(QStringLiteral("pkSnapshotsNote"));
    m_column->addWidget(m_snapshots);

    // Bound to clicked, because refresh() itself calls setChecked() on this switch to follow the
    // provider, and following a setting is not meant to write it again. The slot can't await, so
    // the coroutine is started detached.
    connect(m_background, &widgets::SwitchToggle::clicked, this, [this](bool on) {
        startDetached(setBackgroundSync(on), "pluralkit", "PluralKit sync switch");
    });
    connect(m_writeback, &widgets::SwitchToggle::clicked, this, [this](bool on) {
        startDetached(setWriteback(on), "pluralkit", "PluralKit write-back switch");
    });
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { tryAgain(); });
    // Closing only takes the notice away. Unlike tryAgain(), it leaves the recorded sync failures
    // as they are.
    connect(m_closeNotice, &QToolButton::clicked, this,
            [this] { m_container.notifier(pkAutoDisconnectNoticeProvider).clear(); });
    connect(m_retiredDone, &QPushButton::clicked, this, [this] {
        startDetached(dismissRetired(), "pluralkit", "retired live-updates notice");
    });
    connect(m_sync, &QPushButton::clicked, this,
            [this] { startDetached(syncFrontNow(), "pluralkit", "PluralKit front sync"); });
    connect(m_push, &QPushButton::clicked, this, [this] {
        startDetached(confirmAndPushLocalOnlyMembers(), "pluralkit", "PluralKit member push");
    });

    // refresh() must be run again for each provider it reads, so one that is read there has to be
    // listed here too, or the panel goes stale. The exception is pkBaseUrlProvider: the notice
    // that depends on it tells the person to restart for a change.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { refresh(); }, systems::syncNotifierProvider,
                       pkBackgroundSyncEnabledProvider, terminologyProvider, pkApiTokenProvider,
                       activePkWritebackEnabledProvider, pkAutoDisconnectNoticeProvider,
                       pkTokenStoreUnreadableProvider, activePkDispatchRetiredNoticeProvider);
}

// Replaces and deletes an earlier line, and null just removes it. Whether a line is set also
// decides where syncFrontNow() reports: with one, the snack bar stays silent.
void PkSettingsSection::setStatusLine(QWidget* line) {
    delete m_statusLine;
    m_statusLine = line;
    if (line) m_column->addWidget(line);
}

// Reads the providers into locals first and then sets the widgets from them, so one pass shows one
// consistent picture. It adds nothing and starts nothing, and may run as often as wanted.
void PkSettingsSection::refresh() {
    const Words w = wordsOf(m_container.read(terminologyProvider));
    const bool running =
        systems::isSyncJobRunning(m_container.read(systems::syncNotifierProvider).kind);
    const bool background = m_container.read(pkBackgroundSyncEnabledProvider);
    const auto token = valueOr(m_container.read(pkApiTokenProvider), std::optional<std::string>());
    // An empty token counts as none.
    const bool connected = token && !token->empty();
    const bool writeback = valueOr(m_container.read(activePkWritebackEnabledProvider), false);
    const auto notice = m_container.read(pkAutoDisconnectNoticeProvider);
    const bool storeUnreadable = valueOr(m_container.read(pkTokenStoreUnreadableProvider), false);
    const bool retired = valueOr(m_container.read(activePkDispatchRetiredNoticeProvider), false);

    // Used three times: as the title, as the switch's accessible name, and quoted in the
    // write-back text. One string keeps the quote equal to the title it refers to.
    const QString syncTitle = tr("Sync %1 with PluralKit").arg(w.front);
    m_backgroundTitle->setText(syncTitle);
    m_background->setAccessibleName(syncTitle);
    m_background->setChecked(background);
    // Background sync is checked first, so with it off the text says "managed locally" even when
    // write-back is on. With it on, write-back decides between the two-way and the read-only
    // description.
    if (!background) {
        m_mode->setText(tr("%1 is managed locally. Turn on to keep PluralKit in sync (useful if "
                           "you use the watch app, the PK dashboard, or another device).")
                            .arg(w.frontTitle));
    } else if (writeback) {
        m_mode->setText(tr("Polls PluralKit while open and pushes your local %1 changes "
                           "automatically. Conflicts surface a prompt asking which history to "
                           "keep.")
                            .arg(w.front));
    } else {
        m_mode->setText(tr("Polls PluralKit while open and adopts PK %1 changes. Read-only: your "
                           "local %1 changes are never sent to PK.")
                            .arg(w.front));
    }

    // The notice may belong to a system other than the active one, and it is shown all the same.
    m_tokenNotice->setVisible(notice.has_value());
    if (notice) {
        m_tokenNoticeText->setText(
            notice->autoDisconnected
                ? tr("PluralKit says this token can no longer reach your system, so it has been "
                     "removed. Add a new token in Integrations to start syncing again.")
                : tr("PluralKit sync is paused — something turned your last few requests away "
                     "without saying why. Your token has been kept."));
        // Trying again makes sense only for a pause, where the token was kept. After an automatic
        // disconnect the token is gone, and the text asks for a new one.
        m_tryAgain->setVisible(!notice->autoDisconnected);
    }
    m_storeNotice->setVisible(storeUnreadable);
    // Shown only when there is no usable token and the configured address is on another host than
    // the built-in one. A token the developer server gave makes the section connected and hides
    // the notice.
    m_heldBackNotice->setVisible(
        !connected && isOtherHost(m_container.read(pkBaseUrlProvider), defaultPkBaseUrl()));

    // Without a token there is nothing to write back to, so the switch and its text go together.
    m_writebackBlock->setVisible(connected);
    m_writeback->setChecked(writeback);
    // The two-argument arg() fills both markers in one pass, so a "%2" inside the first text would
    // not be replaced by the second.
    m_writebackText->setText(
        writeback ? tr("While \"%1\" is on, Tambrel mirrors new %2 and edits to PluralKit. "
                       "Foreign switches you didn't create here are still left untouched until "
                       "you confirm.")
                        .arg(syncTitle, w.fronters)
                  : tr("Read-only: PluralKit data flows in, but Tambrel never touches your PK "
                       "history. Safe to share a token while still using PK directly."));
    m_retired->setVisible(retired);

    // The button doesn't ask for a token: pressed without one, the sync ends as a failure whose
    // sentence tells the person to add it.
    m_sync->setEnabled(!running);
    m_syncSpinner->setVisible(running);
    if (running) {
        m_sync->setText(tr("SYNCING…"));
        // The spinner beside the button stands in for the icon while the job runs.
        m_sync->setIcon(QIcon());
    } else {
        m_sync->setText(tr("SYNC %1 NOW").arg(w.frontUpper));
        m_sync->setIcon(
            widgets::lookIcon(widgets::IconKind::Sync, &shell::ThemeLook::background, 18));
    }
    m_push->setText(tr("PUSH %1 TO PK").arg(w.membersUpper));
    // Four conditions must hold: no running job, a token, write-back on, and no question already
    // open. m_asking is not a provider, so whoever changes it has to call refresh().
    m_push->setEnabled(!running && connected && writeback && !m_asking);
    // Given only when write-back is the missing part. Without a token the switch named by the hint
    // is hidden, and the hint would point at nothing.
    m_pushHint->setVisible(connected && !writeback);
    m_pushHint->setText(
        tr("Turn on \"Push edits to PluralKit\" above to enable this. Read-only "
           "mode never sends to PK."));
    m_snapshots->setVisible(connected);
    m_snapshots->setText(tr("PluralKit backup snapshots moved to Portable systems, alongside "
                            "this %1's own backups.")
                             .arg(w.system));
}

// A false answer from the provider means the choice holds for this run but did not reach the
// preferences, so the person is told. Success is silent, as the switch and the mode text already
// show it.
QCoro::Task<void> PkSettingsSection::setBackgroundSync(bool on) {
    QPointer<PkSettingsSection> self(this);
    auto storing = m_container.notifier(pkBackgroundSyncEnabledProvider).set(on);
    const bool stored = co_await std::move(storing);
    if (!stored && self) {
        widgets::showFailureSnackBar(
            self, tr("Couldn't save the PluralKit sync setting — it applies until you restart."));
    }
}

// Write-back is set per system, so the active system's address is needed first. The outcome has
// three forms: stored, applied but not stored, and thrown.
QCoro::Task<void> PkSettingsSection::setWriteback(bool on) {
    const auto address = m_container.read(systems::systemRegistryProvider)->activeAddress();
    if (!address) {
        // With no active system nothing can be set, so the switch is put back to what the provider
        // holds.
        refresh();
        co_return;
    }
    QPointer<PkSettingsSection> self(this);
    try {
        auto setting = setPkWritebackEnabledAndSync(m_container, *address, on);
        const bool stored = co_await std::move(setting);
        if (!stored && self) {
            widgets::showFailureSnackBar(
                self, tr("Couldn't save the PluralKit write-back setting — it applies until you "
                         "restart."));
        }
    } catch (...) {
        // Kept as an exception_ptr because both the log line and the friendly sentence are made
        // from it. The log is written even if the section is gone, while the snack bar needs it
        // alive.
        const std::exception_ptr error = std::current_exception();
        logError("pluralkit", "Changing PluralKit write-back failed: " + describeException(error));
        if (self) {
            widgets::showFailureSnackBar(self, toQString(shell::friendlyErrorSentence(
                                                   error, "change PluralKit write-back")));
            // The click may have left the switch at the refused choice, so it is drawn again from
            // the provider.
            self->refresh();
        }
    }
}

QCoro::Task<void> PkSettingsSection::syncFrontNow() {
    // The outcome goes to the sync state, which the status line shows; a host that gave no
    // status line gets it in the snack bar instead, so that it is never lost.
    QPointer<PkSettingsSection> self(this);
    auto syncing = syncPkFrontNow(m_container);
    const PkFrontSyncNowResult result = co_await std::move(syncing);
    // The section is checked before m_statusLine, which is itself a member and can't be read once
    // the section is deleted.
    if (!self || m_statusLine != nullptr) co_return;
    if (isFrontSyncNowFailure(result)) {
        widgets::showFailureSnackBar(self, frontSyncNowSentence(result));
    } else {
        widgets::showAppSnackBar(self, frontSyncNowSentence(result));
    }
}

// Hides nothing by itself: the notice goes when its provider, which refresh() follows, turns
// false. The dismissal is kept per system under the address key, so without an active system there
// is nothing to do.
QCoro::Task<void> PkSettingsSection::dismissRetired() {
    const auto address = m_container.read(systems::systemRegistryProvider)->activeAddress();
    if (!address) co_return;
    QPointer<PkSettingsSection> self(this);
    auto dismissing = dismissRetiredPkDispatchNotice(m_container, address->key());
    const bool stored = co_await std::move(dismissing);
    if (!stored && self) {
        widgets::showFailureSnackBar(
            self, tr("Couldn't save that the notice was read — it may show again after a "
                     "restart."));
    }
}

// Lifts the pause that the notice tells of, and starts no sync itself.
void PkSettingsSection::tryAgain() {
    const auto notice = m_container.read(pkAutoDisconnectNoticeProvider);
    if (!notice) return;
    if (auto failures = m_container.read(pkSyncFailureStateProvider)) {
        // The address comes from the notice and not from the active system: with 0x10 active and a
        // notice for 0x22, it is 0x22 whose failures are cleared. It must be taken before the
        // notice is cleared below.
        failures->clear(notice->address.key());
    }
    m_container.notifier(pkAutoDisconnectNoticeProvider).clear();
}

// The disabled button keeps a second question from opening, but this method is public and can be
// called directly, so it checks m_asking as well.
QCoro::Task<void> PkSettingsSection::confirmAndPushLocalOnlyMembers() {
    if (m_asking) co_return;
    QPointer<PkSettingsSection> self(this);
    // Taken once, so that the question and the summary use the same word even if the terminology
    // changes in between.
    const QString members = wordsOf(m_container.read(terminologyProvider)).members;
    m_asking = true;
    refresh();
    auto asking = askToPush(this, members);
    const bool yes = co_await std::move(asking);
    // If the section went while the question stood, nothing is pushed, whatever the answer was.
    if (!self) co_return;
    // Reset before the answer is looked at, so that Cancel enables the button again too.
    m_asking = false;
    refresh();
    if (!yes) co_return;
    // Read after the answer, so this is the system active now. It is passed on as an optional, set
    // or not.
    const auto address = m_container.read(systems::systemRegistryProvider)->activeAddress();
    // Taken while the section is known to be alive. The container outlives the section, so the
    // push can finish after the section is deleted, and only the snack bar is left out then.
    state::Container* container = &m_container;
    try {
        auto pushing = pushLocalOnlyMembersToPk(*container, address);
        const PkMemberPushResult result = co_await std::move(pushing);
        if (self && !result.connected) {
            widgets::showFailureSnackBar(self, pushSummary(result, members));
        } else if (self) {
            widgets::showAppSnackBar(self, pushSummary(result, members));
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logError("pluralkit", "Pushing members to PluralKit failed: " + describeException(error));
        if (self) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(error, "reach PluralKit")));
        }
    }
}

}  // namespace tambrel::pluralkit::ui
