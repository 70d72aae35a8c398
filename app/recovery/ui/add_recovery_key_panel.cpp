/*
 * Builds a bottom sheet in which a user adds a password, passkey or recovery phrase to a system,
 * and runs the asynchronous work behind each. A press marks the panel busy and starts a detached
 * coroutine, which awaits prepare() and then the matching callback in m_actions. prepare() may
 * move the system to a new address, so m_address is read again after it. The coroutines test a
 * QPointer to the panel after waiting, because the sheet can be closed meanwhile. A finished key
 * leaves through the added signal, which makes the sheet store it and close.
 */
#include "recovery/ui/add_recovery_key_panel.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/secret_buffer.h"
#include "core/state/state_container.h"
#include "core/ui/provider_binding.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "recovery/recovery_errors.h"
#include "systems/system_session.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::recovery::ui {

namespace {

constexpr double kSheetRadius = 16;
// QT_TRANSLATE_NOOP only marks the text for extraction; translated() looks it up later. The
// context named here must match the one AddRecoveryKeyPanel::tr uses, or the lookup finds nothing
// and the English text is shown.
constexpr std::string_view kLockedNotice =
    QT_TRANSLATE_NOOP("tambrel::recovery::ui::AddRecoveryKeyPanel",
                      "Unlock this system with one of its existing keys first.");
constexpr std::string_view kVaultNotice = QT_TRANSLATE_NOOP(
    "tambrel::recovery::ui::AddRecoveryKeyPanel",
    "Couldn't reach the recovery vault to check this system's keys. Check your connection and "
    "try again.");

// tr reads up to a terminating null, which a string_view does not promise. Pass only views over a
// whole literal, as both notices above are; a substring would be read past its end.
QString translated(std::string_view text) { return AddRecoveryKeyPanel::tr(text.data()); }

// A password or passkey is filed in the online vault and nowhere else, so it cannot be added
// while the vault is out of reach; a recovery phrase can.
QString vaultOnlySentence(bool passkey) {
    return passkey ? AddRecoveryKeyPanel::tr(
                         "A passkey works only through Tambrel Online, which could not be "
                         "reached. A recovery phrase with its kit file protects this system "
                         "without a connection.")
                   : AddRecoveryKeyPanel::tr(
                         "A password works only through Tambrel Online, which could not be "
                         "reached. A recovery phrase with its kit file protects this system "
                         "without a connection.");
}

QFrame* borderedBox(QWidget* parent, const char* name) {
    auto* box = new QFrame(parent);
    box->setObjectName(QString::fromLatin1(name));
    // The rule is bound to the object's name because QLabel is itself a QFrame: a plain QFrame
    // selector would also draw a border round each label inside the box. The name must therefore
    // be set before the style sheet is composed.
    box->setStyleSheet(
        QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 12px; }")
            .arg(box->objectName(), widgets::cssColor(widgets::currentThemeLook().border)));
    return box;
}

QLabel* wrapped(const QString& text, QWidget* parent, widgets::TextColorRole role,
                shell::TextRole style) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    widgets::setTextStyle(label, style);
    return label;
}

QLabel* errorLine(QWidget* parent, const char* name) {
    QLabel* label = wrapped({}, parent, widgets::TextColorRole::Danger, shell::TextRole::BodySmall);
    label->setObjectName(QString::fromLatin1(name));
    // Hidden at first so that an empty line takes no room in the layout; setFieldError and
    // setFormError show it once there is text.
    label->hide();
    return label;
}

// QString::size counts UTF-16 units, in which a character outside the basic plane takes two. A
// high surrogate followed by a low one is stepped over as a pair, so an "a" and one such emoji are
// three units but count as 2. A surrogate without its partner counts as one.
int codePoints(const QString& text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++count;
    }
    return count;
}

// A text field with its label above it, both added to `column`.
QLineEdit* field(const QString& label, QWidget* parent, QVBoxLayout* column, const char* name,
                 bool obscured) {
    // Only the label enters the column here. The caller adds the returned edit next and then its
    // error line, which gives the order label, edit, error.
    column->addWidget(
        wrapped(label, parent, widgets::TextColorRole::Secondary, shell::TextRole::LabelMedium));
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(label);
    if (obscured) edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumHeight(40);
    return edit;
}

}  // namespace

