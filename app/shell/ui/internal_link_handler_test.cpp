/*
 * Sends a table of link targets through openInternalLink from a page inside a real RootView. Each
 * case checks the four places where an outcome can show: the member callback, the router's
 * location, the snack bar and the addresses given to the desktop. URL handlers belong to the whole
 * process, so the fixture diverts five schemes to a catcher and gives them back afterwards.
 */
#include "shell/ui/internal_link_handler.h"

#include <gtest/gtest.h>

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QLabel>

#include "core/ui/screen_registry.h"
#include "shell/internal_links.h"
#include "shell/router.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {
namespace {

using testing::drainEvents;

// Receives the addresses handed to the platform.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QString> urls;
public slots:
    // Called by its name through setUrlHandler, so it must remain a slot called open that takes a
    // QUrl.
    void open(const QUrl& url) { urls.push_back(url.toString()); }
};

class InternalLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        screens.add("/", [](const tambrel::ui::ScreenRequest&) {
            return new QLabel(QStringLiteral("home"));
        });
        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        root->resize(480, 640);
        root->show();
        drainEvents();
        // file and javascript are diverted too: if such a link were passed on, it would appear in
        // catcher.urls and fail its case.
        for (const char* scheme : {"http", "https", "mailto", "file", "javascript"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        }
    }
    void TearDown() override {
        for (const char* scheme : {"http", "https", "mailto", "file", "javascript"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    QWidget* view() { return root->routerView().currentPage(); }
    // With no bar showing this is a null QString, which equals the empty text in the table.
    QString snackText() {
        widgets::AppSnackBar* bar = root->snackBars().current();
        return bar ? bar->definition().text : QString();
    }

    testing::FakeClock clock;
    tambrel::ui::ScreenRegistry screens;
    // Declared after the clock and screens it is given, so it is destroyed before them.
    std::unique_ptr<RootView> root;
    UrlCatcher catcher;
};

TEST_F(InternalLinkTest, EachKindOfLinkGoesWhereItSays) {
    struct Case {
        const char* target;
        bool callback;
        std::vector<std::string> members;
        std::string location;
        QString snack;
        std::vector<QString> urls;
    } cases[] = {
        {"member:m1", true, {"m1"}, "/", {}, {}},
        {"member:", true, {""}, "/", {}, {}},
        {"member:m1", false, {}, "/", {}, {}},
        {"tambrel:///members/m1", true, {"m1"}, "/", {}, {}},
        {"tambrel:///members/m1", false, {}, "/member/m1", {}, {}},
        {"tambrel:///tags/t1", true, {}, "/tag/t1", {}, {}},
        {"tambrel://elsewhere/members/m1",
         true,
         {},
         "/",
         QString::fromUtf8(kLinkIntoOtherSystem.data()),
         {}},
        {"tambrel:///front-events/f1",
         true,
         {},
         "/",
         QString::fromUtf8(kLinkCannotOpen.data()),
         {}},
        {"https://example.com/a?b=c",
         true,
         {},
         "/",
         {},
         {QStringLiteral("https://example.com/a?b=c")}},
        {"javascript:alert(1)", true, {}, "/", {}, {}},
        {"file:///etc/passwd", true, {}, "/", {}, {}},
        {"", true, {}, "/", {}, {}},
    };
    for (const auto& c : cases) {
        // Undoes the previous case, whose pushed page or snack bar would otherwise be read as this
        // one's result.
        root->router().go("/");
        root->snackBars().hideCurrent();
        drainEvents();
        catcher.urls.clear();
        std::vector<std::string> members;
        MemberLinkCallback callback;
        // Left empty when the case has no callback, which openInternalLink sees as false.
        if (c.callback) callback = [&members](const std::string& id) { members.push_back(id); };
        openInternalLink(view(), c.target, callback, "here");
        drainEvents();
        EXPECT_EQ(members, c.members) << c.target;
        EXPECT_EQ(root->router().location(), c.location) << c.target;
        EXPECT_EQ(snackText(), c.snack) << c.target;
        EXPECT_EQ(catcher.urls, c.urls) << c.target;
    }
}

}  // namespace
}  // namespace tambrel::shell::ui

#include "internal_link_handler_test.moc"
