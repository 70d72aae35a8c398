#include "devmode/generated_system_registration.h"

#include <gtest/gtest.h>

#include "devmode/synth/synth_engine.h"
#include "graph/store_records.h"
#include "graph/system_kind.h"
#include "history/edit_gate.h"
#include "import/import_apply_test_support.h"
#include "import/import_document.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"

namespace tambrel::devmode {
namespace {

using tambrel::testing::runTask;

Json generatedDocument(int members) {
    synth::SynthesiserOptions options;
    options.memberCount = members;
    options.frontCap = 50;
    options.journalCount = 5;
    synth::SynthesiserEngine engine(options);
    tambrel::testing::FakeClock clock;
    return engine.generate(clock, {}).document;
}

class Registration : public importing::testing::ImportApplyFixture {
protected:
    std::optional<willow::WillowAddress> registerDocument(Json document, graph::SystemKind kind) {
        return runTask(registerSynthesisedSystem(
            *container, std::move(document),
            {"Amber Quiet Lantern Moss", kind, "abcdefghijklmnopqrstuvwxyz23456"}));
    }
    int64_t graphVersion() { return container->read(systems::graphVersionProvider); }
};

TEST_F(Registration, AGeneratedSystemBecomesTheActiveReadOnlyCollection) {
    const int64_t before = graphVersion();
    const auto address = registerDocument(generatedDocument(12), graph::SystemKind::VocaloidGen);
    ASSERT_TRUE(address.has_value());
    EXPECT_FALSE(address->isOwned());
    EXPECT_EQ(registry().activeAddress(), address);
    EXPECT_EQ(graphVersion(), before + 1);
    // Saved as it was registered: it is still there after a restart.
    ASSERT_FALSE(files.saves.empty());
    EXPECT_EQ(files.saves.back().store, registry().storeFor(*address).get());

    const systems::StoreRef store = registry().storeFor(*address);
    ASSERT_TRUE(store);
    EXPECT_EQ(systems::liveMemberCount(*store), 12);
    const Json props = store->systemNode()->properties.json();
    EXPECT_EQ(props.value("kind", ""), "vocaloidGen");
    EXPECT_EQ(props.value("mode", ""), "collectathon");
    EXPECT_EQ(props.value("cutePhrase", ""), "Amber Quiet Lantern Moss");
    EXPECT_EQ(props.value("seedFullCode", ""), "abcdefghijklmnopqrstuvwxyz23456");
    // Its provenance atoms are held as their text after the save, and read as what they say.
    const std::vector<uint32_t> atoms = store->nodeIndicesOfType(graph::NodeType::FieldAtom);
    ASSERT_FALSE(atoms.empty());
    const graph::StoreRecords records = store->records();
    for (const uint32_t i : atoms) {
        EXPECT_FALSE(records.node(i).properties.isDecoded()) << records.node(i).id;
    }
    const graph::GraphNode& atom = records.node(atoms.front());
    EXPECT_TRUE(store->findNode(atom.properties.at("targetNodeId").get<std::string>()));
    // The journal entries became spaces.
    EXPECT_TRUE(store->nodesOfType(graph::NodeType::JournalEntry).empty() ||
                store->nodesOfType(graph::NodeType::JournalEntry).front().isTombstoned());

    const auto entry = registry().entryFor(*address);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Amber Quiet Lantern Moss");
    EXPECT_EQ(entry->cutePhrase, "Amber Quiet Lantern Moss");
    EXPECT_EQ(entry->mode, graph::SystemMode::Collectathon);
    EXPECT_EQ(entry->kind, graph::SystemKind::VocaloidGen);
    // The next start builds the entry from the saved graph: the name is the same there.
    const systems::SystemRegistryEntry restarted =
        systems::buildSystemRegistryEntry(*address, *store, std::nullopt);
    EXPECT_EQ(restarted.name, "Amber Quiet Lantern Moss");
    EXPECT_EQ(restarted.cutePhrase, "Amber Quiet Lantern Moss");
}

TEST_F(Registration, TheSaveFindsTheAtomsHeldAsTextAlready) {
    // The save holds every payload at once: the atoms' trees must be gone by then.
    files.hold = true;
    auto registering =
        registerSynthesisedSystem(*container, generatedDocument(6),
                                  {"Amber Quiet Lantern Moss", graph::SystemKind::VocaloidGen,
                                   "abcdefghijklmnopqrstuvwxyz2"});
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !files.gates.empty(); }));
    ASSERT_TRUE(registry().activeAddress().has_value());
    const systems::StoreRef store = registry().storeFor(*registry().activeAddress());
    ASSERT_TRUE(store);
    const graph::StoreRecords records = store->records();
    size_t atoms = 0;
    size_t decoded = 0;
    for (const graph::NodeType type : {graph::NodeType::FieldAtom, graph::NodeType::EdgeAtom}) {
        for (const uint32_t i : store->nodeIndicesOfType(type)) {
            ++atoms;
            if (records.node(i).properties.isDecoded()) ++decoded;
        }
    }
    EXPECT_GT(atoms, 0u);
    EXPECT_EQ(decoded, 0u);
    files.releaseAll();
    EXPECT_TRUE(runTask(std::move(registering)).has_value());
}

TEST_F(Registration, ADocumentWithoutASystemNodeStillCarriesTheLabelInTheRegistry) {
    Json document = generatedDocument(3);
    document.erase("system");
    const auto address = registerDocument(std::move(document), graph::SystemKind::PpGen);
    ASSERT_TRUE(address.has_value());
    const systems::StoreRef store = registry().storeFor(*address);
    if (const auto node = store->systemNode()) {
        EXPECT_FALSE(node->properties.json().contains("seedFullCode"));
    }
    const auto entry = registry().entryFor(*address);
    EXPECT_EQ(entry->name, "Amber Quiet Lantern Moss");
    EXPECT_EQ(entry->kind, graph::SystemKind::PpGen);
    EXPECT_EQ(entry->mode, graph::SystemMode::Collectathon);
}

TEST_F(Registration, TheSameSystemTwiceIsRefusedAndDocumentsOfOtherKindsFail) {
    Json document = generatedDocument(4);
    // A system with an identity of its own: the second copy would share it.
    document["system"]["pkSystemId"] = "abcde";
    ASSERT_TRUE(registerDocument(document, graph::SystemKind::TouhouGen).has_value());
    const auto active = registry().activeAddress();
    EXPECT_EQ(registerDocument(document, graph::SystemKind::TouhouGen), std::nullopt);
    EXPECT_EQ(registry().activeAddress(), active);

    const size_t systems = registry().stores().size();
    EXPECT_THROW(registerDocument(importing::testing::spExport(), graph::SystemKind::TouhouGen),
                 importing::UnrecognisedExportError);
    EXPECT_EQ(registry().stores().size(), systems);
}

}  // namespace
}  // namespace tambrel::devmode
