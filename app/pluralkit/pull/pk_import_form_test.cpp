/*
 * Checks the pairing of pulled members with local ones, the fields of the resulting entries, and
 * the conversion of switches to front history and current fronters. The pairing cases run one
 * pulled member at a time against the same small set of local members, with the decision varied.
 * The remaining tests build their inputs by hand, and compare whole JSON texts where key order and
 * exact values matter.
 */
#include "pluralkit/pull/pk_import_form.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"

namespace tambrel::pluralkit {
namespace {

using graph::testing::J;
using Action = PkMemberResolutionAction;

constexpr const char* kUuidA = "aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff";
constexpr const char* kUuidB = "bbbbbbbb-1111-4a2b-9c3d-aabbccddeeff";
constexpr const char* kUuidC = "cccccccc-1111-4a2b-9c3d-aabbccddeeff";

// Goes through fromJson so the short id is parsed as it would be from a pull. Fields not given
// here stay absent, which is what the default values of the entries are tested with.
PkMember pk(const char* id, const char* uuid, const char* name) {
    return PkMember::fromJson(Json{{"id", id}, {"uuid", uuid}, {"name", name}});
}

graph::GraphNode localMember(const char* id, const char* props) {
    return graph::GraphNode(id, graph::NodeType::Member, J(props));
}

// Local members: one carrying A's UUID in capitals, one with B's short id, one unlinked.
PkLocalMembers local() {
    // The spaces around the stored UUID exercise the trimming as well as the case folding. The
    // first member also carries a tambrelId, an archived flag and both descriptions, which the
    // field test below expects to survive or be replaced.
    return PkLocalMembers::of({
        localMember("by_uuid", R"({"name":"A","pkUuid":" AAAAAAAA-1111-4A2B-9C3D-AABBCCDDEEFF ","tambrelId":"t-1","archived":true,"desc":"mine","pkDesc":"theirs"})"),
        localMember("by_short", R"({"name":"B","pkId":"bbbbb"})"),
        localMember("free", R"({"name":"Free"})"),
    });
}

// One pulled member, the decision made for it if any, and the local id it should end up with.
struct EntryCase {
    const char* name;
    PkMember member;
    std::optional<PkMemberDecision> decision;
    const char* expectedId;  // nullptr: dropped; "member_": a fresh member id
    bool linked;
};

class MemberEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(MemberEntries, PairOrCreateOrDrop) {
    const EntryCase& c = GetParam();
    PkMemberDecisions decisions;
    // Decisions are stored under their own key, so a case whose key differs from what the pairing
    // computes would behave as if no decision had been made.
    if (c.decision) decisions[c.decision->key] = *c.decision;
    const PkMemberImport got = pkMemberImportEntries({c.member}, decisions, true, local());
    // A dropped member must leave no reference either, or later switches would point at a member
    // that was never imported.
    if (!c.expectedId) {
        EXPECT_TRUE(got.entries.empty()) << c.name;
        EXPECT_TRUE(got.references.empty()) << c.name;
        return;
    }
    ASSERT_EQ(got.entries.size(), 1u) << c.name;
    const std::string id = got.entries[0].at("_id");
    // The random part cannot be predicted, so the prefix is checked. "member_pk_" begins with
    // "member_" too and has to be ruled out separately.
    if (std::string(c.expectedId) == "member_") {
        EXPECT_EQ(id.rfind("member_", 0), 0u) << c.name;
        EXPECT_EQ(id.rfind("member_pk_", 0), std::string::npos) << c.name;
    } else {
        EXPECT_EQ(id, c.expectedId) << c.name;
    }
    EXPECT_EQ(got.linkedIds.count(id) == 1, c.linked) << c.name;
    // Looks up the compact form because that is the key the pairing stores: "BBBBB" is found as
    // "bbbbb".
    if (!c.member.id.empty()) {
        EXPECT_EQ(got.references.at(c.member.id.compact()), id) << c.name;
    }
}

// The members with id "zzzzz" can match by UUID alone, and those with kUuidB by short id alone,
// since no local member holds the other half. This shows which lookup made the match.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemberEntries,
    ::testing::Values(
        EntryCase{"no decision, no match: created by UUID", pk("ccccc", kUuidC, "C"),
                  std::nullopt, "member_pk_cccccccc-1111-4a2b-9c3d-aabbccddeeff", false},
        EntryCase{"no UUID: a fresh member id", pk("ccccc", "", "C"), std::nullopt, "member_",
                  false},
        EntryCase{"matched by UUID in any case", pk("zzzzz", kUuidA, "A"), std::nullopt,
                  "by_uuid", false},
        EntryCase{"matched by short id", pk("BBBBB", kUuidB, "B"), std::nullopt, "by_short",
                  false},
        EntryCase{"skip with a UUID match still updates the local member",
                  pk("zzzzz", kUuidA, "A"), PkMemberDecision{"zzzzz", Action::Skip, {}}, "by_uuid",
                  false},
        EntryCase{"skip without a match is dropped", pk("ccccc", kUuidC, "C"),
                  PkMemberDecision{"ccccc", Action::Skip, {}}, nullptr, false},
        EntryCase{"link to an existing member", pk("ccccc", kUuidC, "C"),
                  PkMemberDecision{"ccccc", Action::LinkExisting, "free"}, "free", true},
        EntryCase{"a chosen member that is gone falls back to the implicit match",
                  pk("bbbbb", kUuidB, "B"), PkMemberDecision{"bbbbb", Action::LinkExisting, "gone"},
                  "by_short", false},
        EntryCase{"a chosen member that is gone without a match is dropped",
                  pk("ccccc", kUuidC, "C"), PkMemberDecision{"ccccc", Action::LinkExisting, "gone"},
                  nullptr, false},
        EntryCase{"the key is the UUID without a short id", pk("", kUuidC, "C"),
                  PkMemberDecision{kUuidC, Action::Skip, {}}, nullptr, false}));

// Pairs one member by UUID and creates another in the same call, so stored values and defaults can
// be compared side by side.
TEST(MemberEntries, EntryFieldsForAMatchedAndACreatedMember) {
    PkMember a = PkMember::fromJson(J(R"({"id":"AAA-AA","uuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff","name":"A",)"
                                      R"("display_name":"Ay","color":"ff0000","description":"pk text",)"
                                      R"("proxy_tags":[{"prefix":"a:","suffix":null}],"keep_proxy":true,)"
                                      R"("privacy":{"visibility":"private"}})"));
    PkMember c = pk("ccccc", kUuidC, "C");
    const PkMemberImport got = pkMemberImportEntries({a, c}, {}, true, local());
    ASSERT_EQ(got.entries.size(), 2u);
    // The text comparison pins the key order too. "mine" stays as desc while "theirs" gives way to
    // "pk text", the color gains its "#", and the null suffix disappears.
    EXPECT_EQ(toJsonText(got.entries[0]),
              R"({"_id":"by_uuid","tambrelId":"t-1","name":"A","displayName":"Ay","pronouns":"",)"
              R"("desc":"mine","pkDesc":"pk text","avatarUrl":"","bannerUrl":"","color":"#ff0000",)"
              R"("archived":true,"pkId":"aaaaa","pkUuid":"aaaaaaaa-1111-4a2b-9c3d-aabbccddeeff",)"
              R"("supportDescMarkdown":true,"birthday":"","webhookAvatarUrl":"",)"
              R"("proxyTags":[{"prefix":"a:"}],"keepProxy":true,"tts":false,)"
              R"("autoproxyEnabled":null,"pkPrivacy":{"visibility":"private"}})");
    // Created: the PluralKit text as desc, archived by the default, a fresh tambrelId.
    EXPECT_EQ(got.entries[1].at("desc"), "");
    // Empty because the pulled member has no description; a created member never receives pkDesc.
    EXPECT_EQ(got.entries[1].at("pkDesc"), "");
    // Comes from the true passed as archivedDefault.
    EXPECT_EQ(got.entries[1].at("archived"), true);
    // The text form of a UUID has 32 hex digits and 4 hyphens, 36 characters.
    EXPECT_EQ(got.entries[1].at("tambrelId").get<std::string>().size(), 36u);
    EXPECT_EQ(got.matchedIds, (std::set<std::string, std::less<>>{"by_uuid"}));
    // The matched member is reachable by its UUID as received and by its compact short id:
    // "AAA-AA" was stored as "aaaaa".
    EXPECT_EQ(got.references.at(kUuidA), "by_uuid");
    EXPECT_EQ(got.references.at("aaaaa"), "by_uuid");
}

// Fills memberIds and leaves the member objects unset, so the current-front lookup takes its
// plain-reference path.
PkSwitch sw(const char* id, int64_t ms, std::vector<std::string> members) {
    PkSwitch s;
    s.id = id;
    s.timestamp = pkTimeFromMillis(ms);
    s.memberIds = std::move(members);
    return s;
}

// The same switches run under three combinations of flag and current front; only the live values
// may differ between them.
TEST(FrontHistory, SwitchesBecomeClosedSpansAndTheNewestMayBeLive) {
    const PkReferenceMap refs = {{"aaaaa", "m_a"}, {kUuidB, "m_b"}};
    // Milliseconds for 10, 11 and 12 hours: 10 × 3,600,000 is 36,000,000.
    constexpr int64_t h10 = 36'000'000, h11 = 39'600'000, h12 = 43'200'000;
    // Given out of order on purpose, so the sort has work to do. The 10:00 switch has no id and
    // one reference missing from refs, leaving four entries from five references.
    const std::vector<PkSwitch> switches = {sw("s12", h12, {"aaaaa", kUuidB}),
                                            sw("", h10, {"aaaaa", "unknown"}),
                                            sw("s11", h11, {kUuidB})};
    struct Case {
        bool flag;
        std::set<std::string, std::less<>> front;
        // One value per entry in output order: m_a at 10:00, m_b at 11:00, then m_a and m_b at
        // 12:00.
        std::vector<bool> live;
    };
    // The first case has m_b fronting, yet its 11:00 entry stays false, because only entries of
    // the newest switch can be live. The second shows that the flag overrides the front set.
    for (const Case& c : {Case{true, {"m_b"}, {false, false, false, true}},
                          Case{false, {"m_a", "m_b"}, {false, false, false, false}},
                          Case{true, {"m_a", "m_b"}, {false, false, true, true}}}) {
        const auto entries = pkSwitchesToFrontHistory(switches, refs, c.front, c.flag);
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(toJsonText(entries[0]),
                  R"({"_id":"pk_sw_0_m_a","member":"m_a","startTime":36000000,"endTime":39600000,"live":false})");
        EXPECT_EQ(entries[1].at("_id"), "pk_sw_s11_m_b");
        EXPECT_EQ(entries[1].at("endTime"), h12);
        EXPECT_EQ(entries[2].at("_id"), "pk_sw_s12_m_a");
        EXPECT_TRUE(entries[3].at("endTime").is_null());
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(entries[i].at("live"), c.live[i]) << i;
    }
}

// The first object has an empty UUID and is found by its short id, the second by its UUID, and the
// third by neither, so it is left out.
TEST(CurrentFront, MapsMemberObjectsOrPlainIds) {
    const PkReferenceMap refs = {{"aaaaa", "m_a"}, {kUuidB, "m_b"}};
    PkSwitch objects = PkSwitch::fromJson(J(R"({"timestamp":"2024-01-01T00:00:00Z","members":[)"
                                            R"({"id":"AAA-AA","uuid":"","name":"A"},)"
                                            R"({"id":"bbbbb","uuid":"bbbbbbbb-1111-4a2b-9c3d-aabbccddeeff","name":"B"},)"
                                            R"({"id":"zzzzz","uuid":"","name":"Z"}]})"));
    EXPECT_EQ(pkCurrentFrontMemberIds(objects, refs, true),
              (std::set<std::string, std::less<>>{"m_a", "m_b"}));
    EXPECT_TRUE(pkCurrentFrontMemberIds(objects, refs, false).empty());
    EXPECT_TRUE(pkCurrentFrontMemberIds(std::nullopt, refs, true).empty());
    EXPECT_EQ(pkCurrentFrontMemberIds(sw("", 0, {"aaaaa", "nobody"}), refs, true),
              (std::set<std::string, std::less<>>{"m_a"}));
}

}  // namespace
}  // namespace tambrel::pluralkit
