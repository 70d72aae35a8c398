#pragma once

// The open side deck: everything staged in one horizontal row (members with field conflicts,
// template members, then the parked items), a drop target for member cards, each item's actions
// (clone or move into the active system, mark as cut or copy, convert to template, extract,
// remove), and the extract of the staged items to a portable file.

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "deck/side_deck_item.h"
#include "deck/side_deck_transfer.h"
#include "members/conflict_review.h"
#include "table/clock_tween.h"

class QLabel;
class QHBoxLayout;
class QToolButton;
class QScrollArea;

namespace tambrel::state {
class Container;
}
namespace tambrel::widgets {
class CardDropTarget;
}
namespace tambrel::deck::ui {

class CardMenu;

// Members with field conflicts across the registered systems and a viewed one the registry does
// not hold; a system not loaded that may have some is loaded (from the next turn, after which the
// registry notifies and the list is read again). The active system's first, then by system name,
// and in each system by the name shown (display name, else name), all ignoring case; an avatar an
// import recorded is the member's.
[[nodiscard]] std::vector<members::ConflictMemberEntry> loadedConflictMembers(
    state::Container& container);
// The template members of the viewed system, in store order.
[[nodiscard]] std::vector<graph::Member> sideDeckTemplateMembers(state::Container& container);

// The message after a clone or a move from the item's sheet.
[[nodiscard]] QString pasteMessage(SideDeckPasteResult result, bool move,
                                   const QString& systemName);

// The warning before a card becomes a template, in the user's words.
[[nodiscard]] QString convertWarning(bool removesHistory, bool unlinksPluralKit,
                                     const std::string& flowLabel, const std::string& memberWord,
                                     const std::string& deckLabel);

// Writes `text` to a place the user picks; false when cancelled. Throws FileSystemError when
// the file cannot be written (no partial file is left).
using SaveTextWithDialog = std::function<bool(QWidget* context, const QString& title,
                                              const QString& name, const std::string& text)>;
[[nodiscard]] bool saveTextWithDialog(QWidget* context, const QString& title, const QString& name,
                                      const std::string& text);

// One parked item: the source system, the avatar, the title and a second line; a tap opens its
// actions; a card can be carried onto the deck.
class SideDeckItemRow : public QWidget {
    Q_OBJECT
public:
    SideDeckItemRow(state::Container& container, SideDeckItem item, Clock& clock,
                    QWidget* parent = nullptr);
    [[nodiscard]] const SideDeckItem& item() const { return m_item; }
    // Opens the item's action sheet.
    CardMenu* showActions();

    // One way of the glow that breathes around a parked item, then back again, without end.
    static constexpr int kGlowLegMs = 1100;
    // The glow's strength now, 0 .. 1, on the ease-in-out curve; 1 at rest under reduced motion.
    [[nodiscard]] double glow() const { return m_glow; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void startGlowLeg();

    state::Container& m_container;
    SideDeckItem m_item;
    QColor m_colour;
    table::ClockTween m_glowTween;
    bool m_glowRising = true;
    double m_glow = 0;
};

class SideDeckPanel : public QWidget {
    Q_OBJECT
public:
    SideDeckPanel(state::Container& container, Clock& clock, QWidget* parent = nullptr);

    // Replaces the file dialog (tests).
    void setSaveText(SaveTextWithDialog save) { m_save = std::move(save); }
    [[nodiscard]] widgets::CardDropTarget* target() const { return m_target; }
    [[nodiscard]] QToolButton* extractButton() const { return m_extract; }
    [[nodiscard]] QToolButton* clearButton() const { return m_clear; }
    [[nodiscard]] QToolButton* collapseButton() const { return m_collapse; }
    [[nodiscard]] QLabel* hint() const { return m_hint; }
    // The rows of the items on the side deck now.
    [[nodiscard]] std::vector<SideDeckItemRow*> rows() const;
    // The rows of removed items still shrinking out of the strip; each is dropped once its value
    // reaches 0.
    [[nodiscard]] std::vector<SideDeckItemRow*> leavingRows() const;
    static constexpr int kExitMs = 220;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // The extract of the whole side deck, or of one item.
    QCoro::Task<void> extract(std::optional<SideDeckItem> only);
    // Clone or move an item into the active system, with its message.
    QCoro::Task<void> pasteWithMessage(SideDeckItem item, bool move);
    // Asks, then turns the item's member into a template.
    QCoro::Task<void> confirmConvert(SideDeckItem item);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A removed item's row on its way out: its value runs from 1 down to 0 on the clock.
    struct Leaving {
        SideDeckItem item;
        size_t index = 0;  // where it stood among the items
        int64_t startMs = 0;
        double value = 1;
    };

    void rebuild();
    void close();
    void noteLeaving(const std::vector<SideDeckItem>& items);
    void stepLeaving(double progress);
    void applyLeaving(SideDeckItemRow* row, double value) const;

    state::Container& m_container;
    Clock& m_clock;
    SaveTextWithDialog m_save;
    widgets::CardDropTarget* m_target;
    QWidget* m_frame;
    QHBoxLayout* m_badges;
    QToolButton* m_extract;
    QToolButton* m_clear;
    QToolButton* m_collapse;
    QLabel* m_hint;
    QScrollArea* m_scroll;
    QWidget* m_strip = nullptr;
    QPointer<QWidget> m_badge;
    bool m_hovered = false;
    QPointF m_pressAt;
    quint64 m_pressTime = 0;
    std::vector<SideDeckItem> m_shownItems;
    std::vector<Leaving> m_leaving;
    std::vector<QPointer<SideDeckItemRow>> m_leavingRows;
    table::ClockTween m_exit;
    friend class PanelHeader;
};

}  // namespace tambrel::deck::ui
