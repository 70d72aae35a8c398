/*
 * Shows the members of the active identity's systems as one grouped list. The first show that
 * finds the container binds rebuild() to the identity and roster providers; rebuild() then clears
 * the column and fills it with one message, a loading placeholder or the rows. Pictures come
 * later: a row starts out with an initial, while a detached coroutine fetches the bytes, decodes
 * them on a worker thread and hands the image to the row's circle. A rebuild may discard that
 * circle in the meantime, so the coroutine holds it weakly and checks it after each wait.
 */
#include "members/ui/identity_roster_screen.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "images/remote_image_cache.h"
#include "images/ui/member_avatar.h"
#include "members/identity_providers.h"
#include "shell/friendly_error.h"
#include "widgets/emoji_aware_text.h"
#include "widgets/layout_clear.h"
#include "widgets/loading_screen.h"
#include "widgets/look.h"
#include "widgets/settings_page.h"

namespace tambrel::members::ui {

namespace {

// A filled circle in `fill` (or a ring around an initial or a picture): the header dot and the
// avatar.
class RosterCircle : public QWidget {
public:
    // An empty `initial` makes this a plain filled dot: paintEvent() tests it first, so a picture
    // set on such a circle is not drawn. A missing colour is resolved while painting, to the
    // tertiary text colour of the look current at that moment.
    RosterCircle(int size, std::optional<graph::Argb> color, QString initial, QWidget* parent)
        : QWidget(parent), m_color(color), m_initial(std::move(initial)) {
        setFixedSize(size, size);
    }

    // The picture shown inside the ring in place of the initial, already cut to a square.
    void setPicture(QImage picture) {
        m_picture = std::move(picture);
        update();
    }
    [[nodiscard]] const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const auto& look = widgets::currentThemeLook();
        const QColor color = widgets::toQColor(m_color.value_or(look.textTertiary));
        if (m_initial.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QRectF(rect()));
            return;
        }
        // The pen is 2 wide and centred on the outline, so half of it falls outside. The inset of
        // 1 keeps the ring within the widget: at size 34 the outline runs from 1 to 33 and the
        // stroke covers 0 to 34.
        const QRectF inner = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (!m_picture.isNull()) {
            QPainterPath circle;
            circle.addEllipse(inner);
            p.save();
            // The clip must be undone before the ring is drawn, or the outer half of its stroke
            // would be cut away.
            p.setClipPath(circle);
            p.drawImage(inner, m_picture);
            p.restore();
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(color, 2));
            p.drawEllipse(inner);
            return;
        }
        p.setBrush(widgets::toQColor(look.surfaceHigh));
        p.setPen(QPen(color, 2));
        p.drawEllipse(inner);
        p.setPen(color);
        p.drawText(rect(), Qt::AlignCenter, m_initial);
    }

private:
    std::optional<graph::Argb> m_color;
    QString m_initial;
    QImage m_picture;
};

// Fetches the member's picture (through the container's picture cache) and hands it to the
// circle; the initial stays when there is none to be had.
QCoro::Task<void> loadRosterPicture(QPointer<RosterCircle> circle,
                                    std::shared_ptr<images::RemoteImageCache> cache,
                                    std::string url, int pixels) {
    auto fetching =
        images::ui::fetchRemotePictureBytes(std::move(cache), std::move(url), "combined roster");
    std::optional<std::string> bytes = co_await std::move(fetching);
    // The circle may have been deleted by a rebuild during the fetch. Without bytes the row simply
    // keeps its initial.
    if (!circle || !bytes) co_return;
    // Decoding runs on a pool thread to keep the UI responsive. The lambda captures nothing and
    // gets the bytes moved in, so the worker does not touch the widget.
    auto decoding = QtConcurrent::run(
        [](std::string b, int px) { return images::ui::decodeAvatarPicture(b, px); },
        std::move(*bytes), pixels);
    QImage picture = co_await std::move(decoding);
    // Checked again because the second wait gave a rebuild another chance to delete the circle. A
    // null image means that decoding failed.
    if (!circle || picture.isNull()) co_return;
    circle->setPicture(std::move(picture));
}

