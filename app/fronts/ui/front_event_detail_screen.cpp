/*
 * Builds the page of one front event anew from the container's current values whenever one of them
 * changes. The first showEvent, or a direct call to bind, ties rebuild to the event, the member
 * list, the terminology and the look. Each rebuild throws the old content away and ends in one of
 * three states: placeholder lines while loading, a notice when the event is absent or unreadable,
 * or the full page. Pointers taken from the accessors hold only until the next rebuild.
 */
#include "fronts/ui/front_event_detail_screen.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <map>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "fronts/ui/front_event_editor_sheet.h"
#include "fronts/ui/front_event_pieces.h"
#include "members/member_order.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/readable_width_box.h"
#include "widgets/skeleton_view.h"
#include "widgets/small_pieces.h"

namespace tambrel::fronts::ui {

graph::Member placeholderMember(const std::string& id) {
    graph::Member m;
    m.id = id;
    m.name = "(unknown)";
    // The colour is taken from the look at the time of the call, so a placeholder kept across a
    // look change would show the old one. The rebuild on lookChanged makes new ones.
    m.color = widgets::currentThemeLook().textTertiary;
    m.hasColor = true;
    m.scale = graph::MemberScale::Medium;
    m.kind = graph::MemberKind::Alter;
    m.archived = false;
    return m;
}

FrontEventDetailScreen::FrontEventDetailScreen(std::string eventId, QWidget* parent)
    : QWidget(parent), m_eventId(std::move(eventId)) {
    setObjectName(QStringLiteral("frontEventDetailScreen"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void FrontEventDetailScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_container) return;
    // When no container is found, nothing is bound and the next show tries again.
    if (state::Container* root = tambrel::ui::containerOf(this)) bind(*root);
}

void FrontEventDetailScreen::bind(state::Container& container) {
    // Only the first container counts. A second binding would subscribe rebuild twice.
    if (m_container) return;
    m_container = &container;
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { rebuild(); }, frontEventByIdProvider(m_eventId),
                         members::membersProvider, terminologyProvider);
    // The pieces take their colours from the look they were made in.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { rebuild(); });
}

void FrontEventDetailScreen::rebuild() {
    const auto value = m_container->read(frontEventByIdProvider(m_eventId));
    const Terminology words = m_container->read(terminologyProvider);
    // This deletes every widget below the content as well, so the pointers into it are cleared
    // before any early return. Afterwards a null editButton() means that the event is not on the
    // page.
    delete m_content;
    m_content = nullptr;
    m_edit = nullptr;
    m_notice = nullptr;
    m_membersLabel = nullptr;
    m_members.clear();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 0);
    // The bar is built before the event is looked at, so the loading and not-found states have a
    // back button too.
    auto* bar = new QHBoxLayout;
    bar->addWidget(new widgets::RoundBackButton(content));
    bar->addStretch(1);
    column->addLayout(bar);
    m_content = content;
    layout()->addWidget(content);

    std::optional<graph::FrontEvent> event;
    // A finished read may itself hold no event, which means the id is unknown or deleted. That
    // case and the case without data both leave the optional empty.
    if (value.hasData()) event = value.value();
    if (!event) {
        // Loading is tested before the notice is made, so "not found" does not flash up ahead of
        // the first result. Neither the edit button nor the notice exists in this state.
        if (value.isLoading()) {
            // The shared placeholder, spoken as "Loading".
            column->addWidget(new widgets::SkeletonLines(4, 16, 12, 0.6, 0, content), 1);
            return;
        }
        // A read that failed is said as such: "not found" would tell the person the event is
        // gone when it may only be unreadable for now.
        QString text = toQString(words.frontSingular) + tr(" not found");
        if (value.hasError()) {
            text = toQString(
                shell::friendlyErrorSentence(value.error(), "read this " + words.frontWordLower()));
            // The log gets the raw error text, while the page shows the friendly sentence.
            logError("fronts", "a front event could not be read: " + value.errorText());
        }
        m_notice = new QLabel(text, content);
        m_notice->setWordWrap(true);
        m_notice->setObjectName(QStringLiteral("frontEventNotice"));
        m_notice->setAlignment(Qt::AlignCenter);
        widgets::setTextRole(m_notice, widgets::TextColorRole::Tertiary);
        column->addWidget(m_notice, 1);
        return;
    }

