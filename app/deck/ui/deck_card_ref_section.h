#pragma once

#include <QtWidgets/QWidget>
#include <vector>

#include "graph/card_ref.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class PinnedCardDropZone;
}

namespace tambrel::deck::ui {

// A kept tag card: the tag's compact chip ("Tag " + id, muted, once the tag is gone) and
// "Remove from deck", which calls `onRemove`.
class TagTileCard : public QWidget {
    Q_OBJECT
public:
    TagTileCard(state::Container& container, graph::CardRef ref, std::function<void()> onRemove,
                QWidget* parent = nullptr);
    [[nodiscard]] const graph::CardRef& ref() const { return m_ref; }
    [[nodiscard]] QLabel* missingLabel() const { return m_missing; }
    [[nodiscard]] QToolButton* removeButton() const { return m_remove; }

private:
    void refresh();
    state::Container& m_container;
    graph::CardRef m_ref;
    QWidget* m_chip = nullptr;
    QLabel* m_missing = nullptr;
    QToolButton* m_remove = nullptr;
};

// The section after the member grid where tag and journal cards are dropped to keep them at
// hand: the pinned-card drop zone (compact once something is kept), then one row per kept card.
//
// Requires: `container` outlives the section. UI thread only.
class DeckCardRefSection : public QWidget {
    Q_OBJECT
public:
    explicit DeckCardRefSection(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] widgets::PinnedCardDropZone* dropZone() const { return m_zone; }
    // The kept cards' rows, in list order.
    [[nodiscard]] std::vector<QWidget*> entries() const { return m_entries; }

private:
    void rebuild();

    state::Container& m_container;
    widgets::PinnedCardDropZone* m_zone = nullptr;
    QVBoxLayout* m_rows = nullptr;
    std::vector<QWidget*> m_entries;
};

}  // namespace tambrel::deck::ui
