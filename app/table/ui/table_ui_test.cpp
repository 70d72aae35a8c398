/*
 * Checks the layout picker and the table's menus against real preferences and workspace state,
 * with memory files and a fake clock in place of the platform's. The picker tests click a segment
 * and follow the choice into the provider, the labels and the store, including a save that fails.
 * The menu tests build a workspace state without any table widget, trigger actions found by their
 * value and look at the arrangement that results. Saving and its reports need the event loop, so
 * the tests drain events and flush the store before they look at either.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <memory>

#include "base/bytes.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "table/table_test_support.h"
#include "table/table_workspace_state.h"
#include "table/ui/table_layout_picker.h"
#include "table/ui/table_layout_section.h"
#include "table/ui/table_menus.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/snack_bar.h"

namespace tambrel::table::ui {
namespace {

using tambrel::table::testing::homeTableDefs;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Preferences over a memory file holding `json` and a root container that reads them.
class TableUi : public ::testing::Test {
public:
    // SetUp has already opened an empty store, so a test that wants other preferences calls this
    // again. That replaces the container: call it before building a widget on c(), which would
    // otherwise keep a reference to the old one.
    void open(const std::string& json) {
        m_store.open(json);
        m_container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(m_store.get())});
    }
    void SetUp() override { open("{}"); }
    void TearDown() override {
        // The container goes first because it reads the store; the events it leaves behind then
        // run while the store still exists.
        m_container.reset();
        drainEvents();
        m_store.flush();
    }
    state::Container& c() { return *m_container; }
    PreferenceStore& store() { return *m_store; }

private:
    tambrel::testing::MemoryPreferences m_store;
    std::unique_ptr<state::Container> m_container;
};

TEST_F(TableUi, ThePickerShowsTheStoredModeAndStoresTheChoice) {
    open(R"({"table_layout_mode":"scroll"})");
    TableLayoutSection section(c());
    section.show();
    drainEvents();
    TableLayoutPicker& picker = *section.picker();
    EXPECT_EQ(picker.accessibleName(), "Table layout");
    // The title over it says the same and is passed over by assistive technology.
    auto* title = section.findChild<QLabel*>(QStringLiteral("tableLayoutTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Table layout");
    EXPECT_TRUE(title->isVisible());
    // The interface still exists, so its state and name are checked: the title is on screen, yet
    // assistive technology hears "Table layout" just once, from the picker.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(title);
    ASSERT_NE(spoken, nullptr);
    EXPECT_TRUE(spoken->state().invisible);
    EXPECT_TRUE(spoken->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(picker.segment(TableLayoutMode::Scroll)->isChecked());
    EXPECT_EQ(picker.segment(TableLayoutMode::Strip)->text(), "Side by side");

    picker.segment(TableLayoutMode::Strip)->click();
    // Read before any flush: the choice is in force at once and does not wait for the file.
    EXPECT_EQ(c().read(tableLayoutModeProvider), TableLayoutMode::Strip);
    EXPECT_TRUE(picker.segment(TableLayoutMode::Strip)->isChecked());
    EXPECT_FALSE(picker.segment(TableLayoutMode::Scroll)->isChecked());
    EXPECT_EQ(section.description()->text(),
              "Neighboring containers share the screen; drag the dividers to resize them. "
              "Narrow windows slide instead.");
    (void)runTask(store().flush());
    EXPECT_EQ(store().getString("table_layout_mode"), "strip");
}

// A choice the preferences file could not take stays in force and says so in one sentence, in
// the settings section and in the canvas's compact picker alike.
TEST(TableLayoutPickerSave, AChoiceThatCouldNotBeStoredSaysSo) {
    struct Files : tambrel::testing::MemoryFileSystem {
        bool refuse = false;
        // Refusing the rename is enough to make a save fail; every other file operation goes on
        // working.
        base::Status rename_file(const std::string& from, const std::string& to) override {
            if (refuse) return base::Error::io_error("refused");
            return MemoryFileSystem::rename_file(from, to);
        }
    };
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact);
        Files files;
        const QString path = QStringLiteral("/p/preferences.json");
        files.set_contents(path.toStdString(), base::to_bytes(std::string("{}")));
        std::unique_ptr<PreferenceStore> store = runTask(PreferenceStore::open(path, &files));
        auto container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(store.get())});
        tambrel::testing::FakeClock clock;
        QWidget window;
        widgets::SnackBarHost host(&window, clock);
        auto* picker = new TableLayoutPicker(*container, compact, &window);
        window.show();
        drainEvents();

        // Switched on only after the store has opened and the picker is shown, so it is the save
        // of the click that fails.
        files.refuse = true;
        picker->segment(TableLayoutMode::Strip)->click();
        // The failure comes back through the event loop, so several turns run before the flush and
        // one more after it.
        for (int i = 0; i < 4; ++i) drainEvents();
        (void)runTask(store->flush());
        drainEvents();
        EXPECT_EQ(container->read(tableLayoutModeProvider), TableLayoutMode::Strip);
        ASSERT_NE(host.current(), nullptr);
        EXPECT_EQ(host.current()->definition().text,
                  "Could not save the table layout. Try choosing it again.");
        EXPECT_TRUE(host.current()->definition().failure);

        // Taken the next time: nothing more is said.
        host.hideCurrent();
        files.refuse = false;
        picker->segment(TableLayoutMode::Scroll)->click();
        for (int i = 0; i < 4; ++i) drainEvents();
        (void)runTask(store->flush());
        drainEvents();
        // The first message was hidden above, so null here means that the second save raised none.
        EXPECT_EQ(host.current(), nullptr);
        // The picker holds a reference to the container, and as a child of the window it would
        // otherwise live until the end of the loop body, after the container is reset.
        delete picker;
        container.reset();
        drainEvents();
    }
}

TEST_F(TableUi, TheCompactPickerShowsIconsWithTheDescriptionAsTooltip) {
    TableLayoutPicker picker(c(), /*compact=*/true);
    QToolButton* strip = picker.segment(TableLayoutMode::Strip);
    EXPECT_TRUE(strip->text().isEmpty());
    // The tooltip joins the label and the description with a colon, and leaves out the sentence
    // about narrow windows that the settings section shows.
    EXPECT_EQ(strip->toolTip(),
              "Side by side: Neighboring containers share the screen; drag the dividers to resize "
              "them.");
    // The store holds "{}", so this is the mode used when none was saved.
    EXPECT_TRUE(picker.segment(TableLayoutMode::Slide)->isChecked());
}

