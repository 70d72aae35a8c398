#include "widgets/single_member_picker_sheet.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>

#include "testing/run_task.h"

namespace tambrel::widgets {
namespace {

using testing::drainEvents;

std::vector<graph::Member> membersNamed(int count) {
    std::vector<graph::Member> out;
    for (int i = 0; i < count; ++i) {
        graph::Member m;
        m.id = "m" + std::to_string(i);
        m.name = "Member " + std::to_string(i);
        m.color = 0xFFD04040;
        out.push_back(m);
    }
    return out;
}

// The picker opens as a sheet along the bottom of the window it was asked over, centred at the
// width a list of names reads well at, as tall as its rows ask and never more than 70% of the
// window.
TEST(SingleMemberPicker, OpensAsABottomSheetSizedToItsRows) {
    QWidget host;
    host.resize(800, 1000);
    host.show();
    struct Case {
        int members;
        bool capped;
    } cases[] = {{3, false}, {80, true}};
    for (const Case& c : cases) {
        QPointer<SingleMemberPickerSheet> sheet =
            new SingleMemberPickerSheet(membersNamed(c.members), std::nullopt, &host);
        sheet->open();
        drainEvents();
        const QRect frame = sheet->geometry();
        const QRect window = host.geometry();
        EXPECT_EQ(frame.bottom(), window.bottom()) << c.members;
        EXPECT_EQ(frame.width(), 480) << c.members;
        EXPECT_EQ(frame.center().x(), window.center().x()) << c.members;
        if (c.capped) {
            EXPECT_EQ(frame.height(), 700) << c.members;
        } else {
            EXPECT_LT(frame.height(), 700) << c.members;
        }
        ASSERT_NE(sheet->dragHandle(), nullptr);
        EXPECT_TRUE(sheet->dragHandle()->isVisible());
        // The search field leads with its search mark.
        EXPECT_EQ(sheet->searchField()->actions().size(), 1);
        sheet->close();
        drainEvents();
    }
}

// Each row's mark is a round dot in the member's colour: its square's corners stay clear.
TEST(SingleMemberPicker, RowsShowARoundDotInTheMembersColour) {
    QPointer<SingleMemberPickerSheet> sheet =
        new SingleMemberPickerSheet(membersNamed(1), std::nullopt);
    ASSERT_EQ(sheet->list()->count(), 1);
    const QImage dot = sheet->list()->item(0)->icon().pixmap(12, 12).toImage();
    ASSERT_FALSE(dot.isNull());
    EXPECT_EQ(dot.pixelColor(0, 0).alpha(), 0);
    const QColor middle = dot.pixelColor(dot.width() / 2, dot.height() / 2);
    EXPECT_EQ(middle.alpha(), 255);
    EXPECT_EQ(middle.rgb(), QColor(0xD0, 0x40, 0x40).rgb());
    delete sheet.data();
}

}  // namespace
}  // namespace tambrel::widgets
