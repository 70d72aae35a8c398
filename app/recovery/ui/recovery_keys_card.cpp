/*
 * Shows how a system can be recovered, lists its recovery keys with their actions, and nags about
 * a system that has none. The card redraws itself from two providers, the credential set and the
 * recovery status, by emptying its holders and building new rows. Clicks start detached tasks that
 * may outlive the widget, so each task holds a QPointer and checks it before touching the UI;
 * failures end in a snack bar. The banner follows the active system and swaps its visibility
 * binding whenever that system changes.
 */
#include "recovery/ui/recovery_keys_card.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/state/state_container.h"
#include "core/ui/provider_binding.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "recovery/recovery_credentials.h"
#include "recovery/recovery_nudge.h"
#include "recovery/ui/add_recovery_key_panel.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::recovery::ui {

namespace {

// DeviceOnly breaks out to the warning colour after the switch. With no default label, a compiler
// that checks enum switches can point here when a status is added.
QColor statusColor(RecoveryStatus status) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    switch (status) {
        case RecoveryStatus::Recoverable:
            return widgets::toQColor(look.live);
        case RecoveryStatus::PasswordOnly:
            return widgets::toQColor(look.accent);
        case RecoveryStatus::DeviceOnly:
            break;
    }
    return widgets::toQColor(look.warning);
}

// An unknown route still gets a picture, the plain key, so a credential of a new kind can be
// listed before this function knows it.
widgets::IconKind routeIcon(const std::string& routeId) {
    if (routeId == keys::kRoutePasskey) return widgets::IconKind::Fingerprint;
    if (routeId == keys::kRouteLoginPassword) return widgets::IconKind::At;
    if (routeId == keys::kRouteRecoveryPhrase) return widgets::IconKind::Book;
    return widgets::IconKind::Key;
}

// The button shows no text, so the tooltip doubles as the accessible name for screen readers. The
// object name is read as Latin-1 and is what style sheets and lookups find the button by.
QToolButton* iconButton(widgets::IconKind kind, const QString& tip, const char* name,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(
        widgets::icon(kind, widgets::toQColor(widgets::currentThemeLook().textSecondary), 20));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    widgets::setButtonRole(button, widgets::ButtonRole::Icon);
    return button;
}

// Deletion waits for the event loop because a rebuild can start inside a click on one of these
// very children: the retry button leads to retryUpload, which rebuilds at once. Deleting directly
// would destroy the button while its signal is still being delivered. Hiding takes the old widgets
// out of sight and out of the layout's sizing meanwhile. Deeper descendants go with their parents.
void clearChildren(QWidget* holder) {
    for (QWidget* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
}

// The banner goes at once; only remembering the choice can fail, and then it comes back at the
// next start unless the person hears why.
QCoro::Task<void> decided(QPointer<QWidget> banner, QCoro::Task<bool> storing) {
    const bool stored = co_await std::move(storing);
    // The banner may have been destroyed during the await; the QPointer parameter lives in the
    // coroutine's own frame and is null by then.
    if (stored || !banner) co_return;
    widgets::showFailureSnackBar(
        banner, RecoveryNudgeBanner::tr("This choice could not be saved, so the reminder stays "
                                        "away only until Tambrel closes. Choose it again when it "
                                        "comes back."));
}

}  // namespace

// Only a passkey has a fallback for an empty label. A recovery phrase ignores its stored label and
// always reads the same, while any other route shows the label as stored, even when it is empty.
QString recoveryKeyLabel(const keys::Credential& credential) {
    if (credential.routeId == keys::kRoutePasskey) {
        return credential.label.empty() ? RecoveryKeysCard::tr("Passkey")
                                        : QString::fromStdString(credential.label);
    }
    if (credential.routeId == keys::kRouteRecoveryPhrase)
        return RecoveryKeysCard::tr("Recovery phrase");
    return QString::fromStdString(credential.label);
}

// ---- RecoveryStatusLine -------------------------------------------------------------------------

QString RecoveryStatusLine::text(RecoveryStatus status) {
    // DeviceOnly shares the final return with any value outside the enum, so an unexpected status
    // reads as the most cautious sentence and never as recoverable.
    switch (status) {
        case RecoveryStatus::Recoverable:
            return tr(
                "Recoverable. Any key below can bring this system back on a new device — "
                "they all open the same system.");
        case RecoveryStatus::PasswordOnly:
            return tr(
                "Recoverable with your password. There is no reset, so a second key is a "
                "good idea.");
        case RecoveryStatus::DeviceOnly:
            break;
    }
    return tr(
        "This system lives only on this device. If the device is lost or wiped, the system "
        "is gone — a recovery key changes that.");
}

