// The keyboard layer, the palette and the shortcuts sheet as the root view installs them, driven
// by synthesised key presses through the real widgets: US and non-US layouts (a German keyboard
// types "/" as Shift+7), sequences and their waits on the fake clock.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "fronts/front_queries.h"
#include "fronts/tag_providers.h"
#include "journal/journal_queries.h"
#include "members/member_order.h"
#include "shell/router.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "table/current_route.h"
#include "table/table_open_request.h"
#include "table/ui/command_palette.h"
#include "table/ui/keyboard_navigation_layer.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/command_palette_request.h"
#include "widgets/window_shortcuts.h"

namespace tambrel::shell::ui {
namespace {

using tambrel::testing::drainEvents;

// The home screen of the tests: a text field, two buttons and a long read-only list.
QWidget* homeScreen() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("testHome"));
    auto* column = new QVBoxLayout(page);
    auto* field = new QLineEdit(page);
    field->setObjectName(QStringLiteral("homeField"));
    column->addWidget(field);
    auto* first = new QPushButton(QStringLiteral("First"), page);
    first->setObjectName(QStringLiteral("firstButton"));
    auto* second = new QPushButton(QStringLiteral("Search"), page);
    second->setObjectName(QStringLiteral("searchButton"));
    QObject::connect(second, &QPushButton::clicked, page,
                     [page] { widgets::requestCommandPalette(page); });
    column->addWidget(first);
    column->addWidget(second);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("homeScroll"));
    auto* tall = new QLabel(QStringLiteral("long"), scroll);
    tall->setMinimumHeight(3000);
    scroll->setWidget(tall);
    scroll->setWidgetResizable(true);
    column->addWidget(scroll, 1);
    return page;
}

class KeyboardNavigation : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        screens.add("/", [](const tambrel::ui::ScreenRequest&) { return homeScreen(); });
        for (const char* route : {"/settings", "/settings/keyboard", "/settings/integrations",
                                  "/deck", "/compass", "/groups", "/actions", "/create"}) {
            screens.add(route, [route](const tambrel::ui::ScreenRequest&) {
                auto* label = new QLabel(QString::fromLatin1(route));
                label->setObjectName(QStringLiteral("screen"));
                return label;
            });
        }
        screens.add("/member/:id", [](const tambrel::ui::ScreenRequest& r) {
            return new QLabel(QString::fromStdString("member " + r.match.param("id")));
        });
        graph::Member luna;
        luna.id = "m/1";
        luna.name = "Luna";
        auto services = std::make_shared<BootContext>();
        services->container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            members::membersProvider.overrideWithValue(std::vector<graph::Member>{luna}),
            fronts::allTagsProvider.overrideWithValue(std::vector<graph::TagRecord>{}),
            journal::journalEntriesProvider.overrideWithValue(std::vector<journal::JournalEntry>{}),
            fronts::frontHistoryProvider.overrideWithValue(std::vector<graph::FrontEvent>{})});
        container = services->container.get();
        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        root->keepServices(services);
        root->resize(800, 600);
        root->show();
        root->activateWindow();
        QApplication::setActiveWindow(root.get());
        settle();
        unfocus();
    }
    static void unfocus() {
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    }
    void TearDown() override {
        root.reset();
        drainEvents();
        prefs.flush();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void useStyle(KeyboardNavStyle style) {
        (void)tambrel::testing::runTask(container->notifier(keyboardNavStyleProvider).set(style));
        settle();
    }
    // One press and release as the keyboard produced it, to the focused widget (or the window),
    // travelling up its parents as Qt delivers it.
    void key(int code, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = QApplication::focusWidget();
        if (target == nullptr) target = root->window();
        QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
        QApplication::sendEvent(target, &release);
        settle();
    }
    void letters(const char* typed) {
        for (const char* c = typed; *c != '\0'; ++c) {
            if (*c == ' ') continue;
            const bool upper = *c >= 'A' && *c <= 'Z';
            const int code = Qt::Key_A + ((upper ? *c - 'A' : *c - 'a'));
            key(code, QString(QChar(*c)), upper ? Qt::ShiftModifier : Qt::NoModifier);
        }
    }
    void ctrl(char c) {
        key(Qt::Key_A + (c - 'a'), QString(QChar(c - 'a' + 1)), Qt::ControlModifier);
    }
    void alt(int code, const QString& text) { key(code, text, Qt::AltModifier); }
    std::string location() { return root->router().location(); }
    template <class T>
    T* find(const char* name) {
        return root->findChild<T*>(QLatin1String(name));
    }
    table::ui::CommandPalette* palette() { return root->findChild<table::ui::CommandPalette*>(); }
    table::ui::KeyboardNavigationLayer& layer() { return *root->keyboardLayer(); }

    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock;
    tambrel::ui::ScreenRegistry screens;
    state::Container* container = nullptr;
    std::unique_ptr<RootView> root;
};

