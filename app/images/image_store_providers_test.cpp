/*
 * Runs the image providers against a real registry of stores in a temporary directory, while the
 * keystore, the clock and the identity registry are replaced by overrides on one root container. A
 * test loads systems into the system registry, makes one active where that matters, and compares
 * the store a provider yields with the one the image registry holds for that address. Writes go
 * straight to a store and are read back through the providers, which shows that a provider notices
 * a change it did not make itself.
 */
#include "images/image_store_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <memory>

#include "systems/clock_provider.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using systems::SystemRegistry;
using systems::SystemRegistryEntry;
using systems::testing::address;
using systems::testing::FakeKeystore;
using systems::testing::storeWith;
using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;
using willow::WillowAddress;

// The creation date is fixed so that a record does not depend on the day the test runs.
ImageAsset record(std::string id, std::string owner) {
    ImageAsset a;
    a.id = std::move(id);
    a.ownerType = "member";
    a.ownerId = std::move(owner);
    a.format = ImageFormat::Png;
    a.createdAt = ImageDateTime::fromParts(2024, 1, 1);
    a.isPrimary = true;
    return a;
}

// Member order matters here: dir comes first because the constructor builds paths from it, and
// root comes last so that it is destroyed before the clock it holds by address.
class ImageProvidersTest : public ::testing::Test {
protected:
    // The tests and the providers share the same images pointer, so stores can be compared by
    // identity.
    ImageProvidersTest()
        : images(std::make_shared<ImageAssetStoreRegistry>(dir.path())),
          keystore(std::make_shared<FakeKeystore>()),
          root({graph::willowKeystoreOverride(keystore),
                systems::clockProvider.overrideWithValue(&clock),
                systems::identityRegistryProvider.overrideWithValue(
                    std::make_shared<keys::IdentityRegistry>(
                        keys::IdentityRegistryFile(dir.path() + "/identities.json"))),
                imageStoreRegistryProvider.overrideWithValue(images)}) {}

    SystemRegistry& registry() { return *root.read(systems::systemRegistryProvider); }
    void load(const WillowAddress& a) {
        registry().load(a, storeWith(), SystemRegistryEntry{.address = a});
    }
    // Stores are keyed by the hex form of the address's namespace, so this is the store a provider
    // must pick for that system.
    ImageStorePtr storeOf(const WillowAddress& a) { return images->forKey(a.namespace_hex()); }

    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<ImageAssetStoreRegistry> images;
    std::shared_ptr<FakeKeystore> keystore;
    state::Container root;
};

TEST_F(ImageProvidersTest, WithoutSystemsEverythingUsesTheDefaultStore) {
    EXPECT_EQ(root.read(activeImageStoreProvider), images->defaultStore());
    EXPECT_EQ(root.read(viewImageStoreProvider), images->defaultStore());
    EXPECT_TRUE(runTask(root.future(imageStoreWarmedProvider)));
    EXPECT_TRUE(images->defaultStore()->isLoaded());
}

TEST_F(ImageProvidersTest, FollowTheActiveSystemAndStayWithTheLastOneWhenCleared) {
    const WillowAddress a = address(0x10), b = address(0x20);
    load(a);
    load(b);
    registry().setActive(a);
    EXPECT_EQ(root.read(activeImageStoreProvider), storeOf(a));
    registry().setActive(b);
    EXPECT_EQ(root.read(activeImageStoreProvider), storeOf(b));
    // Clearing the active system must not fall back to the default store: b was active last and
    // stays in use.
    registry().setActive(std::nullopt);
    EXPECT_EQ(root.read(activeImageStoreProvider), storeOf(b));
}

TEST_F(ImageProvidersTest, APutRaisesTheRevisionAndReloadsTheBytes) {
    const WillowAddress a = address(0x10);
    load(a);
    int revisions = 0;
    auto watching = root.listen(imageStoreRevisionProvider, [&](const int64_t&) { ++revisions; });
    // This first read finds nothing under "p". The same provider is asked again after the put, so
    // an answer remembered from here would make the last check fail.
    EXPECT_EQ(runTask(root.future(imageAssetBytesProvider("p"))), std::nullopt);

    runTask(storeOf(a)->putAsset(record("p", "m1"), "BYTES"));
    // The revision is checked after pending events have run, so a notice that was queued by the
    // put is counted too.
    drainEvents();
    EXPECT_EQ(revisions, 1);
    EXPECT_EQ(root.read(imageStoreRevisionProvider), 1);
    EXPECT_EQ(runTask(root.future(imageAssetBytesProvider("p"))),
              std::optional<std::string>("BYTES"));
}

TEST_F(ImageProvidersTest, AViewSubtreeReadsAnotherSystemsStore) {
    const WillowAddress a = address(0x10), b = address(0x20);
    load(a);
    load(b);
    registry().setActive(a);
    runTask(storeOf(b)->putAsset(record("pb", "m"), "B"));
    // The child container overrides the view address alone; the rest comes from root, whose own
    // view must stay on system a.
    state::Container panel(root,
                           {systems::viewAddressProvider.overrideWithValue(systems::SystemId{b})});
    EXPECT_EQ(panel.read(viewImageStoreProvider), storeOf(b));
    EXPECT_EQ(root.read(viewImageStoreProvider), storeOf(a));
    EXPECT_EQ(root.read(activeImageStoreProvider), storeOf(a));
    const auto found = runTask(panel.future(viewImageAssetProvider("pb")));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->ownerId, "m");
    // The same id asked through root is looked up in the store of a, which never received "pb".
    EXPECT_FALSE(runTask(root.future(viewImageAssetProvider("pb"))).has_value());
}

TEST_F(ImageProvidersTest, AnUnreadableStoreFailsTheWaitAndTheWarmUpLogsIt) {
    const WillowAddress a = address(0x10);
    load(a);
    // QFile creates a missing file but no missing folder, so the path is made before the files are
    // opened.
    QDir().mkpath(dir.path() + "/image_assets/" + QString::fromStdString(a.namespace_hex()));
    QFile marker(dir.path() + "/image_assets/.migrated_v1");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("migrated");
    marker.close();
    QFile index(storeOf(a)->paths().index);
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("{broken");
    index.close();
    // Reading the warm-up yields true even with a broken index; the error surfaces in the two
    // futures below.
    EXPECT_TRUE(root.read(imageStoreWarmupProvider));
    EXPECT_THROW(runTask(root.future(imageStoreWarmedProvider)), FormatError);
    EXPECT_THROW(runTask(root.future(imageAssetBytesProvider("p"))), FormatError);
}

}  // namespace
}  // namespace tambrel::images
