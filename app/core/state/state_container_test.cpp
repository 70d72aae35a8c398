/*
 * Exercises the provider container end to end: small provider graphs are declared at namespace
 * scope, and each test builds its own Container, reads or listens, changes a notifier and checks
 * values, build counts and callbacks. Many of the graphs hang from one integer source that starts
 * at 1, so the expected numbers follow from that start. State lives in the container, so a new one
 * begins from the first build again, but the global counters and records outlive it and are reset
 * by the tests that use them. Asynchronous cases need the Qt event loop to turn before a result
 * lands, which is why they drain events or run a task before checking.
 */
#include "core/state/state_container.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_task.h"

namespace tambrel::state {
namespace {

using testing::drainEvents;
using testing::runTask;

// ---- Providers of these tests ---------------------------------------------------------------

class IntNotifier : public Notifier<int> {
public:
    // Forwards to setState, so a test can change the state from outside through
    // c.notifier(sourceProvider).
    void set(int v) { setState(v); }

protected:
    // Expected values throughout the tests build on this 1: plusTwo reads 3, the diamond's join 5
    // and the async provider 2. Changing it breaks them all together.
    int build(Ref&) override { return 1; }
};

inline const NotifierProvider<IntNotifier> sourceProvider{"sourceProvider"};

// Maps many source values to the same result: 1 and 3 both give 1, so a source change can rebuild
// this provider without changing its value.
inline const Provider<int> parityProvider{"parityProvider",
                                          [](Ref& ref) { return ref.watch(sourceProvider) % 2; }};
// Watches the parity and not the source, so its build count shows whether an unchanged parity was
// passed on.
inline const Provider<std::string> parityTextProvider{
    "parityTextProvider",
    [](Ref& ref) { return ref.watch(parityProvider) == 0 ? std::string("even") : "odd"; }};

// Chain: source → plusOne → plusTwo.
inline const Provider<int> plusOneProvider{"plusOneProvider",
                                           [](Ref& ref) { return ref.watch(sourceProvider) + 1; }};
// With the source at 1 the chain gives 1, 2, 3; with the source at 10 it gives 10, 11, 12.
inline const Provider<int> plusTwoProvider{"plusTwoProvider",
                                           [](Ref& ref) { return ref.watch(plusOneProvider) + 1; }};

// Diamond: source → left, right → join.
inline const Provider<int> leftProvider{"leftProvider",
                                        [](Ref& ref) { return ref.watch(sourceProvider) * 2; }};
inline const Provider<int> rightProvider{"rightProvider",
                                         [](Ref& ref) { return ref.watch(sourceProvider) * 3; }};
// Reaches the source by two paths: 1 gives 2 + 3 = 5, and 2 gives 4 + 6 = 10. A join built after
// only the left side had moved would show 4 + 3 = 7.
inline const Provider<int> joinProvider{
    "joinProvider", [](Ref& ref) { return ref.watch(leftProvider) + ref.watch(rightProvider); }};

TEST(StateContainer, ChainRebuildsEachProviderOncePerChange) {
    Container c;
    std::vector<int> seen;
    // Listening builds the chain but does not report the value found at that moment, so the 3 read
    // next never enters seen.
    auto sub = c.listen(plusTwoProvider, [&](const int& v) { seen.push_back(v); });
    EXPECT_EQ(c.read(plusTwoProvider), 3);

    c.notifier(sourceProvider).set(10);
    EXPECT_EQ(c.read(plusTwoProvider), 12);
    // Two builds each: the first one for the listener and one more for the change to 10. The read
    // after the change adds none.
    EXPECT_EQ(c.buildCount(plusOneProvider), 2u);
    EXPECT_EQ(c.buildCount(plusTwoProvider), 2u);
    EXPECT_EQ(seen, std::vector<int>{12});
}

TEST(StateContainer, DiamondJoinRebuildsOnce) {
    Container c;
    std::vector<int> seen;
    auto sub = c.listen(joinProvider, [&](const int& v) { seen.push_back(v); });
    EXPECT_EQ(c.read(joinProvider), 5);

    c.notifier(sourceProvider).set(2);
    EXPECT_EQ(c.buildCount(joinProvider), 2u);
    // The single entry rules out a passing 7 from a half-updated diamond, which a check of the
    // final value alone would miss.
    EXPECT_EQ(seen, std::vector<int>{10});
}

TEST(StateContainer, EqualValuesWakeNoDependant) {
    Container c;
    int textChanges = 0;
    // This listener keeps the whole parity chain observed, so its rebuilds happen during set() and
    // the build counts can be checked without a read.
    auto sub = c.listen(parityTextProvider, [&](const std::string&) { ++textChanges; });
    int sourceChanges = 0;
    auto sourceSub = c.listen(sourceProvider, [&](const int&) { ++sourceChanges; });

    c.notifier(sourceProvider).set(1);  // the same state: nothing at all happens
    EXPECT_EQ(sourceChanges, 0);
    EXPECT_EQ(c.buildCount(parityProvider), 1u);

    c.notifier(sourceProvider).set(3);  // parity rebuilds, finds the same value: stops there
    EXPECT_EQ(sourceChanges, 1);
    EXPECT_EQ(c.buildCount(parityProvider), 2u);
    // The text provider is still on its first build although the provider it watches was built
    // twice, because 3 % 2 equals 1 % 2.
    EXPECT_EQ(c.buildCount(parityTextProvider), 1u);
    EXPECT_EQ(textChanges, 0);

    // Now parity goes from 1 to 0, so the change travels the whole way and the text turns from
    // "odd" to "even".
    c.notifier(sourceProvider).set(4);
    EXPECT_EQ(c.read(parityTextProvider), "even");
    EXPECT_EQ(textChanges, 1);
}

// With no listener a change only makes the built value out of date. Two changes therefore cost one
// build, at the next read, which sees just the last source value: 6 + 1 + 1 = 8.
TEST(StateContainer, UnobservedProvidersRebuildOnlyWhenRead) {
    Container c;
    EXPECT_EQ(c.read(plusTwoProvider), 3);
    c.notifier(sourceProvider).set(5);
    c.notifier(sourceProvider).set(6);
    EXPECT_EQ(c.buildCount(plusTwoProvider), 1u);
    EXPECT_EQ(c.read(plusTwoProvider), 8);
    EXPECT_EQ(c.buildCount(plusTwoProvider), 2u);
}

// ---- Disposal ---------------------------------------------------------------------------

int g_disposed = 0;
inline const Provider<int> autoDisposedProvider{"autoDisposedProvider",
                                                [](Ref& ref) {
                                                    // Registered anew by each build and run once for
                                                    // that build, either before the next build or on
                                                    // disposal.
                                                    ref.onDispose([] { ++g_disposed; });
                                                    return ref.watch(sourceProvider) * 10;
                                                },
                                                {.autoDispose = true}};

TEST(StateContainer, DisposalRemovesListenersAndSubscriptions) {
    g_disposed = 0;
    Container c;
    int calls = 0;
    auto sub = c.listen(autoDisposedProvider, [&](const int&) { ++calls; });
    c.notifier(sourceProvider).set(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_disposed, 1);  // the clean-up of the first build ran before the second

    // Cancelling the last listener disposes the provider at once, with no turn of the event loop
    // needed. That runs the second build's clean-up and brings the count to 2.
    sub.cancel();
    EXPECT_FALSE(c.holds(autoDisposedProvider));
    EXPECT_EQ(g_disposed, 2);

    // Its watch of the source is gone too: changing the source builds nothing.
    c.notifier(sourceProvider).set(3);
    // The source went from 2 to 3, yet the callback count stays at the one call made before the
    // cancel.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(c.holds(autoDisposedProvider));
}

// A plain read leaves no listener whose departure could trigger disposal, so the value stays for
// the current turn and goes once events are drained. Code in the same turn can therefore read it
// again without a new build.
TEST(StateContainer, AutoDisposeProviderReadWithoutListenerGoesAfterTheTurn) {
    g_disposed = 0;
    Container c;
    EXPECT_EQ(c.read(autoDisposedProvider), 10);
    EXPECT_TRUE(c.holds(autoDisposedProvider));
    drainEvents();
    EXPECT_FALSE(c.holds(autoDisposedProvider));
    EXPECT_EQ(g_disposed, 1);
}

// A provider that keeps itself alive and records when its last observer leaves and comes back.
struct KeptAlive {
    std::vector<std::string> events;
    // Holds the link taken by the latest build, so the test can close it from outside the
    // provider.
    KeepAliveLink link;
};
KeptAlive g_kept;
inline const Provider<int> keptAliveProvider{"keptAliveProvider",
                                             [](Ref& ref) {
                                                 // A rebuild overwrites the stored link, so a test
                                                 // that needs an earlier one has to copy it first.
                                                 g_kept.link = ref.keepAlive();
                                                 // The three callbacks write to one list, so the
                                                 // tests can check their order as well as their
                                                 // number.
                                                 ref.onCancel([] { g_kept.events.push_back("cancel"); });
                                                 ref.onResume([] { g_kept.events.push_back("resume"); });
                                                 ref.onDispose([] { g_kept.events.push_back("dispose"); });
                                                 return ref.watch(sourceProvider) * 10;
                                             },
                                             {.autoDispose = true}};

TEST(StateContainer, AnOpenKeepAliveLinkHoldsAnUnobservedProviderUntilItCloses) {
    g_kept = {};
    Container c;
    auto sub = c.listen(keptAliveProvider, [](const int&) {});
    sub.cancel();
    EXPECT_TRUE(c.holds(keptAliveProvider)) << "held by its link";
    // The observer's departure is reported as "cancel" but no "dispose" follows, since the link
    // still holds the provider.
    EXPECT_EQ(g_kept.events, (std::vector<std::string>{"cancel"}));

    // Listening again finds the kept provider and reports "resume". A disposed and rebuilt one
    // would have left a "dispose" in the list.
    auto back = c.listen(keptAliveProvider, [](const int&) {});
    EXPECT_EQ(g_kept.events, (std::vector<std::string>{"cancel", "resume"}));
    back.cancel();
    EXPECT_EQ(g_kept.events, (std::vector<std::string>{"cancel", "resume", "cancel"}));

    // With no observer left, closing the link removes the last thing that holds the provider, so
    // disposal follows at once, without draining events.
    g_kept.link.close();
    EXPECT_FALSE(c.holds(keptAliveProvider));
    EXPECT_EQ(g_kept.events.back(), "dispose");
    g_kept.link.close();  // closing twice does nothing
}

TEST(StateContainer, ALinkOfAnEarlierBuildNoLongerHolds) {
    g_kept = {};
    Container c;
    auto sub = c.listen(keptAliveProvider, [](const int&) {});
    // Copied before the change, because the rebuild puts its own link into g_kept.link.
    KeepAliveLink first = g_kept.link;
    c.notifier(sourceProvider).set(4);  // rebuild: the new build takes a new link
    // Closing the outdated link must not release the hold of the second build; otherwise the
    // cancel on the next line would dispose the provider.
    first.close();
    sub.cancel();
    EXPECT_TRUE(c.holds(keptAliveProvider)) << "the new build's link still holds it";
    g_kept.link.close();
    EXPECT_FALSE(c.holds(keptAliveProvider));
}

TEST(StateContainer, SubscriptionMayOutliveItsContainer) {
    // Declared outside the inner block so that it is destroyed after the container it was
    // subscribed to.
    Subscription sub;
    {
        Container c;
        sub = c.listen(plusOneProvider, [](const int&) {});
        EXPECT_TRUE(sub.isActive());
    }
    EXPECT_FALSE(sub.isActive());
    // Cancelling after the container has gone must be harmless, since an owner cannot know which
    // of the two ends first.
    sub.cancel();
}

// ---- Misuse is refused clearly --------------------------------------------------------------

inline const Provider<int> mutatingProvider{"mutatingProvider", [](Ref& ref) {
                                                // The value 99 differs from the source's start of 1,
                                                // so a set that slipped through would show in the
                                                // test's later read of the source.
                                                ref.notifier(sourceProvider).set(99);
                                                return 0;
                                            }};

inline const Provider<int> invalidatingProvider{"invalidatingProvider", [](Ref& ref) {
                                                    // Its test case reads plusOneProvider beforehand, so
                                                    // there is already a built value that the invalidate
                                                    // would affect.
                                                    ref.container().invalidate(plusOneProvider);
                                                    return 0;
                                                }};

class SelfSettingNotifier : public Notifier<int> {
protected:
    int build(Ref&) override {
        // The notifier counts as building until build returns, so even a change to its own state
        // is refused here.
        setState(5);
        return 0;
    }
};
inline const NotifierProvider<SelfSettingNotifier> selfSettingProvider{"selfSettingProvider"};

// Declared ahead because the two providers refer to each other. The lambda of the first uses this
// name only when it runs, on a read, by which time both objects exist.
extern const Provider<int> cycleBProvider;
inline const Provider<int> cycleAProvider{"cycleAProvider",
                                          [](Ref& ref) { return ref.watch(cycleBProvider); }};
inline const Provider<int> cycleBProvider{"cycleBProvider",
                                          [](Ref& ref) { return ref.watch(cycleAProvider); }};

// Turns the outcome of a call into text that a table of cases can compare. A StateError gives its
// bare message, another std::exception gets a prefix that shows the wrong type, and a normal
// return gives "no error".
std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const StateError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a StateError: ") + e.what();
    }
    return "no error";
}

