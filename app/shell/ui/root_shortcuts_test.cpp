#include "shell/ui/root_shortcuts.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "testing/run_task.h"

namespace tambrel::shell::ui {
namespace {

using testing::drainEvents;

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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rootShortcutFor(c.key, c.modifiers), c.shortcut) << c.key << " " << c.modifiers;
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
        hooks.openCommandPalette = [this](QWidget*, std::function<void()> closed) {
            ran.push_back("palette");
            closePalette = std::move(closed);
        };
        hooks.hasFocusedCard = [this] { return cardFocused; };
        hooks.copyFocusedCard = [this] { ran.push_back("copy"); };
        hooks.cutFocusedCard = [this] { ran.push_back("cut"); };
        hooks.canPaste = [this] { return pasteReady; };
        hooks.pasteFromSideDeck = [this] { ran.push_back("paste"); };
        shortcuts = new RootShortcuts(&root, hooks);
        root.show();
        QApplication::setActiveWindow(&root);
        drainEvents();
    }

    void press(QWidget* target, int key) {
        target->setFocus();
        QTest::keyClick(target, static_cast<Qt::Key>(key), Qt::ControlModifier);
    }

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
    press(button, Qt::Key_K);
    EXPECT_EQ(ran, std::vector<std::string>{"palette"});
    EXPECT_TRUE(shortcuts->paletteOpen());
    closePalette();
    EXPECT_FALSE(shortcuts->paletteOpen());
    // Also from inside a text field, which would take Ctrl+K itself.
    field->setText(QStringLiteral("keep"));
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
        ran.clear();
        cardFocused = c.card;
        pasteReady = c.paste;
        press(c.inField ? static_cast<QWidget*>(field) : button, c.key);
        EXPECT_EQ(ran, c.ran) << c.inField << c.card << c.paste << " " << c.key;
    }
}

TEST_F(RootShortcutsTest, TextFieldKeepsItsOwnCopyAndPaste) {
    field->setText(QStringLiteral("abc"));
    field->selectAll();
    press(field, Qt::Key_C);
    field->setText(QString());
    press(field, Qt::Key_V);
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace tambrel::shell::ui
