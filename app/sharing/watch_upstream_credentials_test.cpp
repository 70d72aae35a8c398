/*
 * Runs the credentials object against a fake world: hooks that read plain fields a test can change
 * between refreshes, and a sink that records each value handed over. A test sets the fields, runs
 * a refresh to its end or leaves it parked at a gate, then checks what the sink got and what the
 * object remembers. The hooks hold a bare pointer to the world, so the world is declared before
 * the credentials and outlives them. The clock starts at 1000 and moves by one per reading, so the
 * first map's "rev" is known and later ones differ.
 */
#include "sharing/watch_upstream_credentials.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Keeps Qt's event loop turning while it waits, so that work resumed from the loop can go on.
template <typename F>
bool waitFor(F done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // Asked once more after the loop, so a condition that came true in the last pass counts even
    // when the deadline has gone by.
    return done();
}

// A door a hook waits at until the test opens it.
struct Gate {
    // Open from the start, so only a test that closes it sees a hook suspend.
    bool open = true;
    std::vector<std::coroutine_handle<>> waiting;
    struct Wait {
        Gate* gate;
        // An open gate is passed without suspending; at a closed one the coroutine's handle is
        // parked and stays so until release().
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    void release() {
        open = true;
        // The list is moved out, with the gate already open, before anything resumes: a resumed
        // coroutine may come back to the gate, and must pass through instead of growing the list
        // being walked.
        auto handles = std::move(waiting);
        for (auto h : handles) h.resume();
    }
};

// The world the hooks read, and what reached the sink.
struct World {
    std::optional<std::string> address = "ns:ss:o";
    bool enabled = true;
    std::optional<std::string> pk = "pk-token";
    bool pkFails = false;
    std::optional<WatchProviderCredential> mossvane;
    std::optional<WatchProviderCredential> tallowquill;
    bool mossvaneFails = false;
    Gate pkGate;
    int64_t now = 1000;
    // Raised before the gate, so a gathering still parked there is counted too.
    int gatherings = 0;
    std::vector<std::optional<Json>> sunk;