TEST_F(KeyboardNavigation, JumpsOfBothStylesPushTheirScreens) {
    struct Case {
        KeyboardNavStyle style;
        const char* keys;  // letters; "^" before a letter holds Ctrl
        std::string route;
    } const cases[] = {
        {KeyboardNavStyle::Vim, "gd", "/deck"},
        {KeyboardNavStyle::Vim, "gc", "/compass"},
        {KeyboardNavStyle::Vim, "gr", "/groups"},
        {KeyboardNavStyle::Vim, "gs", "/settings"},
        {KeyboardNavStyle::Vim, "gk", "/settings/keyboard"},
        {KeyboardNavStyle::Vim, "ga", "/actions"},
        {KeyboardNavStyle::Emacs, "^xd", "/deck"},
        {KeyboardNavStyle::Emacs, "^xc", "/compass"},
        {KeyboardNavStyle::Emacs, "^xr", "/groups"},
        {KeyboardNavStyle::Emacs, "^x^k", "/settings/keyboard"},
        {KeyboardNavStyle::Emacs, "^xi", "/settings/integrations"},
    };
    for (const auto& c : cases) {
        useStyle(c.style);
        root->router().go("/");
        settle();
        unfocus();
        for (const char* k = c.keys; *k != '\0'; ++k) {
            if (*k == '^') {
                ctrl(*++k);
            } else {
                letters(std::string(1, *k).c_str());
            }
        }
        EXPECT_EQ(location(), c.route) << c.keys;
        EXPECT_EQ(root->router().pages().size(), 2u) << c.keys;
    }
}

TEST_F(KeyboardNavigation, SequencesWaitOnTheClockAndJumpsStackOnce) {
    useStyle(KeyboardNavStyle::Vim);
    // g, a pause longer than the wait, then s: the g is forgotten and s is no binding.
    letters("g");
    EXPECT_EQ(layer().sequence().pending().size(), 1u);
    clock.advance(701);
    EXPECT_TRUE(layer().sequence().pending().empty());
    letters("s");
    EXPECT_EQ(location(), "/");
    // Within the wait it is a jump; the same jump again does not stack a second page.
    letters("g");
    clock.advance(699);
    letters("s");
    EXPECT_EQ(location(), "/settings");
    letters("gs");
    EXPECT_EQ(root->router().pages().size(), 2u);
    // A longer wait from the setting.
    (void)tambrel::testing::runTask(container->notifier(keySequenceTimeoutProvider).set(1500));
    letters("g");
    clock.advance(1400);
    letters("h");
    EXPECT_EQ(location(), "/");
    EXPECT_EQ(root->router().pages().size(), 1u);  // home unwinds the jumps
    // A modifier alone neither extends nor clears a pending g.
    letters("g");
    key(Qt::Key_Shift, {}, Qt::ShiftModifier);
    EXPECT_EQ(layer().sequence().pending().size(), 1u);
    letters("d");
    EXPECT_EQ(location(), "/deck");
}

