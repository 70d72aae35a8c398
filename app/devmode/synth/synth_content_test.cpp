/*
 * Runs the synthesiser with chosen options under a fixed clock and checks the JSON it returns:
 * members, custom-field definitions, tags and the system record. The tests start from rawOptions,
 * change the settings under study, generate through runWith and walk the records, so a failure
 * points at a generator and not at a later patching stage. Description tests that need a stream's
 * state or thousands of draws build an engine directly and call the text functions on it. Tables
 * of cases pair the settings with the property that must hold. Each runWith call builds its own
 * engine, so no draws carry over between runs.
 */
#include "devmode/synth/synth_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "devmode/synth/synth_content_data.h"
#include "devmode/synth/synth_engine.h"
#include "testing/fake_clock.h"

namespace tambrel::synth {
namespace {

// A fixed time for the fake clock, so that two runs in one test see the same moment and differ by
// their options alone; the definitions test compares two such documents for equality.
constexpr int64_t kPinnedMs = 1'767'225'600'123;

// The generators' own output: no archetype slots, no coverage patches, no histories.
SynthesiserOptions rawOptions(int members) {
    // Other defaults, such as the seed, stay in force unless a test sets them. Coverage patches
    // have to be off for checks on every member: with archivedShare = 1, for instance,
    // enforceCoverage would set one member back to archived = false.
    SynthesiserOptions options;
    options.memberCount = members;
    options.archetypeSlots = false;
    options.coverageEnforcement = false;
    options.frontCap = 0;
    options.journalCount = 0;
    return options;
}

SynthesisResult runWith(const SynthesiserOptions& options) {
    testing::FakeClock clock(kPinnedMs);
    return SynthesiserEngine(options).generate(clock, {});
}

// Keys come in iteration order, and the order tests depend on that being insertion order. The
// expected member keys start "id", "name", "showOnlyDisplayName", "pronouns", which is not
// alphabetical, so an object type that sorts its keys would fail them.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The whole text has to match, not a part of it, so the patterns need no anchors:
// "mem_[0-9a-f]{8}" rejects a ninth digit.
bool matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// A missing key reads as an empty string, so this cannot tell absent from empty. Checks where the
// difference matters use contains as well. A value that is present but not a string throws.
std::string text(const Json& m, const char* key) { return m.value(key, std::string()); }

TEST(SynthMembers, OptionsShapeEveryMember) {
    // With an empty colour the member no longer tells which colour its avatar was made with, so
    // each palette colour is tried and one match is enough.
    const auto paletteToken = [](const Json& m) {
        for (const std::string_view colour : synthPalette()) {
            if (text(m, "avatarUrl") == synthAvatarToken(text(m, "name"), colour)) return true;
        }
        return false;
    };
    // Each row changes the raw options through set, and holds must then be true for all 120
    // members of that run. A row names only what it needs; everything else keeps the raw defaults.
    const struct {
        const char* name;
        std::function<void(SynthesiserOptions&)> set;
        std::function<bool(const Json&)> holds;
    } cases[] = {
        {"no display names", [](auto& o) { o.displayNameShare = 0; },
         [](const Json& m) { return !m.contains("displayName"); }},
        {"display names from the base, never the suffixed name",
         [](auto& o) { o.displayNameShare = 1; },
         [](const Json& m) {
             // The presence check comes first because text() would give "" for a missing display
             // name, and an empty string passes the search that follows.
             return m.contains("displayName") &&
                    text(m, "displayName").find(text(m, "name")) == std::string::npos;
         }},
        {"no avatars", [](auto& o) { o.avatarMode = AvatarMode::None; },
         [](const Json& m) { return text(m, "avatarUrl").empty(); }},
        {"every avatar a token of the name and colour", [](auto& o) { o.avatarMode = AvatarMode::All; },
         [](const Json& m) {
             // Members without a colour are let through here, as their avatar colour cannot be
             // read back; the next row covers them. For the others, "#a0b1c2" loses its "#"
             // because the token takes the bare digits.
             const std::string colour = text(m, "color");
             return colour.empty() ||
                    text(m, "avatarUrl") == synthAvatarToken(text(m, "name"), colour.substr(1));
         }},
        {"an empty colour keeps a palette avatar",
         [](auto& o) {
             o.emptyColorShare = 1;
             o.avatarMode = AvatarMode::All;
         },
         [&](const Json& m) { return text(m, "color").empty() && paletteToken(m); }},
        {"colours are six lower-case hex digits", [](auto& o) { o.emptyColorShare = 0; },
         [](const Json& m) { return matches(text(m, "color"), "#[0-9a-f]{6}"); }},
        {"tame pronouns are empty, in display names too",
         [](auto& o) {
             // The share of empty pronouns is set to 0, so the emptiness seen here can come only
             // from the Tame setting. Display names are forced on to give the second half of the
             // check something to look at.
             o.pronounVariety = PronounVariety::Tame;
             o.emptyPronounShare = 0;
             o.displayNameShare = 1;
         },
         [](const Json& m) {
             return text(m, "pronouns").empty() &&
                    text(m, "displayName").find("pronouns") == std::string::npos;
         }},
        {"mixed pronouns from the pool",
         [](auto& o) { o.emptyPronounShare = 0; },
         [](const Json& m) {
             // With no empty share, an empty string is a failure too, since none of the three
             // alternatives matches it.
             return matches(text(m, "pronouns"), "any pronouns|ask first|no pronouns");
         }},
        {"no PluralKit ids", [](auto& o) { o.pkPresence = 1; },
         [](const Json& m) { return !m.contains("pkId"); }},
        {"short PluralKit ids",
         [](auto& o) {
             // Full presence makes a missing pkId fail as well: it reads as "", and the pattern
             // wants five or six characters.
             o.pkMix = PkMix::Short;
             o.pkPresence = 1;
         },
         [](const Json& m) { return matches(text(m, "pkId"), "[a-z0-9]{5,6}"); }},
        {"UUID forms only",
         [](auto& o) {
             o.pkMix = PkMix::UuidOnly;
             o.pkPresence = 1;
         },
         [](const Json& m) {
             // Two spellings are accepted, the dashed 8-4-4-4-12 form and 32 bare digits. They are
             // the ones pkIdClass in the coverage code counts as "uuid" and "bareUuid".
             return matches(text(m, "pkId"),
                            "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|"
                            "[0-9a-f]{32}");
         }},
        {"every member archived", [](auto& o) { o.archivedShare = 1; },
         [](const Json& m) { return m.at("archived") == true; }},
        {"markdown descriptions always supported", [](auto&) {},
         [](const Json& m) {
             return m.at("supportDescMarkdown") == true &&
                    matches(text(m, "scale"), "large|medium|small");
         }},
    };
    for (const auto& c : cases) {
        SynthesiserOptions options = rawOptions(120);
        c.set(options);
        // Held by value: the result is a temporary that is gone after this statement, so a
        // reference into its document would dangle.
        const Json members = runWith(options).document["members"];
        // Without this the loop below would pass on an empty list, having checked nothing.
        ASSERT_EQ(members.size(), 120u);
        for (const Json& m : members) {
            // Stops at the first bad member, so that one broken option does not print up to 120
            // dumps.
            ASSERT_TRUE(c.holds(m)) << c.name << ": " << m.dump();
        }
    }
}

TEST(SynthMembers, KeysInOrderWithTheOptionalOnesLast) {
    SynthesiserOptions options = rawOptions(200);
    // Under the default mix no member gets a pkId, even at full presence (see the table above), so
    // the mix has to be set for that key to turn up.
    options.pkMix = PkMix::Mixed;
    const std::vector<std::string> fixed = {
        "id",    "name",      "showOnlyDisplayName", "pronouns",     "desc",   "color",
        "avatarUrl", "archived", "scale",          "supportDescMarkdown", "customFields",
        "tagIds"};
    // Collects the different endings after the fixed keys, for example {"displayName", "pkId"} or
    // an empty one, so each ending is checked once however many members share it.
    std::set<std::vector<std::string>> tails;
    std::set<std::string> ids;
    const Json members = runWith(options).document["members"];
    for (const Json& m : members) {
        const std::vector<std::string> keys = keysOf(m);
        // Has to be an ASSERT: the iterators below step 12 keys forward, the length of the fixed
        // list, and would run past the end of a shorter one.
        ASSERT_GE(keys.size(), fixed.size());
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 12), fixed);
        tails.insert(std::vector<std::string>(keys.begin() + 12, keys.end()));
        EXPECT_TRUE(ids.insert(text(m, "id")).second) << "repeated id " << text(m, "id");
        EXPECT_TRUE(matches(text(m, "id"), "mem_[0-9a-f]{8}"));
    }
    // Every optional key turns up, and always in this order.
    EXPECT_TRUE(tails.contains({"displayName", "primaryTagId", "pkId"}));
    for (const auto& tail : tails) {
        // Despite its name this copy is not sorted but filtered: keys outside the three known ones
        // are dropped. It equals the tail only if nothing was dropped, so a new optional key fails
        // here until it is added to the order.
        std::vector<std::string> sorted = tail;
        const std::vector<std::string> order = {"displayName", "primaryTagId", "pkId"};
        std::erase_if(sorted, [&](const std::string& k) {
            return std::find(order.begin(), order.end(), k) == order.end();
        });
        EXPECT_EQ(sorted, tail);
        // Compares keys by their position in the order list, so {"displayName", "pkId"} passes (0
        // before 2) and {"pkId", "displayName"} fails.
        EXPECT_TRUE(std::is_sorted(tail.begin(), tail.end(), [&](const auto& a, const auto& b) {
            return std::find(order.begin(), order.end(), a) <
                   std::find(order.begin(), order.end(), b);
        }));
    }
}

