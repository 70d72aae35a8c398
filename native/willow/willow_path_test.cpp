#include "willow/willow_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tambrel::willow {
namespace {

using Texts = std::vector<std::string>;

WillowPath pathOf(const Texts& texts) { return WillowPath::create(texts).value(); }

// Component lists where one buffer with end offsets can go wrong: no components, empty ones at
// either end, the same bytes split in other places, a NUL inside a component, bytes above 0x7F,
// and a component at the length limit.
std::vector<Texts> shapes() {
    return {
        {},
        {""},
        {"", ""},
        {"a"},
        {"a", ""},
        {"", "a"},
        {"ab", "c"},
        {"a", "bc"},
        {"abc"},
        {"a", "b", "c"},
        {std::string("a\0b", 3)},
        {"a", "b"},
        {"\xC3\xA9"},
        {"z"},
        {"z", "\xF4\x8F\xBF\xBF"},
        {"g", std::string(60, 'x'), std::string(60, 'y'), "__type"},
        {"g", std::string(60, 'x'), std::string(60, 'y'), "payload"},
        {std::string(static_cast<size_t>(kMaxPathComponentLength), 'q')},
    };
}

std::string joined(const Texts& texts, char separator) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out.push_back(separator);
        out += texts[i];
    }
    return out;
}

TEST(WillowPath, HoldsEachComponentAsGiven) {
    for (const Texts& texts : shapes()) {
        SCOPED_TRACE(joined(texts, '|'));
        const WillowPath path = pathOf(texts);
        ASSERT_EQ(path.size(), texts.size());
        EXPECT_EQ(path.empty(), texts.empty());
        uint64_t total = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(path[i], texts[i]);
            total += texts[i].size();
        }
        EXPECT_EQ(path.total_length(), total);
        EXPECT_EQ(path.components().toVector(), texts);
        EXPECT_TRUE(path.components() == texts);
        EXPECT_EQ(Texts(path.components().begin(), path.components().end()), texts);
        EXPECT_EQ(path.text(), joined(texts, '/'));
        EXPECT_EQ(path.textKey(), joined(texts, '\0'));
        EXPECT_EQ(path.toString(), "/" + joined(texts, '/'));
    }
}

// Every cut of every shape gives the components a list would.
TEST(WillowPath, PrefixSuffixAndConcatCutWhereAListWould) {
    for (const Texts& texts : shapes()) {
        SCOPED_TRACE(joined(texts, '|'));
        const WillowPath path = pathOf(texts);
        for (size_t n = 0; n <= texts.size() + 1; ++n) {
            const size_t cut = std::min(n, texts.size());
            const Texts head(texts.begin(), texts.begin() + static_cast<ptrdiff_t>(cut));
            const Texts tail(texts.begin() + static_cast<ptrdiff_t>(cut), texts.end());
            EXPECT_EQ(path.prefix(n).components().toVector(), head) << n;
            EXPECT_EQ(path.suffix(n).components().toVector(), tail) << n;
            EXPECT_EQ(path.prefix(n).concat(path.suffix(n)), path) << n;
            EXPECT_TRUE(path.prefix(n).is_prefix_of(path)) << n;
        }
        for (const Texts& other : shapes()) {
            Texts both = texts;
            both.insert(both.end(), other.begin(), other.end());
            EXPECT_EQ(path.concat(pathOf(other)).components().toVector(), both);
        }
    }
}

// Order, equality and prefixes agree with the list of texts for every pair: byte order in each
// component, a proper prefix first; the same bytes split otherwise are another path.
TEST(WillowPath, ComparesAsItsListOfTexts) {
    const std::vector<Texts> all = shapes();
    for (const Texts& a : all) {
        for (const Texts& b : all) {
            SCOPED_TRACE(joined(a, '|') + " vs " + joined(b, '|'));
            const WillowPath pa = pathOf(a);
            const WillowPath pb = pathOf(b);
            const int expected = a < b ? -1 : (b < a ? 1 : 0);
            EXPECT_EQ(pa.compareTo(pb), expected);
            EXPECT_EQ(pa == pb, a == b);
            EXPECT_EQ(pa.components() == pb.components(), a == b);
            EXPECT_EQ(pa < pb, a < b);
            const bool prefix = a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
            EXPECT_EQ(pa.is_prefix_of(pb), prefix);
        }
    }
}

// The same components held in the ways a path can hold them: in one buffer, its leading ones in
// a longer sibling's buffer (through sharingWith, and as a listing's relative path is read:
// prefix, then concat), in a buffer shared second-hand, and cut or extended from a shared one.
std::vector<WillowPath> formsOf(const Texts& texts) {
    std::vector<WillowPath> forms{pathOf(texts)};
    Texts sibling = texts;
    sibling.push_back(std::string(40, 's'));
    const WillowPath source = pathOf(sibling);
    forms.push_back(pathOf(texts).sharingWith(source));
    forms.push_back(source.prefix(texts.size()));
    if (!texts.empty()) {
        const WillowPath tail = pathOf(Texts(texts.end() - 1, texts.end()));
        forms.push_back(source.prefix(texts.size() - 1).concat(tail));
    }
    forms.push_back(pathOf(texts).sharingWith(forms[1]));
    Texts longer = texts;
    longer.push_back("more");
    forms.push_back(pathOf(longer).sharingWith(source).prefix(texts.size()));
    return forms;
}