// A jump asks the shell's record of the current route, the one the rest of the app reads:
// to the route on record it pushes nothing.
TEST_F(KeyboardNavigation, AJumpToTheRecordedRouteStaysPut) {
    useStyle(KeyboardNavStyle::Vim);
    letters("gs");
    ASSERT_EQ(location(), "/settings");
    EXPECT_EQ(container->read(table::currentRouteProvider), "/settings");
    root->router().go("/");
    settle();
    ASSERT_EQ(container->read(table::currentRouteProvider), "/");
    container->notifier(table::currentRouteProvider).set(std::string("/settings"));
    letters("gs");
    EXPECT_EQ(location(), "/");
}

TEST_F(KeyboardNavigation, TypingInATextFieldWinsAndTheCancelKeysLeaveIt) {
    useStyle(KeyboardNavStyle::Vim);
    root->router().push("/deck");
    root->router().push("/");
    settle();
    auto* field = find<QLineEdit>("homeField");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    settle();
    QTest::keyClicks(field, QStringLiteral("jkgq"));
    settle();
    EXPECT_EQ(field->text(), QStringLiteral("jkgq"));
    EXPECT_EQ(location(), "/");
    // Escape leaves the field; the screen stays. Escape again leaves the screen.
    key(Qt::Key_Escape, QStringLiteral("\x1b"));
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(root->router().pages().size(), 3u);
    key(Qt::Key_Escape, QStringLiteral("\x1b"));
    EXPECT_EQ(location(), "/deck");
    // Ctrl+[ does the same as Escape; with leaving switched off, nothing is closed.
    (void)tambrel::testing::runTask(
        container->notifier(keyboardCancelLeavesScreenProvider).set(false));
    key(Qt::Key_BracketLeft, QStringLiteral("\x1b"), Qt::ControlModifier);
    EXPECT_EQ(location(), "/deck");
}

TEST_F(KeyboardNavigation, ThePaletteOpensFromEachWayInOnlyOnceAndOpensAHit) {
    useStyle(KeyboardNavStyle::Vim);
    struct Case {
        const char* name;
        std::function<void()> open;
    } const cases[] = {
        {"Ctrl+K", [this] { key(Qt::Key_K, QStringLiteral("\x0b"), Qt::ControlModifier); }},
        {"Meta+K", [this] { key(Qt::Key_K, QStringLiteral("k"), Qt::MetaModifier); }},
        {": on a US keyboard",
         [this] { key(Qt::Key_Colon, QStringLiteral(":"), Qt::ShiftModifier); }},
        {"/ on a US keyboard", [this] { key(Qt::Key_Slash, QStringLiteral("/")); }},
        {"/ on a German keyboard (Shift+7)",
         [this] { key(Qt::Key_Slash, QStringLiteral("/"), Qt::ShiftModifier); }},
        {": on a French keyboard", [this] { key(Qt::Key_Colon, QStringLiteral(":")); }},
        {"the search button",
         [this] {
             find<QPushButton>("searchButton")->click();
             settle();
         }},
    };
    for (const auto& c : cases) {
        unfocus();
        c.open();
        ASSERT_NE(palette(), nullptr) << c.name;
        EXPECT_TRUE(palette()->field()->hasFocus()) << c.name;
        // A second request while it is open opens no second palette.
        key(Qt::Key_K, QStringLiteral("\x0b"), Qt::ControlModifier);
        EXPECT_EQ(root->findChildren<table::ui::CommandPalette*>().size(), 1u) << c.name;
        key(Qt::Key_Escape, QStringLiteral("\x1b"));
        EXPECT_EQ(palette(), nullptr) << c.name;
        EXPECT_EQ(location(), "/") << c.name;
    }
    // Emacs: Alt+x, and the chosen hit's screen is pushed.
    useStyle(KeyboardNavStyle::Emacs);
    // In a text field Alt+x is the field's; outside it opens the palette.
    find<QLineEdit>("homeField")->setFocus();
    alt(Qt::Key_X, QStringLiteral("x"));
    EXPECT_EQ(palette(), nullptr);
    unfocus();
    alt(Qt::Key_X, QStringLiteral("x"));
    ASSERT_NE(palette(), nullptr);
    QTest::keyClicks(palette()->field(), QStringLiteral("luna"));
    QTest::keyClick(palette()->field(), Qt::Key_Return);
    settle();
    EXPECT_EQ(location(), "/member/m%2F1");
    EXPECT_EQ(root->router().pages().size(), 2u);
}

