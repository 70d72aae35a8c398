/*
 * Tests the shortcut help through its widgets, found by object name, and through what assistive
 * technology is told about them. Most cases follow one course: make the overlay, give it a size,
 * show it and let pending events run, since positions and sizes are settled only then. shownTables
 * and separatorsOf turn the widgets back into plain texts, so that whole tables can be compared
 * with expected lists. Renaming an object in the overlay therefore breaks these tests even when
 * nothing looks different.
 */
#include "deck/ui/keyboard_shortcuts_overlay.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QKeySequence>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "widgets/look.h"
#include "widgets/window_shortcuts.h"

namespace tambrel::deck::ui {
namespace {

// Counts the runs of the close action across three clicks in a row, so each expected number builds
// on the one before.
TEST(KeyboardShortcutsOverlay, ClosesFromItsButtonAndFromATapAwayButNotOnTheCard) {
    int closes = 0;
    KeyboardShortcutsOverlay overlay(QStringLiteral("Deck"), [&] { ++closes; });
    overlay.resize(1000, 800);
    overlay.show();
    QApplication::processEvents();
    auto* hint = overlay.findChild<QLabel*>(QStringLiteral("keyboardShortcutsHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QStringLiteral("Press Esc or tap away to close."));

    // Without a position the click goes to the middle of the card. The plain frame does not take
    // the press, so it reaches the overlay, which has to see that it lies within the card.
    QTest::mouseClick(overlay.card(), Qt::LeftButton);
    EXPECT_EQ(closes, 0);
    // The point (5, 5) lies in the overlay's margin of 24, where the card cannot be.
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(closes, 1);
    auto* close = overlay.findChild<QToolButton*>(QStringLiteral("keyboardShortcutsClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close help"));
    // The count rises by exactly one: the button takes the press itself, so it is not also counted
    // as a tap away.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closes, 2);
}

// The overlay's title and each table's title are headings for assistive technology.
TEST(KeyboardShortcutsOverlay, ItsTitlesAreHeadings) {
    KeyboardShortcutsOverlay overlay(QStringLiteral("Deck"), [] {});
    overlay.resize(1000, 800);
    overlay.show();
    QApplication::processEvents();
    QStringList headings;
    // Children are found in the order they were made, parents before their own children, which
    // gives the title first and then the two tables from top to bottom.
    for (QLabel* label : overlay.findChildren<QLabel*>()) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(label);
        // The name of a label comes from its text, so the table titles are expected in the
        // capitals they are drawn in.
        if (node && node->role() == QAccessible::Heading) headings << node->text(QAccessible::Name);
    }
    EXPECT_EQ(headings,
              (QStringList{"Keyboard shortcuts", "MOVE AROUND THE DECK", "ELSEWHERE IN THE APP"}));
}

// Each row of the overlay is one element for assistive technology: "Move left, key h or left",
// its caps and label not read again one by one.
TEST(KeyboardShortcutsOverlay, EachRowIsReadAsOneSentence) {
    KeyboardShortcutsOverlay overlay(QStringLiteral("Deck"), [] {});
    overlay.resize(1000, 800);
    overlay.show();
    QApplication::processEvents();
    const QList<QWidget*> rows = overlay.findChildren<QWidget*>(QStringLiteral("shortcutTableRow"));
    // Stops here when no row is found: front() needs one, and the loop below would pass without
    // having checked anything.
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.front()->accessibleName(), QStringLiteral("Move left, key h or left"));
    for (QWidget* row : rows) {
        // Puts the row's sentence into a failure message, as the checks below would not say which
        // row they were on.
        SCOPED_TRACE(row->accessibleName().toStdString());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(node, nullptr);
        for (int i = 0; i < node->childCount(); ++i) {
            // The children may stay in the accessibility tree, as long as each is marked invisible
            // and so passed over.
            EXPECT_TRUE(node->child(i)->state().invisible);
        }
    }
}

// One table as read back from the widgets. The three lists run in step: an index means the same
// row in each. The caps of a row are one flat list, so where one chord ends and the next begins
// shows only in separatorsOf.
struct ShownTable {
    QString title;
    QStringList labels;
    QStringList spoken;
    std::vector<QStringList> caps;
};

// Expects each table to have its title and each row its label, as they are used without a null
// check. Tables and rows keep the order in which they were made, so index 0 is the card table.
std::vector<ShownTable> shownTables(const QWidget& overlay) {
    std::vector<ShownTable> tables;
    for (auto* table : overlay.findChildren<QWidget*>(QStringLiteral("shortcutTable"))) {
        ShownTable shown;
        shown.title = table->findChild<QLabel*>(QStringLiteral("shortcutTableTitle"))->text();
        for (auto* row : table->findChildren<QWidget*>(QStringLiteral("shortcutTableRow"))) {
            shown.labels << row->findChild<QLabel*>(QStringLiteral("shortcutTableLabel"))->text();
            shown.spoken << row->accessibleName();
            QStringList caps;
            for (auto* cap : row->findChildren<QLabel*>(QStringLiteral("shortcutTableKeyCap"))) {
                caps << cap->text();
            }
            shown.caps.push_back(caps);
        }
        tables.push_back(shown);
    }
    return tables;
}

// The texts between the caps of one row, in order.
QStringList separatorsOf(QWidget* row) {
    // One object name covers all the joining texts, "+", "or" and "then", so a row's full pattern
    // comes out of a single search.
    QStringList out;
    for (auto* label : row->findChildren<QLabel*>(QStringLiteral("shortcutTableThen"))) {
        out << label->text();
    }
    return out;
}

// The card table's eleven keys under the user's deck word as typed, then the chords of the rest
// of the app, those the window answers now among them; each row read out as its label and its
// keys, "or" between alternatives, "then" between keys pressed in turn, "+" within a chord.
TEST(KeyboardShortcutsOverlay, ShowsTheCardTableKeysUnderTheDeckWordAndTheAppsChords) {
    // The registry is shared by the whole process, so the entries are tied to an owner local to
    // this test. They have to be added before the overlay is made, because it reads the registry
    // in its constructor. The owner is declared first and so outlives the overlay.
    QObject owner;
    widgets::WindowShortcutRegistry::instance().add(
        &owner,
        {"undo", {QKeySequence(Qt::CTRL | Qt::Key_Z)}, QStringLiteral("Undo the last change")});
    // Two key sequences for one shortcut: this has to give one row with two alternatives, not two
    // rows.
    widgets::WindowShortcutRegistry::instance().add(
        &owner,
        {"redo",
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)},
         QStringLiteral("Redo the change undone last")});
    widgets::WindowShortcutRegistry::instance().add(&owner,
                                                    {"nextContainer",
                                                     {QKeySequence(Qt::ALT | Qt::Key_Right)},
                                                     QStringLiteral("Next container")});
    // A word other than "Deck", which shows that the title takes the word it is given.
    KeyboardShortcutsOverlay overlay(QStringLiteral("Spread"), [] {});
    overlay.resize(1000, 800);
    overlay.show();
    QApplication::processEvents();
    const std::vector<ShownTable> tables = shownTables(overlay);
    // The indexes below need both tables, so a wrong number ends the test here.
    ASSERT_EQ(tables.size(), 2u);