RecoveryStatusLine::RecoveryStatusLine(RecoveryStatus status, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recoveryStatusLine"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* dot = new QLabel(this);
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    {
        // The painter has its own block so that it has finished with the pixmap before the label
        // takes it. The circle is 8 wide in a 10 by 10 pixmap, which leaves one pixel on each side
        // for the antialiased edge.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(statusColor(status));
        p.drawEllipse(QRectF(1, 1, 8, 8));
    }
    dot->setPixmap(pixmap);
    // Aligned to the top, the dot stays beside the first line when the text wraps.
    row->addWidget(dot, 0, Qt::AlignTop);
    auto* label = new QLabel(text(status), this);
    label->setObjectName(QStringLiteral("recoveryStatusText"));
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Primary);
    widgets::setTextStyle(label, shell::TextRole::BodyMedium);
    row->addWidget(label, 1);
}

// ---- RemoveRecoveryKeyDialog --------------------------------------------------------------------

QString RemoveRecoveryKeyDialog::body(const std::string& routeId, bool lastKey) {
    // One paragraph by route, then a second one after a blank line when this is the last key. For
    // a password that is also the last key, the text is the email and password sentence followed
    // by the warning that the system then lives only on this device.
    QString text;
    if (routeId == keys::kRouteRecoveryPhrase) {
        text =
            tr("The 12 words stop working for cloud recovery everywhere. An exported offline kit "
               "still works with the words — if the kit leaked too, add a fresh phrase after "
               "removing this one.");
    } else if (routeId == keys::kRouteLoginPassword) {
        text = tr("This email + password can no longer open or recover this system.");
    } else if (routeId == keys::kRoutePasskey) {
        text =
            tr("This passkey can no longer open or recover this system. It stays in your "
               "password manager — you can delete it there too.");
    } else {
        text = tr("This key can no longer open or recover this system.");
    }
    if (lastKey) {
        text += QStringLiteral("\n\n") +
                tr("This is the last recovery key. Without it, this system lives only on this "
                   "device.");
    }
    return text;
}

RemoveRecoveryKeyDialog::RemoveRecoveryKeyDialog(const std::string& routeId, bool lastKey,
                                                 QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("removeRecoveryKeyDialog"));
    widgets::applyThemeData(*this, widgets::currentThemeData());
    setWindowTitle(tr("Remove this recovery key?"));
    setModal(true);
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Dialog);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = new QLabel(tr("Remove this recovery key?"), this);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    auto* text = new QLabel(body(routeId, lastKey), this);
    text->setObjectName(QStringLiteral("removeKeyBody"));
    text->setWordWrap(true);
    text->setMaximumWidth(420);
    widgets::setTextRole(text, widgets::TextColorRole::Secondary);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
    m_remove = new QPushButton(tr("Remove"), this);
    m_remove->setObjectName(QStringLiteral("removeKeyConfirm"));
    widgets::setButtonRole(m_remove, widgets::ButtonRole::Danger);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_remove);
    column->addLayout(buttons);
    // The dialog only reports the choice through its result code; confirmRemove listens for it and
    // starts the removal.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_remove, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- RecoveryKeysCard ---------------------------------------------------------------------------

