#include "deck/ui/keyboard_shortcuts_overlay.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "widgets/icon_action_button.h"
#include "widgets/look.h"
#include "widgets/window_shortcuts.h"

namespace tambrel::deck::ui {

KeyboardShortcutsOverlay::KeyboardShortcutsOverlay(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("keyboardShortcutsOverlay"));
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("keyboardShortcutsCard"));
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Dialog);
    card->setMaximumWidth(520);
    m_card = card;
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);

    auto* head = new QHBoxLayout();
    auto* title = new QLabel(tr("Keyboard shortcuts"), card);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    head->addWidget(title, 1);
    auto* close = new widgets::IconActionButton(
        tr("Close"), widgets::IconKind::Close,
        [this] {
            if (m_onClose) m_onClose();
        },
        std::nullopt, card);
    close->setObjectName(QStringLiteral("keyboardShortcutsClose"));
    head->addWidget(close);
    column->addLayout(head);

    const std::pair<const char*, const char*> rows[] = {
        {QT_TR_NOOP("← → ↑ ↓  or  h j k l"), QT_TR_NOOP("Move between cards")},
        {QT_TR_NOOP("Home / End,  g g / Shift+G"), QT_TR_NOOP("First or last card")},
        {QT_TR_NOOP("Enter, Space or o"), QT_TR_NOOP("Open the focused member")},
        {QT_TR_NOOP("/"), QT_TR_NOOP("Search")},
        {QT_TR_NOOP("Esc"), QT_TR_NOOP("Clear the focus")},
        {QT_TR_NOOP("Ctrl + =  /  Ctrl + −"), QT_TR_NOOP("Larger or smaller cards")},
        {QT_TR_NOOP("Shift + /"), QT_TR_NOOP("This help")},
    };
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(8);
    int row = 0;
    const auto addRow = [&](const QString& keys, const QString& what) {
        auto* keyLabel = new QLabel(keys, card);
        keyLabel->setObjectName(QStringLiteral("keyboardShortcutKeys"));
        keyLabel->setFont(widgets::codeFont());
        widgets::setTextRole(keyLabel, widgets::TextColorRole::Accent);
        grid->addWidget(keyLabel, row, 0);
        grid->addWidget(new QLabel(what, card), row, 1);
        ++row;
    };
    for (const auto& [keys, what] : rows) addRow(tr(keys), tr(what));
    // The window's own keys, as bound right now (the table's, undo, quit...).
    const std::vector<widgets::WindowShortcut> window =
        widgets::WindowShortcutRegistry::instance().entries();
    if (!window.empty()) {
        auto* heading = new QLabel(tr("ELSEWHERE IN THE APP"), card);
        heading->setObjectName(QStringLiteral("keyboardShortcutsElsewhere"));
        widgets::setTextRole(heading, widgets::TextColorRole::Tertiary);
        grid->addWidget(heading, row, 0, 1, 2);
        ++row;
        for (const widgets::WindowShortcut& shortcut : window) {
            addRow(widgets::shortcutKeysText(shortcut), shortcut.label);
        }
    }
    column->addLayout(grid);
    auto* hint = new QLabel(tr("Press Esc or tap away to close."), card);
    widgets::setTextRole(hint, widgets::TextColorRole::Tertiary);
    column->addWidget(hint);
}

void KeyboardShortcutsOverlay::mousePressEvent(QMouseEvent* event) {
    if (!m_card->geometry().contains(event->position().toPoint()) && m_onClose) m_onClose();
}

void KeyboardShortcutsOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

}  // namespace tambrel::deck::ui
