/*
 * Turns the first members of a list into deliberately awkward ones, one shape for each position,
 * and returns a note for each position handled. applyArchetypes picks the shape by index and edits
 * the member in place, with helpers that take ids from the given tags, members and field
 * definitions. Random choices come from the coverage stream alone, in tagHeavy and then in
 * cfStuffed, so changing the order of these shapes can change what the same stream produces.
 */
#include "devmode/synth/archetypes.h"

namespace tambrel::synth {

namespace {

// The position is the link to the switch in applyArchetypes: entry i names what case i does, so
// the two must change together. The count also caps how many members are touched.
const std::vector<std::string_view> kNames = {"bare",           "wall-of-md",    "md-off-but-rich",
                                              "tag-heavy",      "cf-stuffed",    "unicode-bomb",
                                              "very-long-name", "archived-rich", "display-only",
                                              "self-ref",       "deep-tag-only", "long-pronouns"};

// Shared by two shapes that differ only in supportDescMarkdown.
constexpr std::string_view kMarkdownSample =
    "### Section header\n"
    "\n"
    "\n"
    "> blockquote line\n"
    ">> nested blockquote\n"
    ">>> triple-deep\n"
    "\n"
    "- bullet one\n"
    "- bullet two\n"
    "  - nested\n"
    "  - nested again\n"
    "- bullet three\n"
    "\n"
    "1. ordered one\n"
    "2. ordered two\n"
    "3. ordered three\n"
    "\n"
    "- [x] check done\n"
    "- [ ] check pending\n"
    "- [x] another done\n"
    "\n"
    "| column | value |\n"
    "| --- | --- |\n"
    "| key   | one   |\n"
    "| key   | two   |\n"
    "\n"
    "```cpp\n"
    "auto lantern = light(\"amber\");\n"
    "lantern.hang(porch);\n"
    "```\n"
    "\n"
    "---\n"
    "\n"
    "Mixed line: **bold *italic inside* end** then `code`.\n";

// A singer's name in Arabic script with vowel marks, a joiner, the microphone emoji and a joiner
// between its words; an e with three combining marks; a game character's family name.
constexpr std::string_view kUnicodeName =
    "\u0644\u0650\u064A\u0631\u064E\u0627\u200D\U0001F3A4\u200D\u0633\u064F\u0648\u0644"
    " e\u0301\u0302\u0303 Ashgrove";
constexpr std::string_view kUnicodeDisplayName = "a\u0301n\u0303i\u0303a\u0303 \u2192 \u262F";
constexpr std::string_view kUnicodeDesc =
    "RTL: \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645  \u00B7  "
    "ZWJ: \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466  \u00B7  "
    "combining marks: e\u0301\u0302\u0303 a\u0301\u0302\u0303 i\u0301\u0302\u0303  \u00B7  "
    "glyph run: \u262F\u2605\u2606\u2726\u2727\u25C6\u25C7\u25B2\u25B3\u25CF\u25CB\u273F\u2740"
    "\u263E\u2600";

// From the game theme's cast.
constexpr std::string_view kGivenName = "Maren";
constexpr std::string_view kFullName = "Maren Millbrook";

// Missing, null and "" all count as empty. A value of another type, such as a number, counts as
// filled and is left alone by the caller.
bool isEmptyText(const Json& member, const char* key) {
    const auto it = member.find(key);
    return it == member.end() || it->is_null() ||
           (it->is_string() && it->get_ref<const std::string&>().empty());
}

std::string textOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string typeOf(const Json& def) { return textOf(def.value("type", Json())); }

// Covers both kinds of nothing: some keys stay with an empty value, others are removed altogether.
// showOnlyDisplayName is on although displayName is erased, so a reader of this member finds the
// flag without a name to go with it.
void bare(Json& m) {
    m["desc"] = "";
    m["avatarUrl"] = "";
    m["color"] = "";
    m["pronouns"] = "";
    m["tagIds"] = Json::array();
    m["customFields"] = Json::object();
    m["supportDescMarkdown"] = true;
    m["showOnlyDisplayName"] = true;
    m["archived"] = false;
    m.erase("displayName");
    m.erase("primaryTagId");
    m.erase("pkId");
}

void tagHeavy(SynthStream& coverage, Json& m, const Json& tags) {
    std::vector<Json> ids;
    for (const Json& tag : tags) ids.push_back(tag.value("id", Json()));
    // Shuffling everything and then cutting picks up to 20 entries without taking the same one
    // twice. The primary tag is the first one kept, so it is also among tagIds.
    shuffleInPlace(coverage, ids);
    if (ids.size() > 20) ids.resize(20);
    m["tagIds"] = Json(ids);
    if (!ids.empty()) m["primaryTagId"] = ids.front();
}

void cfStuffed(SynthStream& coverage, Json& m, const Json& members, const Json& defs) {
    const Json own = m.value("id", Json());
    std::vector<Json> others;
    // The member's own id is left out, so a connection here points to somebody else; selfRef
    // covers the link to itself.
    for (const Json& other : members) {
        const Json id = other.value("id", Json());
        if (id != own) others.push_back(id);
    }
    Json fields = Json::object();
    for (const Json& def : defs) {
        const std::string id = textOf(def.value("id", Json()));
        const std::string type = typeOf(def);
        if (type == "memberConnection") {
            if (others.empty()) continue;
            fields[id] = "member:" + textOf(others[coverage.nextInt(others.size())]);
        } else if (type == "color") {
            fields[id] = "#abcdef";
        } else if (type == "hyperlink") {
            continue;
        } else {
            fields[id] = "archetype filler with **markdown**";
        }
    }
    m["customFields"] = std::move(fields);
}

void selfRef(Json& m, const Json& defs) {
    Json fields = m.value("customFields", Json::object());
    // Existing fields are kept, and only connections are pointed at the member itself. A
    // customFields of another kind starts again as an empty object.
    if (!fields.is_object()) fields = Json::object();
    const std::string own = textOf(m.value("id", Json()));
    for (const Json& def : defs) {
        if (typeOf(def) == "memberConnection")
            fields[textOf(def.value("id", Json()))] = "member:" + own;
    }
    m["customFields"] = std::move(fields);
}

void deepTagOnly(Json& m, const Json& tags) {
    // Depth 1 for a root, one more per parent; a parent chain that loops counts once per tag.
    auto parentOf = [&tags](const Json& id) -> const Json* {
        for (const Json& tag : tags) {
            if (tag.value("id", Json()) == id) return &tag;
        }
        return nullptr;
    };
    const Json* deepest = nullptr;
    size_t best = 0;
    for (const Json& tag : tags) {
        size_t depth = 1;
        const Json* at = &tag;
        // The bound ends the walk on a parent chain that loops, which never reaches a null parent.
        while (depth <= tags.size()) {
            const Json parent = at->value("parentId", Json());
            if (parent.is_null()) break;
            at = parentOf(parent);
            // A parent id that isn't in the list ends the chain, so a tag with such a parent
            // counts as a root.
            if (at == nullptr) break;
            ++depth;
        }
        // Strictly greater, so the first of equally deep tags wins.
        if (depth > best) {
            best = depth;
            deepest = &tag;
        }
    }
    if (deepest == nullptr) return;
    const Json id = deepest->value("id", Json());
    m["tagIds"] = Json::array({id});
    m["primaryTagId"] = id;
}

}  // namespace

std::vector<std::string> applyArchetypes(SynthStream& coverage, Json& members, const Json& tags,
                                         const Json& fieldDefs) {
    std::vector<std::string> notes;
    // Fewer than 5 members stay untouched and give no notes. From 5 to 11 only the first shapes
    // are used: 5 members get cases 0 to 4.
    if (!members.is_array() || members.size() < 5) return notes;
    // One empty array stands in for tags and for field definitions that aren't arrays, so the
    // helpers can loop without checking.
    const Json noTags = Json::array();
    const Json& tagList = tags.is_array() ? tags : noTags;
    const Json& defs = fieldDefs.is_array() ? fieldDefs : noTags;
    const size_t n = std::min<size_t>(kNames.size(), members.size());
    for (size_t i = 0; i < n; ++i) {
        Json& m = members[i];
        switch (i) {
            case 0:
                bare(m);
                break;
            case 1:
                m["desc"] = kMarkdownSample;
                m["supportDescMarkdown"] = true;
                break;
            case 2:
                m["desc"] = kMarkdownSample;
                m["supportDescMarkdown"] = false;
                break;
            case 3:
                tagHeavy(coverage, m, tagList);
                break;
            case 4:
                cfStuffed(coverage, m, members, defs);
                break;
            case 5:
                m["name"] = kUnicodeName;
                m["displayName"] = kUnicodeDisplayName;
                m["desc"] = kUnicodeDesc;
                break;
            case 6: {
                std::string name(kGivenName);
                name += ' ';
                // Eight times 26 characters after "Maren " makes a name of 214.
                for (int k = 0; k < 8; ++k) name += "-very-long-gensokyo-suffix";
                m["name"] = std::move(name);
                break;
            }
            case 7:
                m["archived"] = true;
                // Only gaps are filled here, so a description or picture the member already has
                // stays.
                if (isEmptyText(m, "desc"))
                    m["desc"] = "Archived but **content-rich**, full data on a hidden card.";
                if (isEmptyText(m, "avatarUrl")) m["avatarUrl"] = "touhou:archived";
                break;
            case 8:
                m["name"] = "a";
                m["displayName"] = "\u2726 " + std::string(kFullName) + " \u2726";
                m["showOnlyDisplayName"] = true;
                break;
            case 9:
                selfRef(m, defs);
                break;
            case 10:
                deepTagOnly(m, tagList);
                break;
            default:
                break;  // long-pronouns: its note only
        }
        notes.push_back("[" + std::to_string(i) + "]=" + std::string(kNames[i]));
    }
    return notes;
}

}  // namespace tambrel::synth
