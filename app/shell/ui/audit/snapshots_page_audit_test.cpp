// The snapshots page ("Portable systems") lies inside a home table container rather than being a
// route of its own: here it is shown with a device snapshot, a kept document from another app
// and none, and checked like a route in each look. Pictures go to
// <build>/screenshots/audit/snapshots-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/shared_result.h"
#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "export/kept_documents.h"
#include "export/ui/snapshots_page.h"
#include "graph/graph_test_util.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::shell::audit {
namespace {

// Builds a system with two kept documents in a fake store, then shows the snapshots page on it and
// audits the window in each look. One root container holds the services, and two child containers
// differ only in the address being viewed: the system's own or none. Tests pick the state of the
// page by picking the child. The pages read their documents and run their actions asynchronously,
// so the tests drive the event loop until the expected state appears before they check. The
// children must be released before the root.
class SnapshotsPageAudit : public WindowAudit<tambrel::testing::TempHome> {
protected:
    SnapshotsPageAudit() : WindowAudit(QStringLiteral("snapshots")) {}
    void SetUp() override {
        TempHome::SetUp();
        prefs.open();
        // Shared between the container's override and this fixture, so the key inserted at the end
        // of the set-up is seen through the container as well.
        keystore = std::make_shared<systems::testing::FakeKeystore>();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops())});
        // The container was given the clock's address, so a time set after it was built still
        // reaches whoever reads the clock through the provider.
        clock.setNowMs(1'800'000'000'000);
        store = systems::testing::storeWith(R"({"name":"Moonlit Choir"})");
        store->upsertNode(graph::testing::node("m1", graph::NodeType::Member, R"({"name":"Ash"})"));
        // Dereferenced without a test: the store made above must already contain its system node.
        const graph::GraphNode sys = *exporting::systemNodeOf(*store);
        // Works on a copy of the properties and replaces a single key, so the node keeps its name
        // when it is written back.
        Json props = sys.properties.copy();
        // Two documents that differ in origin: the first names a producing app, the second names
        // none. The page test expects them to end up as one row in the list of others and one in
        // the system's own.
        props[exporting::kPortableDocumentsKey] = exporting::keptDocumentsToJson(
            {exporting::createKeptDocument(
                 R"({"ferrywick_version":"0.1","producer":{"app_id":"simplyplural"},"members":[{"id":"a"}]})",
                 "SimplyPlural export of the long western shore", 1'799'000'000'000),
             exporting::createKeptDocument(R"({"ferrywick_version":"0.1"})", "Before the move",
                                           1'700'000'000'000)});
        store->upsertNode(sys.withData(props));
        systems::SystemRegistryEntry entry;
        entry.address = address;
        // The store is complete by now, documents included, so the registry never holds a
        // half-built system.
        container->read(systems::systemRegistryProvider)->load(address, store, entry);
        keystore->withKeys.insert(address);
        // A child of the root container: it overrides the viewed address alone and takes the other
        // providers from its parent.
        panel = std::make_unique<state::Container>(
            *container, std::vector<state::Override>{systems::viewAddressProvider.overrideWithValue(
                            systems::SystemId{address})});
        // The same parent with an address that is explicitly absent, which gives the page its
        // empty state.
        empty = std::make_unique<state::Container>(
            *container, std::vector<state::Override>{
                            systems::viewAddressProvider.overrideWithValue(std::optional<systems::SystemId>())});
    }
    void TearDown() override {
        // Children before their parent, and the parent before the preferences, clock and file
        // operations that it was given by pointer or handle.
        empty.reset();
        panel.reset();
        container.reset();
        prefs.flush();
        WindowAudit::TearDown();  // ends with the temporary home's own
    }

    graph::WillowAddress address = systems::testing::address(0x30);
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<state::Container> panel;
    std::unique_ptr<state::Container> empty;
    systems::StoreRef store;
};

