#pragma once

// Small messy exports, one per importer, each holding the faults its format can carry: members
// without a name, rows that end before they start or name nobody, values under fields the file no
// longer defines, links to records it does not hold, records of kinds Tambrel does not take, and
// for Simply Plural its custom fronts ("frontStatuses") and notes. With each: the file name it is
// imported under and every line the import lists (left out, or arrived changed) — nothing else
// may be listed. Tests of every import path (the file-import entry, the hand-over of a file to a
// running window) run the same files.

#include <string>
#include <string_view>
#include <vector>

namespace tambrel::importing::testing {

struct MessyExport {
    std::string_view name;            // the importer it is for, as the test table names it
    std::string_view fileName;        // the name it is imported under
    std::string_view text;            // the file
    std::vector<std::string> listed;  // describeSkip of every entry the import lists, sorted
};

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
  "tags": [{"id": "tagA", "label": "Crew"}]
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
      7
    ],
    "edges": [
      {"id": "edge_hm_sysG_g1", "from": "sysG", "to": "g1", "type": "hasMember",
       "properties": {}},
      {"id": "edge_hm_sysG_gone", "from": "sysG", "to": "gone", "type": "hasMember",
       "properties": {}}
    ]
  }
})json";

inline std::vector<MessyExport> messyExports() {
    return {
        {"SimplyPlural",
         "simply-plural.json",
         kMessySimplyPluralExport,
         {"frontHistory #3 (fh3): ends before it starts",
          "frontHistory #4 (fh4): names no member deleted",
          "groups #1 (g1) membership of ghost: names no member ghost",
          "groups #3 (g3): folded into g1",
          "members #1 (ash) value of field fGone: names no field fGone",
          "members #2 (myriad): had no name, now Unnamed (myriad)",
          "members #3 (blank): had no name, now Unnamed (blank)", "members #4: no id",
          "polls #1 (p1): not imported", "users #2 (usr2): not imported (one system per import)"}},
        {"PluralKit",
         "pluralkit.json",
         kMessyPluralKitExport,
         {"accounts #1 (123456789): not imported", "groups #1 (grpaa): not imported",
          "members #2 (fghij): had no name, now Unnamed (fghij)",
          "members #3 (klmno): had no name, now Unnamed (klmno)",
          "switches #2 (2024-01-02T10:00:00.000Z) member zzzzz: names no member zzzzz",
          "switches #3: unreadable time timestamp"}},
        {"Portable",
         "portable.json",
         kMessyPortableDocument,
         {"custom_fields #1 (cfx): not imported", "front_periods #2 (p2): ends before it starts",
          "members #2 (m2): had no name, now Unnamed (orig-2)",
          "members #3 (m3): had no name, now Unnamed (m3)"}},
        {"Ampersand",
         "ampersand.json",
         kMessyAmpersandBackup,
         {"members #2 (ampersand:members:mB): had no name, now Unnamed (mB)",
          "polls #1 (poll1): not imported"}},
        {"Tambrel",
         "tambrel.json",
         kMessyTambrelExport,
         {"members #3: no id", "members #4: not a record", "members #5: no id",
          "members (t2): had no name, now Unnamed (t2)"}},
        {"TambrelGraph",
         "tambrel-graph.json",
         kMessyTambrelGraphExport,
         {"edges #2 (edge_hm_sysG_gone): names no record gone",
          "members (g2): had no name, now Unnamed (g2)", "nodes #5: not a record"}},
    };
}

}  // namespace tambrel::importing::testing
