/*
 * Checks the root shortcuts in three ways: the mapping from key and modifiers to a shortcut, the
 * key table against that mapping, and key presses sent to a shown window. The window tests share a
 * fixture whose hooks append a word to one list, so a test presses a key on the text field or the
 * button and compares the list with what should have run. Two flags answer the conditions for
 * copy, cut and paste, and a test closes the palette by calling the callback the fixture kept. The
 * last test reads the window shortcut registry instead.
 */
#include "shell/ui/root_shortcuts.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "testing/run_task.h"
#include "widgets/window_shortcuts.h"

namespace tambrel::shell::ui {
namespace {

using testing::drainEvents;

// Shift is accepted only where it picks another action: Ctrl+Shift+Z is Redo, while Ctrl+Shift+K
// and Ctrl+Shift+Y give nothing. Control and Meta held together do not count as either one.
TEST(RootShortcuts, KeysNeedControlOrMetaAlone) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<RootShortcut> shortcut;
    } cases[] = {
        {Qt::Key_K, Qt::ControlModifier, RootShortcut::CommandPalette},
        {Qt::Key_K, Qt::MetaModifier, RootShortcut::CommandPalette},
        {Qt::Key_K, Qt::ControlModifier | Qt::KeypadModifier, RootShortcut::CommandPalette},
        {Qt::Key_C, Qt::ControlModifier, RootShortcut::CopyCard},
        {Qt::Key_X, Qt::MetaModifier, RootShortcut::CutCard},
        {Qt::Key_V, Qt::ControlModifier, RootShortcut::Paste},
        {Qt::Key_K, Qt::NoModifier, std::nullopt},
        {Qt::Key_K, Qt::AltModifier, std::nullopt},
        {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt},
        {Qt::Key_K, Qt::ControlModifier | Qt::MetaModifier, std::nullopt},
        {Qt::Key_J, Qt::ControlModifier, std::nullopt},
        {Qt::Key_Z, Qt::ControlModifier, RootShortcut::Undo},
        {Qt::Key_Z, Qt::MetaModifier, RootShortcut::Undo},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, RootShortcut::Redo},
        {Qt::Key_Z, Qt::MetaModifier | Qt::ShiftModifier, RootShortcut::Redo},
        {Qt::Key_Y, Qt::ControlModifier, RootShortcut::Redo},
        {Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt},
        {Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, std::nullopt},
        {Qt::Key_Z, Qt::NoModifier, std::nullopt},
        {Qt::Key_Q, Qt::ControlModifier, RootShortcut::Quit},
        {Qt::Key_Q, Qt::ShiftModifier, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rootShortcutFor(c.key, c.modifiers), c.shortcut) << c.key << " " << c.modifiers;
    }
}

// Every chord the key table lists (the help shows these) runs the shortcut of its row.
TEST(RootShortcuts, EveryChordOfTheTableRunsItsRow) {
    for (const RootShortcutSpec& row : rootShortcutTable()) {
        // A row without chords would pass the inner loop unchecked, so it ends the test here.
        ASSERT_FALSE(row.keys.empty()) << row.id;
        for (const QKeySequence& keys : row.keys) {
            // Only the first chord of a sequence is compared, so a table entry made of several
            // strokes would not be fully covered.
            const QKeyCombination chord = keys[0];
            EXPECT_EQ(rootShortcutFor(chord.key(), chord.keyboardModifiers()), row.shortcut)
                << row.id << " " << keys.toString().toStdString();
        }
    }
}

// A root with a text field and a button, and hooks that record what ran.
class RootShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* column = new QVBoxLayout(&root);
        field = new QLineEdit(&root);
        button = new QPushButton(QStringLiteral("card"), &root);
        button->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(field);
        column->addWidget(button);
        RootShortcutHooks hooks;
        // Keeps the callback instead of calling it, which leaves the palette open until a test
        // runs closePalette.
        hooks.openCommandPalette = [this](QWidget*, std::function<void()> closed) {
            ran.push_back("palette");
            closePalette = std::move(closed);
        };
        hooks.hasFocusedCard = [this] { return cardFocused; };
        hooks.copyFocusedCard = [this] { ran.push_back("copy"); };
        hooks.cutFocusedCard = [this] { ran.push_back("cut"); };
        hooks.canPaste = [this] { return pasteReady; };
        hooks.pasteFromSideDeck = [this] { ran.push_back("paste"); };
        hooks.undo = [this] { ran.push_back("undo"); };
        hooks.redo = [this] { ran.push_back("redo"); };
        hooks.quit = [this] { ran.push_back("quit"); };
        shortcuts = new RootShortcuts(&root, hooks);
        root.show();
        // Keyboard focus goes to a widget of the active window, so the root is activated before
        // any test calls setFocus.
        QApplication::setActiveWindow(&root);
        drainEvents();
    }

    // Control is always held and `more` adds to it. The target takes the focus first because copy,
    // cut, paste, undo and redo depend on whether a text field has it.
    void press(QWidget* target, int key, Qt::KeyboardModifiers more = Qt::NoModifier) {
        target->setFocus();
        QTest::keyClick(target, static_cast<Qt::Key>(key), Qt::ControlModifier | more);
    }
    // The ids the window's shortcut registry lists.
    static std::vector<std::string> listed() {
        std::vector<std::string> ids;
        // The registry is one shared instance, so an entry left by another window would show up
        // here too. The order is kept, and the tests compare it.
        for (const auto& e : widgets::WindowShortcutRegistry::instance().entries()) {
            ids.push_back(e.id);
        }
        return ids;
    }

    // Declared first and so destroyed last; the field and the button are its children and are
    // deleted with it.
    QWidget root;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    RootShortcuts* shortcuts = nullptr;
    std::vector<std::string> ran;
    std::function<void()> closePalette;
    bool cardFocused = true;
    bool pasteReady = true;
};

