#pragma once

#include <QtWidgets/QWidget>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QScrollArea;
class QToolButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The label of a subsystem chip: the tag's symbol and label, trimmed and joined with a blank
// when both are set, the one that is set otherwise, "Tag" when neither is.
[[nodiscard]] QString subsystemChipLabel(const std::optional<std::string>& symbol,
                                         const std::string& label);

// The strip at the top of the deck's views through which the user narrows them to a subsystem:
// the picker of the system the container shows, a chip for the whole system (named after it),
// one per subsystem tag and a button that promotes a further tag. A chip sets the scope (a tap
// on the chip in scope returns to the whole system) and collapses the strip; a long press on a
// subsystem's chip demotes it. With subsystem chips, a toggle switches between one scrolling
// line and every chip wrapped. Announced as the region "Subsystems".
//
// Requires: `container` outlives the strip. UI thread only.
class SubsystemsStrip : public QWidget {
    Q_OBJECT
public:
    explicit SubsystemsStrip(state::Container& container, QWidget* parent = nullptr);

    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    // The chips in order, the whole-system chip first.
    [[nodiscard]] std::vector<QPushButton*> chips() const { return m_chips; }
    // The wrap toggle; hidden without subsystem chips.
    [[nodiscard]] QToolButton* toggle() const { return m_toggle; }
    // The button that opens the promote sheet, after the chips.
    [[nodiscard]] QToolButton* promoteButton() const { return m_promote; }

private:
    void rebuild();
    void choose(const std::optional<std::string>& tagId);
    void demote(const std::string& tagId);

    state::Container& m_container;
    bool m_expanded = false;
    std::optional<std::string> m_shownScope;
    QScrollArea* m_line = nullptr;
    QWidget* m_items = nullptr;
    QWidget* m_picker = nullptr;
    QToolButton* m_toggle = nullptr;
    QToolButton* m_promote = nullptr;
    std::vector<QPushButton*> m_chips;
};

}  // namespace tambrel::deck::ui
