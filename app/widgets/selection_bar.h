/*
 * Declares a bar whose count and callbacks are fixed at construction, with two of its buttons
 * reachable afterwards.
 */
#pragma once

#include <QtWidgets/QWidget>

#include <functional>

#include "widgets/icon_action_button.h"

namespace tambrel::widgets {

// "<n> selected" with select-all (or clear), delete and done.
class SelectionBar : public QWidget {
    Q_OBJECT
public:
    SelectionBar(int selectedCount, bool allSelected, std::function<void()> selectAll,
                 std::function<void()> clear, std::function<void()> remove,
                 std::function<void()> done, QWidget* parent = nullptr);
    [[nodiscard]] IconActionButton* deleteButton() const { return m_delete; }
    // This is the clear button when the bar was built with allSelected true.
    [[nodiscard]] IconActionButton* selectButton() const { return m_select; }

private:
    // Both buttons are children of the bar, which deletes them.
    IconActionButton* m_delete;
    IconActionButton* m_select;
};

}  // namespace tambrel::widgets
