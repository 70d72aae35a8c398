// The journal editor's open key: the Edit pill shows it while keyboard navigation is on, and the
// screen answers it by switching to editing.

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "core/preferences/preference_providers.h"
#include "journal/ui/journal_entry_screen.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/keyboard_hints.h"

namespace tambrel::journal::ui {
namespace {

using namespace tambrel::tags::ui::testing;
using tambrel::testing::drainEvents;

// Runs on the shared tags fixture, whose window, container and task helpers the tests below use.
// The tests need an entry that is already stored, because a screen for a new entry makes no
// listener for the open key.
class JournalEntryKeysTest : public TagsUiFixture {
protected:
    // Saves a titled entry through one screen, takes the id that screen was given, deletes it and
    // opens a second screen on that id. The returned screen has finished loading, so its preview
    // is filled and its pills can be pressed.
    JournalEntryScreen* openSaved() {
        auto* creator = new JournalEntryScreen(std::nullopt, window.get());
        creator->show();
        drainEvents();
        creator->titleField()->setText(QStringLiteral("Trip"));
        EXPECT_TRUE(runTask(creator->save()));
        settle();
        const std::string id = *creator->createdId();
        delete creator;
        auto* screen = new JournalEntryScreen(id, window.get());
        screen->resize(700, 800);
        screen->show();
        EXPECT_TRUE(spinUntil([&] { return screen->isLoaded(); }));
        return screen;
    }
    // Writes the style to the preference and settles, so that the badge and the listener have seen
    // the new style before the next check.
    void useStyle(KeyboardNavStyle style) {
        (void)runTask(container->notifier(keyboardNavStyleProvider).set(style));
        settle();
    }
};

TEST_F(JournalEntryKeysTest, TheEditPillShowsTheOpenKeyAndTheScreenAnswersIt) {
    JournalEntryScreen* screen = openSaved();
    auto* badge = screen->findChild<widgets::KeyboardHintBadge*>();
    auto* listener = screen->findChild<widgets::OpenKeyListener*>();
    ASSERT_NE(badge, nullptr);
    ASSERT_NE(listener, nullptr);
    // The badge sits right after the Edit pill.
    EXPECT_EQ(badge->parentWidget(), screen->editPill()->parentWidget());
    // No style has been set yet, so the badge takes no room beside the pill and has no text.
    EXPECT_EQ(badge->size(), QSize(0, 0));
    EXPECT_TRUE(badge->text().isEmpty());

    // One key press under one style. `opens` is both the expected answer of the listener and
    // whether the screen leaves the preview. Under Vim, O opens with or without Shift, but not
    // with Ctrl, with Alt or as an auto-repeat.
    struct Case {
        KeyboardNavStyle style;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        bool opens;
    } const cases[] = {
        {KeyboardNavStyle::Off, Qt::Key_O, Qt::NoModifier, false, false},
        {KeyboardNavStyle::Vim, Qt::Key_O, Qt::NoModifier, false, true},
        {KeyboardNavStyle::Vim, Qt::Key_O, Qt::ShiftModifier, false, true},
        {KeyboardNavStyle::Vim, Qt::Key_O, Qt::ControlModifier, false, false},
        {KeyboardNavStyle::Vim, Qt::Key_O, Qt::AltModifier, false, false},
        {KeyboardNavStyle::Vim, Qt::Key_O, Qt::NoModifier, true, false},
        {KeyboardNavStyle::Emacs, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier, false, true},
        {KeyboardNavStyle::Emacs, Qt::Key_M, Qt::NoModifier, false, false},
    };
    for (const auto& c : cases) {
        useStyle(c.style);
        // A case that opened left the screen in editing. Going back to the preview first makes the
        // last check of each round depend on this round's key alone.
        screen->previewPill()->click();
        ASSERT_TRUE(screen->isPreview());
        // The event goes straight to the listener, so these cases do not depend on which widget
        // has the focus.
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.repeat);
        EXPECT_EQ(listener->handleKey(press), c.opens) << int(c.style) << " " << c.key;
        EXPECT_EQ(screen->isPreview(), !c.opens) << int(c.style) << " " << c.key;
    }
    // The badge follows a change of style while the screen is open: "o" for Vim, then "Ctrl-m" for
    // Emacs.
    useStyle(KeyboardNavStyle::Vim);
    EXPECT_EQ(badge->text(), QStringLiteral("o"));
    EXPECT_GT(badge->width(), 0);
    useStyle(KeyboardNavStyle::Emacs);
    EXPECT_EQ(badge->text(), QStringLiteral("Ctrl-m"));
    // Typing o in the title while editing types it.
    useStyle(KeyboardNavStyle::Vim);
    screen->editPill()->click();
    screen->titleField()->setFocus();
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier, QStringLiteral("o"));
    // A window that is not active may not give the field the focus, so the check runs only when
    // the field really has it.
    if (screen->titleField()->hasFocus()) {
        EXPECT_FALSE(listener->handleKey(typed));
    }
}

// Checks the label table without any screen: an action has a text under Vim and Emacs, and none
// while keyboard navigation is off.
TEST(KeyboardHintLabel, EachActionUnderEachStyle) {
    using A = widgets::KeyboardHintAction;
    struct Case {
        KeyboardNavStyle style;
        A action;
        std::optional<QString> label;
    } const cases[] = {
        {KeyboardNavStyle::Vim, A::open, QStringLiteral("o")},
        {KeyboardNavStyle::Vim, A::cancel, QStringLiteral("Esc")},
        {KeyboardNavStyle::Vim, A::discard, QStringLiteral("d")},
        {KeyboardNavStyle::Vim, A::save, QStringLiteral("s")},
        {KeyboardNavStyle::Emacs, A::open, QStringLiteral("Ctrl-m")},
        {KeyboardNavStyle::Emacs, A::cancel, QStringLiteral("Ctrl-g")},
        {KeyboardNavStyle::Emacs, A::discard, QStringLiteral("Ctrl-d")},
        {KeyboardNavStyle::Emacs, A::save, QStringLiteral("Ctrl-s")},
        {KeyboardNavStyle::Off, A::open, std::nullopt},
        {KeyboardNavStyle::Off, A::save, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(widgets::keyboardHintLabel(c.style, c.action), c.label) << int(c.action);
    }
}

}  // namespace
}  // namespace tambrel::journal::ui
