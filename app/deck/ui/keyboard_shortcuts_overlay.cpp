#include "deck/ui/keyboard_shortcuts_overlay.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "widgets/icon_action_button.h"
#include "widgets/key_caps.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

// Wide enough for the longest run of caps ("Cmd / Ctrl then +"), so every label lines up.
constexpr int kKeysColumnWidth = 150;
constexpr int kPanelMargin = 24;

QString trOverlay(const char* text) { return KeyboardShortcutsOverlay::tr(text); }

QWidget* tableRow(const ShortcutTableEntry& entry, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("shortcutTableRow"));
    QStringList keys;
    for (const QString& key : entry.keys) keys << key;
    // Read as one element: "Move left, key h or left".
    row->setAccessibleName(entry.label + trOverlay(", key ") + keys.join(trOverlay(" or ")));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    // Each key of a row is pressed on its own, one after the other.
    std::vector<std::vector<QString>> sequence;
    for (const QString& key : entry.keys) sequence.push_back({key});
    QWidget* caps = widgets::newKeySequenceCaps(
        sequence, kKeysColumnWidth,
        {QStringLiteral("shortcutTableKeyCap"), QStringLiteral("shortcutTableThen")}, row);
    line->addWidget(caps);
    auto* label = new QLabel(entry.label, row);
    label->setObjectName(QStringLiteral("shortcutTableLabel"));
    label->setWordWrap(true);
    line->addWidget(label, 1);
    return row;
}

QWidget* shortcutTable(const QString& title, const std::vector<ShortcutTableEntry>& entries,
                       QWidget* parent) {
    auto* table = new QWidget(parent);
    table->setObjectName(QStringLiteral("shortcutTable"));
    table->setAccessibleName(title);
    auto* column = new QVBoxLayout(table);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* heading = new QLabel(title.toUpper(), table);
    heading->setObjectName(QStringLiteral("shortcutTableTitle"));
    widgets::setTextStyle(heading, shell::TextRole::LabelLarge);
    widgets::setTextRole(heading, widgets::TextColorRole::Tertiary);
    column->addWidget(heading);
    for (const ShortcutTableEntry& entry : entries) column->addWidget(tableRow(entry, table));
    return table;
}

}  // namespace

std::vector<ShortcutTableEntry> cardTableShortcuts() {
    return {
        {{QStringLiteral("h"), trOverlay("left")}, trOverlay("Move left")},
        {{QStringLiteral("l"), trOverlay("right")}, trOverlay("Move right")},
        {{QStringLiteral("j"), trOverlay("down")}, trOverlay("Move down a row")},
        {{QStringLiteral("k"), trOverlay("up")}, trOverlay("Move up a row")},
        {{QStringLiteral("g"), QStringLiteral("g")}, trOverlay("Jump to the first card")},
        {{QStringLiteral("G")}, trOverlay("Jump to the last card")},
        {{trOverlay("Enter"), QStringLiteral("o")}, trOverlay("Open the focused card")},
        {{QStringLiteral("/")}, trOverlay("Focus the search box")},
        {{trOverlay("Esc")}, trOverlay("Clear the selection, or leave a field")},
        {{trOverlay("Tab")}, trOverlay("Move between regions")},
        {{QStringLiteral("?")}, trOverlay("Show this cheatsheet")},
    };
}

std::vector<ShortcutTableEntry> elsewhereShortcuts() {
    const QString command = trOverlay("Cmd / Ctrl");
    return {
        {{command, QStringLiteral("K")}, trOverlay("Open the command palette")},
        {{command, QStringLiteral("+")}, trOverlay("Larger cards")},
        {{command, QStringLiteral("-")}, trOverlay("Smaller cards")},
    };
}

KeyboardShortcutsOverlay::KeyboardShortcutsOverlay(const QString& deckWord,
                                                   std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("keyboardShortcutsOverlay"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    outer->setAlignment(Qt::AlignCenter);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("keyboardShortcutsCard"));
    card->setAccessibleName(tr("Keyboard shortcuts"));
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Dialog);
    card->setMaximumWidth(520);
    m_card = card;
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);

    auto* head = new QHBoxLayout();
    auto* title = new QLabel(tr("Keyboard shortcuts"), card);
    title->setObjectName(QStringLiteral("keyboardShortcutsTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    head->addWidget(title, 1);
    auto* close = new widgets::IconActionButton(
        tr("Close help"), widgets::IconKind::Close,
        [this] {
            if (m_onClose) m_onClose();
        },
        std::nullopt, card);
    close->setObjectName(QStringLiteral("keyboardShortcutsClose"));
    close->setAccessibleName(tr("Close help"));
    head->addWidget(close);
    column->addLayout(head);
    auto* hint = new QLabel(tr("Press Esc or tap away to close."), card);
    hint->setObjectName(QStringLiteral("keyboardShortcutsHint"));
    widgets::setTextRole(hint, widgets::TextColorRole::Tertiary);
    column->addWidget(hint);

    // The tables scroll inside the panel, which never grows taller than the screen.
    auto* scroll = new QScrollArea(card);
    scroll->setObjectName(QStringLiteral("keyboardShortcutsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* tables = new QWidget(scroll);
    auto* tableColumn = new QVBoxLayout(tables);
    tableColumn->setContentsMargins(0, 8, 0, 0);
    tableColumn->setSpacing(16);
    tableColumn->addWidget(
        shortcutTable(tr("Move around the ") + deckWord, cardTableShortcuts(), tables));
    tableColumn->addWidget(shortcutTable(tr("Elsewhere in the app"), elsewhereShortcuts(), tables));
    tableColumn->addStretch(1);
    scroll->setWidget(tables);
    column->addWidget(scroll, 1);
}

void KeyboardShortcutsOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_card->setMaximumHeight(std::max(0, height() - 2 * kPanelMargin));
}

void KeyboardShortcutsOverlay::mousePressEvent(QMouseEvent* event) {
    if (!m_card->geometry().contains(event->position().toPoint()) && m_onClose) m_onClose();
}

void KeyboardShortcutsOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

}  // namespace tambrel::deck::ui
