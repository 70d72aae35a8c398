#pragma once

// The side deck while its panel is closed: a small fan of the parked member cards peeking up
// from the bottom edge, or, with no card to show, a compact header with a grab bar. Either opens
// the panel. The fanned cards can be carried onto the deck to paste them.

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "deck/side_deck_item.h"
#include "table/clock_tween.h"
#include "widgets/carried_card.h"

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class CardDragSource;
class DropZoneLayer;
}  // namespace tambrel::widgets

namespace tambrel::deck::ui {

// "Side deck, N item(s)[, C to resolve]", or "Side deck, empty" for a total of 0.
[[nodiscard]] QString sideDeckLabel(int total, int conflicts);

// The fan's box for n shown cards above a bottom inset b.
struct FanGeometry {
    double spacing;
    double peek;
    double width;
    double height;
};
[[nodiscard]] FanGeometry fanGeometry(int n, bool expanded, double bottomInset);

// Where card i of n sits: its left edge, its bottom edge above the fan's bottom, its scale and
// its tilt in turns (pivot: the card's bottom centre).
struct FanCardPlace {
    double left;
    double bottom;
    double scale;
    double turns;
};
[[nodiscard]] FanCardPlace fanCardPlace(int index, int n, bool expanded, bool hovered,
                                        double bottomInset);

// The card under the pointer at x within a fan of n cards.
[[nodiscard]] int fanHoverIndex(double x, int n, bool expanded);

// A vertical drag that ends faster than 80 points per second upwards opens the side deck.
[[nodiscard]] bool opensByFling(double velocityY);

// The cards the fan shows: the card items with a reference, the last seven when there are eight
// or more.
[[nodiscard]] std::vector<SideDeckItem> fannedItems(const std::vector<SideDeckItem>& items);

// What a drag of a parked item carries: origin parked, the item id and its source system key.
[[nodiscard]] widgets::CarriedCard parkedCardRefOf(const SideDeckItem& item);

// The item's colour, else the default card colour.
[[nodiscard]] QColor sideDeckItemColor(const SideDeckItem& item);

// One fanned card: the initial in a disc, a scissors mark for a cut, and (while highlighted) the
// title and the source system's name.
class SideDeckFanCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 62;
    static constexpr int kHeight = 86;
    SideDeckFanCard(SideDeckItem item, QColor color, QWidget* parent = nullptr);
    void setHighlighted(bool highlighted);
    [[nodiscard]] bool highlighted() const { return m_highlighted; }
    [[nodiscard]] const SideDeckItem& item() const { return m_item; }
    // The first character of the title in upper case, "?" for an empty title.
    [[nodiscard]] static QString initialOf(const QString& title);
    // Runs on a click that carried nothing.
    void setOnTap(std::function<void()> tap) { m_tap = std::move(tap); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_tap;
    SideDeckItem m_item;
    QColor m_color;
    bool m_highlighted = false;
};

// "+N" in a pill; accent coloured when there are conflicts.
class SideDeckOverflowChip : public QWidget {
    Q_OBJECT
public:
    SideDeckOverflowChip(int count, bool conflicts, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count;
    bool m_conflicts;
};

// The grab bar (with the count chip) that stands for an empty fan; a tap or an upward fling
// opens the side deck.
class SideDeckCompactHeader : public QAbstractButton {
    Q_OBJECT
public:
    SideDeckCompactHeader(QString label, int count, bool conflicts, std::function<void()> open,
                          QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_count;
    bool m_conflicts;
    std::function<void()> m_open;
    QPointF m_pressAt;
    quint64 m_pressTime = 0;
    bool m_flung = false;
};

// The fan itself over the side deck's list, the conflict and the template counts. Rebuilds when
// the list changes. While a card that can be parked is carried it slides down out of sight and
// back afterwards. The cards and the box move, grow and shrink to their places on a spring over
// 260 ms; every motion is at once with reduced motion.
//
// Requires: `container` and `clock` outlive the fan. UI thread only.
class SideDeckFan : public QWidget {
    Q_OBJECT
public:
    SideDeckFan(state::Container& container, std::function<void()> open, Clock& clock,
                QWidget* parent = nullptr);
    ~SideDeckFan() override;

    void setCounts(int conflicts, int templates);
    [[nodiscard]] bool expanded() const { return m_expanded; }
    [[nodiscard]] std::optional<int> hovered() const { return m_hovered; }
    [[nodiscard]] std::vector<SideDeckFanCard*> cards() const { return m_cards; }
    [[nodiscard]] SideDeckCompactHeader* header() const { return m_header; }
    [[nodiscard]] QString label() const { return m_label; }
    [[nodiscard]] bool slidAway() const { return m_slidAway; }
    // How far the fan has slid down out of its box: 0 in place, 1 out of sight.
    [[nodiscard]] double slide() const { return m_slide; }
    // The box as it shows now (it grows and shrinks with the cards).
    [[nodiscard]] QSize sizeHint() const override;
    // The box the fan is heading for.
    [[nodiscard]] QSize targetSize() const;
    // Whether the cards or the box are still moving to their places, or the fan is sliding.
    [[nodiscard]] bool isMoving() const { return m_tween.isRunning() || m_slideTween.isRunning(); }
    static constexpr int kMoveMs = 260;

signals:
    void sizeChanged();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void tapped();
    void rebuild();
    void place();
    void layoutCards();
    void followLayer();
    void resizeBox(QSize size);

    state::Container& m_container;
    std::function<void()> m_open;
    Clock& m_clock;
    int m_conflicts = 0;
    int m_templates = 0;
    bool m_expanded = false;
    bool m_slidAway = false;
    std::optional<int> m_hovered;
    QString m_label;
    std::vector<SideDeckFanCard*> m_cards;
    std::vector<widgets::CardDragSource*> m_sources;
    SideDeckCompactHeader* m_header = nullptr;
    SideDeckOverflowChip* m_chip = nullptr;
    QPointer<widgets::DropZoneLayer> m_layer;
    std::vector<std::function<void()>> m_unsubscribe;
    // Where each card shows now, and where a move started.
    std::vector<FanCardPlace> m_shown;
    std::vector<FanCardPlace> m_from;
    // The box as it shows while it changes size; invalid when it is at rest.
    QSize m_box;
    double m_slide = 0;
    table::ClockTween m_tween;
    table::ClockTween m_slideTween;
};

}  // namespace tambrel::deck::ui
