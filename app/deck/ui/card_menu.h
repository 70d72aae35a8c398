#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtWidgets/QMenu>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/color.h"

namespace tambrel::deck::ui {

// One entry of a card menu.
struct MenuAction {
    QIcon icon;
    QString label;
    std::function<void()> onSelected;
    // Icon and label colour (destructive entries); none: the theme's.
    std::optional<shell::Argb> color;
};
// A menu slot: an entry, or none for a divider.
using MenuSlot = std::optional<MenuAction>;

// The popup of a card menu: a disabled title entry, a divider, then the menuSlots (entries disabled
// unless `enabled`), 200 to 300 wide on the theme's menu colour with a rounded outline. Choosing
// an entry runs its action only while `context` is still alive. Deletes itself when closed.
class CardMenu : public QMenu {
    Q_OBJECT
public:
    CardMenu(QWidget* context, const std::vector<MenuSlot>& menuSlots, const QString& title,
             bool enabled);
    // The entries in slot order, dividers and the title left out.
    [[nodiscard]] std::vector<QAction*> entryActions() const { return m_entries; }

private:
    std::vector<QAction*> m_entries;
};

// Opens a card menu anchored at `globalPosition`, or at the top-left of `context` when it is
// laid out, else at the top-left of its window. Does not wait: the chosen action runs later.
CardMenu* showCardMenu(QWidget* context, const std::vector<MenuSlot>& menuSlots,
                       std::optional<QPoint> globalPosition, const QString& title,
                       bool enabled = true);

// Runs a write started from a menu, a sheet or a tap without waiting for it: a failure is
// logged and shown as "Couldn't " + action + " — " + the reason in the snack bar nearest
// `context`, when that widget is still there.
void startReported(QWidget* context, QCoro::Task<void> task, std::string action);
// The same, for a write whose start may destroy `context` (its guard is taken before the task
// is made, since a task runs at once up to its first wait).
void startReported(QPointer<QWidget> context, QCoro::Task<void> task, std::string action);
// The same for a write its caller waits for: the returned task ends when the write has, and
// never fails.
[[nodiscard]] QCoro::Task<void> runReported(QPointer<QWidget> context, QCoro::Task<void> task,
                                            std::string action);

}  // namespace tambrel::deck::ui
