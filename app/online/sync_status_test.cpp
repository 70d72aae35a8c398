/*
 * Tests how reports merge into the stored status, then the descriptor table and the bridge
 * registry. The status tests report through a fresh container's registry and read the result back
 * through the provider, so they cover the published state and not just the merge. The descriptor
 * and bridge tests need no container.
 */
#include "online/sync_status.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tambrel::online {
namespace {

using H = SyncProviderHealth;

class SyncStatusTest : public ::testing::Test {
protected:
    SyncStatusRegistry& registry() { return container.notifier(syncStatusRegistryProvider); }
    SyncProviderStatus online() {
        return container.read(syncStatusRegistryProvider).statusOf(SyncProviderId::online);
    }
    state::Container container;
};

TEST_F(SyncStatusTest, AFirstReportCreatesTheStatus) {
    EXPECT_EQ(online().health, H::offline);
    // Passes neither an old status nor a message: the report builds on the offline default, and
    // clearing a message that is not there does no harm.
    registry().report(SyncProviderId::online, H::idle, std::nullopt, true, 1234);
    EXPECT_EQ(online().health, H::idle);
    EXPECT_EQ(online().lastMs, 1234);
    EXPECT_FALSE(online().message);
}

TEST_F(SyncStatusTest, AMessageStaysUntilAReportClearsIt) {
    registry().report(SyncProviderId::online, H::error, "Will retry automatically");
    // Without a message and without the clear flag, the error text from the line before must
    // survive the change to busy.
    registry().report(SyncProviderId::online, H::busy);
    EXPECT_EQ(online().message, "Will retry automatically");
    registry().report(SyncProviderId::online, H::idle, std::nullopt, true);
    EXPECT_FALSE(online().message);
}

TEST_F(SyncStatusTest, ActivityLivesOnlyWhileBusy) {
    registry().report(SyncProviderId::online, H::pending);
    // Ignored, because the provider is pending and not busy.
    registry().setActivity({SyncDirection::up, std::nullopt});
    EXPECT_FALSE(online().activity);
    registry().report(SyncProviderId::online, H::busy);
    registry().setActivity({SyncDirection::down, 0.5});
    // A second busy report carries no activity of its own, so the 0.5 set just before has to
    // remain; the idle report further down drops it.
    registry().report(SyncProviderId::online, H::busy);
    EXPECT_EQ(online().activity, (SyncActivity{SyncDirection::down, 0.5}));
    registry().report(SyncProviderId::online, H::idle);
    EXPECT_FALSE(online().activity);
}

TEST_F(SyncStatusTest, ProvidersKeepTheirOwnStatusesAndSystemsTheirOwn) {
    registry().report(SyncProviderId::pluralkit, H::error, "token revoked");
    registry().report(SyncProviderId::online, H::idle);
    willow::WillowAddress address;
    address.namespaceId.fill(3);
    registry().putSystem({address, SyncSystemStorageMode::mirrored});
    // A reference into the container's state, taken after the last report so that it shows them
    // all.
    const SyncStatusState& s = container.read(syncStatusRegistryProvider);
    EXPECT_EQ(s.statusOf(SyncProviderId::pluralkit).message, "token revoked");
    EXPECT_EQ(s.statusOf(SyncProviderId::online).health, H::idle);
    ASSERT_EQ(s.systems.size(), 1u);
    EXPECT_EQ(s.systems.at(address.key()).mode, SyncSystemStorageMode::mirrored);
}

TEST(SyncDescriptors, EveryProviderHasOneAndTheTextFormsNameTheEnum) {
    // The ids are written out by hand, so a new provider has to be added to this list to be
    // covered.
    for (SyncProviderId id :
         {SyncProviderId::online, SyncProviderId::pluralkit, SyncProviderId::tallowquill,
          SyncProviderId::tallowQuillUpstream, SyncProviderId::imageUploads, SyncProviderId::icloud,
          SyncProviderId::cloudkit}) {
        EXPECT_EQ(syncProviderDescriptor(id).id, id);
    }
    EXPECT_EQ(syncProviderDescriptor(SyncProviderId::online).title, "Tambrel Online");
    EXPECT_EQ(toString(SyncProviderHealth::busy), "SyncProviderHealth.busy");
    EXPECT_EQ(toString(SyncProviderId::pluralkit), "SyncProviderId.pluralkit");
}

// The smallest bridge the registry accepts: it does nothing but name its provider.
struct NamedBridge final : SyncBridge {
    explicit NamedBridge(SyncProviderId id) : m_id(id) {}
    SyncProviderId provider() const override { return m_id; }
    SyncProviderId m_id;
};

TEST(SyncBridges, ASecondBridgeForOneProviderFailsAndDisposalCancelsInOrderOnce) {
    // Declared outside the block because the callbacks refer to it and the registry's destructor
    // disposes as well.
    std::vector<int> cancelled;
    {
        SyncBridgeRegistry bridges;
        bridges.add(std::make_shared<NamedBridge>(SyncProviderId::pluralkit));
        try {
            bridges.add(std::make_shared<NamedBridge>(SyncProviderId::pluralkit));
            // Reached only if the second add does not throw.
            ADD_FAILURE();
        } catch (const StateError& e) {
            EXPECT_NE(std::string(e.what()).find(
                          "A sync bridge is already registered for SyncProviderId.pluralkit"),
                      std::string::npos);
        }
        bridges.onDispose(SyncProviderId::pluralkit, [&] { cancelled.push_back(1); });
        bridges.onDispose(SyncProviderId::pluralkit, [&] { cancelled.push_back(2); });
        // Disposes explicitly, and the end of the block disposes again through the destructor. The
        // result {1, 2}, not {1, 2, 1, 2}, shows that each callback ran once.
        bridges.dispose();
    }
    EXPECT_EQ(cancelled, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tambrel::online