TEST(SynthFields, DefinitionsAndFillRates) {
    const Json defs = runWith(rawOptions(10)).document["customFields"];
    SynthesiserOptions other = rawOptions(10);
    other.seed = 0x010203;
    EXPECT_EQ(runWith(other).document["customFields"], defs) << "the same for every seed";
    ASSERT_EQ(defs.size(), 15u);
    // Lookups from field id to type and label, taken from the ten-member run and used on the
    // forty-member runs below. That works because the definitions do not depend on the members; an
    // unknown field id makes at() throw.
    std::map<std::string, std::string> typeOf;
    std::map<std::string, std::string> labelOf;
    for (const Json& d : defs) {
        typeOf[text(d, "id")] = text(d, "type");
        labelOf[text(d, "id")] = text(d, "label");
        EXPECT_EQ(keysOf(d), (std::vector<std::string>{"id", "label", "order", "symbol", "type"}));
    }

    // The two ends of the range leave nothing to chance: at 0 no field may be filled, at 1 each
    // field that can be filled must be. Both values are exact as doubles, so the == below is
    // sound.
    for (const double rate : {0.0, 1.0}) {
        SynthesiserOptions options = rawOptions(40);
        options.customFieldFillRate = rate;
        const Json members = runWith(options).document["members"];
        std::map<std::string, size_t> place;
        // Position of each member in the list, so that a link's target can be compared with the
        // member that holds it.
        for (size_t i = 0; i < members.size(); ++i) place[text(members[i], "id")] = i;
        for (size_t i = 0; i < members.size(); ++i) {
            const Json& fields = members[i]["customFields"];
            if (rate == 0.0) {
                EXPECT_TRUE(fields.empty()) << i;
                continue;
            }
            // The first member has nobody to link to; everything else is filled.
            EXPECT_EQ(fields.size(), i == 0 ? 13u : 15u) << i;
            for (const auto& [id, value] : fields.items()) {
                const std::string v = value.get<std::string>();
                const std::string& type = typeOf.at(id);
                if (type == "memberConnection") {
                    // The prefix is seven characters long, hence substr(7) below. The ASSERT keeps
                    // a shorter value from reaching it, where substr would throw.
                    ASSERT_TRUE(v.starts_with("member:")) << v;
                    // Strictly less, so a member may not link to itself. This is also why the
                    // first member has 13 fields and not 15: its two link fields stay empty.
                    EXPECT_LT(place.at(v.substr(7)), i) << "links name an earlier member";
                } else if (type == "color") {
                    EXPECT_TRUE(matches(v, "#[0-9a-f]{6}")) << v;
                } else if (type == "hyperlink") {
                    EXPECT_TRUE(matches(v, "https://fields\\.example\\.test/\\?v=[0-9a-f]{8}")) << v;
                } else if (labelOf.at(id) == "First Year") {
                    // Recognised by its label, because its type is plain text like the fields in
                    // the last branch. Both years are allowed, and stoi throws if the value does
                    // not begin with a number.
                    EXPECT_TRUE(std::stoi(v) >= 1996 && std::stoi(v) <= 2023) << v;
                } else {
                    // Whatever reaches this branch must be text, so a definition with a new type
                    // fails here until it gets a check of its own.
                    EXPECT_EQ(type, "text");
                    EXPECT_FALSE(v.empty());
                }
            }
        }
    }
}