TEST(StateContainer, ChangingProvidersDuringABuildIsRefused) {
    struct Case {
        const char* what;
        // Takes the container as a parameter, so every case runs on a fresh one and a refused
        // build leaves nothing behind for the next case.
        std::function<void(Container&)> read;
        const char* expected;
    };
    const Case cases[] = {
        {"set another notifier", [](Container& c) { (void)c.read(mutatingProvider); },
         "cannot set the state of sourceProvider while mutatingProvider is building"},
        {"invalidate",
         [](Container& c) {
             (void)c.read(plusOneProvider);
             (void)c.read(invalidatingProvider);
         },
         "cannot invalidate plusOneProvider while invalidatingProvider is building"},
        {"set its own state", [](Container& c) { (void)c.read(selfSettingProvider); },
         "cannot set the state of selfSettingProvider while selfSettingProvider is building"},
        {"depend on itself", [](Container& c) { (void)c.read(cycleAProvider); },
         "circular dependency: cycleAProvider → cycleBProvider → cycleAProvider"},
    };
    for (const auto& k : cases) {
        Container c;
        const std::string error = errorOf([&] { k.read(c); });
        // Searches for the expected text inside the message, so the message may say more around
        // it. The case name and the full message are printed on failure.
        EXPECT_NE(error.find(k.expected), std::string::npos) << k.what << ": " << error;
        // Nothing changed behind the refusal.
        EXPECT_EQ(c.read(sourceProvider), 1) << k.what;
    }
}

