/*
 * Checks the mask setting first on its own, with a made-up member and test callbacks, and then
 * inside the member editor page. Alone, a click on a chip only reports a mask, while setCurrent is
 * what moves the checked chip, the preview and the image field. In the editor the two are joined:
 * a click changes the form, and the form's value comes back to the chips and the preview. Chips
 * are addressed by position, so the order of the masks matters here.
 */
#include "deck/ui/card_mask_setting.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <memory>

#include "deck/ui/member_card.h"
#include "graph/graph_test_util.h"
#include "images/ui/picture_slot_field.h"
#include "members/ui/member_edit_screen.h"
#include "members/ui/members_ui_test_support.h"

namespace tambrel::deck::ui {
namespace {

using graph::CardMask;

// The mask is left unset, so a mask seen on the previewed member must come from the one passed
// beside it.
graph::Member ada() {
    graph::Member m;
    m.id = "m1";
    m.name = "Ada";
    return m;
}

TEST(MaskChips, NoneAndCustomShowIconsTheOthersTheirSwatch) {
    EXPECT_EQ(maskChipIconKind(CardMask::None), MaskChipIconKind::PortraitCrop);
    EXPECT_EQ(maskChipIconKind(CardMask::Custom), MaskChipIconKind::Picture);
    for (const CardMask m : {CardMask::Rounded, CardMask::Oval, CardMask::Arch, CardMask::Hexagon,
                             CardMask::Star, CardMask::Notched}) {
        EXPECT_EQ(maskChipIconKind(m), MaskChipIconKind::Swatch);
        EXPECT_EQ(CardMaskChipIcon(m).size(), QSize(12, 16));
    }
}

TEST(MaskSetting, OffersTheEightMasksInOrderAndReportsAChoice) {
    std::vector<CardMask> chosen;
    CardMaskSetting setting(
        CardMask::None, [&](CardMask m) { chosen.push_back(m); }, ada());
    setting.show();
    // A wrong count stops the test here, before the lookups by index could run past the end.
    ASSERT_EQ(setting.chips().size(), 8u);
    EXPECT_EQ(setting.chips()[6]->text(), QStringLiteral("Notched corners"));
    EXPECT_EQ(setting.chips()[7]->text(), QStringLiteral("Custom image"));
    EXPECT_TRUE(setting.chips()[0]->isChecked());
    QTest::mouseClick(setting.chips()[5], Qt::LeftButton);
    EXPECT_EQ(chosen, std::vector<CardMask>{CardMask::Star});
    // The editor owns the value: until it says so the choice stays where it was.
    EXPECT_TRUE(setting.chips()[0]->isChecked());
    EXPECT_FALSE(setting.chips()[5]->isChecked());
}

TEST(MaskSetting, ThePreviewFollowsTheEditedMaskAndAnnouncesIt) {
    // The callback is empty, so this also covers setCurrent with nobody listening.
    CardMaskSetting setting(CardMask::None, {}, ada());
    setting.setCurrent(CardMask::Hexagon, ada());
    EXPECT_TRUE(setting.chips()[4]->isChecked());
    EXPECT_EQ(setting.preview()->card()->member().cardMask, CardMask::Hexagon);
    EXPECT_EQ(setting.preview()->card()->cardSize(), CardSize::Portrait);
    EXPECT_TRUE(setting.preview()->card()->isMasked());
    EXPECT_EQ(setting.preview()->accessibleName(), QStringLiteral("Card mask preview: Hexagon"));
}

TEST(MaskSetting, TheImageFieldAppearsOnlyForTheCustomMask) {
    int made = 0;
    // The sequence None, Custom, Oval must call the factory once, for the single visit to Custom.
    CardMaskSetting setting(CardMask::None, {}, ada(), [&](QWidget* parent) {
        ++made;
        return new QLabel(QStringLiteral("Mask image · PNG; its transparency is the mask"), parent);
    });
    EXPECT_EQ(setting.imageField(), nullptr);
    setting.setCurrent(CardMask::Custom, ada());
    EXPECT_NE(setting.imageField(), nullptr);
    setting.setCurrent(CardMask::Oval, ada());
    EXPECT_EQ(setting.imageField(), nullptr);
    EXPECT_EQ(made, 1);
}

TEST(MaskSetting, ADisabledSettingOffersNoChoice) {
    std::vector<CardMask> chosen;
    CardMaskSetting setting(
        CardMask::None, [&](CardMask m) { chosen.push_back(m); }, ada(), {}, false);
    setting.show();
    QTest::mouseClick(setting.chips()[2], Qt::LeftButton);
    EXPECT_TRUE(chosen.empty());
}

// The member editor of the running window, with the setting installed as the application does.
class MaskSettingInEditorTest : public members::ui::testing::MembersUiFixture {
protected:
    std::vector<state::Override> extraOverrides() override { return {cardMaskSettingOverride()}; }
    // The page is a child of the fixture's window but owned by this class, so it has to go first;
    // otherwise the window would delete it and the unique_ptr would delete it again.
    void TearDown() override {
        page.reset();
        MembersUiFixture::TearDown();
    }
    // Binds a page for the member to the container and looks for the setting until it turns up, as
    // it need not exist right after show(). Callers check the result for null.
    CardMaskSetting* openEditor(const std::string& memberId) {
        page = std::make_unique<members::ui::MemberEditPage>(memberId, Json::object(), std::nullopt,
                                                             window.get());
        page->bind(*container);
        page->resize(900, 900);
        page->show();
        CardMaskSetting* setting = nullptr;
        members::ui::testing::spinUntil([&] {
            setting = page->findChild<CardMaskSetting*>(QStringLiteral("cardMaskSetting"));
            return setting != nullptr;
        });
        return setting;
    }
    // Other picture slots may share this type, so the "role" property tells them apart. A slot
    // without that property yields an empty string and is passed over.
    images::ui::PictureSlotField* maskField(QWidget* in) const {
        for (auto* slot : in->findChildren<images::ui::PictureSlotField*>()) {
            if (slot->property("role").toString() == QStringLiteral("mask")) return slot;
        }
        return nullptr;
    }
    std::unique_ptr<members::ui::MemberEditPage> page;
};

TEST_F(MaskSettingInEditorTest, TheEditorOffersTheMaskChipsAndThePreviewFollowsTheForm) {
    storeA->upsertNode(
        graph::testing::node("m1", graph::NodeType::Member, R"({"name":"Ash","color":"#112233"})"));
    CardMaskSetting* setting = openEditor("m1");
    ASSERT_NE(setting, nullptr);
    members::ui::MemberEditScreen* screen = page->screen();
    ASSERT_NE(screen, nullptr);
    // One mask setting: the old drop-down is gone.
    EXPECT_EQ(screen->findChild<QComboBox*>(QStringLiteral("cardMaskChooser")), nullptr);
    ASSERT_EQ(setting->chips().size(), 8u);
    EXPECT_TRUE(setting->chips()[0]->isChecked());
    EXPECT_EQ(maskField(screen), nullptr);

    // Unlike in the standalone setting, this click does move the checked chip, because the form
    // takes the choice and hands it back.
    QTest::mouseClick(setting->chips()[5], Qt::LeftButton);  // the star
    EXPECT_EQ(screen->form().choices.cardMask, CardMask::Star);
    EXPECT_TRUE(screen->form().hasChanges());
    EXPECT_TRUE(setting->chips()[5]->isChecked());
    EXPECT_FALSE(setting->chips()[0]->isChecked());
    EXPECT_EQ(setting->preview()->card()->member().cardMask, CardMask::Star);

    auto* name = screen->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(name, nullptr);
    // No save follows, so the preview has to read the form and not the stored node, which is named
    // Ash.
    name->setText(QStringLiteral("Ashen"));
    EXPECT_EQ(setting->preview()->card()->member().name, "Ashen");

    QTest::mouseClick(setting->chips()[7], Qt::LeftButton);  // a custom picture
    // The field is looked up inside the setting here, but across the whole screen once Rounded is
    // chosen, so it may not linger elsewhere.
    images::ui::PictureSlotField* field = maskField(setting);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisibleTo(screen));
    QTest::mouseClick(setting->chips()[1], Qt::LeftButton);
    EXPECT_EQ(maskField(screen), nullptr);
    EXPECT_EQ(screen->form().choices.cardMask, CardMask::Rounded);
}

}  // namespace
}  // namespace tambrel::deck::ui
