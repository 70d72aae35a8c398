/*
 * Builds the pieces of a synthetic document as JSON, taking its random choices from streams that
 * the engine owns. The tag tree and the field definitions have to exist first, because a member is
 * built against both and may refer to the ids and names of members made before it. The tree draws
 * from the tags stream, while the system record and the members share the members stream, so
 * adding, dropping or moving one draw changes what comes later in that stream. Lookups over the
 * tag list and the field definitions sit in a cache on the engine and are rebuilt when a different
 * list arrives.
 */
#include "devmode/synth/synth_content.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "devmode/synth/synth_content_data.h"
#include "devmode/synth/synth_engine.h"

namespace tambrel::synth {

// The lookups one run makes for every member: the tag list's labels and the field kinds.
struct SynthContentCache {
    // Compared as an address and not dereferenced; together with the count and the end ids it
    // tells whether the lookups below still fit the list.
    const Json* tagsOwner = nullptr;
    size_t tagCount = 0;
    // First and last tag id joined by "|", for example "a|c" for the ids a, b, c.
    std::string tagEnds;
    // When two tags share a label, the first one in the list keeps the entry.
    std::unordered_map<std::string, std::string> tagIdByLabel;
    std::vector<std::string> tagIds;    // in tag order
    std::vector<std::string> layerIds;  // tags whose label is none of the fixed table's

