/*
 * Draws the shortcut help over the deck from two lists of table entries. cardTableShortcuts gives
 * a fixed list, while elsewhereShortcuts starts from fixed rows and adds what the window shortcut
 * registry holds at that moment. The constructor reads both once and turns them into widgets
 * through shortcutTable and tableRow, so a shortcut registered later shows up only in a new
 * overlay. Afterwards the overlay reacts to resizing, painting and presses; closing is left to the
 * given action, since the overlay neither hides nor deletes itself.
 */
#include "deck/ui/keyboard_shortcuts_overlay.h"

#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "table/ui/arrange_handle.h"
#include "widgets/icon_action_button.h"
#include "widgets/key_caps.h"
#include "widgets/look.h"
#include "widgets/window_shortcuts.h"

namespace tambrel::deck::ui {

namespace {

// Wide enough for the longest run of caps ("Cmd / Ctrl + +"); a longer run wraps onto a second
// line of its own column, so every label lines up.
constexpr int kKeysColumnWidth = 150;
// Used twice: as the layout's margin around the card and in resizeEvent for the card's greatest
// height. Both have to use the same value, or the card could outgrow the room between the margins.
constexpr int kPanelMargin = 24;

// Lets the free functions here look texts up in the same translation context as the class's own
// tr().
QString trOverlay(const char* text) { return KeyboardShortcutsOverlay::tr(text); }

QWidget* tableRow(const ShortcutTableEntry& entry, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("shortcutTableRow"));
    // The spoken keys are built in two steps: spaces join the keys of one chord, then the word for
    // the join goes between chords. {Ctrl, Shift, Z} and {Ctrl, Y} under Or become "Ctrl Shift Z
    // or Ctrl Y"; a row with a single chord gets no joining word.
    QStringList chords;
    for (const std::vector<QString>& chord : entry.chords) {
        QStringList keys;
        for (const QString& key : chord) keys << key;
        chords << keys.join(QLatin1Char(' '));
    }
    // Read as one element: "Move left, key h or left", "Jump to the first card, key g, then g".
    const QString between =
        entry.join == widgets::ChordJoin::Or ? trOverlay(" or ") : trOverlay(", then ");
    row->setAccessibleName(entry.label + trOverlay(", key ") + chords.join(between));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    // The caps get their own object names, one for keys and one for the texts between them, by
    // which styles and tests can find them.
    QWidget* caps = widgets::newKeySequenceCaps(
        entry.chords, kKeysColumnWidth,
        {QStringLiteral("shortcutTableKeyCap"), QStringLiteral("shortcutTableThen")}, row,
        entry.join);
    line->addWidget(caps);
    auto* label = new QLabel(entry.label, row);
    label->setObjectName(QStringLiteral("shortcutTableLabel"));
    label->setWordWrap(true);
    // The label takes the width left beside the caps. It has to be in the row before the loop
    // below, which reaches only children that exist by then.
    line->addWidget(label, 1);
    // The row's sentence says it all: its caps and label are not read again one by one.
    for (QWidget* piece : row->findChildren<QWidget*>())
        table::ui::hideFromAssistiveTechnology(piece);
    return row;
}

QWidget* shortcutTable(const QString& title, const std::vector<ShortcutTableEntry>& entries,
                       QWidget* parent) {
    auto* table = new QWidget(parent);
    table->setObjectName(QStringLiteral("shortcutTable"));
    // The accessible name keeps the title as written; only the drawn heading is put in capitals.
    table->setAccessibleName(title);
    auto* column = new QVBoxLayout(table);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* heading = new QLabel(title.toUpper(), table);
    heading->setObjectName(QStringLiteral("shortcutTableTitle"));
    table::ui::markAsHeading(heading);
    widgets::setTextStyle(heading, shell::TextRole::LabelLarge);
    widgets::setTextRole(heading, widgets::TextColorRole::Tertiary);
    column->addWidget(heading);
    for (const ShortcutTableEntry& entry : entries) column->addWidget(tableRow(entry, table));
    return table;
}

}  // namespace

// This list describes keys and binds none, so a changed binding has to be changed here as well.
// Rows appear in the order given.
std::vector<ShortcutTableEntry> cardTableShortcuts() {
    using widgets::ChordJoin;
    // Makes a chord of one key. h and left are thus two chords, drawn as alternatives; written as
    // one list of two keys they would read as "h + left". The two g chords need ChordJoin::Then,
    // because an entry that names no join gets Or.
    const auto key = [](const QString& name) { return std::vector<QString>{name}; };
    return {
        {{key(QStringLiteral("h")), key(trOverlay("left"))}, trOverlay("Move left")},
        {{key(QStringLiteral("l")), key(trOverlay("right"))}, trOverlay("Move right")},
        {{key(QStringLiteral("j")), key(trOverlay("down"))}, trOverlay("Move down a row")},
        {{key(QStringLiteral("k")), key(trOverlay("up"))}, trOverlay("Move up a row")},
        {{key(QStringLiteral("g")), key(QStringLiteral("g"))},
         trOverlay("Jump to the first card"),
         ChordJoin::Then},
        {{key(QStringLiteral("G"))}, trOverlay("Jump to the last card")},
        {{key(trOverlay("Enter")), key(QStringLiteral("o"))}, trOverlay("Open the focused card")},
        {{key(QStringLiteral("/"))}, trOverlay("Focus the search box")},
        {{key(trOverlay("Esc"))}, trOverlay("Clear the selection, or leave a field")},
        {{key(trOverlay("Tab"))}, trOverlay("Move between regions")},
        {{key(QStringLiteral("?"))}, trOverlay("Show this cheatsheet")},
    };
}

