/*
 * Checks the member save at three levels: the pure field map and value normalisation, the records
 * and undo labels left in a store, and the calls that reach a push target. The store tests share a
 * fixture with two loaded systems and a member "m1" in the first, and each runs the coroutine to
 * its end through runTask before it looks at the store. FakePushTarget records the calls it
 * receives and can fail on demand, so the tests can tell that the local write stands whatever the
 * push does.
 */
#include "members/member_form_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "graph/graph_normalizers.h"
#include "graph/member_lineage.h"
#include "history/history_test_support.h"
#include "members/member_pushes.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::members {
namespace {

using graph::MemberKind;
using graph::NodeType;
using graph::testing::node;
using history::testing::address;
using systems::StoreRef;
using tambrel::testing::caseName;
using tambrel::testing::runTask;

// A form as typed: blanks around most texts, an upper-case colour and PluralKit id, one empty
// proxy tag row, buckets chosen while not shared.
MemberEditForm typedForm() {
    // Sets the saved avatar text equal to the current one, so the same form shows both sides of
    // the avatar rule: a new member writes the link and an existing one leaves it out.
    MemberEditForm form;
    form.savedTexts = {{"avatarUrl", "https://a.org/same.png"}};
    form.name = "  Ash ";
    form.displayName = " Ashes ";
    form.pronouns = " they/them ";
    form.desc = "  kept as typed ";
    form.pkDesc = " pk ";
    form.color = " #ABCDEF ";
    form.avatarUrl = "https://a.org/same.png";
    form.pkId = " ABCDE ";
    form.birthday = " 1990-03-05 ";
    form.proxyTagRows = {{"a:", ""}, {"", ""}, {"", "-b"}};
    // A bucket is chosen while sharing is off, so the expected "privacyBucketIds" is an empty list
    // and not a missing key.
    form.choices.privacyBucketIds = {"close"};
    form.choices.friendVisible = false;
    // Differs from the saved choice, which this form leaves at its default; without that
    // difference the key would not be written at all.
    form.choices.ignoreMossvaneSwitches = true;
    form.choices.addMembersWithFront = false;
    return form;
}

// One record kind with what its map must hold. Presence and absence are listed apart from the
// values, because a missing key and a blank one mean different things to the save.
struct FieldsCase {
    const char* name;
    const char* memberId;  // null: a new member
    MemberKind kind;
    bool isTemplate;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    Json expected;  // values of some keys
};

class MemberFormFields : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(MemberFormFields, WritesTheKeysOfItsKind) {
    const FieldsCase& c = GetParam();
    MemberSaveTarget target;
    // A null name leaves the optional empty, which is how the writer recognises a new member.
    if (c.memberId != nullptr) target.memberId = c.memberId;
    target.kind = c.kind;
    target.isTemplate = c.isTemplate;
    const Json fields = buildMemberFields(typedForm(), target);
    for (const std::string& key : c.present) EXPECT_TRUE(fields.contains(key)) << key;
    for (const std::string& key : c.absent) EXPECT_FALSE(fields.contains(key)) << key;
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
        // Reads with a null default, so a missing key shows up as a failed comparison under its
        // own name.
        EXPECT_EQ(fields.value(it.key(), Json()), it.value()) << it.key();
    }
}

// Shared by the new and the existing alter, so it leaves out "avatarUrl", the key in which the two
// differ. The description keeps its blanks while the other texts lose theirs.
const Json kAlterValues = Json::parse(R"({
    "name": "Ash", "displayName": "Ashes", "pronouns": "they/them", "desc": "  kept as typed ",
    "pkDesc": "pk", "color": "#abcdef", "pkId": "abcde", "birthday": "1990-03-05",
    "proxyTags": [{"prefix": "a:"}, {"suffix": "-b"}], "privacyBucketIds": [],
    "pkTruncated": [], "ignoreMossvaneSwitches": true, "cardMask": "none"})");