    EXPECT_EQ(tables[0].title, QStringLiteral("MOVE AROUND THE SPREAD"));
    EXPECT_EQ(
        tables[0].labels,
        (QStringList{"Move left", "Move right", "Move down a row", "Move up a row",
                     "Jump to the first card", "Jump to the last card", "Open the focused card",
                     "Focus the search box", "Clear the selection, or leave a field",
                     "Move between regions", "Show this cheatsheet"}));
    EXPECT_EQ(tables[0].spoken.front(), QStringLiteral("Move left, key h or left"));
    EXPECT_EQ(tables[0].caps[4], (QStringList{"g", "g"}));
    // Two equal keys pressed in turn: the "then" in the sentence is what sets this row apart from
    // alternatives.
    EXPECT_EQ(tables[0].spoken[4], QStringLiteral("Jump to the first card, key g, then g"));
    EXPECT_EQ(tables[0].caps[9], (QStringList{"Tab"}));
    EXPECT_EQ(tables[0].spoken[9], QStringLiteral("Move between regions, key Tab"));

    EXPECT_EQ(tables[1].title, QStringLiteral("ELSEWHERE IN THE APP"));
    EXPECT_EQ(tables[1].labels,
              (QStringList{"Open the command palette", "Larger cards", "Smaller cards",
                           "Save an editor's changes and keep it open", "Undo the last change",
                           "Redo the change undone last", "Next container"}));
    EXPECT_EQ(tables[1].caps[0], (QStringList{"Cmd / Ctrl", "K"}));
    EXPECT_EQ(tables[1].caps[2], (QStringList{"Cmd / Ctrl", "-"}));
    // The caps of both redo chords in one list: three of Ctrl Shift Z, then two of Ctrl Y.
    EXPECT_EQ(tables[1].caps[5], (QStringList{"Ctrl", "Shift", "Z", "Ctrl", "Y"}));
    EXPECT_EQ(tables[1].caps[6], (QStringList{"Alt", "Right"}));
    EXPECT_EQ(tables[1].spoken[5],
              QStringLiteral("Redo the change undone last, key Ctrl Shift Z or Ctrl Y"));