RecoveryKeysCard::RecoveryKeysCard(state::Container& container, willow::WillowAddress address,
                                   std::optional<RecoveryKeyActions> actions, KitFileActions files,
                                   QWidget* parent)
    : QFrame(parent),
      m_container(container),
      m_address(std::move(address)),
      m_actions(actions ? std::move(*actions) : RecoveryKeyActions::defaults(container)),
      m_files(std::move(files)) {
    setObjectName(QStringLiteral("recoveryKeysCard"));
    // The selector names this object because a bare QFrame rule would also apply to child frames,
    // and QLabel is a QFrame: every label in the card would get its own border.
    setStyleSheet(QStringLiteral("QFrame#recoveryKeysCard { border: 1px solid %1; border-radius: "
                                 "12px; }")
                      .arg(widgets::cssColor(widgets::currentThemeLook().border)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);
    // Status and rows have separate holders so that rebuild can empty both while the add button
    // below them stays the same widget, with its connection intact.
    m_statusHolder = new QWidget(this);
    auto* statusColumn = new QVBoxLayout(m_statusHolder);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_statusHolder);
    m_rowsHolder = new QWidget(this);
    auto* rowsColumn = new QVBoxLayout(m_rowsHolder);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(4);
    column->addWidget(m_rowsHolder);
    m_add =
        new QPushButton(widgets::icon(widgets::IconKind::Add,
                                      widgets::toQColor(widgets::currentThemeLook().accent), 18),
                        tr("ADD A RECOVERY KEY"), this);
    m_add->setObjectName(QStringLiteral("addRecoveryKey"));
    widgets::setButtonRole(m_add, widgets::ButtonRole::Outlined);
    column->addWidget(m_add, 0, Qt::AlignLeft);
    connect(m_add, &QPushButton::clicked, this, [this] {
        // An added passkey may gate the system's session: bring the gate up to date.
        state::Container* c = &m_container;
        // The callback captures the container's address and a copy of the system's address, not
        // the card, so refreshing after an addition doesn't depend on the card still being there.
        const willow::WillowAddress system = m_address;
        showAddRecoveryKeySheet(
            this, m_container, m_address,
            [c, system](std::optional<keys::Credential> added) {
                if (!added) return;
                startDetached(recovery::refreshAfterRecoveryKeyAdded(*c, system, std::move(added)),
                              "recovery", "refresh after a recovery key");
            },
            m_actions, m_files);
    });
    auto* binding = new tambrel::ui::ProviderBinding(this, m_container);
    // Status line and rows are both drawn by the same rebuild, so a change in either provider
    // replaces everything in the two holders.
    binding->rebuildOn([this] { rebuild(); }, keys::credentialSetProvider(m_address),
                       recoveryStatusProvider(m_address));
}

// Children that rebuild has discarded stay in the holder until the event loop deletes them. The
// "gone" property tells them from the current rows; without that check, a call straight after a
// rebuild would return old and new rows together.
std::vector<QWidget*> RecoveryKeysCard::rows() const {
    std::vector<QWidget*> out;
    for (QWidget* child : m_rowsHolder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->property("gone").toBool()) out.push_back(child);
    }
    return out;
}