TEST_F(RootShortcutsTest, PaletteOpensOnceUntilItCloses) {
    press(button, Qt::Key_K);
    // The second press must add nothing, as the first palette has not reported its closing.
    press(button, Qt::Key_K);
    EXPECT_EQ(ran, std::vector<std::string>{"palette"});
    EXPECT_TRUE(shortcuts->paletteOpen());
    closePalette();
    EXPECT_FALSE(shortcuts->paletteOpen());
    // Also from inside a text field, which would take Ctrl+K itself.
    field->setText(QStringLiteral("keep"));
    // setText leaves the cursor at the end, where a field that deletes to the end of the line on
    // Ctrl+K would have nothing to remove. From position 0 it would wipe "keep", so the text check
    // below can fail.
    field->setCursorPosition(0);
    press(field, Qt::Key_K);
    EXPECT_EQ(ran, (std::vector<std::string>{"palette", "palette"}));
    EXPECT_EQ(field->text(), QStringLiteral("keep"));
}

TEST_F(RootShortcutsTest, CardKeysActOnlyOutsideTextFieldsAndWhenPossible) {
    struct Case {
        bool inField;
        bool card;
        bool paste;
        int key;
        std::vector<std::string> ran;
    } cases[] = {
        {false, true, true, Qt::Key_C, {"copy"}},  {false, true, true, Qt::Key_X, {"cut"}},
        {false, true, true, Qt::Key_V, {"paste"}}, {false, false, true, Qt::Key_C, {}},
        {false, true, false, Qt::Key_V, {}},       {true, true, true, Qt::Key_C, {}},
        {true, true, true, Qt::Key_V, {}},
    };
    for (const auto& c : cases) {
        // All rows run on one fixture, so the record is emptied before each press.
        ran.clear();
        cardFocused = c.card;
        pasteReady = c.paste;
        // The cast gives both branches of the conditional one type; QLineEdit* and QPushButton*
        // have no common one by themselves.
        press(c.inField ? static_cast<QWidget*>(field) : button, c.key);
        EXPECT_EQ(ran, c.ran) << c.inField << c.card << c.paste << " " << c.key;
    }
}

TEST_F(RootShortcutsTest, TextFieldKeepsItsOwnCopyAndPaste) {
    field->setText(QStringLiteral("abc"));
    field->selectAll();
    press(field, Qt::Key_C);
    // Empties the field between copy and paste, so "abc" can come back only through the clipboard.
    field->setText(QString());
    press(field, Qt::Key_V);
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    EXPECT_TRUE(ran.empty());
}

// Undo and redo act outside text fields; a field keeps its own Ctrl+Z. Quit acts anywhere.
TEST_F(RootShortcutsTest, UndoRedoAndQuitReachTheirHooks) {
    struct Case {
        bool inField;
        int key;
        Qt::KeyboardModifiers more;
        std::vector<std::string> ran;
    } cases[] = {
        {false, Qt::Key_Z, Qt::NoModifier, {"undo"}},
        {false, Qt::Key_Z, Qt::ShiftModifier, {"redo"}},
        {false, Qt::Key_Y, Qt::NoModifier, {"redo"}},
        {true, Qt::Key_Z, Qt::NoModifier, {}},
        {true, Qt::Key_Z, Qt::ShiftModifier, {}},
        {false, Qt::Key_Q, Qt::NoModifier, {"quit"}},
        {true, Qt::Key_Q, Qt::NoModifier, {"quit"}},
    };
    for (const auto& c : cases) {
        ran.clear();
        press(c.inField ? static_cast<QWidget*>(field) : button, c.key, c.more);
        EXPECT_EQ(ran, c.ran) << c.inField << " " << c.key << " " << c.more;
    }
    // The field's own undo took its typing back.
    field->clear();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("ab"));
    press(field, Qt::Key_Z);
    // Asks only that the text changed, since how many typed letters one undo takes back is the
    // field's own matter.
    EXPECT_NE(field->text(), QStringLiteral("ab"));
}

// The keyboard help lists a root shortcut only while a press would do something.
TEST_F(RootShortcutsTest, TheRegistryListsTheHookedShortcutsOnly) {
    EXPECT_EQ(listed(), (std::vector<std::string>{"commandPalette", "copyCard", "cutCard", "paste",
                                                  "undo", "redo", "quit"}));
    RootShortcutHooks quitOnly;
    // An empty body is enough: a hook counts as set once it holds a callable, whatever that does.
    quitOnly.quit = [] {};
    shortcuts->setHooks(quitOnly);
    // setHooks must replace the earlier listing: the six other ids go, and "quit" appears once,
    // not twice.
    EXPECT_EQ(listed(), std::vector<std::string>{"quit"});
    // Deleting the object must withdraw its remaining entry while the window itself lives on. A
    // deleted QObject also leaves its parent's child list, so the root does not delete it again.
    delete shortcuts;
    shortcuts = nullptr;
    EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace tambrel::shell::ui