// Fails for the source's starting value, so the very first build throws; a source of 2 makes it
// succeed with 7, and going back to 1 makes it fail again.
inline const Provider<int> failingProvider{"failingProvider", [](Ref& ref) -> int {
                                               if (ref.watch(sourceProvider) == 1) {
                                                   throw std::runtime_error("no value for 1");
                                               }
                                               return 7;
                                           }};

TEST(StateContainer, BuildFailureIsKeptAndRethrownUntilARebuildSucceeds) {
    Container c;
    std::vector<std::string> errors;
    std::vector<int> values;
    ListenOptions options;
    // An exception_ptr cannot be inspected directly, so the callback rethrows it and keeps the
    // message from the handler.
    options.onError = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            errors.push_back(ex.what());
        }
    };
    // Listening to a provider whose first build fails does not throw. The failure comes out at the
    // read below.
    auto sub = c.listen(
        failingProvider, [&](const int& v) { values.push_back(v); }, std::move(options));
    EXPECT_THROW((void)c.read(failingProvider), std::runtime_error);
    c.notifier(sourceProvider).set(2);
    EXPECT_EQ(c.read(failingProvider), 7);
    EXPECT_EQ(values, std::vector<int>{7});
    c.notifier(sourceProvider).set(1);
    // One entry only: the failure that was already there when the listener was added is not
    // reported to onError, just the one after the change back to 1.
    EXPECT_EQ(errors, std::vector<std::string>{"no value for 1"});
}

