// The questions PluralKit front sync asks, driven through the real window offscreen.

#include "pluralkit/ui/front_sync_dialogs.h"

#include <gtest/gtest.h>

#include <QtCore/QEvent>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <algorithm>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "fronts/pending_front_conflict.h"
#include "pluralkit/front_sync_plan.h"
#include "pluralkit/front_sync_runner.h"
#include "shell/ui/application.h"
#include "shell/ui/root_view.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell {
namespace {

using pluralkit::FrontConflictChoice;
using pluralkit::ui::FrontSyncConflictDialog;
using pluralkit::ui::PendingPkOverwriteDialog;

// Runs the whole application in an offscreen window on the base class's temporary home. Tests act
// by setting providers on container and then look for the resulting widgets below root. Both are
// plain pointers into what app built, so they must not be used once TearDown has reset app.
class FrontSyncDialogsTest : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Taken out before startApplication, so nothing started there finds a session bus through
        // this variable. The environment belongs to the whole process, so the old value is kept
        // for TearDown to put back.
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        window.resize(900, 700);
        app = startApplication(window, {});
        ASSERT_NE(app, nullptr);
        window.show();
        // The root view becomes the central widget some time after startApplication returns. qWait
        // runs the event loop so that start-up can go on; 2000 rounds of 10 ms give it about 20
        // seconds, and any other central widget casts to null and keeps the loop waiting.
        for (int i = 0; i < 2000 && !root; ++i) {
            root = qobject_cast<ui::RootView*>(window.centralWidget());
            if (!root) QTest::qWait(10);
        }
        ASSERT_NE(root, nullptr);
        // The window shows its new central widget from the event loop: until then, what opens
        // over the root view is not shown either.
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->isVisible(); }));
        container = root->services()->container.get();
        ASSERT_NE(container, nullptr);
    }
    void TearDown() override {
        app.reset();
        // One pass is not enough: a finished pool job can post events, and handling those can
        // start another job or schedule a deletion. Deferred deletes are sent by hand because
        // processing events outside a running event loop leaves them queued.
        for (int i = 0; i < 20; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            testing::drainEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // qgetenv gives an empty array for an unset variable, so an empty value means there is
        // nothing to restore.
        if (!m_bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
        TempHome::TearDown();
    }
    // Polls for about 2 seconds (200 rounds of 10 ms). A dialog that exists but is still hidden
    // does not count. Returns null on timeout, so callers assert before using the pointer.
    template <typename D>
    D* waitForDialog() {
        for (int i = 0; i < 200; ++i) {
            if (auto* d = root->findChild<D*>(); d && d->isVisible()) return d;
            QTest::qWait(10);
        }
        return nullptr;
    }
    // A hidden dialog counts as gone, since a closed one may stay in the tree until its deletion
    // is processed.
    template <typename D>
    bool waitGone() {
        for (int i = 0; i < 200; ++i) {
            auto* d = root->findChild<D*>();
            if (!d || !d->isVisible()) return true;
            QTest::qWait(10);
        }
        return false;
    }
    // Puts a conflict on record as if sync had found it. The device's front starts 100 seconds
    // before the PluralKit switch (1,772,877,900,000 against 1,772,878,000,000 ms).
    void conflict(std::vector<std::string> local, std::vector<std::string> pk) {
        fronts::PendingFrontConflict c;
        c.localPkIds = std::move(local);
        c.pkFronterIds = std::move(pk);
        c.localFrontStartMs = 1'772'877'900'000;
        c.pkSwitchTimeMs = 1'772'878'000'000;
        container->notifier(fronts::pendingFrontConflictProvider).set(c);
    }

    QMainWindow window;
    std::unique_ptr<Application> app;
    ui::RootView* root = nullptr;
    state::Container* container = nullptr;

private:
    QByteArray m_bus;
};

TEST_F(FrontSyncDialogsTest, AConflictOpensOverTheScreenAndDisablingClosesIt) {
    (void)testing::runTask(container->notifier(pkBackgroundSyncEnabledProvider).set(true));
    conflict({"aaaaa", "ccccc", "bbbbb"}, {});
    auto* dialog = waitForDialog<FrontSyncConflictDialog>();
    ASSERT_NE(dialog, nullptr);
    // names(true) is the PluralKit side, empty here; names(false) is this device's side.
    EXPECT_TRUE(dialog->names(true).isEmpty());
    bool sawNoFronters = false;
    for (auto* l : dialog->findChildren<QLabel*>()) {
        sawNoFronters |= l->text() == QStringLiteral("(no fronters)");
    }
    EXPECT_TRUE(sawNoFronters);
    // No system is loaded: each id shows as it is, in its order.
    EXPECT_EQ(dialog->names(false), (QStringList{"PK:aaaaa", "PK:ccccc", "PK:bbbbb"}));
    EXPECT_EQ(dialog->localDescription(),
              QStringLiteral("Keep this device's state. Writeback is off, so PluralKit won't be "
                             "updated."));
    const QString dir = QStringLiteral(TAMBREL_SCREENSHOT_DIR);
    dialog->grab().save(dir + QStringLiteral("/front-sync-conflict.png"));

    // Disabling has to do two things besides closing the dialog: turn background sync off and
    // clear the recorded conflict.
    QTest::mouseClick(dialog->button(FrontConflictChoice::Disable), Qt::LeftButton);
    EXPECT_TRUE(waitGone<FrontSyncConflictDialog>());
    EXPECT_FALSE(container->read(pkBackgroundSyncEnabledProvider));
    EXPECT_FALSE(container->read(fronts::pendingFrontConflictProvider));
}

TEST_F(FrontSyncDialogsTest, AConflictClearedElsewhereClosesTheDialog) {
    conflict({"aaaaa"}, {"bbbbb"});
    ASSERT_NE(waitForDialog<FrontSyncConflictDialog>(), nullptr);
    // No button is pressed: the dialog has to follow the provider, not just its own answers.
    container->notifier(fronts::pendingFrontConflictProvider).clear();
    EXPECT_TRUE(waitGone<FrontSyncConflictDialog>());
}

TEST_F(FrontSyncDialogsTest, PendingEditsAskOnceWithTheirCount) {
    pluralkit::FrontSyncStep step;
    step.kind = pluralkit::FrontSyncStepKind::NeedsConfirmation;
    pluralkit::PendingPkOverwrite pending;
    // push_back copies the step, so one object can be reused with a new atom each time. The three
    // copies give the 3 expected in the title and the body.
    for (const char* atom : {"pk_atom_1", "pk_atom_2", "pk_atom_3"}) {
        step.atom = atom;
        pending.steps.push_back(step);
    }
    container->notifier(pluralkit::pendingPkOverwriteProvider).set(pending);
    auto* dialog = waitForDialog<PendingPkOverwriteDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleText(), QStringLiteral("Change 3 PluralKit switches?"));
    EXPECT_TRUE(dialog->bodyText().startsWith(QStringLiteral("You edited 3 switches")));
    dialog->grab().save(QStringLiteral(TAMBREL_SCREENSHOT_DIR) +
                        QStringLiteral("/pending-pk-overwrite.png"));
    // No system holds the record's address: the answer clears it and the dialog closes.
    QTest::mouseClick(dialog->keepButton(), Qt::LeftButton);
    EXPECT_TRUE(waitGone<PendingPkOverwriteDialog>());
    EXPECT_FALSE(container->read(pluralkit::pendingPkOverwriteProvider));
}

