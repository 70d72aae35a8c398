/*
 * Shows and manages the user's Discord link: a card with the account and its connect and
 * disconnect actions, a small chip that sums up the link, a dialog that holds the card, and two
 * overrides that lend the sign-in to the member screens. Card and chip load once, when first
 * shown, through coroutines that collect results in locals, check that the widget still exists,
 * and only then update fields and repaint. The sign-in store comes from discordOAuthStoreProvider
 * and is null on a device without secure storage, so each user of it handles that case. After a
 * sign-in the connected and needs-reconnect providers are invalidated so that they are read
 * afresh.
 */
#include "services/ui/discord_account_card.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/json.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/net/uri.h"
#include "core/secure_storage/secure_storage.h"
#include "core/text.h"
#include "members/ui/member_edit_screen.h"
#include "online/integration_secret_ledger.h"
#include "online/integration_secrets.h"
#include "online/integration_token_keys.h"
#include "services/discord/discord_cdn.h"
#include "services/discord/discord_oauth.h"
#include "services/discord/discord_presence.h"
#include "services/ui/discord_presence_settings_card.h"
#include "services/ui/wrapped_label.h"
#include "shell/friendly_error.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/dialog_done.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::services::ui {
namespace {

constexpr std::string_view kTag = "DiscordAccountCard";
constexpr int kAvatarSize = 36;
const QColor kDiscordBlue(0x58, 0x65, 0xF2);

// The Discord mark's place: a rounded square in Discord blue holding a white chat mark.
QLabel* newDiscordMark(QWidget* parent, int size) {
    auto* mark = new QLabel(parent);
    mark->setObjectName(QStringLiteral("discordMark"));
    // The pixmap is allocated in device pixels but painted in logical ones. At size 28 and ratio 2
    // it holds 56 x 56 pixels, while the painter still works in a 28 x 28 square.
    const qreal dpr = parent->devicePixelRatioF();
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDiscordBlue);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 4.0, size / 4.0);
    // Whole-number arithmetic: size 28 gives an inner icon of 18, placed at (28 - 18) / 2 = 5 from
    // each edge.
    const int inner = size * 2 / 3;
    painter.drawPixmap((size - inner) / 2, (size - inner) / 2,
                       widgets::iconPixmap(widgets::IconKind::Chat, Qt::white, inner, dpr));
    // Painting has to end before the pixmap is shared with the label.
    painter.end();
    mark->setPixmap(pixmap);
    mark->setFixedSize(size, size);
    return mark;
}

// Cuts an image to a circle of `size` logical units, sharp at the given pixel ratio. Parts outside
// the circle stay transparent.
QPixmap circular(const QImage& image, int size, qreal dpr) {
    QPixmap out(QSize(size, size) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, size, size));
    painter.setClipPath(clip);
    // Cover-fitted: the shorter side fills the circle.
    const QImage scaled = image.scaled(QSize(size, size) * dpr, Qt::KeepAspectRatioByExpanding,
                                       Qt::SmoothTransformation);
    // How far the scaled image overhangs on each side, in logical units. A 200 x 100 picture at
    // size 36 scales to 72 x 36, so the corner is (18, 0) and drawing from x = -18 centres it. At
    // ratio 2 the pixels double, and dividing by dpr gives the same result.
    const QPointF corner((scaled.width() / dpr - size) / 2.0, (scaled.height() / dpr - size) / 2.0);
    painter.drawImage(QRectF(-corner.x(), -corner.y(), scaled.width() / dpr, scaled.height() / dpr),
                      scaled);
    return out;
}

// The parameters are taken by value so that they live in the coroutine's own frame while the
// request is pending. The shared pointer likewise keeps the client alive until the answer is in.
QCoro::Task<HttpResponse> getWithBearer(std::shared_ptr<HttpClient> http, std::string url,
                                        std::string token) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    auto sending = http->send(std::move(request));
    HttpResponse response = co_await std::move(sending);
    co_return response;
}

// Nobody awaits this task for its result, so every failure ends here as a log line. It keeps only
// a reference to the container, which must outlive it.
QCoro::Task<void> clearPresenceQuietly(state::Container& container) {
    try {
        auto clearing = clearDiscordPresenceIfRunning(container);
        co_await std::move(clearing);
    } catch (...) {
        log(LogLevel::Info, kTag,
            "presence not cleared: " + describeException(std::current_exception()));
    }
}

}  // namespace

