/*
 * Pairs six export texts with one row of expectations each. A test takes a row from messyExports,
 * imports its text under its fileName into an in-memory store, then hands the store and the same
 * row to expectImportedAsListed. That check reads arrive, edges and absent; listed, counts and
 * notImported are data for the test to compare with what the import and the review report. The
 * texts are constants with static lifetime, so the views in a row stay valid when it is copied.
 * Rows quote places counted from 1, so moving an entry in a text changes the lines expected for
 * those after it.
 */
#pragma once

// Small messy exports, one per importer, each holding the faults its format can carry: members
// without a name, rows that end before they start or name nobody, values under fields the file no
// longer defines, links to records it does not hold, records of kinds Tambrel does not take, and
// for Simply Plural its custom fronts ("frontStatuses") and notes. With each: the file name it is
// imported under, every line the import lists (left out, or arrived changed) — nothing else may
// be listed —, the records that must arrive field by field, those that must not, and what the
// review counts. Tests of every import path (the file-import entry, the hand-over of a file to a
// running window) run the same files against the same expectations.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "graph/in_memory_graph_store.h"
#include "graph/node_type.h"
#include "import/portable_importer.h"

namespace tambrel::importing::testing {

// One record the store must hold after the import, with the fields it must carry.
struct ArrivingRecord {
    // The id in the store, which can differ from the id in the file: PluralKit's "abcde" arrives
    // as "pk_abcde" and the Simply Plural group "g1" as "tag_group_g1".
    std::string id;
    // The same idea may arrive as different types: the Simply Plural front cf1 becomes a Member
    // whose kind is "customFront", while cfG from a graph export stays a CustomFront.
    graph::NodeType type;
    // Keys not named here are not checked, so an empty object tests presence and type alone. A
    // nested object is compared whole: customFields must equal {"cf_sp_fLikes": "tea"}, which also
    // proves that the value of fGone did not slip in.
    Json fields;  // an object: each key must hold exactly this value
};

// Rows fill this struct by position, so the order of the members is part of its contract: a member
// inserted in the middle shifts the values after it. The last one has a default so that a row may
// end early.
struct MessyExport {
    std::string_view name;            // the importer it is for, as the test table names it
    std::string_view fileName;        // the name it is imported under
    std::string_view text;            // the file
    // The order is by byte. "groups #1 (g1) membership of ghost" stands before "groups #1 (g1):
    // placed" because a space sorts before a colon, and "members #5" before "members (t2)" because
    // "#" sorts before "(". A tenth entry would sort ahead of the second.
    std::vector<std::string> listed;  // describeSkip of every entry the import lists, sorted
    std::vector<ArrivingRecord> arrive;
    // For a kind the importer does take, this is the id the record would have had in the store:
    // the entry fh3 is looked for as "sp_atom_fh3", matching how fh1 arrives.
    std::vector<std::string> absent;  // ids of records that were left out
    // What the review counts, by section, and the lists it names that nothing brings in.
    std::vector<std::pair<std::string, int64_t>> counts;
    // Names what no step reads, with the number of entries. The second Simply Plural user is left
    // out too, yet "users" is not here, because that list is read for the first user; the loss
    // shows in listed instead.
    std::vector<std::pair<std::string, int64_t>> notImported;
    std::vector<std::string> edges = {};  // ids of links that must arrive
};

// Entry fh3 ends 1,000,000 ms before it starts (1700009000000 against 1700010000000), while fh2
// begins at the very millisecond fh1 ends and must still arrive. Its member is cf1, which is found
// among frontStatuses and not among members. The group "friends " matches "Friends" once case and
// the trailing space are ignored, so its member "blank" ends up in g1. A name of three spaces
// counts as no name, just as a missing one does.
inline constexpr std::string_view kMessySimplyPluralExport = R"json({
  "users": [{"_id": "usr1", "username": "Lantern", "lastOperationTime": 1700000000000},
            {"_id": "usr2", "username": "Someone else"}],
  "members": [
    {"_id": "ash", "name": "Ash", "pronouns": "they/them", "color": "#ff0000",
     "info": {"fLikes": "tea", "fGone": "a value of a deleted field"},
     "lastOperationTime": 1700000001000},
    {"_id": "myriad"},
    {"_id": "blank", "name": "   "},
    {"name": "No id at all"}
  ],
  "customFields": [{"_id": "fLikes", "name": "Likes", "order": 1, "type": 0}],
  "groups": [
    {"_id": "g1", "name": "Friends", "parent": "g2", "members": ["ash", "ghost"]},
    {"_id": "g2", "name": "Circle", "parent": "g1", "members": []},
    {"_id": "g3", "name": "friends ", "parent": "g2", "members": ["blank"]}
  ],
  "frontStatuses": [{"_id": "cf1", "name": "Sleepy", "desc": "zz", "color": "#123456"}],
  "frontHistory": [
    {"_id": "fh1", "member": "ash", "startTime": 1700000000000, "endTime": 1700003600000,
     "live": false},
    {"_id": "fh2", "member": "cf1", "custom": true, "startTime": 1700003600000,
     "endTime": 1700007200000, "live": false},
    {"_id": "fh3", "member": "ash", "startTime": 1700010000000, "endTime": 1700009000000,
     "live": false},
    {"_id": "fh4", "member": "deleted", "startTime": 1700020000000, "endTime": 1700021000000,
     "live": false}
  ],
  "notes": [{"_id": "n1", "title": "First day", "note": "We moved in.", "member": "ash",
             "date": 1700000500000, "color": "#ffffff"}],
  "polls": [{"_id": "p1", "name": "Dinner?"}]
})json";

