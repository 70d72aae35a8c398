#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/graph_node.h"
#include "graph/member.h"
#include "graph/system_kind.h"

class QLabel;
class QVBoxLayout;

namespace tambrel::graph {
class InMemoryGraphStore;
}
namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The chance of each tier of a roll: common 60 %, uncommon 25 %, rare 10 %, epic 4 %, legendary
// 0.99 %, ultra 0.0099 %, mythic 0.0001 %.
[[nodiscard]] double rarityOdds(graph::Rarity tier);
// "60%", "4.0%", "0.99%", "0.0099%", "<0.0001%"; "0%" for no chance.
[[nodiscard]] QString rarityOddsText(double probability);
// The node's "rarity" when it is the name of a tier, else epic.
[[nodiscard]] graph::Rarity rarityOfMemberNode(const graph::GraphNode& node);

// How many live members of a store were rolled into each tier.
struct RarityCounts {
    std::array<int64_t, 7> perTier{};
    int64_t total = 0;
    [[nodiscard]] int64_t largest() const;
};
[[nodiscard]] RarityCounts countRarities(const graph::InMemoryGraphStore* store);

// The figures of one tier's row: its share of all members, the bar's fill and the expected
// count's tick (both fractions of the bar, 0 to 1), and the expected count.
struct RarityRowFigures {
    double share = 0;
    double fill = 0;
    double tick = 0;
    double expected = 0;
};
[[nodiscard]] RarityRowFigures rarityRowFigures(graph::Rarity tier, int64_t observed,
                                                int64_t total, int64_t largest);

// One tier: the star row, its name and odds, the bar with the expected tick, and the counts.
class RarityDistributionRow : public QWidget {
    Q_OBJECT
public:
    RarityDistributionRow(graph::Rarity tier, int64_t observed, int64_t total, int64_t largest,
                          QColor highlight, QWidget* parent = nullptr);
    [[nodiscard]] const RarityRowFigures& figures() const { return m_figures; }
    [[nodiscard]] QString countsText() const;
    [[nodiscard]] QString expectedText() const;

private:
    graph::Rarity m_tier;
    int64_t m_observed;
    RarityRowFigures m_figures;
};

// The distribution sheet's content for the active system: a heading, the total of members
// rolled, one row per tier and a note on what the bars show. Follows the registry and the
// active store.
class RarityDistributionView : public QWidget {
    Q_OBJECT
public:
    explicit RarityDistributionView(state::Container& container, QWidget* parent = nullptr);
    [[nodiscard]] QString totalText() const;
    [[nodiscard]] std::vector<RarityDistributionRow*> rows() const;

private:
    void rebuild();
    state::Container& m_container;
    QLabel* m_total;
    QVBoxLayout* m_rows;
};

// "Roll distribution": the tile that opens the distribution sheet.
class RollDistributionTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit RollDistributionTile(state::Container& container, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    state::Container& m_container;
};

// A sheet along the bottom of the window, rounded at the top, holding one scrolling widget.
class DeckInfoSheet : public QDialog {
    Q_OBJECT
public:
    DeckInfoSheet(QWidget* content, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

DeckInfoSheet* showRollDistributionSheet(QWidget* context, state::Container& container);

// The viewed system's information: its kind (and, with the developers' own system on the
// device, the shortcut that marks every member observed), its name, the roll distribution tile
// and the system's grouping; "No system loaded." without a viewed system.
class SystemInfoView : public QWidget {
    Q_OBJECT
public:
    explicit SystemInfoView(state::Container& container, QWidget* parent = nullptr);

private:
    void rebuild();
    state::Container& m_container;
    QVBoxLayout* m_column;
};

DeckInfoSheet* showSystemInfoSheet(QWidget* context, state::Container& container);

// The name of the developers' own system: a system of that name and of the user's own kind
// turns on the information sheet's shortcut that marks every member as observed.
inline constexpr const char* kDeveloperSystemName = "Tambrel Workbench";
[[nodiscard]] bool hasDeveloperSystem(state::Container& container);
// Adds `ids` to the observed members of the system `addressKey`; nothing is written when every
// id was observed already. Answers whether the set grew.
bool markObserved(state::Container& container, const std::string& addressKey,
                  const std::vector<std::string>& ids);

// The label of a system kind on the information sheet ("Yours", "Locked", "Vezev", "Fields",
// "Orchard", "Remote").
[[nodiscard]] QString systemKindLabel(graph::SystemKind kind);

}  // namespace tambrel::deck::ui