// A started workspace state in the side-by-side layout, given neither storage nor a preference
// container, so each test begins from the default arrangement.
std::unique_ptr<TableWorkspaceState> linearTable() {
    TableWorkspaceState::Options options;
    options.defs = homeTableDefs();
    options.initialIndex = 1;
    auto state = std::make_unique<TableWorkspaceState>(std::move(options));
    state->setLayout(EffectiveLayout::Strip);
    state->start();
    return state;
}

// Matches the data that fillTableMenu sets, so the tests do not depend on the wording; null when
// no action has the value.
QAction* actionFor(QMenu& menu, const QString& value) {
    for (QAction* action : menu.actions()) {
        if (action->data().toString() == value) return action;
    }
    return nullptr;
}

TEST_F(TableUi, TheContainerMenuRunsItsChoicesOnTheWorkspace) {
    auto state = linearTable();
    std::unique_ptr<QMenu> menu(makeContainerMenu(*state, "members", nullptr));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(actionFor(*menu, "previous"), nullptr);
    EXPECT_FALSE(actionFor(*menu, "previous")->isEnabled());  // the only open container
    EXPECT_EQ(actionFor(*menu, "duplicate")->text(), "Duplicate linked view");
    actionFor(*menu, "duplicate")->trigger();
    // The copy takes the source's name with a number, goes to the end and gets the focus.
    EXPECT_EQ(state->arrangement().entries().back().id, "members@1");
    EXPECT_EQ(state->focusedId(), std::string("members@1"));
    // The menu is bound to the id it was made for: it closes "members", although "members@1" has
    // the focus now.
    actionFor(*menu, "close")->trigger();
    EXPECT_EQ(state->arrangement().find("members"), nullptr);
    // With "members" closed there are no entries for it, and the maker gives null instead of an
    // empty menu.
    EXPECT_EQ(makeContainerMenu(*state, "members", nullptr), nullptr);
}

TEST_F(TableUi, TheAddContainerMenuAddsAndDisablesTakenKinds) {
    auto state = linearTable();
    std::unique_ptr<QMenu> menu(makeSourceMenu(*state, nullptr));
    ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(kHomeTableSources.size()));
    EXPECT_FALSE(actionFor(*menu, "tags")->isEnabled());  // every kind starts on the table
    // This kind may stand on the table more than once, so its entry stays enabled while that of
    // "tags" is off.
    EXPECT_TRUE(actionFor(*menu, "members")->isEnabled());
    actionFor(*menu, "members")->trigger();
    EXPECT_EQ(state->arrangement().entries().back().id, "members@1");
    // The menu has no parent and outlives the workspace. Its callback then finds a null QPointer
    // and returns before addContainer, so the check is simply that the trigger comes back.
    state.reset();
    actionFor(*menu, "members")->trigger();  // the workspace went: nothing happens
}

}  // namespace
}  // namespace tambrel::table::ui