// The texts of the snack bars as each is shown. The start-up tells of the missing keyring in a
// snack bar too, whenever the keyring's answer comes, and a new bar replaces the one showing: the
// bar showing at any one moment may be that one, so each bar is caught as it appears.
class ShownSnackBars : public QObject {
public:
    // A filter on the application object sees events for widgets created later too, so the bar
    // need not be known beforehand.
    ShownSnackBars() { qApp->installEventFilter(this); }
    ~ShownSnackBars() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* bar = qobject_cast<widgets::AppSnackBar*>(watched)) {
                texts << bar->definition().text;
            }
        }
        // Only watches: returning false lets the event go on to its receiver.
        return false;
    }
    [[nodiscard]] bool anyContains(const QString& words) const {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const QString& text) { return text.contains(words); });
    }

    QStringList texts;
};

TEST_F(FrontSyncDialogsTest, AnAutomaticDisconnectIsToldInTheSnackBar) {
    // Installed before the notice is set, so a bar shown at once is not missed.
    ShownSnackBars shown;
    container->notifier(pluralkit::pkAutoDisconnectNoticeProvider).set({{}, true});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.anyContains(QStringLiteral("disconnected")); }))
        << shown.texts.join(QStringLiteral(" | ")).toStdString();
}

}  // namespace
}  // namespace tambrel::shell
