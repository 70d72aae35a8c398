/*
 * Builds one tappable row for a member: a colour bar, the avatar, the name with optional pronouns,
 * and marks at the end. rowContent() lays out the pieces and hands them back, the constructor puts
 * them in a tap surface that pushes the member's location on the router, and drawMarks() fills in
 * the icons. The marks are pixmaps with their colour baked in, so they are drawn again at each
 * change of look.
 */
#include "images/ui/tag_member_row.h"

#include <QtCore/QPointer>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "images/ui/member_avatar.h"
#include "shell/location.h"
#include "shell/router.h"
#include "shell/theme_data.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::images::ui {

namespace {

// Hands its pieces back through the reference parameters. `pronouns` and `archived` are set only
// when the member has them, so the caller's pointers must be null beforehand.
QWidget* rowContent(const graph::Member& member, MemberAvatar*& avatar, QLabel*& name,
                    QLabel*& pronouns, QLabel*& archived, QLabel*& chevron) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("memberColorBar"));
    bar->setFixedSize(3, 44);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("background:%1; border-radius:1px;")
                           .arg(widgets::cssColor(avatarDisplayColor(member))));
    row->addWidget(bar);
    avatar = new MemberAvatar(member, 40);
    row->addWidget(avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name = new QLabel(QString::fromStdString(member.shownName()));
    name->setObjectName(QStringLiteral("memberRowName"));
    widgets::setTextStyle(name, shell::TextRole::BodyLarge, 16, 600);
    widgets::setTextRole(name, widgets::TextColorRole::Primary);
    texts->addWidget(name);
    // Empty pronouns count as none, so the name doesn't get a blank line under it.
    if (member.pronouns && !member.pronouns->empty()) {
        pronouns = new QLabel(QString::fromStdString(*member.pronouns));
        pronouns->setObjectName(QStringLiteral("memberRowPronouns"));
        widgets::setTextStyle(pronouns, shell::TextRole::BodySmall, 12);
        widgets::setTextRole(pronouns, widgets::TextColorRole::Secondary);
        texts->addWidget(pronouns);
    }
    // The stretch gives the texts all spare width and so keeps the marks at the right end.
    row->addLayout(texts, 1);
    if (member.archived) {
        // Left without a picture here, as drawMarks() sets it. The mark has no text, so the
        // tooltip and accessible name carry its meaning.
        archived = new QLabel;
        archived->setObjectName(QStringLiteral("memberRowArchived"));
        archived->setToolTip(QObject::tr("Archived"));
        archived->setAccessibleName(QObject::tr("Archived"));
        row->addWidget(archived);
    }
    chevron = new QLabel;
    chevron->setObjectName(QStringLiteral("memberRowChevron"));
    row->addWidget(chevron);
    return content;
}

}  // namespace

TagMemberRow::TagMemberRow(const graph::Member& member, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tagMemberRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<TagMemberRow> self(this);
    // Worked out now and captured by value, so a tap doesn't depend on `member`, which is only a
    // reference.
    const std::string location = shell::idLocation("/member/", member.id);
    m_surface = new widgets::LabeledTapSurface(
        QString::fromStdString(member.shownName()),
        rowContent(member, m_avatar, m_name, m_pronouns, m_archived, m_chevron),
        [self, location] {
            if (!self) return;
            // Without a router around the row a tap does nothing.
            if (shell::Router* router = widgets::routerOf(self)) router->push(location);
        },
        this);
    m_surface->setHint(tr("Opens member"));
    layout->addWidget(m_surface);
    // Must follow rowContent(), which creates the chevron that drawMarks() uses without a null
    // check.
    drawMarks();
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { drawMarks(); });
    // The effect fades the row as a whole, avatar and marks included. The widget takes ownership
    // of it.
    if (member.archived) {
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.55);
        setGraphicsEffect(dim);
    }
}

void TagMemberRow::drawMarks() {
    // Drawn marks, in the look's muted colour, so that they read in every font and look.
    const QColor ink = widgets::toQColor(widgets::currentThemeLook().textTertiary);
    // Read at each call, so a redraw uses the pixel ratio the row has at that moment.
    const qreal dpr = devicePixelRatioF();
    // Null for a member who isn't archived, whereas the chevron exists in every row.
    if (m_archived) {
        m_archived->setPixmap(widgets::iconPixmap(widgets::IconKind::Archive, ink, 18, dpr));
    }
    m_chevron->setPixmap(widgets::iconPixmap(widgets::IconKind::ChevronRight, ink, 18, dpr));
}

}  // namespace tambrel::images::ui