// The literal needs its json delimiter: the pronouns end in a bracket followed by a quote, which
// would close a plain raw string there. The three switches fail in different ways: the second
// names an unknown member but still arrives as an atom, the third has no readable time and yields
// none. Times are cut to milliseconds in the atom ids, so 10:00:00.000000Z becomes 10:00:00.000Z.
// The null suffix of the proxy tag is expected to vanish, leaving only the prefix.
inline constexpr std::string_view kMessyPluralKitExport = R"json({
  "version": 2, "id": "exmpl", "uuid": "5f0e4d9a-0000-4000-8000-000000000001",
  "name": "Example System", "description": "We are an example.", "tag": "| Example System",
  "pronouns": "they/them (plural)", "avatar_url": "https://x.test/system.png",
  "banner": "https://x.test/system-banner.png", "color": "ff8800",
  "created": "2020-01-01T00:00:00.000000Z", "webhook_url": null,
  "privacy": {"description_privacy": "private", "member_list_privacy": "public",
              "front_privacy": "private"},
  "config": {"timezone": "UTC"},
  "accounts": [123456789],
  "members": [
    {"id": "abcde", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a1", "name": "Ash",
     "display_name": "Ashley", "color": "00ff00", "birthday": "2000-01-01",
     "pronouns": "she/her", "avatar_url": "https://x.test/ash.png",
     "webhook_avatar_url": "https://x.test/ash-hook.png", "banner": "https://x.test/ash-b.png",
     "description": "Likes tea.", "created": "2020-01-02T00:00:00.000000Z", "keep_proxy": true,
     "tts": true, "autoproxy_enabled": false, "message_count": 5,
     "proxy_tags": [{"prefix": "a:", "suffix": null}],
     "privacy": {"visibility": "private", "name_privacy": "public", "birthday_privacy": "private"}},
    {"id": "fghij", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a2", "name": ""},
    {"id": "klmno"}
  ],
  "groups": [{"id": "grpaa", "uuid": "5f0e4d9a-0000-4000-8000-0000000000b1", "name": "Friends",
              "members": ["abcde"]}],
  "switches": [
    {"timestamp": "2024-01-01T10:00:00.000000Z", "members": ["abcde"]},
    {"timestamp": "2024-01-02T10:00:00.000000Z", "members": ["zzzzz"]},
    {"timestamp": "soon", "members": ["abcde"]}
  ]
})json";

