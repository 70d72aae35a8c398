/*
 * Lays member cards out as a grid of tiles and records which cards have been viewed. setCards
 * replaces the tiles and passes their actions on with the card's id; relayout then places them,
 * and runs again when the window width or the widget's size changes. m_tiles finds a tile by id
 * while m_order keeps the order of the cards, so both are filled and cleared together.
 */
#include "deck/ui/deck_tile_grid.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <algorithm>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/state/state_container.h"

namespace tambrel::deck::ui {

double deckTileWidth(double windowWidth) {
    // The 32 equals the grid's left and right padding, so a grid filling a narrow window gets one
    // column: 400 gives a tile of 368, while 180 gives 160 rather than 148.
    if (windowWidth < 480) return std::max(windowWidth - 32, 160.0);
    return DeckTile::kDefaultWidth;
}

std::optional<ObservationMap> withViewedMark(const ObservationMap& marks,
                                             const std::string& systemKey, const std::string& id) {
    const auto it = marks.find(systemKey);
    if (it != marks.end() && it->second.contains(id)) return std::nullopt;
    ObservationMap next = marks;
    next[systemKey].insert(id);
    return next;
}

void markCardViewed(state::Container& container, const std::string& id) {
    const std::optional<std::string> key = container.read(activeAddressKeyProvider);
    if (!key) return;
    auto next = withViewedMark(container.read(systemObservationProvider), *key, id);
    if (!next) return;
    // The lambda captures nothing and takes the write by value, so the task lives in the
    // coroutine's own frame after this function has returned.
    startDetached(
        [](QCoro::Task<bool> write) -> QCoro::Task<void> {
            co_await std::move(write);
        }(container.notifier(systemObservationProvider).set(std::move(*next))),
        "deck", "mark a card viewed");
}

DeckTileGrid::DeckTileGrid(Actions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)) {}

DeckTile* DeckTileGrid::tileOf(const std::string& id) const {
    const auto it = m_tiles.find(id);
    return it == m_tiles.end() ? nullptr : it->second;
}

void DeckTileGrid::setCards(std::vector<Card> cards, int tagLimit) {
    // Deleted later because a tile's own action may lead here, and that tile must survive until
    // its handler returns.
    for (auto& [id, tile] : m_tiles) tile->deleteLater();
    m_tiles.clear();
    m_order.clear();
    for (Card& card : cards) {
        // Copied out before the member is moved into the tile below.
        const std::string id = card.member.id;
        const bool fronting = card.state.fronting;
        DeckTile::Actions tileActions{.open =
                                          [this, id] {
                                              if (m_actions.open) m_actions.open(id);
                                          },
                                      .toggleFront =
                                          [this, id, fronting] {
                                              if (m_actions.toggleFront)
                                                  m_actions.toggleFront(id, fronting);
                                          },
                                      .menu =
                                          [this, id](QPoint global) {
                                              if (m_actions.menu) m_actions.menu(id, global);
                                          }};
        auto* tile = new DeckTile(std::move(card.member), card.state, tagLimit,
                                  std::move(tileActions), this);
        // A child added to a parent already on screen stays hidden until shown.
        tile->show();
        m_tiles.emplace(id, tile);
        m_order.push_back(id);
        if (m_actions.markViewed) {
            // After the event that built it, and only for a tile still there.
            QTimer::singleShot(0, tile, [this, id, tile] {
                // Tying the timer to the tile drops the call once the tile is destroyed; the
                // comparison covers one that setCards has replaced but that still awaits deletion.
                if (tileOf(id) == tile) m_actions.markViewed(id);
            });
        }
    }
    relayout();
}

void DeckTileGrid::setWindowWidth(double width) {
    m_windowWidth = width;
    relayout();
}

void DeckTileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void DeckTileGrid::relayout() {
    const double tileMax = deckTileWidth(m_windowWidth > 0 ? m_windowWidth : width());
    const double inner = std::max(1.0, static_cast<double>(width() - kPadLeft - kPadRight));
    // Rounding up makes tiles shrink to fill the row: with a tileMax of 220, a width of 800 leaves
    // 768 inside, 768 / 232 gives 4 columns, and each tile is (768 - 36) / 4 = 183 wide.
    const int columns = std::max(1, static_cast<int>(std::ceil(inner / (tileMax + kSpacing))));
    const double tileWidth = (inner - (columns - 1) * kSpacing) / columns;
    for (size_t i = 0; i < m_order.size(); ++i) {
        const auto row = static_cast<double>(i / static_cast<size_t>(columns));
        const auto col = static_cast<double>(i % static_cast<size_t>(columns));
        m_tiles[m_order[i]]->setGeometry(QRectF(kPadLeft + col * (tileWidth + kSpacing),
                                                kPadTop + row * (kTileHeight + kSpacing), tileWidth,
                                                kTileHeight)
                                             .toRect());
    }
    // Rounds up, so 9 tiles in 4 columns need 3 rows and a height of 148 + 3 * 262 = 934; no tiles
    // leave the padding alone, 148.
    const size_t rows =
        (m_order.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns);
    setMinimumHeight(static_cast<int>(kPadTop + kPadBottom +
                                      static_cast<double>(rows) * (kTileHeight + kSpacing)));
}

}  // namespace tambrel::deck::ui