// An empty display name counts as none and falls back to the plain name, which may be empty too;
// rebuild() provides for that.
QString shownName(const graph::Member& member) {
    if (member.displayName && !member.displayName->empty()) return toQString(*member.displayName);
    return toQString(member.name);
}

QLabel* centred(const QString& text, QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(24, 48, 24, 24);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    return label;
}

}  // namespace

IdentityRosterScreen::IdentityRosterScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("identityRosterScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget();
    m_body->setObjectName(QStringLiteral("identityRosterBody"));
    m_column = new QVBoxLayout(m_body);
    m_column->setContentsMargins(12, 8, 12, 24);
    m_column->setSpacing(4);
    m_page = new widgets::SettingsPage(tr("Combined roster"), {m_body}, false, this);
    outer->addWidget(m_page);
}

QString IdentityRosterScreen::titleText() const { return m_page->title()->text(); }

// Binding waits for a show because the container is looked up from this widget, which has to be in
// its tree by then; in the constructor that need not be so.
void IdentityRosterScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_bound) return;
    state::Container* container = tambrel::ui::containerOf(this);
    // m_bound is still false here, so a later show tries again. Once it is set, repeated shows do
    // not add a second binding.
    if (!container) return;
    m_bound = true;
    auto* binding = new tambrel::ui::ProviderBinding(this, *container);
    binding->rebuildOn([this] { rebuild(); }, activeIdentityProvider, identityRosterProvider);
}

