/*
 * Checks how a seed colour becomes a generated system, from the pure colour functions up to the
 * finished background import. The first tests compare theme, accent, tag key and address results
 * with worked values. The fixture then builds a container over in-memory preferences, key storage
 * and recorded file operations, and its tests create whole systems through it. Creation returns
 * with only the first batch of members stored, so those tests either check that early state or
 * turn the event loop until the writer has finished. Every fixture test ends by waiting for the
 * writers before the container is destroyed.
 */
#include "devmode/create_from_color.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <set>

#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "devmode/generated_system_registration.h"
#include "devmode/synth/seed_code.h"
#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"
#include "graph/willow_keystore_interface.h"
#include "keys/willow_keystore.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "willow/mc_capability.h"

namespace tambrel::devmode {
namespace {

using graph::NodeType;
using synth::GenerationTheme;
using tambrel::testing::runTask;

// Packs an opaque colour, so rgb(0x39, 0xC5, 0xBB) is 0xFF39C5BB. Each part must lie in 0 to 255,
// because nothing is masked and a larger value would spill into the channel above it.
constexpr graph::Argb rgb(int r, int g, int b) {
    return 0xFF000000u | (graph::Argb(r) << 16) | (graph::Argb(g) << 8) | graph::Argb(b);
}

// The table walks both sides of each limit, so a changed comparison sign or a shifted bound fails
// a named case.
TEST(ThemeInference, FollowsSaturationAndHue) {
    struct Case {
        const char* name;
        graph::Argb colour;
        GenerationTheme expected;
    };
    // Hue by hand: for rgb(0, 200, 100) green is the largest part, so it is 60 * (2 + 100/200) =
    // 150, just inside the range, while blue 97 gives 149.1. For rgb(150, 0, 100) red is largest
    // and the hue is 60 * (6 - 100/150) = 320, just outside, while blue 102 gives 319.2. The grey
    // has saturation 61/204 = 0.30, so its hue of 180 does not count.
    const Case cases[] = {
        {"initial teal", rgb(0x39, 0xC5, 0xBB), GenerationTheme::VocaloidFields},
        {"grey with a cyan hue", rgb(143, 204, 204), GenerationTheme::GensokyoForge},
        {"hue 150", rgb(0, 200, 100), GenerationTheme::VocaloidFields},
        {"hue 149", rgb(0, 200, 97), GenerationTheme::GensokyoForge},
        {"hue 319", rgb(150, 0, 102), GenerationTheme::VocaloidFields},
        {"hue 320", rgb(150, 0, 100), GenerationTheme::GensokyoForge},
        {"red", rgb(255, 0, 0), GenerationTheme::GensokyoForge},
        {"black", rgb(0, 0, 0), GenerationTheme::GensokyoForge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ThemeInference inferred = inferThemeFromColor(c.colour);
        EXPECT_EQ(inferred.theme, c.expected);
        // This only ties the accent to the clamp for the expected theme; the clamp's own numbers
        // are checked in the next test.
        EXPECT_EQ(inferred.accent, clampAccentForTheme(c.colour, c.expected));
    }
}

// Parts are rounded to the nearest integer. For pure red, value 0.8 gives 0.8 * 255 = 204 for the
// largest part, and saturation 0.85 leaves 204 * 0.15 = 30.6, so 31, for the other two.
TEST(ThemeInference, AccentIsClampedIntoTheThemesRanges) {
    struct Case {
        graph::Argb in;
        GenerationTheme theme;
        graph::Argb expected;
    };
    // Worked by hand: saturation and value clamped, hue kept.
    const Case cases[] = {
        // #39C5BB: s 0.71, v 0.77 -> vocaloid s 0.75, v 0.65.
        {rgb(0x39, 0xC5, 0xBB), GenerationTheme::VocaloidFields, rgb(0x29, 0xA6, 0x9D)},
        // Pure red: s 1, v 1 -> forge s 0.85, v 0.8.
        {rgb(255, 0, 0), GenerationTheme::GensokyoForge, rgb(204, 31, 31)},
        // Near black blue: v 0.157 -> orchard v 0.45, s stays 0.875.
        {rgb(10, 5, 40), GenerationTheme::Orchard, rgb(29, 14, 115)},
        // A colour already inside the range is kept.
        {rgb(0x33, 0x99, 0x66), GenerationTheme::GensokyoForge, rgb(0x33, 0x99, 0x66)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clampAccentForTheme(c.in, c.theme), c.expected) << std::hex << c.in;
}

// The key is made byte by byte: the last entry is one letter but two bytes in UTF-8, so it gives
// two underscores. An empty text stays empty.
TEST(CreateFromColor, TagKeysAndCommunalAddresses) {
    const std::pair<const char*, const char*> keys[] = {{"human village", "human_village"},
                                                        {"Court Card", "court_card"},
                                                        {"lo-fi", "lo_fi"},
                                                        {"x9", "x9"},
                                                        {"", ""},
                                                        {"é", "__"}};
    for (const auto& [in, out] : keys) EXPECT_EQ(sanitizeTagKey(in), out) << in;

    // Each address is new, communal, and its key blob is kept, so the system can be saved.
    MemorySecureStorage storage;
    auto keystore = std::make_shared<keys::WillowKeystore>(storage);
    state::Container container({graph::willowKeystoreOverride(keystore)});
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const willow::WillowAddress a = runTask(newGeneratedSystemAddress(container));
        EXPECT_TRUE(willow::isCommunalAddress(a));
        EXPECT_TRUE(a.key().ends_with(":c"));
        // The insert reports false for a key already in the set, so a repeated address fails here.
        EXPECT_TRUE(seen.insert(a.key()).second);
        EXPECT_EQ(runTask(keystore->keyBlob(a)).size(), keys::kKeyBlobSize);
    }
    // Without a keystore nothing is made.
    state::Container bare;
    EXPECT_THROW((void)runTask(newGeneratedSystemAddress(bare)), graph::WillowKeystoreException);
}

class CreateFromColorTest : public ::testing::Test {
protected:
    // The preferences are opened first because prefs.get() is evaluated while the container's
    // overrides are being built.
    void SetUp() override {
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(keystore),
            systems::graphFileOpsProvider.overrideWithValue(files.ops())});
    }
    void TearDown() override {
        // The background writer holds the container; let it end before the container goes.
        waitFor([&] { return idle(); });
        container.reset();
        prefs.flush();
    }