// ---- Invalidate, refresh, counters, families ------------------------------------------------

int g_rolls = 0;
// Watches nothing, so it builds again only when asked to. Each build returns a new number, which
// makes the value itself the build count.
inline const Provider<int> rollProvider{"rollProvider", [](Ref&) { return ++g_rolls; }};

TEST(StateContainer, InvalidateAndRefreshBuildAgain) {
    g_rolls = 0;
    Container c;
    EXPECT_EQ(c.read(rollProvider), 1);
    EXPECT_EQ(c.read(rollProvider), 1);
    // Nobody listens yet, so this only marks the value as out of date and the next read builds 2.
    // refresh, in contrast, builds and returns 3 in one call.
    c.invalidate(rollProvider);
    EXPECT_EQ(c.read(rollProvider), 2);
    EXPECT_EQ(c.refresh(rollProvider), 3);

    int seen = 0;
    // Finds the 3 from the refresh still valid, so listening costs no build and the invalidate
    // below yields 4.
    auto sub = c.listen(rollProvider, [&](const int& v) { seen = v; });
    c.invalidate(rollProvider);  // observed: rebuilt at once
    EXPECT_EQ(seen, 4);
}

inline const NotifierProvider<VersionCounter> testVersionProvider{"testVersionProvider"};
int g_reloads = 0;
inline const Provider<int> reloadingProvider{"reloadingProvider", [](Ref& ref) {
                                                 (void)ref.watch(testVersionProvider);
                                                 return ++g_reloads;
                                             }};

