// The tag sheets open over a page rather than as a route, so the route audit only presses their
// buttons. Here each is opened over a window in each look and checked like a route: text that
// fits, large enough controls, readable contrast, drawable characters. Pictures go to
// <build>/screenshots/audit/tags-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QLineEdit>

#include "shell/theme_data.h"
#include "shell/theme_look.h"
#include "shell/ui/audit/screen_checks.h"
#include "tags/ui/promote_tag_sheet.h"
#include "tags/ui/tag_editor_sheet.h"
#include "tags/ui/tag_picker_sheet.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

struct SheetLook {
    const char* name;
    ThemeSlot slot;
};
constexpr SheetLook kLooks[] = {{"light", ThemeSlot::Light},
                                {"dark", ThemeSlot::Dark},
                                {"high-contrast", ThemeSlot::HighContrastDark}};

QString pictureDir() {
    QString dir = qEnvironmentVariable("TAMBREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(TAMBREL_SCREENSHOT_DIR);
    dir += QStringLiteral("/audit");
    QDir().mkpath(dir);
    return dir;
}

class TagSheetsAudit : public tags::ui::testing::TagsUiFixture {
protected:
    void TearDown() override {
        widgets::setCurrentThemeData(themeDataForLook(basePaletteFor(ThemeSlot::Light)));
        TagsUiFixture::TearDown();
    }
    void check(QWidget& top, const QString& name, const SheetLook& look) {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const QImage grab = top.grab().toImage();
        grab.save(QStringLiteral("%1/tags-%2-%3.png").arg(pictureDir(), name, look.name));
        for (const Finding& f : checkWindow(top, grab)) {
            findings << QStringLiteral("%1 (%2): %3 at %4: %5")
                            .arg(name, look.name, f.check, f.widget, f.figure);
        }
    }
    std::optional<graph::TagRecord> stored(const std::string& id) {
        for (const auto& t : allTags()) {
            if (t.id == id) return t;
        }
        return std::nullopt;
    }

    QStringList findings;
};

TEST_F(TagSheetsAudit, EverySheetInEveryLook) {
    tag("animals", R"({"label":"Animals","order":0,"color":"#3DCFB0","symbol":"★"})");
    tag("birds", R"({"label":"Birds","order":1,"parentId":"animals","color":"#61AFEF","symbol":"♣"})");
    tag("cats", R"({"label":"Cats","order":2,"parentId":"animals","color":"#E06C75",)"
                R"("importSource":"pluralkit"})");
    tag("books", R"({"label":"A rather long tag label for the list","order":3,)"
                 R"("color":"#E5C07B","description":"Stories"})");
    settle();
    for (const SheetLook& look : kLooks) {
        widgets::setCurrentThemeData(themeDataForLook(basePaletteFor(look.slot)));
        window->resize(1000, 800);

        auto* picker = tags::ui::showTagPickerSheet(window.get(), *container, {}, {});
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return picker->rows().size() == 2; }));
        picker->toggleOpen("animals");
        picker->toggle(*stored("books"));
        check(*picker, QStringLiteral("picker"), look);
        picker->reject();

        auto* editor = tags::ui::openTagEditor(window.get(), *container, stored("birds"));
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return editor->isVisible(); }));
        editor->labelField()->setText(QStringLiteral("Birds of prey"));
        check(*editor, QStringLiteral("editor"), look);
        auto* parents = editor->parentField()->openPicker();
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return !parents->rowIds().empty(); }));
        check(*parents, QStringLiteral("parent-picker"), look);
        parents->reject();
        editor->labelField()->setText(QStringLiteral("Birds"));
        editor->reject();

        auto* promote = tags::ui::openPromoteTagSheet(window.get(), *container);
        ASSERT_TRUE(tags::ui::testing::spinUntil([&] { return !promote->rowIds().empty(); }));
        check(*promote, QStringLiteral("promote"), look);
        promote->reject();
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