    systems::SystemRegistry& registry() {
        return *container->read(systems::systemRegistryProvider);
    }

    bool idle() { return memberWritersRunning(*container) == 0; }

    // Turns the event loop in slices of at most 50 ms until the condition holds or 60 seconds have
    // passed. The background writer advances only on event loop turns, so a plain sleep would
    // never see it finish. The condition is tested once more at the end, and a failure there
    // leaves this helper but not the calling test.
    static void waitFor(const std::function<bool()>& done) {
        QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(done());
    }

    // Without an override the theme is inferred from the colour. A refused creation is recorded as
    // a failure and gives an empty address, since a function that returns a value cannot use the
    // ASSERT macros.
    willow::WillowAddress create(graph::Argb colour, std::optional<GenerationTheme> theme = {}) {
        auto address = runTask(createFromSeedColor(*container, colour, theme));
        EXPECT_TRUE(address);
        return address.value_or(willow::WillowAddress{});
    }

    // Holds what the seed and theme alone should decide. Ids and addresses are left out, because
    // they differ between two creations from the same colour.
    struct Snapshot {
        std::string phrase, code;
        std::vector<std::string> tags;
        std::vector<std::string> memberNames;
    };
    // The store must already hold its system node, which is dereferenced unchecked. Tags and
    // members keep the order in which the store lists them, so comparing two snapshots also
    // compares that order. A missing property reads as an empty text.
    static Snapshot snapshotOf(const graph::InMemoryGraphStore& store) {
        Snapshot s;
        const auto system = systems::systemNodeOf(store);
        s.phrase = system->properties.json().value("cutePhrase", "");
        s.code = system->properties.json().value("seedFullCode", "");
        for (const auto& t : store.nodesOfType(graph::NodeType::Tag))
            s.tags.push_back(t.properties.json().value("name", ""));
        for (const auto& m : store.nodesOfType(graph::NodeType::Member))
            s.memberNames.push_back(m.properties.json().value("name", "") + "|" +
                                    m.properties.json().value("desc", ""));
        return s;
    }