TEST(StateContainer, VersionCounterMakesDependantsReload) {
    g_reloads = 0;
    Container c;
    auto sub = c.listen(reloadingProvider, [](const int&) {});
    EXPECT_EQ(c.read(testVersionProvider), 0);
    c.notifier(testVersionProvider).bump();
    c.notifier(testVersionProvider).bump();
    EXPECT_EQ(c.read(testVersionProvider), 2);
    // Three loads: one when the listener was added and one for each bump. Both bumps count, as an
    // observed provider is rebuilt at each change.
    EXPECT_EQ(g_reloads, 3);
}

// Something outside the container that a following counter listens to.
struct OutsideSource {
    int64_t value = 0;
    std::function<void()> listener;
    // Stores the value before calling the listener, because the listener leads to target(), which
    // reads that value. A source that nobody has attached to simply changes.
    void change(int64_t next) {
        value = next;
        if (listener) listener();
    }
};
OutsideSource g_outside;

class OutsideCounter : public FollowingCounter {
protected:
    int64_t build(Ref&) override {
        // Captures this in a global, so the callback is valid only while the container that owns
        // the notifier lives. The test clears the global after its container has gone.
        g_outside.listener = [this] { catchUp(); };
        return g_outside.value;
    }
    // Reads the source afresh on each call, so a catch-up that runs late goes to the newest value
    // and not to the one that triggered it.
    [[nodiscard]] int64_t target() const override { return g_outside.value; }
};
inline const NotifierProvider<OutsideCounter> outsideCounterProvider{"outsideCounterProvider"};
// Changes the source from inside its build, as a registry that notifies while loading would.
inline const Provider<int> changesOutsideProvider{"changesOutsideProvider", [](Ref&) {
                                                      // Calls the counter's listener while this provider
                                                      // is building, a moment when no state may be set.
                                                      // The source is then at 5 while the counter still
                                                      // shows 1.
                                                      g_outside.change(5);
                                                      return 0;
                                                  }};

TEST(StateContainer, AFollowingCounterCatchesUpAfterTheBuildThatChangedItsSource) {
    g_outside = {};
    {
        Container c;
        EXPECT_EQ(c.read(outsideCounterProvider), 0);
        // Outside any build the counter follows at once, so no events have to be drained before
        // the read.
        g_outside.change(1);
        EXPECT_EQ(c.read(outsideCounterProvider), 1);
        (void)c.read(changesOutsideProvider);
        EXPECT_EQ(c.read(outsideCounterProvider), 1);  // refused while the build ran
        // The postponed catch-up runs in the event loop, which brings the counter from 1 to 5.
        drainEvents();
        EXPECT_EQ(c.read(outsideCounterProvider), 5);
    }
    // Drops the listener that still points to the destroyed notifier, so a later change cannot
    // call into it.
    g_outside = {};
}

// Combines the key with the watched source: key 3 gives "4" at source 1 and "13" at source 10.
inline const ProviderFamily<std::string, int> labelProvider{
    "labelProvider",
    [](Ref& ref, const int& n) { return std::to_string(n + ref.watch(sourceProvider)); }};

TEST(StateContainer, FamilyGivesOneProviderPerKey) {
    Container c;
    // Compares addresses, not values: asking twice for a key must give the same provider object,
    // and different keys different ones.
    EXPECT_EQ(&labelProvider(3), &labelProvider(3));
    EXPECT_NE(&labelProvider(3), &labelProvider(4));
    EXPECT_EQ(labelProvider(3).name(), "labelProvider(3)");
    EXPECT_EQ(c.read(labelProvider(3)), "4");
    EXPECT_EQ(c.read(labelProvider(4)), "5");
    c.notifier(sourceProvider).set(10);
    EXPECT_EQ(c.read(labelProvider(3)), "13");
}