// Every way of holding a path reads, cuts, joins and compares as its list of texts, and outlives
// the paths whose buffers it shares.
TEST(WillowPath, SharedLeadingComponentsReadAsTheirTexts) {
    std::vector<Texts> all = shapes();
    all.push_back({".graph", std::string(48, 'k'), std::string(48, 'i')});
    all.push_back({".graph", std::string(48, 'k'), std::string(48, 'i'), std::string(44, 'f')});
    all.push_back({".graph", std::string(48, 'k'), std::string(48, 'j'), std::string(44, 'f')});
    for (const Texts& a : all) {
        for (const WillowPath& pa : formsOf(a)) {
            SCOPED_TRACE(joined(a, '|'));
            EXPECT_EQ(pa.components().toVector(), a);
            EXPECT_EQ(pa.size(), a.size());
            EXPECT_EQ(pa.textKey(), joined(a, '\0'));
            uint64_t total = 0;
            for (const std::string& text : a) total += text.size();
            EXPECT_EQ(pa.total_length(), total);
            for (size_t n = 0; n <= a.size(); ++n) {
                const Texts head(a.begin(), a.begin() + static_cast<ptrdiff_t>(n));
                EXPECT_EQ(pa.prefix(n).components().toVector(), head) << n;
                EXPECT_EQ(pa.prefix(n).concat(pa.suffix(n)), pa) << n;
            }
            for (const Texts& b : all) {
                for (const WillowPath& pb : formsOf(b)) {
                    SCOPED_TRACE(joined(b, '|'));
                    EXPECT_EQ(pa.compareTo(pb), a < b ? -1 : (b < a ? 1 : 0));
                    EXPECT_EQ(pa == pb, a == b);
                    EXPECT_EQ(pa.components() == pb.components(), a == b);
                    const bool prefix =
                        a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
                    EXPECT_EQ(pa.is_prefix_of(pb), prefix);
                }
            }
        }
    }
}

// Leading components are shared when they are most of a buffer another path holds, and only
// then; a path sharing them stays whole once the path it shared them with is gone.
TEST(WillowPath, SharesLeadingComponentsOnlyWhereTheyAreMostOfABuffer) {
    const std::string k(48, 'k');
    const std::string i(48, 'i');
    const std::string f(44, 'f');
    struct Case {
        const char* name;
        Texts source;
        Texts path;
        bool shares;
    };
    const std::vector<Case> cases = {
        {"an item's sibling atom", {".graph", k, i, f}, {".graph", k, i, "other"}, true},
        {"the item's own path", {".graph", k, i}, {".graph", k, i, f}, true},
        {"less than half of the source", {".graph", k, i, f}, {".graph", "x"}, false},
        {"too short to be worth it", {"a", "b", "c"}, {"a", "b", "d"}, false},
        {"nothing in common", {".graph", k, i, f}, {"x", k, i, f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<WillowPath> source = pathOf(c.source);
        const WillowPath shared = pathOf(c.path).sharingWith(*source);
        EXPECT_EQ(shared.sharesHeadWith(*source), c.shares);
        const Texts common(c.source.begin(), c.source.begin() + 2);
        // A listing's next path, read relative to the one before.
        const WillowPath read = source->prefix(2).concat(pathOf({"next"}));
        Texts expected = common;
        expected.push_back("next");
        EXPECT_EQ(read.components().toVector(), expected);
        // A second path shares the same buffer, not the first sharer's.
        const WillowPath second = pathOf(c.path).sharingWith(shared);
        EXPECT_EQ(second.sharesHeadWith(*source), c.shares);
        source.reset();
        EXPECT_EQ(shared.components().toVector(), c.path);
        EXPECT_EQ(second.components().toVector(), c.path);
        EXPECT_EQ(read.components().toVector(), expected);
    }
    // A buffer no other path holds is copied into one, not split in two.
    const WillowPath alone = pathOf({".graph", k, i}).prefix(2);
    EXPECT_FALSE(alone.sharesHeadWith(alone));
}

TEST(WillowPath, CopiesMovesAndAssignmentsKeepTheValue) {
    const Texts texts = {"n", std::string(40, 'm'), "name"};
    WillowPath copy;
    {
        const WillowPath original = pathOf(texts);
        copy = original;
        const auto components = copy.components();
        EXPECT_EQ(components[1], texts[1]);
    }
    EXPECT_EQ(copy.components().toVector(), texts);

    WillowPath moved(std::move(copy));
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from path is empty
    EXPECT_EQ(copy, WillowPath());
    EXPECT_EQ(moved.components().toVector(), texts);

    WillowPath assigned = pathOf({"other"});
    assigned = std::move(moved);
    EXPECT_EQ(assigned.components().toVector(), texts);
    const WillowPath& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.components().toVector(), texts);

    std::vector<WillowPath> many(100, assigned);
    many.resize(1);
    assigned = WillowPath();
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(many.front().components().toVector(), texts);
}

TEST(WillowPath, CreateRefusesMalformedTextAndLimitsAreChecked) {
    const auto bad = WillowPath::create({"ok", "\xC3"});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text.rfind("path component 1 is not encodable as UTF-8", 0), 0u)
        << bad.error().text;

    EXPECT_TRUE(
        pathOf({std::string(static_cast<size_t>(kMaxPathComponentLength), 'a')}).within_limits());
    EXPECT_FALSE(pathOf({std::string(static_cast<size_t>(kMaxPathComponentLength) + 1, 'a')})
                     .within_limits());
    EXPECT_TRUE(pathOf(Texts(static_cast<size_t>(kMaxPathComponents), "")).within_limits());
    EXPECT_FALSE(pathOf(Texts(static_cast<size_t>(kMaxPathComponents) + 1, "")).within_limits());
}

}  // namespace
}  // namespace tambrel::willow