void IdentityRosterScreen::rebuild() {
    state::Container* container = tambrel::ui::containerOf(this);
    if (!container) return;
    // Cleared before the first branch, so that each outcome below starts from an empty column.
    widgets::clearLayoutLater(m_column);
    const auto active = container->read(activeIdentityProvider);
    m_page->title()->setText(active ? tr("%1, roster").arg(toQString(active->label))
                                    : tr("Combined roster"));
    if (!active) {
        m_column->addWidget(centred(tr("No active identity.\nPick one in the system switcher."),
                                    m_body, QStringLiteral("rosterNoIdentity")));
        return;
    }
    const auto roster = container->read(identityRosterProvider);
    // The order of the checks matters: value() is read further down, after loading and error have
    // been ruled out.
    if (roster.isLoading()) {
        m_column->addWidget(new widgets::LoadingScreen(tr("Loading"), m_body));
        return;
    }
    if (roster.hasError()) {
        // The cause is for the log; the page gives the reason in words a person can act on.
        log("IdentityRoster", "roster not built: " + roster.errorText());
        QString reason =
            toQString(std::string(shell::failureReason(shell::failureKindOf(roster.error()))));
        // The reason starts a line of its own in the message, hence the capital. The check for
        // empty protects the access to index 0.
        if (!reason.isEmpty()) reason[0] = reason[0].toUpper();
        m_column->addWidget(centred(tr("Could not build roster:\n%1").arg(reason), m_body,
                                    QStringLiteral("rosterError")));
        return;
    }
    const auto& entries = roster.value();
    if (entries.empty()) {
        m_column->addWidget(centred(tr("No members across this identity\u2019s loaded systems.\n"
                                       "Bound systems must be loaded to appear here."),
                                    m_body, QStringLiteral("rosterEmpty")));
        return;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const RosterEntry& entry = entries[i];
        // A header starts where the system name differs from the entry before, so this relies on
        // the roster keeping a system's members together. Names A, A, B give headers at 0 (count
        // 2) and 2 (count 1), while A, B, A would give three. Neighbouring systems with the same
        // name share one header, in the accent of the first entry.
        if (i == 0 || entries[i - 1].systemName != entry.systemName) {
            size_t count = 0;
            // Counts the run from its first entry on. It is done at headers alone, so each entry
            // is counted once in all.
            for (size_t j = i; j < entries.size() && entries[j].systemName == entry.systemName; ++j)
                ++count;
            auto* header = new QWidget(m_body);
            header->setObjectName(QStringLiteral("rosterSystemHeader"));
            auto* row = new QHBoxLayout(header);
            row->setContentsMargins(4, i == 0 ? 4 : 16, 4, 4);
            row->addWidget(new RosterCircle(10, entry.accent, {}, header));
            auto* name = new QLabel(toQString(entry.systemName), header);
            name->setObjectName(QStringLiteral("rosterSystemName"));
            widgets::setTextStyle(name, shell::TextRole::LabelLarge, -1, 700);
            auto* number = new QLabel(QString::number(count), header);
            number->setObjectName(QStringLiteral("rosterSystemCount"));
            widgets::setTextRole(number, widgets::TextColorRole::Tertiary);
            row->addWidget(name);
            row->addWidget(number);
            row->addStretch(1);
            m_column->addWidget(header);
        }
        const graph::Member& member = entry.member;
        const QString label = shownName(member);
        // The "?" does more than fill the gap: RosterCircle takes an empty initial for a plain dot
        // and would then not draw the member's picture either.
        QString initial = label.isEmpty() ? QStringLiteral("?") : label.left(1).toUpper();
        auto* line = new QWidget(m_body);
        line->setObjectName(QStringLiteral("rosterMemberRow"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(10);
        constexpr int kAvatarSize = 34;
        // A member without a colour of its own passes nullopt, which leaves the ring to the
        // circle's fallback colour.
        const std::optional<graph::Argb> ring =
            member.hasColor ? std::optional<graph::Argb>(member.color) : std::nullopt;
        auto* avatar = new RosterCircle(kAvatarSize, ring, initial, line);
        avatar->setObjectName(QStringLiteral("rosterMemberAvatar"));
        row->addWidget(avatar, 0, Qt::AlignTop);
        if (member.avatarUrl && !member.avatarUrl->empty()) {
            // The picture is decoded in device pixels, rounded up so that it need not be enlarged:
            // 34 at a ratio of 1.25 is 42.5 and gives 43.
            const int pixels = static_cast<int>(std::ceil(kAvatarSize * devicePixelRatioF()));
            // The link is handed over by value: `roster` is local to rebuild(), and the fetch goes
            // on after it has returned.
            startDetached(loadRosterPicture(QPointer<RosterCircle>(avatar),
                                            container->read(images::avatarCacheManagerProvider),
                                            *member.avatarUrl, pixels),
                          "roster", "member picture");
        }
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        const shell::ThemeData& theme = widgets::currentThemeData();
        widgets::EmojiAwareText::Style titleStyle;
        titleStyle.size = theme.text.style(shell::TextRole::BodyLarge).size;
        // The look's text colours, followed through a look switch.
        titleStyle.color = QColor();
        titleStyle.maxLines = 2;
        auto* name = new widgets::EmojiAwareText(label, titleStyle, line);
        name->setObjectName(QStringLiteral("rosterMemberName"));
        widgets::setTextRole(name, widgets::TextColorRole::Primary);
        texts->addWidget(name);
        if (member.pronouns && !member.pronouns->empty()) {
            // Starts as a copy of the title style, so the two-line limit and the unset colour
            // carry over and just the size changes.
            widgets::EmojiAwareText::Style pronounStyle = titleStyle;
            pronounStyle.size = theme.text.style(shell::TextRole::BodySmall).size;
            auto* pronouns =
                new widgets::EmojiAwareText(toQString(*member.pronouns), pronounStyle, line);
            pronouns->setObjectName(QStringLiteral("rosterMemberPronouns"));
            widgets::setTextRole(pronouns, widgets::TextColorRole::Tertiary);
            texts->addWidget(pronouns);
        }
        row->addLayout(texts, 1);
        m_column->addWidget(line);
    }
}

}  // namespace tambrel::members::ui