    // The field side has its own key: address, count and the id of the first definition.
    const Json* fieldsOwner = nullptr;
    size_t fieldCount = 0;
    // The texts are copied out of the JSON, so filling a member's fields needs no key searches in
    // the definitions.
    struct Field {
        std::string id;
        std::string label;
        std::string type;
    };
    std::vector<Field> fields;
};

// Creates the cache on first use and returns the same object afterwards, so a reference held by
// one generator sees the rebuilds made by another.
SynthContentCache& SynthesiserEngine::contentCache() {
    if (!m_contentCache) m_contentCache = std::make_shared<SynthContentCache>();
    return *m_contentCache;
}

namespace {

// A missing key or a value that is not a string gives an empty string, so odd entries pass through
// without an exception. Callers test is_object() first.
std::string textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Copies the chosen view into an owned string, ready for concatenation or for storing in JSON.
std::string pickText(SynthStream& random, const TextList& list) {
    return std::string(pickOne(random, list));
}

// Built on the first call and kept. The set holds views, so the label text in the templates must
// live as long as the program.
const std::unordered_set<std::string_view>& fixedTagLabels() {
    static const std::unordered_set<std::string_view> labels = [] {
        std::unordered_set<std::string_view> out;
        for (const TagTemplate& row : tagTemplates()) out.insert(row.label);
        return out;
    }();
    return labels;
}

// Returns the engine's cache, refilled if the list differs from the last one. An edit that keeps
// the address, the length and both end ids does not trigger a refill, so the list should stay
// unchanged while members are being made.
const SynthContentCache& tagLookup(SynthesiserEngine& engine, const Json& tags) {
    SynthContentCache& cache = engine.contentCache();
    // The same list as before: the same object, length and end ids (another list built at the
    // same place differs in them).
    const auto ends = [](const Json& list) {
        const auto id = [](const Json& t) { return t.is_object() ? textOf(t, "id") : std::string(); };
        // The empty test comes first because front() and back() need at least one element.
        return list.empty() ? std::string() : id(list.front()) + "|" + id(list.back());
    };
    // The cheap comparisons run first; the end ids are read only when the address and the count
    // already match.
    if (cache.tagsOwner == &tags && cache.tagCount == tags.size() && cache.tagEnds == ends(tags))
        return cache;
    cache.tagsOwner = &tags;
    cache.tagCount = tags.size();
    cache.tagEnds = ends(tags);
    cache.tagIdByLabel.clear();
    cache.tagIds.clear();
    cache.layerIds.clear();
    for (const Json& tag : tags) {
        if (!tag.is_object()) continue;
        const std::string id = textOf(tag, "id");
        const std::string label = textOf(tag, "label");
        // Takes the tag even if its label is a duplicate, unlike the map on the next line, where
        // emplace keeps the earlier id.
        cache.tagIds.push_back(id);
        cache.tagIdByLabel.emplace(label, id);
        // In a tree from generateTagTree these are the tags named by makeLayerLabel.
        if (!fixedTagLabels().contains(label)) cache.layerIds.push_back(id);
    }
    return cache;
}

const std::vector<SynthContentCache::Field>& fieldLookup(SynthesiserEngine& engine,
                                                         const Json& defs) {
    SynthContentCache& cache = engine.contentCache();
    // Non-empty cached fields with an equal count mean that defs has a first element, so front()
    // is valid here. With no usable definitions the test fails and the short rebuild simply runs
    // again.
    if (cache.fieldsOwner == &defs && cache.fieldCount == defs.size() && !cache.fields.empty() &&
        defs.front().is_object() && cache.fields.front().id == textOf(defs.front(), "id"))
        return cache.fields;
    cache.fieldsOwner = &defs;
    cache.fieldCount = defs.size();
    cache.fields.clear();
    for (const Json& def : defs) {
        if (!def.is_object()) continue;
        cache.fields.push_back({textOf(def, "id"), textOf(def, "label"), textOf(def, "type")});
    }
    return cache.fields;
}

// Exact match by linear search; the first matching row wins. The result points into the table, and
// nullptr means that the key has no row.
const KeyedText* findKeyed(const std::vector<KeyedText>& table, std::string_view key) {
    for (const KeyedText& row : table) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

// 1/phi to the power k.
double inversePhiPower(int k) {
    // The tree growth asks for d + 1 and d + 2, so k starts at 1. The three shallow cases are
    // constants and deeper ones are computed: k = 4 gives about 0.146.
    switch (k) {
        case 1:
            return 0.6180339887498949;
        case 2:
            return 0.3819660112501052;
        case 3:
            return 0.23606797749978975;
        default:
            return std::pow(0.6180339887498949, k);
    }
}

// Ends the layer chain and the growth passes, which both ask full() before adding. The fixed
// template rows are added without that test.
constexpr size_t kMaxTags = 400;

// The tree as it grows: the list and what each addition records.
struct TagTreeBuilder {
    explicit TagTreeBuilder(SynthesiserEngine& e) : engine(e) {}

    SynthesiserEngine& engine;
    Json tags = Json::array();
    // Lets a template row find its parent's id by label.
    std::unordered_map<std::string, std::string> idByLabel;
    // Grows in step with tags, so depths[i] belongs to tags[i]; the depth itself is not written to
    // the JSON.
    std::vector<int> depths;  // by place in the list
    std::set<std::string> used;
    // Equals the number of tags added so far, so a tag's order is also its place in the list.
    int order = 0;

    // Appends one tag and updates the records beside it, so tags must not be pushed to the list in
    // any other way. Each call takes one colour draw from the tags stream, after any label and
    // symbol draws of the caller.
    std::string add(const std::string& label, std::string_view symbol,
                    const std::optional<std::string>& parentId, int depth) {
        const std::string colour = "#" + pickText(engine.tags(), synthPalette());
        // The running order is part of the input, so two tags with the same label and depth still
        // give synthId different input.
        std::string id = synthId("tag", {label, depth, order});
        Json tag = Json::object();
        tag["id"] = id;
        tag["label"] = label;
        tag["color"] = colour;
        tag["symbol"] = std::string(symbol);
        // A root stores an explicit null, so the key is present on roots and children alike.
        tag["parentId"] = parentId ? Json(*parentId) : Json(nullptr);
        tag["order"] = order;
        tags.push_back(std::move(tag));
        idByLabel.emplace(label, id);
        depths.push_back(depth);
        used.insert(label);
        ++order;
        return id;
    }
    [[nodiscard]] bool full() const { return tags.size() >= kMaxTags; }
};

// The placeholder words by text, for the fill.
const std::unordered_map<std::string_view, ProfileWord>& profileWords() {
    // Relies on the words being numbered from 0 to kProfileWordCount - 1 without gaps.
    static const std::unordered_map<std::string_view, ProfileWord> words = [] {
        std::unordered_map<std::string_view, ProfileWord> out;
        for (int w = 0; w < kProfileWordCount; ++w)
            out.emplace(profileWordText(ProfileWord(w)), ProfileWord(w));
        return out;
    }();
    return words;
}

// Tests ASCII ranges directly, so the result does not depend on the locale, and the bytes of
// multi-byte characters do not count as word characters.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view headingPrefix() { return "### "; }

constexpr std::string_view kInlineSample =
    "`code`, **bold**, *italic*, ~~strike~~, [link](#), and an inline footnote.";
// Each entry becomes one part of a description. Its line breaks are single, so the blank lines put
// between parts do not split a quote, a list or the code fence.
constexpr std::array<std::string_view, 4> kKitchenSinkBlocks = {
    "> nested\n>> double-nested quote with `inline code`\n>>> triple-deep",
    "1. ordered one\n2. ordered two\n3. ordered three",
    "- [x] checked\n- [ ] unchecked\n- [x] also checked",
    "```\ndeclare card at dusk\nseal boundary before sunrise\n```"};

}  // namespace

// ---- Custom fields, tags and the system record --------------------------------------------

Json customFieldDefinitions() {
    Json defs = Json::array();
    int order = 0;
    for (const FieldTemplate& row : fieldTemplates()) {
        Json def = Json::object();
        // The label is the only input, so reordering the rows keeps the ids, while renaming a
        // label changes its id and the link built from it.
        def["id"] = synthId("cf", {row.label});
        def["label"] = std::string(row.label);
        def["order"] = order++;
        def["symbol"] = std::string(row.symbol);
        def["type"] = std::string(row.type);
        defs.push_back(std::move(def));
    }
    return defs;
}

// Leaves the engine alone, so this call can move within a run without shifting any stream.
Json generateCustomFieldDefs(SynthesiserEngine&) { return customFieldDefinitions(); }

std::string makeLayerLabel(SynthesiserEngine& engine, int depth, const std::set<std::string>& used) {
    SynthStream& random = engine.tags();
    const std::string d = std::to_string(depth);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Prefix and noun are drawn in every attempt, even for the form that drops the prefix. An
        // attempt therefore takes three draws, or four for the "v" form, which at depth 2 gives
        // something like "v2.7 " and the noun.
        const uint32_t k = random.nextInt(5);
        const std::string prefix = pickText(random, layerPrefixes());
        const std::string noun = pickText(random, layerNouns());
        std::string label;
        switch (k) {
            case 0:
                label = prefix + "-" + noun;
                break;
            case 1:
                label = noun + " " + d;
                break;
            case 2:
                label = prefix + " " + noun;
                break;
            case 3:
                label = "v" + d + "." + std::to_string(random.nextInt(10)) + " " + noun;
                break;
            default:
                label = noun + " \u00B7 " + prefix;
                break;
        }
        if (!used.contains(label)) return label;
    }
    // Reached after eight taken labels. The set grows with each new label, so later fallbacks at
    // the same depth get a higher number.
    return "Layer " + d + " #" + std::to_string(used.size());
}

Json generateTagTree(SynthesiserEngine& engine) {
    const int depthSetting = engine.options().tagDepth;
    TagTreeBuilder tree(engine);
    for (const TagTemplate& row : tagTemplates()) {
        // The fixed table has two levels at most: a row without a parent is a root, any other sits
        // at depth 1.
        const int depth = row.parent.empty() ? 0 : 1;
        // A depth setting of 1 keeps just the roots, and 0 or less leaves the tree empty.
        if (depth >= depthSetting) continue;
        std::optional<std::string> parent;
        // at() throws for an unknown label, so a parent's row must stand before the rows of its
        // children. The parent cannot have been skipped: a setting that admits depth 1 admits the
        // roots too.
        if (!row.parent.empty()) parent = tree.idByLabel.at(std::string(row.parent));
        tree.add(std::string(row.label), row.symbol, parent, depth);
    }
    if (depthSetting > 1 && !tree.tags.empty()) {
        // A chain of layers under the first root reaches the deepest level at once.
        std::string previous = tree.tags[0]["id"].get<std::string>();
        // Each new tag becomes the parent of the next. With a setting of 4, j takes 1, 2 and 3,
        // which gives a chain of three layers below the root.
        for (int j = 0; j < depthSetting - 1 && !tree.full();) {
            ++j;
            const std::string label = makeLayerLabel(engine, j, tree.used);
            const std::string symbol = pickText(engine.tags(), synthSymbols());
            previous = tree.add(label, symbol, previous, j);
        }
    }
    // Growth in passes; each level thins out by 1/phi.
    bool added = true;
    // A tag can gain children again in later passes, so growth runs until a whole pass adds
    // nothing or the list is full.
    while (added && !tree.full()) {
        added = false;
        // Fixes the range of the pass: tags added during it get their own chance in the next one.
        // Ids and depths are copied up front, so appending to the list cannot disturb what the
        // pass reads.
        const size_t passSize = tree.tags.size();
        std::vector<std::string> ids;
        ids.reserve(passSize);
        for (size_t i = 0; i < passSize; ++i) ids.push_back(tree.tags[i]["id"].get<std::string>());
        const std::vector<int> depths = tree.depths;
        for (size_t i = 0; i < passSize && !tree.full(); ++i) {
            const int d = depths[i];
            // Depths count from 0, so depthSetting - 1 is the deepest level and gets no children.
            if (d >= depthSetting - 1) continue;
            // The chance of growing falls with depth: about 0.62 for a root, 0.38 at depth 1 and
            // 0.24 at depth 2. A tag that grows gets a second child with the next smaller power,
            // so 0.38 for a root.
            if (!(engine.tags().nextDouble() < inversePhiPower(d + 1))) continue;
            const int children = engine.tags().nextDouble() <= inversePhiPower(d + 2) ? 2 : 1;
            for (int c = 0; c < children && !tree.full(); ++c) {
                const std::string label = makeLayerLabel(engine, d + 1, tree.used);
                const std::string symbol(synthSymbols()[engine.tags().nextInt(synthSymbols().size())]);
                tree.add(label, symbol, ids[i], d + 1);
                added = true;
            }
        }
    }
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // array would be copied.
    return std::move(tree.tags);
}

Json generateSystemRecord(SynthesiserEngine& engine) {
    SynthStream& random = engine.members();
    std::optional<std::string> pkSystemId;
    // One draw splits three ways: 60 percent a short id, 25 percent a UUID and 15 percent no id.
    const double u = random.nextDouble();
    if (u < 0.6)
        pkSystemId = randomPkShortId(random);
    else if (u < 0.85)
        pkSystemId = randomPkUuid(random, true);
    // Room for six digits and the terminator. The mask keeps the low 24 bits, so the output cannot
    // grow past six digits: seed 255 gives "0000ff".
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", unsigned(engine.options().seed & 0xFFFFFFu));
    Json system = Json::object();
    // Uses the whole seed, so seeds that agree in their low 24 bits share a colour but still give
    // the id different input.
    system["id"] = synthId("sys", {"gensokyo", int64_t(engine.options().seed)});
    system["name"] = pickText(random, systemNames());
    system["desc"] = pickText(random, systemDescriptions());
    system["color"] = std::string("#") + hex;
    // Only the query of a picture service: a collection's picture, never a fetched address.
    system["avatarUrl"] = std::string("&size=256&backgroundColor=") + hex;
    // The key is left out when no id was drawn, instead of being stored as null.
    if (pkSystemId) system["pkSystemId"] = *pkSystemId;
    return system;
}

Json fillCustomFieldValues(SynthesiserEngine& engine, const Json& fieldDefs,
                           const std::vector<std::string>& earlierIds) {
    SynthStream& random = engine.members();
    const double fillRate = engine.options().customFieldFillRate;
    Json values = Json::object();
    for (const SynthContentCache::Field& field : fieldLookup(engine, fieldDefs)) {
        // Every field costs this draw, filled or not. A skipped field gets no key in the result.
        if (!(random.nextDouble() < fillRate)) continue;
        if (field.type == "memberConnection") {
            // The first member has nobody to link to, so the field stays out and no pick is drawn.
            if (earlierIds.empty()) continue;
            values[field.id] = "member:" + pickOne(random, earlierIds);
        } else if (field.type == "color") {
            values[field.id] = "#" + pickText(random, synthPalette());
        } else if (field.type == "hyperlink") {
            // Made from the definition alone without a draw, so members that have this field
            // filled share one link.
            values[field.id] = "https://" + std::string(kSynthLinkHost) +
                               "/?v=" + hashHex8(field.label + field.id);
        } else {
            const std::string_view label = field.label;
            std::string value;
            // The tests are case-sensitive and the first hit wins, so a label containing both
            // "Year" and "Notes" would get a year, from 1996 to 2023. Labels that match nothing
            // take a tagline.
            if (contains(label, "Year"))
                value = std::to_string(1996 + random.nextInt(28));
            else if (contains(label, "Version"))
                value = pickText(random, versionPool());
            else if (contains(label, "Catch"))
                value = "*" + pickText(random, catchphrasePool()) + "*";
            else if (contains(label, "Maker"))
                value = pickText(random, makerPool());
            else if (contains(label, "Signature"))
                value = "`" + pickText(random, songFilePool()) + "`";
            else if (contains(label, "Notes"))
                value = pickText(random, notesPool());
            else if (contains(label, "Outfit"))
                value = pickText(random, outfitPool());
            else
                value = pickText(random, taglinePool());
            values[field.id] = std::move(value);
        }
    }
    return values;
}

MemberTags pickMemberTags(SynthesiserEngine& engine, const Json& tags) {
    SynthStream& random = engine.members();
    MemberTags out;
    // About 8 percent of members stay untagged, whatever the configured minimum is.
    if (random.nextDouble() < 0.08) return out;
    const SynthContentCache& lookup = tagLookup(engine, tags);
    std::vector<std::string> chosen;
    std::vector<std::string_view> kept;
    // Picks one label among the candidates that exist in this tree, since a low depth setting
    // drops template rows. If none are left it returns an empty view and draws nothing. The
    // returned view points at the candidate's text, so clearing kept in the next call does not
    // harm it.
    auto choose = [&](const TextList& candidates) -> std::string_view {
        kept.clear();
        for (const std::string_view label : candidates) {
            if (lookup.tagIdByLabel.contains(std::string(label))) kept.push_back(label);
        }
        if (kept.empty()) return {};
        const std::string_view label = pickOne(random, kept);
        chosen.push_back(lookup.tagIdByLabel.at(std::string(label)));
        return label;
    };
    // The era draw is made only after "youkai" came up, so the number of draws differs between
    // members.
    if (choose(raceChoices()) == "youkai" && random.nextDouble() < 0.7) choose(eraLabels());
    if (random.nextDouble() < 0.7) choose(factionLabels());
    if (random.nextDouble() < 0.6) choose(elementLabels());
    // One to three picks, which may hit the same mood twice; the pass below removes repeats.
    const uint32_t moods = random.nextInt(3) + 1;
    for (uint32_t k = 0; k < moods; ++k) choose(moodLabels());
    if (random.nextDouble() < 0.7) choose(statusLabels());
    if (random.nextDouble() < 0.4) choose(roleLabels());
    if (!lookup.layerIds.empty() && random.nextDouble() < 0.35)
        chosen.push_back(pickOne(random, lookup.layerIds));

    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    // Keeps the first occurrence and the order of choosing, which matters because trimming cuts
    // from the end and the primary tag is taken from the front. insert copies the id before it is
    // moved on.
    for (std::string& id : chosen) {
        if (seen.insert(id).second) unique.push_back(std::move(id));
    }
    const int max = std::max(0, engine.options().tagsPerMemberMax);
    // Bounds lo by max, so a minimum of 5 with a maximum of 3 gives exactly 3 and clamp gets a
    // valid range.
    const int lo = std::clamp(engine.options().tagsPerMemberMin, 0, max);
    // Equal bounds take no draw. For 2 and 5, nextInt(4) gives 0 to 3 and so a target from 2 to 5.
    const size_t target = max == lo ? size_t(lo) : size_t(lo) + random.nextInt(uint64_t(max - lo + 1));
    if (unique.size() > target) {
        unique.resize(target);
    } else if (unique.size() < target && !lookup.tagIds.empty()) {
        // Tops up from tags not chosen yet. Places are shuffled instead of strings, and a tree
        // with too few tags leaves the member below the target.
        std::vector<size_t> rest;
        rest.reserve(lookup.tagIds.size());
        for (size_t i = 0; i < lookup.tagIds.size(); ++i) {
            if (!seen.contains(lookup.tagIds[i])) rest.push_back(i);
        }
        shuffleInPlace(random, rest);
        for (size_t i = 0; i < rest.size() && unique.size() < target; ++i)
            unique.push_back(lookup.tagIds[rest[i]]);
    }
    // With no tags the draw is skipped as well. Otherwise 70 percent get the earliest choice as
    // primary, which is the race tag if one was found.
    if (!unique.empty() && random.nextDouble() < 0.7) out.primaryTagId = unique.front();
    for (std::string& id : unique) out.tagIds.push_back(std::move(id));
    return out;
}

// ---- Descriptions --------------------------------------------------------------------------

std::string fillProfileTemplate(SynthesiserEngine& engine, std::string_view templateText,
                                std::string_view name,
                                const std::vector<std::string>& earlierNames) {
    SynthStream& random = engine.members();
    // Indexed by the number of the ProfileWord. These are views, so whatever they point at must
    // outlive the loop below.
    std::array<std::string_view, kProfileWordCount> values{};
    // The fallback text costs no draw, so the first member uses one draw fewer here than later
    // ones.
    values[size_t(ProfileWord::Partner)] =
        earlierNames.empty() ? std::string_view("another voice")
                             : std::string_view(pickOne(random, earlierNames));
    // The words with a pool must be numbered first, from 0 to kDrawnProfileWords - 1. They are
    // drawn whether or not the template uses them, so rewording a template does not shift later
    // draws.
    for (int w = 0; w < kDrawnProfileWords; ++w)
        values[size_t(w)] = pickOne(random, profilePool(ProfileWord(w)));
    // Kept in a named string because values holds a view of it; a temporary would be gone before
    // the text is filled. The range is 2003 to 2025.
    const std::string year = std::to_string(2003 + random.nextInt(23));
    values[size_t(ProfileWord::Year)] = year;
    values[size_t(ProfileWord::Name)] = name;

    const auto& words = profileWords();
    std::string out;
    out.reserve(templateText.size() + 64);
    size_t at = 0;
    while (at < templateText.size()) {
        const char c = templateText[at];
        if (c == '{') {
            size_t end = at + 1;
            while (end < templateText.size() && isWordChar(templateText[end])) ++end;
            // Needs at least one word character and a closing brace. For "{}", "{a b}" or an
            // unclosed "{a" the brace is copied as plain text and scanning goes on right after it.
            if (end > at + 1 && end < templateText.size() && templateText[end] == '}') {
                const auto word = words.find(templateText.substr(at + 1, end - at - 1));
                if (word != words.end()) {
                    out += values[size_t(word->second)];
                } else {
                    // An unknown word stays in the text with its braces.
                    out += templateText.substr(at, end - at + 1);
                }
                // Continues behind the placeholder, so braces inside an inserted value are not
                // expanded again.
                at = end + 1;
                continue;
            }
        }
        out += c;
        ++at;
    }
    return out;
}

// Collects the text as a list of parts and joins them at the end. The opener and each body line
// are filled separately, so a word such as the partner can differ from one line to the next.
std::string generateDescription(SynthesiserEngine& engine, std::string_view name,
                                const std::vector<std::string>& earlierNames, bool large) {
    SynthStream& random = engine.members();
    const SynthesiserOptions& options = engine.options();
    // A large run takes the short form in place of the option: one body line and no trailer.
    const DescLength length = large ? DescLength::Short : options.descLength;
    if (length == DescLength::None) return {};
    if (random.nextDouble() < 0.05) return {};
    uint32_t bodyLines = 1;
    // Medium gives 2 or 3 body lines, long 5 to 9 and mixed 1 to 4; short keeps the 1 set above.
    switch (length) {
        case DescLength::Medium:
            bodyLines = 2 + random.nextInt(2);
            break;
        case DescLength::Long:
            bodyLines = 5 + random.nextInt(5);
            break;
        case DescLength::Mixed:
            bodyLines = 1 + random.nextInt(4);
            break;
        case DescLength::None:
        case DescLength::Short:
            break;
    }
    std::vector<std::string> parts;
    const std::string_view opener = pickOne(random, descOpeners());
    parts.push_back(fillProfileTemplate(engine, opener, name, earlierNames));
    for (uint32_t i = 0; i < bodyLines; ++i) {
        const std::string_view line = descBodyLines()[random.nextInt(descBodyLines().size())];
        parts.push_back(fillProfileTemplate(engine, line, name, earlierNames));
    }
    // The length is tested first, so short descriptions do not spend the trailer draw.
    if (length != DescLength::Short && random.nextDouble() < 0.6) {
        const std::string_view trailer = pickOne(random, descTrailers());
        parts.push_back(fillProfileTemplate(engine, trailer, name, earlierNames));
    }
    const MarkdownIntensity intensity = options.markdownIntensity;
    // The heading goes in front of the opener, which already sits at the start of the list.
    if (intensity != MarkdownIntensity::Sparse && random.nextDouble() < 0.25)
        parts.insert(parts.begin(), std::string(headingPrefix()) + std::string(name));
    if (intensity == MarkdownIntensity::Rich || intensity == MarkdownIntensity::KitchenSink) {
        if (random.nextDouble() < 0.5) {
            parts.emplace_back("---");
            // Drawn anew for the table, so these values are independent of the ones filled into
            // the lines above.
            const std::string range(pickOne(random, profilePool(ProfileWord::Range)));
            const std::string bpm(pickOne(random, profilePool(ProfileWord::Bpm)));
            const std::string key(pickOne(random, profilePool(ProfileWord::Key)));
            parts.push_back("| key | value |\n| --- | --- |\n| range | " + range + " |\n| bpm | " +
                            bpm + " |\n| key | " + key + " |");
        }
        if (random.nextDouble() < 0.5) parts.emplace_back(kInlineSample);
    }
    if (intensity == MarkdownIntensity::KitchenSink) {
        for (const std::string_view block : kKitchenSinkBlocks) parts.emplace_back(block);
    }
    std::string out;
    for (const std::string& part : parts) {
        // Skipping empty parts avoids a doubled separator. The blank line between parts matters to
        // Markdown: "---" directly under a line of text would turn that text into a heading.
        if (part.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += part;
    }
    return out;
}

// ---- Members -------------------------------------------------------------------------------

std::string pickPronouns(SynthesiserEngine& engine) {
    SynthStream& random = engine.members();
    // The share is tested before the pool is looked at, so this draw is spent even when the pool
    // turns out to be empty.
    if (random.nextDouble() < engine.options().emptyPronounShare) return {};
    const TextList& pool = pronounPool(int(engine.options().pronounVariety));
    if (pool.empty()) return {};
    return pickText(random, pool);
}

ComposedNames composeNames(SynthesiserEngine& engine, std::string_view base) {
    SynthStream& random = engine.members();
    ComposedNames out;
    out.name = std::string(base) + " " + pickText(random, formSuffixes());
    // About 4 percent of names get a number from " #2" to " #9".
    if (random.nextDouble() < 0.04) out.name += " #" + std::to_string(2 + random.nextInt(8));
    if (random.nextDouble() < engine.options().displayNameShare) {
        const std::string symbol = pickText(random, synthSymbols());
        // A separate draw from the one generateMember stores as the member's pronouns, so the two
        // can differ.
        const std::string pronouns = trimmed(pickPronouns(engine));
        const size_t decorationAt = random.nextInt(displayDecorations().size());
        std::string decoration;
        // The last decoration stands for the pronouns: its own text is not used, and empty
        // pronouns show as "(any)".
        if (decorationAt + 1 == displayDecorations().size())
            decoration = " (" + (pronouns.empty() ? std::string("any") : pronouns) + ")";
        else
            decoration = std::string(displayDecorations()[decorationAt]);
        // The symbol was drawn before this choice, so both outcomes use the same number of draws.
        const std::string display = random.nextDouble() < 0.5
                                        ? symbol + " " + std::string(base) + decoration
                                        : std::string(base) + decoration;
        out.displayName = trimmed(display);
    }
    return out;
}

std::string pickMemberColor(SynthesiserEngine& engine, std::string_view base) {
    SynthStream& random = engine.members();
    if (random.nextDouble() < engine.options().emptyColorShare) return {};
    const auto& table =
        engine.options().voiceSynth() ? voiceCanonicalColours() : gameCanonicalColours();
    // The 85 percent draw is made only for a base that has a row; other bases go straight to the
    // palette. Table values carry no "#", which is added here.
    if (const KeyedText* row = findKeyed(table, base); row != nullptr && random.nextDouble() < 0.85)
        return "#" + std::string(row->value);
    return "#" + pickText(random, synthPalette());
}

bool isLargeScaleName(std::string_view base) { return base == largeScaleName(); }

std::string_view pickScale(SynthesiserEngine& engine, std::string_view base) {
    static constexpr std::array<std::string_view, 3> kScales = {"large", "medium", "small"};
    // The large-scale name comes out large in 9 of 11 cases, medium in 2 and small in none. Other
    // names get large in 1 of 9, medium in 6 and small in 2.
    const std::array<int, 3> weights =
        isLargeScaleName(base) ? std::array<int, 3>{9, 2, 0} : std::array<int, 3>{1, 6, 2};
    // Subtracts the weights until r falls below zero. With 1, 6, 2 and r = 4, the first step
    // leaves 3 and the second -3, so the result is medium.
    int r = int(engine.members().nextInt(uint64_t(weights[0] + weights[1] + weights[2])));
    for (size_t i = 0; i < kScales.size(); ++i) {
        r -= weights[i];
        if (r < 0) return kScales[i];
    }
    // Not reached, since r starts below the sum of the weights; it gives the function a return on
    // every path.
    return kScales.back();
}

std::optional<std::string> pickMemberPkId(SynthesiserEngine& engine) {
    SynthStream& random = engine.members();
    const PkMix mix = engine.options().pkMix;
    // Leaves before any draw, so turning ids off also changes the members stream for what follows.
    if (mix == PkMix::None) return std::nullopt;
    if (random.nextDouble() > engine.options().pkPresence) return std::nullopt;
    switch (mix) {
        case PkMix::Short:
            return randomPkShortId(random);
        case PkMix::UuidOnly:
            return randomPkUuid(random, random.nextDouble() < 0.85);
        case PkMix::Mixed: {
            // One draw decides both the kind and the flag: below 0.65 a short id, from there up to
            // 0.9 a UUID with true, the rest a UUID with false.
            const double u = random.nextDouble();
            if (u < 0.65) return randomPkShortId(random);
            return randomPkUuid(random, u < 0.9);
        }
        case PkMix::None:
            break;
    }
    return std::nullopt;
}

// Runs the steps in a fixed order on one stream, then assembles the object. The context's ids and
// names must hold earlier members only, otherwise a member could link to itself or name itself as
// partner.
Json generateMember(SynthesiserEngine& engine, const MemberContext& context) {
    SynthStream& random = engine.members();
    const SynthesiserOptions& options = engine.options();
    const std::string base = engine.cataloguePool().pickCharacter(random).value_or("Member");
    engine.drawnBases().insert(base);
    ComposedNames names = composeNames(engine, base);
    // The index is part of the input, so two members with the same composed name still give
    // synthId different input.
    const std::string id = synthId("mem", {context.index, names.name});
    const std::string colour = pickMemberColor(engine, base);
    const std::string pronouns = pickPronouns(engine);
    const bool archived = random.nextDouble() < options.archivedShare;
    const std::string_view scale = pickScale(engine, base);
    // True for any draw below 1, yet the draw itself moves the stream on, so removing it would
    // change everything generated after it.
    const bool markdown = random.nextDouble() < 1.0;
    const bool showOnlyDisplayName = random.nextDouble() > 0.25;
    bool avatar = options.avatarMode == AvatarMode::All;
    // Only the mixed mode draws here; about 85 percent of its members get an avatar.
    if (options.avatarMode == AvatarMode::Mix) avatar = random.nextDouble() > 0.15;
    std::string avatarUrl;
    if (avatar) {
        // The token takes the colour without its "#". A member without a colour gets a palette
        // entry for the picture, while its own colour field stays empty.
        const std::string key = colour.empty() ? pickText(random, synthPalette()) : colour.substr(1);
        avatarUrl = synthAvatarToken(names.name, key);
    }
    std::string desc = generateDescription(engine, names.name, context.names, context.large);
    const std::optional<std::string> pkId = pickMemberPkId(engine);
    MemberTags tags = pickMemberTags(engine, context.tags);
    Json fields = fillCustomFieldValues(engine, context.fieldDefs, context.ids);
    if (options.voiceSynth()) {
        // For a base listed in the songs table, the first field whose label contains "Signature"
        // gets that song. This runs after the random fill, so it replaces a drawn value and also
        // sets a field that the fill rate had skipped.
        if (const KeyedText* song = findKeyed(producerSongs(), base)) {
            for (const SynthContentCache::Field& field : fieldLookup(engine, context.fieldDefs)) {
                if (!contains(field.label, "Signature")) continue;
                fields[field.id] = "`" + std::string(song->value) + "`";
                break;
            }
        }
    }

    Json member = Json::object();
    member["id"] = id;
    member["name"] = names.name;
    member["showOnlyDisplayName"] = showOnlyDisplayName;
    member["pronouns"] = pronouns;
    member["desc"] = std::move(desc);
    member["color"] = colour;
    member["avatarUrl"] = std::move(avatarUrl);
    member["archived"] = archived;
    member["scale"] = std::string(scale);
    member["supportDescMarkdown"] = markdown;
    member["customFields"] = std::move(fields);
    member["tagIds"] = std::move(tags.tagIds);
    // The three optional values are left out when absent, whereas empty pronouns, colour or avatar
    // are stored as empty strings.
    if (names.displayName) member["displayName"] = *names.displayName;
    if (tags.primaryTagId) member["primaryTagId"] = *tags.primaryTagId;
    if (pkId) member["pkId"] = *pkId;
    return member;
}

}  // namespace tambrel::synth
