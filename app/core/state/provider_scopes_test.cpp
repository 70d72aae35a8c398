// Scopes and the active-system session providers, against a small stand-in for the registry of
// systems: the providers here follow the shapes the application's session providers have.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/state/state_container.h"

namespace tambrel::state {
namespace {

struct Store {
    std::string address;
};
using StorePtr = std::shared_ptr<Store>;
using Address = std::optional<std::string>;

// Keeps loaded stores by address, the active address and the two counters the providers follow.
class StandInRegistry {
public:
    // The first load also makes its address active. After load("A") and load("B"), A is still
    // active, the content version is 2 and the address version is 1. Loading an address again
    // replaces its store with a new object, so pointers compare unequal.
    void load(const std::string& address) {
        m_stores[address] = std::make_shared<Store>(Store{address});
        ++m_contentVersion;
        if (!m_active) {
            m_active = address;
            ++m_addressVersion;
        }
        notify();
    }
    void setActive(const std::string& address) {
        if (m_active != address) {
            m_active = address;
            ++m_addressVersion;
        }
        // Notifies even when the address is the same, so a listener has to compare the counters to
        // know whether anything moved.
        notify();
    }
    void putEntryAndNotify() { notify(); }

    [[nodiscard]] StorePtr storeFor(const std::string& address) const {
        auto it = m_stores.find(address);
        return it == m_stores.end() ? nullptr : it->second;
    }
    [[nodiscard]] const Address& activeAddress() const { return m_active; }
    [[nodiscard]] int64_t contentVersion() const { return m_contentVersion; }
    [[nodiscard]] int64_t addressVersion() const { return m_addressVersion; }

    int addListener(std::function<void()> fn) {
        m_listeners[++m_nextId] = std::move(fn);
        return m_nextId;
    }
    void removeListener(int id) { m_listeners.erase(id); }
    [[nodiscard]] size_t listenerCount() const { return m_listeners.size(); }

private:
    void notify() {
        // Iterates over a copy, because a callback can lead to a rebuild that adds or removes
        // listeners here.
        const auto listeners = m_listeners;
        for (const auto& [id, fn] : listeners) fn();
    }

