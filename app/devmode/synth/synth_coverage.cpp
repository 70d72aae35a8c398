/*
 * Counts which shapes of data a generated document shows and patches records until the missing
 * ones appear. countDocument reads the members, fronts and journals into a Counts object, which
 * also supplies the report. enforceCoverage asks that object what is missing, and for each gap
 * takes a record out of the counts, changes it and counts it again, so later checks see the effect
 * of earlier patches. The order of the checks matters, because they share one random stream and
 * one walk through the shuffled members. The summary functions work from a finished report alone.
 */
#include "devmode/synth/synth_coverage.h"

#include <map>
#include <set>
#include <unordered_map>

#include "core/errors.h"
#include "devmode/synth/synth_content.h"
#include "devmode/synth/synth_content_data.h"

namespace tambrel::synth {

namespace {

// The shapes of data a generated system is meant to show, counted dimension by dimension.
// "tagDepthHit" lists no values of its own: its values are the depths of the members' tags.
struct CoverageDimension {
    std::string_view name;
    // An empty list keeps the dimension out of the covered= ratio in coverageSummary.
    std::vector<std::string_view> values;
};

// The report lists the dimensions in this order. Names and values must be spelled exactly as
// Counts passes them to add, or a value that does occur would be taken for missing. 14 of the 15
// entries list values, so a complete system reads covered=14/14.
const std::vector<CoverageDimension> kDimensions = {
    {"scale", {"large", "medium", "small"}},
    {"archived", {"true", "false"}},
    {"supportDescMarkdown", {"true", "false"}},
    {"pkIdClass", {"none", "short", "uuid", "bareUuid"}},
    {"colorEmpty", {"true", "false"}},
    {"avatarEmpty", {"true", "false"}},
    {"displayName", {"present", "absent"}},
    {"showOnlyDisplayName", {"true", "false"}},
    {"customFieldType", {"text", "memberConnection", "color", "hyperlink"}},
    {"frontSize", {"solo", "duo", "trio+"}},
    {"frontHasCustomStatus", {"true", "false"}},
    {"frontIsLive", {"true", "false"}},
    {"journalHasMembers", {"true", "false"}},
    {"journalHasTags", {"true", "false"}},
    {"tagDepthHit", {}},
};

// Reads the keys of one generated record, failing on a missing key or another type.
class Strict {
public:
    // Keeps pointers to the record and the list name, so it must not outlive them; Counts creates
    // one on the stack for each record it reads.
    Strict(const Json& record, const char* list, size_t index)
        : m_record(&record), m_list(list), m_index(index) {
        // The empty key selects the message about the record itself instead of one about a key.
        if (!record.is_object()) fail("", "an object");
    }
    [[nodiscard]] const Json& get(const char* key, Json::value_t type, const char* kind) const {
        const auto it = m_record->find(key);
        // The type has to match exactly: null or 0 is not accepted for a flag. A members record at
        // index 3 without a scale gives: Generated record 3 of "members": "scale" is missing or
        // not a text.
        if (it == m_record->end() || it->type() != type) fail(key, kind);
        return *it;
    }
    [[nodiscard]] const std::string& text(const char* key) const {
        // Returns a reference into the record, good only until that value is changed or removed.
        return get(key, Json::value_t::string, "a text").get_ref<const std::string&>();
    }
    [[nodiscard]] bool flag(const char* key) const {
        return get(key, Json::value_t::boolean, "true or false").get<bool>();
    }
    [[nodiscard]] const Json& list(const char* key) const {
        return get(key, Json::value_t::array, "a list");
    }
    [[nodiscard]] const Json& object(const char* key) const {
        return get(key, Json::value_t::object, "an object");
    }

private:
    [[noreturn]] void fail(const char* key, const char* kind) const {
        std::string what = "Generated record " + std::to_string(m_index) + " of \"" + m_list + "\"";
        if (*key != '\0')
            what += std::string(": \"") + key + "\" is missing or not " + kind;
        else
            what += std::string(" is not ") + kind;
        throw FormatError(what + ".");
    }
    const Json* m_record;
    const char* m_list;
    size_t m_index;
};

// Used for counting and for asking alike, so both spell the values the same way.
const char* truth(bool value) { return value ? "true" : "false"; }

// True for an empty text too; pkIdClass checks for a length of 32 first.
bool isLowerHex(const std::string& text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The key is optional, so it is read without Strict, and a value that is not a string counts as
// "none". The dash is looked for first, and "short" takes whatever is left: 32 characters with one
// upper-case letter among them are "short", not "bareUuid".
std::string pkIdClass(const Json& member) {
    const auto it = member.find("pkId");
    if (it == member.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return "none";
    const std::string& id = it->get_ref<const std::string&>();
    if (id.find('-') != std::string::npos) return "uuid";
    if (id.size() == 32 && isLowerHex(id)) return "bareUuid";
    return "short";
}

const Json& listOf(const Json& document, const char* key) {
    // Static because the function returns a reference, which must stay valid after the call. A
    // document without the list is thus read as having an empty one.
    static const Json kEmpty = Json::array();
    const auto it = document.find(key);
    if (it == document.end() || !it->is_array()) return kEmpty;
    return *it;
}

// Tag id -> depth (1 for a root), following "parentId" through the tag list.
std::unordered_map<std::string, int> tagDepths(const Json& tags) {
    std::unordered_map<std::string, std::string> parentOf;
    std::vector<std::string> order;
    for (const Json& tag : tags) {
        if (!tag.is_object()) continue;
        const auto id = tag.find("id");
        if (id == tag.end() || !id->is_string()) continue;
        const auto parent = tag.find("parentId");
        // emplace keeps the first entry, so if an id occurs twice the first tag's parent counts. A
        // root gets an empty parent, which ends the climb below.
        parentOf.emplace(id->get<std::string>(), parent != tag.end() && parent->is_string()
                                                     ? parent->get<std::string>()
                                                     : std::string());
        order.push_back(id->get<std::string>());
    }
    std::unordered_map<std::string, int> depths;
    for (const std::string& id : order) {
        int depth = 1;
        // Climbs from the tag towards its root, so a child may stand before its parent in the
        // list. For root A, child B and grandchild C listed as C, A, B: C climbs through B and A
        // to 3, A gets 1, and B finds A already known and gets 1 + 1 = 2.
        std::string at = parentOf[id];
        // A chain that loops stops after as many steps as there are tags.
        while (!at.empty() && depth <= int(order.size())) {
            const auto known = depths.find(at);
            if (known != depths.end()) {
                depth += known->second;
                break;
            }
            const auto parent = parentOf.find(at);
            // A parent that is not in the list ends the climb, so its child counts as a root.
            if (parent == parentOf.end()) break;
            ++depth;
            at = parent->second;
        }
        depths.emplace(id, depth);
    }
    return depths;
}

// The counts the checks read, kept up to date patch by patch.
class Counts {
public:
    // The depths are worked out once. Patches change members' tagIds but not the tags themselves,
    // so the depths stay right; code that moved tags would need a new Counts.
    explicit Counts(const Json& document) : m_depths(tagDepths(listOf(document, "tags"))) {}

    // A sign of +1 adds the record and -1 takes it out. The two cancel only if the record is
    // unchanged between them, so take it out before a change and add it after. A required key that
    // is missing or of the wrong type throws FormatError.
    void member(const Json& m, size_t index, int sign) {
        const Strict f(m, "members", index);
        add("scale", f.text("scale"), sign);
        add("archived", truth(f.flag("archived")), sign);
        add("supportDescMarkdown", truth(f.flag("supportDescMarkdown")), sign);
        add("pkIdClass", pkIdClass(m), sign);
        add("colorEmpty", truth(f.text("color").empty()), sign);
        add("avatarEmpty", truth(f.text("avatarUrl").empty()), sign);
        // The flag is counted only for members with a display name. Without one the member is an
        // example of neither value, and the flag is not even read.
        if (m.contains("displayName")) {
            add("displayName", "present", sign);
            add("showOnlyDisplayName", truth(f.flag("showOnlyDisplayName")), sign);
        } else {
            add("displayName", "absent", sign);
        }
        for (const auto& [key, value] : f.object("customFields").items()) {
            // The type is judged from the value, not from the field's definition: "#ff0000" counts
            // as a color even in a text field, and a value that is not a string counts as text.
            const std::string text = value.is_string() ? value.get<std::string>() : std::string();
            std::string type = "text";
            if (text.starts_with("member:"))
                type = "memberConnection";
            else if (text.starts_with("#"))
                type = "color";
            else if (text.starts_with("https://"))
                type = "hyperlink";
            add("customFieldType", type, sign);
        }
        for (const Json& id : f.list("tagIds")) {
            if (!id.is_string()) continue;
            // Tag ids that are not in the tag list are passed over. A member with two tags of
            // depth 3 adds 2 to that depth.
            const auto depth = m_depths.find(id.get<std::string>());
            if (depth != m_depths.end()) add("tagDepthHit", std::to_string(depth->second), sign);
        }
    }
    void front(const Json& e, size_t index, int sign) {
        const Strict f(e, "frontHistory", index);
        const size_t size = f.list("memberIds").size();
        // A front without members counts as "solo" too.
        add("frontSize", size <= 1 ? "solo" : size == 2 ? "duo" : "trio+", sign);
        // Presence alone decides; an empty status still counts as "true".
        add("frontHasCustomStatus", truth(e.contains("customStatus")), sign);
        add("frontIsLive", truth(f.flag("isLive")), sign);
    }
    void journal(const Json& e, size_t index, int sign) {
        const Strict f(e, "journalEntries", index);
        add("journalHasMembers", truth(!f.list("memberIds").empty()), sign);
        add("journalHasTags", truth(!f.list("tagIds").empty()), sign);
    }

    [[nodiscard]] bool covered(std::string_view dimension, std::string_view value) const {
        const auto it = m_counts.find(key(dimension, value));
        // The entry alone is not enough, because a patch can bring a count back to 0 while its key
        // stays in the map.
        return it != m_counts.end() && it->second > 0;
    }
    // The report, values in the order first counted.
    [[nodiscard]] Json report() const {
        Json out = Json::object();
        // Each dimension is entered first, so it appears in its fixed place even if nothing was
        // counted for it. Values whose count has fallen to 0 are left out below.
        for (const CoverageDimension& d : kDimensions) out[std::string(d.name)] = Json::object();
        for (const auto& [dimension, value] : m_firstSeen) {
            const auto it = m_counts.find(key(dimension, value));
            if (it != m_counts.end() && it->second > 0) out[dimension][value] = it->second;
        }
        return out;
    }

private:
    static std::string key(std::string_view dimension, std::string_view value) {
        std::string k(dimension);
        // The separator keeps pairs apart that would otherwise run together, such as "ab" with "c"
        // and "a" with "bc".
        k += '\x1f';
        k += value;
        return k;
    }
    void add(std::string_view dimension, std::string_view value, int sign) {
        auto [it, fresh] = m_counts.try_emplace(key(dimension, value), 0);
        // Noted once per pair, so a value that drops to 0 and comes back keeps its first place in
        // the report.
        if (fresh) m_firstSeen.emplace_back(std::string(dimension), std::string(value));
        it->second += sign;
    }

    std::unordered_map<std::string, int> m_depths;
    std::unordered_map<std::string, int64_t> m_counts;
    std::vector<std::pair<std::string, std::string>> m_firstSeen;
};

// Reads the three lists in full, so a malformed record anywhere in them throws before
// enforceCoverage has changed anything. The index goes along for the error message.
Counts countDocument(const Json& document) {
    Counts counts(document);
    const Json& members = listOf(document, "members");
    for (size_t i = 0; i < members.size(); ++i) counts.member(members[i], i, +1);
    const Json& fronts = listOf(document, "frontHistory");
    for (size_t i = 0; i < fronts.size(); ++i) counts.front(fronts[i], i, +1);
    const Json& journals = listOf(document, "journalEntries");
    for (size_t i = 0; i < journals.size(); ++i) counts.journal(journals[i], i, +1);
    return counts;
}

std::string idOf(const Json& record) {
    const auto it = record.find("id");
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json buildCoverageReport(const Json& document) { return countDocument(document).report(); }

Json coverageReport(const Json& document) { return buildCoverageReport(document); }

// Changes the document in place and returns notes on patches made. Without a non-empty members
// list it does nothing and draws nothing.
std::vector<std::string> enforceCoverage(SynthesiserEngine& engine, Json& document) {
    std::vector<std::string> notes;
    if (!document.is_object()) return notes;
    const auto membersIt = document.find("members");
    if (membersIt == document.end() || !membersIt->is_array() || membersIt->empty()) return notes;
    // This reference is used to the end. It stays valid because the steps below change values
    // inside the records but add no member to the list and no key to the document itself.
    Json& members = *membersIt;
    const size_t m = members.size();
    SynthStream& random = engine.coverage();
    Counts counts = countDocument(document);

    std::vector<size_t> order(m);
    for (size_t i = 0; i < m; ++i) order[i] = i;
    // Draws from the coverage stream even when nothing turns out to be missing. Adding or moving a
    // draw here shifts the random choices of all later patches.
    shuffleInPlace(random, order);
    size_t cursor = 0;
    // Goes round the shuffled order, so the first m patches hit different members. With the order
    // {2, 0, 1} the picks are 2, 0, 1 and then 2 again.
    auto nextMember = [&]() -> size_t { return order[cursor++ % m]; };

    // Changes one member with the counts following it.
    auto patchMember = [&](size_t at, const std::function<void(Json&)>& change) {
        // The old state goes out before the change: turning large into small gives large -1 and
        // small +1. The change must leave the record well formed, or the second count throws.
        counts.member(members[at], at, -1);
        change(members[at]);
        counts.member(members[at], at, +1);
    };
    auto memberCheck = [&](size_t minimum, std::string_view dimension, std::string_view value,
                           const std::function<void(Json&)>& change) {
        // The minimum leaves small systems alone where they cannot show all values side by side:
        // three scales need three members, four id classes need four. A value already covered uses
        // up no member and no draw.
        if (m < minimum || counts.covered(dimension, value)) return;
        const size_t at = nextMember();
        patchMember(at, change);
        notes.push_back(std::string(dimension) + "=" + std::string(value) + " via member[" +
                        std::to_string(at) + "]");
    };
    auto giveDisplayName = [&](Json& member) {
        member["displayName"] = std::string(pickOne(random, synthSymbols())) + " " +
                                member.value("name", std::string());
    };

    // With three members that are all medium, "large" patches the first pick, "medium" is still
    // covered by two, and "small" patches the next pick, which leaves one of each.
    for (const std::string_view scale : {"large", "medium", "small"})
        memberCheck(3, "scale", scale, [&](Json& x) { x["scale"] = std::string(scale); });
    for (const bool value : {true, false})
        memberCheck(2, "archived", truth(value), [&](Json& x) { x["archived"] = value; });
    for (const bool value : {true, false}) {
        memberCheck(2, "supportDescMarkdown", truth(value),
                    [&](Json& x) { x["supportDescMarkdown"] = value; });
    }
    memberCheck(4, "pkIdClass", "none", [](Json& x) { x.erase("pkId"); });
    // The ids are drawn from the members stream and not from the coverage stream, so these patches
    // move that stream on as well.
    memberCheck(4, "pkIdClass", "short",
                [&](Json& x) { x["pkId"] = randomPkShortId(engine.members()); });
    memberCheck(4, "pkIdClass", "uuid",
                [&](Json& x) { x["pkId"] = randomPkUuid(engine.members(), true); });
    memberCheck(4, "pkIdClass", "bareUuid",
                [&](Json& x) { x["pkId"] = randomPkUuid(engine.members(), false); });
    memberCheck(2, "colorEmpty", "true", [](Json& x) { x["color"] = ""; });
    memberCheck(2, "colorEmpty", "false",
                [&](Json& x) { x["color"] = "#" + std::string(pickOne(random, synthPalette())); });
    memberCheck(2, "avatarEmpty", "true", [](Json& x) { x["avatarUrl"] = ""; });
    memberCheck(2, "avatarEmpty", "false", [&](Json& x) {
        const std::string colour = x.value("color", std::string());
        // Uses the member's own colour without its "#", or a palette colour if it has none, so the
        // avatar agrees with the record. It runs after the colour checks and so sees a colour they
        // have just set.
        const std::string key =
            colour.empty() ? std::string(pickOne(random, synthPalette())) : colour.substr(1);
        x["avatarUrl"] = synthAvatarToken(x.value("name", std::string()), key);
    });
    memberCheck(2, "displayName", "absent", [](Json& x) { x.erase("displayName"); });
    memberCheck(2, "displayName", "present", giveDisplayName);
    for (const bool value : {true, false}) {
        memberCheck(2, "showOnlyDisplayName", truth(value), [&](Json& x) {
            // Needed because Counts passes over the flag on a member without a display name;
            // setting the flag alone would leave the value uncovered.
            if (!x.contains("displayName")) giveDisplayName(x);
            x["showOnlyDisplayName"] = value;
        });
    }

    // Custom-field values: one of each type, on the first definition of that type.
    const Json& defs = listOf(document, "customFields");
    for (const std::string_view type : {"text", "color", "hyperlink", "memberConnection"}) {
        if (counts.covered("customFieldType", type)) continue;
        const Json* def = nullptr;
        // Stops at the first match. If the document defines no field of this type, the type is
        // skipped before a member is picked, so the cursor and the stream stay where they are.
        for (const Json& d : defs) {
            if (d.is_object() && d.value("type", Json()) == Json(type)) {
                def = &d;
                break;
            }
        }
        if (def == nullptr) continue;
        const std::string fieldId = idOf(*def);
        const size_t at = nextMember();
        patchMember(at, [&](Json& x) {
            std::string value;
            if (type == "text")
                value = "fuzz patch " + std::to_string(random.nextInt(999));
            else if (type == "color")
                value = "#" + std::string(pickOne(random, synthPalette()));
            else if (type == "hyperlink")
                value = "https://" + std::string(kSynthLinkHost) +
                        "/?p=" + std::to_string(random.nextInt(9999));
            else
                value = "member:" + idOf(members[(at + 1) % m]);
            Json& fields = x["customFields"];
            if (!fields.is_object()) fields = Json::object();
            fields[fieldId] = std::move(value);
        });
    }

    // Tag depths, in the order each depth first occurs in the tag list.
    {
        const Json& tags = listOf(document, "tags");
        const std::unordered_map<std::string, int> depths = tagDepths(tags);
        // The map sorts by depth, so the order of first occurrence is kept separately. Tags at
        // depths 1, 2, 1, 3 give the order 1, 2, 3; a list that opens with a child starts with 2.
        std::vector<int> depthOrder;
        std::map<int, std::vector<std::string>> idsByDepth;
        for (const Json& tag : tags) {
            const std::string id = tag.is_object() ? idOf(tag) : std::string();
            const auto depth = depths.find(id);
            if (id.empty() || depth == depths.end()) continue;
            auto& ids = idsByDepth[depth->second];
            if (ids.empty()) depthOrder.push_back(depth->second);
            ids.push_back(id);
        }
        for (const int depth : depthOrder) {
            const std::string value = std::to_string(depth);
            if (counts.covered("tagDepthHit", value)) continue;
            const size_t at = nextMember();
            const auto& ids = idsByDepth[depth];
            const std::string& tagId = ids[random.nextInt(ids.size())];
            patchMember(at, [&](Json& x) {
                Json& tagIds = x["tagIds"];
                if (!tagIds.is_array()) tagIds = Json::array();
                for (const Json& id : tagIds) {
                    if (id == Json(tagId)) return;
                }
                // Added at the end, so in a member that already has tags the first one, which
                // generated members use as their primaryTagId, keeps its place. Nothing is
                // removed, so depths already covered stay covered.
                tagIds.push_back(tagId);
            });
            notes.push_back("tagDepthHit=" + value + " via member[" + std::to_string(at) + "]");
        }
    }

    std::vector<std::string> memberIds;
    memberIds.reserve(m);
    // Collected in document order, not in the shuffled one. Taken once, as the patches leave the
    // ids alone.
    for (const Json& member : members) memberIds.push_back(idOf(member));
    auto firstIds = [&](size_t k) {
        Json ids = Json::array();
        // Gives fewer than k ids if the system has fewer members.
        for (size_t i = 0; i < k && i < memberIds.size(); ++i) ids.push_back(memberIds[i]);
        return ids;
    };

    if (auto fronts = document.find("frontHistory");
        fronts != document.end() && fronts->is_array() && !fronts->empty()) {
        Json& events = *fronts;
        const size_t n = events.size();
        // The events each dimension has patched: a later value of the same dimension goes to
        // another event, so that it cannot undo the earlier one (solo, then duo on the same event
        // would leave solo without an example).
        std::map<std::string_view, std::set<size_t>> patchedFor;
        auto frontCheck = [&](bool applies, std::string_view dimension, std::string_view value,
                              const std::function<void(Json&)>& change) {
            if (!applies || counts.covered(dimension, value)) return;
            size_t at = random.nextInt(n);
            std::set<size_t>& taken = patchedFor[dimension];
            // Starts at a random event and moves on to the first one this dimension has not used.
            // With n = 4, a draw of 2 and events 2 and 3 taken, it goes 2, 3, 0 and stops at 0.
            // The step limit ends the search when all are taken.
            for (size_t step = 0; step < n && taken.contains(at); ++step) at = (at + 1) % n;
            taken.insert(at);
            counts.front(events[at], at, -1);
            change(events[at]);
            counts.front(events[at], at, +1);
            notes.push_back(std::string(dimension) + "=" + std::string(value) + " via front[" +
                            std::to_string(at) + "]");
        };
        // Three sizes need three events to stand side by side, and a trio needs three members.
        const bool sizes = m >= 3 && n >= 3;
        frontCheck(sizes, "frontSize", "solo", [&](Json& e) { e["memberIds"] = firstIds(1); });
        frontCheck(sizes, "frontSize", "duo", [&](Json& e) { e["memberIds"] = firstIds(2); });
        frontCheck(sizes, "frontSize", "trio+", [&](Json& e) { e["memberIds"] = firstIds(3); });
        frontCheck(n >= 2, "frontHasCustomStatus", "true",
                   [](Json& e) { e["customStatus"] = "rehearsal"; });
        frontCheck(n >= 2, "frontHasCustomStatus", "false",
                   [](Json& e) { e.erase("customStatus"); });
        frontCheck(n >= 2, "frontIsLive", "false", [](Json& e) {
            // An event that is not live is left as it is, so its end time is not overwritten.
            if (e.value("isLive", false) != true) return;
            e["isLive"] = false;
            const auto start = e.find("startTime");
            const int64_t from =
                start != e.end() && start->is_number_integer() ? start->get<int64_t>() : 0;
            // An ended event needs an end, which is reckoned from its own start: 1'000'000 gives
            // 4'600'000. A start that is missing or not an integer counts as 0.
            e["endTime"] = from + 3'600'000;
        });
    }

    if (auto journals = document.find("journalEntries");
        journals != document.end() && journals->is_array() && !journals->empty()) {
        Json& entries = *journals;
        const size_t n = entries.size();
        // Taken from the document's own tag list, so an entry patched below refers to tags that
        // exist there.
        std::vector<std::string> tagIds;
        for (const Json& tag : listOf(document, "tags")) {
            if (tag.is_object()) tagIds.push_back(idOf(tag));
        }
        auto journalCheck = [&](std::string_view dimension, std::string_view value,
                                const std::function<void(Json&)>& change) {
            if (counts.covered(dimension, value)) return;
            const size_t at = random.nextInt(n);
            counts.journal(entries[at], at, -1);
            change(entries[at]);
            counts.journal(entries[at], at, +1);
            notes.push_back(std::string(dimension) + "=" + std::string(value) + " via journal[" +
                            std::to_string(at) + "]");
        };
        journalCheck("journalHasMembers", "true", [&](Json& e) { e["memberIds"] = firstIds(2); });
        journalCheck("journalHasMembers", "false", [](Json& e) { e["memberIds"] = Json::array(); });
        journalCheck("journalHasTags", "true", [&](Json& e) {
            Json ids = Json::array();
            // Takes the first two tags, or fewer if the list is shorter.
            for (size_t i = 0; i < 2 && i < tagIds.size(); ++i) ids.push_back(tagIds[i]);
            e["tagIds"] = std::move(ids);
        });
        journalCheck("journalHasTags", "false", [](Json& e) { e["tagIds"] = Json::array(); });
    }
    return notes;
}

int coverageDepthCount(const SynthCoverage& coverage) {
    const auto it = coverage.report.find("tagDepthHit");
    // The report leaves out counts of 0, so its size is the number of depths some member really
    // has: tags at depths 1 and 3 give 2.
    return it != coverage.report.end() && it->is_object() ? int(it->size()) : 0;
}

// Works from the stored report and not from the document, so it shows the state when the report
// was built. Gives one line such as: covered=13/14 depths=7 patches=4 arch=0.
std::string coverageSummary(const SynthCoverage& coverage) {
    int listing = 0;
    int covered = 0;
    for (const CoverageDimension& d : kDimensions) {
        if (d.values.empty()) continue;
        ++listing;
        const auto it = coverage.report.find(std::string(d.name));
        // Starts out false when the dimension is missing or not an object. The loop then stops
        // before using the iterator, which may be the end.
        bool all = it != coverage.report.end() && it->is_object();
        for (const std::string_view value : d.values) {
            if (!all) break;
            const auto count = it->find(std::string(value));
            // A dimension counts as covered only if each listed value has a count above 0: large
            // and small without medium adds nothing.
            all = count != it->end() && count->is_number_integer() && count->get<int64_t>() > 0;
        }
        if (all) ++covered;
    }
    return "covered=" + std::to_string(covered) + "/" + std::to_string(listing) +
           " depths=" + std::to_string(coverageDepthCount(coverage)) +
           " patches=" + std::to_string(coverage.patchNotes.size()) +
           " arch=" + std::to_string(coverage.archetypeNotes.size());
}

}  // namespace tambrel::synth
