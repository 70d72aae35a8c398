#include "willow/willow_path.h"

#include <gtest/gtest.h>

#include <algorithm>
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
