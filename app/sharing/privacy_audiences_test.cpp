/*
 * Checks how privacy audiences are read from graph nodes, and how writes to audiences and to
 * members' bucket lists reach the store. The first two tests are plain calls on an in-memory store
 * or on single values. The rest use a fixture that loads and activates one system, seeds a member
 * and a tag, and sends writes through writeGraph, so the store, the file saves and the provider
 * can be observed afterwards.
 */
#include "sharing/privacy_audiences.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "graph/graph_test_util.h"
#include "history/edit_gate.h"
#include "history/history_test_support.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using history::testing::address;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

std::vector<std::string> idsOf(const std::vector<PrivacyAudience>& audiences) {
    std::vector<std::string> ids;
    for (const PrivacyAudience& a : audiences) ids.push_back(a.id);
    return ids;
}

TEST(PrivacyAudiences, NodesReadLenientlyAndTheDefaultStandsInForAMissingFriendsNode) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> nodes;  // id, properties
        std::vector<std::string> ids;
    };
    // Each row pairs stored nodes with the ids expected back, in order. The default is supplied
    // only when no friends node exists: a hidden one yields an empty list, not the default.
    const std::vector<Case> cases = {
        {"no nodes", {}, {"friends"}},
        {"a hidden friends node", {{"friends", R"({"hidden":true})"}}, {}},
        {"a stored friends node",
         {{"friends", R"({"name":"Pals"})"}, {"privacy_b", "{}"}},
         {"friends", "privacy_b"}},
        {"others after the default",
         {{"privacy_b", "{}"},
          {"privacy_c", R"({"hidden":false})"},
          {"privacy_d", R"({"hidden":true})"}},
         {"friends", "privacy_b", "privacy_c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph::InMemoryGraphStore store;
        for (const auto& [id, props] : c.nodes) {
            store.upsertNode(graph::testing::node(id, graph::NodeType::PrivacyBucket, props));
        }
        EXPECT_EQ(idsOf(audiencesOf(&store)), c.ids);
    }
    EXPECT_EQ(audiencesOf(nullptr), std::vector<PrivacyAudience>{defaultFriendsAudience()});
    EXPECT_EQ(defaultFriendsAudience().categories,
              (std::set<PrivacyBucket>{PrivacyBucket::profile, PrivacyBucket::front,
                                       PrivacyBucket::member}));

    // Wrongly typed or unknown values read as the defaults; link is never a category.
    const PrivacyAudience odd = audienceFromNode(graph::testing::node(
        "privacy_x", graph::NodeType::PrivacyBucket,
        R"({"name":4,"friendSubspaces":["aa",3,"bb"],"categories":["member","link","mood",1]})"));
    EXPECT_EQ(odd.name, "Privacy bucket");
    EXPECT_EQ(odd.friendSubspaces, (std::vector<std::string>{"aa", "bb"}));
    EXPECT_EQ(odd.categories, std::set<PrivacyBucket>{PrivacyBucket::member});
    const PrivacyAudience bare =
        audienceFromNode(graph::testing::node("privacy_y", graph::NodeType::PrivacyBucket,
                                              R"({"friendSubspaces":"aa","categories":{}})"));
    EXPECT_TRUE(bare.friendSubspaces.empty());
    EXPECT_TRUE(bare.categories.empty());
}

TEST(PrivacyAudiences, NewIdsAreVersionFourUuidsAfterThePrefix) {
    const std::string id = newAudienceId();
    // Eight characters of prefix plus the 36 of a hyphenated UUID. This must be an ASSERT, because
    // the index below relies on that length.
    ASSERT_EQ(id.size(), 8u + 36u);
    EXPECT_TRUE(id.starts_with("privacy_"));
    // In the 8-4-4-4-12 layout the version digit is at offset 14: eight digits, a hyphen, four
    // digits, a hyphen.
    EXPECT_EQ(id[8 + 14], '4');
    EXPECT_EQ(id, QString::fromStdString(id).toLower().toStdString());
    EXPECT_NE(id, newAudienceId());
}

class PrivacyAudienceWrites : public history::testing::HistoryFixture {
protected:
    // The base set-up has to run first, and the system is loaded before it is made active. The
    // member starts with friendVisible true, so a write that clears it shows; the tag is a node of
    // the wrong type for bucket writes.
    void SetUp() override {
        HistoryFixture::SetUp();
        store = load(own);
        registry().setActive(own);
        store->upsertNode(graph::testing::node("m1", graph::NodeType::Member,
                                               R"({"name":"Ash","friendVisible":true})"));
        store->upsertNode(graph::testing::node("t1", graph::NodeType::Tag, R"({"name":"x"})"));
    }

    // The lookup asks the registry at call time and holds this fixture's pointer, so it must not
    // outlive the test.
    EntryLookup entries() {
        return [this](const willow::WillowAddress& a) { return registry().entryFor(a); };
    }
    // Runs a body inside writeGraph and waits for its result. T cannot be deduced from a lambda
    // through the std::function parameter, hence write<bool> at the calls. The body is captured by
    // value, so the callback owns a copy.
    template <typename T>
    std::optional<T> write(std::function<QCoro::Task<T>(systems::SyncScope)> body) {
        return runTask(history::writeGraph<T>(
            *container, [body](systems::SyncNotifier&, systems::SyncScope scope) {
                return body(std::move(scope));
            }));
    }

    const willow::WillowAddress own = address(0x10);
    systems::StoreRef store;
};

TEST_F(PrivacyAudienceWrites, AnAudienceIsStoredWithSortedCategoriesAndSavedAtOnce) {
    // Taken before the write, so saves made during set-up do not count towards the one expected
    // below.
    const size_t saves = files.saves.size();
    PrivacyAudience audience{
        "privacy_a", "Close", {PrivacyBucket::profile, PrivacyBucket::front}, {"aa"}};
    const auto written = write<bool>([this, audience](systems::SyncScope scope) {
        return writeAudienceNode(std::move(scope), entries(), audience);
    });
    ASSERT_TRUE(written.has_value());
    const std::optional<graph::GraphNode> node = store->nodeById("privacy_a");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->type, graph::NodeType::PrivacyBucket);
    // The list is stored by name in alphabetical order, though the audience above names profile
    // first.
    EXPECT_EQ(node->properties.json().at("categories"), (Json{"front", "profile"}));
    EXPECT_EQ(audienceFromNode(*node), audience);
    EXPECT_EQ(files.saves.size(), saves + 1);
}

