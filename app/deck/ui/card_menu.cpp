/*
 * Builds and places the popup menu of a card, and runs the asynchronous writes that its entries
 * start. showCardMenu creates a CardMenu, fits its position into the window of the context and
 * returns at once; a chosen entry runs later through its triggered signal. startReported detaches
 * runReported, which turns an exception from the task into a log line and a snack bar. Both halves
 * hold the context through a QPointer: once it is gone, entries do nothing and failures are only
 * logged.
 */
#include "deck/ui/card_menu.h"

#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidgetAction>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "shell/friendly_error.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {

namespace {

// Repaints the icon in one colour. SourceIn keeps the alpha of what is already drawn and replaces
// its colour, so the shape and its soft edges survive. A null icon is returned unchanged.
QIcon tinted(const QIcon& icon, shell::Argb color) {
    if (icon.isNull()) return icon;
    QPixmap pixmap = icon.pixmap(18, 18);
    QPixmap out(pixmap.size());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), widgets::toQColor(color));
    p.end();
    return QIcon(out);
}

}  // namespace

CardMenu::CardMenu(QWidget* context, const std::vector<MenuSlot>& menuSlots, const QString& title,
                   bool enabled)
    : QMenu(context) {
    setObjectName(QStringLiteral("cardMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(200);
    setMaximumWidth(300);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    setStyleSheet(QStringLiteral("QMenu#cardMenu { background: %1; border: 1px solid %2; "
                                 "border-radius: 10px; padding: 4px 6px; } QMenu#cardMenu::item { "
                                 "min-height: 40px; padding: 0 12px 0 14px; font-size: 13px; } "
                                 "QMenu#cardMenu::separator { height: 1px; margin: 3px 8px; "
                                 "background: %2; }")
                      .arg(widgets::cssColor(look.surfaceHigh),
                           widgets::cssColor(shell::withAlpha(look.border, 140))));

    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("cardMenuTitle"));
    heading->setFixedHeight(36);
    heading->setContentsMargins(12, 0, 12, 0);
    QFont font = heading->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    // Elided only after the font is set, since the metrics depend on it. 276 is the maximum width
    // of 300 less the label's margins of 12 on either side.
    heading->setText(heading->fontMetrics().elidedText(title, Qt::ElideRight, 276));
    auto* titleAction = new QWidgetAction(this);
    titleAction->setDefaultWidget(heading);
    titleAction->setEnabled(false);
    addAction(titleAction);
    addSeparator();

    // With a null context this guard is null from the start, so the entries are listed but
    // choosing one does nothing.
    QPointer<QWidget> alive(context);
    for (const MenuSlot& slot : menuSlots) {
        if (!slot) {
            addSeparator();
            continue;
        }
        QAction* action =
            addAction(slot->color ? tinted(slot->icon, *slot->color) : slot->icon, slot->label);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [alive, run = slot->onSelected] {
            if (alive && run) run();
        });
        // Dividers are skipped, so positions here differ from slot positions: entry, divider,
        // entry gives indexes 0 and 1.
        m_entries.push_back(action);
    }
}

CardMenu* showCardMenu(QWidget* context, const std::vector<MenuSlot>& menuSlots,
                       std::optional<QPoint> globalPosition, const QString& title, bool enabled) {
    auto* menu = new CardMenu(context, menuSlots, title, enabled);
    QPoint at;
    if (globalPosition) {
        at = *globalPosition;
    } else if (context != nullptr && context->isVisible() && !context->size().isEmpty()) {
        at = context->mapToGlobal(QPoint(0, 0));
    } else if (context != nullptr) {
        at = context->window()->mapToGlobal(QPoint(0, 0));
    }
    // The whole menu stays inside the window: one that would run past its right or bottom edge
    // opens to the left of or above the point instead, as far as the window allows.
    if (context != nullptr) {
        const QWidget* window = context->window();
        const QRect inside(window->mapToGlobal(QPoint(0, 0)), window->size());
        const QSize size = menu->sizeHint();
        // QRect::right() is the last column inside, hence the + 1. In a window spanning 0 to 479,
        // a menu 200 wide opened at 400 would end at 600, past 480, so it moves to 200.
        if (at.x() + size.width() > inside.right() + 1) at.rx() -= size.width();
        if (at.y() + size.height() > inside.bottom() + 1) at.ry() -= size.height();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow; a menu wider than the window starts at its left edge.
        at.setX(std::clamp(at.x(), inside.left(),
                           std::max(inside.left(), inside.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), inside.top(),
                           std::max(inside.top(), inside.bottom() + 1 - size.height())));
    }
    menu->popup(at);
    return menu;
}

// The parameters are taken by value so that they live in the coroutine's own frame across the
// wait. The context is tested only after the failure, as it may have been destroyed meanwhile.
QCoro::Task<void> runReported(QPointer<QWidget> context, QCoro::Task<void> task,
                              std::string action) {
    try {
        co_await std::move(task);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log("CardMenu", "Couldn't " + action + ": " + describeException(error));
        if (context) {
            widgets::showFailureSnackBar(context,
                                         toQString(shell::friendlyErrorSentence(error, action)));
        }
    }
}

void startReported(QWidget* context, QCoro::Task<void> task, std::string action) {
    startReported(QPointer<QWidget>(context), std::move(task), std::move(action));
}

void startReported(QPointer<QWidget> context, QCoro::Task<void> task, std::string action) {
    // Copied beforehand because action is moved away in the call below, where the order of
    // evaluating the arguments is not fixed.
    std::string what = action;
    startDetached(runReported(std::move(context), std::move(task), std::move(action)), "deck",
                  std::move(what));
}

}  // namespace tambrel::deck::ui