// The template case lists blank ids as expected values because they must be written, not omitted.
// The custom front case has "avatarUrl" among the absent keys: it is on the allow list, but the
// unchanged link was removed before.
INSTANTIATE_TEST_SUITE_P(
    ByKind, MemberFormFields,
    ::testing::Values(
        FieldsCase{"new alter",
                   nullptr,
                   MemberKind::Alter,
                   false,
                   {"avatarUrl", "pkTruncated", "keepProxy", "autoproxyEnabled", "pkPrivacy"},
                   {"leavesFront", "pkUuid", "tqAlterIds"},
                   kAlterValues},
        FieldsCase{"existing alter leaves an unchanged avatar out",
                   "m1",
                   MemberKind::Alter,
                   false,
                   {"pkTruncated", "proxyTags"},
                   {"avatarUrl", "leavesFront"},
                   kAlterValues},
        FieldsCase{"template resets its outside ids",
                   "t1",
                   MemberKind::Alter,
                   true,
                   {"pkTruncated"},
                   {"avatarUrl", "leavesFront"},
                   Json::parse(R"({"pkId": "", "pkUuid": "", "tqAlterId": "", "tqAlterIds": {}})")},
        FieldsCase{
            "custom front keeps only its keys",
            "cf1",
            MemberKind::CustomFront,
            false,
            {"name", "pronouns", "desc", "color", "cardMask", "friendVisible", "leavesFront"},
            {"displayName", "pkId", "pkDesc", "birthday", "proxyTags", "pkTruncated",
             "privacyBucketIds", "ignoreMossvaneSwitches", "avatarUrl"},
            Json::parse(R"({"leavesFront": false, "name": "Ash"})")}),
    [](const auto& p) { return caseName(p.param.name); });

// Takes both sides of the length limit in one form: 101 characters in the name are reported and
// 100 in the pronouns are not. Turning sharing on lets the bucket from typedForm through.
TEST(MemberFormFields, BucketsOnlyWhenSharedAndLongNamesAreMarkedTruncated) {
    MemberEditForm form = typedForm();
    form.choices.friendVisible = true;
    form.name = std::string(101, 'x');
    form.pronouns = std::string(100, 'y');
    form.choices.ignoreMossvaneSwitches = false;  // as saved: not written
    const Json fields = buildMemberFields(form, {std::nullopt, MemberKind::Alter, false});
    EXPECT_EQ(fields["privacyBucketIds"], Json::parse(R"(["close"])"));
    EXPECT_EQ(fields["pkTruncated"], Json::parse(R"(["name"])"));
    EXPECT_FALSE(fields.contains("ignoreMossvaneSwitches"));
}

// The first four checks take one value per type; the table below adds the inputs at the edges of
// each rule.
TEST(MemberFormFields, CustomFieldValuesAreNormalisedByType) {
    using fronts::CustomFieldType;
    EXPECT_EQ(normalizeCustomFieldValue(CustomFieldType::MemberConnection, " a, b,a"),
              "member:a,b");
    EXPECT_EQ(normalizeCustomFieldValue(CustomFieldType::Color, " #ABCDEF "), "#abcdef");
    EXPECT_EQ(normalizeCustomFieldValue(CustomFieldType::Hyperlink, "https://a .org"),
              "https://a.org");
    EXPECT_EQ(normalizeCustomFieldValue(CustomFieldType::Text, "  hi  "), "hi");
    // Seven digits miss the six-digit rule and get no "#". "localhost:8080" keeps its text because
    // the part before the colon reads as a scheme. Input made only of blanks or commas must come
    // out empty, without a prefix.
    const struct {
        CustomFieldType type;
        const char* typed;
        const char* stored;
    } cases[] = {
        {CustomFieldType::Color, "ABCDEF", "#abcdef"},
        {CustomFieldType::Color, "Teal", "teal"},
        {CustomFieldType::Color, "ABCDEF0", "abcdef0"},
        {CustomFieldType::Hyperlink, "example.org/a", "https://example.org/a"},
        {CustomFieldType::Hyperlink, "mailto:ash@example.org", "mailto:ash@example.org"},
        {CustomFieldType::Hyperlink, "localhost:8080", "localhost:8080"},
        {CustomFieldType::Hyperlink, "   ", ""},
        {CustomFieldType::MemberConnection, " , ,", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeCustomFieldValue(c.type, c.typed), c.stored) << c.typed;
    }
}

