/*
 * Checks the inspector's readers against small JSON documents written inline. One shared document
 * serves the member filters and the sections and, having no extension block, also the empty
 * results of the graph readers. The tests for titles, headspace and graph groups each parse a
 * document of their own, shaped so that the wrong choice gives a visibly different answer. The
 * filter and title tests run through tables of cases whose label is printed on failure.
 */
#include "export/portable_inspector_model.h"

#include <gtest/gtest.h>

namespace tambrel::exporting {
namespace {

// The order of the keys matters, since the section test expects its sections in this order and
// picks them by index. "version", "producer" and the empty "notes" are there to be passed over,
// and the 5 in "warnings" to be dropped from the records.
const Json kDocument = parseJson(R"({
  "version": "0.1",
  "producer": {"app_id": "x"},
  "systems": [{"id": "s1", "name": "One"}, {"id": "s2", "name": "Two"}],
  "members": [
    {"id": "a", "system_id": "s1", "name": "Ash", "pronouns": "They/Them"},
    {"id": "b", "system_id": "s2", "name": "Birch", "description": "Keeps the GARDEN"},
    {"id": "c", "system_id": "s1", "name": "Cedar", "archived": true}
  ],
  "groups": [{"id": "g1", "name": "Garden"}],
  "group_memberships": [{"group_id": "g1", "member_id": "b"}],
  "notes": [],
  "warnings": [{"message": "dropped a field"}, 5],
  "assets": [{"id": "img1"}]
})");

// Runs the filter over the shared members and returns the ids in document order. The whole
// document goes along because the group filter reads its "group_memberships".
std::vector<std::string> shown(const InspectorMemberFilter& filter) {
    std::vector<std::string> ids;
    for (const Json& m : kDocument["members"]) {
        // operator[] on a const object requires the key to exist, so each member added to the
        // shared document needs a text "id".
        if (inspectorMemberMatches(m, filter, kDocument)) ids.push_back(m["id"].get<std::string>());
    }
    return ids;
}

// Passing {} for system or group leaves the optional without a value, which means no filter; an
// empty text would switch the filter on.
InspectorMemberFilter with(std::string query, std::optional<std::string> system = {},
                           std::optional<std::string> group = {}, bool archived = false) {
    InspectorMemberFilter f;
    f.query = std::move(query);
    f.systemId = std::move(system);
    f.groupId = std::move(group);
    f.showArchived = archived;
    return f;
}

TEST(PortableInspectorModel, MemberFilters) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        InspectorMemberFilter filter;
        Ids ids;
    };
    // The system case also shows archived members, so that "c" proves the filter goes by system
    // alone. "garden" finds "b" through the description "Keeps the GARDEN"; the name of its group
    // is not searched.
    const Case cases[] = {
        {"everyone but the archived", with(""), {"a", "b"}},
        {"with the archived", with("", {}, {}, true), {"a", "b", "c"}},
        {"one system", with("", "s1", {}, true), {"a", "c"}},
        {"one group", with("", {}, "g1"), {"b"}},
        {"pronouns, any case", with("they/"), {"a"}},
        {"description, any case", with("garden"), {"b"}},
        {"nothing matches", with("zzz"), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.filter), c.ids) << c.name;
}

TEST(PortableInspectorModel, SectionsAreTheNonEmptyListsButMembers) {
    std::vector<std::string> keys;
    for (const InspectorSection& s : inspectorRecordSections(kDocument)) keys.push_back(s.key);
    // Indexes 2, 3 and 4 used below are "group_memberships", "warnings" and "assets" in this list.
    EXPECT_EQ(keys, (std::vector<std::string>{"systems", "groups", "group_memberships", "warnings",
                                              "assets"}));
    const auto sections = inspectorRecordSections(kDocument);
    EXPECT_EQ(sections[2].title, "group memberships");
    EXPECT_EQ(sections[3].records.size(), 1u);  // the element that is no object is left out
    EXPECT_EQ(inspectorRecordTitle(sections[3].records[0], "warnings"), "dropped a field");
    // No names are passed here, so the default empty InspectorNames applies and the id stands for
    // itself.
    EXPECT_EQ(inspectorRecordTitle(sections[4].records[0], "assets"), "img1");
    // A numeric id is written out as JSON text, and in the next check a record with nothing to go
    // by falls back to its section key.
    EXPECT_EQ(inspectorRecordTitle(Json::object({{"id", 7}}), "x"), "7");
    EXPECT_EQ(inspectorRecordTitle(Json::object(), "group_memberships"), "group_memberships");
}

