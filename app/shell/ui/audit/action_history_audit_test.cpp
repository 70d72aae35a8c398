// The action history page's messages are snack bars over the page rather than a route of their
// own: here the longest of them, after a rewind that an edit stopped early, is shown over the
// page and checked in each look. Pictures go to <build>/screenshots/audit/actions-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/shared_result.h"
#include "core/ui/container_lookup.h"
#include "export/ui/action_history_page.h"
#include "history/history_stack.h"
#include "history/history_test_support.h"
#include "shell/ui/audit/window_audit.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::audit {
namespace {

// One look per test, each over a history of its own.
class ActionHistoryAudit : public WindowAudit<history::testing::HistoryFixture>,
                           public ::testing::WithParamInterface<size_t> {
protected:
    ActionHistoryAudit() : WindowAudit(QStringLiteral("actions")) {}
};

bool settleUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST_P(ActionHistoryAudit, ARewindStoppedByAnEdit) {
    {
        const AuditLook& look = kAuditLooks[GetParam()];
        useLook(look);
        auto gate = std::make_shared<SharedResult<bool>>();
        int calls = 0;
        stack()->setApplier([&calls, gate](history::HistoryEntryPtr, bool) -> QCoro::Task<bool> {
            if (++calls == 1) (void)co_await *gate;
            co_return true;
        });
        stack()->push(history::testing::nodeEntry("update member"));
        stack()->push(history::testing::nodeEntry("set front"));
        stack()->push(history::testing::nodeEntry("add to front"));

        QWidget top;
        tambrel::ui::setContainerOf(&top, container.get());
        themeWindow(top, look);
        top.resize(720, 800);  // the rows end above the message
        widgets::SnackBarHost host(&top, clock);
        auto* column = new QVBoxLayout(&top);
        column->setContentsMargins(0, 0, 0, 0);
        auto* page = new exporting::ui::ActionHistoryPage(&top);
        column->addWidget(page);
        top.show();
        ASSERT_TRUE(settleUntil([&] {
            return page->rowButtons().size() ==
                   stack()->undoView().size() + stack()->redoView().size();
        }));
        page->rowButtons()[2]->click();  // "update member" and the two newer ones
        ASSERT_TRUE(settleUntil([&] { return calls == 1; }));
        stack()->push(history::testing::nodeEntry("edit member"));
        gate->resolve(true);
        ASSERT_TRUE(settleUntil([&] { return host.current() != nullptr; }));
        check(top, QStringLiteral("stopped-early"), look);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Looks, ActionHistoryAudit, ::testing::Values(0, 1, 2),
                         [](const auto& row) {
                             std::string name = kAuditLooks[row.param].name;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace tambrel::shell::audit
