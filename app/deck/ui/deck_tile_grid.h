#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "deck/ui/deck_tile.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The width of one tile for a window width: under 480 the window less 32, not below 160;
// otherwise 220.
[[nodiscard]] double deckTileWidth(double windowWidth);

// The viewed marks with `id` added to the system's set (made when missing); none when it is
// already there, so nothing is written again.
[[nodiscard]] std::optional<ObservationMap> withViewedMark(const ObservationMap& marks,
                                                           const std::string& systemKey,
                                                           const std::string& id);

// Adds the id to the stored viewed marks of the active system, unless it is there already.
void markCardViewed(state::Container& container, const std::string& id);

// Fixed-size member tiles in rows, 12 apart, padded 16 left and right, 8 at the top and 140 at
// the bottom (room for the park pocket); the owner puts it in a scroll view. Each tile shown
// while a system is active is marked viewed once, after the event that built it.
class DeckTileGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTileHeight = 250;
    static constexpr double kSpacing = 12;
    static constexpr int kPadLeft = 16;
    static constexpr int kPadTop = 8;
    static constexpr int kPadRight = 16;
    static constexpr int kPadBottom = 140;

    struct Actions {
        std::function<void(const std::string& id)> open;
        std::function<void(const std::string& id, bool fronting)> toggleFront;
        std::function<void(const std::string& id, QPoint global)> menu;
        // Marks a card viewed (none: no system is active).
        std::function<void(const std::string& id)> markViewed;
    };

    explicit DeckTileGrid(Actions actions, QWidget* parent = nullptr);

    struct Card {
        graph::Member member;
        TileState state;
    };
    void setCards(std::vector<Card> cards, int tagLimit);
    void setWindowWidth(double width);
    [[nodiscard]] DeckTile* tileOf(const std::string& id) const;
    [[nodiscard]] size_t count() const { return m_tiles.size(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    Actions m_actions;
    std::map<std::string, DeckTile*> m_tiles;
    std::vector<std::string> m_order;
    double m_windowWidth = 0;
};

}  // namespace tambrel::deck::ui