    std::map<std::string, StorePtr> m_stores;
    Address m_active;
    int64_t m_contentVersion = 0;
    int64_t m_addressVersion = 0;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextId = 0;
};

// Has no usable default: a container must override it with a registry. The return is never
// reached; it only gives the lambda a result type that converts to the pointer.
inline const Provider<StandInRegistry*> registryProvider{
    "registryProvider", [](Ref&) {
        throw StateError("no registry in this container");
        return nullptr;
    }};

// Follows one counter of the registry; takes it as the new state only when it moved.
class RegistryCounterNotifier : public Notifier<int64_t> {
public:
    using Counter = std::function<int64_t(const StandInRegistry&)>;
    explicit RegistryCounterNotifier(Counter counter) : m_counter(std::move(counter)) {}

protected:
    int64_t build(Ref& ref) override {
        // Read, not watched: changes arrive through the listener below, not through a dependency
        // on the registry provider.
        StandInRegistry* registry = ref.read(registryProvider);
        const int id = registry->addListener([this, registry] {
            const int64_t now = m_counter(*registry);
            // A notification that left this counter alone stops here, so dependants are not marked
            // dirty for it.
            if (now != state()) setState(now);
        });
        // Runs before the next build as well as on disposal, so one element never has two
        // listeners registered. The id is captured by value because the local is gone by then.
        ref.onDispose([registry, id] { registry->removeListener(id); });
        return m_counter(*registry);
    }

private:
    Counter m_counter;
};

// Counts notifications from its own build onwards, whether or not anything in the registry
// changed; a new build starts again at 0.
class RegistryNotificationCounter : public Notifier<int64_t> {
protected:
    int64_t build(Ref& ref) override {
        StandInRegistry* registry = ref.read(registryProvider);
        const int id = registry->addListener([this] { setState(state() + 1); });
        ref.onDispose([registry, id] { registry->removeListener(id); });
        return 0;
    }
};

inline const NotifierProvider<RegistryCounterNotifier> registryContentVersionProvider{
    "registryContentVersionProvider", [] {
        return std::make_unique<RegistryCounterNotifier>(
            [](const StandInRegistry& r) { return r.contentVersion(); });
    }};
inline const NotifierProvider<RegistryCounterNotifier> registryAddressVersionProvider{
    "registryAddressVersionProvider", [] {
        return std::make_unique<RegistryCounterNotifier>(
            [](const StandInRegistry& r) { return r.addressVersion(); });
    }};
inline const NotifierProvider<RegistryNotificationCounter> registryVersionProvider{
    "registryVersionProvider"};

// The version is watched only for its wake-up; the address itself comes from the registry. Without
// the watch this value would stay at what the first build saw.
inline const Provider<Address> activeAddressProvider{
    "activeAddressProvider", [](Ref& ref) {
        (void)ref.watch(registryAddressVersionProvider);
        return ref.read(registryProvider)->activeAddress();
    }};

// The empty list still counts as a dependency list, which is what allows an override in a scope.
// The active address needs no entry, since it has no list itself and cannot be overridden per
// scope.
inline const Provider<Address> viewAddressProvider{
    "viewAddressProvider",
    [](Ref& ref) { return ref.watch(activeAddressProvider); },
    {.dependencies = dependsOn()}};

// Two things can change the answer, so both are watched: the content version for a store loaded or
// replaced, and the active address for a switch between loaded stores.
inline const Provider<StorePtr> activeStoreFromRegistryProvider{
    "activeStoreFromRegistryProvider", [](Ref& ref) -> StorePtr {
        (void)ref.watch(registryContentVersionProvider);
        const Address active = ref.watch(activeAddressProvider);
        if (!active) return nullptr;
        return ref.read(registryProvider)->storeFor(*active);
    }};

inline const auto legacyActiveStoreProvider =
    simpleValueProvider<StorePtr>("_activeStoreProvider", nullptr);

inline const Provider<StorePtr> activeStoreProvider{
    "activeStoreProvider", [](Ref& ref) -> StorePtr {
        // The legacy holder is watched only while the registry gives no store. Once it gives one,
        // the next build drops that source and changes of the holder no longer cause a rebuild.
        if (StorePtr s = ref.watch(activeStoreFromRegistryProvider)) return s;
        return ref.watch(legacyActiveStoreProvider);
    }};

// Looks up the store itself only when the viewed address differs from the active one. With A
// active, a view of B takes storeFor("B"), while a view of A or of nothing goes through
// activeStoreProvider and so keeps the legacy fallback. Only the view address is listed, as it is
// the only scopable provider used here.
inline const Provider<StorePtr> viewStoreProvider{
    "viewStoreProvider",
    [](Ref& ref) -> StorePtr {
        (void)ref.watch(registryContentVersionProvider);
        const Address view = ref.watch(viewAddressProvider);
        if (view) {
            const Address active = ref.watch(activeAddressProvider);
            if (view != active) return ref.read(registryProvider)->storeFor(*view);
        }
        return ref.watch(activeStoreProvider);
    },
    {.dependencies = dependsOn({&viewAddressProvider})}};

// Depends on the view store, as the viewed system's profile does.
inline const Provider<std::string> viewedNameProvider{
    "viewedNameProvider",
    [](Ref& ref) {
        StorePtr s = ref.watch(viewStoreProvider);
        return s ? s->address : std::string("none");
    },
    {.dependencies = dependsOn({&viewStoreProvider})}};

class SessionProviders : public ::testing::Test {
protected:
    // Must stay above the container: members are destroyed in reverse order, and the container's
    // disposers call removeListener() on this registry.
    StandInRegistry registry;
    Container root{{registryProvider.overrideWithValue(&registry)}};
};

TEST_F(SessionProviders, WithNoSystemEverythingIsNoneAndTheLegacyHolderIsUsed) {
    EXPECT_EQ(root.read(activeAddressProvider), std::nullopt);
    EXPECT_EQ(root.read(activeStoreFromRegistryProvider), nullptr);
    EXPECT_EQ(root.read(activeStoreProvider), nullptr);

    auto legacy = std::make_shared<Store>(Store{"legacy"});
    // Nobody observes activeStoreProvider here, so this only marks it dirty; the read below
    // rebuilds it.
    root.notifier(legacyActiveStoreProvider).set(legacy);
    EXPECT_EQ(root.read(activeStoreProvider), legacy);
    EXPECT_EQ(root.read(viewStoreProvider), legacy);
}

TEST_F(SessionProviders, SettingTheSameActiveAddressWakesNoDependant) {
    registry.load("A");
    registry.load("B");
    int viewChanges = 0;
    auto sub = root.listen(viewStoreProvider, [&](const StorePtr&) { ++viewChanges; });
    auto storeSub = root.listen(activeStoreProvider, [](const StorePtr&) {});
    // Taken after both listens, so the first builds are already in the count.
    const auto storeBuilds = root.buildCount(activeStoreFromRegistryProvider);

    registry.setActive("A");  // already active
    EXPECT_EQ(root.buildCount(activeStoreFromRegistryProvider), storeBuilds);
    EXPECT_EQ(viewChanges, 0);

    // The address version goes from 1 to 2 and the content version stays at 2, so only the address
    // path runs.
    registry.setActive("B");
    EXPECT_EQ(root.read(activeAddressProvider), "B");
    EXPECT_EQ(root.read(activeStoreProvider), registry.storeFor("B"));
    EXPECT_EQ(root.read(viewStoreProvider), registry.storeFor("B"));
    EXPECT_EQ(root.buildCount(activeStoreFromRegistryProvider), storeBuilds + 1);
    // The view store watches the active address, the view address and the active store, which all
    // change here. It has the greatest depth, so it is built after them and its listener is told
    // once.
    EXPECT_EQ(viewChanges, 1);
}

TEST_F(SessionProviders, PlainNotificationBumpsOnlyTheNotificationCounter) {
    registry.load("A");
    const int64_t content = root.read(registryContentVersionProvider);
    const int64_t address = root.read(registryAddressVersionProvider);
    // Built here for the first time, after the load, so it starts at 0 and the single notification
    // below makes it 1.
    auto sub = root.listen(registryVersionProvider, [](const int64_t&) {});
    int contentChanges = 0;
    auto contentSub =
        root.listen(registryContentVersionProvider, [&](const int64_t&) { ++contentChanges; });

    registry.putEntryAndNotify();
    EXPECT_EQ(root.read(registryContentVersionProvider), content);
    EXPECT_EQ(root.read(registryAddressVersionProvider), address);
    EXPECT_EQ(root.read(registryVersionProvider), 1);
    EXPECT_EQ(contentChanges, 0);
}

TEST_F(SessionProviders, OverriddenViewAddressInAChildScopeLeavesTheRootUntouched) {
    registry.load("A");  // active
    registry.load("B");  // loaded, inactive
    EXPECT_EQ(root.read(viewedNameProvider), "A");
    const auto rootBuilds = root.buildCount(viewStoreProvider);

    struct Case {
        std::string override;
        std::string expected;
    };
    // One case for each path of the view store: B is loaded but not active and is looked up
    // directly, "unloaded" finds no store and gives "none", and A equals the active address and
    // goes through the root's active store.
    const Case cases[] = {{"B", "B"}, {"unloaded", "none"}, {"A", "A"}};
    for (const auto& k : cases) {
        Container panel(root, {viewAddressProvider.overrideWithValue(Address(k.override))});
        EXPECT_EQ(panel.read(viewedNameProvider), k.expected) << k.override;
        // Everything downstream of the override is the panel's own, the rest is shared.
        EXPECT_TRUE(panel.holds(viewStoreProvider));
        EXPECT_TRUE(panel.holds(viewedNameProvider));
        EXPECT_FALSE(panel.holds(activeAddressProvider));
        EXPECT_FALSE(panel.holds(registryContentVersionProvider));
    }
    EXPECT_EQ(root.read(viewedNameProvider), "A");
    // The panels built their own view stores, so the root's count has not moved.
    EXPECT_EQ(root.buildCount(viewStoreProvider), rootBuilds);
}

TEST_F(SessionProviders, AChildScopeFollowsChangesOfTheRoot) {
    registry.load("A");
    registry.load("B");
    Container panel(root, {viewAddressProvider.overrideWithValue(Address("B"))});
    std::vector<std::string> seen;
    auto sub = panel.listen(viewedNameProvider, [&](const std::string& v) { seen.push_back(v); });
    EXPECT_EQ(panel.read(viewedNameProvider), "B");

    // The lookup for B returns the same pointer as before, so the rebuilt view store counts as
    // unchanged and the name is not built again.
    registry.load("C");  // content changes: the panel's view store is built again
    EXPECT_EQ(panel.read(viewedNameProvider), "B");
    EXPECT_TRUE(seen.empty());  // the same store: nothing to tell

    // The view store now takes its value from the root's active store instead of its own lookup.
    // Both lead to the same store, so the name stays "B".
    registry.setActive("B");  // now the panel views the active system
    EXPECT_EQ(panel.read(viewedNameProvider), "B");
    EXPECT_EQ(root.read(viewedNameProvider), "B");
}

TEST_F(SessionProviders, DestroyingAScopeDropsItsSubscriptionsToTheRoot) {
    registry.load("A");
    // Reading first makes the root build its content and address counters, which register two
    // listeners. The panel shares those counters and adds none, so the number must be 2 again at
    // the end.
    const size_t listenersBefore = [&] {
        (void)root.read(activeStoreProvider);
        return registry.listenerCount();
    }();
    {
        Container panel(root, {viewAddressProvider.overrideWithValue(Address("A"))});
        auto sub = panel.listen(viewedNameProvider, [](const std::string&) {});
    }
    registry.load("B");  // would reach the panel's elements if they were still attached
    EXPECT_EQ(registry.listenerCount(), listenersBefore);
    EXPECT_EQ(root.read(viewedNameProvider), "A");
}

// Has no dependency list although it watches a scopable provider, which Ref::use() refuses.
inline const Provider<std::string> unlistedUserProvider{"unlistedUserProvider", [](Ref& ref) {
                                                            Address a =
                                                                ref.watch(viewAddressProvider);
                                                            return a.value_or("none");
                                                        }};

TEST_F(SessionProviders, UsingAScopedProviderWithoutListingItIsRefused) {
    registry.load("A");
    // The error is thrown inside the build, stored in the element and thrown again by the read.
    try {
        (void)root.read(unlistedUserProvider);
        FAIL() << "expected a StateError";
    } catch (const StateError& e) {
        EXPECT_NE(std::string(e.what()).find("unlistedUserProvider uses viewAddressProvider"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(SessionProviders, OnlyProvidersWithADependencyListCanBeOverriddenInAScope) {
    // The scope's constructor makes this check, so the error comes before any provider is read.
    EXPECT_THROW(Container(root, {activeAddressProvider.overrideWithValue(Address("X"))}),
                 StateError);
}

TEST_F(SessionProviders, NestedScopesResolveThroughTheirParents) {
    registry.load("A");
    registry.load("B");
    Container panel(root, {viewAddressProvider.overrideWithValue(Address("B"))});
    // With no overrides of its own, this scope finds nothing scoped here and passes each lookup to
    // the panel, where the view address is overridden.
    Container inner(panel, {});
    EXPECT_EQ(inner.read(viewedNameProvider), "B");
    EXPECT_FALSE(inner.holds(viewedNameProvider));  // the panel's instance serves it
}

}  // namespace
}  // namespace tambrel::state
