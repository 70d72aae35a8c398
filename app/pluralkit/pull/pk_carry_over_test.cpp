/*
 * Checks the carry-over in growing scope, from one merged member to a whole apply. A table of
 * local records is merged with one fixed imported member; small pairs of old and new stores then
 * cover the linked records, the removed-link atoms and the avatar cache. The last suite chains
 * capture, import, linked fields, restore and finish in the order the production code needs.
 * Coroutines are driven through runTask, so the expectations look at the store after each task.
 */
#include "pluralkit/pull/pk_carry_over.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "core/net/http_client.h"
#include "graph/front_event.h"
#include "graph/graph_test_util.h"
#include "graph/provenance_atoms.h"
#include "images/remote_image_cache.h"
#include "import/import_test_support.h"
#include "import/sp_shaped_importer.h"
#include "pluralkit/pk_system_entry.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::EdgeType;
using graph::GraphNode;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

constexpr const char* kUuidA = "aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff";
constexpr const char* kUuidB = "bbbbbbbb-1111-4a2b-9c3d-aabbccddeeff";

// Expects every key of `expected` in `props` with that value; a null expectation means absent.
void expectProps(const Json& props, const Json& expected, const std::string& label) {
    // Walks the expected keys only, so extra keys in `props` go unnoticed. A case that cares about
    // an absent key has to name it with null.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (it->is_null()) {
            // Asks for the key itself, so a property stored as null does not pass as absent.
            EXPECT_FALSE(props.contains(it.key())) << label << ": " << it.key();
        } else {
            EXPECT_EQ(graph::valueOrNull(props, it.key()), *it) << label << ": " << it.key();
        }
    }
}

// A member node as the importer writes it from a PluralKit entry.
GraphNode importedA() {
    // Mixes profile values with others such as birthday, tts and pkPrivacy. The latter are outside
    // the profile list, so the tests can tell a merge of selected fields from a plain copy of the
    // import.
    return node("m_a", NodeType::Member, R"({
        "name": "Ash PK", "displayName": "", "pronouns": "she/her", "desc": "pk desc",
        "avatarUrl": "https://pk.test/new.png", "avatarUuid": "", "localAvatarPath": "",
        "color": "#FF0000", "bannerUrl": "", "webhookAvatarUrl": "", "proxyTags": [{"prefix": "a:"}],
        "archived": false, "birthday": "2000-02-02", "pkId": "aaaaa",
        "pkUuid": "aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff", "pkDesc": "", "keepProxy": true,
        "tts": true, "autoproxyEnabled": null, "pkPrivacy": {"visibility": "public"}})");
}

// The JSON stays as text here and is parsed in the test body; the name doubles as the failure
// label.
struct MergeCase {
    const char* name;
    const char* old;  // the local member's properties
    bool linked;
    PkCarryOverFlags flags;
    const char* expected;  // a subset of the result's properties
};

class MergeImportedMember : public ::testing::TestWithParam<MergeCase> {};

// The imported side is the same in each case, so a differing result comes from the local
// properties, the link or the flags.
TEST_P(MergeImportedMember, KeepsWhatIsLocalAndTakesTheIds) {
    const MergeCase& c = GetParam();
    const GraphNode result =
        mergeImportedPkMember(importedA(), node("m_a", NodeType::Member, c.old), c.linked, c.flags);
    EXPECT_EQ(result.id, "m_a");
    EXPECT_EQ(result.type, NodeType::Member);
    expectProps(result.properties.json(), J(c.expected), c.name);
}

// The values are positional: preserveLocalEdits first, then memberDetails.
constexpr PkCarryOverFlags kDetails{true, true};
constexpr PkCarryOverFlags kNoDetails{true, false};
constexpr PkCarryOverFlags kNoPreserve{false, true};