// ---- Writing into a system ---------------------------------------------------------------------

class WriteMemberFormTest : public history::testing::HistoryFixture {
protected:
    // Runs before each test, so every test starts with fresh stores and its own undo history to
    // count labels in.
    void SetUp() override {
        // The base fixture is set up before anything else uses it. The provider read that follows
        // is made for its effect alone, as its result is dropped.
        HistoryFixture::SetUp();
        (void)container->read(history::historyApplierBootstrapProvider);
        storeA = load(address(0x10), systems::testing::storeWith(R"({"username":"A"})"));
        storeB = load(address(0x20));
        // Makes the first system the active one. A test that needs the scope and the active system
        // to differ switches this afterwards.
        registry().setActive(address(0x10));
        // The record is sparse on purpose: it has no colour, no "tambrelId" and no "localEdits",
        // so a save has to fill these in and the tests can see what it adds.
        storeA->upsertNode(
            node("m1", NodeType::Member,
                 R"({"name":"Ash","pronouns":"she/her","customFields":{"cf_old":"x"}})"));
    }
    // Reads the labels from the undo side of the stack, so one entry after a save shows that the
    // whole save became a single step.
    std::vector<std::string> undoLabels() {
        return history::testing::labelsOf(stack()->undoView());
    }
    // Binds the scope to the first system by its address, so it does not follow a later change of
    // the active one.
    systems::SyncScope scopeA() { return notifier().scopeFor(address(0x10)); }

    StoreRef storeA;
    StoreRef storeB;
};

// Follows one update through merge, marking and undo. Three kinds of change go into it: a tracked
// field, a custom field that gets a value and one that loses its value.
TEST_F(WriteMemberFormTest, AnUpdateIsOneStepWithItsCustomValuesAndLocalEdits) {
    MemberEditForm form;
    // Loading sets the baselines as well as the texts. The last argument is the custom field
    // baseline, without which the emptied "cf_old" would equal its missing baseline and be
    // skipped.
    form.loadFrom(graph::memberFromNode(*storeA->nodeById("m1")), {},
                  {{"cf_old", "x"}, {"cf_new", ""}});
    form.pronouns = "they/them";
    // Typed with blanks and capitals, and declared as a colour in the call below, so the stored
    // "#abcdef" shows that the value was normalised by its type.
    form.customFieldValues["cf_new"] = " #ABCDEF ";
    form.customFieldValues["cf_old"] = "";
    const std::string id =
        runTask(writeMemberForm(scopeA(), form, {std::string("m1"), MemberKind::Alter, false},
                                {{"cf_new", fronts::CustomFieldType::Color}}, clock));
    EXPECT_EQ(id, "m1");
    const Json props = storeA->nodeById("m1")->properties.json();
    EXPECT_EQ(props["pronouns"], "they/them");
    // The emptied field must lose its key, not stay with an empty text, so the whole map is
    // compared and not just the new entry.
    EXPECT_EQ(props["customFields"], Json::parse(R"({"cf_new":"#abcdef"})"));
    // Only the PluralKit-tracked fields whose value changed are marked: blanks and defaults
    // written for absent fields are not edits (the colour was absent and gets the default).
    EXPECT_EQ(graph::parseLocalEdits(props), (std::set<std::string>{"color", "pronouns"}));
    EXPECT_EQ(props["pending_writeback"], true);
    // The record had no such id before, so the save must have added one.
    EXPECT_TRUE(props["tambrelId"].is_string());
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"update member"}));
    // Undo takes the whole save back, custom values included.
    (void)runTask(stack()->undo());
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["customFields"],
              Json::parse(R"({"cf_old":"x"})"));
}