    const auto membersValue = m_container->read(members::membersProvider);
    std::map<std::string, const graph::Member*> byId;
    const std::optional<graph::SharedMembers>& list = membersValue.previous();
    // Without a list the map stays empty and every id gets a placeholder; the rebuild that follows
    // a change of the list puts the real members in. The map points into the list, so it serves
    // this call only, and the members shown are copies.
    if (list) {
        for (const auto& m : *list) byId.emplace(m.id, &m);
    }
    for (const std::string& id : event->memberIds) {
        const auto it = byId.find(id);
        // One entry is pushed for each id, so order and count match the event's even when members
        // are unknown.
        m_members.push_back(it != byId.end() ? *it->second : placeholderMember(id));
    }
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // The first member's colour leads. If that member is unknown, this is the placeholder's muted
    // colour; the look's accent is used only when the event has no members.
    const shell::Argb accent = m_members.empty() ? look.accent : m_members.front().color;

    m_edit = new QToolButton(content);
    m_edit->setObjectName(QStringLiteral("frontEventEdit"));
    m_edit->setIcon(widgets::icon(widgets::IconKind::Edit, QColor(Qt::white), 18));
    m_edit->setIconSize(QSize(18, 18));
    m_edit->setFixedSize(40, 40);
    m_edit->setToolTip(tr("Edit"));
    m_edit->setAccessibleName(tr("Edit ") + toQString(words.frontWordLower()));
    m_edit->setStyleSheet(QStringLiteral(
        "QToolButton { background: rgba(0, 0, 0, 138); border-radius: 20px; border: none; }"));
    // The click comes after this call has ended, so the handler carries its own copy of the event.
    // A changed event leads to a rebuild and thus to a new button with the new copy.
    const graph::FrontEvent shown = *event;
    connect(m_edit, &QToolButton::clicked, this,
            [this, shown] { showFrontEventSheet(this, shown); });
    bar->addWidget(m_edit);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(8, 8, 8, 24);
    bodyColumn->setSpacing(16);
    bodyColumn->addWidget(new FrontEventHeaderRow(*event, words, accent, body));
    const Clock* clock = m_container->read(systems::clockProvider);
    bodyColumn->addWidget(new FrontEventTimesBlock(
        *event, graph::Instant(std::chrono::microseconds(clock->nowMicros())), body));
    // A missing status and an empty one are treated alike: the heading is left out as well.
    if (event->customStatus && !event->customStatus->empty()) {
        auto* statusBlock = new QVBoxLayout;
        statusBlock->setSpacing(4);
        statusBlock->addWidget(frontSectionLabel(tr("STATUS"), body));
        auto* status = new QLabel(toQString(*event->customStatus), body);
        status->setObjectName(QStringLiteral("frontEventStatus"));
        status->setWordWrap(true);
        widgets::setTextStyle(status, shell::TextRole::BodyLarge, 16);
        widgets::setTextRole(status, widgets::TextColorRole::Primary);
        statusBlock->addWidget(status);
        bodyColumn->addLayout(statusBlock);
    }
    const size_t count = event->memberIds.size();
    m_membersLabel = frontSectionLabel(
        count < 2 ? toQString(words.memberWordUpper())
                  : toQString(words.memberWordUpper(true)) + QStringLiteral(" · ") +
                        QString::number(static_cast<qulonglong>(m_members.size())),
        body);
    m_membersLabel->setObjectName(QStringLiteral("frontEventMembersLabel"));
    auto* membersBlock = new QVBoxLayout;
    membersBlock->setSpacing(4);
    membersBlock->addWidget(m_membersLabel);
    for (const graph::Member& member : m_members) {
        membersBlock->addWidget(memberLinkRow(member, body));
    }
    bodyColumn->addLayout(membersBlock);
    bodyColumn->addStretch(1);

    auto* box = new widgets::ReadableWidthBox(body, 600, 760, 600);
    auto* scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("frontEventDetailScroll"));
    // Lets the box follow the width of the viewport instead of staying at its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(box);
    column->addWidget(scroll, 1);
}

}  // namespace tambrel::fronts::ui
