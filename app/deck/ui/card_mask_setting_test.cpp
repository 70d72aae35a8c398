#include "deck/ui/card_mask_setting.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>

#include "deck/ui/member_card.h"

namespace tambrel::deck::ui {
namespace {

using graph::CardMask;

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

}  // namespace
}  // namespace tambrel::deck::ui