// The scope, not the active system, decides where a member goes. The second store is checked as
// well, since finding the member in the first alone would not rule out a second copy.
TEST_F(WriteMemberFormTest, ANewMemberLandsInThePinnedSystemWhateverIsActive) {
    registry().setActive(address(0x20));  // the user switched systems while the editor was open
    MemberEditForm form;
    form.name = "Bea";
    const std::string id = runTask(
        writeMemberForm(scopeA(), form, {std::nullopt, MemberKind::Alter, false}, {}, clock));
    ASSERT_TRUE(storeA->nodeById(id).has_value());
    EXPECT_FALSE(storeB->nodeById(id).has_value());
    EXPECT_EQ(storeA->nodeById(id)->properties.json()["name"], "Bea");
    // The edge id is put together from the id of the system node, "sys", and that of the new
    // member, so this also shows that the member was attached to its system.
    EXPECT_NE(storeA->findEdge("edge_hm_sys_" + id), nullptr);
}

// Swaps the only contained member, so both passes of writeContains have work: the link to "a" ends
// and one to "b" starts.
TEST_F(WriteMemberFormTest, ACustomFrontEndsRemovedMembersAndAddsNewOnes) {
    storeA->upsertNode(node("cf1", NodeType::Member, R"({"name":"Tired","kind":"customFront"})"));
    for (const char* id : {"a", "b"})
        storeA->upsertNode(node(id, NodeType::Member, R"({"name":"x"})"));
    // Only the two ends are set. The relation keeps its default, which is the "contains" link
    // looked up at the end of this test.
    graph::LineageLink link;
    link.from = "cf1";
    link.to = "a";
    storeA->upsertEdge(link.toEdge());
    MemberEditForm form;
    // The list {"a"} passed here becomes the saved choice. The next line then differs from it, and
    // that difference is what makes the save touch the links at all.
    form.loadFrom(graph::memberFromNode(*storeA->nodeById("cf1")), {"a"}, {});
    form.choices.customFrontMemberIds = {"b"};
    (void)runTask(writeMemberForm(scopeA(), form,
                                  {std::string("cf1"), MemberKind::CustomFront, false}, {}, clock));
    // The index is built again after the save because it shows the store as it was when built. Its
    // related list leaves out ended links, so "b" stands alone although the edge to "a" still
    // exists.
    const auto index = graph::buildLineageEdgeIndex(*storeA);
    EXPECT_EQ(index.related("cf1", graph::LineageRelation::Contains),
              (std::vector<std::string>{"b"}));
    EXPECT_NE(storeA->findEdge(graph::lineageEdgeId(graph::LineageRelation::Contains, "cf1", "a")),
              nullptr);  // ended, not deleted
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"update member"}));
}

// Covers the two checks ahead of the step: an id the loaded system does not have, and a scope
// whose system was not loaded. The second call uses a new member, so only the store check can
// fail.
TEST_F(WriteMemberFormTest, AMissingMemberOrSystemFailsWithTheReopenSentence) {
    MemberEditForm form;
    form.name = "x";
    try {
        (void)runTask(writeMemberForm(scopeA(), form,
                                      {std::string("gone"), MemberKind::Alter, false}, {}, clock));
        // Reached only when nothing was thrown. An exception other than StateError passes the
        // handler and fails the test as well.
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_TRUE(e.reason().contains(QStringLiteral("no longer in the system being edited")));
    }
    try {
        (void)runTask(writeMemberForm(notifier().scopeFor(address(0x40)), form,
                                      {std::nullopt, MemberKind::Alter, false}, {}, clock));
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_TRUE(e.reason().contains(QStringLiteral("no longer loaded")));
    }
    // Both failures happen before the step begins, so neither may leave an undo entry.
    EXPECT_TRUE(undoLabels().empty());
}

// ---- Pushes after the local write -----------------------------------------------------------

