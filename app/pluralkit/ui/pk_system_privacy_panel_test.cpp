#include "pluralkit/ui/pk_system_privacy_panel.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "testing/run_task.h"

namespace tambrel::pluralkit::ui {
namespace {

// The header is one control: its icon says which way it goes, its title stands alone, and a
// tap anywhere on it, the summary at its end included, opens or closes the rows.
TEST(PkSystemPrivacyPanelHeader, ATapAnywhereOnItTogglesAndTheIconFollows) {
    PkSystemPrivacyPanel panel([](const std::string&, std::optional<bool>) {});
    panel.resize(480, 600);
    panel.show();
    tambrel::testing::drainEvents();
    EXPECT_EQ(panel.title()->text(), QStringLiteral("PLURALKIT SYSTEM PRIVACY"));
    EXPECT_EQ(panel.summary()->text(), QStringLiteral("all defaults"));
    const QImage collapsed = panel.expandIcon()->pixmap().toImage();
    ASSERT_FALSE(collapsed.isNull());
    struct Case {
        QWidget* tapped;
        bool expanded;
    } cases[] = {
        {panel.summary(), true},
        {panel.title(), false},
        {panel.expandIcon(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tapped->objectName().toStdString());
        // Where a person taps: whatever takes the mouse at the middle of that part.
        const QPoint inPanel = c.tapped->mapTo(&panel, c.tapped->rect().center());
        QWidget* receiver = panel.childAt(inPanel);
        ASSERT_NE(receiver, nullptr);
        QTest::mouseClick(receiver, Qt::LeftButton, {}, receiver->mapFrom(&panel, inPanel));
        EXPECT_EQ(panel.isExpanded(), c.expanded);
        EXPECT_EQ(panel.expandIcon()->pixmap().toImage() == collapsed, !c.expanded);
    }
}

}  // namespace
}  // namespace tambrel::pluralkit::ui
