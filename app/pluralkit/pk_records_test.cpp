/*
 * Checks how PluralKit ids, records and member fields are read, defaulted and written back. The
 * record tests parse JSON text with fromJson and compare what toJson gives, so one assertion often
 * covers both directions. The member field tests go from local properties to a request body, and
 * from a received member to local fields. Each test builds its own data, so none depends on
 * another having run. Table rows add their input to the failure message, which identifies the row
 * that broke.
 */
#include "pluralkit/pk_records.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member_lineage.h"
#include "pluralkit/pk_member_fields.h"

namespace tambrel::pluralkit {
namespace {

using graph::testing::J;

TEST(PkIdTest, ParsedAndReceivedIds) {
    struct Case {
        const char* text;
        std::optional<std::string> value;
        graph::PkIdKind kind;
    } cases[] = {
        {"  ABCDE ", "abcde", graph::PkIdKind::ShortId},
        {"abcdef", "abcdef", graph::PkIdKind::ShortId},
        {"abcdefg", std::nullopt, graph::PkIdKind::ShortId},
        {"ab-de", std::nullopt, graph::PkIdKind::ShortId},
        {"0F3C2B8E11114A2B9C3DAABBCCDDEEFF", "0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff",
         graph::PkIdKind::Uuid},
        {"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff", "0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff",
         graph::PkIdKind::Uuid},
        {"0f3c2b8e11114a2b9c3daabbccddeef", std::nullopt, graph::PkIdKind::Uuid},
        {"0f3c2b8e11114a2b9c3daabbccddeeff0", std::nullopt, graph::PkIdKind::Uuid},
    };
    for (const Case& c : cases) {
        const auto parsed = graph::pkIdParse(c.text);
        EXPECT_EQ(parsed ? std::optional(parsed->value) : std::nullopt, c.value) << c.text;
        // A row that expects no value still has to name a kind, but that kind is not compared.
        if (parsed) {
            EXPECT_EQ(parsed->kind, c.kind) << c.text;
        }
        EXPECT_EQ(graph::normalizePkIdString(c.text), c.value) << c.text;
    }
    // Equality ignores case and hyphens, so the hash must ignore them too, or equal ids would land
    // in different buckets of an unordered container.
    EXPECT_EQ(PkId("AbC-dEf"), PkId("abcdef"));
    EXPECT_EQ(std::hash<PkId>{}(PkId("AbC-dEf")), std::hash<PkId>{}(PkId("abcdef")));
    // A six-letter id is shown with a hyphen in the middle, a five-letter one stays whole and a
    // UUID loses its hyphens.
    EXPECT_EQ(PkId("AbC-dEf").display(), "abc-def");
    EXPECT_EQ(PkId("abcde").display(), "abcde");
    EXPECT_EQ(PkId("0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff").display(),
              "0f3c2b8e11114a2b9c3daabbccddeeff");
    EXPECT_TRUE(PkId().empty());
}

TEST(PkRecordsTest, MemberDefaultsAndWritingBack) {
    // The "created" text has the right JSON type, so it does not fail the read; it only leaves the
    // time unset.
    const PkMember m = PkMember::fromJson(J(R"({"id":"AbCdE","name":"Ash","created":"nope"})"));
    EXPECT_TRUE(m.proxyTags.empty());
    EXPECT_FALSE(m.keepProxy);
    EXPECT_FALSE(m.tts);
    EXPECT_FALSE(m.created);
    // The id, uuid, name, tag list, two flags and privacy object are written even at their
    // defaults, while the unset optional fields leave no key.
    EXPECT_EQ(m.toJson(), J(R"({"id":"abcde","uuid":"","name":"Ash","proxy_tags":[],)"
                            R"("keep_proxy":false,"tts":false,"privacy":{}})"));
    EXPECT_EQ(m.toText(), "PkMember(abcde, Ash)");

    // Both times are already in the written form, so they must come back unchanged: ".123456"
    // keeps six digits because its microseconds are not zero, ".000" keeps three.
    const Json full = J(R"({"id":"abcde","uuid":"u","system":"sysid","name":"Ash",)"
                        R"("display_name":"A","color":"ff0000","birthday":"2000-01-02",)"
                        R"("pronouns":"she","avatar_url":"https://a","webhook_avatar_url":"w",)"
                        R"("banner":"b","description":"d","created":"2020-01-01T00:00:00.123456Z",)"
                        R"("proxy_tags":[{"prefix":"a:"},{"suffix":"-a"}],"keep_proxy":true,)"
                        R"("tts":true,"autoproxy_enabled":false,"message_count":12,)"
                        R"("last_message_timestamp":"2021-02-03T04:05:06.000Z",)"
                        R"("privacy":{"visibility":"private","name_privacy":"Public"}})");
    const PkMember back = PkMember::fromJson(full);
    EXPECT_EQ(back.privacy.get("visibility"), PkPrivacy::Private);
    EXPECT_EQ(back.privacy.get("name_privacy"), std::nullopt);  // the case is wrong
    // Everything survives the round trip except "name_privacy", whose unrecognised "Public" was
    // read as unset and is therefore not written.
    Json expected = full;
    expected["privacy"] = J(R"({"visibility":"private"})");
    EXPECT_EQ(back.toJson(), expected);
    EXPECT_EQ(back.proxyTags,
              (std::vector<PkProxyTag>{{"a:", std::nullopt}, {std::nullopt, "-a"}}));
}

TEST(PkRecordsTest, WrongTypesFailTheWholeRead) {
    // Each row breaks one thing: a number for a text, a text for a flag, an object for a list, a
    // number for a privacy value, a text for a count, and a list in place of the whole record.
    for (const char* json : {R"({"name":5})", R"({"keep_proxy":"true"})", R"({"proxy_tags":{}})",
                             R"({"privacy":{"visibility":1}})", R"({"message_count":"3"})", "[]"}) {
        EXPECT_THROW((void)PkMember::fromJson(J(json)), FormatError) << json;
    }
    EXPECT_THROW((void)PkGroup::fromJson(J(R"({"members":[1]})")), FormatError);
    // Null counts as a missing key and not as a wrong type, even for the name, which is not
    // optional.
    EXPECT_NO_THROW((void)PkMember::fromJson(J(R"({"name":null,"privacy":null})")));
}

TEST(PkRecordsTest, SwitchMembersAsIdsOrObjectsAndTheEpochDefault) {
    struct Case {
        const char* json;
        std::vector<std::string> ids;
        bool objects;
    } cases[] = {
        {R"({"id":"s","members":[]})", {}, false},
        {R"({"id":"s","members":["abcde","Fghij"]})", {"abcde", "Fghij"}, false},
        {R"({"id":"s","members":[{"id":"AB-CDE","name":"x"}]})", {"abcde"}, true},
    };
    // Plain ids are kept as sent, so "Fghij" keeps its capital, while ids taken from member
    // objects are compacted, so "AB-CDE" gives "abcde". An empty list leaves the objects unset. No
    // row has a timestamp, hence the epoch.
    for (const Case& c : cases) {
        const PkSwitch s = PkSwitch::fromJson(J(c.json));
        EXPECT_EQ(s.memberIds, c.ids) << c.json;
        EXPECT_EQ(s.members.has_value(), c.objects) << c.json;
        EXPECT_EQ(s.timestamp.micros, 0) << c.json;
    }
    // Two in the morning at +02:00 is midnight UTC, and the offset is gone from the written text.
    const PkSwitch dated =
        PkSwitch::fromJson(J(R"({"id":"s","timestamp":"2024-01-01T02:00:00+02:00","members":[]})"));
    EXPECT_EQ(pkTimeText(dated.timestamp), "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(dated.toText(), "PkSwitch(s, 0 member(s), 2024-01-01T00:00:00.000Z)");
    EXPECT_EQ(pkTimeText(PkSwitch::fromJson(J(R"({"timestamp":"x"})")).timestamp),
              "1970-01-01T00:00:00.000Z");
}

TEST(PkRecordsTest, SystemGroupAndSettingsWriteOnlyWhatIsSet) {
    const Json system = J(R"({"id":"abcde","uuid":"u","name":"Meadow","color":"a1b2c3",)"
                          R"("privacy":{"front_privacy":"public"}})");
    EXPECT_EQ(PkSystem::fromJson(system).toJson(), system);
    // An empty object is a valid system; id, uuid and privacy are still written.
    EXPECT_EQ(PkSystem::fromJson(J("{}")).toJson(), J(R"({"id":"","uuid":"","privacy":{}})"));
    const Json group = J(R"({"id":"ggggg","uuid":"","name":"Den","members":["abcde"],"privacy":{}})");
    EXPECT_EQ(PkGroup::fromJson(group).toJson(), group);
    const Json settings = J(R"({"timezone":"UTC","latch_timeout":60,"member_limit":1000})");
    EXPECT_EQ(PkSystemSettings::fromJson(settings).toJson(), settings);
}

TEST(PkMemberFieldsTest, BodyForPluralKit) {
    struct Case {
        const char* local;
        const char* body;
    } cases[] = {
        {R"({"name":"","pkDesc":"  ","desc":"from desc"})", R"({"description":"from desc"})"},
        {R"({"pkDesc":"pk side","desc":"local"})", R"({"description":"pk side"})"},
        {R"({"color":"#a1b2c3"})", R"({"color":"a1b2c3"})"},
        {R"({"color":"#","displayName":null,"avatarUrl":null})",
         R"({"display_name":"","avatar_url":""})"},
        {R"({"proxyTags":[{"prefix":"","suffix":""},{"prefix":"a:","suffix":""},7]})",
         R"({"proxy_tags":[{"prefix":"a:"}]})"},
        {R"({"keepProxy":"yes","tts":true,"autoproxyEnabled":null})",
         R"({"keep_proxy":false,"tts":true,"autoproxy_enabled":null})"},
        {R"({"pkPrivacy":{"visibility":"private","n":2}})", R"({"privacy":{"visibility":"private"}})"},
        {R"({"pkPrivacy":{"n":2}})", R"({})"},
    };
    // A blank name is dropped, and a "pkDesc" of spaces gives way to "desc". A null display name
    // or avatar becomes an empty text, but a null autoproxy flag stays null. Tags with neither
    // part and entries that are not objects are skipped, and "yes" counts as false. A privacy
    // object with no usable key is left out entirely.
    for (const Case& c : cases) EXPECT_EQ(buildPkMemberBody(J(c.local)), J(c.body)) << c.local;
    const Json longName = Json{{"name", std::string(150, 'x')}};
    EXPECT_EQ(buildPkMemberBody(longName)["name"], std::string(100, 'x'));
    // 99 letters and an emoji: the pair is not cut in half.
    const Json emoji = Json{{"name", std::string(99, 'x') + "\xF0\x9F\x98\x80" + "yy"}};
    // The emoji takes two UTF-16 units, so 99 + 2 would pass the limit of 100; it goes whole, and
    // the letters after it go too.
    EXPECT_EQ(buildPkMemberBody(emoji)["name"], std::string(99, 'x'));
    // A tag that is an object with a part of the wrong type fails the build, unlike the bare 7
    // skipped in the table above.
    EXPECT_THROW((void)buildPkMemberBody(J(R"({"proxyTags":[{"prefix":3}]})")), FormatError);
}

TEST(PkMemberFieldsTest, NewAndIncomingMemberFields) {
    const PkMember pk = PkMember::fromJson(
        J(R"({"id":"AB-CDE","uuid":"u","name":"Ash","color":"ff0000","description":"d",)"
          R"("proxy_tags":[{"prefix":"a:"}],"privacy":{"visibility":"public"}})"));
    // With no archived choice given, a new member starts archived; the explicit false further down
    // overrides that.
    const Json fresh = newMemberFieldsFromPk(pk, std::nullopt);
    EXPECT_EQ(fresh["archived"], true);
    EXPECT_EQ(fresh["pkId"], "abcde");
    EXPECT_EQ(fresh["color"], "#ff0000");
    EXPECT_EQ(fresh["desc"], "d");
    EXPECT_EQ(fresh["tambrelId"].get<std::string>().size(), 36u);
    EXPECT_EQ(fresh["autoproxyEnabled"], Json());
    std::vector<std::string> keys;
    for (const auto& [k, v] : fresh.items()) keys.push_back(k);
    // Comparing vectors checks the order of the keys as well as their presence, so a field added
    // to the new member must be added here in the same position.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "name", "displayName", "showOnlyDisplayName", "pronouns", "desc", "pkDesc",
                        "avatarUrl", "bannerUrl", "color", "archived", "supportDescMarkdown",
                        "tambrelId", "pkId", "pkUuid", "birthday", "webhookAvatarUrl",
                        "proxyTags", "keepProxy", "tts", "autoproxyEnabled", "pkPrivacy"}));
    EXPECT_EQ(newMemberFieldsFromPk(pk, false)["archived"], false);

