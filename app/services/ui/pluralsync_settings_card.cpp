/*
 * Shows a PluralSync connection and lets the user sign in, disconnect or pause pushing, through a
 * card, a modal sheet that holds the card, and a tile that opens the sheet. An operation writes to
 * the preferences and the keyring and then invalidates the providers; their bindings make the card
 * and the tile work out again what to show, so stored credentials decide between the connected
 * view and the sign-in form. The operations are detached coroutines that may outlive the card.
 * They therefore keep their own reference to the container, which must outlive them, and reach the
 * card through a QPointer after a wait.
 */
#include "services/ui/pluralsync_settings_card.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/api_client.h"
#include "core/net/socket_errors.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secret_buffer.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "import/integration_status.h"
#include "services/pluralsync/pluralsync_account.h"
#include "services/ui/wrapped_label.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/loading_screen.h"
#include "widgets/look.h"
#include "widgets/settings_switch_card.h"
#include "widgets/switch_toggle.h"

namespace tambrel::services::ui {

namespace {

constexpr std::string_view kTag = "PluralSync";
// The service's own colour: opaque #1ABC9C.
constexpr shell::Argb kPluralSyncAccent = 0xFF1ABC9C;

// Throws instead of returning null, so the callers need no check of their own. They call it inside
// their try blocks, where the error becomes a sentence on the card.
PreferenceStore& preferencesOf(state::Container& container) {
    PreferenceStore* prefs = container.read(preferenceStoreProvider);
    if (prefs == nullptr) throw StateError(QStringLiteral("the preferences are not open"));
    return *prefs;
}

// A refused write of a setting is a failure, not a silent loss.
void requireStored(PreferenceStore& prefs, bool stored) {
    if (!stored) {
        throw FileSystemError(QStringLiteral("the preferences file refused the PluralSync setting"),
                              prefs.path());
    }
}

// Reads what is there now without waiting; a provider with no data yet gives nullopt. Where T is
// itself optional the result has two levels: an empty outer value means "not loaded", an empty
// inner one means "loaded, but nothing stored".
template <typename T>
std::optional<T> loaded(state::Container& container, const state::AsyncProvider<T>& provider) {
    const auto value = container.read(provider);
    if (!value.hasData()) return std::nullopt;
    return value.value();
}

// Connected: a JWT is stored and a password too, or the JWT has not run out.
bool connectedFrom(state::Container& container, bool* expired) {
    const auto jwt = loaded(container, pluralSyncJwtProvider);
    const bool hasPassword = loaded(container, pluralSyncHasPasswordProvider).value_or(false);
    const Clock* clock = container.read(systems::clockProvider);
    // Both levels must hold a value: the JWT has loaded and one is stored. The line below relies
    // on this before it reads **jwt.
    const bool hasJwt = jwt && *jwt;
    // For example, a JWT that ran out a minute ago still counts as connected when a password is
    // stored. Without a password the same JWT gives connected = false and expired = true.
    const bool connected = hasJwt && (hasPassword || !jwtExpiresWithin(**jwt, clock->nowMs(), 0));
    // With no JWT at all this is false, so a signed-out user sees the plain form without the
    // notice about an expired sign-in.
    if (expired != nullptr) *expired = hasJwt && !connected;
    return connected;
}

// The visible label is a separate widget, so the same text is also set as the accessible name for
// screen readers. The parent owns the field.
QLineEdit* newField(QWidget* parent, const QString& name, const QString& label) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setAccessibleName(label);
    field->setMinimumHeight(40);
    widgets::setTextStyle(field, shell::TextRole::BodyMedium);
    return field;
}

QLabel* newFieldLabel(QWidget* parent, const QString& text) {
    QLabel* label =
        newWrappedLabel(parent, widgets::TextColorRole::Secondary, shell::TextRole::LabelMedium);
    label->setText(text);
    return label;
}

}  // namespace

// ---- Card
// -----------------------------------------------------------------------------------------

