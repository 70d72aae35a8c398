#pragma once

// The members who will be fronting once the staged changes are written, as one scrolling row of
// square member cards (130 wide, in a row 240 high) above the deck; members with a staged change
// are marked. Each card can be carried like a deck card (after a 260 ms hold) and passes its
// taps to the owner: open, toggle front and more actions.
//
// Requires: `clock` outlives the strip. UI thread only.

#include <QtWidgets/QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "fronts/staged_front_changes.h"
#include "graph/member.h"
#include "widgets/card_drag_source.h"

class QScrollArea;
class QHBoxLayout;

namespace tambrel::widgets {
class DragAutoScrollRegion;
}

namespace tambrel::deck::ui {

class MemberCardView;

class FrontingMemberStrip : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const std::string& memberId)> open;
        std::function<void(const std::string& memberId)> toggleFront;
        std::function<void(const std::string& memberId, QPoint global)> moreActions;
    };

    FrontingMemberStrip(Clock& clock, Actions actions, widgets::DragSettings settings = {},
                        QWidget* parent = nullptr);

    void setMembers(std::vector<graph::Member> members, fronts::StagedFrontChanges staged);

    [[nodiscard]] const std::vector<graph::Member>& members() const { return m_members; }
    [[nodiscard]] std::vector<MemberCardView*> cards() const;
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }
    // What scrolls the strip while a card is carried near one of its ends.
    [[nodiscard]] widgets::DragAutoScrollRegion* autoScroll() const { return m_autoScroll; }

private:
    void rebuild();

    Clock* m_clock;
    Actions m_actions;
    widgets::DragSettings m_settings;
    std::vector<graph::Member> m_members;
    fronts::StagedFrontChanges m_staged;
    QScrollArea* m_scroll = nullptr;
    widgets::DragAutoScrollRegion* m_autoScroll = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_layout = nullptr;
};

}  // namespace tambrel::deck::ui