// ---- DiscordAccountCard ------------------------------------------------------------------------

DiscordAccountCard::DiscordAccountCard(state::Container& container, QWidget* parent)
    : QFrame(parent), m_container(container) {
    // All parts for all states are built here once; render() later only shows, hides and relabels
    // them. That keeps the layout order fixed whatever state the card is in.
    setObjectName(QStringLiteral("discordAccountCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);

    auto* heading = new QHBoxLayout();
    heading->setSpacing(10);
    heading->addWidget(newDiscordMark(this, 28));
    auto* title =
        newWrappedLabel(this, widgets::TextColorRole::Primary, shell::TextRole::TitleMedium);
    title->setObjectName(QStringLiteral("discordAccountTitle"));
    title->setText(tr("Discord avatar refresh"));
    heading->addWidget(title, 1);
    column->addLayout(heading);
    auto* explanation =
        newWrappedLabel(this, widgets::TextColorRole::Secondary, shell::TextRole::BodyMedium);
    explanation->setText(
        tr("Any image links copied from Discord stop loading after roughly a day. Connecting your "
           "Discord account lets Tambrel refresh those URLs in the background so avatars keep "
           "showing up."));
    column->addWidget(explanation);

    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("discordAccountLoading"));
    auto* loadingRow = new QHBoxLayout(m_loading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(m_loading);
    // An empty range makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    spinner->setAccessibleName(tr("Loading Discord account"));
    loadingRow->addWidget(spinner);
    auto* loadingText =
        newWrappedLabel(m_loading, widgets::TextColorRole::Secondary, shell::TextRole::BodySmall);
    loadingText->setText(tr("Loading Discord account"));
    loadingRow->addWidget(loadingText, 1);
    column->addWidget(m_loading);

    m_reconnectText =
        newWrappedLabel(this, widgets::TextColorRole::Warning, shell::TextRole::BodyMedium);
    m_reconnectText->setObjectName(QStringLiteral("discordReconnectText"));
    m_reconnectText->setText(tr("Discord needs you to sign in again on this device."));
    column->addWidget(m_reconnectText);
    // Both link buttons come from here without a text, since render() sets their wording according
    // to m_busy. Both start the same connectDiscord(); only the label given to the detached task
    // differs.
    const auto linkButton = [this](const char* name) {
        auto* button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setIcon(
            widgets::lookIcon(widgets::IconKind::Link, &shell::ThemeLook::background, 18));
        button->setMinimumHeight(40);
        widgets::setButtonRole(button, widgets::ButtonRole::Filled);
        return button;
    };
    m_reconnect = linkButton("discordReconnectButton");
    connect(m_reconnect, &QPushButton::clicked, this,
            [this] { startDetached(connectDiscord(), std::string(kTag), "reconnect"); });
    column->addWidget(m_reconnect, 0, Qt::AlignLeft);
    m_connect = linkButton("discordConnectButton");
    connect(m_connect, &QPushButton::clicked, this,
            [this] { startDetached(connectDiscord(), std::string(kTag), "connect"); });
    column->addWidget(m_connect, 0, Qt::AlignLeft);

    m_account = new QWidget(this);
    m_account->setObjectName(QStringLiteral("discordAccountRow"));
    auto* accountRow = new QHBoxLayout(m_account);
    accountRow->setContentsMargins(0, 0, 0, 0);
    accountRow->setSpacing(12);
    m_avatar = new QLabel(m_account);
    m_avatar->setObjectName(QStringLiteral("discordAvatar"));
    // Fixed, so the row does not shift when the placeholder gives way to the fetched picture.
    m_avatar->setFixedSize(kAvatarSize, kAvatarSize);
    accountRow->addWidget(m_avatar);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    auto* connected =
        newWrappedLabel(m_account, widgets::TextColorRole::Secondary, shell::TextRole::BodySmall);
    connected->setText(tr("Connected"));
    names->addWidget(connected);
    m_name =
        newWrappedLabel(m_account, widgets::TextColorRole::Primary, shell::TextRole::BodyLarge);
    m_name->setObjectName(QStringLiteral("discordUsername"));
    widgets::setTextStyle(m_name, shell::TextRole::BodyLarge, -1, 600);
    names->addWidget(m_name);
    accountRow->addLayout(names, 1);
    column->addWidget(m_account);
    m_disconnect = new QPushButton(tr("Disconnect"), this);
    m_disconnect->setObjectName(QStringLiteral("discordDisconnectButton"));
    m_disconnect->setIcon(
        widgets::lookIcon(widgets::IconKind::LinkOff, &shell::ThemeLook::accent, 18));
    widgets::setButtonRole(m_disconnect, widgets::ButtonRole::Outlined);
    connect(m_disconnect, &QPushButton::clicked, this,
            [this] { startDetached(disconnectDiscord(), std::string(kTag), "disconnect"); });
    column->addWidget(m_disconnect, 0, Qt::AlignLeft);
    m_presence = new DiscordPresenceSettingsCard(container, this);
    column->addWidget(m_presence);

    m_unavailable =
        newWrappedLabel(this, widgets::TextColorRole::Secondary, shell::TextRole::BodyMedium);
    m_unavailable->setObjectName(QStringLiteral("discordAccountUnavailable"));
    column->addWidget(m_unavailable);

    m_error = newWrappedLabel(this, widgets::TextColorRole::Danger, shell::TextRole::BodySmall);
    m_error->setObjectName(QStringLiteral("discordAccountError"));
    column->addWidget(m_error);
    column->addStretch(1);
    // Last on purpose: the placeholder needs m_avatar, and render() touches every part created
    // above.
    setAvatarFallback();
    render();
}

void DiscordAccountCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // A widget is shown again whenever its window or tab comes back. Only the first time loads the
    // profile; after that reload() must be called.
    if (m_started) return;
    m_started = true;
    reload();
}

void DiscordAccountCard::reload() {
    startDetached(loadProfile(), std::string(kTag), "profile load");
}

// Derives the whole display from the fields, so callers change the fields first and then call
// this. Until m_loaded is set only the loading row shows, plus an error if there is one.
void DiscordAccountCard::render() {
    const bool reconnect = m_loaded && !m_profile && m_needsReconnect;
    const bool unavailable = m_loaded && !m_profile && m_unavailableText.has_value();
    // Connect is offered only when neither other reason applies. Loaded without a profile, with no
    // reconnect needed but an unavailable text set, the card shows that text and no button.
    const bool connect = m_loaded && !m_profile && !m_needsReconnect && !unavailable;
    m_unavailable->setVisible(unavailable);
    m_unavailable->setText(unavailable ? *m_unavailableText : QString());
    m_loading->setVisible(!m_loaded);
    m_reconnectText->setVisible(reconnect);
    m_reconnect->setVisible(reconnect);
    m_connect->setVisible(connect);
    m_account->setVisible(m_profile.has_value());
    m_disconnect->setVisible(m_profile.has_value());
    m_presence->setVisible(m_profile.has_value());
    const QString opening = tr("Opening Discord…");
    m_reconnect->setText(m_busy ? opening : tr("Reconnect"));
    m_connect->setText(m_busy ? opening : tr("Connect Discord"));
    // Disabled buttons match the m_busy checks at the top of the connect and disconnect
    // coroutines, so a running action cannot be started twice from here.
    m_reconnect->setEnabled(!m_busy);
    m_connect->setEnabled(!m_busy);
    m_disconnect->setEnabled(!m_busy);
    // Without a profile the old name stays in the label, which does no harm because its row is
    // hidden.
    if (m_profile) m_name->setText(QStringLiteral("@") + toQString(m_profile->username));
    // The error line is independent of the other states and can stand below a connected account as
    // well as below a connect button.
    m_error->setVisible(m_errorText.has_value());
    m_error->setText(m_errorText ? toQString(*m_errorText) : QString());
}

void DiscordAccountCard::setAvatarFallback() {
    const qreal dpr = devicePixelRatioF();
    QPixmap pixmap(QSize(kAvatarSize, kAvatarSize) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Colours come from the look current at the time of the call; a later theme change shows only
    // when this runs again.
    painter.setBrush(widgets::toQColor(widgets::currentThemeLook().accent));
    painter.drawEllipse(QRectF(0, 0, kAvatarSize, kAvatarSize));
    // A 22-unit icon in the 36-unit disc leaves (36 - 22) / 2 = 7 on each side.
    const int inner = 22;
    painter.drawPixmap(
        (kAvatarSize - inner) / 2, (kAvatarSize - inner) / 2,
        widgets::iconPixmap(widgets::IconKind::People,
                            widgets::toQColor(widgets::currentThemeLook().background), inner, dpr));
    painter.end();
    m_avatar->setPixmap(pixmap);
    // Stays true until loadAvatar puts a real picture in the label.
    m_avatarFallback = true;
}

// Asks the store for a link, then Discord for the user record, and publishes the outcome in one go
// at the end. Nothing is written to the card before the last check of `self`, because the card may
// be destroyed during any of the waits.
QCoro::Task<void> DiscordAccountCard::loadProfile() {
    QPointer<DiscordAccountCard> self(this);
    // Copied out of the member while the card surely exists, so the code after a wait can use the
    // container even if the card is gone.
    state::Container& container = m_container;
    const std::shared_ptr<DiscordOAuthStore> store = container.read(discordOAuthStoreProvider);
    std::optional<DiscordProfile> profile;
    std::optional<std::string> error;
    std::optional<QString> unavailable;
    try {
        bool linked = false;
        if (store) {
            auto asking = store->hasTokens();
            linked = co_await std::move(asking);
        }
        // Nothing to press that could work: the card says why instead of offering it.
        if (!store) {
            unavailable =
                tr("This device has no keyring Tambrel can keep a Discord sign-in in, so "
                   "Discord can't be connected here and avatars copied from Discord "
                   "won't be refreshed.");
        } else if (!linked && container.read(discordWebSettingsProvider).clientId.empty()) {
            unavailable =
                tr("This copy of Tambrel has no Discord sign-in set up, so Discord can't "
                   "be connected and avatars copied from Discord won't be refreshed.");
        }
        if (linked) {
            // May throw DiscordOAuthNeedsReconnect, which the handler below swallows without an
            // error text. What the card then shows depends on the needs-reconnect provider read
            // further down.
            auto tokening = store->validAccessToken();
            const std::string token = co_await std::move(tokening);
            std::shared_ptr<HttpClient> http = makeHttpClient(container);
            auto getting = getWithBearer(http, store->webBase() + "/api/v10/users/@me", token);
            const HttpResponse response = co_await std::move(getting);
            // Any other status is turned into an exception so that it takes the same path as a
            // network failure: a log line and one friendly sentence.
            if (response.status != 200) {
                throw StateError(toQString("discord users/@me " + std::to_string(response.status)));
            }
            const Json user = parseJson(response.body);
            if (!user.is_object()) throw FormatError("the Discord user record is not an object");
            const std::string name = discordDisplayName(user).value_or("discord user");
            // The name is stored before `profile` is filled. If the write fails, the card
            // therefore shows the error and no profile, although Discord had answered.
            auto writing =
                store->storage().write(std::string(online::kDiscordUsernameKey), name,
                                       SecureAccess{SecureAccessClass::AfterFirstUnlock, false});
            co_await std::move(writing);
            // An id that is missing or not a string becomes an empty one. The account is still
            // shown, but the check at the end then skips the avatar, whose address needs the id.
            DiscordProfile loaded{name,
                                  user.value("id", Json()).is_string()
                                      ? user["id"].get<std::string>()
                                      : std::string(),
                                  std::nullopt};
            // A user without a picture has null here; null and an empty string both leave
            // avatarHash unset, so no request is made for it.
            if (const auto it = user.find("avatar");
                it != user.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                loaded.avatarHash = it->get<std::string>();
            }
            profile = std::move(loaded);
        }
    } catch (const DiscordOAuthNeedsReconnect&) {
        // The reconnect prompt says enough.
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        log(LogLevel::Warning, kTag, "profile not loaded: " + describeException(failure));
        error = shell::friendlyErrorSentence(failure, "load your Discord profile");
    }
    bool needsReconnect = false;
    // In a try of its own, so a provider that throws only costs the reconnect prompt and not the
    // rest of the result.
    try {
        needsReconnect = container.read(online::integrationNeedsReconnectProvider("discord"));
    } catch (...) {
        needsReconnect = false;
    }
    // From here on members are written, so this check has to come after the last wait above.
    if (!self) co_return;
    m_profile = profile;
    m_loaded = true;
    m_needsReconnect = needsReconnect;
    m_errorText = error;
    m_unavailableText = unavailable;
    // Puts the placeholder back before the new picture is fetched, so a former account's picture
    // never stands beside the new name.
    setAvatarFallback();
    render();
    emit stateChanged();
    // The card is already complete at this point; the picture is an extra that follows with its
    // own stateChanged.
    if (profile && profile->avatarHash && !profile->id.empty()) {
        auto loading = loadAvatar(*profile);
        co_await std::move(loading);
    }
}

// Fetches the picture and swaps it in only if it still belongs to the shown account. A failure of
// any kind leaves the placeholder and shows no error to the user.
QCoro::Task<void> DiscordAccountCard::loadAvatar(DiscordProfile profile) {
    QPointer<DiscordAccountCard> self(this);
    const DiscordWebSettings settings = m_container.read(discordWebSettingsProvider);
    std::shared_ptr<HttpClient> http = makeHttpClient(m_container);
    std::optional<QImage> image;
    try {
        HttpRequest request;
        // Id and hash come from a web answer, so both are encoded before they enter the path: id
        // 42 and hash ab give "/avatars/42/ab.png?size=128". The 128 pixels cover the 36-unit
        // circle up to a pixel ratio of about 3.5.
        request.url = settings.avatarBase + "/avatars/" + percentEncode(profile.id) + "/" +
                      percentEncode(*profile.avatarHash) + ".png?size=128";
        auto sending = http->send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        if (response.status == 200) {
            // Bytes that are not a readable image give a null QImage, which is treated like a
            // failed request.
            QImage decoded = QImage::fromData(QByteArray::fromStdString(response.body));
            if (!decoded.isNull()) image = std::move(decoded);
        }
    } catch (...) {
        log(LogLevel::Warning, kTag,
            "avatar not loaded: " + describeException(std::current_exception()));
    }
    // The user may have disconnected or changed accounts while the picture was on its way.
    // Comparing the hash with the current profile drops a late answer.
    if (!self || !m_profile || m_profile->avatarHash != profile.avatarHash) co_return;
    if (!image) co_return;  // the fallback stays
    m_avatar->setPixmap(circular(*image, kAvatarSize, devicePixelRatioF()));
    m_avatarFallback = false;
    emit stateChanged();
}

// Signs in, then reloads the profile while m_busy still holds the buttons. Cancelling is not an
// error: signedIn stays false, no text is set, and the card returns to what it showed before.
QCoro::Task<void> DiscordAccountCard::connectDiscord() {
    if (m_busy) co_return;
    QPointer<DiscordAccountCard> self(this);
    state::Container& container = m_container;
    // Set before the first wait, so a second click handled meanwhile stops at the check above.
    m_busy = true;
    m_errorText.reset();
    render();
    std::optional<std::string> error;
    bool signedIn = false;
    try {
        const std::shared_ptr<DiscordOAuthStore> store = container.read(discordOAuthStoreProvider);
        // Goes to the general handler below, so the user gets a sentence instead of a button that
        // does nothing.
        if (!store) throw StateError(QStringLiteral("this device has no secure storage"));
        auto signing = store->signIn();
        co_await std::move(signing);
        signedIn = true;
    } catch (const DiscordOAuthCanceled&) {
    } catch (const DiscordOAuthFailed& e) {
        log(LogLevel::Warning, kTag, "sign-in failed: " + e.message());
        error = e.sentence();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        log(LogLevel::Warning, kTag, "sign-in failed: " + describeException(failure));
        error = shell::friendlyErrorSentence(failure, "sign you in");
    }
    if (signedIn) {
        // Done even if the card has been closed meanwhile, since the sign-in stands either way.
        // This is why the local `container` is used and not the member.
        container.invalidate(discordConnectedProvider);
        container.invalidate(online::integrationNeedsReconnectProvider("discord"));
        if (self) {
            auto loading = loadProfile();
            co_await std::move(loading);
        }
    }
    // Checked again because loadProfile() waits too, and the card may have gone in that time.
    if (!self) co_return;
    m_busy = false;
    // Assigned only when set: after a successful sign-in, loadProfile() may have put its own error
    // in m_errorText, and copying an empty `error` over it would lose it.
    if (error) m_errorText = error;
    render();
    emit stateChanged();
}

// Asks first, then undoes the link step by step. A step that throws skips the ones after it, and
// m_profile is cleared only after all of them, so a failed disconnect leaves the account on the
// card with an error below it.
QCoro::Task<void> DiscordAccountCard::disconnectDiscord() {
    if (m_busy) co_return;
    QPointer<DiscordAccountCard> self(this);
    state::Container& container = m_container;
    widgets::DeleteQuestion question{QStringLiteral("discordDisconnectQuestion"),
                                     tr("Disconnect Discord?"),
                                     tr("Discord-hosted images may stop working until you "
                                        "reconnect."),
                                     tr("Cancel"), tr("Disconnect")};
    auto asking = widgets::askBeforeDelete(this, std::move(question));
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return;
    m_busy = true;
    render();
    std::optional<std::string> error;
    try {
        auto switching = setDiscordPresenceEnabled(container, false);
        co_await std::move(switching);
        // Discord may not be running: what it shows is cleared when it can be, never waited on.
        startDetached(clearPresenceQuietly(container), std::string(kTag), "presence clear");
        if (const auto store = container.read(discordOAuthStoreProvider)) {
            auto signingOut = store->signOut();
            co_await std::move(signingOut);
        }
        if (const auto secrets = container.read(online::integrationSecretsProvider)) {
            auto noting = secrets->ledger.noteDisconnect("discord", std::nullopt);
            co_await std::move(noting);
        }
        // Addresses refreshed through the old link are dropped from the cache along with it.
        if (const auto urls = container.read(discordAttachmentUrlsProvider)) urls->clearCache();
        container.invalidate(discordConnectedProvider);
        if (self) {
            m_profile.reset();
            m_errorText.reset();
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logError("discord", "disconnect failed: " + describeException(failure));
        error = shell::friendlyErrorSentence(failure, "disconnect Discord");
    }
    // Only the card's own fields depend on this; the steps above ran through `container` and need
    // no card.
    if (!self) co_return;
    m_busy = false;
    if (error) m_errorText = error;
    render();
    emit stateChanged();
}

// ---- DiscordChip -----------------------------------------------------------------------------

DiscordChip::DiscordChip(state::Container& container, QWidget* parent)
    : QPushButton(parent), m_container(container) {
    setObjectName(QStringLiteral("discordChip"));
    setText(tr("Discord"));
    setAccessibleName(text());
    setMinimumHeight(40);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    QLabel* mark = newDiscordMark(this, 28);
    // Without this the child labels would take the clicks meant for the button beneath them. The
    // name and the check mark need it for the same reason.
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(mark);
    m_name = new QLabel(text(), this);
    m_name->setObjectName(QStringLiteral("discordChipName"));
    m_name->setWordWrap(true);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Room for two wrapped lines and a little slack, so a long name cannot stretch the tile
    // further.
    m_name->setMaximumHeight(m_name->fontMetrics().lineSpacing() * 2 + 2);
    widgets::setTextRole(m_name, widgets::TextColorRole::Primary);
    row->addWidget(m_name, 1);
    m_check = new QLabel(this);
    m_check->setObjectName(QStringLiteral("discordChipCheck"));
    m_check->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_check->setPixmap(widgets::icon(widgets::IconKind::Check, kDiscordBlue, 16).pixmap(16, 16));
    m_check->hide();
    row->addWidget(m_check);
    // The tile's tint and border move over to the new state rather than jump.
    m_look = new QVariantAnimation(this);
    m_look->setDuration(kLookChangeMs);
    m_look->setStartValue(0.0);
    m_look->setEndValue(1.0);
    connect(m_look, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // Stays disabled until load() has finished once, so the card cannot be opened before the link
    // state is known.
    setEnabled(false);
    connect(this, &QPushButton::clicked, this,
            [this] { startDetached(openCard(), std::string(kTag), "account sheet"); });
    // Needs the name and check labels, so it comes after both are made.
    showLink();
}

// Taken from the layout, because the visible content is the child labels; the button's own hint
// knows nothing of the mark, the wrapping or the check.
QSize DiscordChip::sizeHint() const {
    QSize hint = layout()->sizeHint();
    hint.setHeight(std::max(hint.height(), minimumHeight()));
    return hint;
}

QSize DiscordChip::minimumSizeHint() const {
    QSize hint = layout()->minimumSize();
    hint.setHeight(std::max(hint.height(), minimumHeight()));
    return hint;
}

// Paints only the tile and never calls the base class, so the button's own text is not drawn. The
// words on screen come from m_name, which showLink() keeps equal to text().
void DiscordChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QColor linkedFill = kDiscordBlue;
    linkedFill.setAlphaF(0.15);
    QColor linkedBorder = kDiscordBlue;
    linkedBorder.setAlphaF(0.55);
    const QColor plainFill = widgets::toQColor(look.surfaceHigh);
    const QColor plainBorder = widgets::toQColor(look.border);
    // Moves each channel, alpha included, the fraction t of the way: from alpha 0.15 to 1.0 at t =
    // 0.5 gives 0.575.
    const auto mix = [](const QColor& from, const QColor& to, double t) {
        return QColor::fromRgbF(
            static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t),
            static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
    };
    // When no change is running the tile must show its final look. An animation that was never
    // started reports its start value 0, which would paint the opposite state after the first
    // load.
    const double t =
        m_look->state() == QAbstractAnimation::Running ? m_look->currentValue().toDouble() : 1.0;
    // m_linked already holds the new state here, so the mix starts from the look of the other one.
    const QColor fill = m_linked ? mix(plainFill, linkedFill, t) : mix(linkedFill, plainFill, t);
    const QColor border =
        m_linked ? mix(plainBorder, linkedBorder, t) : mix(linkedBorder, plainBorder, t);
    // The pen is centred on the outline, half a unit to each side. The half-unit inset below keeps
    // the border inside the widget.
    painter.setPen(QPen(border, 1.0));
    painter.setBrush(fill);
    // The keyboard focus is shown by the window's focus ring around the tile.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// Carries m_linked, m_loaded and text() over to the child labels, so it must run after each change
// of these.
void DiscordChip::showLink() {
    m_name->setText(text());
    QFont font = m_name->font();
    font.setWeight(m_linked ? QFont::DemiBold : QFont::Normal);
    m_name->setFont(font);
    m_check->setVisible(m_linked);
    // Not known yet: the plain tile, dimmed.
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    // The dimming effect is created once and found again through graphicsEffect(). Setting a null
    // effect also deletes the old one, so no pointer to it is kept.
    if (!m_loaded && dim == nullptr) {
        dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.55);
        setGraphicsEffect(dim);
    } else if (m_loaded && dim != nullptr) {
        setGraphicsEffect(nullptr);
    }
    // A bolder name and a visible check mark change the size hint, so the surrounding layout has
    // to measure the tile again.
    updateGeometry();
    update();
}

void DiscordChip::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    if (m_started) return;
    m_started = true;
    reload();
}

void DiscordChip::reload() { startDetached(load(), std::string(kTag), "chip load"); }

// Reads only stored data through the store and makes no profile request of its own. A failure is
// logged and not shown; the chip still becomes usable.
QCoro::Task<void> DiscordChip::load() {
    QPointer<DiscordChip> self(this);
    const std::shared_ptr<DiscordOAuthStore> store = m_container.read(discordOAuthStoreProvider);
    bool linked = false;
    std::optional<std::string> name;
    if (store) {
        try {
            auto asking = store->hasTokens();
            linked = co_await std::move(asking);
            // If only the name cannot be read, `linked` is already true, so the chip shows the
            // connected look with the plain word "Discord".
            if (linked) {
                auto reading = store->readDiscordUsername();
                name = co_await std::move(reading);
            }
        } catch (...) {
            log(LogLevel::Warning, kTag,
                "link not read: " + describeException(std::current_exception()));
        }
    }
    if (!self) co_return;
    // The first reading shows at once; a later change (after the card closed) moves over.
    if (m_loaded && linked != m_linked) m_look->start();
    // Assigned only after the comparison above, which needs the old value to tell whether the look
    // has to move.
    m_linked = linked;
    m_loaded = true;
    // A linked account with the stored name ash reads "Discord · @ash".
    setText(linked && name ? tr("Discord · @%1").arg(toQString(*name)) : tr("Discord"));
    setAccessibleName(text());
    showLink();
    setEnabled(true);
    emit loadedChanged();
}

// Opens the account sheet, waits until it is closed and then reads the link again, since the user
// may have connected or disconnected in it. A sheet already open is left alone.
QCoro::Task<void> DiscordChip::openCard() {
    if (!m_loaded || m_sheet != nullptr) co_return;
    QPointer<DiscordChip> self(this);
    auto showing = showDiscordAccountSheet(this, m_container, &m_sheet);
    co_await std::move(showing);
    if (!self) co_return;
    // The dialog deletes itself on close, so the pointer must not be kept; clearing it also allows
    // the next opening.
    m_sheet = nullptr;
    reload();
}

QCoro::Task<void> showDiscordAccountSheet(QWidget* parent, state::Container& container,
                                          QDialog** open) {
    // Guarded because the dialog can vanish in two ways: it deletes itself on close, and it goes
    // with its parent.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("discordAccountSheet"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(DiscordAccountCard::tr("Discord"));
    widgets::setSurfaceRole(dialog, widgets::SurfaceRole::Dialog);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(12, 12, 12, 12);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Made without a parent because setWidget() hands it to the scroll area, which then owns it.
    scroll->setWidget(new DiscordAccountCard(container));
    column->addWidget(scroll, 1);
    auto* close = new QPushButton(DiscordAccountCard::tr("Close"), dialog);
    close->setObjectName(QStringLiteral("discordAccountClose"));
    widgets::setButtonRole(close, widgets::ButtonRole::Text);
    QObject::connect(close, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    dialog->resize(520, 640);
    // Written before the wait, while the caller's variable certainly exists. It is not touched
    // afterwards, because the caller may be gone by then; clearing it is the caller's task.
    if (open != nullptr) *open = dialog.data();
    // open() returns at once, so the event loop carries on and the waiting is done by the awaited
    // DialogDone below.
    dialog->open();
    widgets::DialogDone done{dialog};
    co_await done;
}

// Gives the member screens a way to ask whether Discord is linked. Without secure storage the
// answer is simply no.
state::Override discordSignInCheckOverride() {
    return members::ui::discordSignInCheckProvider.overrideWith([](state::Ref& ref) {
        // The function outlives this call, so it keeps the container's address and not the `ref`.
        // The container must outlive the function.
        state::Container* container = &ref.container();
        return members::ui::DiscordSignInCheck([container]() -> QCoro::Task<bool> {
            const auto store = container->read(discordOAuthStoreProvider);
            if (!store) co_return false;
            auto asking = store->hasTokens();
            co_return co_await std::move(asking);
        });
    });
}

// Gives the member screens the same sign-in as the card, but with the result handed back instead
// of shown. There are three outcomes: signedIn true; signedIn false with an errorText after a
// failure; and signedIn false without a text when the user cancelled.
state::Override discordSignInOverride() {
    return members::ui::discordSignInProvider.overrideWith([](state::Ref& ref) {
        state::Container* container = &ref.container();
        return members::ui::DiscordSignIn(
            [container]() -> QCoro::Task<members::ui::DiscordSignInOutcome> {
                members::ui::DiscordSignInOutcome outcome;
                try {
                    const std::shared_ptr<DiscordOAuthStore> store =
                        container->read(discordOAuthStoreProvider);
                    if (!store)
                        throw StateError(QStringLiteral("this device has no secure storage"));
                    auto signing = store->signIn();
                    co_await std::move(signing);
                    outcome.signedIn = true;
                } catch (const DiscordOAuthCanceled&) {
                } catch (const DiscordOAuthFailed& e) {
                    log(LogLevel::Warning, kTag, "sign-in failed: " + e.message());
                    outcome.errorText = toQString(e.sentence());
                } catch (...) {
                    const std::exception_ptr failure = std::current_exception();
                    log(LogLevel::Warning, kTag, "sign-in failed: " + describeException(failure));
                    outcome.errorText =
                        toQString(shell::friendlyErrorSentence(failure, "sign you in"));
                }
                // The same two invalidations as in connectDiscord(), so a sign-in from a member
                // screen also reaches whatever watches these providers.
                if (outcome.signedIn) {
                    container->invalidate(discordConnectedProvider);
                    container->invalidate(online::integrationNeedsReconnectProvider("discord"));
                }
                co_return outcome;
            });
    });
}

}  // namespace tambrel::services::ui