// Safe to call repeatedly, since it starts by discarding what the previous run built. Row widgets
// keep no state of their own: whatever must survive, such as the running retry or the last logged
// failure, is a member of the card.
void RecoveryKeysCard::rebuild() {
    for (QWidget* holder : {m_statusHolder, m_rowsHolder}) {
        for (QWidget* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            child->setProperty("gone", true);
        }
        clearChildren(holder);
    }
    const std::optional<RecoveryStatus> status =
        m_container.read(recoveryStatusProvider(m_address));
    // Without a status yet, the line is left out, so the card makes no statement about
    // recoverability before it has one.
    if (status)
        m_statusHolder->layout()->addWidget(new RecoveryStatusLine(*status, m_statusHolder));
    const auto value = m_container.read(keys::credentialSetProvider(m_address));
    if (value.hasError()) {
        // Without this the card would read as a system with no keys at all, and a key added now
        // would be refused only after its envelope had gone to the vault.
        if (value.error() != m_loggedFailure) {
            // Remembering the failure keeps the log to one entry while rebuilds keep meeting the
            // same error. A different error is logged again.
            m_loggedFailure = value.error();
            logError("recovery", "credential set unreadable: " + failureText(value.error()));
        }
        m_statusHolder->layout()->addWidget(failedNote());
    }
    // Only an error disables the button. A set that has neither data nor an error leaves it
    // enabled above an empty list.
    m_add->setEnabled(!value.hasError());
    std::vector<keys::Credential> keysList;
    // Two checks come before the dereference: the read must have data, and that data must itself
    // hold a credential set. If either is missing, the list stays empty.
    if (value.hasData() && value.value()) keysList = recoveryCredentialsOf(*value.value());
    for (const keys::Credential& credential : keysList) {
        auto* row = new QWidget(m_rowsHolder);
        row->setObjectName(QStringLiteral("recoveryKeyRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(10);
        auto* icon = new QLabel(row);
        icon->setPixmap(widgets::iconPixmap(routeIcon(credential.routeId),
                                            widgets::toQColor(widgets::currentThemeLook().accent),
                                            20));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        auto* label = new QLabel(row);
        label->setObjectName(QStringLiteral("recoveryKeyLabel"));
        label->setText(recoveryKeyLabel(credential));
        label->setToolTip(label->text());
        label->setMinimumWidth(40);
        // Ignoring the label's own width lets a long name be cut off instead of pushing the
        // buttons out of the card. The minimum of 40 keeps some of it visible, and the tooltip
        // carries the full text.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        widgets::setTextRole(label, widgets::TextColorRole::Primary);
        texts->addWidget(label);
        // A credential with at least one locator still to upload gets both the note and the retry
        // button; an empty list of locators gives neither.
        const bool waiting = !pendingUploadLocators(credential).empty();
        if (waiting) {
            auto* note = new QLabel(tr("Not uploaded yet — keep the kit file"), row);
            note->setObjectName(QStringLiteral("recoveryKeyPending"));
            note->setWordWrap(true);
            widgets::setTextRole(note, widgets::TextColorRole::Warning);
            widgets::setTextStyle(note, shell::TextRole::BodySmall);
            texts->addWidget(note);
        }
        line->addLayout(texts, 1);
        if (waiting) {
            QToolButton* retry =
                iconButton(widgets::IconKind::CloudUpload, tr("Retry upload"), "retryUpload", row);
            // The flag belongs to the card, not to the row, so with two waiting keys a retry
            // started from one disables the button on both.
            retry->setEnabled(!m_retrying);
            connect(retry, &QToolButton::clicked, this, [this] { retryUpload(); });
            line->addWidget(retry);
        }
        if (credential.routeId == keys::kRouteRecoveryPhrase) {
            QToolButton* kit =
                iconButton(widgets::IconKind::QrCode, tr("Export offline kit"), "exportKit", row);
            // The lambda keeps its own copy of the credential, because the list it comes from ends
            // with this rebuild while the click comes later.
            connect(kit, &QToolButton::clicked, this,
                    [this, credential] { exportKit(credential); });
            line->addWidget(kit);
        }
        QToolButton* remove =
            iconButton(widgets::IconKind::Close, tr("Remove recovery key"), "removeKey", row);
        // The count is fixed when the row is built and decides the wording of the dialog: 1 adds
        // the last-key warning, 2 or more leaves it out. A changed credential set brings new rows
        // with a new count.
        const size_t count = keysList.size();
        connect(remove, &QToolButton::clicked, this,
                [this, credential, count] { confirmRemove(credential, count); });
        line->addWidget(remove);
        m_rowsHolder->layout()->addWidget(row);
    }
    m_add->setText(keysList.empty() ? tr("ADD A RECOVERY KEY") : tr("ADD ANOTHER KEY"));
}

// The note is parented to the status holder, so the next rebuild clears it like any status line
// and a successful read leaves no trace of it.
QWidget* RecoveryKeysCard::failedNote() {
    auto* note = new QWidget(m_statusHolder);
    note->setObjectName(QStringLiteral("recoveryKeysFailed"));
    auto* line = new QHBoxLayout(note);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* text = new QLabel(tr("Couldn't read this system's recovery keys on this device. Nothing "
                               "was changed. Try again, or restart Tambrel if this keeps "
                               "happening."),
                            note);
    text->setObjectName(QStringLiteral("recoveryKeysFailedText"));
    text->setWordWrap(true);
    widgets::setTextRole(text, widgets::TextColorRole::Danger);
    line->addWidget(text, 1);
    auto* again = new QPushButton(tr("Try again"), note);
    again->setObjectName(QStringLiteral("recoveryKeysTryAgain"));
    widgets::setButtonRole(again, widgets::ButtonRole::Text);
    // Invalidating the provider is the whole retry: the card watches it, so the outcome arrives
    // through rebuild, as rows or as this note again.
    connect(again, &QPushButton::clicked, this,
            [this] { m_container.invalidate(keys::credentialSetProvider(m_address)); });
    line->addWidget(again, 0, Qt::AlignTop);
    return note;
}

void RecoveryKeysCard::exportKit(const keys::Credential& credential) {
    // Declared outside the try block so that only building the kit is covered by the catch, which
    // blames the stored copy. A failure further down must not be reported with that sentence.
    base::Bytes kit;
    try {
        kit = recoveryKitForCredential(m_address, credential);
    } catch (...) {
        // Only the stored credential can fail here (a field missing or unreadable): the log
        // keeps which, the person learns what still works.
        logError("recovery", "export offline kit: " + failureText(std::current_exception()));
        widgets::showFailureSnackBar(
            this, tr("Couldn't export the kit — this recovery phrase's stored copy is damaged, "
                     "so no kit can be made from it. Add a new recovery phrase, then remove "
                     "this one."));
        return;
    }
    // The name stays empty when the registry has no value or no entry for this system; the kit is
    // still offered.
    QString name;
    if (auto registry = m_container.read(systems::systemRegistryProvider)) {
        if (auto entry = registry->entryFor(m_address)) name = QString::fromStdString(entry->name);
    }
    showRecoveryKitDialog(this, std::move(kit), name, m_files);
}

// Opens the question without blocking and returns at once; the removal starts later from the
// finished signal. With the card as the connection's context, the handler is dropped if the card
// is destroyed first.
void RecoveryKeysCard::confirmRemove(const keys::Credential& credential, size_t keyCount) {
    auto* dialog = new RemoveRecoveryKeyDialog(credential.routeId, keyCount == 1, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    // The credential is copied into the handler because the reference can point into the lambda of
    // the row's remove button, and a rebuild while the dialog is open deletes that button.
    connect(dialog, &QDialog::finished, this, [this, credential](int result) {
        if (result == QDialog::Accepted)
            startDetached(remove(credential), "recovery", "remove key");
    });
    dialog->open();
}

// Takes the credential by value, since the coroutine can outlast the dialog handler that started
// it. Success shows no message, and the row isn't touched here: the list changes only when the
// card next rebuilds.
QCoro::Task<void> RecoveryKeysCard::remove(keys::Credential credential) {
    // Taken before the first suspension, while the card certainly exists. After the await, the
    // card may be used only once this pointer has been checked; logging needs no card and happens
    // either way.
    QPointer<RecoveryKeysCard> self(this);
    try {
        co_await m_actions.removeCredential(credential, m_address);
    } catch (const keys::VaultDeleteException&) {
        if (self) {
            widgets::showFailureSnackBar(this, tr("Couldn't remove this key from the server. Check "
                                                  "your connection and try again."));
        }
    } catch (...) {
        // Anything else is this device's list of keys failing, before or after the server
        // deletes: the log keeps which, the person learns the key may be half gone and that
        // removing it again finishes the job.
        logError("recovery", "remove key: " + failureText(std::current_exception()));
        if (self) {
            widgets::showFailureSnackBar(
                this, tr("Couldn't finish removing this key. It may already be gone from the "
                         "server while still listed here — try removing it again."));
        }
    }
}

// The flag is set before the rebuild because the new retry buttons read it to come up disabled.
// The early return keeps a second run from starting, and an action table without a retry operation
// makes the click do nothing.
void RecoveryKeysCard::retryUpload() {
    if (m_retrying || !m_actions.retryUploads) return;
    m_retrying = true;
    rebuild();
    startDetached(runRetry(), "recovery", "retry a recovery key upload");
}

// Each outcome, thrown or returned, only chooses a sentence; the shared ending then resets the
// card and shows it. A new result therefore needs a sentence, not another way out.
QCoro::Task<void> RecoveryKeysCard::runRetry() {
    QPointer<RecoveryKeysCard> self(this);
    QString sentence;
    try {
        const PendingUploadResult result = co_await m_actions.retryUploads(m_address);
        switch (result) {
            // With nothing left waiting, the person has what they asked for, so this reads the
            // same as an upload that has just finished.
            case PendingUploadResult::NothingPending:
            case PendingUploadResult::Uploaded:
                sentence =
                    tr("Recovery phrase uploaded. Your words alone can now bring this "
                       "system back.");
                break;
            case PendingUploadResult::Unreachable:
                sentence =
                    tr("Still couldn't reach Tambrel Online. Keep the kit file; Tambrel "
                       "tries again by itself.");
                break;
            case PendingUploadResult::Locked:
                sentence = tr("Unlock this system first, then retry the upload.");
                break;
        }
    } catch (const keys::VaultPutFailure& e) {
        // This exception brings a sentence meant for display, so it is shown as it is; other
        // failures get a lead-in before their technical text.
        sentence = e.message();
    } catch (...) {
        sentence = tr("The upload could not run: ") +
                   QString::fromStdString(failureText(std::current_exception()));
    }
    // Resetting the flag, rebuilding and showing the message all use the card, so the check comes
    // before the three of them.
    if (!self) co_return;
    // Cleared before the rebuild, or the fresh retry buttons would come up disabled and stay so
    // until another rebuild.
    m_retrying = false;
    rebuild();
    widgets::showAppSnackBar(this, sentence);
}

// ---- RecoveryNudgeBanner ------------------------------------------------------------------------

RecoveryNudgeBanner::RecoveryNudgeBanner(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("recoveryNudgeBanner"));
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("recoveryNudgeBox"));
    box->setStyleSheet(QStringLiteral("QFrame#recoveryNudgeBox { border: 1px solid %1; "
                                      "border-radius: 12px; }")
                           .arg(widgets::cssColor(shell::withOpacity(look.accent, 0.35))));
    outer->addWidget(box);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 6, 10);
    row->setSpacing(12);
    auto* shield = new QLabel(box);
    shield->setPixmap(
        widgets::iconPixmap(widgets::IconKind::Shield, widgets::toQColor(look.accent), 24));
    row->addWidget(shield);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new QLabel(tr("This system only lives on this device"), box);
    title->setWordWrap(true);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, shell::TextRole::BodyMedium, -1, QFont::DemiBold);
    texts->addWidget(title);
    auto* line = new QLabel(tr("A recovery key brings it back if the device is lost."), box);
    line->setWordWrap(true);
    widgets::setTextRole(line, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(line, shell::TextRole::BodySmall);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    m_protect = new QPushButton(tr("PROTECT"), box);
    m_protect->setObjectName(QStringLiteral("nudgeProtect"));
    widgets::setButtonRole(m_protect, widgets::ButtonRole::Filled);
    row->addWidget(m_protect);
    m_notNow = new QPushButton(tr("Not now"), box);
    m_notNow->setObjectName(QStringLiteral("nudgeNotNow"));
    widgets::setButtonRole(m_notNow, widgets::ButtonRole::Text);
    row->addWidget(m_notNow);
    m_never = iconButton(widgets::IconKind::Close, tr("Never show again for this system"),
                         "nudgeNever", box);
    row->addWidget(m_never);
    // Starts hidden so the reminder doesn't flash up before refresh has found a reason to show it.
    hide();

    connect(m_protect, &QPushButton::clicked, this, [this] {
        if (m_address) showAddRecoveryKeySheet(this, m_container, *m_address);
    });
    // The notifier is looked up at the moment of the click, so the choice is stored for the system
    // shown then, even if another becomes active while it is being saved. Without an active system
    // there is nothing to snooze.
    connect(m_notNow, &QPushButton::clicked, this, [this] {
        if (!m_address) return;
        startDetached(
            decided(this, m_container.notifier(recoveryNudgeProvider(*m_address)).snooze()),
            "recovery", "snooze the nudge");
    });
    connect(m_never, &QToolButton::clicked, this, [this] {
        if (!m_address) return;
        startDetached(
            decided(this, m_container.notifier(recoveryNudgeProvider(*m_address)).dismiss()),
            "recovery", "dismiss the nudge");
    });
    auto* binding = new tambrel::ui::ProviderBinding(this, m_container);
    // The registry version is watched beside the active address because refresh also depends on
    // the system's member count, which can change while the same system stays active.
    binding->rebuildOn([this] { follow(); }, systems::activeAddressProvider,
                       systems::registryVersionProvider);
}

