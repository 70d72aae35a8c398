#include "deck/ui/custom_front_card_sheet.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "deck/front_strip.h"
#include "deck/ui/custom_front_card.h"
#include "testing/run_task.h"

namespace tambrel::deck::ui {
namespace {

std::vector<graph::Member> members(const std::vector<std::string>& names) {
    std::vector<graph::Member> out;
    for (const auto& name : names) {
        graph::Member m;
        m.id = name;
        m.name = name;
        out.push_back(m);
    }
    return out;
}

TEST(CustomFrontSaveSheetTest, BlankNameStaysOpenAndSaveReturnsTheChoice) {
    CustomFrontSaveSheet sheet(members({"Ash", "Bo"}), "Ash");
    sheet.show();
    EXPECT_EQ(sheet.nameField()->text(), "Ash & Bo");
    ASSERT_EQ(sheet.primaryChips().size(), 2u);
    EXPECT_TRUE(sheet.primaryChips()[0]->isChecked());

    sheet.nameField()->setText("   ");
    sheet.saveButton()->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.proposal(), std::nullopt);

    sheet.primaryChips()[1]->click();
    EXPECT_FALSE(sheet.primaryChips()[0]->isChecked());
    sheet.nameField()->setText(" Duo ");
    sheet.descriptionField()->setPlainText("  ");
    sheet.saveButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    ASSERT_TRUE(sheet.proposal());
    EXPECT_EQ(sheet.proposal()->name, "Duo");
    EXPECT_EQ(sheet.proposal()->primaryMemberId, "Bo");
    EXPECT_EQ(sheet.proposal()->memberIds, (std::vector<std::string>{"Ash", "Bo"}));
    EXPECT_EQ(sheet.proposal()->description, std::nullopt);
}

TEST(CustomFrontSaveSheetTest, OneMemberOffersNoPrimaryChoice) {
    CustomFrontSaveSheet sheet(members({"Ash"}), "Ash");
    EXPECT_TRUE(sheet.primaryChips().empty());
}

TEST(CustomFrontCardTest, SpokenValueCountsMembers) {
    graph::CustomFront cf;
    cf.id = "x";
    EXPECT_EQ(customFrontCardValue(cf), "custom front");
    cf.memberIds = {"a"};
    EXPECT_EQ(customFrontCardValue(cf), "custom front, 1 member");
    cf.memberIds = {"a", "b"};
    EXPECT_EQ(customFrontCardValue(cf), "custom front, 2 members");
    CustomFrontCard card(cf, CardSize::Chibi);
    EXPECT_EQ(card.accessibleName(), "Custom front");
    EXPECT_DOUBLE_EQ(frontCardShape(CardSize::TinyRow).aspect, 3.2);
}

}  // namespace
}  // namespace tambrel::deck::ui