TEST(SynthFields, VoiceSynthProducersSignTheirSong) {
    SynthesiserOptions options = rawOptions(400);
    options.theme = GenerationTheme::VocaloidFields;
    // Ordinary filling is off, so a field found on a member below can come only from the signature
    // rule.
    options.customFieldFillRate = 0;
    const SynthesisResult result = runWith(options);
    std::string signature;
    // The field is looked up by label because its id is generated. The ASSERT after the loop
    // catches a renamed label, which would otherwise leave an empty key in the comparisons.
    for (const Json& d : result.document["customFields"]) {
        if (text(d, "label") == "Signature Spell") signature = text(d, "id");
    }
    ASSERT_FALSE(signature.empty());
    int signed_ = 0;
    for (const Json& m : result.document["members"]) {
        const KeyedText* song = nullptr;
        for (const KeyedText& row : producerSongs()) {
            // The space after the key keeps a longer name with the same beginning from matching: a
            // key "Ash" matches "Ash Spring" but not "Ashley Spring".
            if (text(m, "name").starts_with(std::string(row.key) + " ")) song = &row;
        }
        if (song == nullptr) {
            EXPECT_TRUE(m["customFields"].empty()) << m.dump();
            continue;
        }
        ++signed_;
        // Compares the whole object, so the song in backticks must be there and no other field may
        // be.
        EXPECT_EQ(m["customFields"], Json({{signature, "`" + std::string(song->value) + "`"}}));
    }
    // Guards against an empty pass: if no producer were drawn, the loop would have checked just
    // the members without a song.
    EXPECT_GT(signed_, 0) << "some producer was drawn";
}