PluralSyncSettingsCard::PluralSyncSettingsCard(state::Container& container, QWidget* parent)
    : QFrame(parent), m_container(container) {
    setObjectName(QStringLiteral("pluralSyncSettingsCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto* cloud = new QLabel(this);
    cloud->setPixmap(
        widgets::lookIcon(widgets::IconKind::Cloud, &shell::ThemeLook::accent, 22).pixmap(22, 22));
    titleRow->addWidget(cloud);
    QLabel* title =
        newWrappedLabel(this, widgets::TextColorRole::Primary, shell::TextRole::TitleMedium);
    title->setObjectName(QStringLiteral("pluralSyncTitle"));
    title->setText(tr("PluralSync"));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    QLabel* about =
        newWrappedLabel(this, widgets::TextColorRole::Secondary, shell::TextRole::BodySmall);
    about->setText(
        tr("PluralSync is a hub that mirrors your front to whatever sync targets you "
           "have wired up on its dashboard, PluralKit, VRChat, Discord status, your "
           "own site. Turn on Sync from WebSocket there, then connect once and Tambrel "
           "will push every front change."));
    column->addWidget(about);

    // Stands in for both views until loadStored() has heard from the keyring.
    m_loading = new widgets::LoadingScreen(tr("Loading"), this);
    m_loading->setObjectName(QStringLiteral("pluralSyncLoading"));
    m_loading->setFixedHeight(72);
    column->addWidget(m_loading);

    // Connected.
    m_connectedView = new QWidget(this);
    m_connectedView->setObjectName(QStringLiteral("pluralSyncConnected"));
    auto* connectedColumn = new QVBoxLayout(m_connectedView);
    connectedColumn->setContentsMargins(0, 0, 0, 0);
    connectedColumn->setSpacing(8);
    auto* box = new QFrame(m_connectedView);
    widgets::setSurfaceRole(box, widgets::SurfaceRole::Raised);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 10, 12, 10);
    auto* check = new QLabel(box);
    check->setObjectName(QStringLiteral("pluralSyncConnectedMark"));
    check->setPixmap(
        widgets::lookIcon(widgets::IconKind::CheckCircleFilled, &shell::ThemeLook::accent, 22)
            .pixmap(22, 22));
    boxRow->addWidget(check);
    auto* boxText = new QVBoxLayout();
    boxText->setSpacing(2);
    QLabel* caption =
        newWrappedLabel(box, widgets::TextColorRole::Secondary, shell::TextRole::LabelSmall);
    caption->setText(tr("Connected"));
    boxText->addWidget(caption);
    m_connectedEmail = new QLabel(box);
    m_connectedEmail->setObjectName(QStringLiteral("pluralSyncConnectedEmail"));
    widgets::setTextStyle(m_connectedEmail, shell::TextRole::BodyMedium);
    widgets::setTextRole(m_connectedEmail, widgets::TextColorRole::Primary);
    m_connectedEmail->setMinimumWidth(40);
    // The Ignored policy keeps a long address from widening the card; elideEmail() cuts the text
    // to the room there is.
    m_connectedEmail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    boxText->addWidget(m_connectedEmail);
    boxRow->addLayout(boxText, 1);
    connectedColumn->addWidget(box);
    // The switch starts as off only for the moment; rebuild() sets it from the stored value.
    m_push = new widgets::SettingsSwitchCard(
        tr("Push front changes"), false, [this](bool on) { startDetachedTask(setPushEnabled(on)); },
        m_connectedView);
    m_push->setObjectName(QStringLiteral("pluralSyncPushSwitch"));
    m_push->toggle()->setAccessibleName(tr("Push front changes"));
    connectedColumn->addWidget(m_push);
    m_disconnect = new QPushButton(tr("Disconnect"), m_connectedView);
    m_disconnect->setObjectName(QStringLiteral("pluralSyncDisconnect"));
    widgets::setButtonRole(m_disconnect, widgets::ButtonRole::Text);
    // disconnect() here is this class's own coroutine, which hides QObject::disconnect.
    connect(m_disconnect, &QPushButton::clicked, this, [this] { startDetachedTask(disconnect()); });
    connectedColumn->addWidget(m_disconnect, 0, Qt::AlignLeft);
    column->addWidget(m_connectedView);

    // Signed out or expired.
    m_signInView = new QWidget(this);
    m_signInView->setObjectName(QStringLiteral("pluralSyncSignIn"));
    auto* form = new QVBoxLayout(m_signInView);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(6);
    m_expired =
        newWrappedLabel(m_signInView, widgets::TextColorRole::Primary, shell::TextRole::BodyMedium);
    m_expired->setObjectName(QStringLiteral("pluralSyncExpired"));
    m_expired->setText(
        tr("Your PluralSync sign-in has expired. Sign in again to keep pushing "
           "front changes."));
    form->addWidget(m_expired);
    form->addWidget(newFieldLabel(m_signInView, tr("Server host")));
    m_host = newField(m_signInView, QStringLiteral("pluralSyncHost"), tr("Server host"));
    // The placeholder is the host that signIn() falls back to when the field is left empty.
    m_host->setPlaceholderText(toQString(defaultPluralSyncHost()));
    m_host->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    form->addWidget(m_host);
    form->addWidget(newFieldLabel(m_signInView, tr("Email")));
    m_email = newField(m_signInView, QStringLiteral("pluralSyncEmail"), tr("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    form->addWidget(m_email);
    form->addWidget(newFieldLabel(m_signInView, tr("Password")));
    m_password = newField(m_signInView, QStringLiteral("pluralSyncPassword"), tr("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                                    Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase);
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        // Enter in the password field does not pass through the button, so disabling the button is
        // not enough. Without this check a second sign-in could start while one is running.
        if (m_status.kind != PluralSyncCardStatus::Kind::Busy) startDetachedTask(signIn());
    });
    form->addWidget(m_password);
    m_signIn = new QPushButton(tr("Sign in"), m_signInView);
    m_signIn->setObjectName(QStringLiteral("pluralSyncSignInButton"));
    m_signIn->setIcon(
        widgets::lookIcon(widgets::IconKind::Link, &shell::ThemeLook::background, 18));
    m_signIn->setMinimumHeight(44);
    widgets::setButtonRole(m_signIn, widgets::ButtonRole::Filled);
    connect(m_signIn, &QPushButton::clicked, this, [this] { startDetachedTask(signIn()); });
    form->addSpacing(6);
    form->addWidget(m_signIn);
    m_register = newWrappedLabel(m_signInView, widgets::TextColorRole::Secondary,
                                 shell::TextRole::BodySmall);
    m_register->setObjectName(QStringLiteral("pluralSyncRegister"));
    form->addWidget(m_register);
    // The registration line names the typed host, so it is renewed at each edit. rebuild() also
    // touches widgets created further down, such as m_error, so the host text must not be set
    // before the constructor has made them.
    connect(m_host, &QLineEdit::textChanged, this, [this] { rebuild(); });
    column->addWidget(m_signInView);

    // Sits outside both views, so a failed disconnect or switch change can be shown while
    // connected, and a failed sign-in while signed out.
    m_error = newWrappedLabel(this, widgets::TextColorRole::Danger, shell::TextRole::BodySmall);
    m_error->setObjectName(QStringLiteral("pluralSyncError"));
    column->addWidget(m_error);
    column->addStretch(1);

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, pluralSyncEnabledProvider, pluralSyncEmailProvider,
                       pluralSyncJwtProvider, pluralSyncHasPasswordProvider);
    // Credentials that arrive from another device change what is stored under the open card.
    binding->watch(pluralSyncHostProvider, [this](const state::AsyncValue<std::string>& host) {
        if (host.hasData()) followStored(m_host, m_storedHost, toQString(host.value()));
    });
    binding->watch(pluralSyncEmailProvider,
                   [this](const state::AsyncValue<std::optional<std::string>>& email) {
                       if (!email.hasData()) return;
                       // A missing address counts as empty text, so removing the stored email
                       // elsewhere empties the field too.
                       followStored(m_email, m_storedEmail,
                                    toQString(email.value().value_or(std::string())));
                   });
    // Both calls come last because they use the widgets and bindings made above. The first shows
    // the starting state, and the second reads the stored values that end it.
    rebuild();
    startDetachedTask(loadStored());
}

// The first stored value is the start's, which loadStored puts in the field; a later different
// one replaces the field's text, except while the card loads or signs in itself.
void PluralSyncSettingsCard::followStored(QLineEdit* field, std::optional<QString>& last,
                                          const QString& stored) {
    using Kind = PluralSyncCardStatus::Kind;
    const bool changed = last && *last != stored;
    // Remembered even while the card is busy, so a value written by the card's own sign-in is not
    // taken later for a change from another device.
    last = stored;
    if (changed && m_status.kind != Kind::Loading && m_status.kind != Kind::Busy) {
        field->setText(stored);
    }
}

void PluralSyncSettingsCard::startDetachedTask(QCoro::Task<void> task) {
    startDetached(std::move(task), "PluralSync", "card operation");
}

// The status changes through here so that the widgets are rebuilt with it and cannot lag behind.
void PluralSyncSettingsCard::setStatus(PluralSyncCardStatus status) {
    m_status = std::move(status);
    rebuild();
}

// Gives each busy operation its own number. If one holds 7 and a later one gets 8, the first finds
// after its wait that the token no longer matches and leaves the card to the second.
uint64_t PluralSyncSettingsCard::startBusy() {
    const uint64_t token = m_nextToken++;
    setStatus({PluralSyncCardStatus::Kind::Busy, token, {}});
    return token;
}

// Derives the visible state anew from the providers and m_status, so it can be called at any time
// and as often as needed. It does not write to the input fields, so text being typed survives a
// provider change.
void PluralSyncSettingsCard::rebuild() {
    using Kind = PluralSyncCardStatus::Kind;
    const bool loading = m_status.kind == Kind::Loading;
    const bool busy = m_status.kind == Kind::Busy;
    bool expired = false;
    m_connected = connectedFrom(m_container, &expired);
    m_loading->setVisible(loading);
    // Exactly one of the loading screen, the connected view and the sign-in form is shown: loading
    // wins, and after that the stored credentials decide.
    m_connectedView->setVisible(!loading && m_connected);
    m_signInView->setVisible(!loading && !m_connected);
    m_expired->setVisible(expired);

    const auto email = loaded(m_container, pluralSyncEmailProvider);
    // The dash stands for an address that has not loaded or is not stored.
    const QString shown = email && *email ? toQString(**email) : QStringLiteral("-");
    // The full address is kept because the label holds only the shortened text, from which a wider
    // card could not restore it.
    m_shownEmail = shown;
    m_connectedEmail->setToolTip(shown);
    elideEmail();
    // Takes the stored value rather than the last click, which is how a switch whose change was
    // not saved goes back.
    m_push->setValue(loaded(m_container, pluralSyncEnabledProvider).value_or(false));
    m_push->setEnabled(!busy);
    m_disconnect->setEnabled(!busy);

    m_signIn->setEnabled(!busy);
    m_signIn->setText(busy ? tr("Signing in…") : tr("Sign in"));
    // The text is normalised before it is shown, so the address follows the cleaned host; if
    // nothing is left, the default host is named.
    const std::string typed = normalizePluralSyncHost(m_host->text().toStdString());
    m_register->setText(tr("Don't have an account? Register at https://%1")
                            .arg(toQString(typed.empty() ? defaultPluralSyncHost() : typed)));

    const bool failed = !loading && m_status.kind == Kind::Error;
    m_error->setVisible(failed);
    // Clears the text as well, so an old failure does not linger in the hidden label.
    m_error->setText(failed ? toQString(m_status.message) : QString());
}

void PluralSyncSettingsCard::elideEmail() {
    // The room beside the check icon in the box: the card's width less its margins and icon.
    const int room = std::max(40, width() - 96);
    m_connectedEmail->setText(
        m_connectedEmail->fontMetrics().elidedText(m_shownEmail, Qt::ElideRight, room));
}

void PluralSyncSettingsCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The cut depends on the width, so it is made again from the full address at each resize.
    elideEmail();
}

// Waits for the four stored values one after another. A failure skips the rest and keeps what was
// read: if the email cannot be read, the host is still filled in, the email stays empty and the
// card leaves its loading state all the same.
QCoro::Task<void> PluralSyncSettingsCard::loadStored() {
    QPointer<PluralSyncSettingsCard> self(this);
    // Taken before the first wait, because the card may be gone when the coroutine resumes and
    // m_container with it.
    state::Container& container = m_container;
    std::string host;
    std::optional<std::string> email;
    try {
        auto hosting = container.future(pluralSyncHostProvider);
        host = co_await std::move(hosting);
        auto emailing = container.future(pluralSyncEmailProvider);
        email = co_await std::move(emailing);
        // Whether the card shows the connection or the sign-in form rests on the sign-in kept in
        // the keyring, which may take a while to answer (or ask to be unlocked): until it has,
        // the card shows neither.
        auto jwting = container.future(pluralSyncJwtProvider);
        (void)co_await std::move(jwting);
        auto passwording = container.future(pluralSyncHasPasswordProvider);
        (void)co_await std::move(passwording);
    } catch (...) {
        log(kTag, "stored settings unreadable: " + errorMessage(std::current_exception()));
    }
    // Stops if the card was destroyed, or if something else has already moved it out of loading,
    // so that newer state is not overwritten.
    if (!self || self->m_status.kind != PluralSyncCardStatus::Kind::Loading) co_return;
    // The fields are filled while the card still counts as loading, so the form appears complete
    // instead of filling in before the user's eyes.
    self->m_host->setText(toQString(host));
    self->m_email->setText(toQString(email.value_or("")));
    self->setStatus({PluralSyncCardStatus::Kind::Idle, 0, {}});
}

// Checks the input, logs in and stores the result, in that order. The fields are read before the
// first wait, so edits made during the request do not change what is sent or stored.
QCoro::Task<void> PluralSyncSettingsCard::signIn() {
    using Kind = PluralSyncCardStatus::Kind;
    const std::string email = QString(m_email->text()).trimmed().toStdString();
    // Unlike the email and the host, the password is not trimmed, since spaces can be part of it.
    std::string password = m_password->text().toStdString();
    std::string host = m_host->text().trimmed().toStdString();
    if (host.empty()) host = defaultPluralSyncHost();
    // These checks come before the card turns busy, so bad input ends with a message and no
    // request is made.
    if (email.empty() || password.empty()) {
        setStatus({Kind::Error, 0, tr("Email and password required.").toStdString()});
        co_return;
    }
    // Only a host name with an optional port goes into the address.
    if (const auto problem = pluralSyncHostProblem(host)) {
        setStatus({Kind::Error, 0, *problem});
        co_return;
    }
    const uint64_t token = startBusy();
    QPointer<PluralSyncSettingsCard> self(this);
    state::Container& container = m_container;
    // True only while the card exists and still shows this very operation. It has to be asked
    // again after a wait, as the answer can change during one.
    const auto current = [&self, token] {
        return self && self->m_status.kind == Kind::Busy && self->m_status.token == token;
    };
    ClosingApiClient<PluralSyncClient> client(
        std::make_unique<PluralSyncClient>(host, makeHttpClient(container)));
    std::optional<std::string> failure;
    try {
        // The login comes before the writes: when the server refuses or cannot be reached, the
        // exception skips them and the stored settings stay as they were.
        auto login = client.client->login(email, password);
        const std::string jwt = co_await std::move(login);
        PreferenceStore& prefs = preferencesOf(container);
        auto storingHost = prefs.setString(std::string(kPluralSyncHostKey), host);
        requireStored(prefs, co_await std::move(storingHost));
        auto storingEmail = prefs.setString(std::string(kPluralSyncEmailKey), email);
        requireStored(prefs, co_await std::move(storingEmail));
        auto enabling = prefs.setBool(std::string(kPluralSyncEnabledKey), true);
        requireStored(prefs, co_await std::move(enabling));
        // The secrets follow the three settings. If a setting is refused, requireStored() throws
        // before the new JWT is written, so the card does not turn to connected because of it.
        auto storingJwt = pluralsync_store::writeSecret(container, kPluralSyncJwtKey, jwt);
        co_await std::move(storingJwt);
        auto storingPassword =
            pluralsync_store::writeSecret(container, kPluralSyncPasswordKey, password);
        co_await std::move(storingPassword);
        pluralsync_store::noteSecretsChanged(container);
        // Runs only once both secrets are stored. The providers read again, and the bindings bring
        // up the connected view.
        invalidatePluralSyncProviders(container);
        // Cleared only on success, so that after a failure the user can correct the password or
        // try again without typing it in full.
        if (current()) self->m_password->clear();
    } catch (const PluralSyncError& e) {
        // The message is the server's own answer body: logged, never shown.
        log(kTag, std::string("sign-in failed: ") + e.what());
        failure = signInRefusalSentence(e.code()).toStdString();
    } catch (const ConnectionRefusedError& e) {
        // Reached the address, where nothing answers: not a dropped connection.
        log(kTag, std::string("sign-in failed: ") + e.what());
        failure = tr("Couldn't sign you in — PluralSync could not be reached at that address, so "
                     "nothing was changed. Check the server address, or try again once the server "
                     "is running.")
                      .toStdString();
    } catch (const HostNotFoundError& e) {
        log(kTag, std::string("sign-in failed: ") + e.what());
        failure = tr("Couldn't sign you in — the server address could not be found, so nothing "
                     "was changed. Check the address for typing mistakes and that this device is "
                     "online.")
                      .toStdString();
    } catch (...) {
        // Held in a variable because both the log line and the sentence for the user are made from
        // the same exception.
        const std::exception_ptr error = std::current_exception();
        log(kTag, "sign-in failed: " + errorMessage(error));
        failure = shell::friendlyErrorSentence(error, tr("sign you in").toStdString());
    }
    // Comes before the check on the card, so closing the card during the request does not skip it.
    wipeString(password);
    if (!current()) co_return;
    if (failure) {
        self->setStatus({Kind::Error, 0, *failure});
    } else {
        // Idle only says that no operation is running; it is the stored JWT that makes the rebuild
        // choose the connected view.
        self->setStatus({Kind::Idle, 0, {}});
    }
}

// Turns the error code into a sentence for the user, from exact codes to a prefix to a general
// answer. A code that is not known here, even an empty one, gets the last sentence.
QString PluralSyncSettingsCard::signInRefusalSentence(const std::string& code) {
    if (code == "invalid_credentials") return tr("Wrong email or password.");
    if (code == "bad_response") {
        return tr(
            "Couldn't sign you in — the server's answer isn't one Tambrel can read, so "
            "nothing was changed. Check that the server host is a PluralSync server.");
    }
    // Matches the whole family of 5xx answers: "http_503" gets this sentence, while "http_404"
    // falls through to the one below.
    if (code.starts_with("http_5")) {
        return tr(
            "Couldn't sign you in — PluralSync had a problem on its side, so nothing was "
            "changed. Try again in a few minutes.");
    }
    return tr(
        "Couldn't sign you in — the server turned the sign-in down, so nothing was "
        "changed. Check the server host and try again.");
}

// Removes what signIn() stored, except the host, which stays for the next sign-in. An exception
// skips the remaining removals, and its sentence is shown at the end.
QCoro::Task<void> PluralSyncSettingsCard::disconnect() {
    using Kind = PluralSyncCardStatus::Kind;
    const uint64_t token = startBusy();
    QPointer<PluralSyncSettingsCard> self(this);
    state::Container& container = m_container;
    std::optional<std::string> failure;
    try {
        PreferenceStore& prefs = preferencesOf(container);
        // Pushing is switched off first, so if removing a secret fails later, the setting is
        // already off.
        auto disabling = prefs.setBool(std::string(kPluralSyncEnabledKey), false);
        (void)co_await std::move(disabling);
        auto forgetting = prefs.remove(std::string(kPluralSyncEmailKey));
        (void)co_await std::move(forgetting);
        auto removingJwt = pluralsync_store::removeSecret(container, kPluralSyncJwtKey);
        co_await std::move(removingJwt);
        auto removingPassword = pluralsync_store::removeSecret(container, kPluralSyncPasswordKey);
        co_await std::move(removingPassword);
    } catch (...) {
        log(kTag, "disconnect incomplete: " + errorMessage(std::current_exception()));
        failure = shell::friendlyErrorSentence(std::current_exception(),
                                               tr("disconnect PluralSync").toStdString());
    }
    // Outside the try block, so the disconnect is noted even when a removal failed.
    auto noting = importing::noteIntegrationDisconnect(
        container, std::string(kPluralSyncIntegration), std::nullopt);
    co_await std::move(noting);
    // Comes before the check on the card because other widgets, such as the tile, read the same
    // providers and must update even if the card has closed.
    invalidatePluralSyncProviders(container);
    if (!self || self->m_status.kind != Kind::Busy || self->m_status.token != token) co_return;
    // followStored() leaves the fields alone while the card is busy, so the address is cleared
    // here.
    self->m_email->clear();
    self->setStatus(failure ? PluralSyncCardStatus{Kind::Error, 0, *failure}
                            : PluralSyncCardStatus{Kind::Idle, 0, {}});
}

// Stores the switch without making the card busy, so it takes no token. It only needs to know
// whether the card still exists when it has a failure to report.
QCoro::Task<void> PluralSyncSettingsCard::setPushEnabled(bool on) {
    QPointer<PluralSyncSettingsCard> self(this);
    state::Container& container = m_container;
    std::optional<std::string> failure;
    try {
        PreferenceStore& prefs = preferencesOf(container);
        auto storing = prefs.setBool(std::string(kPluralSyncEnabledKey), on);
        requireStored(prefs, co_await std::move(storing));
    } catch (...) {
        log(kTag, "push switch not stored: " + errorMessage(std::current_exception()));
        failure = shell::friendlyErrorSentence(std::current_exception(),
                                               tr("save this setting").toStdString());
    }
    // Invalidated after a failure too: reading the stored value again is what puts the switch back
    // to its old position.
    container.invalidate(pluralSyncEnabledProvider);
    container.invalidate(pluralSyncReadyProvider);
    // Never silent: the switch goes back and the line says why.
    if (failure && self) self->setStatus({PluralSyncCardStatus::Kind::Error, 0, *failure});
}

// ---- Sheet
// ----------------------------------------------------------------------------------------

PluralSyncSheet::PluralSyncSheet(state::Container& container, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("pluralSyncSheet"));
    setModal(true);
    // Together with the frameless window this leaves the dialog with no background of its own;
    // paintEvent() draws the sheet behind the card.
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(tr("PluralSync"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 16, 12, 12);
    m_card = new PluralSyncSettingsCard(container, this);
    column->addWidget(m_card);
}

void PluralSyncSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, 16, widgets::currentThemeLook().surface);
}

void PluralSyncSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Done at each show rather than once in the constructor, when the dialog is not yet on screen.
    widgets::placeAsBottomSheet(*this, 320);
}

// ---- Tile
// -----------------------------------------------------------------------------------------

PluralSyncTile::PluralSyncTile(state::Container& container, bool enabled, QWidget* parent)
    : QWidget(parent), m_container(container), m_enabled(enabled) {
    setObjectName(QStringLiteral("pluralSyncTile"));
    // Created without a parent because it is handed to m_surface below, once its contents are in
    // place.
    m_face = new QWidget();
    auto* row = new QHBoxLayout(m_face);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    m_badge = new QLabel(QStringLiteral("PS!"), m_face);
    m_badge->setObjectName(QStringLiteral("pluralSyncBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setFixedSize(32, 32);
    widgets::setTextStyle(m_badge, shell::TextRole::LabelMedium, -1, QFont::Bold);
    row->addWidget(m_badge);
    m_name = new QLabel(tr("PluralSync"), m_face);
    m_name->setObjectName(QStringLiteral("pluralSyncTileName"));
    m_name->setWordWrap(true);
    // Leaves room for two lines: with a line spacing of 17 the limit is 36. A longer translated
    // name wraps once and does not make the tile taller.
    m_name->setMaximumHeight(m_name->fontMetrics().lineSpacing() * 2 + 2);
    widgets::setTextRole(m_name, widgets::TextColorRole::Primary);
    row->addWidget(m_name, 1);
    m_mark = new QLabel(m_face);
    m_mark->setObjectName(QStringLiteral("pluralSyncTileMark"));
    m_mark->setPixmap(
        widgets::icon(widgets::IconKind::Check, widgets::toQColor(kPluralSyncAccent), 16)
            .pixmap(16, 16));
    row->addWidget(m_mark);
    m_surface = new widgets::LabeledTapSurface(
        tr("PluralSync"), m_face, [this] { tap(); }, this);
    m_surface->setRadius(10);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_surface);

    m_look = new QVariantAnimation(this);
    m_look->setDuration(kLookChangeMs);
    m_look->setStartValue(0.0);
    m_look->setEndValue(1.0);
    connect(m_look, &QVariantAnimation::valueChanged, this, [this] { update(); });

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // These are the two providers connectedFrom() reads for its answer; the email and the push
    // switch do not change how the tile looks.
    binding->rebuildOn([this] { refresh(); }, pluralSyncJwtProvider, pluralSyncHasPasswordProvider);
    // The badge's colours are written out in a style sheet, so they do not follow a change of look
    // unless refresh() runs again.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { refresh(); });
    refresh();
}

void PluralSyncTile::setTileEnabled(bool enabled) {
    m_enabled = enabled;
    refresh();
}

// Brings the whole tile in line with the stored credentials, the current look and m_enabled. The
// other methods only change their input and call this.
void PluralSyncTile::refresh() {
    // The accent on its faint tint; on light looks a deeper shade of it, so the text stays
    // readable.
    const QString ink = widgets::currentThemeLook().isDark() ? QStringLiteral("#1ABC9C")
                                                             : QStringLiteral("#0A5C4C");
    // The background is the service's accent in decimal, 0x1A, 0xBC and 0x9C being 26, 188 and
    // 156, with an alpha of 40 out of 255.
    m_badge->setStyleSheet(QStringLiteral("color: %1; background: rgba(26,188,156,40); "
                                          "border-radius: 6px;")
                               .arg(ink));
    // The tile makes no difference between signed out and expired, so it does not ask for the
    // second answer.
    const bool connected = connectedFrom(m_container, nullptr);
    const bool changed = connected != m_connected;
    m_connected = connected;
    m_mark->setVisible(connected);
    QFont font = m_name->font();
    font.setWeight(connected ? QFont::DemiBold : QFont::Normal);
    m_name->setFont(font);
    m_surface->setActive(m_enabled);
    m_face->setEnabled(m_enabled);
    if (changed) m_look->start();
    update();
}

void PluralSyncTile::tap() {
    if (!m_enabled) return;
    // The sheet belongs to the tile's top-level window, not to the tile, so it is placed against
    // the whole window.
    QWidget* host = window();
    m_sheet = new PluralSyncSheet(m_container, host);
    // Each tap builds a new sheet, and closing it destroys the sheet along with its card. A
    // sign-in still under way notices this through its QPointer.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, unlike exec(), so no nested event loop runs inside the tap handler.
    m_sheet->open();
}

void PluralSyncTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QColor fill = widgets::toQColor(look.surfaceHigh);
    QColor border = widgets::toQColor(look.border);
    if (m_connected) {
        fill = widgets::toQColor(kPluralSyncAccent);
        // 36 out of 255 is about 14 % opacity, so the accent only tints the tile and its text
        // stays legible.
        fill.setAlpha(36);
        border = widgets::toQColor(kPluralSyncAccent);
    }
    if (!m_enabled) {
        // Halves the opacity that is already set instead of fixing a value, so a disabled tile
        // that is connected still differs from one that is not: its tint drops from about 14 % to
        // 7 %.
        fill.setAlphaF(fill.alphaF() * 0.5);
        border.setAlphaF(border.alphaF() * 0.5);
    }
    painter.setPen(QPen(border, m_connected ? 1.5 : 1.0));
    painter.setBrush(fill);
    // The inset is half of the thicker 1.5 pen, as a stroke is centred on its path. On a tile 100
    // wide the path runs from 0.75 to 99.25, and the connected border reaches exactly from 0 to
    // 100 without being clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
}

}  // namespace tambrel::services::ui
