#include "widgets/member_picker_sheet.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

using testing::drainEvents;

graph::Member member(const char* id, const char* name) {
    graph::Member m;
    m.id = id;
    m.name = name;
    return m;
}

std::vector<std::string> ids(const std::vector<graph::Member>& members) {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.id);
    return out;
}

TEST(MemberPicker, OffersTheCandidatesThatAreNotExcludedInOrder) {
    const std::vector<graph::Member> all = {member("c", "Cy"), member("a", "Ash"),
                                            member("b", "Bea")};
    struct Case {
        std::set<std::string> excluded;
        std::vector<std::string> offered;
    } cases[] = {
        {{}, {"c", "a", "b"}},
        {{"a"}, {"c", "b"}},
        {{"a", "b", "c"}, {}},
        {{"zzz"}, {"c", "a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(pickableMembers(all, c.excluded)), c.offered);
}

struct Result {
    bool called = false;
    std::optional<std::set<std::string>> ids;
};

MemberPickerSheet* open(QWidget* host, Result& result, QString label = QStringLiteral("Add")) {
    return showMemberPickerSheet(
        host, {"a"},
        std::vector<graph::Member>{member("a", "Ash"), member("b", "Bea"), member("c", "Cy")},
        label, [&result](std::optional<std::set<std::string>> ids) {
            result.called = true;
            result.ids = std::move(ids);
        });
}

TEST(MemberPicker, ActionConfirmsTheCheckedMembers) {
    QWidget host;
    host.resize(400, 600);
    host.show();
    Result result;
    QPointer<MemberPickerSheet> sheet = open(&host, result);
    drainEvents();
    ASSERT_EQ(sheet->list()->count(), 2);
    EXPECT_EQ(sheet->list()->item(0)->text(), QStringLiteral("Bea"));
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Add"));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    sheet->list()->item(0)->setCheckState(Qt::Checked);
    sheet->list()->item(1)->setCheckState(Qt::Checked);
    EXPECT_TRUE(sheet->actionButton()->isEnabled());
    // The sheet rests on the bottom of the window, across its width, on the raised surface.
    EXPECT_EQ(sheet->width(), host.width());
    EXPECT_EQ(sheet->geometry().bottom(), host.geometry().bottom());
    const QImage image = sheet->grab().toImage();
    EXPECT_EQ(image.pixelColor(sheet->width() / 2, 4), toQColor(currentThemeLook().surfaceHigh));
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    drainEvents();
    ASSERT_TRUE(result.called);
    EXPECT_EQ(result.ids, std::optional<std::set<std::string>>({"b", "c"}));
    EXPECT_TRUE(sheet.isNull());
}

TEST(MemberPicker, DismissingGivesNone) {
    QWidget host;
    Result result;
    QPointer<MemberPickerSheet> sheet = open(&host, result, QString());
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Assign"));
    sheet->list()->item(0)->setCheckState(Qt::Checked);
    sheet->reject();
    drainEvents();
    ASSERT_TRUE(result.called);
    EXPECT_EQ(result.ids, std::nullopt);
}

TEST(MemberPicker, WithoutCandidatesOrSystemOffersNothing) {
    QWidget host;
    Result result;
    QPointer<MemberPickerSheet> sheet =
        showMemberPickerSheet(&host, {}, std::nullopt, QStringLiteral("Add"),
                              [&result](std::optional<std::set<std::string>> ids) {
                                  result.called = true;
                                  result.ids = std::move(ids);
                              });
    EXPECT_EQ(sheet->list()->count(), 0);
    sheet->reject();
    drainEvents();
    EXPECT_TRUE(result.called);
}

}  // namespace
}  // namespace tambrel::widgets