// Depth of a tag from 0 for a root, through the list.
std::map<std::string, int> depthsOf(const Json& tags) {
    std::map<std::string, int> depth;
    for (const Json& t : tags) {
        const Json parent = t["parentId"];
        if (parent.is_null()) {
            depth[text(t, "id")] = 0;
            continue;
        }
        // One forward pass is enough only because parents come first, and a parent listed later is
        // reported as a failure. The -100 then keeps that tag and its descendants far below zero,
        // so they cannot pass for roots or set the deepest level.
        const auto it = depth.find(parent.get<std::string>());
        EXPECT_NE(it, depth.end()) << "a parent comes before its child: " << t.dump();
        depth[text(t, "id")] = it == depth.end() ? -100 : it->second + 1;
    }
    return depth;
}

TEST(SynthTagTree, DepthSettings) {
    // The deepest level is tagDepth - 1, as roots are at 0: a setting of 7 gives 6. With 0 there
    // are no tags and the starting value -1 remains.
    const struct {
        int tagDepth;
        size_t count;
        int deepest;
    } cases[] = {{0, 0, -1}, {1, 19, 0}, {2, 400, 1}, {7, 400, 6}, {32, 400, 31}};
    std::set<std::string_view> fixedLabels;
    for (const TagTemplate& row : tagTemplates()) fixedLabels.insert(row.label);
    for (const auto& c : cases) {
        SynthesiserOptions options = rawOptions(10);
        options.tagDepth = c.tagDepth;
        const Json tags = runWith(options).document["tags"];
        EXPECT_EQ(tags.size(), c.count) << c.tagDepth;
        const std::map<std::string, int> depth = depthsOf(tags);
        int deepest = -1;
        std::set<std::string> labels;
        for (size_t i = 0; i < tags.size(); ++i) {
            const Json& t = tags[i];
            deepest = std::max(deepest, depth.at(text(t, "id")));
            EXPECT_TRUE(labels.insert(text(t, "label")).second) << "repeated " << t.dump();
            EXPECT_EQ(t["order"], int(i));
            EXPECT_TRUE(matches(text(t, "color"), "#[0-9a-f]{6}"));
            // From depth 2 on, a label must not be one of the fixed templates. Roots and their
            // children are free to use those.
            if (depth.at(text(t, "id")) >= 2) {
                EXPECT_FALSE(fixedLabels.contains(text(t, "label")));
            }
        }
        EXPECT_EQ(deepest, c.deepest) << c.tagDepth;
        // The check keeps tags[0] from being read on the empty list of the first case.
        if (c.count > 0) {
            EXPECT_EQ(text(tags[0], "label"), "Race");
        }
    }
}