// In the "details on" case the empty pronouns become "she/her", while the filled name stays "Ash"
// and "Ash PK" is parked in pkFieldConflicts. The colour "#ff0000" against "#FF0000" is not
// parked, so a difference in case alone is no conflict. An explicit link leaves localEdits as an
// empty text instead of removing the key. A front-only link keeps "zzzzz" even when linked,
// although its edit mark plays no part. Keys expected as null, such as pkPrivacy, show that
// imported values outside the profile do not leak in.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeImportedMember,
    ::testing::Values(
        MergeCase{
            "details off: the local profile stays, only the ids change",
            R"({"name":"Ash","pronouns":"they","color":"#112233","avatarUrl":"https://l/a.png","pkId":"","pkUuid":""})",
            false, kNoDetails,
            R"({"name":"Ash","pronouns":"they","color":"#112233","avatarUrl":"https://l/a.png","pkId":"aaaaa","pkUuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff","proxyTags":null,"pkFieldConflicts":null})"},
        MergeCase{
            "details on: empty fields filled, filled ones keep theirs and park PluralKit's",
            R"({"name":"Ash","pronouns":"","color":"#ff0000"})", false, kDetails,
            R"({"name":"Ash","pronouns":"she/her","color":"#ff0000","proxyTags":[{"prefix":"a:"}],"pkFieldConflicts":{"name":"Ash PK"}})"},
        MergeCase{"a locally edited id stays with preserve on",
                  R"({"name":"Ash PK","pkId":"zzzzz","localEdits":"pkId"})", false, kDetails,
                  R"({"pkId":"zzzzz","localEdits":"pkId"})"},
        MergeCase{"the review's link overrides a locally edited id",
                  R"({"name":"Ash PK","pkId":"zzzzz","localEdits":"pkId"})", true, kDetails,
                  R"({"pkId":"aaaaa","localEdits":""})"},
        MergeCase{"preserve off: the imported id wins",
                  R"({"name":"Ash PK","pkId":"zzzzz","localEdits":"pkId"})", false, kNoPreserve,
                  R"({"pkId":"aaaaa"})"},
        MergeCase{"a front-only link keeps its id even when linked",
                  R"({"name":"Ash PK","pkId":"zzzzz","frontOnlyLink":true})", true, kDetails,
                  R"({"pkId":"zzzzz","frontOnlyLink":true})"},
        MergeCase{"another local UUID stays",
                  R"({"pkUuid":"bbbbbbbb-1111-4a2b-9c3d-aabbccddeeff"})", false, kDetails,
                  R"({"pkUuid":"bbbbbbbb-1111-4a2b-9c3d-aabbccddeeff"})"},
        MergeCase{"another local UUID gives way to the review's link",
                  R"({"pkUuid":"bbbbbbbb-1111-4a2b-9c3d-aabbccddeeff"})", true, kDetails,
                  R"({"pkUuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff"})"},
        MergeCase{"the same UUID in another spelling is the same",
                  R"({"pkUuid":" AAAAAAAA-1111-4A2B-9C3D-AABBCCDDEEFF "})", false, kDetails,
                  R"({"pkUuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff"})"},
        MergeCase{
            "values PluralKit does not profile stay local",
            R"({"desc":"mine","pkDesc":"their words","birthday":"1999-01-01","archived":true,"keepProxy":false,"tts":false,"customFields":{"f":"x"}})",
            false, kDetails,
            R"({"desc":"mine","pkDesc":"their words","birthday":"1999-01-01","archived":true,"keepProxy":false,"tts":false,"customFields":{"f":"x"},"pkPrivacy":null,"autoproxyEnabled":null})"}),
    tambrel::testing::ByCaseName());

// Both ids arrive empty, so the id fails to normalize and the UUID branch is skipped; neither may
// blank out the local value.
TEST(MergeImportedMember, AnImportedIdThatDoesNotParseLeavesTheLocalOne) {
    GraphNode imported = importedA();
    // Works on a copy of the properties, which withData then puts into a new node for the merge.
    Json props = imported.properties.copy();
    props["pkId"] = "";
    props["pkUuid"] = "";
    const GraphNode result = mergeImportedPkMember(
        imported.withData(std::move(props)),
        node("m_a", NodeType::Member,
             R"({"pkId":"aaaaa","pkUuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff"})"),
        false, kDetails);
    expectProps(result.properties.json(),
                J(R"({"pkId":"aaaaa","pkUuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff"})"), "blank");
}

// ---- Carrying the linked records --------------------------------------------------------------

struct LinkedFixture {
    // Two separate stores, as in a real pull: the carry-over reads `old` and writes `fresh`.
    fronts::StoreRef old = std::make_shared<graph::InMemoryGraphStore>();
    fronts::StoreRef fresh = std::make_shared<graph::InMemoryGraphStore>();

    // m_a is in both stores, m_here only in the old one and member_pk_new only in the fresh one,
    // which covers matched, local-only and created members. The system nodes differ in id and in
    // the spelling of pkSystemId, so a test can see which side a value came from. Neither store
    // gets an edge here, so one found later was added by the carry-over.
    LinkedFixture() {
        old->upsertNode(node("sys_old", NodeType::System,
                             R"({"username":"Our name","pkSystemId":"ABC-DE","color":"#010203"})"));
        old->upsertNode(node(
            "m_a", NodeType::Member,
            R"({"name":"Ash","pkId":"aaaaa","pkUuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff","tambrelId":"t-a"})"));
        old->upsertNode(node("m_here", NodeType::Member, R"({"name":"Only here"})"));
        fresh->upsertNode(node("sys_new", NodeType::System,
                               R"({"username":"PK name","pkSystemId":"abcde","color":"#ffffff"})"));
        fresh->upsertNode(importedA());
        fresh->upsertNode(node("member_pk_new", NodeType::Member, R"({"name":"New"})"));
    }
};

TEST(CarryOverPkLinkedFields, LocalOnlyMembersSurviveUnderTheNewSystem) {
    LinkedFixture f;
    // Only m_a is passed as matched; m_here has to come across because the fresh store lacks it.
    carryOverPkLinkedFields(*f.fresh, {"m_a"}, {}, PkLocalIndex::of(f.old), kNoDetails);
    ASSERT_TRUE(f.fresh->nodeById("m_here"));
    expectProps(f.fresh->nodeById("m_here")->properties.json(), J(R"({"name":"Only here"})"),
                "carried");
    const auto edges = f.fresh->liveEdgesFrom("sys_new", EdgeType::HasMember);
    // Exactly one edge: the fixture linked no member to the system, and rebuilding m_a adds no
    // link.
    ASSERT_EQ(edges.size(), 1u);
    // The id is put together from the prefix "edge_sys_", the system id "sys_new" and the member
    // id "m_here".
    EXPECT_EQ(edges[0].id, "edge_sys_sys_new_m_here");
    EXPECT_EQ(edges[0].to, "m_here");
    // The created member is left as imported.
    expectProps(f.fresh->nodeById("member_pk_new")->properties.json(),
                J(R"({"name":"New","pkId":null})"), "created");
}

TEST(CarryOverPkLinkedFields, MatchedMembersAndTheSystemAreRebuiltFromTheLocalRecords) {
    // Each round builds its own fixture, because the carry-over changes the fresh store and a
    // second pass would start from merged nodes.
    for (const PkCarryOverFlags flags : {kNoDetails, kDetails}) {
        LinkedFixture f;
        carryOverPkLinkedFields(*f.fresh, {"m_a"}, {}, PkLocalIndex::of(f.old), flags);
        const Json member = f.fresh->nodeById("m_a")->properties.json();
        EXPECT_EQ(member.at("name"), "Ash");
        EXPECT_EQ(member.at("tambrelId"), "t-a");
        EXPECT_FALSE(member.contains("birthday")) << "imported values beyond the profile";
        // "Ash" against "Ash PK" is a conflict only when profiles are merged, so the key's
        // presence follows the flag.
        EXPECT_EQ(member.contains("pkFieldConflicts"), flags.memberDetails);

        const auto system = f.fresh->systemNode();
        ASSERT_TRUE(system);
        // The rebuilt system keeps the imported node's id, which the edges to carried members
        // start from.
        EXPECT_EQ(system->id, "sys_new");
        const Json& s = system->properties.json();
        EXPECT_EQ(s.at("username"), "Our name");
        // The PluralKit id comes from the import with either flag set: "ABC-DE" is replaced by
        // "abcde" even when details are off, while the local name stays.
        EXPECT_EQ(s.at("pkSystemId"), "abcde");
        EXPECT_EQ(s.contains("pkFieldConflicts"), flags.memberDetails);
    }
}

// m_a is named as both matched and linked, yet an index made from no store holds no local record,
// so the loop skips it before any merge.
TEST(CarryOverPkLinkedFields, WithoutAnOldStoreNothingChanges) {
    LinkedFixture f;
    const auto before = f.fresh->liveNodes();
    carryOverPkLinkedFields(*f.fresh, {"m_a"}, {"m_a"}, PkLocalIndex::of(nullptr), kDetails);
    // The count shows that no member was added; the properties below show that m_a was not
    // rewritten.
    EXPECT_EQ(f.fresh->liveNodes().size(), before.size());
    expectProps(f.fresh->nodeById("m_a")->properties.json(),
                J(R"({"name":"Ash PK","birthday":"2000-02-02","pkFieldConflicts":null})"),
                "as imported");
}

// ---- Clean-up ---------------------------------------------------------------------------------

struct FinishFixture : importing::testing::ImporterFixture {
    // The deleter does nothing because the identity belongs to the base fixture. The base is
    // destroyed after this member, so the pointer stays valid for the fixture's life.
    std::shared_ptr<graph::DeviceIdentity> ids =
        std::shared_ptr<graph::DeviceIdentity>(&identity, [](graph::DeviceIdentity*) {});
    // Must stay declared after `ids`, since members are initialized in declaration order and this
    // one copies it. The null cache means there are no pictures to forget.
    PkApplyServices services{ids, &clock, nullptr};
};

TEST(RecordRemovedStructuralEdges, OnlyLinksThatWentAwayAreRecorded) {
    FinishFixture f;
    auto old = std::make_shared<graph::InMemoryGraphStore>();
    // The node kind plays no part in comparing edges, so even the tag end is a plain member here.
    for (const char* id : {"s", "m1", "m2", "t1"}) old->upsertNode(node(id, NodeType::Member));
    old->upsertEdge(edge("e_kept", "s", "m1", EdgeType::HasMember));
    old->upsertEdge(edge("e_gone", "s", "m2", EdgeType::HasMember));
    old->upsertEdge(edge("e_tag", "m1", "t1", EdgeType::TaggedWith));
    old->upsertEdge(edge("e_group", "m1", "t1", EdgeType::InGroup));  // not structural
    // m2 is missing from the new store, so its link to s cannot survive; the tag link goes away
    // although both of its ends are still there.
    for (const char* id : {"s", "m1", "t1"}) f.store->upsertNode(node(id, NodeType::Member));
    // The same link under another id counts as kept.
    f.store->upsertEdge(edge("other_id", "s", "m1", EdgeType::HasMember));

    const std::vector<graph::GraphEdge> before = structuralEdges(old->liveEdges());
    // Four edges go in and the InGroup one is filtered out.
    EXPECT_EQ(before.size(), 3u);
    // Of the three old links only s to m1 is live again, which leaves two to record.
    EXPECT_EQ(runTask(recordRemovedStructuralEdges(f.store, before, f.services)), 2);
    std::vector<graph::EdgeAtom> atoms;
    for (const GraphNode& n : f.store->nodesOfType(NodeType::EdgeAtom)) {
        atoms.push_back(graph::readEdgeAtomNode(n));
    }
    ASSERT_EQ(atoms.size(), 2u);
    // Collected as a set, so the check does not depend on the order in which the store returns the
    // atoms.
    std::set<std::string> ends;
    for (const graph::EdgeAtom& a : atoms) {
        EXPECT_FALSE(a.present);
        EXPECT_EQ(a.provenance, graph::AtomProvenance::PkApi);
        // No source revision was passed, so the clock's time is used.
        EXPECT_EQ(a.sourceRev, f.clock.nowMs());
        ends.insert(a.edgeType + ":" + a.fromNodeId + ">" + a.toNodeId);
    }
    EXPECT_EQ(ends, (std::set<std::string>{"hasMember:s>m2", "taggedWith:m1>t1"}));

    // With no old links there is nothing to compare, and the call returns before it creates a
    // recorder.
    EXPECT_EQ(runTask(recordRemovedStructuralEdges(f.store, {}, f.services)), 0);
}

TEST(ForgetChangedAvatarImages, ForgetsOnlyThePicturesWhoseUrlChanged) {
    QTemporaryDir dir;
    importing::testing::ImporterFixture f;
    // The temporary directory keeps the saved pictures apart from real ones and is removed with
    // `dir` at the end of the test.
    auto cache = std::make_shared<images::RemoteImageCache>(dir.path(), f.clock,
                                                            std::make_unique<PlatformHttpClient>());
    const std::string changed = "https://pk.test/old.png";
    const std::string same = "https://pk.test/same.png";
    const std::string system = "https://pk.test/system.png";
    for (const std::string& url : {changed, same, system}) {
        // Written straight into the cache's store, so no download is needed to have three saved
        // pictures.
        runTask(cache->store().write(url, "bytes", Json::object()));
    }
    auto old = std::make_shared<graph::InMemoryGraphStore>();
    old->upsertNode(node("m1", NodeType::Member, R"({"avatarUrl":"https://pk.test/old.png"})"));
    old->upsertNode(node("m2", NodeType::Member, R"({"avatarUrl":"https://pk.test/same.png"})"));
    old->upsertNode(node("s", NodeType::System, R"({"avatarUrl":"https://pk.test/system.png"})"));
    old->upsertNode(node("m3", NodeType::Member, R"({"avatarUrl":""})"));
    // Four nodes but three entries: m3's empty address is not collected.
    EXPECT_EQ(collectAvatarUrls(*old).size(), 3u);

    f.store->upsertNode(node("m1", NodeType::Member, R"({"avatarUrl":"https://pk.test/new.png"})"));
    f.store->upsertNode(
        node("m2", NodeType::Member, R"({"avatarUrl":"https://pk.test/same.png"})"));
    // The system now has no avatarUrl at all, which stands for a removed picture as opposed to a
    // replaced one.
    f.store->upsertNode(node("s", NodeType::System, R"({})"));
    // The old addresses are collected before the call and compared with what the new store holds:
    // old.png became new.png, same.png is unchanged and system.png has no successor.
    runTask(forgetChangedAvatarImages(collectAvatarUrls(*old), f.store, cache, true));
    EXPECT_FALSE(cache->savedFile(changed));
    EXPECT_TRUE(cache->savedFile(same));
    EXPECT_FALSE(cache->savedFile(system)) << "a removed avatar counts as changed";
}

// ---- A whole apply ------------------------------------------------------------------------------

// The old store of a system linked to PluralKit: a linked member with a tag, a journal entry, a
// custom field, an archived flag, a live front and a deleted member; a member only this device
// knows.
fronts::StoreRef linkedSystem() {
    auto old = std::make_shared<graph::InMemoryGraphStore>();
    old->upsertNode(node("sys", NodeType::System, R"({"username":"Ours","pkSystemId":"abcde"})"));
    old->upsertNode(node(
        "m_a", NodeType::Member,
        R"({"name":"Ash","pkId":"aaaaa","pkUuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff","tambrelId":"t-a","archived":true,"customFields":{"cf1":"tea"},"avatarUrl":"https://pk.test/old.png"})"));
    old->upsertNode(node("m_here", NodeType::Member, R"({"name":"Only here","tambrelId":"t-h"})"));
    old->upsertNode(node("m_gone", NodeType::Member, R"({"name":"Deleted"})"));
    // Created first and then deleted, so that the store holds a tombstone for the carry-over to
    // bring across; a node that was never there would leave nothing to check.
    old->deleteNode("m_gone");
    old->upsertNode(node("tag1", NodeType::Tag, R"({"label":"friends"})"));
    old->upsertNode(node("cf1", NodeType::CustomField, R"({"name":"Drink"})"));
    old->upsertNode(node("j1", NodeType::JournalEntry, R"({"title":"Day"})"));
    // Only m_a and m_here are linked. The deleted member has no edge, so its deletion cannot show
    // up later as a removed link.
    old->upsertEdge(edge("edge_sys_sys_m_a", "sys", "m_a", EdgeType::HasMember));
    old->upsertEdge(edge("edge_sys_sys_m_here", "sys", "m_here", EdgeType::HasMember));
    old->upsertEdge(edge("tag_m_here", "m_here", "tag1", EdgeType::TaggedWith));
    old->upsertEdge(edge("tag_m_a", "m_a", "tag1", EdgeType::TaggedWith));
    graph::FrontEvent live;
    live.id = "fe_live";
    live.memberIds = {"m_a"};
    // Starts before the switch that the apply test imports, so the local front is the older of the
    // two.
    live.start = graph::Instant(std::chrono::milliseconds(1'699'000'000'000));
    // Live and without an end, so the test can tell a front that was ended by the apply from one
    // carried over unchanged.
    live.isLive = true;
    old->upsertNode(graph::frontEventToNode(live));
    return old;
}

struct ApplyCase {
    const char* name;
    bool currentFront;
};

class WholeApply : public ::testing::TestWithParam<ApplyCase> {};

// Follows m_a, which is paired with a PluralKit member, m_here, which PluralKit does not know, and
// Birch, who is new, through one complete apply.
TEST_P(WholeApply, LocalDataSurvivesTheRebuild) {
    const bool currentFront = GetParam().currentFront;
    FinishFixture f;
    const fronts::StoreRef old = linkedSystem();
    // One index serves the pairing, the system entry and the linked fields, so all three see the
    // same local state.
    const PkLocalIndex index = PkLocalIndex::of(old);

    const PkSystem system = PkSystem::fromJson(
        J(R"({"id":"abcde","uuid":"5e5e5e5e-1111-4a2b-9c3d-aabbccddeeff","name":"PK"})"));
    const std::vector<PkMember> members = {
        PkMember::fromJson(J(
            R"({"id":"aaaaa","uuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff","name":"Ash PK","avatar_url":"https://pk.test/new.png"})")),
        PkMember::fromJson(
            J(R"({"id":"bbbbb","uuid":"bbbbbbbb-1111-4a2b-9c3d-aabbccddeeff","name":"Birch"})")),
    };
    // The entry with id "aaaaa" pairs with the local m_a, while "bbbbb" matches nobody and becomes
    // a new member.
    const PkMemberImport imported = pkMemberImportEntries(members, {}, false, index.members);
    // Only the new member fronts in PluralKit, so m_a's live front can come from the local history
    // alone.
    PkSwitch sw = PkSwitch::fromJson(
        J(R"({"id":"sw1","timestamp":"2024-01-01T10:00:00Z","members":["bbbbb"]})"));
    const auto fronting = pkCurrentFrontMemberIds(sw, imported.references, currentFront);
    Json document = Json::object();
    document["users"] = Json::array({pkSystemUserEntry(system, index.systemNode, "abcde", false)});
    document["members"] = imported.entries;
    document["frontHistory"] =
        pkSwitchesToFrontHistory({sw}, imported.references, fronting, currentFront);

    fronts::LocalDataCarryOverPlan plan(defaultCarryOverSteps(currentFront, f.clock.nowMs()));
    // Captured before the import, as the steps hold the local data until restoreInto writes it
    // into the new store.
    runTask(plan.capture(old));
    // Also taken up front, as a copied list that finishPkApply later compares with the links of
    // the finished store.
    const std::vector<graph::GraphEdge> edges = structuralEdges(old->liveEdges());
    importing::SpShapedImporter importer(f.store, f.identity, f.clock);
    importing::SpImportOptions options;
    options.source = graph::AtomProvenance::PkApi;
    options.intoExistingSystem = true;
    options.skipDefaultTags = true;
    (void)runTask(importer.importSpShapedDocument(document, options));
    // Comes before the restore, so the local-only member and its link to the system are already in
    // place when the tags and groups come back.
    carryOverPkLinkedFields(*f.store, imported.matchedIds, imported.linkedIds, index, kNoDetails);
    runTask(plan.restoreInto(f.store, std::nullopt));
    // Last, because a tag or member link that was not restored yet would be recorded as removed.
    runTask(finishPkApply(f.store, old, edges, f.services));

    const fronts::StoreRef& s = f.store;
    const Json a = s->nodeById("m_a")->properties.json();
    // Details are off, so the imported "Ash PK" is not merged and the local name stays.
    EXPECT_EQ(a.at("name"), "Ash");
    EXPECT_EQ(a.at("archived"), true);
    EXPECT_EQ(a.at("customFields"), J(R"({"cf1":"tea"})"));
    EXPECT_TRUE(s->nodeById("m_here"));
    // The new member's id is "member_pk_" followed by its PluralKit UUID.
    EXPECT_TRUE(s->nodeById("member_pk_bbbbbbbb-1111-4a2b-9c3d-aabbccddeeff"));
    EXPECT_FALSE(
        importing::textOr(
            s->nodeById("member_pk_bbbbbbbb-1111-4a2b-9c3d-aabbccddeeff")->properties.json(),
            "tambrelId")
            .empty())
        << "identity ids are backfilled";
    // The deletion itself has to survive the rebuild, not just the node's absence.
    EXPECT_TRUE(s->isNodeTombstoned("m_gone"));
    EXPECT_TRUE(s->nodeById("tag1"));
    EXPECT_TRUE(s->nodeById("cf1"));
    EXPECT_TRUE(s->nodeById("j1"));
    std::set<std::string> tagged;
    for (const auto& e : s->liveEdgesTo("tag1", EdgeType::TaggedWith)) tagged.insert(e.from);
    // Covers both ways a member gets into the new store: m_a was rebuilt over its import and
    // m_here was carried over.
    EXPECT_EQ(tagged, (std::set<std::string>{"m_a", "m_here"}));
    // Three links: the paired m_a, the local m_here and the newly created Birch.
    EXPECT_EQ(s->liveEdgesFrom("sys", EdgeType::HasMember).size(), 3u);
    // The local front that ran stays in the history: still live without PluralKit's current
    // front, ended at the apply with it.
    const auto ran = s->nodeById("fe_live");
    // An assertion that stops the test, because the event is read from this node right after.
    ASSERT_TRUE(ran.has_value()) << GetParam().name;
    const graph::FrontEvent event = graph::frontEventFromNode(*ran);
    EXPECT_EQ(event.isLive, !currentFront) << GetParam().name;
    EXPECT_EQ(event.end.has_value(), currentFront) << GetParam().name;
    // The expectation above does not stop the test, so the end is checked again before it is read.
    if (currentFront && event.end) {
        EXPECT_EQ(graph::epochMsOf(*event.end), f.clock.nowMs());
    }
    // Atoms may exist for links that are present; one marked absent would mean that the carry-over
    // lost a link or that the comparison ran too early.
    for (const GraphNode& n : s->nodesOfType(NodeType::EdgeAtom)) {
        EXPECT_TRUE(graph::readEdgeAtomNode(n).present) << "no structural link went away: " << n.id;
    }
}

// The two cases cover both branches of defaultCarryOverSteps: the local front ends at the clock's
// time in the first and stays live in the second.
INSTANTIATE_TEST_SUITE_P(Cases, WholeApply,
                         ::testing::Values(ApplyCase{"current front from PluralKit", true},
                                           ApplyCase{"local live front kept", false}),
                         tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::pluralkit