// Two members lack a name, to show where the substitute comes from: m2 has a source reference for
// the producing app and becomes "Unnamed (orig-2)", while m3 has none and becomes "Unnamed (m3)".
// Period p2 ends 30 minutes before it starts, at 11:30 against 12:00. The membership gm1 is sound,
// so it gets no line of its own.
inline constexpr std::string_view kMessyPortableDocument = R"json({
  "ferrywick_version": "0.1", "producer": {"app_id": "testapp", "app": "Test App"},
  "exported_at": "2024-01-01T00:00:00.000Z",
  "systems": [{"id": "s1", "name": "Portable Home"}],
  "members": [
    {"id": "m1", "system_id": "s1", "name": "Ash", "pronouns": "they/them"},
    {"id": "m2", "system_id": "s1", "name": "",
     "source_refs": [{"app": "testapp", "collection": "members", "id": "orig-2"}]},
    {"id": "m3", "system_id": "s1"}
  ],
  "groups": [{"id": "g1", "system_id": "s1", "name": "Friends"}],
  "group_memberships": [{"id": "gm1", "group_id": "g1", "member_id": "m1"}],
  "front_periods": [
    {"id": "p1", "system_id": "s1", "started_at": "2024-01-01T10:00:00.000Z",
     "ended_at": "2024-01-01T11:00:00.000Z",
     "assignments": [{"member_id": "m1", "front_role": "primary"}]},
    {"id": "p2", "system_id": "s1", "started_at": "2024-01-01T12:00:00.000Z",
     "ended_at": "2024-01-01T11:30:00.000Z",
     "assignments": [{"member_id": "m1", "front_role": "primary"}]}
  ],
  "notes": [{"id": "n1", "system_id": "s1", "title": "Hello", "body": "A note.",
             "author_member_id": "m1", "created_at": "2024-01-01T09:00:00.000Z"}],
  "custom_fields": [{"id": "cfx", "system_id": "s1", "name": "Mood", "field_type": "text"}]
})json";

// An Ampersand backup in its JSON form.
inline constexpr std::string_view kMessyAmpersandBackup = R"json({"database": {
  "systems": [{"uuid": "sys1", "name": "Amp Home"}],
  "members": [{"uuid": "mA", "name": "Ash", "system": "sys1"},
              {"uuid": "mB", "system": "sys1"}],
  "tags": [{"uuid": "t1", "name": "Friends", "type": "member", "members": ["mA"]}],
  "frontingEntries": [{"uuid": "fe1", "member": "mA", "startTime": "2024-01-01T10:00:00Z",
                       "endTime": "2024-01-01T11:00:00Z"}],
  "journalPosts": [{"uuid": "j1", "title": "Hi", "body": "A journal post.", "member": "mA",
                    "timestamp": "2024-01-01T09:00:00Z"}],
  "polls": [{"uuid": "poll1", "name": "Lunch?"}]
}})json";

// Our own export in its older shape of sections.
inline constexpr std::string_view kMessyTambrelExport = R"json({
  "format": "tambrel",
  "system": {"id": "sysT", "name": "Tambrel Home"},
  "members": [{"id": "t1", "name": "Ash", "pronouns": "she/her"},
              {"id": "t2", "name": ""},
              {"name": "No id at all"},
              "not a record",
              {"id": "", "name": "Empty id"}],
  "tags": [{"id": "tagA", "label": "Crew"}],
  "frontHistory": [
    {"id": "feOk", "memberIds": ["t1"], "startTime": 1700000000000, "endTime": 1700003600000,
     "isLive": false},
    {"id": "feBack", "memberIds": ["t1"], "startTime": 1700010000000, "endTime": 1700009000000,
     "isLive": false},
    {"id": "feLive", "memberIds": ["t1"], "startTime": 1700020000000, "endTime": null,
     "isLive": true}
  ]
})json";

// Our own export as the graph it was.
inline constexpr std::string_view kMessyTambrelGraphExport = R"json({
  "format": "tambrel", "version": 2,
  "graph": {
    "nodes": [
      {"id": "sysG", "type": "system", "properties": {"username": "Graph Home"}},
      {"id": "g1", "type": "member", "properties": {"name": "Ash"}},
      {"id": "g2", "type": "member", "properties": {"name": ""}},
      {"id": "cfG", "type": "customFront", "properties": {"name": "Static"}},
      7,
      {"id": "feOkG", "type": "frontEvent",
       "properties": {"memberIds": ["g1"], "startTime": 1700000000000,
                      "endTime": 1700003600000, "isLive": false}},
      {"id": "feBackG", "type": "frontEvent",
       "properties": {"memberIds": ["g1"], "startTime": 1700010000000,
                      "endTime": 1700009000000, "isLive": false}}
    ],
    "edges": [
      {"id": "edge_hm_sysG_g1", "from": "sysG", "to": "g1", "type": "hasMember",
       "properties": {}},
      {"id": "edge_hm_sysG_gone", "from": "sysG", "to": "gone", "type": "hasMember",
       "properties": {}},
      {"id": "edge_fb_feOkG_g1", "from": "feOkG", "to": "g1", "type": "frontedBy",
       "properties": {}},
      {"id": "edge_fb_feBackG_g1", "from": "feBackG", "to": "g1", "type": "frontedBy",
       "properties": {}}
    ]
  }
})json";

