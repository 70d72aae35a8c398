#include "deck/ui/custom_front_faces.h"

#include <gtest/gtest.h>

#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>
#include <memory>

#include "deck/front_strip.h"
#include "deck/ui/card_faces.h"
#include "deck/ui/custom_front_card.h"
#include "deck/ui/fronters_section_header.h"
#include "testing/case_name.h"

namespace tambrel::deck::ui {
namespace {

using Ids = std::vector<std::string>;

graph::CustomFront customFront(Ids members, std::optional<std::string> primary = std::nullopt,
                               std::string name = "Duo") {
    graph::CustomFront cf;
    cf.id = "cf1";
    cf.name = std::move(name);
    cf.memberIds = std::move(members);
    cf.primaryMemberId = std::move(primary);
    return cf;
}

graph::Member member(const std::string& id) {
    graph::Member m;
    m.id = id;
    m.name = id + " name";
    m.avatarUrl = "https://example.invalid/" + id + ".png";
    return m;
}

struct FaceCase {
    const char* name;
    CardSize size;
    CustomFrontFaceKind kind;
    bool showCount;
    double widthOverHeight;
};

const FaceCase kFaceCases[] = {
    {"chibi is compact and round", CardSize::Chibi, CustomFrontFaceKind::Compact, false, 1.0},
    {"tiny row has no count line", CardSize::TinyRow, CustomFrontFaceKind::Row, false, 3.2},
    {"row shows the count line", CardSize::Row, CustomFrontFaceKind::Row, true, 2.6},
    {"list shows the count line", CardSize::List, CustomFrontFaceKind::Row, true, 6.0},
    {"square is large", CardSize::Square, CustomFrontFaceKind::Large, false, 1.0},
    {"portrait is large", CardSize::Portrait, CustomFrontFaceKind::Large, false, 0.5625},
    {"portrait large is large", CardSize::PortraitLarge, CustomFrontFaceKind::Large, false, 0.5625},
    {"editor is large", CardSize::Editor, CustomFrontFaceKind::Large, false, 0.62},
};

class CustomFrontFaceBySize : public ::testing::TestWithParam<FaceCase> {};

TEST_P(CustomFrontFaceBySize, PicksTheLayoutAndShape) {
    const FaceCase& c = GetParam();
    EXPECT_EQ(customFrontFaceDef(c.size), (CustomFrontFaceDef{c.kind, c.showCount}));
    EXPECT_DOUBLE_EQ(frontCardShape(c.size).aspect, c.widthOverHeight);
    const CustomFrontFace face(customFront({"a", "b", "c"}, std::string("b")), c.size, Qt::red,
                               std::nullopt);
    // The name plate belongs to the large layout only; every layout shows the badge.
    EXPECT_EQ(face.namePlate() != nullptr, c.kind == CustomFrontFaceKind::Large);
    ASSERT_NE(face.badge(), nullptr);
    EXPECT_EQ(face.badge()->text(), "2");
    EXPECT_EQ(face.countLine(), c.showCount ? QString("3 members") : QString());
}

INSTANTIATE_TEST_SUITE_P(Sizes, CustomFrontFaceBySize, ::testing::ValuesIn(kFaceCases),
                         tambrel::testing::ByCaseName{});

TEST(CustomFrontFace, BadgeAndCountLineFollowTheMembers) {
    // Two members, the primary one of them: one other member.
    const CustomFrontFace two(customFront({"a", "b"}, std::string("a")), CardSize::Row, Qt::red,
                              std::nullopt);
    ASSERT_NE(two.badge(), nullptr);
    EXPECT_EQ(two.badge()->text(), "1");
    EXPECT_EQ(two.countLine(), "2 members");
    // One member: "1 member", and nobody else for a badge.
    const CustomFrontFace one(customFront({"a"}), CardSize::Row, Qt::red, std::nullopt);
    EXPECT_EQ(one.badge(), nullptr);
    EXPECT_EQ(one.countLine(), "1 member");
    // No members and no name: its own face, "?", no badge and no count line.
    const CustomFrontFace none(customFront({}, std::nullopt, ""), CardSize::Row, Qt::red,
                               std::nullopt);
    EXPECT_EQ(none.badge(), nullptr);
    EXPECT_EQ(none.countLine(), QString());
    EXPECT_EQ(none.label(), "?");
}

TEST(CustomFrontFace, OwnPictureNeverBorrowsAMember) {
    graph::CustomFront withUrl = customFront({"a", "b"}, std::string("b"));
    withUrl.avatarUrl = "https://example.invalid/cf.png";
    EXPECT_FALSE(faceBorrowsMember(withUrl, false));
    EXPECT_FALSE(faceBorrowsMember(customFront({"a"}), true));  // a stored avatar of its own
    EXPECT_FALSE(faceBorrowsMember(customFront({}), false));    // nobody to borrow from
    EXPECT_TRUE(faceBorrowsMember(customFront({"a"}), false));

    // Borrowed: the member's picture under the custom front's label.
    const graph::Member borrowed = faceImageMember(customFront({"a", "b"}), member("b"));
    EXPECT_EQ(borrowed.id, "b");
    EXPECT_EQ(borrowed.avatarUrl, member("b").avatarUrl);
    EXPECT_EQ(borrowed.name, "Duo");
    // Its own: the custom front's id and address.
    const graph::Member own = faceImageMember(withUrl, std::nullopt);
    EXPECT_EQ(own.id, "cf1");
    EXPECT_EQ(own.avatarUrl, withUrl.avatarUrl);
}

// A custom front's card names it as a member's card of the same size names its member: its
// name is no larger than theirs.
TEST(CustomFrontNamePlate, TheNameIsNoLargerThanAMembersOnTheSameCard) {
    const QSize sizes[] = {{180, 320}, {200, 356}, {240, 427}};
    for (const QSize size : sizes) {
        CustomFrontFace face(customFront({"a", "b"}), CardSize::PortraitLarge, Qt::red,
                             std::nullopt);
        face.resize(size);
        face.show();
        ASSERT_NE(face.namePlate(), nullptr);
        CardFaceInputs in;
        in.member = member("a");
        in.color = Qt::red;
        std::unique_ptr<CardFace> memberFace(
            memberCardFace(CardSize::PortraitLarge, std::move(in), nullptr));
        memberFace->resize(size);
        memberFace->show();
        EXPECT_LE(QFontInfo(face.namePlate()->nameFont()).pixelSize(),
                  QFontInfo(memberFace->nameText()->textFont()).pixelSize())
            << size.width();
        // The plate gives the name its room: one line of it fits above the plate's inset.
        EXPECT_GE(face.namePlate()->height(),
                  int(QFontMetricsF(face.namePlate()->nameFont()).lineSpacing()));
        // A face without a picture fits its initial above the plate, never under the name.
        EXPECT_LE(face.image()->letterArea().bottom(), face.namePlate()->y()) << size.width();
    }
}

TEST(CustomFrontCard, SpokenValueColourAndShape) {
    EXPECT_EQ(customFrontCardValue(customFront({})), "custom front");
    EXPECT_EQ(customFrontCardValue(customFront({"a"})), "custom front, 1 member");
    EXPECT_EQ(customFrontCardValue(customFront({"a", "b"})), "custom front, 2 members");
    graph::CustomFront cf = customFront({"a"});
    EXPECT_EQ(customFrontCardColor(cf, Qt::blue), QColor(Qt::blue));
    cf.color = "not a colour";
    EXPECT_EQ(customFrontCardColor(cf, Qt::blue), QColor(Qt::blue));
    cf.color = "#FF8000";
    EXPECT_EQ(customFrontCardColor(cf, Qt::blue), QColor(0xFF, 0x80, 0x00));
    const CustomFrontCard unnamed(customFront({}, std::nullopt, ""), CardSize::Chibi);
    EXPECT_EQ(unnamed.accessibleName(), "Custom front");
    EXPECT_EQ(unnamed.face()->def().kind, CustomFrontFaceKind::Compact);
}

TEST(FrontersSectionHeader, TitleLabelBadgeAndChevron) {
    int taps = 0;
    FrontersSectionHeader header(QStringLiteral("Fronters"), false, false, [&] { ++taps; });
    EXPECT_EQ(header.titleText(), "FRONTERS");
    EXPECT_EQ(header.accessibleName(), "Fronters, expand");
    EXPECT_DOUBLE_EQ(header.chevronTurn(), 0);
    const int narrow = header.sizeHint().width();
    header.setStaged(true);
    EXPECT_GT(header.sizeHint().width(), narrow);  // room for the "STAGED" badge
    header.setExpanded(true);                      // not shown: no animation
    EXPECT_EQ(header.accessibleName(), "Fronters, collapse");
    EXPECT_DOUBLE_EQ(header.chevronTurn(), 0.25);
    header.click();
    EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace tambrel::deck::ui
