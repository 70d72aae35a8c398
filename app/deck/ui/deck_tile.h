#pragma once

#include <QtCore/QRectF>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "graph/instant.h"
#include "graph/member.h"
#include "shell/theme_look.h"
#include "widgets/painted_text.h"

class QLabel;
class QVariantAnimation;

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
    std::optional<graph::Instant> lastFronted = std::nullopt;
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

// The rarity a member's card shows: the one its record carries (the generated catalogues only
// know kinds here), else none.
[[nodiscard]] std::optional<graph::Rarity> rarityForCard(const graph::Member& member);

// Where each chip of a tag row goes: chips of the given widths in rows no wider than
// `available`, `gap` apart both ways, each row centred. Answers the chip boxes and the height.
struct ChipFlow {
    std::vector<QRectF> boxes;
    double height = 0;
};
[[nodiscard]] ChipFlow flowChips(const std::vector<double>& widths, double chipHeight,
                                 double available, double gap);

// The tag chips of a tile: the first `limit` tags, at most 96 wide each, then "+N" for the rest;
// nothing at all (zero height) below a limit of 1. The chips take the dense tag chip sizes of
// the tile's window and the tag chip colours of the look.
class DeckTagRow : public QWidget, public widgets::PaintedTextSource {
    Q_OBJECT
public:
    static constexpr double kChipMaxWidth = 96;

    DeckTagRow(std::vector<graph::TagRecord> tags, int limit, QWidget* parent = nullptr);
    [[nodiscard]] const TagRowPlan& plan() const { return m_plan; }
    // The texts of the chips, in order ("+N" last).
    [[nodiscard]] QStringList chipTexts() const;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] std::vector<widgets::PaintedText> paintedTexts() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] std::vector<double> chipWidths() const;
    [[nodiscard]] double chipHeight() const;

    std::vector<graph::TagRecord> m_tags;
    TagRowPlan m_plan;
};

// One member's tile in the deck's tile grid, top to bottom: the front status row, the avatar
// ringed in the border colour, the rarity mark, the name, the pronouns and the tag row, in a
// rounded box coloured by tileDecoration() (its changes blend over 150 ms). Tap opens, double
// tap toggles the front, a long press or right click opens the actions menu. An archived
// member's tile is drawn at 55 %.
class DeckTile : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultWidth = 220;
    static constexpr double kRadius = 14;
    static constexpr double kArchivedOpacity = 0.55;
    static constexpr int kDecorationMs = 150;
    static constexpr int kLongPressMs = 500;

    struct Actions {
        std::function<void()> open;
        std::function<void()> toggleFront;
        std::function<void(QPoint global)> menu;
    };

    DeckTile(graph::Member member, TileState state, int tagLimit, Actions actions,
             QWidget* parent = nullptr, Clock& clock = systemClock());
    ~DeckTile() override;

    void setState(TileState state);
    [[nodiscard]] QWidget* statusRow() const { return m_status; }
    [[nodiscard]] QWidget* avatar() const { return m_avatar; }
    [[nodiscard]] QWidget* rarityMark() const { return m_rarity; }
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] QLabel* pronounsLabel() const { return m_pronouns; }
    [[nodiscard]] DeckTagRow* tagRow() const { return m_tags; }
    // The box drawn now (on its way to decoration() after a change).
    [[nodiscard]] const TileDecoration& shownDecoration() const { return m_shown; }
    [[nodiscard]] const TileState& state() const { return m_state; }
    [[nodiscard]] TileDecoration decoration() const;
    [[nodiscard]] const graph::Member& member() const { return m_member; }
    void setFrontingVerb(const QString& verbLower);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refreshAccessibility();
    void rebuildStatus();
    void rebuildAvatar();
    void refreshName();
    void blendTo(const TileDecoration& target);
    void stopLongPress();

    graph::Member m_member;
    TileState m_state;
    int m_tagLimit;
    Actions m_actions;
    Clock& m_clock;
    QString m_frontingVerb = QStringLiteral("fronting");
    QWidget* m_status = nullptr;
    QWidget* m_avatar = nullptr;
    QWidget* m_rarity = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_pronouns = nullptr;
    DeckTagRow* m_tags = nullptr;
    double m_avatarSize = 0;
    TileDecoration m_shown;
    TileDecoration m_from;
    QVariantAnimation* m_blend = nullptr;
    std::optional<Clock::TimerId> m_longPress;
    QPoint m_pressGlobal;
    bool m_longPressed = false;
};

}  // namespace tambrel::deck::ui