// Expected ids come from the function the importer module offers, not from spelled-out text. The
// rows therefore state which app, system, kind and record make up an id, and follow along when the
// way these are joined changes.
inline std::string portableId(std::string_view app, std::string_view system, std::string_view kind,
                              std::string_view record) {
    return portableNodeId(app, system, kind, record);
}

// Builds the rows anew on each call. The expected counts are what the file holds, not what
// arrives: the Simply Plural row expects 4 members although one has no id, and 4 front entries
// although two are left out. In the flat Tambrel export the text "not a record" counts among the 5
// members, since the length of the list is taken; in the graph export the stray 7 counts nowhere,
// since nodes are counted by type.
inline std::vector<MessyExport> messyExports() {
    using graph::NodeType;
    // The backup's ids carry the app and kind in front by the time the portable ids are made:
    // system sys1 becomes this text, tag t1 "ampersand:groups:t1" and journal post j1
    // "ampersand:notes:j1". The substitute name still uses the short id, "Unnamed (mB)".
    const std::string amp = "ampersand:systems:sys1";
    // A short name for the rows below. The kind for a front period is "periods", not the field
    // name "front_periods", and its record part joins period and member, as in "p1/m1".
    const auto ps = portableId;
    // Braces holding key and value pairs make a Json object, so lists are spelled with
    // Json::array. In the Tambrel row feBack lies between feOk and feLive in time; with it left
    // out, the time link must join feLive directly to feOk. Its live entry has a null end, which
    // is not an end before the start. In the graph row the edge from the dropped feBackG gets no
    // line, whereas the edge to "gone", an id the file never defines, does.
    return {
        {"SimplyPlural",
         "simply-plural.json",
         kMessySimplyPluralExport,
         {"frontHistory #3 (fh3): ends before it starts",
          "frontHistory #4 (fh4): names no member deleted",
          "groups #1 (g1) membership of ghost: names no member ghost",
          "groups #1 (g1): placed at the top, its parents loop back to it",
          "groups #3 (g3): folded into g1",
          "members #1 (ash) value of field fGone: names no field fGone",
          "members #2 (myriad): had no name, now Unnamed (myriad)",
          "members #3 (blank): had no name, now Unnamed (blank)", "members #4: no id",
          "polls #1 (p1): not imported", "users #2 (usr2): not imported (one system per import)"},
         {{"usr1", NodeType::System, Json{{"username", "Lantern"}}},
          {"ash", NodeType::Member,
           Json{{"name", "Ash"},
                {"pronouns", "they/them"},
                {"color", "#ff0000"},
                {"customFields", Json{{"cf_sp_fLikes", "tea"}}}}},
          {"myriad", NodeType::Member, Json{{"name", "Unnamed (myriad)"}}},
          {"blank", NodeType::Member, Json{{"name", "Unnamed (blank)"}}},
          {"cf_sp_fLikes", NodeType::CustomField, Json{{"label", "Likes"}}},
          // g1 and g2 name each other as parent: the first of the loop is placed at the top
          // (it keeps no parent), and g2 hangs under it.
          {"tag_group_g1", NodeType::Tag, Json{{"label", "Friends"}}},
          {"tag_group_g2", NodeType::Tag, Json{{"label", "Circle"}, {"parentId", "tag_group_g1"}}},
          {"cf1", NodeType::Member,
           Json{{"name", "Sleepy"}, {"kind", "customFront"}, {"desc", "zz"}, {"color", "#123456"}}},
          {"sp_atom_fh1", NodeType::SpFrontAtom, Json::object()},
          {"sp_atom_fh2", NodeType::SpFrontAtom, Json::object()},
          // The note, moved into the journal as its own space with one message.
          {"spc_n1", NodeType::Space,
           Json{{"legacyTitle", "First day"}, {"memberIds", "ash"}, {"kind", "journalLike"}}},
          {"smsg_n1_0", NodeType::SpaceMessage,
           Json{{"body", R"({"kind":"text","markdown":"We moved in."})"}}}},
         {"sp_atom_fh3", "sp_atom_fh4", "usr2", "p1"},
         {{"members", 4},
          {"frontHistory", 4},
          {"tags", 3},
          {"customFields", 1},
          {"customFronts", 1},
          {"notes", 1}},
         {{"polls", 1}},
         // g3 is g1 again: its member arrives in g1.
         {"edge_tag_blank_tag_group_g1", "edge_tag_ash_tag_group_g1"}},
        {"PluralKit",
         "pluralkit.json",
         kMessyPluralKitExport,
         {"accounts #1 (123456789): not imported", "config: not imported (timezone)",
          "groups #1 (grpaa): not imported",
          "members #2 (fghij): had no name, now Unnamed (fghij)",
          "members #3 (klmno): had no name, now Unnamed (klmno)",
          "switches #2 (2024-01-02T10:00:00.000Z) member zzzzz: names no member zzzzz",
          "switches #3: unreadable time timestamp"},
         {{"pk_system_exmpl", NodeType::System,
           Json{{"username", "Example System"},
                {"desc", "We are an example."},
                {"tag", "| Example System"},
                {"pronouns", "they/them (plural)"},
                {"avatarUrl", "https://x.test/system.png"},
                {"bannerUrl", "https://x.test/system-banner.png"},
                {"color", "ff8800"},
                {"pkSystemId", "exmpl"},
                {"pkSystemPrivacy", Json{{"description_privacy", "private"},
                                         {"member_list_privacy", "public"},
                                         {"front_privacy", "private"}}}}},
          {"pk_abcde", NodeType::Member,
           Json{{"name", "Ash"},
                {"displayName", "Ashley"},
                {"pronouns", "she/her"},
                {"desc", "Likes tea."},
                {"avatarUrl", "https://x.test/ash.png"},
                {"color", "00ff00"},
                {"birthday", "2000-01-01"},
                {"pkId", "abcde"},
                {"pkUuid", "5f0e4d9a-0000-4000-8000-0000000000a1"},
                {"bannerUrl", "https://x.test/ash-b.png"},
                {"webhookAvatarUrl", "https://x.test/ash-hook.png"},
                {"proxyTags", Json::array({Json{{"prefix", "a:"}}})},
                {"keepProxy", true},
                {"tts", true},
                {"autoproxyEnabled", false},
                {"pkPrivacy", Json{{"visibility", "private"},
                                   {"name_privacy", "public"},
                                   {"birthday_privacy", "private"}}}}},
          {"pk_fghij", NodeType::Member, Json{{"name", "Unnamed (fghij)"}}},
          {"pk_klmno", NodeType::Member, Json{{"name", "Unnamed (klmno)"}}},
          {"pk_atom_2024-01-01T10:00:00.000Z", NodeType::PkSwitchAtom, Json::object()},
          {"pk_atom_2024-01-02T10:00:00.000Z", NodeType::PkSwitchAtom, Json::object()}},
         {"grpaa"},
         {{"members", 3}, {"frontHistory", 3}},
         {{"config", 1}, {"accounts", 1}, {"groups", 1}}},
        {"Portable",
         "portable.json",
         kMessyPortableDocument,
         {"custom_fields #1 (cfx): not imported", "front_periods #2 (p2): ends before it starts",
          "members #2 (m2): had no name, now Unnamed (orig-2)",
          "members #3 (m3): had no name, now Unnamed (m3)"},
         {{ps("testapp", "s1", "members", "m1"), NodeType::Member,
           Json{{"name", "Ash"}, {"pronouns", "they/them"}}},
          {ps("testapp", "s1", "members", "m2"), NodeType::Member,
           Json{{"name", "Unnamed (orig-2)"}}},
          {ps("testapp", "s1", "members", "m3"), NodeType::Member, Json{{"name", "Unnamed (m3)"}}},
          {ps("testapp", "s1", "groups", "g1"), NodeType::Tag, Json{{"label", "Friends"}}},
          {"spc_" + ps("testapp", "s1", "notes", "n1"), NodeType::Space,
           Json{{"legacyTitle", "Hello"}, {"memberIds", ps("testapp", "s1", "members", "m1")}}},
          {"amp_atom_" + ps("testapp", "s1", "periods", "p1/m1"), NodeType::AmpersandSwitchAtom,
           Json::object()}},
         {"amp_atom_" + ps("testapp", "s1", "periods", "p2/m1")},
         {{"members", 3}, {"frontHistory", 2}, {"tags", 1}, {"journal", 1}},
         {{"custom_fields", 1}}},
        {"Ampersand",
         "ampersand.json",
         kMessyAmpersandBackup,
         {"members #2 (ampersand:members:mB): had no name, now Unnamed (mB)",
          "polls #1 (poll1): not imported"},
         {{ps("ampersand", amp, "members", "ampersand:members:mA"), NodeType::Member,
           Json{{"name", "Ash"}}},
          {ps("ampersand", amp, "members", "ampersand:members:mB"), NodeType::Member,
           Json{{"name", "Unnamed (mB)"}}},
          {ps("ampersand", amp, "groups", "ampersand:groups:t1"), NodeType::Tag,
           Json{{"label", "Friends"}}},
          {"spc_" + ps("ampersand", amp, "notes", "ampersand:notes:j1"), NodeType::Space,
           Json{{"legacyTitle", "Hi"}}}},
         {"poll1"},
         {{"members", 2}, {"frontHistory", 1}, {"tags", 1}, {"journal", 1}},
         {{"polls", 1}}},
        {"Tambrel",
         "tambrel.json",
         kMessyTambrelExport,
         {"frontHistory #2 (feBack): ends before it starts", "members #3: no id",
          "members #4: not a record", "members #5: no id",
          "members (t2): had no name, now Unnamed (t2)"},
         {{"sysT", NodeType::System, Json{{"username", "Tambrel Home"}}},
          {"t1", NodeType::Member, Json{{"name", "Ash"}, {"pronouns", "she/her"}}},
          {"t2", NodeType::Member, Json{{"name", "Unnamed (t2)"}}},
          {"tagA", NodeType::Tag, Json{{"label", "Crew"}}},
          {"feOk", NodeType::FrontEvent,
           Json{{"memberIds", Json::array({"t1"})},
                {"startTime", 1700000000000},
                {"endTime", 1700003600000}}},
          {"feLive", NodeType::FrontEvent, Json{{"memberIds", Json::array({"t1"})}}}},
         {"feBack"},
         {{"members", 5}, {"frontHistory", 3}, {"tags", 1}},
         {},
         {"edge_time_feLive_feOk"}},
        {"TambrelGraph",
         "tambrel-graph.json",
         kMessyTambrelGraphExport,
         {"edges #2 (edge_hm_sysG_gone): names no record gone",
          "members (g2): had no name, now Unnamed (g2)", "nodes #5: not a record",
          "nodes #7 (feBackG): ends before it starts"},
         {{"g1", NodeType::Member, Json{{"name", "Ash"}}},
          {"g2", NodeType::Member, Json{{"name", "Unnamed (g2)"}}},
          {"cfG", NodeType::CustomFront, Json{{"name", "Static"}}},
          {"feOkG", NodeType::FrontEvent,
           Json{{"memberIds", Json::array({"g1"})}, {"startTime", 1700000000000}}}},
         {"gone", "feBackG"},
         {{"members", 2}, {"frontHistory", 2}, {"customFronts", 1}},
         {},
         {"edge_hm_sysG_g1", "edge_fb_feOkG_g1"}},
    };
}

