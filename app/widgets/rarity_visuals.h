#pragma once

#include <QtCore/QSizeF>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/member.h"

class QPainter;
class QVariantAnimation;

namespace tambrel::widgets {

// What each rarity looks like: its colour, the strength of its glow and its word.
struct RarityLook {
    QColor color;
    double glowFactor = 1.0;
    const char* word = "";
};
[[nodiscard]] RarityLook rarityLook(graph::Rarity rarity);
[[nodiscard]] inline QColor rarityColor(graph::Rarity r) { return rarityLook(r).color; }
[[nodiscard]] inline double rarityGlowFactor(graph::Rarity r) { return rarityLook(r).glowFactor; }

// How many sparkles drift over a card of the rarity (none below epic), how long one loop of
// their drift lasts, and how far the glow behind a rarity avatar spreads.
[[nodiscard]] int raritySparkleCount(graph::Rarity rarity);
[[nodiscard]] int raritySparklePeriodMs(graph::Rarity rarity);
[[nodiscard]] double rarityAvatarGlowBlur(graph::Rarity rarity);

// The seed of a card's sparkle pattern: a 32-bit FNV-1a hash of `key`, so the pattern is the
// same on every run and every build.
[[nodiscard]] uint32_t raritySeed(std::string_view key);

// The inputs of one picture of the sparkle field.
struct RaritySparkles {
    double phase = 0;  // 0 .. 1, the host's repeating animation
    int count = 0;
    QColor baseColor;
    QColor rarityColor;
    uint32_t seed = 0;
    bool ultra = false;
    bool operator==(const RaritySparkles&) const = default;
};

// One sparkle as it is drawn: its centre, disc radius and brightness, and whether a cross
// goes through it.
struct RaritySparkleDot {
    QPointF centre;
    double radius = 0;
    double brightness = 0;
    bool cross = false;
};
// The sparkles of a field of `size`, in drawing order. A sparkle too faint to see is left out,
// yet still uses up its random numbers, so leaving it out never moves the ones after it.
[[nodiscard]] std::vector<RaritySparkleDot> raritySparkleDots(const RaritySparkles& in,
                                                              QSizeF size);
// The colour the sparkles are drawn in: the rarity colour with 35 % of the base colour.
[[nodiscard]] QColor raritySparkleColor(const RaritySparkles& in);
// Draws the field over (0, 0, size): each sparkle a soft disc, bright ultra ones with a cross.
void paintRaritySparkles(QPainter& painter, const RaritySparkles& in, QSizeF size);

// The drifting sparkles laid over the picture of a rare generated character's card: a child
// that fills its parent, takes no pointer input and loops once per rarity period. It draws
// nothing for a rarity without sparkles and stands still (drawing nothing) while animations
// are off, so a still screen shows the plain picture.
class RaritySparkleOverlay : public QWidget {
    Q_OBJECT
public:
    RaritySparkleOverlay(graph::Rarity rarity, QColor baseColor, uint32_t seed, QWidget* parent);
    [[nodiscard]] const RaritySparkles& sparkles() const { return m_in; }
    [[nodiscard]] bool running() const;
    // The drift's place in its loop; the animation sets it on every tick.
    void setPhase(double phase);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow();

    RaritySparkles m_in;
    QVariantAnimation* m_loop = nullptr;
};

// The colour of star `star` (from 0) of a rarity's star row: the rarity colour, except that ultra
// stars take the six colours of the ultra cycle in turn.
[[nodiscard]] QColor rarityStarColor(graph::Rarity rarity, int star);

// The row of rarity stars beside a card's name: one star per rarity step (common 1 to mythic 7)
// in the rarity colour (ultra's cycling through its six).
class RarityStarRow : public QWidget {
    Q_OBJECT
public:
    RarityStarRow(graph::Rarity rarity, double starSize, double gap, QWidget* parent = nullptr);
    [[nodiscard]] int starCount() const { return int(m_rarity) + 1; }
    [[nodiscard]] double starSize() const { return m_starSize; }
    void setStarSize(double size);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    graph::Rarity m_rarity;
    double m_starSize;
    double m_gap;
};

// A soft glow around another widget, as a drop shadow without offset: the widget's rounded box
// filled with `color` and blurred by `blur`, drawn by a sibling of the widget stacked just under
// it that follows its place, size and visibility. Unlike a graphics effect it can sit inside a
// widget that itself fades through one (Qt draws nested effects cut or not at all). Owned by the
// target's parent; made with a target that has a parent.
class SoftGlow : public QWidget {
    Q_OBJECT
public:
    SoftGlow(QWidget* target, QColor color, double blur, double radius);
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] double blur() const { return m_blur; }
    // The whole glow around the target in the parent's coordinates (the widget is its part inside
    // the parent).
    [[nodiscard]] QRect glowBox() const { return m_box; }
    void setOpacity(double opacity);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QWidget* m_target;
    QColor m_color;
    double m_blur;
    double m_radius;
    double m_opacity = 1;
    QImage m_picture;  // drawn for the target's size, once per size
    // The whole glow around the target, in the parent's coordinates; the widget itself keeps to
    // the part inside the parent, so nothing of it lies cut off beyond the window's edge.
    QRect m_box;
};