    const auto rows = overlay.findChildren<QWidget*>(QStringLiteral("shortcutTableRow"));
    // Rows of both tables in one list: the card table fills 0 to 10, so 11 is the command palette,
    // and after the four fixed rows undo is 15 and redo 16. Reading index 16 needs at least 17
    // rows.
    ASSERT_GE(rows.size(), 17);
    EXPECT_EQ(separatorsOf(rows[0]), QStringList{"or"});                    // h or left
    EXPECT_EQ(separatorsOf(rows[4]), QStringList{"then"});                  // g then g
    EXPECT_EQ(separatorsOf(rows[11]), QStringList{"+"});                    // Cmd / Ctrl + K
    // Five caps have four texts between them: Ctrl + Shift + Z or Ctrl + Y.
    EXPECT_EQ(separatorsOf(rows[16]), (QStringList{"+", "+", "or", "+"}));  // the redo chords
}

// The caps of the tables are drawn as keys, with the look's border around each.
TEST(KeyboardShortcutsOverlay, TheCapsAreDrawnAsKeys) {
    KeyboardShortcutsOverlay overlay(QStringLiteral("Deck"), [] {});
    overlay.resize(1000, 800);
    overlay.show();
    QApplication::processEvents();
    auto* cap = overlay.findChild<QLabel*>(QStringLiteral("shortcutTableKeyCap"));
    ASSERT_NE(cap, nullptr);
    const QImage drawn = cap->grab().toImage();
    const QColor border = widgets::toQColor(widgets::currentThemeLook().border);
    // Sampled at the middle of the top and left edges, away from the corners, where a rounded
    // border would leave other colours.
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 0).rgb(), border.rgb());
    EXPECT_EQ(drawn.pixelColor(0, drawn.height() / 2).rgb(), border.rgb());

    // The longest runs still fit in the keys' column, each cap whole.
    for (auto* shown : overlay.findChildren<QLabel*>(QStringLiteral("shortcutTableKeyCap"))) {
        // A cap narrower than its size hint would have its text cut off, and one reaching past its
        // parent would be clipped there. The cap's text is added to the message to tell which one
        // failed.
        EXPECT_GE(shown->width(), shown->sizeHint().width()) << shown->text().toStdString();
        EXPECT_LE(shown->geometry().right(), shown->parentWidget()->width())
            << shown->text().toStdString();
    }
}

// On a short screen the panel stays inside it and its tables scroll.
TEST(KeyboardShortcutsOverlay, ThePanelNeverGrowsTallerThanTheScreen) {
    KeyboardShortcutsOverlay overlay(QStringLiteral("Deck"), [] {});
    // At a height of 300 the card may be at most 252 high, so the tables have to scroll.
    overlay.resize(800, 300);
    overlay.show();
    QApplication::processEvents();
    // Both edges are checked, as a card that is too tall and centred would stick out at the top as
    // well as at the bottom.
    EXPECT_LE(overlay.card()->geometry().bottom(), overlay.height());
    EXPECT_GE(overlay.card()->geometry().top(), 0);
}

}  // namespace
}  // namespace tambrel::deck::ui