    // The flag chooses where the description goes: true fills "pkDesc" and leaves "desc" out,
    // false fills "desc".
    const Json incoming = pkMemberLocalFields(pk, true);
    EXPECT_EQ(incoming["pkDesc"], "d");
    EXPECT_FALSE(incoming.contains("desc"));
    // These keys are part of a new member's fields but must not appear among the incoming ones.
    for (const char* localOnly : {"showOnlyDisplayName", "archived", "tambrelId", "pkId", "pkUuid"}) {
        EXPECT_FALSE(incoming.contains(localOnly)) << localOnly;
    }
    EXPECT_EQ(pkMemberLocalFields(pk, false)["desc"], "d");
    // What goes out reads back as what came in.
    EXPECT_EQ(buildPkMemberBody(incoming)["proxy_tags"], J(R"([{"prefix":"a:"}])"));
}

TEST(PkMemberFieldsTest, PluralKitIdsOfMembersEachOnce) {
    graph::InMemoryGraphStore store;
    const auto member = [&](const char* id, const char* props) {
        store.upsertNode(graph::GraphNode(id, graph::NodeType::Member, J(props)));
    };
    member("m1", R"({"name":"A","pkId":"ABCDE"})");
    member("m2", R"({"name":"B","pkId":"abcde"})");
    member("m3", R"({"name":"C"})");
    member("m4", R"({"name":"D","pkId":"not an id"})");
    member("m5", R"({"name":"E","pkId":"fghij"})");
    store.deleteNode("m5");
    // m1 and m2 differ only in case and give one id. m3 has none and m4's does not parse. m5 has a
    // valid id, so only its deletion can explain its absence, and "missing" was never stored.
    EXPECT_EQ(pkIdsForMembers(store, {"m1", "m2", "m3", "m4", "m5", "missing"}),
              std::vector<std::string>{"abcde"});
}

}  // namespace
}  // namespace tambrel::pluralkit
