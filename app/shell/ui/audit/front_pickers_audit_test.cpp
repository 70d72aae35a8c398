// What opens over a screen only after a press the crawl never makes (a dialog's own buttons, a
// long press): the front editor's date and time pickers, its delete question and a card's menu.
// Each is opened over a window in each look and checked like a route, with sample text typed
// and its popups opened. Pictures go to <build>/screenshots/audit/pickers-*.png.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>

#include "deck/ui/card_menu.h"
#include "fronts/ui/front_event_editor_sheet.h"
#include "shell/ui/audit/window_audit.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

class FrontPickersAudit : public WindowAudit<::testing::Test> {
protected:
    FrontPickersAudit() : WindowAudit(QStringLiteral("pickers")) {}

    // The dialog named `name` once it shows.
    static QDialog* shownDialog(const char* name) {
        QDialog* found = nullptr;
        // Null when it never showed: the caller's check says so.
        (void)QTest::qWaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(w);
                if (d != nullptr && d->isVisible() && d->objectName() == QLatin1String(name)) {
                    found = d;
                }
            }
            return found != nullptr;
        });
        return found;
    }
};

TEST_F(FrontPickersAudit, DateAndTimePickersDeleteQuestionAndCardMenuInEveryLook) {
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        themeWindow(top, look);
        top.resize(900, 700);
        top.show();

        bool answered = false;
        fronts::ui::pickDateThenTime(
            &top, {QDate(2026, 1, 1), QDate(2026, 12, 31), QDate(2026, 3, 14), 9, 5},
            [&](std::optional<fronts::LocalDateTime>) { answered = true; });
        QPointer<QDialog> date = shownDialog("frontDateDialog");
        ASSERT_NE(date, nullptr);
        check(*date, QStringLiteral("date"), look);
        date->accept();
        QPointer<QDialog> time = shownDialog("frontTimeDialog");
        ASSERT_NE(time, nullptr);
        check(*time, QStringLiteral("time"), look);
        time->reject();
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }));

        auto question = fronts::ui::confirmFrontDelete(&top);
        QPointer<QDialog> asked = shownDialog("frontDeleteDialog");
        ASSERT_NE(asked, nullptr);
        check(*asked, QStringLiteral("delete"), look);
        asked->reject();
        tambrel::testing::drainEvents();

        std::vector<deck::ui::MenuSlot> entries = {
            deck::ui::MenuAction{{}, QStringLiteral("Set front status…"), [] {}, std::nullopt},
            deck::ui::MenuAction{{}, QStringLiteral("Remove from front"), [] {}, std::nullopt},
            std::nullopt,
            deck::ui::MenuAction{{}, QStringLiteral("Clone to side-system…"), [] {}, std::nullopt},
            deck::ui::MenuAction{{}, QStringLiteral("Archive member"), [] {}, std::nullopt},
            deck::ui::MenuAction{
                {}, QStringLiteral("Delete member"), [] {}, widgets::currentThemeLook().danger},
        };
        QPointer<deck::ui::CardMenu> menu = deck::ui::showCardMenu(
            &top, entries, top.mapToGlobal(QPoint(40, 40)), QStringLiteral("Birch"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu && menu->isVisible(); }));
        menu->setActiveAction(menu->entryActions().front());
        check(*menu, QStringLiteral("card-menu"), look);
        menu->close();
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
