/*
 * Drives OnlineSyncService with a fake clock and a fake driver that records passes as texts such
 * as "full:1". Each test fires a trigger, advances the clock and compares the calls recorded since
 * the last look. The service is built without a wake socket, so no pass here comes from socket
 * news.
 */
#include "online/online_sync_service.h"

#include <gtest/gtest.h>

#include "graph/in_memory_graph_store.h"
#include "online/sync_scheduler_test_support.h"
#include "online/sync_status.h"
#include "systems/graph_version.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using testing_support::addressOf;
using testing_support::FakeDriver;

// The service over a registry of two systems; the driver follows the registry's active system,
// as the device's driver does.
class OnlineSyncServiceTest : public ::testing::Test {
protected:
    OnlineSyncServiceTest()
        : registry(std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock)),
          container({systems::systemRegistryProvider.overrideWithValue(registry)}) {
        auto fake = std::make_unique<FakeDriver>(clock);
        // The service takes ownership of the fake, so this raw pointer is good only while the
        // service lives.
        driver = fake.get();
        for (uint8_t ns : {uint8_t{1}, uint8_t{2}}) {
            systems::SystemRegistryEntry entry;
            entry.address = addressOf(ns);
            registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
            driver->add(ns);
        }
        registry->setActive(addressOf(1));
        // Set by hand next to the registry's active system; a test that switches systems has to
        // change both.
        driver->active = addressOf(1);
        service = std::make_unique<OnlineSyncService>(container, std::move(fake), clock);
    }

    // Advancing by 0 moves no time but still drains the event queue, which lets work that is
    // already due run.
    void advance(int64_t ms) {
        clock.advance(ms);
        testing::drainEvents();
    }
    // The calls of the passes since the last look.
    std::vector<std::string> takeCalls() { return std::exchange(driver->calls, {}); }

    testing::FakeClock clock;
    std::shared_ptr<systems::SystemRegistry> registry;
    state::Container container;
    FakeDriver* driver = nullptr;
    // Declared last so that it is destroyed first: the service needs the clock and the container
    // to outlive it.
    std::unique_ptr<OnlineSyncService> service;
};

TEST_F(OnlineSyncServiceTest, NothingRunsBeforeStartThenTheStartUpPassSyncsEverySystem) {
    // Nothing listens before start(), so this bump is lost, not saved up for later.
    container.notifier(syncNowRequestsProvider).bump();
    advance(2000);
    EXPECT_TRUE(takeCalls().empty());

    service->start();
    service->start();  // once only
    advance(0);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"full:1", "full:2"}));
    EXPECT_TRUE(service->scheduler().periodicCheckArmed());
}

TEST_F(OnlineSyncServiceTest, EachTriggerAsksForItsPass) {
    service->start();
    advance(0);
    takeCalls();

    container.notifier(syncNowRequestsProvider).bump();
    advance(0);
    EXPECT_FALSE(takeCalls().empty()) << "sync now";

    registry->setActive(addressOf(2));
    driver->active = addressOf(2);
    advance(0);
    EXPECT_FALSE(takeCalls().empty()) << "active system changed";

    // A saved change asks for a pass only when some store moved past its last sync.
    systems::bumpGraphPersistenceVersion(container);
    // Far longer than the 300 ms delay, so an empty list means that no pass was wanted, not that
    // one is still waiting.
    advance(2000);
    EXPECT_TRUE(takeCalls().empty()) << "nothing changed";
    driver->revisions[addressOf(1).key()] = 9;
    systems::bumpGraphPersistenceVersion(container);
    advance(299);
    // Looks without taking, and the next step of 1 ms completes the 300.
    EXPECT_TRUE(driver->calls.empty()) << "a local change waits 300 ms";
    advance(1);
    EXPECT_FALSE(takeCalls().empty()) << "local change";
}

TEST_F(OnlineSyncServiceTest, ComingBackFromTheBackgroundRunsAPassOnce) {
    service->start();
    advance(0);
    takeCalls();

    service->onForeground();  // never left: nothing
    advance(0);
    EXPECT_TRUE(takeCalls().empty());

    service->onBackground();
    service->onBackground();
    service->onForeground();
    advance(0);
    // Two entries are one pass over both systems; a second pass would have made four.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"full:1", "full:2"}));
    service->onForeground();
    advance(0);
    EXPECT_TRUE(takeCalls().empty());
}

}  // namespace
}  // namespace tambrel::online