namespace {

// The caps of one chord as the help draws them: the modifiers first, then the key.
std::vector<QString> chordKeys(const QKeyCombination& chord) {
    // Modifiers come in a fixed order, whatever order the shortcut was written in: Ctrl+Shift+Z
    // gives "Ctrl", "Shift", "Z". The last cap is made from the key alone, or its text would
    // repeat the modifiers.
    std::vector<QString> keys;
    const Qt::KeyboardModifiers held = chord.keyboardModifiers();
    if (held.testFlag(Qt::ControlModifier)) keys.push_back(trOverlay("Ctrl"));
    if (held.testFlag(Qt::MetaModifier)) keys.push_back(trOverlay("Meta"));
    if (held.testFlag(Qt::AltModifier)) keys.push_back(trOverlay("Alt"));
    if (held.testFlag(Qt::ShiftModifier)) keys.push_back(trOverlay("Shift"));
    keys.push_back(QKeySequence(chord.key()).toString(QKeySequence::NativeText));
    return keys;
}

}  // namespace

std::vector<ShortcutTableEntry> elsewhereShortcuts() {
    const QString command = trOverlay("Cmd / Ctrl");
    std::vector<ShortcutTableEntry> rows = {
        {{{command, QStringLiteral("K")}}, trOverlay("Open the command palette")},
        {{{command, QStringLiteral("+")}}, trOverlay("Larger cards")},
        {{{command, QStringLiteral("-")}}, trOverlay("Smaller cards")},
        {{{trOverlay("Ctrl"), QStringLiteral("S")}},
         trOverlay("Save an editor's changes and keep it open")},
    };
    // What the window answers wherever the focus is, as those who bind it listed it; the
    // navigation styles' own keys have their cheat sheet.
    for (const widgets::WindowShortcut& shortcut :
         widgets::WindowShortcutRegistry::instance().entries()) {
        // The command palette already has its row above, written for both kinds of keyboard, and
        // would be listed twice.
        if (shortcut.id == "commandPalette" || shortcut.id.starts_with("keys.")) continue;
        ShortcutTableEntry row;
        row.label = shortcut.label;
        // Each key sequence of a shortcut becomes one chord of the same row. The row keeps the
        // default join, so several sequences read as alternatives. Empty sequences are passed
        // over, as they have no key to draw.
        for (const QKeySequence& keys : shortcut.keys) {
            if (keys.isEmpty()) continue;
            row.chords.push_back(chordKeys(keys[0]));
        }
        // A shortcut left without chords gets no row, since a label without keys would tell the
        // user nothing.
        if (!row.chords.empty()) rows.push_back(std::move(row));
    }
    return rows;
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
    // The event handlers use m_card without a null check, so it has to be set here, before the
    // overlay can be shown or resized.
    m_card = card;
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);

    auto* head = new QHBoxLayout();
    auto* title = new QLabel(tr("Keyboard shortcuts"), card);
    title->setObjectName(QStringLiteral("keyboardShortcutsTitle"));
    table::ui::markAsHeading(title);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    head->addWidget(title, 1);
    auto* close = new widgets::IconActionButton(
        tr("Close help"), widgets::IconKind::Close,
        [this] {
            // The action may be empty; calling an empty std::function would throw.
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
    // The content follows the width of the viewport, so long labels wrap. This is what allows the
    // horizontal scroll bar to be switched off below.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* tables = new QWidget(scroll);
    auto* tableColumn = new QVBoxLayout(tables);
    tableColumn->setContentsMargins(0, 8, 0, 0);
    tableColumn->setSpacing(16);
    tableColumn->addWidget(
        shortcutTable(tr("Move around the ") + deckWord, cardTableShortcuts(), tables));
    tableColumn->addWidget(shortcutTable(tr("Elsewhere in the app"), elsewhereShortcuts(), tables));
    // Takes up spare height below the tables, so that their rows stay close together on a tall
    // screen.
    tableColumn->addStretch(1);
    scroll->setWidget(tables);
    column->addWidget(scroll, 1);
}

void KeyboardShortcutsOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Leaves one margin above and one below: a height of 300 allows a card of 252. In a window
    // lower than 48 the result would be negative, which Qt does not accept as a maximum, hence the
    // floor of 0.
    m_card->setMaximumHeight(std::max(0, height() - 2 * kPanelMargin));
}

void KeyboardShortcutsOverlay::mousePressEvent(QMouseEvent* event) {
    // A press on the card that no child accepts is passed up to the overlay, so the card's area
    // has to be ruled out here. Both sides are in the overlay's coordinates, as the card is its
    // direct child. The event stays accepted either way and does not travel on to the widgets
    // behind.
    if (!m_card->geometry().contains(event->position().toPoint()) && m_onClose) m_onClose();
}

void KeyboardShortcutsOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black at an alpha of 110 out of 255, about 43 percent, so the deck stays visible but dimmed.
    // The card is a child widget and is painted afterwards, on top.
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

}  // namespace tambrel::deck::ui