TEST_F(KeyboardNavigation, TheShortcutsSheetOpensOnceFromAnywhereAndAgainAfterClosing) {
    useStyle(KeyboardNavStyle::Vim);
    // "?" is Shift+/ on a US keyboard, Shift+ß on a German one: the character decides.
    key(Qt::Key_Question, QStringLiteral("?"), Qt::ShiftModifier);
    QPointer<table::ui::KeyboardShortcutsDialog> sheet = layer().shortcutsDialog();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->cheatSheet()->shown(), KeyboardNavStyle::Vim);
    layer().runKeyAction(table::KeyAction::cheatSheet);
    EXPECT_EQ(layer().shortcutsDialog(), sheet.data());
    EXPECT_EQ(root->window()->findChildren<table::ui::KeyboardShortcutsDialog*>().size(), 1u);
    // Inside the sheet j reads on instead of moving the focus.
    QScrollBar* bar = sheet->sheet()->scroller()->verticalScrollBar();
    sheet->resize(500, 300);
    settle();
    ASSERT_GT(bar->maximum(), 100);
    QWidget* inside = sheet->sheet()->scroller()->widget();
    inside->setFocus();
    settle();
    key(Qt::Key_J, QStringLiteral("j"));
    clock.advance(200);
    settle();
    EXPECT_EQ(bar->value(), 88);
    // Choosing Emacs in the sheet changes what it shows, never the setting.
    sheet->cheatSheet()->emacsSegment()->click();
    EXPECT_EQ(sheet->cheatSheet()->shown(), KeyboardNavStyle::Emacs);
    EXPECT_EQ(container->read(keyboardNavStyleProvider), KeyboardNavStyle::Vim);
    sheet->findChild<QPushButton*>(QStringLiteral("keyboardShortcutsCloseButton"))->click();
    settle();
    EXPECT_FALSE(sheet);
    key(Qt::Key_F1);
    ASSERT_NE(layer().shortcutsDialog(), nullptr);
    layer().shortcutsDialog()->reject();
    settle();
    // Emacs' Ctrl+h.
    useStyle(KeyboardNavStyle::Emacs);
    ctrl('h');
    ASSERT_NE(layer().shortcutsDialog(), nullptr);
    EXPECT_EQ(layer().shortcutsDialog()->cheatSheet()->shown(), KeyboardNavStyle::Emacs);
    layer().shortcutsDialog()->reject();
    settle();
}

TEST_F(KeyboardNavigation, FocusMovesByLayoutAndPagesScrollOnTheClock) {
    useStyle(KeyboardNavStyle::Vim);
    auto* first = find<QPushButton>("firstButton");
    auto* search = find<QPushButton>("searchButton");
    first->setFocus();
    settle();
    letters("j");
    EXPECT_TRUE(search->hasFocus());
    letters("k");
    EXPECT_TRUE(first->hasFocus());
    letters("w");
    EXPECT_TRUE(search->hasFocus());
    letters("b");
    EXPECT_TRUE(first->hasFocus());
    // Meta held: no binding, the key passes on.
    key(Qt::Key_J, QStringLiteral("j"), Qt::MetaModifier);
    EXPECT_TRUE(first->hasFocus());
    // Shift+g scrolls the long list to its end over 140 ms; g g back to the top.
    auto* scroll = find<QScrollArea>("homeScroll");
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    letters("G");
    clock.advance(60);
    settle();
    EXPECT_GT(bar->value(), 0);
    EXPECT_LT(bar->value(), bar->maximum());
    clock.advance(100);
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    letters("gg");
    clock.advance(200);
    settle();
    EXPECT_EQ(bar->value(), 0);
    // Ctrl+d half a page, Ctrl+f 0.9 of one.
    ctrl('d');
    clock.advance(200);
    settle();
    EXPECT_EQ(bar->value(), static_cast<int>(std::lround(bar->pageStep() * 0.5)));
    bar->setValue(0);
    ctrl('f');
    clock.advance(200);
    settle();
    EXPECT_EQ(bar->value(), static_cast<int>(std::lround(bar->pageStep() * 0.9)));
    // Off: j goes to the focused control, nothing moves.
    useStyle(KeyboardNavStyle::Off);
    first->setFocus();
    letters("j");
    EXPECT_TRUE(first->hasFocus());
}