    tambrel::testing::MemoryPreferences prefs;
    systems::testing::RecordingFiles files;
    MemorySecureStorage secure;
    // The initialiser uses the storage declared above it, so the order of these two fields
    // matters.
    std::shared_ptr<keys::WillowKeystore> keystore = std::make_shared<keys::WillowKeystore>(secure);
    std::unique_ptr<state::Container> container;
};

TEST_F(CreateFromColorTest, FirstBatchBeforeReturnThenTheRestInTheBackground) {
    const willow::WillowAddress address = create(rgb(0x39, 0xC5, 0xBB));
    EXPECT_TRUE(willow::isCommunalAddress(address));
    EXPECT_EQ(registry().activeAddress(), address);
    systems::StoreRef store = registry().storeFor(address);
    ASSERT_TRUE(store);
    // Only the first batch of 256 is in at this point; the other 7936 members come through the
    // event loop.
    EXPECT_EQ(systems::liveMemberCount(*store), 256);
    auto entry = registry().entryFor(address);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->memberCount, 256);
    EXPECT_EQ(entry->kind, graph::SystemKind::VocaloidGen);
    EXPECT_EQ(entry->mode, graph::SystemMode::Collectathon);
    EXPECT_FALSE(entry->cutePhrase.value_or("").empty());
    EXPECT_EQ(entry->name, *entry->cutePhrase);

    const auto system = systems::systemNodeOf(*store);
    ASSERT_TRUE(system);
    const Json& props = system->properties.json();
    EXPECT_EQ(props.at("kind"), "vocaloidGen");
    EXPECT_EQ(props.at("mode"), "collectathon");
    // The node carries the clamped accent, not the seed: #39C5BB becomes #29a69d, as worked out in
    // the accent test.
    EXPECT_EQ(props.at("color"), "#29a69d");
    const auto code = synth::SeedCode::parse(props.at("seedFullCode").get<std::string>());
    ASSERT_TRUE(code);
    // The code keeps the 24 colour bits only, without the 0xFF alpha that rgb() adds.
    EXPECT_EQ(code->seed, 0x39C5BB);
    EXPECT_EQ(code->count, 8192u);
    EXPECT_EQ(code->theme(), GenerationTheme::VocaloidFields);

    // A member is wired to the system and its tags.
    const auto tags = store->nodesOfType(graph::NodeType::Tag);
    EXPECT_GE(tags.size(), 12u);
    const auto members = store->nodesOfType(graph::NodeType::Member);
    // A member id is the system id, the seed as eight hex digits and the member's index as four.
    // Indices start at 0, so the last of 8192 members is 1fff.
    const std::string firstId = system->id + "-0039c5bb-0000";
    ASSERT_TRUE(store->nodeById(firstId));
    EXPECT_FALSE(store->nodeById(firstId)->properties.json().contains("tagSlugs"));
    EXPECT_TRUE(store->findEdge("edge_sys_" + system->id + "_" + firstId));
    // Each tag in the store is probed by the edge id it would have; a member carries one to three
    // tags.
    int tagEdges = 0;
    for (const auto& t : tags)
        if (store->findEdge("edge_tag_" + firstId + "_" + t.id)) ++tagEdges;
    EXPECT_GE(tagEdges, 1);
    EXPECT_LE(tagEdges, 3);