// Records what would be sent; fails on demand with a client error that echoes its request.
class FakePushTarget final : public MemberPushTarget {
public:
    // The call is recorded before the failure is thrown, so a test can check what was about to be
    // sent even when the push fails.
    QCoro::Task<void> updatePkMember(std::string pkId, Json patch) override {
        pk.emplace_back(std::move(pkId), std::move(patch));
        if (failPk) {
            // The message spans several lines and carries a header with a token, which gives the
            // log checks something that must not come through.
            throw HttpProtocolError(QStringLiteral(
                "PATCH /v2/members failed\nAuthorization: secret-token-123\nstatus 500"));
        }
        co_return;
    }
    // Adds one entry to each of the two lists per call, so the same index in both belongs to the
    // same push.
    QCoro::Task<void> writeCompanionAlter(std::string memberId, Json patch,
                                          Json perInstance) override {
        companion.emplace_back(std::move(memberId), std::move(patch));
        instanceValues.push_back(std::move(perInstance));
        co_return;
    }
    // Records the fields first, so a refused creation still counts as an attempt. On success the
    // answer is a fixed id, which the tests then look for in the stored record.
    QCoro::Task<std::string> createPkMember(Json fields) override {
        created.push_back(std::move(fields));
        if (failCreate) {
            throw HttpProtocolError(
                QStringLiteral("POST /v2/members failed\nauthorization: secret-token-123"));
        }
        co_return std::string("qwert");
    }
    // Both failures are off by default, so a test that needs one turns it on before the save.
    bool failPk = false;
    bool failCreate = false;
    std::vector<Json> created;
    std::vector<std::pair<std::string, Json>> pk;
    std::vector<std::pair<std::string, Json>> companion;
    std::vector<Json> instanceValues;
};

// The description is blank on both sides and is dropped, while the pronouns go from "she" to blank
// and must be sent as a clear. The two targets differ on the tags: replacing a list of one empty
// tag with an empty list counts as a change for PluralKit only.
TEST(MemberPushPatches, BlankFieldsNeverClearWhatWasBlankAlready) {
    const Json before =
        Json::parse(R"({"desc":"", "pronouns":"she", "proxyTags":[{"prefix":""}]})");
    const Json patch = Json::parse(
        R"({"desc":"", "pronouns":"", "name":"Ash", "proxyTags":[], "keepProxy":false})");
    EXPECT_EQ(pkPushPatch(patch, before),
              Json::parse(R"({"pronouns":"", "name":"Ash", "proxyTags":[], "keepProxy":false})"));
    // For the companion bot a list of empty tags is blank as well.
    EXPECT_EQ(companionPushPatch(patch, before),
              Json::parse(R"({"pronouns":"", "name":"Ash", "keepProxy":false})"));
}

// The refused push must change nothing that was stored: the pronouns stay, the undo entry stays
// and the companion bot is still called. The log may name the failure, but not the header text
// inside it.
TEST_F(WriteMemberFormTest, AFailedPluralKitPushKeepsTheWriteAndNeverLogsTheToken) {
    storeA->upsertNode(node("pk1", NodeType::Member, R"({"name":"Ash","pkId":"abcde"})"));
    MemberEditForm form;
    form.loadFrom(graph::memberFromNode(*storeA->nodeById("pk1")), {}, {});
    form.pronouns = "they/them";
    FakePushTarget pushes;
    pushes.failPk = true;
    std::vector<std::string> lines;
    // Setting a sink returns the one in use before. It is put back right after the save, ahead of
    // the assertions, because a failing ASSERT leaves the function early and the sink refers to a
    // local vector.
    auto previous = setConsoleSink([&lines](const std::string& line) { lines.push_back(line); });
    (void)runTask(writeMemberForm(scopeA(), form, {std::string("pk1"), MemberKind::Alter, false},
                                  {}, clock, &pushes));
    setConsoleSink(previous);
    EXPECT_EQ(storeA->nodeById("pk1")->properties.json()["pronouns"], "they/them");
    // An assertion that ends the test, because the next lines read the first entry and would go
    // out of bounds on an empty list.
    ASSERT_EQ(pushes.pk.size(), 1u);
    EXPECT_EQ(pushes.pk[0].first, "abcde");
    EXPECT_EQ(pushes.pk[0].second["pronouns"], "they/them");
    EXPECT_FALSE(pushes.pk[0].second.contains("desc"));  // blank before and after
    EXPECT_EQ(pushes.companion.size(), 1u);              // still sent after the PK failure
    bool logged = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("secret-token-123"), std::string::npos) << line;
        EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
        // Keeps an earlier match while the loop goes on, so one fitting line among several is
        // enough.
        logged = logged ||
                 line.find("[SyncNotifier] PK updateMember push failed: ") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"update member"}));
}