TEST(PortableInspectorModel, TitlesNameWhatARecordPointsAt) {
    // Each id tests one source of names: "a" prefers its display name, "b" has none at all, "t1"
    // has an empty record name and takes the graph's label, "g1" is named by both, and "cf" only
    // by the graph.
    const Json document = parseJson(R"({
      "members": [{"id": "a", "name": "Ash", "display_name": "Ashe"}, {"id": "b", "name": ""}],
      "groups": [{"id": "g1", "name": "Garden"}, {"id": "t1", "name": ""}],
      "extensions": {"com.tambrel.app": {"graph": {"nodes": [
        {"id": "t1", "type": "tag", "properties": {"label": "Lanterns"}},
        {"id": "g1", "type": "tag", "properties": {"label": "Old label"}},
        {"id": "cf", "type": "member", "properties": {"name": "Blurry"}}]}}}
    })");
    const InspectorNames names(document);
    struct Case {
        const char* what;
        const char* record;
        const char* section;
        const char* title;
    };
    // The front period joins three outcomes: "a" by display name, "cf" through the graph and
    // "gone" as its bare id. With an empty assignments list the title falls to the record's own
    // id, "f". No case here gets as far as the section key.
    const Case cases[] = {
        {"a name of its own", R"({"id": "g1", "name": "Garden"})", "groups", "Garden"},
        {"an empty name: the graph's label", R"({"id": "t1", "name": ""})", "groups", "Lanterns"},
        {"a membership", R"({"id": "x", "member_id": "a", "group_id": "t1"})", "group_memberships",
         "Ashe · Lanterns"},
        {"a membership of an unnamed member", R"({"member_id": "b", "group_id": "g1"})",
         "group_memberships", "b · Garden"},
        {"a front period", R"({"id": "f", "assignments": [{"member_id": "a"},
         {"member_id": "cf"}, {"member_id": "gone"}]})",
         "front_periods", "Ashe, Blurry, gone"},
        {"a front period of no one", R"({"id": "f", "assignments": []})", "front_periods", "f"},
        {"a front event", R"({"id": "e", "member_id": "cf"})", "front_events", "Blurry"},
        {"a title", R"({"id": "n", "title": "Shore"})", "notes", "Shore"},
        {"nothing but an id", R"({"id": "zz"})", "assets", "zz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inspectorRecordTitle(parseJson(c.record), c.section, names), c.title) << c.what;
    }
    EXPECT_EQ(names.nameOf("g1"), "Garden");  // the record's name before the graph's
    // An empty name leaves no entry, so the answer is nullopt rather than an empty text, and
    // nameOrId can fall back to "b".
    EXPECT_EQ(names.nameOf("b"), std::nullopt);
}

TEST(PortableInspectorModel, HeadspaceComesFromASystemNodeOfOurGraph) {
    EXPECT_FALSE(documentHeadspace(kDocument).has_value());
    // Two nodes come before the right one: a member that has a headspace but the wrong type, and a
    // system without a headspace. The zones differ, [1] against [], so the comparison below shows
    // which node was taken.
    const Json withLayout = parseJson(R"({"extensions":{"com.tambrel.app":{"graph":{"nodes":[
        {"id":"m","type":"member","properties":{"headspace":{"zones":[1]}}},
        {"id":"s0","type":"system","properties":{}},
        {"id":"s1","type":"system","properties":{"headspace":{"zones":[]}}}]}}}})");
    // ASSERT ends the test here if there is no value; the next line dereferences the optional.
    ASSERT_TRUE(documentHeadspace(withLayout).has_value());
    EXPECT_EQ(*documentHeadspace(withLayout), Json::object({{"zones", Json::array()}}));
}

// The groups come from the graph extension's group nodes, their members from "inGroup" edges
// that end at them (each member once); the format's "groups" list (tags) is not among them.
TEST(PortableInspectorModel, GraphGroupsComeFromTheExtensionNotFromTheGroupsList) {
    EXPECT_TRUE(documentGraphGroups(kDocument).empty());
    // Edge e4 repeats e1 and must not list "a" twice; e2 has another type and e5 ends at no node,
    // so neither adds a member. The group node with an empty id must not appear in the result.
    const Json withGroups = parseJson(R"({"groups":[{"id":"t1","name":"A tag"}],
      "extensions":{"com.tambrel.app":{"graph":{"nodes":[
        {"id":"t1","type":"tag","properties":{"label":"A tag"}},
        {"id":"g1","type":"group","properties":{"name":"Choir"}},
        {"id":"","type":"group","properties":{}},
        {"id":"g2","type":"group","properties":{"name":"Quiet"}}],
      "edges":[
        {"id":"e1","from":"a","to":"g1","type":"inGroup"},
        {"id":"e2","from":"a","to":"t1","type":"taggedWith"},
        {"id":"e3","from":"b","to":"g1","type":"inGroup"},
        {"id":"e4","from":"a","to":"g1","type":"inGroup"},
        {"id":"e5","from":"c","to":"gone","type":"inGroup"}]}}}})");
    const std::vector<InspectorGraphGroup> groups = documentGraphGroups(withGroups);
    // The checks below index both groups, so a wrong count has to stop the test here.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].node["id"], "g1");
    EXPECT_EQ(groups[0].memberIds, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(groups[1].node["properties"]["name"], "Quiet");
    // A group that no edge ends at is still listed, with no members.
    EXPECT_TRUE(groups[1].memberIds.empty());
}

}  // namespace
}  // namespace tambrel::exporting