    // Both conditions are needed, because the save comes after the last batch and the count alone
    // could be reached before it.
    waitFor(
        [&] { return registry().entryFor(address)->memberCount == 8192 && !files.saves.empty(); });
    EXPECT_EQ(systems::liveMemberCount(*store), 8192);
    EXPECT_TRUE(store->nodeById(system->id + "-0039c5bb-1fff"));
    EXPECT_EQ(files.saves.back().address, address);
    // The provenance atoms of every batch are held as their text, and read as what they say.
    const graph::StoreRecords records = store->records();
    for (const NodeType type : {NodeType::FieldAtom, NodeType::EdgeAtom}) {
        const std::vector<uint32_t> atoms = store->nodeIndicesOfType(type);
        EXPECT_FALSE(atoms.empty());
        size_t decoded = 0;
        // This count is taken before the test itself reads any property of an atom.
        for (const uint32_t i : atoms) decoded += records.node(i).properties.isDecoded() ? 1 : 0;
        EXPECT_EQ(decoded, 0u);
    }
    const std::vector<uint32_t> fieldAtoms = store->nodeIndicesOfType(NodeType::FieldAtom);
    ASSERT_FALSE(fieldAtoms.empty());
    // The last field atom must name a node that really exists in the store.
    EXPECT_TRUE(store->findNode(
        records.node(fieldAtoms.back()).properties.at("targetNodeId").get<std::string>()));
    // The key blob the graph file is sealed with is the device's.
    EXPECT_TRUE(runTask(keystore->hasKeyMaterial(address)));
}

TEST_F(CreateFromColorTest, SameColourAndThemeGiveTheSameSystemUnderNewIds) {
    // This colour has hue 270 and saturation 0.67, so inference would choose vocaloidFields. The
    // PpGen kind checked at the end therefore shows that the override was used.
    const graph::Argb colour = rgb(0x88, 0x44, 0xcc);
    const auto a = create(colour, GenerationTheme::Orchard);
    const auto b = create(colour, GenerationTheme::Orchard);
    ASSERT_NE(a, b);
    const Snapshot first = snapshotOf(*registry().storeFor(a));
    const Snapshot second = snapshotOf(*registry().storeFor(b));
    EXPECT_EQ(first.phrase, second.phrase);
    EXPECT_EQ(first.code, second.code);
    EXPECT_EQ(first.tags, second.tags);
    EXPECT_EQ(first.memberNames, second.memberNames);
    const auto sa = systems::systemNodeOf(*registry().storeFor(a));
    const auto sb = systems::systemNodeOf(*registry().storeFor(b));
    EXPECT_NE(sa->id, sb->id);
    EXPECT_NE(sa->properties.json().at("tambrelSystemId"),
              sb->properties.json().at("tambrelSystemId"));
    EXPECT_EQ(registry().entryFor(b)->kind, graph::SystemKind::PpGen);
}

TEST_F(CreateFromColorTest, BackgroundBatchesStopWhenTheStoreIsReplaced) {
    const auto address = create(rgb(0xff, 0x8b, 0x3d));
    systems::StoreRef generated = registry().storeFor(address);
    auto other = std::make_shared<graph::InMemoryGraphStore>();
    // The address and entry stay the same and only the store object changes, so the writer has to
    // compare the store itself and not merely look up the address.
    registry().replaceStore(address, other, *registry().entryFor(address));
    // The writer ends at its next turn; nothing more reached either store, nothing was saved.
    waitFor([&] { return idle(); });
    // The old store may gain at most one more batch after its first: 256 + 256 = 512.
    EXPECT_LE(systems::liveMemberCount(*generated), 512);
    EXPECT_EQ(systems::liveMemberCount(*other), 0);
    EXPECT_TRUE(files.saves.empty());
}

}  // namespace
TEST_F(CreateFromColorTest, WritersAreCountedPerContainer) {
    (void)create(rgb(0xff, 0x8b, 0x3d));
    // Creation has returned, but its writer still has batches left and is counted until it ends.
    ASSERT_EQ(memberWritersRunning(*container), 1);
    // Another container in the same process has made nothing and sees no writer.
    state::Container other;
    EXPECT_EQ(memberWritersRunning(other), 0);
    waitFor([&] { return idle(); });
    EXPECT_EQ(memberWritersRunning(*container), 0);
}

}  // namespace tambrel::devmode