inline const auto flagProvider = simpleValueProvider<bool>("flagProvider", true);

TEST(StateContainer, SimpleValueHolderStartsWithItsDeclaredValue) {
    Container c;
    EXPECT_TRUE(c.read(flagProvider));
    c.notifier(flagProvider).set(false);
    EXPECT_FALSE(c.read(flagProvider));
}

// ---- Notifier liveness ------------------------------------------------------------------

// Loads its value one event-loop turn after each build, as the preference holders do.
class DeferredLoadNotifier : public Notifier<int> {
public:
    // Counts the loads that passed the liveness check, so a test can tell a dropped load from one
    // that was overwritten later.
    int loadsApplied = 0;

protected:
    int build(Ref& ref) override {
        const int base = ref.watch(sourceProvider);
        // Taken anew in each build, so that a rebuild ends the liveness of the earlier one and its
        // pending timer can notice.
        auto alive = liveness();
        // Even with a delay of 0 the timer fires from the event loop, after build has returned, so
        // its setState is not refused as a change during a build.
        QTimer::singleShot(0, [this, alive, base] {
            // Must come before any use of members: the notifier may have been rebuilt or be gone
            // when the timer fires.
            if (!alive) return;
            ++loadsApplied;
            setState(base * 100);
        });
        return -1;
    }
};
inline const NotifierProvider<DeferredLoadNotifier> deferredProvider{"deferredProvider"};

TEST(StateContainer, LoadOfARebuiltNotifierIsDropped) {
    Container c;
    auto sub = c.listen(deferredProvider, [](const int&) {});
    EXPECT_EQ(c.read(deferredProvider), -1);
    // Two timers are now pending, with bases 1 and 2. The first finds its liveness ended; the
    // second sets 2 * 100 = 200, and a count of 1 shows that 100 was never applied.
    c.notifier(sourceProvider).set(2);  // rebuilds before the first load lands
    drainEvents();
    EXPECT_EQ(c.read(deferredProvider), 200);
    EXPECT_EQ(c.notifier(deferredProvider).loadsApplied, 1);
}

// ---- Async providers ----------------------------------------------------------------------

QCoro::Task<void> nextTurn() {
    // Hands the coroutine's handle to a zero-delay timer, so the rest of the coroutine runs in a
    // later turn of the event loop, never inside the call that started it.
    detail::Suspend suspend{
        [](std::coroutine_handle<> h) { QTimer::singleShot(0, [h] { h.resume(); }); }};
    co_await suspend;
}

// Takes Ref by value, unlike the synchronous builders: the coroutine keeps its parameters in its
// own frame, while a reference could dangle after the first suspension.
inline const AsyncProvider<int> asyncProvider{"asyncProvider", [](Ref ref) -> QCoro::Task<int> {
                                                  const int v = ref.watch(sourceProvider);
                                                  co_await nextTurn();
                                                  if (v < 0) throw ArgumentError("negative");
                                                  co_return v * 2;
                                              }};

TEST(StateContainer, AsyncProviderGoesFromLoadingToDataOrError) {
    Container c;
    std::vector<AsyncValue<int>::Kind> kinds;
    std::string lastError;
    auto sub = c.listen(asyncProvider, [&](const AsyncValue<int>& v) {
        kinds.push_back(v.kind());
        if (v.hasError()) lastError = v.errorText();
    });
    EXPECT_TRUE(c.read(asyncProvider).isLoading());
    EXPECT_EQ(runTask(c.future(asyncProvider)), 2);

    c.notifier(sourceProvider).set(-1);
    EXPECT_TRUE(c.read(asyncProvider).isLoading());
    // Loading and keeping the old data go together: the earlier result, 1 * 2 = 2, is still
    // available while the load for -1 runs.
    EXPECT_EQ(c.read(asyncProvider).previous(), 2);  // the last data stays visible
    EXPECT_THROW(runTask(c.future(asyncProvider)), ArgumentError);
    EXPECT_EQ(lastError, "negative");
    using K = AsyncValue<int>::Kind;
    // The first Loading is missing because it was already the state when the listener was added.
    // The second comes from the change to -1.
    EXPECT_EQ(kinds, (std::vector<K>{K::Data, K::Loading, K::Error}));
}