TEST_F(KeyboardNavigation, EmacsEditingKeysActInTextFieldsWhileSwitchedOn) {
    useStyle(KeyboardNavStyle::Emacs);
    auto* field = find<QLineEdit>("homeField");
    field->setFocus();
    field->setText(QStringLiteral("red fox jumps"));
    field->setCursorPosition(13);
    settle();
    ctrl('a');
    EXPECT_EQ(field->cursorPosition(), 0);
    EXPECT_EQ(location(), "/");
    ctrl('e');
    EXPECT_EQ(field->cursorPosition(), 13);
    key(Qt::Key_Backspace, {}, Qt::AltModifier);
    EXPECT_EQ(field->text(), QStringLiteral("red fox "));
    alt(Qt::Key_B, QStringLiteral("b"));
    EXPECT_EQ(field->cursorPosition(), 4);
    ctrl('k');
    EXPECT_EQ(field->text(), QStringLiteral("red "));
    EXPECT_EQ(palette(), nullptr);  // Ctrl+k killed the line rather than open the palette
    ctrl('b');
    ctrl('d');
    EXPECT_EQ(field->text(), QStringLiteral("red"));
    // Switched off: Ctrl+a is the field's own (select all) and reaches no binding.
    (void)tambrel::testing::runTask(container->notifier(keyboardTextFieldKeysProvider).set(false));
    field->setCursorPosition(2);
    ctrl('a');
    EXPECT_EQ(field->selectedText(), QStringLiteral("red"));
    // Outside text fields Ctrl+n moves the focus instead.
    auto* first = find<QPushButton>("firstButton");
    first->setFocus();
    settle();
    ctrl('n');
    EXPECT_TRUE(find<QPushButton>("searchButton")->hasFocus());
    // Ctrl+x is Emacs' prefix, not the side deck's cut; Ctrl+x k closes the screen.
    root->router().push("/compass");
    settle();
    ctrl('x');
    EXPECT_EQ(layer().sequence().pending().size(), 1u);
    letters("k");
    EXPECT_EQ(location(), "/");
}

TEST_F(KeyboardNavigation, GoTimelineAsksTheTableFromAnyScreen) {
    useStyle(KeyboardNavStyle::Vim);
    root->router().push("/settings");
    settle();
    letters("gt");
    EXPECT_EQ(location(), "/");
    EXPECT_EQ(container->read(table::tableOpenRequestProvider),
              std::optional<std::string>("timeline"));
    container->notifier(table::tableOpenRequestProvider).set(std::nullopt);
    letters("gt");
    EXPECT_EQ(container->read(table::tableOpenRequestProvider),
              std::optional<std::string>("timeline"));
}

TEST_F(KeyboardNavigation, TheBindingsInEffectAreListedInTheWindowsShortcuts) {
    useStyle(KeyboardNavStyle::Emacs);
    letters("x");  // any press brings the list up to date
    const auto entries = widgets::WindowShortcutRegistry::instance().entries();
    int emacs = 0;
    for (const auto& entry : entries) {
        if (entry.id.starts_with("keys.emacs.")) ++emacs;
        EXPECT_FALSE(entry.id.starts_with("keys.vim.")) << entry.id;
    }
    EXPECT_EQ(emacs, 32);
}

}  // namespace
}  // namespace tambrel::shell::ui
