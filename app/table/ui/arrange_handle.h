#pragma once

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <string>

namespace tambrel::table {
class TableWorkspaceState;
}

namespace tambrel::table::ui {

// Installs, once per process, what assistive technology sees of the table's own controls: the
// arrange handles' actions and the split dividers' value, steps and "Reset split".
void ensureTableAccessibility();

// Keeps `widget` (a title another control already speaks) out of what assistive technology
// reads. Call before the widget is first shown or queried.
void hideFromAssistiveTechnology(QWidget* widget);

// Keeps `button`'s tooltip out of what assistive technology reads: its name says it already.
// Call before the button is first shown or queried.
void keepTooltipFromAssistiveTechnology(QWidget* button);

// Marks `title` as a heading for assistive technology, named by its text.
void markAsHeading(QWidget* title);

// Marks `tap` as a scroll section's header area: assistive technology meets a button, selected
// while `active` (its section is the one at the top).
void setSectionTapActive(QWidget* tap, bool active);

// The grip in a side-by-side pane's or a scroll section's header that arranges its container
// without a pointer: for assistive technology it is "Arrange " and the title, with the actions
// to move it among the open containers (up and down on the scroll page, left and right side by
// side) and to park it. The actions are read from the table as it is when asked.
//
// Requires: the state outlives the handle or is gone (a gone state offers nothing). UI thread.
class ArrangeHandle : public QWidget {
    Q_OBJECT
public:
    ArrangeHandle(TableWorkspaceState& state, std::string containerId, const QString& title,
                  QWidget* parent = nullptr);

    // The actions offered now, in order, and running one by its name.
    [[nodiscard]] QStringList actionNames() const;
    bool runAction(const QString& name);

    QSize sizeHint() const override { return {40, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TableWorkspaceState> m_state;
    std::string m_id;
};

}  // namespace tambrel::table::ui
