/*
 * Runs avatar backfills against pictures served by the fake Simply Plural server and looks at the
 * image store afterwards. The first two tests go through the fetcher and compare its count,
 * progress reports, requests and log lines. The last one calls putFetchedAvatars directly, because
 * the primary flag and the single index write are decided there and not in the fetcher.
 */
#include "services/simplyplural/sp_avatar_fetcher.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "images/image_format.h"
#include "services/fetched_avatars.h"
#include "services/service_pull_test_support.h"

namespace tambrel::services {
namespace {

using graph::GraphNode;
using graph::NodeType;
using systems::StoreRef;
using tambrel::testing::FakeHttpAnswer;
using testing::runTask;

class SpAvatarFetcherTest : public testing::ServicePullFixture {
protected:
    std::shared_ptr<images::ImageAssetStore> imageStore;
    void SetUp() override {
        // The base fixture is set up first, as the image registry, the home system and the fake
        // server used below belong to it.
        ServicePullFixture::SetUp();
        imageStore = imageRegistry->forKey(home.namespace_hex());
        sp.putAvatar("good.png", tambrel::testing::fakeAvatarPng());
        // One extra byte makes this a different picture from good.png, and so one with a different
        // hash key.
        sp.putAvatar("other.png", tambrel::testing::fakeAvatarPng() + QByteArray(1, '\0'));
        sp.putAvatar("empty.png", QByteArray());
        sp.putAvatar("text.png", QByteArray("this is not a picture at all"));
    }
    std::string link(const std::string& name) { return sp.avatarBase() + "/" + name; }
    // Uses a new fetcher for each run, so a second run can only know about earlier pictures
    // through the image store.
    int backfill(const StoreRef& store, std::vector<std::pair<int, int>>* progress = nullptr) {
        SpAvatarFetcher fetcher(imageStore, std::make_unique<PlatformHttpClient>(),
                                [progress](int done, int total) {
                                    if (progress) progress->emplace_back(done, total);
                                });
        const int stored = runTask(fetcher.backfill(store));
        closeApiClient(fetcher);
        return stored;
    }
};

TEST_F(SpAvatarFetcherTest, OwnersWithAnAvatarCountDoneAndTheRestAreFetchedOnce) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    // This link must not be followed, because m0 is given a stored avatar below.
    store->upsertNode(GraphNode("m0", NodeType::Member, Json{{"avatarUrl", link("other.png")}}));
    // The blanks around the link are deliberate: m1 must still count as a candidate and be
    // downloaded.
    store->upsertNode(
        GraphNode("m1", NodeType::Member, Json{{"avatarUrl", "  " + link("good.png") + " "}}));
    store->upsertNode(
        GraphNode("cf", NodeType::CustomFront, Json{{"avatarUrl", link("good.png")}}));
    // Not a web link, so m2 is no candidate and the total stays at 3.
    store->upsertNode(GraphNode("m2", NodeType::Member, Json{{"avatarUrl", "ftp://x.test/a.png"}}));
    // m0 has its picture already.
    FetchedAvatar existing;
    existing.bytes = "\x89PNG\r\n\x1a\n....existing";
    // Asset ids come from the picture's bytes, so the id can only be set once the bytes are.
    existing.asset.id = images::imageHashKey(existing.bytes);
    existing.asset.ownerId = "m0";
    existing.asset.ownerType = "member";
    existing.asset.isPrimary = true;
    (void)runTask(putFetchedAvatars(*imageStore, {existing}));