// Gives the line under the password field. Nothing typed gives no hint, 1 to 7 code points are
// "Short", 8 up to one below kMinimumPasswordLength are "Okay", and from the minimum on the text
// is "Strong length.". Only the length is judged, not the content.
QString passwordStrengthHint(const QString& password) {
    const int length = codePoints(password);
    if (length == 0) return {};
    // Counted as the minimum is counted, so "Strong length." appears exactly when ADD PASSWORD
    // stops refusing the length.
    if (length < 8) return AddRecoveryKeyPanel::tr("Short — longer is stronger.");
    if (length < kMinimumPasswordLength) {
        return AddRecoveryKeyPanel::tr("Okay — 12+ characters is better.");
    }
    return AddRecoveryKeyPanel::tr("Strong length.");
}

// Returns the first problem from the top of the form down, or none when all three fields pass, so
// the user corrects one field at a time. The email is judged without its outer spaces and needs
// only an '@'; addPassword() trims it again before sending. The password is not trimmed, so a
// space at its end counts as part of it.
std::optional<PasswordFormProblem> checkPasswordForm(const QString& email, const QString& password,
                                                     const QString& confirmation) {
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || !trimmed.contains(QLatin1Char('@'))) {
        return PasswordFormProblem{PasswordField::Email,
                                   AddRecoveryKeyPanel::tr("Enter an email address.")};
    }
    // An empty password gets its own message; without this check it would be reported as too
    // short.
    if (password.isEmpty()) {
        return PasswordFormProblem{PasswordField::Password,
                                   AddRecoveryKeyPanel::tr("Enter a password.")};
    }
    if (codePoints(password) < kMinimumPasswordLength) {
        return PasswordFormProblem{PasswordField::Password,
                                   AddRecoveryKeyPanel::tr("Use at least 12 characters.")};
    }
    // Compared last, so a mismatch is reported only for a password that is already long enough.
    if (password != confirmation) {
        return PasswordFormProblem{PasswordField::Confirmation,
                                   AddRecoveryKeyPanel::tr("Passwords do not match.")};
    }
    return std::nullopt;
}

// ---- PasskeyUnavailableNote ---------------------------------------------------------------------

QString PasskeyUnavailableNote::reason(keys::PasskeyCapability support) {
    // refresh() builds the note only when at least one flag is missing. If passkeys are offered,
    // the missing part must therefore be PRF, and the answer is "can't protect a system yet";
    // otherwise it is "does not offer passkeys", whatever the PRF flag says.
    return support.passkeysSupported ? tr("This device's passkeys can't protect a system yet.")
                                     : tr("This device does not offer passkeys.");
}

PasskeyUnavailableNote::PasskeyUnavailableNote(keys::PasskeyCapability support, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("passkeyUnavailableNote"));
    const QString why = reason(support);
    // Screen readers get the state and the reason in one phrase; the visible box starts with the
    // reason alone.
    setAccessibleName(tr("Passkeys unavailable. ") + why);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* box = borderedBox(this, "passkeyNoteBox");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* icon = new QLabel(box);
    icon->setPixmap(
        widgets::iconPixmap(widgets::IconKind::Fingerprint,
                            widgets::toQColor(widgets::currentThemeLook().textSecondary), 22));
    row->addWidget(icon, 0, Qt::AlignTop);
    QLabel* text = wrapped(
        why + QStringLiteral("\n\n") + tr("A password or recovery phrase works everywhere."), box,
        widgets::TextColorRole::Secondary, shell::TextRole::BodyMedium);
    text->setObjectName(QStringLiteral("passkeyNoteText"));
    row->addWidget(text, 1);
    outer->addWidget(box);
}

// ---- AddRecoveryKeyPanel ------------------------------------------------------------------------