// Sets the space around the bordered box, not the padding inside it: the widget's own layout is
// the outer column, which starts with zero margins.
void RecoveryNudgeBanner::setOuterMargins(const QMargins& margins) {
    layout()->setContentsMargins(margins);
}

// Keeps at most one visibility binding, for the active system. If the address is unchanged and its
// binding exists, only refresh runs; switching from one system to another replaces the binding.
void RecoveryNudgeBanner::follow() {
    const auto active = m_container.read(systems::activeAddressProvider);
    std::optional<willow::WillowAddress> address;
    if (active) address = active->address;
    if (address != m_address || !m_system) {
        // The old binding goes before the address changes, so the previous system's provider can
        // no longer trigger a refresh of this banner.
        delete m_system;
        m_system = nullptr;
        m_address = address;
        if (m_address) {
            m_system = new tambrel::ui::ProviderBinding(this, m_container);
            m_system->rebuildOn([this] { refresh(); }, recoveryNudgeVisibleProvider(*m_address));
            // For a new system, visibility is left to the binding just made. Without an active
            // one, the code falls through to refresh, which hides the banner.
            return;
        }
    }
    refresh();
}

// Starts from hidden and shows the banner only if every condition holds: an active system, a nudge
// provider that says yes, and a registry entry with at least one member. A system with 0 members
// stays without a reminder; with 1 it can get one.
void RecoveryNudgeBanner::refresh() {
    bool show = false;
    if (m_address && m_container.read(recoveryNudgeVisibleProvider(*m_address))) {
        if (auto registry = m_container.read(systems::systemRegistryProvider)) {
            const auto entry = registry->entryFor(*m_address);
            show = entry && entry->memberCount > 0;
        }
    }
    setVisible(show);
}

}  // namespace tambrel::recovery::ui
