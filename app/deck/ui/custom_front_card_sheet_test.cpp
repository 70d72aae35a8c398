/*
 * Drives the save sheet through its own widgets, setting fields and clicking buttons, then reads
 * back the proposal and the geometry. The members() helper uses each name as the id too, so the
 * ids in the expectations read as names. The last test leaves the sheet aside and checks the
 * card's spoken value, its fallback name and one card shape.
 */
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

    // Spaces alone count as blank, so save() returns before accept() and stores no proposal.
    sheet.nameField()->setText("   ");
    sheet.saveButton()->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.proposal(), std::nullopt);

    sheet.primaryChips()[1]->click();
    EXPECT_FALSE(sheet.primaryChips()[0]->isChecked());
    sheet.nameField()->setText(" Duo ");
    // A description of spaces only comes back as none, not as an empty text, and the name loses
    // its outer spaces.
    sheet.descriptionField()->setPlainText("  ");
    sheet.saveButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    ASSERT_TRUE(sheet.proposal());
    EXPECT_EQ(sheet.proposal()->name, "Duo");
    EXPECT_EQ(sheet.proposal()->primaryMemberId, "Bo");
    // The members keep the order they were passed in, although the second one is now primary.
    EXPECT_EQ(sheet.proposal()->memberIds, (std::vector<std::string>{"Ash", "Bo"}));
    EXPECT_EQ(sheet.proposal()->description, std::nullopt);
}

// The sheet rises along the bottom of the window it is asked over, with its handle; the primary
// chips of many members wrap onto more lines instead of widening the sheet past the window;
// Save is the filled button.
TEST(CustomFrontSaveSheetTest, OpensAsABottomSheetWithWrappingPrimaryChips) {
    QWidget host;
    host.resize(420, 800);
    host.show();
    CustomFrontSaveSheet sheet(members({"Alexandria", "Bartholomew", "Cassiopeia", "Demetrius",
                                        "Evangeline", "Fitzgerald"}),
                               "Alexandria", &host);
    sheet.show();
    // Lets pending layout and show events run before any position is read.
    testing::drainEvents();
    const QRect frame = sheet.geometry();
    EXPECT_EQ(frame.bottom(), host.geometry().bottom());
    EXPECT_EQ(frame.left(), host.geometry().left());
    EXPECT_EQ(frame.width(), host.width());
    ASSERT_NE(sheet.dragHandle(), nullptr);
    EXPECT_TRUE(sheet.dragHandle()->isVisible());
    ASSERT_EQ(sheet.primaryChips().size(), 6u);
    const QPushButton* first = sheet.primaryChips().front();
    const QPushButton* last = sheet.primaryChips().back();
    // A larger y for the last chip than for the first proves that the row wrapped; the next check
    // keeps the last chip's right edge inside the sheet.
    EXPECT_GT(last->mapTo(&sheet, QPoint()).y(), first->mapTo(&sheet, QPoint()).y());
    EXPECT_LE(last->mapTo(&sheet, QPoint(last->width(), 0)).x(), sheet.width());
    EXPECT_EQ(sheet.saveButton()->property("tbButton").toString(), QStringLiteral("filled"));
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
    // The custom front has an id but no name, so the card falls back to the generic one.
    EXPECT_EQ(card.accessibleName(), "Custom front");
    EXPECT_DOUBLE_EQ(frontCardShape(CardSize::TinyRow).aspect, 3.2);
}

}  // namespace
}  // namespace tambrel::deck::ui