AddRecoveryKeyPanel::AddRecoveryKeyPanel(state::Container& container, willow::WillowAddress address,
                                         RecoveryKeyActions actions, KitFileActions files,
                                         QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_address(std::move(address)),
      m_actions(std::move(actions)),
      m_files(std::move(files)) {
    setObjectName(QStringLiteral("addRecoveryKeyPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = wrapped(tr("Add a recovery key"), this, widgets::TextColorRole::Primary,
                          shell::TextRole::TitleLarge);
    title->setObjectName(QStringLiteral("addRecoveryKeyTitle"));
    column->addWidget(title);
    column->addWidget(wrapped(tr("Any of these can bring this system back on a new device. They "
                                 "all open the same system — add as many as you like."),
                              this, widgets::TextColorRole::Secondary,
                              shell::TextRole::BodyMedium));

    QFrame* notice = borderedBox(this, "addKeyNotice");
    auto* noticeRow = new QHBoxLayout(notice);
    noticeRow->setContentsMargins(12, 10, 12, 10);
    auto* info = new QLabel(notice);
    info->setPixmap(widgets::iconPixmap(widgets::IconKind::Info,
                                        widgets::toQColor(widgets::currentThemeLook().accent), 20));
    noticeRow->addWidget(info, 0, Qt::AlignTop);
    m_noticeText =
        wrapped({}, notice, widgets::TextColorRole::Primary, shell::TextRole::BodyMedium);
    m_noticeText->setObjectName(QStringLiteral("addKeyNoticeText"));
    noticeRow->addWidget(m_noticeText, 1);
    m_notice = notice;
    m_notice->hide();
    column->addWidget(m_notice);

    // This empty row keeps the place above the password tile. The probe may answer later, and
    // refresh() then puts the passkey tile or the note into it without disturbing the order.
    m_passkeyRow = new QWidget(this);
    auto* passkeyColumn = new QVBoxLayout(m_passkeyRow);
    passkeyColumn->setContentsMargins(0, 0, 0, 0);
    m_passkeyRow->hide();
    column->addWidget(m_passkeyRow);

    // The tile only opens and closes the form beneath it; the key itself is added by the ADD
    // PASSWORD button in that form.
    m_passwordTile = new RecoveryMethodTile(
        widgets::IconKind::At, tr("Password"), {}, [this] { togglePasswordForm(); }, this);
    m_passwordTile->setObjectName(QStringLiteral("passwordTile"));
    column->addWidget(m_passwordTile);

    QFrame* form = borderedBox(this, "passwordForm");
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(14, 14, 14, 14);
    formColumn->setSpacing(6);
    // Why the minimum: the sealed copy can be fetched and guessed at offline.
    formColumn->addWidget(wrapped(
        tr("Use at least 12 characters. The sealed copy of this system can be fetched from the "
           "recovery vault and guessed at offline, so a long password is what keeps it safe."),
        form, widgets::TextColorRole::Secondary, shell::TextRole::BodySmall));
    m_email = field(tr("Email"), form, formColumn, "recoveryEmail", false);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    formColumn->addWidget(m_email);
    m_emailError = errorLine(form, "emailError");
    formColumn->addWidget(m_emailError);
    m_password = field(tr("Password"), form, formColumn, "recoveryPassword", true);
    formColumn->addWidget(m_password);
    m_passwordError = errorLine(form, "passwordError");
    formColumn->addWidget(m_passwordError);
    m_hint = wrapped({}, form, widgets::TextColorRole::Tertiary, shell::TextRole::BodySmall);
    m_hint->setObjectName(QStringLiteral("passwordStrength"));
    m_hint->hide();
    formColumn->addWidget(m_hint);
    m_confirmation = field(tr("Confirm password"), form, formColumn, "recoveryConfirmation", true);
    formColumn->addWidget(m_confirmation);
    m_confirmationError = errorLine(form, "confirmationError");
    formColumn->addWidget(m_confirmationError);
    m_warning = wrapped(tr("This password is the only key to your data. There is no reset, and no "
                           "one — including us — can recover it. Forgetting it means this "
                           "system's data is gone for good."),
                        form, widgets::TextColorRole::Warning, shell::TextRole::BodySmall);
    m_warning->setObjectName(QStringLiteral("noResetWarning"));
    formColumn->addWidget(m_warning);
    m_ack = new QCheckBox(tr("I understand there is no password reset."), form);
    m_ack->setObjectName(QStringLiteral("noResetBox"));
    m_ack->setMinimumHeight(32);
    formColumn->addWidget(m_ack);
    m_formError = errorLine(form, "passwordFormError");
    formColumn->addWidget(m_formError);
    auto* addRow = new QHBoxLayout();
    m_add = new QPushButton(tr("ADD PASSWORD"), form);
    m_add->setObjectName(QStringLiteral("addPasswordButton"));
    m_add->setMinimumHeight(42);
    widgets::setButtonRole(m_add, widgets::ButtonRole::Filled);
    // The spinner sits in a layout on the button itself, so it stays centred there; refresh()
    // blanks the button's text while the spinner is shown.
    auto* addLayout = new QHBoxLayout(m_add);
    addLayout->setContentsMargins(0, 0, 0, 0);
    m_addSpinner = new widgets::SmallSpinner(18, m_add);
    addLayout->addWidget(m_addSpinner, 0, Qt::AlignCenter);
    m_addSpinner->hide();
    addRow->addWidget(m_add, 1);
    formColumn->addLayout(addRow);
    m_form = form;
    m_form->hide();
    column->addWidget(m_form);

    m_phraseTile = new RecoveryMethodTile(
        widgets::IconKind::Book, tr("Recovery phrase"), {}, [this] { addPhrase(); }, this);
    m_phraseTile->setObjectName(QStringLiteral("phraseTile"));
    column->addWidget(m_phraseTile);
    column->addStretch(1);

    // A refusal is about what was typed then: a change to its field takes it away.
    connect(m_email, &QLineEdit::textChanged, this,
            [this] { setFieldError(PasswordField::Email, {}); });
    connect(m_password, &QLineEdit::textChanged, this, [this] {
        setFieldError(PasswordField::Password, {});
        refresh();
    });
    connect(m_confirmation, &QLineEdit::textChanged, this,
            [this] { setFieldError(PasswordField::Confirmation, {}); });
    // The tick decides whether ADD PASSWORD is enabled while the warning is shown, so each change
    // has to pass through refresh().
    connect(m_ack, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(m_add, &QPushButton::clicked, this, [this] { addPassword(); });

    // These three stay at the end of the constructor, because refresh() uses the password and
    // phrase tiles, the fields and the labels without testing them for null.
    bindStatus();
    probePasskeys();
    refresh();
}

// Each PasswordField needs a case here: setFieldError uses the returned label without a null
// check, so a new field without a case would crash there.
QLabel* AddRecoveryKeyPanel::fieldError(PasswordField f) const {
    switch (f) {
        case PasswordField::Email:
            return m_emailError;
        case PasswordField::Password:
            return m_passwordError;
        case PasswordField::Confirmation:
            return m_confirmationError;
    }
    return nullptr;
}

// Call this again whenever m_address changes, as prepare() does, since the provider to watch is
// chosen by the address at the time of the call. The old binding is deleted first, otherwise
// changes at the address left behind would still trigger its callback.
void AddRecoveryKeyPanel::bindStatus() {
    // Follows the system at the panel's address, also after a move gave it a new one.
    delete m_statusBinding;
    m_statusBinding = new tambrel::ui::ProviderBinding(this, m_container);
    m_statusBinding->rebuildOn(
        [this] {
            m_status = m_container.read(recoveryStatusProvider(m_address));
            refresh();
        },
        recoveryStatusProvider(m_address));
}

void AddRecoveryKeyPanel::probePasskeys() {
    QPointer<AddRecoveryKeyPanel> self(this);
    // The lambda captures nothing and takes the pointer and the task as parameters. Parameters are
    // moved into the coroutine frame, while captures would stay in the closure object, which is
    // gone once probePasskeys() returns, when the coroutine may still be waiting.
    auto probe = [](QPointer<AddRecoveryKeyPanel> panel,
                    QCoro::Task<keys::PasskeyCapability> asking) -> QCoro::Task<void> {
        const keys::PasskeyCapability support = co_await std::move(asking);
        if (!panel) co_return;
        panel->m_support = support;
        panel->refresh();
    };
    startDetached(probe(self, m_actions.passkeySupport()), "recovery", "passkey probe");
}

void AddRecoveryKeyPanel::togglePasswordForm() {
    m_formOpen = !m_formOpen;
    refresh();
}

// Takes the route constant of the way being added, or none when idle. One value serves all three
// ways, so only one key can be in the making: the add methods return at once while it is set.
void AddRecoveryKeyPanel::setBusy(std::optional<std::string> kind) {
    m_busy = std::move(kind);
    refresh();
}

// Empty text hides the whole bordered box and not just the label, so setNotice({}) is how a new
// attempt clears the last message.
void AddRecoveryKeyPanel::setNotice(const QString& text) {
    m_noticeText->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

void AddRecoveryKeyPanel::setFormError(const QString& text) {
    m_formError->setText(text);
    m_formError->setVisible(!text.isEmpty());
}

// Empty text clears and hides the line. For the password field refresh() must follow, because the
// strength hint is shown only while this error is hidden.
void AddRecoveryKeyPanel::setFieldError(PasswordField f, const QString& text) {
    QLabel* label = fieldError(f);
    label->setText(text);
    label->setVisible(!text.isEmpty());
    if (f == PasswordField::Password) refresh();
}

// Brings the widgets in line with m_busy, m_formOpen, m_support, m_status, the tick and the typed
// password, so call it after changing one of them. It may run as often as needed: the passkey row
// is filled once, guarded by its two pointers, and the rest only sets properties.
void AddRecoveryKeyPanel::refresh() {
    const bool idle = !m_busy;
    // The passkey row: nothing until the probe answers, the note unless both flags hold.
    if (m_support && !m_passkeyTile && !m_passkeyNote) {
        if (m_support->passkeysSupported && m_support->prfSupported) {
            m_passkeyTile = new RecoveryMethodTile(
                widgets::IconKind::Fingerprint, tr("Passkey"), tr("RECOMMENDED"),
                [this] { addPasskey(); }, m_passkeyRow);
            m_passkeyTile->setObjectName(QStringLiteral("passkeyTile"));
            m_passkeyRow->layout()->addWidget(m_passkeyTile);
        } else {
            m_passkeyNote = new PasskeyUnavailableNote(*m_support, m_passkeyRow);
            m_passkeyRow->layout()->addWidget(m_passkeyNote);
        }
        m_passkeyRow->show();
    }
    if (m_passkeyTile) {
        // An empty optional is unequal to any string, so this is false when idle. While a password
        // is being added, the tile is disabled but not marked busy.
        m_passkeyTile->setBusy(m_busy == std::string(keys::kRoutePasskey));
        m_passkeyTile->setTileEnabled(idle);
    }
    m_passwordTile->setTileEnabled(idle);
    m_passwordTile->setExpanded(m_formOpen);
    m_phraseTile->setBusy(m_busy == std::string(keys::kRouteRecoveryPhrase));
    m_phraseTile->setTileEnabled(idle);

    m_form->setVisible(m_formOpen);
    // Narrower than m_busy: the form is locked only while its own values are being sent. During a
    // passkey or phrase attempt it stays editable, and addPassword() refuses the press itself.
    const bool adding = m_busy == std::string(keys::kRouteLoginPassword);
    m_email->setEnabled(!adding);
    m_password->setEnabled(!adding);
    m_confirmation->setEnabled(!adding);
    const QString hint = passwordStrengthHint(m_password->text());
    // isHidden() below tells whether the error line itself was hidden. isVisible() would also be
    // false while the whole form is closed, so it could not tell the two apart.
    m_hint->setText(hint);
    // A refusal of the password says it already; the hint comes back with the next change.
    m_hint->setVisible(!hint.isEmpty() && m_passwordError->isHidden());
    // With the status DeviceOnly the warning and its box appear and the tick becomes a condition:
    // unticked keeps ADD PASSWORD disabled, ticked enables it. With another status the box is
    // hidden and its state is ignored.
    const bool warn = m_status == RecoveryStatus::DeviceOnly;
    m_warning->setVisible(warn);
    m_ack->setVisible(warn);
    m_ack->setEnabled(!adding);
    m_add->setEnabled(!adding && (!warn || m_ack->isChecked()));
    m_add->setText(adding ? QString() : tr("ADD PASSWORD"));
    m_addSpinner->setVisible(adding);
}

void AddRecoveryKeyPanel::addPassword() {
    // isEnabled() alone would not do: the button can stay enabled while a passkey or phrase is
    // being added, and only m_busy stops a second attempt then. isEnabled() in turn covers the
    // missing tick.
    if (m_busy || !m_add->isEnabled()) return;
    for (PasswordField f :
         {PasswordField::Email, PasswordField::Password, PasswordField::Confirmation}) {
        setFieldError(f, {});
    }
    if (const auto problem =
            checkPasswordForm(m_email->text(), m_password->text(), m_confirmation->text())) {
        setFieldError(problem->field, problem->message);
        return;
    }
    // Setting busy and clearing the messages must come before startDetached. A QCoro task runs at
    // once up to its first suspension, so prepare() may already have failed and set its notice
    // when the call returns; clearing afterwards would erase it.
    setBusy(std::string(keys::kRouteLoginPassword));
    setFormError({});
    setNotice({});
    // The email is trimmed just as checkPasswordForm judged it; the password goes on as typed, in
    // UTF-8.
    startDetached(
        runPassword(m_email->text().trimmed().toStdString(), m_password->text().toStdString()),
        "recovery", "add password");
}

// Runs before each way of adding a key. True means m_address is ready for a new key, false that
// the caller must stop. Unless the panel is gone, the reason then already stands in the notice, so
// callers only clear the busy state. A failure of needsReroot other than RecoveryVaultUnreachable
// passes on to the caller's own handlers.
QCoro::Task<bool> AddRecoveryKeyPanel::prepare() {
    QPointer<AddRecoveryKeyPanel> self(this);
    // The copy lives in the coroutine frame and so stays valid through both awaited calls, even if
    // the panel is deleted during one.
    const willow::WillowAddress address = m_address;
    // A set that cannot be read would refuse the new key only after its envelopes had gone to
    // the vault: stop before anything is sent.
    if (const auto set = m_container.read(keys::credentialSetProvider(address)); set.hasError()) {
        logError("recovery", "credential set unreadable: " + failureText(set.error()));
        setNotice(
            tr("Couldn't read this system's recovery keys on this device, so no key was "
               "added. Close this, then try again from the recovery keys list."));
        co_return false;
    }
    bool move = false;
    try {
        move = co_await m_actions.needsReroot(address);
    } catch (const RecoveryVaultUnreachable&) {
        if (self) setNotice(translated(kVaultNotice));
        co_return false;
    }
    if (!self) co_return false;
    if (!move) co_return true;
    try {
        willow::WillowAddress moved = co_await m_actions.reroot(address);
        if (!self) co_return false;
        // From here on the system is worked with at the returned address. m_address has to be
        // replaced before bindStatus(), which reads it, and before the caller passes it to its add
        // callback.
        m_address = std::move(moved);
        bindStatus();
        co_return true;
    } catch (...) {
        const std::string why = failureText(std::current_exception());
        if (self) {
            setNotice(tr("This system could not be prepared for a recovery key: ") +
                      QString::fromStdString(why));
        }
        co_return false;
    }
}

// The texts are taken by value because the coroutine can outlive the call in addPassword() and the
// temporaries made there. credential stays empty on each failure, and the common end clears busy
// and emits only when it is set.
QCoro::Task<void> AddRecoveryKeyPanel::runPassword(std::string email, std::string password) {
    QPointer<AddRecoveryKeyPanel> self(this);
    std::optional<keys::Credential> credential;
    try {
        const bool ready = co_await prepare();
        // self is tested before ready: prepare() also answers false when the panel is gone, and
        // setBusy would then run on a deleted object.
        if (!self) co_return;
        if (!ready) {
            setBusy(std::nullopt);
            co_return;
        }
        credential =
            co_await m_actions.addPassword(std::move(email), std::move(password), m_address);
    } catch (const RootSeedLocked&) {
        if (!self) co_return;
        // The locked state concerns the system and not the form, so it goes to the notice; the
        // handlers below write to the form's own error line.
        setNotice(translated(kLockedNotice));
    } catch (const keys::VaultPutServerFailure& e) {
        // The vault answered, with a failure of its own: "could not be reached" would be untrue.
        if (!self) co_return;
        setFormError(tr("Could not add password: ") + e.message());
    } catch (const keys::VaultPutUnreachable&) {
        if (!self) co_return;
        setFormError(tr("Could not add password: ") + vaultOnlySentence(false));
    } catch (const keys::VaultPutFailure& e) {
        // Handlers are tried from top to bottom, so this general one stays below the two specific
        // vault failures; above them it could take their place and lose the more exact sentence.
        if (!self) co_return;
        setFormError(tr("Could not add password: ") + e.message());
    } catch (...) {
        const std::string why = failureText(std::current_exception());
        if (!self) co_return;
        setFormError(tr("Could not add password: ") + QString::fromStdString(why));
    }
    if (!self) co_return;
    setBusy(std::nullopt);
    // Emitted last, after the panel is idle again: the receiver may close the sheet, and nothing
    // here touches the panel afterwards.
    if (credential) emit added(*credential);
}

void AddRecoveryKeyPanel::addPasskey() {
    if (m_busy) return;
    // Busy is set and the notice cleared before the start for the same reason as in addPassword().
    setBusy(std::string(keys::kRoutePasskey));
    setNotice({});
    startDetached(runPasskey(), "recovery", "add passkey");
}

QCoro::Task<void> AddRecoveryKeyPanel::runPasskey() {
    QPointer<AddRecoveryKeyPanel> self(this);
    std::optional<keys::Credential> credential;
    try {
        const bool ready = co_await prepare();
        if (!self) co_return;
        if (!ready) {
            setBusy(std::nullopt);
            co_return;
        }
        // The passkey's label is the system's name in the registry, looked up after prepare() so
        // that m_address is current. A read without a value, a missing entry or a name of spaces
        // leaves it empty, and the first 8 hex digits of the namespace take its place: one that
        // begins 3fa9c1d27b gives 3fa9c1d2.
        std::string label;
        if (auto registry = m_container.read(systems::systemRegistryProvider)) {
            if (auto entry = registry->entryFor(m_address)) {
                label = QString::fromStdString(entry->name).trimmed().toStdString();
            }
        }
        if (label.empty()) label = m_address.namespace_hex().substr(0, 8);
        credential = co_await m_actions.addPasskey(m_address, std::move(label));
    } catch (const PasskeyPrfUnavailable&) {
        if (!self) co_return;
        setNotice(
            tr("Your passkey provider did not return an encryption key (PRF). Try another "
               "passkey provider, or use a password."));
        // Opens the password form as the other way the notice suggests. No refresh() is needed
        // here, since setBusy at the end of the method calls it.
        m_formOpen = true;
    } catch (const RootSeedLocked&) {
        if (!self) co_return;
        setNotice(translated(kLockedNotice));
    } catch (const RecoveryVaultUnreachable&) {
        if (!self) co_return;
        setNotice(translated(kVaultNotice));
    } catch (const keys::VaultPutServerFailure& e) {
        if (!self) co_return;
        setNotice(e.message());
    } catch (const keys::VaultPutUnreachable&) {
        if (!self) co_return;
        setNotice(vaultOnlySentence(true));
    } catch (const keys::VaultPutFailure& e) {
        if (!self) co_return;
        setNotice(e.message());
    } catch (const keys::PasskeyPlatformException& e) {
        if (!self) co_return;
        // The code CANCELED is passed over without a notice. The panel still leaves its busy state
        // below, and with credential empty no signal is sent.
        if (e.code() != "CANCELED") {
            setNotice(tr("Passkey not added: ") + QString::fromStdString(e.message()));
        }
    } catch (...) {
        if (!self) co_return;
        setNotice(
            tr("The recovery key could not be saved online. Check your connection and try "
               "again."));
    }
    if (!self) co_return;
    setBusy(std::nullopt);
    if (credential) emit added(*credential);
}

void AddRecoveryKeyPanel::addPhrase() {
    if (m_busy) return;
    setBusy(std::string(keys::kRouteRecoveryPhrase));
    setNotice({});
    startDetached(runPhrase(), "recovery", "add recovery phrase");
}

// Differs from the other two ways: once addPhrase has answered, the key exists, and the screen
// opened at the end shows the phrase and reports whether it was confirmed. Each handler returns by
// itself, because the code after them reads phrase, which is empty after a failure.
QCoro::Task<void> AddRecoveryKeyPanel::runPhrase() {
    QPointer<AddRecoveryKeyPanel> self(this);
    std::optional<AddedRecoveryPhrase> phrase;
    try {
        const bool ready = co_await prepare();
        if (!self) co_return;
        if (!ready) {
            setBusy(std::nullopt);
            co_return;
        }
        phrase = co_await m_actions.addPhrase(m_address);
    } catch (const RootSeedLocked&) {
        if (!self) co_return;
        setBusy(std::nullopt);
        setNotice(translated(kLockedNotice));
        co_return;
    } catch (const keys::VaultPutFailure& e) {
        // The vault answered and refused: nothing was added.
        if (!self) co_return;
        setBusy(std::nullopt);
        setNotice(e.message());
        co_return;
    } catch (...) {
        const std::string why = failureText(std::current_exception());
        // Logged before self is tested, so the failure is on record even when no panel is left to
        // show the notice.
        logError("recovery", "add recovery phrase: " + why);
        if (!self) co_return;
        setBusy(std::nullopt);
        setNotice(tr("The recovery phrase could not be made: ") + QString::fromStdString(why));
        co_return;
    }
    if (!self) co_return;
    setBusy(std::nullopt);
    // The callback gets its own copy and a guarded pointer, so it depends neither on this
    // coroutine's frame nor on the panel still being there when the screen closes.
    keys::Credential credential = phrase->credential;
    showRecoveryPhraseScreen(
        this, phrase->words, phrase->recoveryCode, phrase->kit,
        [self, credential](bool confirmed) {
            if (self) self->phraseScreenClosed(confirmed, credential);
        },
        m_files, phrase->uploaded);
    // The screen keeps only the figure of the code; the words live on in its grid alone.
    phrase->recoveryCode.wipe();
    // Must follow the call above, which still reads the words. Each string keeps its length and
    // has its characters replaced by nulls.
    for (std::string& word : phrase->words) std::fill(word.begin(), word.end(), '\0');
}

// The key was added before the phrase was shown, so confirming only announces it, while closing
// without confirming has to take it away again. No added signal is sent in that case, and the
// sheet stays open.
void AddRecoveryKeyPanel::phraseScreenClosed(bool confirmed, keys::Credential credential) {
    if (confirmed) {
        emit added(credential);
        return;
    }
    startDetached(removeUnconfirmed(std::move(credential)), "recovery",
                  "remove unconfirmed phrase");
}

// credential is taken by value, since phraseScreenClosed() can return before the removal is done.
// Success shows nothing. A failure reaches the user only while the panel exists, because the snack
// bar is shown on it.
QCoro::Task<void> AddRecoveryKeyPanel::removeUnconfirmed(keys::Credential credential) {
    QPointer<AddRecoveryKeyPanel> self(this);
    try {
        co_await m_actions.removePhrase(credential.id, m_address);
    } catch (const keys::VaultDeleteException&) {
        if (self) {
            widgets::showFailureSnackBar(this, tr("Couldn't remove this key from the server. Check "
                                                  "your connection and try again."));
        }
    } catch (...) {
        // The phrase nobody confirmed would stay among the system's keys unseen.
        logError("recovery", "remove unconfirmed phrase: " + failureText(std::current_exception()));
        if (self) {
            widgets::showFailureSnackBar(
                this, tr("Couldn't take back the recovery phrase you didn't confirm. It is still "
                         "listed among this system's recovery keys — remove it there."));
        }
    }
}

// ---- AddRecoveryKeySheet ------------------------------------------------------------------------

AddRecoveryKeySheet::AddRecoveryKeySheet(state::Container& container, willow::WillowAddress address,
                                         RecoveryKeyActions actions, KitFileActions files,
                                         QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("addRecoveryKeySheet"));
    widgets::applyThemeData(*this, widgets::currentThemeData());
    // The window has no frame and a transparent background. The sheet's own surface is drawn in
    // paintEvent, and what that leaves unpainted shows whatever lies behind.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 0);
    // A desktop sheet has no swipe or scrim tap to dismiss it: without this only Escape would.
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 0, 8, 0);
    bar->addStretch(1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("addRecoveryKeyClose"));
    m_close->setIcon(widgets::icon(widgets::IconKind::Close,
                                   widgets::toQColor(widgets::currentThemeLook().textPrimary), 22));
    m_close->setToolTip(tr("Cancel"));
    m_close->setAccessibleName(tr("Cancel"));
    widgets::setButtonRole(m_close, widgets::ButtonRole::Icon);
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    bar->addWidget(m_close);
    outer->addLayout(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the panel take the width of the sheet and scroll when its height, which grows as the
    // password form opens, exceeds the space.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { "
                       "background: transparent; }"));
    // Created without a parent because setWidget below takes ownership of it. The panel then lives
    // as long as the sheet, which showEvent relies on.
    m_panel = new AddRecoveryKeyPanel(container, std::move(address), std::move(actions),
                                      std::move(files));
    scroll->setWidget(m_panel);
    outer->addWidget(scroll);
    // m_result has to be set before accept(), which emits finished and so runs the handler that
    // passes the result on. The close button goes through reject and leaves m_result as it was.
    connect(m_panel, &AddRecoveryKeyPanel::added, this, [this](const keys::Credential& c) {
        m_result = c;
        accept();
    });
}

void AddRecoveryKeySheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kSheetRadius, widgets::currentThemeLook().background);
}

void AddRecoveryKeySheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A scroll area limits its own size hint, so the wanted height is worked out from the panel:
    // its hint, the close button's and 16 more. Hints of 600 and 30 give 646.
    widgets::placeAsBottomSheet(*this,
                                m_panel->sizeHint().height() + m_close->sizeHint().height() + 16);
}

// Opens the sheet and returns at once; the answer comes later through done, which may be empty.
// The returned pointer is good only until the sheet has closed, because the sheet then deletes
// itself. Without actions, the defaults for the container are used.
AddRecoveryKeySheet* showAddRecoveryKeySheet(
    QWidget* context, state::Container& container, willow::WillowAddress address,
    std::function<void(std::optional<keys::Credential>)> done,
    std::optional<RecoveryKeyActions> actions, KitFileActions files) {
    auto* sheet = new AddRecoveryKeySheet(
        container, std::move(address),
        actions ? std::move(*actions) : RecoveryKeyActions::defaults(container), std::move(files),
        context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted for accept and reject alike, so done is called on both. Qt defers the
    // deletion on close to the event loop, which leaves sheet valid inside this handler. The sheet
    // is also the connection's context, so the connection ends with it.
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, done = std::move(done)](int) {
        if (done) done(sheet->result());
    });
    sheet->open();
    return sheet;
}

}  // namespace tambrel::recovery::ui
