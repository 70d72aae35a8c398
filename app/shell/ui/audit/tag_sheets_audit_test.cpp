// The tag sheets open over a page rather than as a route, so the route audit only presses their
// buttons. Here each is opened over a window in each look and checked like a route: text that
// fits, large enough controls, readable contrast, drawable characters. Pictures go to
// <build>/screenshots/audit/tags-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QLineEdit>

#include "pluralkit/pk_reconcile.h"
#include "pluralkit/pk_tokens.h"
#include "shell/theme_data.h"
#include "shell/theme_look.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/audit/window_audit.h"
#include "tags/ui/promote_tag_sheet.h"
#include "tags/ui/tag_editor_sheet.h"
#include "tags/ui/tag_picker_sheet.h"
#include "tags/ui/tag_pool_view.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

// Opens the tag picker, editor, parent picker, promote sheet, tag pool and actions sheet over the
// fixture's window and audits each in turn. The window, the tags and the container last for the
// whole test, so each surface is closed or deleted before the next look starts. The theme is set
// globally, ahead of opening anything, and what the audits report gathers in one list that the
// tests expect to be empty at the end.
class TagSheetsAudit : public tags::ui::testing::TagsUiFixture {
protected:
    void TearDown() override {
        // The current theme belongs to the whole process, not to this fixture, so it is set to the
        // light one again for the tests that follow.
        widgets::setCurrentThemeData(themeDataForLook(basePaletteFor(ThemeSlot::Light)));
        TagsUiFixture::TearDown();
    }
    void check(QWidget& top, const QString& name, const AuditLook& look) {
        auditWindow(top, QStringLiteral("tags"), name, look, findings);
    }
    // Returns a copy of the record, or nothing for an unknown id. A caller that dereferences the
    // result directly must have added that tag and let it settle first.
    std::optional<graph::TagRecord> stored(const std::string& id) {
        for (const auto& t : allTags()) {
            if (t.id == id) return t;
        }
        return std::nullopt;
    }

    QStringList findings;
};

TEST_F(TagSheetsAudit, EverySheetInEveryLook) {
    // Four tags in two levels: animals and books at the top, birds and cats beneath animals. The
    // row counts awaited below depend on this shape.
    tag("animals", R"({"label":"Animals","order":0,"color":"#3DCFB0","symbol":"★"})");
    tag("birds",
        R"({"label":"Birds","order":1,"parentId":"animals","color":"#61AFEF","symbol":"♣"})");
    tag("cats", R"({"label":"Cats","order":2,"parentId":"animals","color":"#E06C75",)"
                R"("importSource":"pluralkit"})");
    tag("books", R"({"label":"A rather long tag label for the list","order":3,)"
                 R"("color":"#E5C07B","description":"Stories"})");
    // The tags must have reached the providers before the loop, because stored() looks them up
    // there.
    settle();
    for (const AuditLook& look : kAuditLooks) {
        widgets::setCurrentThemeData(themeDataForLook(basePaletteFor(look.slot)));
        window->resize(1000, 800);

        auto* picker = tags::ui::showTagPickerSheet(window.get(), *container, {}, {});
        // Two rows, not four: with animals still closed only animals and books are listed. Opening
        // it afterwards brings birds and cats into the picture.
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return picker->rows().size() == 2; }));
        picker->toggleOpen("animals");
        picker->toggle(*stored("books"));
        check(*picker, QStringLiteral("picker"), look);
        picker->reject();

        auto* editor = tags::ui::openTagEditor(window.get(), *container, stored("birds"));
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return editor->isVisible(); }));
        // Changes the label without saving, so the editor is checked with an unsaved edit in it.
        editor->labelField()->setText(QStringLiteral("Birds of prey"));
        check(*editor, QStringLiteral("editor"), look);
        // Opens on top of the editor, so it is rejected before the editor is touched again.
        auto* parents = editor->parentField()->openPicker();
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return !parents->rowIds().empty(); }));
        check(*parents, QStringLiteral("parent-picker"), look);
        parents->reject();
        // Sets the label back to the stored text, so the editor is dismissed with no changed label
        // and the next look finds the same tag.
        editor->labelField()->setText(QStringLiteral("Birds"));
        editor->reject();

        auto* promote = tags::ui::openPromoteTagSheet(window.get(), *container);
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return !promote->rowIds().empty(); }));
        check(*promote, QStringLiteral("promote"), look);
        promote->reject();
        // Lets the events left by the closed sheets run before the pool takes their place in the
        // window.
        tambrel::testing::drainEvents();

        // The tag pool (the home table's tags section) with a branch open and a tag ticked,
        // and the actions sheet of a tag.
        auto* pool = new tags::ui::TagPoolView(*container, window.get());
        pool->setHeading(QStringLiteral("TAGS"));
        // Covers the window's full 1000 by 800, so the check of the window below sees the pool and
        // nothing beside it.
        pool->setGeometry(0, 0, 1000, 800);
        pool->show();
        // Again the two top-level tags, as no branch has been expanded yet.
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return pool->model()->rowCount() == 2; }));
        pool->toggleExpanded("animals");
        // Selection mode goes on before a tag is ticked, and animals is already expanded, so the
        // ticked birds row is in view.
        pool->setSelecting(true);
        pool->toggleSelected("birds");
        tambrel::testing::drainEvents();
        check(*window, QStringLiteral("pool"), look);
        // Leaves selection mode first, so that the actions sheet opens from the pool's ordinary
        // state.
        pool->setSelecting(false);
        auto* actions = pool->openActions("birds");
        // Stops the test here if no sheet was opened, since the following lines use the pointer.
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return actions->isVisible(); }));
        check(*actions, QStringLiteral("tag-actions"), look);
        actions->reject();
        // The pool is a child of the fixture's window, which outlives the loop. Left in place, it
        // would lie beneath the next look's sheets, and a further pool would be added each time.
        delete pool;
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

// The editor of a tag while the system is connected to PluralKit: the matching group block.
class TagSheetsPkAudit : public TagSheetsAudit {
protected:
    // Supplies a token and switches write-back on through overrides, so the editor sees a
    // connected system without any connection being set up.
    std::vector<state::Override> moreOverrides() override {
        return {pluralkit::pkApiTokenProvider.overrideWithValue(std::optional<std::string>("tok")),
                pluralkit::activePkWritebackEnabledProvider.overrideWithValue(true)};
    }
};

TEST_F(TagSheetsPkAudit, TheEditorWithItsPluralKitGroupBlock) {
    tag("birds", R"({"label":"Birds","color":"#61AFEF","symbol":"♣"})");
    settle();
    for (const AuditLook& look : kAuditLooks) {
        widgets::setCurrentThemeData(themeDataForLook(basePaletteFor(look.slot)));
        window->resize(1000, 800);
        auto* editor = tags::ui::openTagEditor(window.get(), *container, stored("birds"));
        // Waits for the group block as well as the editor: an editor that is visible without its
        // block would give a picture lacking the very part this test is about.
        ASSERT_TRUE(tags::ui::testing::spinUntil(
            [&] { return editor->isVisible() && editor->pkGroupBlock()->isVisible(); }));
        check(*editor, QStringLiteral("editor-pluralkit"), look);
        // Nothing was edited here, so the sheet can be dismissed directly, without putting any
        // field back first.
        editor->reject();
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