TEST(SynthTagTree, MemberTagsFollowTheRange) {
    const struct {
        int tagDepth;
        int min;
        int max;
        std::set<size_t> sizes;  // the 8 % without tags give 0
    } cases[] = {
        {7, 0, 0, {0}}, {7, 3, 3, {0, 3}}, {7, 1, 6, {0, 1, 2, 3, 4, 5, 6}},
        {7, 9, 4, {0, 4}},  // the minimum is clamped to the maximum
        {0, 2, 5, {0}},     // no tags to choose from
    };
    for (const auto& c : cases) {
        SynthesiserOptions options = rawOptions(150);
        options.tagDepth = c.tagDepth;
        options.tagsPerMemberMin = c.min;
        options.tagsPerMemberMax = c.max;
        const SynthesisResult result = runWith(options);
        std::set<std::string> known;
        for (const Json& t : result.document["tags"]) known.insert(text(t, "id"));
        for (const Json& m : result.document["members"]) {
            const Json& ids = m["tagIds"];
            // The set holds the sizes allowed, not sizes that must all occur. For {7, 9, 4} the
            // minimum 9 drops to 4, so a member has four tags or none.
            EXPECT_TRUE(c.sizes.contains(ids.size())) << c.min << "-" << c.max << " " << ids.dump();
            std::set<std::string> unique;
            for (const Json& id : ids) {
                EXPECT_TRUE(known.contains(id.get<std::string>()));
                unique.insert(id.get<std::string>());
            }
            EXPECT_EQ(unique.size(), ids.size()) << "no repeats";
            // A member with tags may lack a primary one, but if it has one it must be the first in
            // its list. at(0) throws on an empty list instead of reading past it.
            if (m.contains("primaryTagId")) {
                EXPECT_EQ(m["primaryTagId"], ids.at(0));
            }
            if (ids.empty()) {
                EXPECT_FALSE(m.contains("primaryTagId"));
            }
        }
    }
}

TEST(SynthDescription, FillsTheWordsItKnows) {
    // One engine serves all the rows, so the draws for {year} and {bpm} depend on the rows before
    // them. Their patterns therefore list the whole pool and not one value.
    SynthesiserEngine engine(rawOptions(10));
    const struct {
        const char* templateText;
        std::vector<std::string> earlier;
        const char* pattern;
    } cases[] = {
        {"{name} and {weather}", {}, "Ash and \\{weather\\}"},
        {"with {partner}", {}, "with another voice"},
        {"with {partner}", {"Birch"}, "with Birch"},
        {"{{name}} { name} {} {name", {}, "\\{Ash\\} \\{ name\\} \\{\\} \\{name"},
        {"{year}", {}, "20(0[3-9]|1[0-9]|2[0-5])"},
        {"{bpm}/{strengths}", {}, "(80|92|110|128|140|172|196|220)/"
                                   "(pattern|reading|graze|bomb|survival)"},
    };
    for (const auto& c : cases) {
        // Words it does not know stay as written, braces included. In "{{name}}" only the inner
        // pair is replaced, which gives "{Ash}". {partner} falls back to "another voice" when
        // there is no earlier name.
        const std::string filled = fillProfileTemplate(engine, c.templateText, "Ash", c.earlier);
        EXPECT_TRUE(matches(filled, c.pattern)) << c.templateText << " -> " << filled;
    }
}