// Both records have a PluralKit id and the write-back is on, so only the template flag or the
// front-only flag can hold the PluralKit push back.
TEST_F(WriteMemberFormTest, TemplatesCustomFrontsAndFrontOnlyLinksAreNotPushedToPluralKit) {
    storeA->upsertNode(
        node("t", NodeType::Member, R"({"name":"T","pkId":"abcde","isTemplate":true})"));
    storeA->upsertNode(
        node("f", NodeType::Member, R"({"name":"F","pkId":"abcde","frontOnlyLink":true})"));
    FakePushTarget pushes;
    for (const char* id : {"t", "f"}) {
        MemberEditForm form;
        // Kind and template flag are taken from the stored member, so the target passed to the
        // save agrees with the record.
        const graph::Member m = graph::memberFromNode(*storeA->nodeById(id));
        form.loadFrom(m, {}, {});
        form.name = "Renamed";
        (void)runTask(writeMemberForm(scopeA(), form, {std::string(id), m.kind, m.isTemplate}, {},
                                      clock, &pushes));
    }
    // Two saves and one companion call: the template is not pushed at all, while the front-only
    // member skips PluralKit alone.
    EXPECT_TRUE(pushes.pk.empty());
    EXPECT_EQ(pushes.companion.size(), 1u);  // the front-only link still reaches the bot
}

// A name of blanks counts as no name and gets the default, while the empty description is left
// out. Without a chosen privacy the default map is used whole; a chosen one is not filled up with
// the defaults, as the single key at the end shows.
TEST(MemberPushPatches, ANewPluralKitMemberIsNamedAndPrivateByDefault) {
    const Json fields = pkCreateFields(
        Json::parse(R"({"name":"  ","pronouns":"she","desc":"","tts":true,"isTemplate":false})"));
    EXPECT_EQ(fields["name"], "New Member");
    EXPECT_EQ(fields["pronouns"], "she");
    EXPECT_FALSE(fields.contains("desc"));        // blanks are not sent
    EXPECT_FALSE(fields.contains("isTemplate"));  // not a PluralKit field
    EXPECT_EQ(fields["tts"], true);
    EXPECT_EQ(fields["pkPrivacy"], defaultPkCreatePrivacy());
    EXPECT_EQ(defaultPkCreatePrivacy().size(), 9u);
    // A privacy the form chose is kept as it is.
    const Json chosen = pkCreateFields(Json::parse(R"({"pkPrivacy":{"visibility":"public"}})"));
    EXPECT_EQ(chosen["pkPrivacy"], Json::parse(R"({"visibility":"public"})"));
}

// "Create + link": the PluralKit id lands in the member within the save's single step, for a new
// member and for an existing one; templates, custom fronts and a write-back that is off never
// create; a failed creation keeps the member local and the token out of the log.
struct CreateOnPkCase {
    // The columns after the name are the conditions for creating, followed by the outcome. The
    // number of attempts stands apart from the id because a failed creation has one attempt and no
    // id.
    const char* name;
    bool existing;
    MemberKind kind;
    bool isTemplate;
    bool pkWriteAllowed;
    bool failCreate;
    const char* expectedPkId;
    size_t expectedCreates;
};

