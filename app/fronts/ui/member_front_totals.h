#pragma once

// A member's fronts on the member page: the totals card and the list of recent events, and the
// piece that puts one of them in the page's slot.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/terminology.h"
#include "core/state/async_value.h"
#include "graph/front_event.h"
#include "shell/color.h"

class QLabel;
class QVBoxLayout;

namespace tambrel {
class Clock;
}
namespace tambrel::state {
class Container;
}

namespace tambrel::fronts {
class LiveTicker;
}

namespace tambrel::fronts::ui {

class MemberFrontEventRow;

// How long the member has fronted in all, how many switches, and when it last switched in or
// out; while an event is live, a glowing dot and a total that grows every second.
//
// Requires: the clock outlives the card.
class MemberFrontTotalsCard : public QWidget {
    Q_OBJECT
public:
    MemberFrontTotalsCard(std::vector<graph::FrontEvent> events, Terminology words, Clock& clock,
                          QWidget* parent = nullptr);
    ~MemberFrontTotalsCard() override;

    void setEvents(std::vector<graph::FrontEvent> events);
    [[nodiscard]] QLabel* text() const { return m_text; }
    [[nodiscard]] bool ticking() const;

private:
    void refresh();

    std::vector<graph::FrontEvent> m_events;
    Terminology m_words;
    Clock* m_clock;
    QWidget* m_dot;
    QLabel* m_text;
    std::unique_ptr<LiveTicker> m_ticker;
};

// The first ten events (all when expanded), each a row that calls `onTap`, and below them a
// "Show all N events" / "Show less" toggle when there are more than ten. While an event is
// live, its row alone is retimed every second.
class MemberFrontEventsList : public QWidget {
    Q_OBJECT
public:
    MemberFrontEventsList(std::vector<graph::FrontEvent> events, shell::Argb memberColor,
                          std::function<void(const graph::FrontEvent&)> onTap, Clock& clock,
                          QWidget* parent = nullptr);
    ~MemberFrontEventsList() override;

    [[nodiscard]] const std::vector<MemberFrontEventRow*>& rows() const { return m_rows; }
    [[nodiscard]] QWidget* toggle() const { return m_toggle; }
    [[nodiscard]] QLabel* toggleText() const { return m_toggleText; }
    void setExpanded(bool expanded);
    // The live rows retimed by the last tick.
    [[nodiscard]] int lastTickRetimed() const { return m_lastRetimed; }

private:
    void rebuild();
    void tick();

    std::vector<graph::FrontEvent> m_events;
    shell::Argb m_color;
    std::function<void(const graph::FrontEvent&)> m_onTap;
    Clock* m_clock;
    bool m_expanded = false;
    QVBoxLayout* m_column;
    QWidget* m_body = nullptr;
    std::vector<MemberFrontEventRow*> m_rows;
    QWidget* m_toggle = nullptr;
    QLabel* m_toggleText = nullptr;
    std::unique_ptr<LiveTicker> m_ticker;
    int m_lastRetimed = 0;
};

// What the member page shows in its recent-fronts slot: the totals card (collapsed) or the
// event list (expanded), from the member's front history; a tapped event opens the front-event
// editor. Nothing while the history loads or when it is empty; a sentence when it could not be
// read.
//
// Requires: the container outlives the view.
class MemberRecentFronts : public QWidget {
    Q_OBJECT
public:
    MemberRecentFronts(state::Container& container, std::string memberId, shell::Argb memberColor,
                       bool collapsed, QWidget* parent = nullptr);

    [[nodiscard]] MemberFrontTotalsCard* totalsCard() const { return m_card; }
    [[nodiscard]] MemberFrontEventsList* eventsList() const { return m_list; }
    // The sentence shown when the history could not be read; null otherwise.
    [[nodiscard]] QLabel* failure() const { return m_failure; }

private:
    void showEvents(const std::vector<graph::FrontEvent>& events);
    void showFailure(const state::AsyncValue<std::vector<graph::FrontEvent>>& value);

    state::Container* m_container;
    shell::Argb m_color;
    bool m_collapsed;
    QVBoxLayout* m_column;
    MemberFrontTotalsCard* m_card = nullptr;
    MemberFrontEventsList* m_list = nullptr;
    QLabel* m_failure = nullptr;
};

}  // namespace tambrel::fronts::ui
