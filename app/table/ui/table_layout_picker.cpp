/*
 * Draws three checkable buttons, one per layout mode, and ties them to tableLayoutModeProvider in
 * both directions. A click goes to choose(), which sets the provider and lets the write finish in
 * the background; a mode reported by the provider goes to showMode(), which checks the matching
 * button. Both showMode() and a change of look end in applyLook(), which rebuilds the style sheet
 * and the icons, because the icon colours depend on the checked state as well as on the theme.
 */
#include "table/ui/table_layout_picker.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/ui/provider_binding.h"
#include "shell/color.h"
#include "table/table_layout_mode.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::table::ui {

namespace {

// In logical pixels. The coordinates in modeIcon are laid out by hand for an 18 by 18 square, so a
// new size needs new shapes too.
constexpr int kIconSize = 18;

// The mode's line icon: a carousel (one wide card between two cut-off ones), columns, or stacked
// rows, drawn in `color`.
QIcon modeIcon(TableLayoutMode mode, const QColor& color) {
    const qreal dpr = 2.0;
    QPixmap pixmap(static_cast<int>(kIconSize * dpr), static_cast<int>(kIconSize * dpr));
    // The pixmap has 36 by 36 real pixels, but with this ratio set before painting, the painter
    // works in 18 by 18 logical units.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (mode) {
        case TableLayoutMode::Slide:
            p.drawRoundedRect(QRectF(5, 3.5, 8, 11), 1.5, 1.5);
            p.drawLine(QPointF(2, 5.5), QPointF(2, 12.5));
            p.drawLine(QPointF(16, 5.5), QPointF(16, 12.5));
            break;
        case TableLayoutMode::Strip:
            for (int i = 0; i < 3; ++i) {
                // Columns start at x = 2, 7 and 12, each 4 wide, which leaves gaps of 1 and ends
                // at 16.
                p.drawRoundedRect(QRectF(2 + i * 5.0, 3.5, 4, 11), 1, 1);
            }
            break;
        case TableLayoutMode::Scroll:
            for (int i = 0; i < 3; ++i) {
                // Rows start at y = 2.5, 7 and 11.5, each 3.5 high, which leaves gaps of 1 and
                // ends at 15.
                p.drawRoundedRect(QRectF(3, 2.5 + i * 4.5, 12, 3.5), 1, 1);
            }
            break;
    }
    return QIcon(pixmap);
}

}  // namespace

TableLayoutPicker::TableLayoutPicker(state::Container& container, bool compact, QWidget* parent)
    : QWidget(parent), m_container(container), m_compact(compact), m_group(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("tableLayoutPicker"));
    setAccessibleName(tr("Table layout"));
    m_group->setExclusive(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(compact ? 0 : 2);
    for (TableLayoutMode mode : kTableLayoutModes) {
        auto* button = new QToolButton(this);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setIconSize(QSize(kIconSize, kIconSize));
        if (compact) {
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            button->setToolTip(layoutModeLabel(mode) + QStringLiteral(": ") +
                               layoutModeDescription(mode));
            button->setAccessibleName(layoutModeLabel(mode));
        } else {
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setText(layoutModeLabel(mode));
        }
        // The name's length is passed along with its data, so the conversion doesn't depend on a
        // terminating zero.
        button->setObjectName(QStringLiteral("tableLayout_") +
                              QString::fromUtf8(enumName(mode).data(),
                                                static_cast<qsizetype>(enumName(mode).size())));
        // The mode's numeric value is the index, so the values must stay within 0 to 2, the bounds
        // of m_segments.
        m_segments[static_cast<size_t>(mode)] = button;
        m_group->addButton(button, static_cast<int>(mode));
        row->addWidget(button);
        // Qt emits clicked for user presses but not for setChecked(), so showMode() can't start
        // another write. It is also emitted for the segment already checked, which lets a failed
        // choice be tried again.
        connect(button, &QToolButton::clicked, this, [this, mode] { choose(mode); });
    }
    // Watched only once the buttons exist, since showMode() dereferences the one for the reported
    // mode.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(tableLayoutModeProvider,
                   [this](const TableLayoutMode& mode) { showMode(mode); });
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { applyLook(); });
    applyLook();
}

QToolButton* TableLayoutPicker::segment(TableLayoutMode mode) const {
    return m_segments[static_cast<size_t>(mode)];
}

void TableLayoutPicker::showMode(TableLayoutMode mode) {
    // The exclusive group unchecks the previous segment, so applyLook() below sees exactly one
    // checked.
    segment(mode)->setChecked(true);
    applyLook();
}

void TableLayoutPicker::choose(TableLayoutMode mode) {
    // The state changes at once; a refused write keeps the choice in force until the program
    // closes, and the person is told so that they can choose again.
    auto stored = [](QPointer<TableLayoutPicker> self,
                     QCoro::Task<bool> write) -> QCoro::Task<void> {
        const bool written = co_await std::move(write);
        // The picker may be destroyed while the write is pending; the QPointer is then null and
        // there is no widget to show the message on.
        if (written || !self) co_return;
        log(LogLevel::Warning, "table", "the table layout was not stored");
        widgets::showFailureSnackBar(self,
                                     tr("Could not save the table layout. Try choosing it again."));
    };
    QCoro::Task<bool> write = m_container.notifier(tableLayoutModeProvider).set(mode);
    // The lambda captures nothing: the pointer and the task are parameters, kept in the
    // coroutine's own frame after choose() has returned.
    startDetached(stored(QPointer<TableLayoutPicker>(this), std::move(write)), "table",
                  "storing the table layout");
}

void TableLayoutPicker::applyLook() {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const shell::Argb onAccent = shell::contrastingTextColor(look.accent);
    const QString padding = m_compact ? QStringLiteral("3px 6px") : QStringLiteral("6px 12px");
    setStyleSheet(QStringLiteral("QToolButton { padding: %1; border: 1px solid %2; }"
                                 "QToolButton:checked { background: %3; color: %4; }")
                      .arg(padding, widgets::cssColor(look.accentDeep),
                           widgets::cssColor(look.accent), widgets::cssColor(onAccent)));
    for (TableLayoutMode mode : kTableLayoutModes) {
        QToolButton* button = segment(mode);
        const QColor color = button->isChecked() ? widgets::toQColor(onAccent)
                                                 : palette().color(QPalette::ButtonText);
        // The colour is painted into the pixmap, so the style sheet's :checked rule can't change
        // it and each icon is drawn again.
        button->setIcon(modeIcon(mode, color));
    }
}

}  // namespace tambrel::table::ui
