#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>

#include "graph/member.h"
#include "shell/theme_look.h"

namespace tambrel::deck::ui {

// The colour a member's tile is drawn in: the member's own, else the first of its tags', else
// the default member colour.
[[nodiscard]] shell::Argb tileMemberColor(const graph::Member& member);

struct TileState {
    bool highlighted = false;
    bool fronting = false;
    bool staged = false;
    std::optional<bool> stagedValue =
        std::nullopt;  // true: will front; false: will leave the front
};

struct TileShadow {
    QColor color;
    double blur = 0;
    double spread = 0;
    bool operator==(const TileShadow&) const = default;
};

struct TileDecoration {
    QColor border;
    double borderWidth = 0;
    std::optional<TileShadow> shadow = std::nullopt;
    QColor background;  // the member colour at alpha 18 over the surface at alpha 230
    bool operator==(const TileDecoration&) const = default;
};

// Border, shadow and background of a tile: the keyboard highlight wins for the border, then a
// staged change, then the fronting state; the shadow follows the highlight, then fronting.
[[nodiscard]] TileDecoration tileDecoration(const TileState& state, shell::Argb memberColor,
                                            const shell::ThemeLook& look);

// The avatar's size on a tile `width` wide: 0.42 of it, held to 72..100.
[[nodiscard]] double tileAvatarSize(double width);

// How many tag chips a tile shows for `tagCount` tags under the system's display limit, and the
// number the "+N" chip names (0: no such chip). A limit below 1 shows no tag row at all.
struct TagRowPlan {
    int chips = 0;
    int more = 0;
    bool operator==(const TagRowPlan&) const = default;
};
[[nodiscard]] TagRowPlan tagRowPlan(int tagCount, int limit);

// The hint assistive technology reads: "Opens details", or for a fronting member the fronting
// verb in lower case followed by ". Opens details".
[[nodiscard]] QString tileAccessibleHint(bool fronting, const QString& frontingVerbLower);

// One member's tile in the deck's tile grid: name, pronouns, the front status line and the tag
// count, in a rounded box coloured by tileDecoration(). Tap opens, double tap toggles the front,
// a long press or right click opens the actions menu.
class DeckTile : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultWidth = 220;
    static constexpr double kRadius = 14;
    static constexpr double kArchivedOpacity = 0.55;

    struct Actions {
        std::function<void()> open;
        std::function<void()> toggleFront;
        std::function<void(QPoint global)> menu;
    };

    DeckTile(graph::Member member, TileState state, int tagLimit, Actions actions,
             QWidget* parent = nullptr);

    void setState(TileState state);
    [[nodiscard]] const TileState& state() const { return m_state; }
    [[nodiscard]] TileDecoration decoration() const;
    [[nodiscard]] const graph::Member& member() const { return m_member; }
    void setFrontingVerb(const QString& verbLower);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refreshAccessibility();

    graph::Member m_member;
    TileState m_state;
    int m_tagLimit;
    Actions m_actions;
    QString m_frontingVerb = QStringLiteral("fronting");
};

}  // namespace tambrel::deck::ui