// Checks `store` after `file` was imported: every record that must arrive is there, live, of its
// type and with each of its fields; every link that must arrive is there; nothing left out is.
inline void expectImportedAsListed(const graph::InMemoryGraphStore& store,
                                   const MessyExport& file) {
    for (const ArrivingRecord& record : file.arrive) {
        // Adds the record's id to each failure reported inside this pass, as the checks on the
        // node itself do not name it.
        SCOPED_TRACE(record.id);
        const std::optional<graph::GraphNode> node = store.nodeById(record.id);
        // An empty optional must not be dereferenced below, so this has to stop. ASSERT returns
        // from this function only, which is why it returns void: the remaining records, edges and
        // absent ids go unchecked, and the caller carries on.
        ASSERT_TRUE(node.has_value());
        // Being found is not enough, because a record marked as deleted would not be one that
        // arrived.
        EXPECT_FALSE(node->isTombstoned());
        EXPECT_EQ(node->type, record.type);
        const Json& props = node->properties.json();
        // Walks the expected fields, not the stored ones, so properties the importer adds beyond
        // them are accepted.
        for (const auto& [key, value] : record.fields.items()) {
            // Stops before at(), which throws on a missing key and would hide which field was
            // lost.
            ASSERT_TRUE(props.contains(key)) << key;
            EXPECT_EQ(props.at(key), value) << key;
        }
    }
    for (const std::string& id : file.edges) {
        const graph::GraphEdge* edge = store.findEdge(id);
        // The null test comes first, so a missing edge is reported and not dereferenced. EXPECT
        // lets the loop go on and name every missing link.
        EXPECT_TRUE(edge != nullptr && !edge->isTombstoned()) << id;
    }
    for (const std::string& id : file.absent) {
        const std::optional<graph::GraphNode> node = store.nodeById(id);
        // Passes when the record is not there and also when it is there but tombstoned; only a
        // live one fails.
        EXPECT_FALSE(node.has_value() && !node->isTombstoned()) << id;
    }
}

}  // namespace tambrel::importing::testing