// Counts its copies: an async provider's readers share its value instead of copying it.
struct CopyCounted {
    static inline int copies = 0;
    int value = 0;
    explicit CopyCounted(int v) : value(v) {}
    CopyCounted(const CopyCounted& other) : value(other.value) { ++copies; }
    // Moves are not counted, so passing a result from the coroutine to its holder costs nothing
    // here and only real copies show.
    CopyCounted(CopyCounted&&) noexcept = default;
    CopyCounted& operator=(const CopyCounted& other) {
        value = other.value;
        ++copies;
        return *this;
    }
    CopyCounted& operator=(CopyCounted&&) noexcept = default;
    bool operator==(const CopyCounted&) const = default;
};

inline const AsyncProvider<CopyCounted> countedProvider{
    "countedProvider", [](Ref ref) -> QCoro::Task<CopyCounted> {
        const int v = ref.watch(sourceProvider);
        co_await nextTurn();
        if (v < 0) throw ArgumentError("negative");
        co_return CopyCounted(v);
    }};

TEST(StateContainer, ReadersShareTheAsyncValueAndItOutlivesRebuildsAndErrors) {
    Container c;
    auto sub = c.listen(countedProvider, [](const AsyncValue<CopyCounted>&) {});
    (void)runTask(c.future(countedProvider));
    // Reset after the first load, so the count covers just the reads, the reload and the failure
    // that follow.
    CopyCounted::copies = 0;
    const auto first = c.read(countedProvider);
    // The address identifies the instance: equal addresses below prove sharing, which equal values
    // could not.
    const CopyCounted* shared = &first.value();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(&c.read(countedProvider).value(), shared);

    // Loading again, and failing, keep that same data as previous().
    c.notifier(sourceProvider).set(-1);
    ASSERT_TRUE(c.read(countedProvider).isLoading());
    EXPECT_EQ(&*c.read(countedProvider).previous(), shared);
    EXPECT_THROW((void)runTask(c.future(countedProvider)), ArgumentError);
    ASSERT_TRUE(c.read(countedProvider).hasError());
    EXPECT_EQ(&*c.read(countedProvider).previous(), shared);
    EXPECT_EQ(CopyCounted::copies, 0);

    // New data replaces it; the copy a reader kept stays as it was.
    c.notifier(sourceProvider).set(5);
    EXPECT_EQ(runTask(c.future(countedProvider)).value, 5);
    EXPECT_EQ(c.read(countedProvider).value().value, 5);
    EXPECT_EQ(first.value().value, 1);

    // The shared data is the same instance and keeps it after the container replaced it.
    const std::shared_ptr<const CopyCounted> kept = c.read(countedProvider).sharedValue();
    EXPECT_EQ(kept.get(), &c.read(countedProvider).value());
    c.notifier(sourceProvider).set(7);
    EXPECT_EQ(runTask(c.future(countedProvider)).value, 7);
    EXPECT_EQ(kept->value, 5);
}

// Notes which thread frees it. Only the value a build made counts: copies and moved-from shells
// note nothing.
struct FreedWhere {
    // Atomic because the destructor may run on a worker thread while the test's thread polls the
    // counters.
    static inline std::atomic<int> onUiThread = 0;
    static inline std::atomic<int> elsewhere = 0;
    int value = 0;
    // At most one object per built value has this set: a move hands it on and a copy starts
    // without it. Each built value is thus counted once, however often it is passed along.
    bool counts = true;
    explicit FreedWhere(int v) : value(v) {}
    FreedWhere(const FreedWhere& other) : value(other.value), counts(false) {}
    FreedWhere(FreedWhere&& other) noexcept
        : value(other.value), counts(std::exchange(other.counts, false)) {}
    // Without assignment a counted value cannot be overwritten in place, which would lose it
    // without its destructor noting the thread.
    FreedWhere& operator=(const FreedWhere&) = delete;
    FreedWhere& operator=(FreedWhere&&) = delete;
    ~FreedWhere() {
        if (!counts) return;
        // Takes the application object's thread as the UI thread, so a QCoreApplication has to
        // exist when a counted value dies.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++onUiThread;
        } else {
            ++elsewhere;
        }
    }
    bool operator==(const FreedWhere& other) const { return value == other.value; }
};

// Shared by both providers below, so the option freeDataOnWorker is the only thing that can make
// their results differ.
QCoro::Task<FreedWhere> buildFreedWhere(Ref ref) {
    const int v = ref.watch(sourceProvider);
    co_await nextTurn();
    co_return FreedWhere(v);
}