// A generated card's picture with the sparkles of its rarity twinkling over it: `child` fills
// the glow, and for a rarity with sparkles the overlay lies over it (none below epic, where the
// picture shows alone).
class RarityGlow : public QWidget {
    Q_OBJECT
public:
    RarityGlow(graph::Rarity rarity, QColor baseColor, uint32_t seed, QWidget* child,
               QWidget* parent = nullptr);
    [[nodiscard]] QWidget* child() const { return m_child; }
    [[nodiscard]] RaritySparkleOverlay* sparkles() const { return m_sparkles; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_child;
    RaritySparkleOverlay* m_sparkles = nullptr;
};

// A character card's picture, 48 pixels square with corners of radius 10, glowing in the rarity
// colour (wider for rarer cards, none below epic) with the card's sparkles drifting over it.
// `picture` is drawn to cover the square; without one the square is filled with the card colour.
class RarityAvatar : public QWidget {
    Q_OBJECT
public:
    RarityAvatar(graph::Rarity rarity, QColor cardColor, uint32_t seed, QImage picture,
                 QWidget* parent = nullptr);
    [[nodiscard]] RarityGlow* sparkleGlow() const { return m_sparkleGlow; }
    [[nodiscard]] RaritySparkleOverlay* sparkles() const { return m_sparkleGlow->sparkles(); }
    // The glow's spread; the glow itself is drawn beside the avatar once it has a parent.
    [[nodiscard]] double glowBlur() const { return m_glowBlur; }
    [[nodiscard]] SoftGlow* glow() const { return m_glow; }

protected:
    bool event(QEvent* event) override;

private:
    QColor m_rarityColor;
    double m_glowBlur = 0;
    SoftGlow* m_glow = nullptr;
    RarityGlow* m_sparkleGlow = nullptr;
};

// The tinted rounded panel of a rarity tile, which can carry a white highlight band across it;
// the band's peak brightness is 0.35 × the strength. The content goes in the panel's layout with
// the given inner spacing, over the band. RaritySheen moves the band.
class GlowPanel : public QFrame {
    Q_OBJECT
public:
    GlowPanel(double radius, QColor background, QColor accent, QMargins spacing, double strength,
              QWidget* parent = nullptr);
    [[nodiscard]] double radius() const { return m_radius; }
    [[nodiscard]] QColor background() const { return m_background; }
    [[nodiscard]] QColor accent() const { return m_accent; }
    [[nodiscard]] double strength() const { return m_strength; }
    // The band's peak opacity the strength asks for.
    [[nodiscard]] double highlight() const { return 0.35 * m_strength; }
    // The colours of the words on the panel: the band is dimmed below its highlight as far as
    // it takes for each of them to keep 4.5:1 on the brightened panel.
    void setReadableInks(std::vector<QColor> inks);
    // The band's peak opacity as drawn.
    [[nodiscard]] double bandPeak() const;
    // Where the band is on its way across, 0 entering at the left edge to 1 gone past the right
    // one; none while no band shows.
    void setBand(std::optional<double> at);
    [[nodiscard]] std::optional<double> band() const { return m_band; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
    QColor m_background;
    QColor m_accent;
    double m_strength;
    std::vector<QColor> m_inks;
    std::optional<double> m_band;
};

// A generated card's tile in its tinted panel, with a bright band that sweeps once across it,
// over 900 ms, the first time it shows; the band does not come back until the tile is made
// anew, and never comes while animations are off. The tile's content goes in panel()'s layout.
class RaritySheen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSweepMs = 900;
    RaritySheen(double radius, QColor surface, QColor tint, QMargins spacing, double intensity,
                QWidget* parent = nullptr);
    [[nodiscard]] GlowPanel* panel() const { return m_panel; }
    // The sweep, made when the tile first shows; none before that.
    [[nodiscard]] QVariantAnimation* sweep() const { return m_sweep; }
    [[nodiscard]] bool sweeping() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    GlowPanel* m_panel;
    QVariantAnimation* m_sweep = nullptr;
};

}  // namespace tambrel::widgets