TEST(SynthDescription, LengthAndMarkdownSettings) {
    const std::string codeBlock = "```\ndeclare card at dusk\nseal boundary before sunrise\n```";
    {
        SynthesiserOptions options = rawOptions(10);
        options.descLength = DescLength::None;
        SynthesiserEngine engine(options);
        // The state is compared as well as the text: turning descriptions off must leave the
        // member stream where it was, so the next draw is the one it would have been without the
        // call.
        const uint64_t before = engine.members().state();
        EXPECT_EQ(generateDescription(engine, "Ash", {}, false), "");
        EXPECT_EQ(engine.members().state(), before) << "no draws";
    }
    const struct {
        const char* name;
        MarkdownIntensity intensity;
        std::function<bool(const std::string&)> holds;
    } cases[] = {
        {"sparse: no heading, table or samples", MarkdownIntensity::Sparse,
         [](const std::string& d) {
             return d.find("### ") == std::string::npos && d.find("| key |") == std::string::npos &&
                    d.find("`code`") == std::string::npos && d.find(">> ") == std::string::npos;
         }},
        {"kitchen sink ends with the code block", MarkdownIntensity::KitchenSink,
         [&](const std::string& d) { return d.ends_with(codeBlock); }},
    };
    for (const auto& c : cases) {
        SynthesiserOptions options = rawOptions(10);
        options.markdownIntensity = c.intensity;
        options.descLength = DescLength::Mixed;
        SynthesiserEngine engine(options);
        // One in twenty of 2000 draws is 100 expected empty texts, with a standard deviation of
        // about 10. The limits of 60 and 140 thus leave some four deviations on each side.
        int empty = 0;
        for (int i = 0; i < 2000; ++i) {
            const std::string d = generateDescription(engine, "Ash Spring", {"Birch"}, false);
            if (d.empty()) {
                ++empty;
                // Empty texts are counted and skipped, since "" cannot end with the code block.
                continue;
            }
            ASSERT_TRUE(c.holds(d)) << c.name << ":\n" << d;
        }
        // About one in twenty is empty.
        EXPECT_GT(empty, 60) << c.name;
        EXPECT_LT(empty, 140) << c.name;
    }
}

// Parts of a description: the pieces between empty lines (the chronicle line holds one of its
// own, so a single body line can make two).
size_t partsOf(const std::string& d) {
    // Each separator adds a part, so "a", empty line, "b" counts as 2. The search goes on two
    // characters later, so no line break is counted in two separators. An empty text would count
    // as 1, which is why the caller skips those.
    size_t parts = 1;
    for (size_t at = d.find("\n\n"); at != std::string::npos; at = d.find("\n\n", at + 2)) ++parts;
    return parts;
}

TEST(SynthDescription, LargeSystemsTakeTheShortPath) {
    // The cases sit on both sides of the switch: 5000 members still get full descriptions and 5001
    // get short ones. The ranges 6 to 30 and 2 to 3 do not overlap, so taking the wrong path fails
    // in either direction.
    const struct {
        int members;
        size_t fewestParts;
        size_t mostParts;
    } cases[] = {{5000, 6, 30}, {5001, 2, 3}};
    for (const auto& c : cases) {
        SynthesiserOptions options = rawOptions(c.members);
        options.descLength = DescLength::Long;
        options.markdownIntensity = MarkdownIntensity::Sparse;
        const Json members = runWith(options).document["members"];
        ASSERT_EQ(members.size(), size_t(c.members));
        // Checks every seventh member, 715 of them in each case, to keep the run short.
        for (size_t i = 0; i < members.size(); i += 7) {
            const std::string d = text(members[i], "desc");
            if (d.empty()) continue;
            ASSERT_GE(partsOf(d), c.fewestParts) << c.members << ":\n" << d;
            ASSERT_LE(partsOf(d), c.mostParts) << c.members << ":\n" << d;
        }
    }
}

TEST(SynthSystemRecord, FromTheSeedColour) {
    SynthesiserOptions options = rawOptions(10);
    // A seed with leading zeros shows the padding: the number alone would print as "a1b2", while
    // the colour needs six digits, "00a1b2".
    options.seed = 0x00A1B2;
    const Json system = runWith(options).document["system"];
    EXPECT_EQ(system["color"], "#00a1b2");
    EXPECT_EQ(system["avatarUrl"], "&size=256&backgroundColor=00a1b2");
    // Recomputed from its parts, so the test follows a change inside synthId but fails if the
    // system id is built from other parts.
    EXPECT_EQ(system["id"], synthId("sys", {"gensokyo", int64_t(0x00A1B2)}));
    EXPECT_TRUE(std::find(systemNames().begin(), systemNames().end(),
                          text(system, "name")) != systemNames().end());
    const std::vector<std::string> keys = keysOf(system);
    // Compares just the first five keys; whatever follows them is left open.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
              (std::vector<std::string>{"id", "name", "desc", "color", "avatarUrl"}));
}

}  // namespace
}  // namespace tambrel::synth