inline const AsyncProvider<FreedWhere> freedHereProvider{"freedHereProvider", buildFreedWhere};
inline const AsyncProvider<FreedWhere> freedOnWorkerProvider{
    "freedOnWorkerProvider", buildFreedWhere, {.freeDataOnWorker = true}};

TEST(StateContainer, AsyncDataIsFreedOnAWorkerWhenTheProviderSaysSo) {
    struct Case {
        const AsyncProvider<FreedWhere>* provider;
        bool onWorker;
    };
    const Case cases[] = {{&freedHereProvider, false}, {&freedOnWorkerProvider, true}};
    // Adds both counters, so the waits below work for either provider and only the later checks
    // ask where the value was freed.
    const auto freed = [] { return FreedWhere::onUiThread + FreedWhere::elsewhere; };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.provider->name());
        FreedWhere::onUiThread = 0;
        FreedWhere::elsewhere = 0;
        {
            Container c;
            // Starts the first build with source 1. It is still suspended when the source changes
            // to 3, as no event has run in between.
            auto sub = c.listen(*k.provider, [](const AsyncValue<FreedWhere>&) {});
            // A build overtaken by a newer one: its result is never shown.
            c.notifier(sourceProvider).set(3);
            // Any copy returned here carries no count of its own, so only the values made by the
            // builds change the counters.
            EXPECT_EQ(runTask(c.future(*k.provider)).value, 3);
            // A worker frees its value at its own pace, so the test waits for the total before it
            // checks the thread.
            ASSERT_TRUE(testing::waitUntil([&] { return freed() == 1; }));
            EXPECT_EQ(FreedWhere::elsewhere, k.onWorker ? 1 : 0);
            // Replaced by newer data.
            c.notifier(sourceProvider).set(5);
            EXPECT_EQ(runTask(c.future(*k.provider)).value, 5);
            ASSERT_TRUE(testing::waitUntil([&] { return freed() == 2; }));
            EXPECT_EQ(FreedWhere::elsewhere, k.onWorker ? 2 : 0);
            // The data now shown stays whole.
            EXPECT_EQ(c.read(*k.provider).value().value, 5);
        }
        // Gone with its container.
        ASSERT_TRUE(testing::waitUntil([&] { return freed() == 3; }));
        // Three values were built, from sources 1, 3 and 5, and all of them must have been freed
        // on the same side.
        EXPECT_EQ(FreedWhere::elsewhere, k.onWorker ? 3 : 0);
    }
}

TEST(StateContainer, AsyncOverrideWithValueCompletesAtOnce) {
    Container c({asyncProvider.overrideWithValue(42)});
    // Read straight after construction, without a turn of the event loop: the override is data
    // from the start and never shows as loading.
    EXPECT_EQ(c.read(asyncProvider).value(), 42);
}

int g_autoLoads = 0;
inline const AsyncProvider<int> autoDisposedAsyncProvider{"autoDisposedAsyncProvider",
                                                          [](Ref ref) -> QCoro::Task<int> {
                                                              // Counted before the first suspension, so a load
                                                              // that is started and then abandoned counts as well.
                                                              ++g_autoLoads;
                                                              const int v =
                                                                  ref.watch(sourceProvider);
                                                              co_await nextTurn();
                                                              co_return v * 3;
                                                          },
                                                          {.autoDispose = true}};

// Awaiting an auto-disposed provider that nothing else holds gives the data of its one load
// (reading it once its listener had gone loaded it afresh, for ever), plain or shared.
TEST(StateContainer, FutureOfAnAutoDisposedProviderGivesItsFirstLoad) {
    Container c;
    g_autoLoads = 0;
    EXPECT_EQ(runTask(c.future(autoDisposedAsyncProvider)), 3);
    EXPECT_EQ(g_autoLoads, 1);
    // The shared form gives a pointer to the data instead of the data itself, hence the
    // dereference.
    EXPECT_EQ(*runTask(c.sharedFuture(autoDisposedAsyncProvider)), 3);
}

TEST(StateContainer, FutureOfADisposedProviderFails) {
    // Held by pointer so that the test can destroy the container while the task is still waiting.
    auto c = std::make_unique<Container>();
    auto task = c->future(asyncProvider);
    c.reset();
    // The load had no event-loop turn in which to finish before the container went, so the waiting
    // task has to end with an error; otherwise its caller would wait for ever.
    EXPECT_THROW(runTask(std::move(task)), StateError);
}

}  // namespace
}  // namespace tambrel::state