TEST_F(SnapshotsPageAudit, ThePageWithRowsAndEmptyInEveryLook) {
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        // Both states are audited in the same look, each in a window of its own that is gone
        // before the next one opens.
        for (state::Container* scope : {panel.get(), empty.get()}) {
            QWidget top;
            tambrel::ui::setContainerOf(&top, scope);
            themeWindow(top, look);
            top.resize(720, 1100);
            auto* column = new QVBoxLayout(&top);
            column->setContentsMargins(0, 0, 0, 0);
            auto* page = new exporting::ui::SnapshotsPage(*scope, &top);
            column->addWidget(page);
            top.show();
            for (int i = 0; i < 6; ++i) QApplication::processEvents();
            // Only the scope with a system has rows to wait for; the empty page is checked after
            // the passes above.
            if (scope == panel.get()) {
                // The kept documents are read on a worker.
                QDeadlineTimer deadline(20000);
                // Running out of time doesn't fail here by itself: the loop just ends, and the row
                // counts asserted below report it.
                while (page->rows().other.empty() && !deadline.hasExpired()) {
                    QApplication::processEvents(QEventLoop::AllEvents, 20);
                }
                // The rows have only just arrived, so the layout and painting they cause get a few
                // more passes before the picture is taken.
                for (int i = 0; i < 6; ++i) QApplication::processEvents();
                ASSERT_EQ(page->rows().own.size(), 1u);
                ASSERT_EQ(page->rows().other.size(), 1u);
            }
            check(top, scope == panel.get() ? QStringLiteral("rows") : QStringLiteral("empty"),
                  look);
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

// Runs the event loop until `done` holds or twenty seconds have passed.
bool settleUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    // The condition is tested before the deadline, so one that already holds returns true at once
    // without running any events, and one that comes true in the last pass still counts.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // The 20 ms is an upper limit for one pass, not a pause: with nothing pending the call
        // returns straight away and the condition is tested again.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A restore that is running: the page busy, saying what it does. The history's queue is held
// so that the restore waits in it for as long as the check takes.
TEST_F(SnapshotsPageAudit, TheRestoreInProgressInEveryLook) {
    // Read from the root container while the page runs in the child scope. Holding the restore
    // back relies on both reaching the same stack.
    const std::shared_ptr<history::HistoryStack> stack =
        container->read(history::historyStackProvider);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QWidget top;
        tambrel::ui::setContainerOf(&top, panel.get());
        themeWindow(top, look);
        top.resize(720, 1100);
        auto* column = new QVBoxLayout(&top);
        column->setContentsMargins(0, 0, 0, 0);
        auto* page = new exporting::ui::SnapshotsPage(*panel, &top);
        column->addWidget(page);
        top.show();
        // Looks the row up afresh on each call and returns a copy, so no reference is kept into a
        // list that the page may rebuild.
        const auto deviceRow = [page]() -> std::optional<exporting::SnapshotListEntry> {
            for (const auto& entry : page->rows().own) {
                if (entry.onThisDevice) return entry;
            }
            return std::nullopt;
        };
        // The page must have finished loading first; before that, a missing device row would not
        // mean that there is no snapshot.
        ASSERT_TRUE(settleUntil(
            [&] { return page->status() == exporting::ui::SnapshotsPage::Status::Idle; }));
        // A snapshot is taken only when none is listed. One left by an earlier look is used again,
        // so the rows don't pile up from look to look.
        if (!deviceRow()) {
            page->takeSnapshotNow();
            // Waits for both the row and the idle state, because the restore below must start from
            // a page that is no longer busy with the snapshot.
            ASSERT_TRUE(settleUntil([&] {
                return deviceRow().has_value() &&
                       page->status() == exporting::ui::SnapshotsPage::Status::Idle;
            }));
        }
        // A new gate for each look, since the one before has already been resolved and would hold
        // nothing back.
        auto gate = std::make_shared<SharedResult<bool>>();
        // This has to enter the queue before the restore does. It occupies the queue until the
        // gate resolves, and the restore waits behind it.
        auto holding = stack->runQueued([gate]() -> QCoro::Task<void> { (void)co_await *gate; });
        page->runRowAction(*deviceRow(), QStringLiteral("restore"));
        QPushButton* confirm = nullptr;
        // The confirmation is a top-level dialog of its own, so it is searched for by object name
        // among the application's windows and not under the page. Hidden dialogs are skipped, so
        // one left from an earlier look can't be picked.
        ASSERT_TRUE(settleUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(w);
                if (dialog && dialog->objectName() == QStringLiteral("restoreSnapshotDialog") &&
                    dialog->isVisible()) {
                    confirm = dialog->findChild<QPushButton*>(QStringLiteral("deleteButton"));
                }
            }
            return confirm != nullptr;
        }));
        confirm->click();
        // The visible label shows that the page has entered its busy state, which now lasts until
        // the gate opens.
        ASSERT_TRUE(settleUntil([&] { return page->busyLabel()->isVisible(); }));
        check(top, QStringLiteral("restoring"), look);
        // Opens the gate only after the check; the holding task can then end and the queue moves
        // on to the restore.
        gate->resolve(true);
        tambrel::testing::runTask(std::move(holding));
        // The restore must be over before the window and its page are destroyed at the end of this
        // round, and before the next look queues a new gate.
        ASSERT_TRUE(settleUntil(
            [&] { return page->status() != exporting::ui::SnapshotsPage::Status::Busy; }));
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