// The base already is a test fixture, so only the parameter interface is added; this way the cases
// reuse the stores and helpers of WriteMemberFormTest.
class WriteMemberFormCreateOnPk : public WriteMemberFormTest,
                                  public ::testing::WithParamInterface<CreateOnPkCase> {};

TEST_P(WriteMemberFormCreateOnPk, LinksWhatPluralKitCreated) {
    const CreateOnPkCase& c = GetParam();
    MemberEditForm form;
    // Stays empty for a new member, and the same call below then creates instead of updating.
    std::optional<std::string> id;
    if (c.existing) {
        storeA->upsertNode(node("e1", NodeType::Member, R"({"name":"Eve"})"));
        form.loadFrom(graph::memberFromNode(*storeA->nodeById("e1")), {}, {});
        id = "e1";
    }
    form.name = "Eve";
    form.pronouns = "she/her";
    FakePushTarget pushes;
    pushes.failCreate = c.failCreate;
    std::vector<std::string> lines;
    auto previous = setConsoleSink([&lines](const std::string& line) { lines.push_back(line); });
    // The final true asks for the creation in every case, so a case without one shows that another
    // condition held it back.
    const std::string saved = runTask(writeMemberForm(scopeA(), form, {id, c.kind, c.isTemplate},
                                                      {}, clock, &pushes, c.pkWriteAllowed, true));
    setConsoleSink(previous);
    const Json props = storeA->nodeById(saved)->properties.json();
    // The default covers records without the key, as a custom front has none, so a missing id and
    // a blank one both compare as "".
    EXPECT_EQ(props.value("pkId", std::string()), c.expectedPkId);
    EXPECT_EQ(props["pronouns"], "she/her");  // the local write stands in every case
    // Stops the test when the count is wrong, so reading the first recorded creation below stays
    // within the list.
    ASSERT_EQ(pushes.created.size(), c.expectedCreates);
    if (c.expectedCreates == 1) {
        EXPECT_EQ(pushes.created[0]["name"], "Eve");
    }
    // An existing member is saved a second time to store its new id, yet that must not add a
    // second undo entry.
    EXPECT_EQ(undoLabels().size(), 1u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("secret-token-123"), std::string::npos) << line;
    }
    if (c.failCreate) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("[SyncNotifier] PK createMember failed: ") != std::string::npos;
        }));
    }
}

// The first two cases differ only in whether the member exists, and so in whether the id comes
// before or after the first save. The last three each block the creation in one way: template,
// custom front, write-back off.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteMemberFormCreateOnPk,
    ::testing::Values(
        CreateOnPkCase{"new alter", false, MemberKind::Alter, false, true, false, "qwert", 1},
        CreateOnPkCase{"existing alter", true, MemberKind::Alter, false, true, false, "qwert", 1},
        CreateOnPkCase{"failed creation stays local", true, MemberKind::Alter, false, true, true,
                       "", 1},
        CreateOnPkCase{"template never", true, MemberKind::Alter, true, true, false, "", 0},
        CreateOnPkCase{"custom front never", false, MemberKind::CustomFront, false, true, false, "",
                       0},
        CreateOnPkCase{"write back off never", false, MemberKind::Alter, false, false, false, "",
                       0}),
    tambrel::testing::ByCaseName());

// The stored id alone would allow a PluralKit push, so the empty list there results from the false
// passed as the last argument. The companion bot does not depend on that switch and still gets the
// changed pronouns.
TEST_F(WriteMemberFormTest, WithWriteBackOffOnlyTheCompanionBotIsPushed) {
    storeA->upsertNode(node("pk2", NodeType::Member, R"({"name":"Ash","pkId":"abcde"})"));
    MemberEditForm form;
    form.loadFrom(graph::memberFromNode(*storeA->nodeById("pk2")), {}, {});
    form.pronouns = "they/them";
    FakePushTarget pushes;
    (void)runTask(writeMemberForm(scopeA(), form, {std::string("pk2"), MemberKind::Alter, false},
                                  {}, clock, &pushes, false));
    EXPECT_TRUE(pushes.pk.empty());
    ASSERT_EQ(pushes.companion.size(), 1u);
    EXPECT_EQ(pushes.companion[0].second["pronouns"], "they/them");
}