TEST_F(PrivacyAudienceWrites, MemberBucketsSetTheListAndVisibilityAndSkipOtherNodes) {
    const auto written = write<bool>([this](systems::SyncScope scope) {
        // Three cases in one call: an existing member given no buckets, a tag, and an id with no
        // node. The last two are passed over without failing the call.
        return writeMemberBuckets(std::move(scope), entries(),
                                  {{"m1", {}}, {"t1", {"friends"}}, {"gone", {"friends"}}});
    });
    ASSERT_TRUE(written.has_value());
    const graph::Member m1 = graph::memberFromNode(*store->nodeById("m1"));
    EXPECT_EQ(m1.privacyBucketIds, std::vector<std::string>{});
    // An emptied list also turns friendVisible off; it was true in the seeded node.
    EXPECT_FALSE(m1.friendVisible);
    EXPECT_TRUE(orderedBucketsOfMember(m1).empty());  // not even "friends" any more
    EXPECT_FALSE(store->nodeById("t1")->properties.json().contains("privacyBucketIds"));
    EXPECT_FALSE(store->nodeById("gone").has_value());
}

TEST_F(PrivacyAudienceWrites, ASystemThatIsNotTheUsersOwnIsRefused) {
    const willow::WillowAddress friends = address(0x30);
    systems::StoreRef theirs =
        load(friends, history::testing::storeWith(),
             systems::SystemRegistryEntry{.kind = graph::SystemKind::RemoteSocial});
    systems::SyncNotifier& sync = notifier();
    EXPECT_THROW(
        runTask(writeAudienceNode(sync.scopeFor(friends), entries(), defaultFriendsAudience())),
        StateError);
    // Caught by hand so that the text can be compared as well as the type. Reaching ADD_FAILURE
    // means nothing was thrown.
    try {
        runTask(writeMemberBuckets(sync.scopeFor(friends), entries(), {{"m1", {}}}));
        ADD_FAILURE() << "no failure";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(),
                     "Bad state: Open an editable system of your own to change member sharing.");
    }
    EXPECT_FALSE(theirs->nodeById("friends").has_value());
}

TEST_F(PrivacyAudienceWrites, TheProviderShowsAWrittenAudienceOnceSaved) {
    // Declared before the subscription so that it is destroyed after it: the callback holds a
    // reference to this vector.
    std::vector<std::vector<std::string>> seen;
    state::Subscription subscription = container->listen(
        privacyAudiencesProvider,
        [&](const state::AsyncValue<std::vector<PrivacyAudience>>& value) {
            if (value.hasData()) seen.push_back(idsOf(value.value()));
        },
        [] {
            state::ListenOptions options;
            options.fireImmediately = true;
            return options;
        }());
    drainEvents();
    // Guards the back() calls that follow, which are undefined on an empty vector.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::vector<std::string>{"friends"});
    const auto written = write<bool>([this](systems::SyncScope scope) {
        return writeAudienceNode(std::move(scope), entries(),
                                 PrivacyAudience{"privacy_n", "New", {PrivacyBucket::member}, {}});
    });
    ASSERT_TRUE(written.has_value());
    // The new list may arrive some time after the write returns, so the test waits for a second
    // entry rather than reading at once.
    tambrel::testing::waitUntil([&] { return seen.back().size() >= 2; });
    EXPECT_EQ(seen.back(), (std::vector<std::string>{"friends", "privacy_n"}));
}

}  // namespace
}  // namespace tambrel::sharing
