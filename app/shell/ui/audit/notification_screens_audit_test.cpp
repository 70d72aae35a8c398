// The pieces of the front display that open over a route rather than as one, in each look: the
// remote-system notice over a window, and the front summary cards in their forms (fronters with
// and without portraits and a status, a system not loaded here, the generic wording). The
// notifications page itself is a route and is audited with the routes. Pictures go to
// <build>/screenshots/audit/notifications-*.png.

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include "fronts/front_snapshot.h"
#include "shell/ui/audit/window_audit.h"
#include "shell/ui/front_summary_card.h"
#include "shell/ui/remote_system_notice.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::audit {
namespace {

class NotificationScreensAudit : public WindowAudit<::testing::Test> {
protected:
    NotificationScreensAudit() : WindowAudit(QStringLiteral("notifications")) {}
};

std::string bluePng() {
    QImage image(96, 96, QImage::Format_ARGB32);
    image.fill(QColor(40, 90, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

TEST_F(NotificationScreensAudit, TheNoticeAndTheSummaryCardsInEveryLook) {
    fronts::FrontSnapshot fronting;
    fronting.systemName = "The Lanterns";
    fronting.available = true;
    fronting.names = {"Ann", "Bo", "Cy", "Dee", "Eve"};
    fronting.portraits = {bluePng(), "", ""};
    fronting.status = "Resting after a long day of work, back in a while";
    fronts::FrontSnapshot unloaded;
    unloaded.systemName = "Elsewhere";
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        themeWindow(top, look);
        top.resize(600, 700);
        auto* page = new QWidget(&top);
        auto* column = new QVBoxLayout(page);
        column->addWidget(new ui::FrontSummaryCard(
            fronting, [] {}, false, page));
        column->addWidget(new ui::FrontSummaryCard(unloaded, nullptr, false, page));
        column->addWidget(new ui::FrontSummaryCard(
            fronting, [] {}, true, page));
        column->addStretch(1);
        top.setCentralWidget(page);
        top.show();
        tambrel::testing::drainEvents();
        check(top, QStringLiteral("summary-cards"), look);

        ui::RemoteSystemNotice* notice = ui::showRemoteSystemNotice(page);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
        tambrel::testing::drainEvents();
        check(*notice, QStringLiteral("remote-notice"), look);
        notice->close();
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

// A message shown in one look and still showing after the person changes the look: it is
// measured in each look it lives through, not only the one it was made in.
TEST_F(NotificationScreensAudit, AMessageThatLivesAcrossAChangeOfLook) {
    tambrel::testing::FakeClock clock;
    useLook(kAuditLooks[0]);
    QMainWindow top;
    themeWindow(top, kAuditLooks[0]);
    top.resize(700, 400);
    auto* page = new QWidget(&top);
    top.setCentralWidget(page);
    auto* host = new widgets::SnackBarHost(page, clock);
    top.show();
    tambrel::testing::drainEvents();
    widgets::showFailureSnackBar(page, QStringLiteral("Couldn't save the member, so nothing "
                                                      "changed. Try again."));
    ASSERT_NE(host->current(), nullptr);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        themeWindow(top, look);
        tambrel::testing::drainEvents();
        ASSERT_NE(host->current(), nullptr);
        check(top, QStringLiteral("message-after-look-change"), look);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