// An alter form read from Mossvane, then typed over to another id on Tallowquill: the member
// keeps both ids and overrides; only the form whose read alter is still the one its id names
// sends its settings.
TEST_F(WriteMemberFormTest, AlterFormsSetTheLinksAndSendOnlyTheirReadAlterSettings) {
    // Replaces the member from SetUp under the same id. The "other" entry belongs to neither form,
    // so it shows whether links the forms do not know survive the save.
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Ash",
        "tqAlterIds":{"mossVane":"11","other":"x"},"tqAlterId":"11",
        "tqUsernames":{"upstream":"old"}})"));
    MemberEditForm form;
    const graph::Member m = graph::memberFromNode(*storeA->nodeById("m1"));
    form.loadFrom(m, {}, {});
    TallowquillAlterForm moss =
        TallowquillAlterForm::create(TallowquillInstanceId::MossVane, "client-m", m);
    LoadedAlter read;
    // The same read result serves both forms, with its alter id changed in between: "11" matches
    // the first form's link and "22" goes to the second.
    read.alterId = "11";
    read.fields = {{"client-m", "old note"}, {"other", "kept"}};
    moss.loadFrom(read);
    // An emptied note must remove its own entry, "client-m", from the fields that are sent while
    // "other" stays.
    moss.note = "";
    // One typed name leads to two results: the record keeps "A sh@" with the outer blanks trimmed,
    // and the push sends "Ash" without the inner blank and the "@".
    moss.username = "  A sh@ ";
    TallowquillAlterForm up =
        TallowquillAlterForm::create(TallowquillInstanceId::Upstream, "client-u", m);
    EXPECT_EQ(up.username, "old");
    read.alterId = "22";
    up.loadFrom(read);
    // The typed id is stored as "33" without the dash. It no longer matches the "22" that was
    // read, so the settings on this form belong to another alter and must not be sent.
    up.alterId = "3-3";  // typed over, not read yet
    // The form started with "old" from the record, so an empty name is an edit and has to remove
    // the "upstream" entry from "tqUsernames".
    up.username = "";
    form.alterForms = {{TallowquillInstanceId::MossVane, moss},
                       {TallowquillInstanceId::Upstream, up}};
    EXPECT_TRUE(form.hasChanges());
    FakePushTarget pushes;
    (void)runTask(writeMemberForm(scopeA(), form, {std::string("m1"), MemberKind::Alter, false},
                                  {}, clock, &pushes));
    const Json stored = storeA->nodeById("m1")->properties.json();
    // Compares the whole map, so it covers the untouched link, the unknown entry and the newly
    // typed id at once.
    EXPECT_EQ(stored["tqAlterIds"], Json::parse(R"({"mossVane":"11","other":"x","upstream":"33"})"));
    EXPECT_EQ(stored["tqAlterId"], "11");
    EXPECT_EQ(stored["tqUsernames"], Json::parse(R"({"mossVane":"A sh@"})"));
    ASSERT_EQ(pushes.instanceValues.size(), 1u);
    const Json& sent = pushes.instanceValues[0];
    // The link to "33" was stored, but its settings are held back; only the form that still names
    // the alter it read appears in the push.
    EXPECT_FALSE(sent.contains("upstream"));
    ASSERT_TRUE(sent.contains("mossVane"));
    EXPECT_EQ(sent["mossVane"]["username"], "Ash");
    EXPECT_EQ(sent["mossVane"]["fields"], Json::parse(R"({"other":"kept"})"));
    EXPECT_FALSE(sent["mossVane"].contains("avatarUrl"));  // unchanged
}

}  // namespace
}  // namespace tambrel::members
