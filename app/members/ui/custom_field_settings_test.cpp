/*
 * Exercises the custom field dialog and the settings section, first the dialog alone and then the
 * whole page. The dialog tests pass an onSave that only records its arguments, so they show what
 * the dialog hands over without any store. The page tests use a fixture that loads a store, makes
 * it active and shows the page in a window marked with the container. They click and type as a
 * user would, call settle so writes and reloads can finish, and then compare the listed rows, the
 * store and the undo entries.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "fronts/custom_field_defs.h"
#include "history/history_test_support.h"
#include "members/ui/custom_field_dialog.h"
#include "members/ui/custom_field_settings_section.h"
#include "members/ui/member_screens.h"
#include "testing/run_task.h"

namespace tambrel::members::ui {
namespace {

using graph::NodeType;
using graph::testing::node;
using history::testing::address;
using systems::StoreRef;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// ---- The dialog alone --------------------------------------------------------------------------

struct Saved {
    // The arguments of one onSave call, in the form the dialog passed them.
    std::string label;
    std::optional<std::string> symbol;
    CustomFieldType type;
};

CustomFieldDialogConfig recordingConfig(std::vector<Saved>& saved, bool editing,
                                        CustomFieldType type = CustomFieldType::Text) {
    CustomFieldDialogConfig config;
    config.title = QStringLiteral("New Custom Field");
    config.type = type;
    config.editing = editing;
    // The vector is captured by reference, so it must outlive the dialog; the tests declare it
    // first for that reason. This onSave does not close the dialog, which lets one dialog be saved
    // several times.
    config.onSave = [&saved](std::string label, std::optional<std::string> symbol,
                             CustomFieldType t) -> QCoro::Task<void> {
        saved.push_back({std::move(label), std::move(symbol), t});
        co_return;
    };
    return config;
}

TEST(CustomFieldDialog, BlankLabelDoesNothingAndBlanksAroundAreTrimmed) {
    std::vector<Saved> saved;
    CustomFieldDialog dialog(recordingConfig(saved, false));
    dialog.labelField()->setText(QStringLiteral("   "));
    // save is awaited directly here, so its effect can be checked without driving the event loop
    // by hand.
    runTask(dialog.save());
    EXPECT_TRUE(saved.empty());

    // The same dialog is used again, which also shows that a refused save does not block the next
    // one.
    dialog.labelField()->setText(QStringLiteral("  Likes  "));
    dialog.symbolField()->setText(QStringLiteral("   "));
    runTask(dialog.save());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].label, "Likes");
    EXPECT_EQ(saved[0].symbol, std::nullopt);  // blanks are no symbol, not ""
    EXPECT_EQ(saved[0].type, CustomFieldType::Text);
}

// Save with a blank label writes nothing and says what is missing, under the label; typing one
// takes the line away.
TEST(CustomFieldDialog, SaveWithABlankLabelAsksForOne) {
    std::vector<Saved> saved;
    CustomFieldDialog dialog(recordingConfig(saved, false));
    // isVisible is true only for a widget whose window is shown, so without this the search for
    // the message below would find nothing.
    dialog.show();
    dialog.labelField()->setText(QStringLiteral("  "));
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(saved.empty());
    // The message label has no accessor, so it is found by its text. Visibility is tested too,
    // because the label may exist while hidden.
    const auto asking = [&dialog] {
        for (const QLabel* l : dialog.findChildren<QLabel*>()) {
            if (l->isVisible() && l->text() == QStringLiteral("Give the field a label to save it."))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(asking());
    EXPECT_TRUE(dialog.isVisible());
    // The keys are added to the two blanks already in the field; the text is no longer blank, and
    // that is what hides the message.
    QTest::keyClicks(dialog.labelField(), QStringLiteral("Likes"));
    EXPECT_FALSE(asking());
}

TEST(CustomFieldDialog, NewFieldTakesTheLastChosenTypeAnEditedOneKeepsItsOwn) {
    std::vector<Saved> saved;
    CustomFieldDialog created(recordingConfig(saved, false));
    EXPECT_TRUE(created.chip(CustomFieldType::Text)->isChecked());
    // Two chips are clicked in turn to show that the later choice replaces the earlier one instead
    // of adding to it.
    QTest::mouseClick(created.chip(CustomFieldType::Color), Qt::LeftButton);
    QTest::mouseClick(created.chip(CustomFieldType::Hyperlink), Qt::LeftButton);
    EXPECT_FALSE(created.chip(CustomFieldType::Color)->isChecked());
    created.labelField()->setText(QStringLiteral("Site"));
    runTask(created.save());

    CustomFieldDialog edited(recordingConfig(saved, true, CustomFieldType::MemberConnection));
    EXPECT_FALSE(edited.chip(CustomFieldType::Color)->isEnabled());
    // Both ways of changing the type are tried, the direct call and the click, since each has to
    // be refused while editing.
    edited.chooseType(CustomFieldType::Color);
    QTest::mouseClick(edited.chip(CustomFieldType::Color), Qt::LeftButton);
    edited.labelField()->setText(QStringLiteral("Partner"));
    runTask(edited.save());

    // Both dialogs record into the same vector, so index 0 is the new field and index 1 the edited
    // one.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].type, CustomFieldType::Hyperlink);
    EXPECT_EQ(saved[1].type, CustomFieldType::MemberConnection);
}

// ---- The settings page over a real system -------------------------------------------------------

class MembersSettingsPageTest : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        (void)container->read(history::historyApplierBootstrapProvider);
        store = load(address(0x10));
        registry().setActive(address(0x10));
        window = std::make_unique<QWidget>();
        window->resize(800, 900);
        // Must come before show: the section looks for its container among its ancestors in its
        // first show event.
        tambrel::ui::setContainerOf(window.get(), container.get());
        page = newMembersSettingsPage();
        // The window now owns the page and everything in it, so page and section are plain
        // pointers that become invalid when the window is reset.
        page->setParent(window.get());
        page->resize(800, 900);
        window->show();
        drainEvents();
        section = page->findChild<CustomFieldSettingsSection*>();
    }
    void TearDown() override {
        // The window goes before the base class cleans up, because the section requires its
        // container to outlive it.
        window.reset();
        HistoryFixture::TearDown();
    }

    // Lets the writes finish and the definitions reload.
    void settle() {
        // The clock moves in five steps of 50, 250 in all, with the events handled after each.
        // Work that one step sets off can thus schedule more for the next, which a single jump
        // would not allow.
        for (int i = 0; i < 5; ++i) {
            clock.advance(50);
            drainEvents();
        }
    }
    std::vector<std::string> listedLabels() const {
        // Reads the rows on the page and not the store, so a comparison also proves that the
        // reload reached the list.
        std::vector<std::string> labels;
        for (CustomFieldRow* row : section->rows()) labels.push_back(row->definition().label);
        return labels;
    }

    StoreRef store;
    std::unique_ptr<QWidget> window;
    QWidget* page = nullptr;
    CustomFieldSettingsSection* section = nullptr;
};

TEST_F(MembersSettingsPageTest, IsTheScreenOfTheMembersSettingsRoute) {
    tambrel::ui::ScreenRegistry screens;
    addMemberScreens(screens);
    EXPECT_NE(screens.find("/settings/members"), nullptr);
    EXPECT_TRUE(screens.faults().empty());
}

TEST_F(MembersSettingsPageTest, AddingAFieldThroughTheDialogListsIt) {
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->rows().empty());
    QTest::mouseClick(section->addTile(), Qt::LeftButton);
    CustomFieldDialog* dialog = section->openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // Typed with blanks at both ends; the listed label below has to come back without them.
    QTest::keyClicks(dialog->labelField(), QStringLiteral(" Favourite colour "));
    QTest::mouseClick(dialog->chip(CustomFieldType::Color), Qt::LeftButton);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    settle();

    // The dialog is deleted on close, and the section's pointer turns null only once that deferred
    // deletion has run, which settle allows for.
    EXPECT_EQ(section->openDialog(), nullptr);  // closed by the save
    EXPECT_EQ(listedLabels(), std::vector<std::string>{"Favourite colour"});
    const auto defs = fronts::customFieldDefs(*store);
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].type, CustomFieldType::Color);
    // Exactly one entry: the whole add is undone in a single step.
    EXPECT_EQ(history::testing::labelsOf(stack()->undoView()),
              std::vector<std::string>{"create custom field"});
}

TEST_F(MembersSettingsPageTest, RowsEditDeleteAndReorder) {
    // The nodes go straight into the store and not through the service, so the undo list is still
    // empty when the moves begin.
    store->upsertNode(node("cf_a", NodeType::CustomField, R"({"label":"A","order":1})"));
    store->upsertNode(node("cf_b", NodeType::CustomField, R"({"label":"B","order":2})"));
    store->upsertNode(node("cf_c", NodeType::CustomField, R"({"label":"C","order":3})"));
    // The member holds a value for cf_b alone, so deleting that field later must leave it with
    // none.
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"M","customFields":{"cf_b":"x"}})"));
    notifier().flushNow();
    settle();
    ASSERT_EQ(listedLabels(), (std::vector<std::string>{"A", "B", "C"}));

    // Dropping a row where it was, or one place below itself, changes nothing.
    section->moveRow(0, 0);
    // Insertion point 1 is counted with row 0 still in place, so taking the row out turns it into
    // 0, where the row already was.
    section->moveRow(0, 1);
    settle();
    EXPECT_TRUE(stack()->undoView().empty());
    // A before C: lands just above C.
    section->moveRow(0, 2);
    settle();
    EXPECT_EQ(listedLabels(), (std::vector<std::string>{"B", "A", "C"}));
    // No row has its middle above 0, while far below the section all three do, which gives the
    // point after the last row.
    EXPECT_EQ(section->dropIndexAt(0), 0);
    EXPECT_EQ(section->dropIndexAt(section->height() * 10), 3);

    // Edit: the dialog opens filled in, its type fixed.
    QTest::mouseClick(section->rows()[2]->editButton(), Qt::LeftButton);
    CustomFieldDialog* dialog = section->openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelField()->text(), QStringLiteral("C"));
    EXPECT_FALSE(dialog->chip(CustomFieldType::Text)->isEnabled());
    // setText replaces the prefilled label; typed keys would be added to the C.
    dialog->labelField()->setText(QStringLiteral("Cee"));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(listedLabels(), (std::vector<std::string>{"B", "A", "Cee"}));

    // Delete asks first, then removes the field and the member's value.
    QTest::mouseClick(section->rows()[0]->deleteButton(), Qt::LeftButton);
    QMessageBox* box = section->openConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("\"B\"")));
    // Found by object name, so the lookup does not depend on the translated button text.
    auto* confirm = box->findChild<QPushButton*>(QStringLiteral("confirmDeleteField"));
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    settle();
    EXPECT_EQ(listedLabels(), (std::vector<std::string>{"A", "Cee"}));
    EXPECT_TRUE(fronts::memberCustomFields(*store, "m1").empty());
    // One entry for each completed write, oldest first. The two moves that changed nothing left no
    // entry.
    EXPECT_EQ(history::testing::labelsOf(stack()->undoView()),
              (std::vector<std::string>{"reorder custom fields", "update custom field",
                                        "delete custom field"}));
}

}  // namespace
}  // namespace tambrel::members::ui
