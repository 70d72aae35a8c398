/*
 * Shows a shared profile in two stages: a prompt, and after the user presses its button, the
 * fetched snapshot. The constructor checks the link, binding supplies the container and decides
 * how the link's host is treated, and an open runs as a detached coroutine. Each of these steps
 * stores its result in members and then redraws the whole body from them, so the widgets hold no
 * state of their own. A container must be bound before an open can fetch.
 */
#include "sharing/ui/public_link_viewer_page.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtGui/QShowEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "sharing/public_share_links.h"
#include "systems/clock_provider.h"
#include "widgets/banner_avatar_header.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::sharing::ui {

namespace {

constexpr std::string_view kLogTag = "PublicLinkViewer";
constexpr int kAvatarSize = 112;

QLabel* wrapped(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// Treats a missing key, a value that is not a string and an empty string alike, so callers have
// one case to handle and never show an empty line.
std::optional<QString> textAt(const Json& snapshot, const char* key) {
    const auto it = snapshot.find(key);
    if (it == snapshot.end() || !it->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Gives nothing both when the snapshot had no picture and when Qt cannot read the bytes, so a
// damaged image ends in the same fallback as a missing one.
std::optional<QPixmap> pixmapOf(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    QPixmap pixmap;
    if (!pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                             static_cast<uint>(bytes->size()))) {
        return std::nullopt;
    }
    return pixmap;
}

QString expiryText(const Json& snapshot) {
    const auto at = parseIsoDateTimeMicros(snapshot.value("expiresAt", std::string()));
    if (!at) return {};
    // Qt wants milliseconds, so the microseconds are divided by 1000: 1,767,326,645,006,000
    // becomes 1,767,326,645,006. The result is shown in the user's own time zone and locale.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(*at / 1000).toLocalTime();
    return QLocale().toString(local, QLocale::LongFormat);
}

}  // namespace

PublicLinkViewerPage::PublicLinkViewerPage(PublicLinkArgs args, QWidget* parent)
    : QWidget(parent), m_args(std::move(args)) {
    setObjectName(QStringLiteral("publicLinkViewerPage"));
    // A bad link does not stop the page from being built. m_target stays empty, and runOpen()
    // tells the user about it when the button is pressed.
    try {
        m_target = checkPublicLink(m_args);
    } catch (const Error& error) {
        log(kLogTag, std::string("link refused: ") + error.what());
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_body = new QWidget(scroll);
    auto* bodyColumn = new QVBoxLayout(m_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    // The layout is already on m_body at this point; Qt does not show a scroll area's widget if
    // its layout is added later.
    scroll->setWidget(m_body);
    column->addWidget(scroll, 1);
    rebuild();
}

// A page made by the route has no container yet, and by the time it is shown it can look one up
// through its parents. An earlier bind() is respected, and a lookup that finds nothing is tried
// again at the next show.
void PublicLinkViewerPage::showEvent(QShowEvent* event) {
    if (m_container == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) bind(*container);
    }
    QWidget::showEvent(event);
}

// Keeps only a pointer, so the container must outlive the page's use of it.
void PublicLinkViewerPage::bind(state::Container& container) {
    m_container = &container;
    if (m_target) {
        std::set<std::string> trusted;
        bool developer = false;
        // If a setting cannot be read, the host is still classified, using what was read so far:
        // an empty allow-list or developer mode off. A failure therefore never adds to the hosts
        // that are trusted.
        try {
            trusted = container.read(publicLinkTrustedHostsProvider);
            developer = container.read(wizmodeUnlockedProvider);
        } catch (const std::exception& error) {
            log(kLogTag, std::string("host policy unreadable: ") + error.what());
        }
        m_host = classifyPublicLinkHost(m_target->host, trusted, developer);
    }
    rebuild();
}

void PublicLinkViewerPage::rebuild() {
    auto* column = static_cast<QVBoxLayout*>(m_body->layout());
    // The old widgets must outlast this call, because a rebuild can be started by a click on the
    // open button, which is among them. Deleting it on the spot would destroy the sender in the
    // middle of its own signal.
    widgets::clearLayoutLater(column);
    // Cleared first, because the build methods set only the pointers for widgets they create.
    // Otherwise a profile view would leave these pointing at widgets about to be deleted.
    m_open = nullptr;
    m_error = nullptr;
    m_hostNotice = nullptr;

    const bool member = m_snapshot && m_snapshot->value("kind", std::string()) == "member";
    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("publicLinkBar"));
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    auto* back = new QToolButton();
    back->setObjectName(QStringLiteral("publicLinkBack"));
    // The icon differs between a member and the rest, but the button leads home in both cases.
    back->setIcon(widgets::lookIcon(member ? widgets::IconKind::Close : widgets::IconKind::Back,
                                    &shell::ThemeLook::textSecondary, 20));
    back->setIconSize(QSize(20, 20));
    back->setToolTip(tr("Return to your deck"));
    back->setAccessibleName(tr("Return to your deck"));
    widgets::setButtonRole(back, widgets::ButtonRole::Icon);
    connect(back, &QToolButton::clicked, this, [this] { widgets::goHome(this); });
    barRow->addWidget(back);
    auto* title = new QLabel(tr("SHARED PROFILE"));
    widgets::setTextRole(title, widgets::TextColorRole::Accent);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, 16, -1, 3);
    barRow->addWidget(title, 1);
    column->addWidget(bar);

    auto* content = new QWidget();
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(20, 20, 20, 20);
    inner->setSpacing(12);
    if (m_snapshot) {
        buildProfile(*inner);
    } else {
        buildPrompt(*inner);
    }
    inner->addStretch(1);
    column->addWidget(content, 1);
}

void PublicLinkViewerPage::buildPrompt(QVBoxLayout& column) {
    auto* lead = wrapped(tr("Public link · Read-only"));
    widgets::setTextRole(lead, widgets::TextColorRole::Secondary);
    column.addWidget(lead);
    column.addWidget(wrapped(
        tr("Open this encrypted profile in Tambrel. Your own systems stay as they are.")));
    // Only a host classed as Shown is named here. A refused one gets no notice, and its message
    // comes after the button is pressed.
    if (m_target && m_host == PublicLinkHost::Shown) {
        m_hostNotice = wrapped(tr("This link is read from %1, which is not a Tambrel server. "
                                  "Open it only if you trust the person who sent it.")
                                   .arg(toQString(m_target->host)));
        m_hostNotice->setObjectName(QStringLiteral("publicLinkHost"));
        widgets::setTextRole(m_hostNotice, widgets::TextColorRole::Warning);
        column.addWidget(m_hostNotice);
    }
    // Label and enabled state both come from m_busy at the time of drawing, so a change of that
    // flag has no visible effect until the next rebuild().
    m_open = new QPushButton(m_busy ? tr("Opening…") : tr("Open shared profile"));
    m_open->setObjectName(QStringLiteral("publicLinkOpen"));
    widgets::setButtonRole(m_open, widgets::ButtonRole::Filled);
    m_open->setEnabled(!m_busy);
    connect(m_open, &QPushButton::clicked, this, &PublicLinkViewerPage::startOpen);
    column.addWidget(m_open, 0, Qt::AlignLeft);
    // The text is kept in a member so that it survives a rebuild, for example one caused by
    // binding; startOpen() clears it.
    if (!m_errorText.isEmpty()) {
        m_error = wrapped(m_errorText);
        m_error->setObjectName(QStringLiteral("publicLinkError"));
        widgets::setTextRole(m_error, widgets::TextColorRole::Danger);
        column.addWidget(m_error);
    }
}

// Must be called only with m_snapshot set, as rebuild() ensures, since it is dereferenced without
// a check.
void PublicLinkViewerPage::buildProfile(QVBoxLayout& column) {
    const Json& snapshot = *m_snapshot;
    const bool member = snapshot.value("kind", std::string()) == "member";
    if (!member) {
        auto* lead = wrapped(tr("Public link · Read-only"));
        widgets::setTextRole(lead, widgets::TextColorRole::Secondary);
        column.addWidget(lead);
    }
    QWidget* banner = nullptr;
    if (const auto picture = pixmapOf(m_banner)) {
        auto* label = new QLabel();
        label->setObjectName(QStringLiteral("publicLinkBanner"));
        label->setFixedHeight(160);
        // Stretches the picture to fill the label, so its proportions change with the width of the
        // page.
        label->setScaledContents(true);
        label->setPixmap(*picture);
        banner = label;
    } else {
        auto* plain = new QFrame();
        plain->setObjectName(QStringLiteral("publicLinkBannerPlain"));
        plain->setFixedHeight(100);
        widgets::setSurfaceRole(plain, widgets::SurfaceRole::Raised);
        banner = plain;
    }
    auto* avatar = new QLabel();
    avatar->setObjectName(QStringLiteral("publicLinkAvatar"));
    avatar->setFixedSize(kAvatarSize, kAvatarSize);
    avatar->setAlignment(Qt::AlignCenter);
    if (const auto picture = pixmapOf(m_portrait)) {
        // Scales until both sides cover the square, and the centred label cuts off the rest: a 200
        // by 100 picture becomes 224 by 112, of which the middle 112 are seen.
        avatar->setPixmap(picture->scaled(kAvatarSize, kAvatarSize, Qt::KeepAspectRatioByExpanding,
                                          Qt::SmoothTransformation));
    } else {
        // Drawn for the screen's pixel ratio, so the icon stays sharp on a high-density display.
        avatar->setPixmap(widgets::iconPixmap(
            widgets::IconKind::Globe, widgets::toQColor(widgets::currentThemeLook().textSecondary),
            64, devicePixelRatioF()));
    }
    const QString name = textAt(snapshot, "name").value_or(QString());
    auto* header = new widgets::BannerAvatarHeader(banner, avatar, name,
                                                   textAt(snapshot, "pronouns").value_or(QString()));
    header->setObjectName(QStringLiteral("publicLinkHeader"));
    column.addWidget(header);
    if (const auto description = textAt(snapshot, "description")) {
        auto* text = wrapped(*description);
        text->setObjectName(QStringLiteral("publicLinkDescription"));
        // The description was written by someone else. Without this, QLabel would guess the format
        // and render a text such as <b>hi</b> as markup instead of showing it as typed.
        text->setTextFormat(Qt::PlainText);
        column.addWidget(text);
    }
    auto* until = wrapped(member ? tr("Shared profile · Read-only · Available until ") +
                                       expiryText(snapshot)
                                 : tr("Available until ") + expiryText(snapshot));
    until->setObjectName(QStringLiteral("publicLinkUntil"));
    widgets::setTextRole(until, widgets::TextColorRole::Secondary);
    column.addWidget(until);
}

// The flag is set before the coroutine starts, because a malformed link lets runOpen() finish
// without ever waiting. Setting it afterwards would leave the page busy for good. The rebuild in
// between removes the old error and shows the button as locked.
void PublicLinkViewerPage::startOpen() {
    if (m_busy) return;
    m_busy = true;
    m_errorText.clear();
    rebuild();
    startDetached(runOpen(), "sharing", "opening a public link");
}

QCoro::Task<void> PublicLinkViewerPage::runOpen() {
    // The user may leave while the fetch is running, so the page can be gone when the coroutine
    // resumes. This pointer is how it finds out.
    QPointer<PublicLinkViewerPage> self(this);
    std::optional<Json> snapshot;
    std::optional<std::string> portrait;
    std::optional<std::string> banner;
    // A link refused before anything was asked of its server is said to be so: "expired or
    // revoked" would send the person to ask for a new link when theirs was only cut short.
    enum class Refused { No, Malformed, PrivateHost } refused = Refused::No;
    try {
        if (!m_target) {
            // Set before the throw, because the handler below catches everything alike and only
            // this value tells the refusals apart afterwards.
            refused = Refused::Malformed;
            throw FormatError("Invalid public link");
        }
        if (m_host == PublicLinkHost::Refused) {
            refused = Refused::PrivateHost;
            throw FormatError("the link's server is a private address");
        }
        // Not counted as a refusal, so the user gets the general sentence and the reason goes to
        // the log.
        if (m_container == nullptr) throw StateError(QStringLiteral("the page is not bound"));
        // Owned by the coroutine's frame, so the client lives as long as the fetch that uses it,
        // whatever happens to the page.
        std::shared_ptr<HttpClient> http(makeHttpClient(*m_container));
        const Clock* clock = m_container->read(systems::clockProvider);
        auto fetching = fetchPublicSnapshot(*m_target, *http, *clock);
        snapshot = co_await std::move(fetching);
        // After the wait only local variables are used until the page is known to exist. Decoding
        // inside the try block means that a picture that makes it throw fails the open as a whole.
        portrait = decodeSnapshotPicture(snapshot->value("portrait", Json()),
                                         kSnapshotPictureBase64Limit);
        banner =
            decodeSnapshotPicture(snapshot->value("banner", Json()), kSnapshotPictureBase64Limit);
    } catch (...) {
        log(kLogTag, "open failed: " + errorMessage(std::current_exception()));
        // An error after the fetch would leave a snapshot behind, and the code below takes its
        // presence as success, so it is dropped.
        snapshot.reset();
    }
    // Nothing of the page may be touched before this check; if it was closed, the result is simply
    // discarded.
    if (!self) co_return;
    self->m_busy = false;
    if (snapshot) {
        // Snapshot and pictures are stored together, with no wait in between, so a redraw never
        // pairs one profile with another's images.
        self->m_snapshot = std::move(snapshot);
        self->m_portrait = std::move(portrait);
        self->m_banner = std::move(banner);
    } else if (refused == Refused::Malformed) {
        self->m_errorText = tr("This link is incomplete or is not a Tambrel share link, so "
                               "nothing was fetched. Check that you copied the whole link and "
                               "try again.");
    } else if (refused == Refused::PrivateHost) {
        self->m_errorText = tr("This link points to an address on a private network, so "
                               "nothing was fetched. Check the complete link, or ask for a new "
                               "one.");
    } else {
        self->m_errorText = tr("This link could not be opened. It may have expired or been "
                               "revoked. Check the complete link and try again.");
    }
    // Draws the profile after a success, or the prompt with its message and an enabled button
    // after a failure.
    self->rebuild();
}

}  // namespace tambrel::sharing::ui