    // The lambdas read the fields when called, not when made, so a change to the world shows in
    // the next gathering. "alive" stays empty, which means always there.
    WatchCredentialHooks hooks() {
        WatchCredentialHooks h;
        h.address = [this] { return address; };
        h.enabled = [this] { return enabled; };
        h.pkToken = [this]() -> QCoro::Task<std::optional<std::string>> {
            ++gatherings;
            co_await Gate::Wait{&pkGate};
            // Looked at after the wait, like the token below, so what a test sets while the gate
            // is closed is what the hook gives.
            if (pkFails) throw Error("token store locked");
            co_return std::optional<std::string>(pk);  // a copy: co_return moves
        };
        h.mossvane = [this]() -> QCoro::Task<std::optional<WatchProviderCredential>> {
            // Thrown inside the coroutine, so it surfaces where the task is awaited and not at the
            // call.
            if (mossvaneFails) throw Error("not signed in");
            co_return std::optional<WatchProviderCredential>(mossvane);
        };
        h.tallowquill = [this]() -> QCoro::Task<std::optional<WatchProviderCredential>> {
            co_return std::optional<WatchProviderCredential>(tallowquill);
        };
        h.sink = [this](std::optional<Json> c) -> QCoro::Task<void> {
            sunk.push_back(std::move(c));
            co_return;
        };
        h.nowMs = [this] { return now++; };
        return h;
    }
};

TEST(WatchUpstreamCredentials, MapKeysAndProvidersInTheirOrder) {
    World world;
    // One provider has an expiry and the other none, so the text shows both forms:
    // "expiresAtMs":5000 for the one, no such key for the other.
    world.tallowquill = WatchProviderCredential{"https://tq.example", "tq-token", 5000};
    world.mossvane = WatchProviderCredential{"https://mv.example", "mv-token", std::nullopt};
    auto credentials = std::make_shared<WatchUpstreamCredentials>(world.hooks());
    runTask(credentials->refresh());
    ASSERT_EQ(world.sunk.size(), 1u);
    ASSERT_TRUE(world.sunk[0].has_value());
    // Compared as text because the order of the keys is part of what is checked.
    EXPECT_EQ(toJsonText(*world.sunk[0]),
              R"({"systemAddress":"ns:ss:o","rev":1000,"pkToken":"pk-token","providers":)"
              R"({"mossvane":{"baseUrl":"https://mv.example","accessToken":"mv-token"},)"
              R"("tallowquill":{"baseUrl":"https://tq.example","accessToken":"tq-token",)"
              R"("expiresAtMs":5000}}})");
    EXPECT_EQ(credentials->state(), WatchUpstreamCredentials::State::Idle);
}

TEST(WatchUpstreamCredentials, WhatReachesTheSink) {
    struct Case {
        const char* name;
        void (*setUp)(World&);
        std::optional<std::string> sunk;  // the map's text, or none for a clear
    };
    const Case cases[] = {
        {"direct push off", [](World& w) { w.enabled = false; }, std::nullopt},
        {"no active system", [](World& w) { w.address.reset(); }, std::nullopt},
        {"nothing usable", [](World& w) { w.pk.reset(); }, std::nullopt},
        {"failing token hook counts as none", [](World& w) { w.pkFails = true; }, std::nullopt},
        {"empty access token is left out",
         [](World& w) {
             // Without a PluralKit token the provider is all that could be handed on; were its
             // empty token kept, a map would reach the sink instead of none.
             w.pk.reset();
             w.tallowquill = WatchProviderCredential{"https://tq", "", std::nullopt};
         },
         std::nullopt},
        {"failing instance is skipped",
         [](World& w) {
             w.mossvaneFails = true;
             w.pk.reset();
             w.tallowquill = WatchProviderCredential{"https://tq", "t", std::nullopt};
         },
         R"({"systemAddress":"ns:ss:o","rev":1000,"providers":{"tallowquill":)"
         R"({"baseUrl":"https://tq","accessToken":"t"}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        c.setUp(world);
        auto credentials = std::make_shared<WatchUpstreamCredentials>(world.hooks());
        runTask(credentials->refresh());
        // Even a refresh that finds nothing usable calls the sink once, with none, although
        // nothing was handed on before.
        ASSERT_EQ(world.sunk.size(), 1u);
        if (c.sunk) {
            ASSERT_TRUE(world.sunk[0].has_value());
            EXPECT_EQ(toJsonText(*world.sunk[0]), *c.sunk);
        } else {
            EXPECT_EQ(world.sunk[0], std::nullopt);
            EXPECT_EQ(credentials->lastPublished(), std::nullopt);
        }
    }
}

// The sink's count goes 1, 1, 2, 3: a first map, an unchanged one held back, a clear, and the same
// content again once the clear has wiped what it would be compared with.
TEST(WatchUpstreamCredentials, AnUnchangedMapIsHandedOnOnceAndOffForgetsIt) {
    World world;
    auto credentials = std::make_shared<WatchUpstreamCredentials>(world.hooks());
    runTask(credentials->refresh());
    runTask(credentials->refresh());  // differs only in "rev"
    EXPECT_EQ(world.sunk.size(), 1u);
    world.enabled = false;
    runTask(credentials->refresh());
    ASSERT_EQ(world.sunk.size(), 2u);
    EXPECT_EQ(world.sunk[1], std::nullopt);
    world.enabled = true;
    runTask(credentials->refresh());  // forgotten: handed on again
    EXPECT_EQ(world.sunk.size(), 3u);
}

TEST(WatchUpstreamCredentials, ASystemSwitchDuringGatheringClearsAndGathersOnceMore) {
    World world;
    world.pkGate.open = false;
    auto credentials = std::make_shared<WatchUpstreamCredentials>(world.hooks());
    auto first = credentials->refresh();
    drainEvents();
    ASSERT_EQ(credentials->state(), WatchUpstreamCredentials::State::Running);
    // Two more asks while it runs make one more gathering, not two.
    runTask(credentials->refresh());
    // These calls finish while the gate is still closed, so a refresh asked for during a gathering
    // only leaves its request and does not wait; if it waited, the test would hang here.
    runTask(credentials->refresh());
    // Changed while the first gathering is parked, so that one started under the old address and
    // ends under the new.
    world.address = "other:ss:o";
    world.pkGate.release();
    runTask(std::move(first));
    // Waits for both conditions, since the sink's second call and the return to Idle need not come
    // at the same moment.
    ASSERT_TRUE(waitFor([&] {
        return credentials->state() == WatchUpstreamCredentials::State::Idle &&
               world.sunk.size() == 2;
    }));
    EXPECT_EQ(world.sunk[0], std::nullopt);  // the old system's gathering only cleared
    ASSERT_TRUE(world.sunk[1].has_value());
    EXPECT_EQ(world.sunk[1]->at("systemAddress"), "other:ss:o");
    // Three refreshes, two gatherings: the parked one and a single rerun.
    EXPECT_EQ(world.gatherings, 2);
}

TEST(WatchUpstreamCredentials, AClearDuringGatheringDropsItsResult) {
    World world;
    world.pkGate.open = false;
    auto credentials = std::make_shared<WatchUpstreamCredentials>(world.hooks());
    auto running = credentials->refresh();
    drainEvents();
    // Returns with the gathering still parked, and is itself the source of the one none in the
    // sink. The address and token stay valid, so a result that was not dropped would show up as a
    // second entry.
    runTask(credentials->clear());
    world.pkGate.release();
    runTask(std::move(running));
    ASSERT_EQ(world.sunk.size(), 1u);
    EXPECT_EQ(world.sunk[0], std::nullopt);
    EXPECT_EQ(credentials->lastPublished(), std::nullopt);
}

}  // namespace
}  // namespace tambrel::sharing
