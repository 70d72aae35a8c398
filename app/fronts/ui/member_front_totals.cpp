/*
 * Builds the recent-fronts slot of a member page from a watched front history. Each value that
 * arrives goes either to showEvents(), which replaces the old widget with a totals card or an
 * event list, or to showFailure(), which puts one sentence in their place. Card and list each hold
 * their own copy of the events and a LiveTicker synced to them. The ticker's callback reads the
 * clock again, so the card rewrites its whole text while the list retimes its live rows in place.
 * A theme change takes the same path in the card, but makes the list build its rows anew.
 */
#include "fronts/ui/member_front_totals.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "core/clock.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "fronts/front_totals.h"
#include "fronts/live_ticker.h"
#include "fronts/ui/front_event_editor_sheet.h"
#include "fronts/ui/front_event_pieces.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

namespace {

// The limit itself still counts as fitting: 10 events give ten rows and no toggle, 11 give ten
// rows and a toggle.
constexpr size_t kCollapsedRows = 10;

Instant nowOf(const Clock& clock) { return Instant(std::chrono::microseconds(clock.nowMicros())); }

}  // namespace

// ---- MemberFrontTotalsCard ----------------------------------------------------------------

MemberFrontTotalsCard::MemberFrontTotalsCard(std::vector<graph::FrontEvent> events,
                                             Terminology words, Clock& clock, QWidget* parent)
    : QWidget(parent), m_words(std::move(words)), m_clock(&clock) {
    // The style sheet in refresh() selects the card by this name, so the two must change together.
    setObjectName(QStringLiteral("memberFrontTotalsCard"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the card's fill and border would not show.
    setAttribute(Qt::WA_StyledBackground);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(10);
    m_dot = new QFrame(this);
    m_dot->setFixedSize(8, 8);
    // A radius of 4 is half the 8 pixel side, which turns the square frame into a circle.
    m_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px; border: none;")
                             .arg(widgets::cssColor(look.accent)));
    auto* glow = new QGraphicsDropShadowEffect(m_dot);
    // With no offset the shadow spreads evenly around the dot and reads as a glow.
    glow->setOffset(0, 0);
    glow->setBlurRadius(8);
    glow->setColor(widgets::toQColor(look.accent));
    m_dot->setGraphicsEffect(glow);
    row->addWidget(m_dot, 0, Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("memberFrontTotalsText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::RichText);
    row->addWidget(m_text, 1);
    // The ticker has to exist before setEvents() runs at the end of this constructor, because
    // setEvents() syncs it.
    m_ticker = std::make_unique<LiveTicker>(clock, [this] { refresh(); });
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { refresh(); });
    setEvents(std::move(events));
}

// Defaulted here and not in the header, where LiveTicker is only declared: unique_ptr needs the
// complete type to delete it.
MemberFrontTotalsCard::~MemberFrontTotalsCard() = default;

bool MemberFrontTotalsCard::ticking() const { return m_ticker->running(); }

void MemberFrontTotalsCard::setEvents(std::vector<graph::FrontEvent> events) {
    m_events = std::move(events);
    // Syncs after the new events are stored, so the ticker and refresh() work from the same list.
    m_ticker->sync(m_events);
    refresh();
}

// Derives everything shown from m_events, the clock and the current theme, and keeps no partial
// state, so it can be called at any time once the constructor has made the label and the dot.
void MemberFrontTotalsCard::refresh() {
    // One reading serves both the totals and the day label, so the two cannot disagree around
    // midnight.
    const Instant now = nowOf(*m_clock);
    const MemberFrontTotals totals = memberFrontTotals(m_events, now);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // The name selector keeps the border and fill on the card itself; a bare rule would also reach
    // the label and the dot inside it.
    setStyleSheet(QStringLiteral("#memberFrontTotalsCard { background: %1; border: 1px solid %2; "
                                 "border-radius: 10px; }")
                      .arg(widgets::cssColor(shell::withAlpha(look.accent, 20)))
                      .arg(widgets::cssColor(look.border)));
    m_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px; border: none;")
                             .arg(widgets::cssColor(look.accent)));
    // A hidden widget takes no room in the row layout, so the text moves left when no event is
    // live.
    m_dot->setVisible(totals.anyLive);
    const QString muted = widgets::cssColor(look.textSecondary);
    const QString strong = widgets::cssColor(totals.anyLive ? look.accent : look.textPrimary);
    // The percent sign in "160%" is followed by a semicolon, not a digit, so arg() leaves it alone
    // and fills only %1.
    QString html =
        QStringLiteral("<div style=\"font-size: 13px; line-height: 160%; color: %1;\">").arg(muted);
    html +=
        QStringLiteral("<span style=\"font-size: 18px; font-weight: 700; color: %1;\">%2</span>")
            .arg(strong, toQString(formatTotalDuration(totals.total)).toHtmlEscaped());
    // The label renders rich text, so the wording is escaped to keep characters such as < or &
    // from being read as markup.
    html +=
        (tr(" total ") + toQString(m_words.frontingVerbLower()) + tr(" time · ")).toHtmlEscaped();
    html += QStringLiteral("<b style=\"color: %1;\">%2</b>")
                .arg(widgets::cssColor(look.textPrimary))
                .arg(static_cast<qulonglong>(totals.count));
    // Only a count of exactly one takes the singular, so zero reads "0 switches". The closing
    // words introduce the time appended next.
    html += (QStringLiteral(" ") + (totals.count == 1 ? tr("switch") : tr("switches")) +
             QStringLiteral(" · ") + (totals.switchedOut ? tr("switched out") : tr("switched in")) +
             QStringLiteral(" "))
                .toHtmlEscaped();
    // The time is optional; without one the sentence simply ends after the switch wording.
    if (totals.shownTime) {
        html += QStringLiteral("<b style=\"color: %1;\">%2</b>")
                    .arg(widgets::cssColor(look.textPrimary),
                         (toQString(monthDayLabel(*totals.shownTime, now)) + QStringLiteral(" · ") +
                          toQString(formatClock12(*totals.shownTime)))
                             .toHtmlEscaped());
    }
    html += QStringLiteral("</div>");
    m_text->setText(html);
}

// ---- MemberFrontEventsList ----------------------------------------------------------------

MemberFrontEventsList::MemberFrontEventsList(std::vector<graph::FrontEvent> events,
                                             shell::Argb memberColor,
                                             std::function<void(const graph::FrontEvent&)> onTap,
                                             Clock& clock, QWidget* parent)
    : QWidget(parent),
      m_events(std::move(events)),
      m_color(memberColor),
      m_onTap(std::move(onTap)),
      m_clock(&clock) {
    setObjectName(QStringLiteral("memberFrontEventsList"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_ticker = std::make_unique<LiveTicker>(clock, [this] { tick(); });
    // The rows take their colours from the look they were made in.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { rebuild(); });
    m_ticker->sync(m_events);
    rebuild();
}

// Defaulted here for the same reason as the card's: LiveTicker must be complete.
MemberFrontEventsList::~MemberFrontEventsList() = default;

void MemberFrontEventsList::setExpanded(bool expanded) {
    // Setting the current state again keeps the existing rows and the pointers handed out to them.
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    rebuild();
}

// Replaces the whole body, so pointers obtained earlier from rows(), toggle() or toggleText() are
// dead afterwards. It leaves m_rows[i] showing m_events[i], which tick() depends on.
void MemberFrontEventsList::rebuild() {
    // Deleting the body also deletes its child widgets and takes it out of m_column; on the first
    // call it is null and nothing happens. The pointers into it are reset right after.
    delete m_body;
    m_rows.clear();
    m_toggle = nullptr;
    m_toggleText = nullptr;
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const Instant now = nowOf(*m_clock);
    // With 25 events this gives 10 rows collapsed and 25 expanded; with 4 it gives 4 either way.
    const size_t shown = m_expanded ? m_events.size() : std::min(m_events.size(), kCollapsedRows);
    for (size_t i = 0; i < shown; ++i) {
        const graph::FrontEvent& event = m_events[i];
        auto* row = new MemberFrontEventRow(event, m_color, now);
        // The callback captures its own copy of the event, so a tap does not depend on a reference
        // into m_events.
        auto* tap = new widgets::LabeledTapSurface(
            row->when()->text(), row,
            [this, event] {
                // Calling an empty std::function throws, so a list made without a handler ignores
                // taps.
                if (m_onTap) m_onTap(event);
            },
            m_body);
        tap->setObjectName(QStringLiteral("memberFrontEventTap"));
        tap->setRadius(8);
        column->addWidget(tap);
        m_rows.push_back(row);
    }
    if (m_events.size() > kCollapsedRows) {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(4, 6, 4, 6);
        row->setSpacing(4);
        auto* chevron = new QLabel(content);
        chevron->setPixmap(widgets::iconPixmap(
            m_expanded ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
            widgets::toQColor(widgets::currentThemeLook().textSecondary), 14));
        row->addWidget(chevron);
        // The number is the full count, not the hidden remainder: 12 events read "Show all 12
        // events" although ten are already visible.
        m_toggleText =
            new QLabel(m_expanded ? tr("Show less")
                                  : tr("Show all ") +
                                        QString::number(static_cast<qulonglong>(m_events.size())) +
                                        tr(" events"),
                       content);
        m_toggleText->setObjectName(QStringLiteral("memberFrontEventsToggleText"));
        widgets::setTextStyle(m_toggleText, shell::TextRole::LabelSmall, 11);
        widgets::setTextRole(m_toggleText, widgets::TextColorRole::Secondary);
        row->addWidget(m_toggleText);
        row->addStretch(1);
        auto* tap = new widgets::LabeledTapSurface(
            m_toggleText->text(), content, [this] { setExpanded(!m_expanded); }, m_body);
        tap->setObjectName(QStringLiteral("memberFrontEventsToggle"));
        column->addWidget(tap);
        m_toggle = tap;
    }
    m_column->addWidget(m_body);
}

// Walks the rows that exist, not the events, so a live event beyond the collapsed limit is
// skipped; expanding builds its row with a fresh time. Relies on rows and events sharing an index.
void MemberFrontEventsList::tick() {
    const Instant now = nowOf(*m_clock);
    int retimed = 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_events[i].isLive) continue;
        m_rows[i]->retime(now);
        ++retimed;
    }
    // Counts live rows of this pass alone; it is 0 when no visible event is live.
    m_lastRetimed = retimed;
}

// ---- MemberRecentFronts -------------------------------------------------------------------

MemberRecentFronts::MemberRecentFronts(state::Container& container, std::string memberId,
                                       shell::Argb memberColor, bool collapsed, QWidget* parent)
    : QWidget(parent), m_container(&container), m_color(memberColor), m_collapsed(collapsed) {
    setObjectName(QStringLiteral("memberRecentFronts"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(memberFrontHistoryProvider(memberId),
                   [this](const state::AsyncValue<std::vector<graph::FrontEvent>>& value) {
                       // Data is tested first, so a value carrying both data and an error still
                       // shows its events. A value with neither changes nothing: the slot stays
                       // empty at first, or keeps what it last showed.
                       if (value.hasData()) {
                           showEvents(value.value());
                       } else if (value.hasError()) {
                           showFailure(value);
                       }
                   });
}

void MemberRecentFronts::showFailure(
    const state::AsyncValue<std::vector<graph::FrontEvent>>& value) {
    // Neither the totals nor an empty list would be true: the slot says the history is unread.
    delete m_card;
    delete m_list;
    m_card = nullptr;
    m_list = nullptr;
    const Terminology words = m_container->read(terminologyProvider);
    // Completes the sentence about what failed; with the words "member" and "front" it becomes
    // "read this member's front history".
    const std::string action =
        "read this " + words.memberWordLower() + "'s " + words.frontWordLower() + " history";
    const QString text = toQString(shell::friendlyErrorSentence(value.error(), action));
    // The label is kept across repeated failures and made anew only after showEvents() has removed
    // it.
    if (!m_failure) {
        m_failure = new QLabel(this);
        m_failure->setObjectName(QStringLiteral("memberRecentFrontsFailure"));
        m_failure->setWordWrap(true);
        widgets::setTextRole(m_failure, widgets::TextColorRole::Danger);
        m_column->addWidget(m_failure);
    }
    // Compared before the text is set, so the same failure arriving repeatedly is logged once. A
    // fresh label starts empty, so a failure that follows a successful read is logged again.
    if (m_failure->text() != text) {
        logError("fronts", "a member's front history could not be read: " + value.errorText());
    }
    m_failure->setText(text);
}

// Builds the card or list from scratch for each value, so pointers from totalsCard() and
// eventsList() last only until the next one.
void MemberRecentFronts::showEvents(const std::vector<graph::FrontEvent>& events) {
    delete m_failure;
    m_failure = nullptr;
    delete m_card;
    delete m_list;
    m_card = nullptr;
    m_list = nullptr;
    // Returns after the old widgets are gone, so a history that becomes empty clears the slot.
    if (events.empty()) return;
    Clock* clock = m_container->read(systems::clockProvider);
    if (m_collapsed) {
        m_card =
            new MemberFrontTotalsCard(events, m_container->read(terminologyProvider), *clock, this);
        m_column->addWidget(m_card);
    } else {
        // The tap handler hands the editor sheet this view and not the list, since the next value
        // deletes the list.
        m_list = new MemberFrontEventsList(
            events, m_color,
            [this](const graph::FrontEvent& event) { showFrontEventSheet(this, event); }, *clock,
            this);
        m_column->addWidget(m_list);
    }
}

}  // namespace tambrel::fronts::ui