    std::vector<std::pair<int, int>> progress;
    // Of the three candidates m0 is skipped, which leaves m1 and cf as the two stored pictures.
    EXPECT_EQ(backfill(store, &progress), 2);
    // The four reports are (0, 3) at the start, (1, 3) for m0, then one for each of the two
    // downloads.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.front(), std::make_pair(0, 3));
    EXPECT_EQ(progress[1], std::make_pair(1, 3));
    EXPECT_EQ(progress.back(), std::make_pair(3, 3));
    const auto& assets = *imageStore->assets();
    // The existing picture comes first, then one asset each for m1 and cf, although both link to
    // the same file.
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_EQ(assets[1].ownerId, "m1");
    EXPECT_EQ(assets[2].ownerType, "customFront");
    EXPECT_FALSE(assets[1].localPath.empty());
    EXPECT_FALSE(assets[1].metadataStripped);
    // Remembered so that the second run can be shown to send no request at all.
    const size_t served = sp.requests().size();

    // Everything has a picture now: nothing is asked again.
    EXPECT_EQ(backfill(store), 0);
    EXPECT_EQ(sp.requests().size(), served);
}

TEST_F(SpAvatarFetcherTest, DownloadsThatGiveNoPictureAreSkippedWithTheirLine) {
    std::vector<std::string> lines;
    // The sink writes into the local vector above, so the previous one is put back before a failed
    // ASSERT could leave the test.
    ConsoleSink previous = setConsoleSink([&](const std::string& l) { lines.push_back(l); });
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(GraphNode("empty", NodeType::Member, Json{{"avatarUrl", link("empty.png")}}));
    store->upsertNode(GraphNode("text", NodeType::Member, Json{{"avatarUrl", link("text.png")}}));
    // No picture was put under this name in SetUp, so the server answers 404.
    store->upsertNode(GraphNode("gone", NodeType::Member, Json{{"avatarUrl", link("gone.png")}}));
    store->upsertNode(GraphNode("sys", NodeType::System, Json{{"avatarUrl", link("good.png")}}));
    std::vector<std::pair<int, int>> progress;
    EXPECT_EQ(backfill(store, &progress), 1);
    setConsoleSink(std::move(previous));
    // Three of the four downloads give no picture, yet each still moves the progress on.
    EXPECT_EQ(progress.back(), std::make_pair(4, 4));
    const auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("[SpAvatarFetcher] text: unknown image format"));
    EXPECT_TRUE(has("[SpAvatarFetcher] gone → HTTP 404 ("));
    // An empty body is skipped without a log line, unlike an unknown format or an HTTP error.
    EXPECT_FALSE(has("[SpAvatarFetcher] empty"));
    ASSERT_EQ(imageStore->assets()->size(), 1u);
    EXPECT_EQ(imageStore->assets()->front().ownerType, "system");
}

TEST_F(SpAvatarFetcherTest, ANewPictureOfASlotTakesThePrimaryPlaceInOneIndexWrite) {
    const auto make = [](std::string owner, std::string bytes) {
        FetchedAvatar f;
        f.bytes = std::move(bytes);
        f.asset.id = images::imageHashKey(f.bytes);
        f.asset.ownerId = std::move(owner);
        f.asset.ownerType = "member";
        f.asset.isPrimary = true;
        return f;
    };
    (void)runTask(putFetchedAvatars(*imageStore, {make("m1", "first")}));
    // Taken between the two calls: the second adds two pictures and demotes one, and the revision
    // must still rise by exactly one.
    const int64_t revision = imageStore->revision();
    const auto added =
        runTask(putFetchedAvatars(*imageStore, {make("m1", "second"), make("m2", "x")}));
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(imageStore->revision(), revision + 1);
    const auto& assets = *imageStore->assets();
    ASSERT_EQ(assets.size(), 3u);
    // "first" stays in the store but loses the primary place to "second", since both belong to
    // m1's avatar slot; the slot is marked dirty as well.
    EXPECT_FALSE(assets[0].isPrimary);
    EXPECT_TRUE(assets[1].isPrimary);
    EXPECT_TRUE(imageStore->mirror().slotDirty.contains(assets[0].slotKey()));
    // An empty list is accepted and adds nothing.
    EXPECT_TRUE(runTask(putFetchedAvatars(*imageStore, {})).empty());
}

}  // namespace
}  // namespace tambrel::services
