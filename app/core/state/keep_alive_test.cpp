/*
 * Checks on a fake clock that an auto-disposed provider outlives its last listener by exactly the
 * keep-alive time, that a returning listener stops the countdown, and that the container's end
 * cancels it. The tests listen and cancel to start the countdown, then advance the clock by hand.
 * The provider reaches the clock and the build counter through globals, which SetUp() sets afresh
 * for each test.
 */
#include "core/state/keep_alive.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace tambrel::state {
namespace {

// The provider's build dereferences this, so it must be set before the first listen or read.
tambrel::testing::FakeClock* g_clock = nullptr;
int g_builds = 0;

inline const state::Provider<int> lookupProvider{"lookupProvider",
                                                 [](state::Ref& ref) {
                                                     keepProviderAliveFor5Minutes(ref, *g_clock);
                                                     return ++g_builds;
                                                 },
                                                 {.autoDispose = true}};

class KeepAliveTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = &clock;
        g_builds = 0;
    }
    void TearDown() override { g_clock = nullptr; }

    void listenOnce() {
        c.listen(lookupProvider, [](const int&) {}).cancel();
    }

    // Declared before the container, so it is destroyed after it: the countdown cancelled by the
    // container's end still finds its clock.
    tambrel::testing::FakeClock clock;
    state::Container c;
};

TEST_F(KeepAliveTest, ALookupOutlivesItsLastListenerByFiveMinutes) {
    listenOnce();
    clock.advance(kKeepAliveAfterLastListenerMs - 1);
    EXPECT_TRUE(c.holds(lookupProvider));
    clock.advance(1);
    EXPECT_FALSE(c.holds(lookupProvider));
}

TEST_F(KeepAliveTest, AListenerComingBackWithinTheTimeKeepsTheValueAndRestartsTheCount) {
    listenOnce();
    clock.advance(299'000);
    auto sub = c.listen(lookupProvider, [](const int&) {});
    EXPECT_EQ(c.read(lookupProvider), 1) << "the value of the first build is still there";
    clock.advance(10 * kKeepAliveAfterLastListenerMs);
    EXPECT_TRUE(c.holds(lookupProvider)) << "no countdown while someone listens";
    sub.cancel();
    clock.advance(kKeepAliveAfterLastListenerMs - 1);
    EXPECT_TRUE(c.holds(lookupProvider));
    clock.advance(1);
    EXPECT_FALSE(c.holds(lookupProvider));
    // Still one build: the returning listener got the kept value, and holds() does not build.
    EXPECT_EQ(g_builds, 1);
}

TEST_F(KeepAliveTest, DisposingTheContainerCancelsTheCountdown) {
    {
        state::Container other;
        other.listen(lookupProvider, [](const int&) {}).cancel();
        EXPECT_TRUE(other.holds(lookupProvider));
    }
    clock.advance(kKeepAliveAfterLastListenerMs);  // the cancelled timer must not fire
    SUCCEED();
}

}  // namespace
}  // namespace tambrel::state
