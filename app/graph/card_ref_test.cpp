/*
 * Checks parseCardLink against a table of texts and expected results, then checks that two CardRef
 * values survive toUri and parsing back.
 */
#include "graph/card_ref.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tambrel::graph {
namespace {

// The links the app writes leave the system empty ("tambrel:///..."): they must read back.
TEST(CardRefTest, ReadsLinksWithAndWithoutASystem) {
    struct Case {
        std::string_view text;
        std::optional<CardRef> ref;
    };
    const Case cases[] = {
        {"tambrel:///members/m1", CardRef{"", CardKind::Member, "m1"}},
        {"tambrel:///members/", std::nullopt},
        {"tambrel:///members", std::nullopt},
        {"tambrel:///", std::nullopt},
        {"tambrel://", std::nullopt},
        {"tambrel:", std::nullopt},
        {"tambrel://members/m1", std::nullopt},
        {"tambrel://abcde/tags/t1", CardRef{"abcde", CardKind::Tag, "t1"}},
        {"tambrel:///things/x", CardRef{"", CardKind::Unknown, "x"}},
        {"tambrel:members/m1", CardRef{"", CardKind::Member, "m1"}},
        {"tambrel:/journal/j1", CardRef{"", CardKind::JournalEntry, "j1"}},
        {"TAMBREL:///media/p1", CardRef{"", CardKind::Media, "p1"}},
        {"tambrel:///members/m1?x=1#y", CardRef{"", CardKind::Member, "m1"}},
        {"tambrelx:///members/m1", std::nullopt},
        {"tambrel://a b/members/m1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseCardLink(c.text), c.ref) << c.text;
    }
    // One empty and one filled system, since toUri writes "//" either way and the parser must find
    // the slash that ends it.
    for (const CardRef& ref :
         {CardRef{"", CardKind::Member, "m1"}, CardRef{"sys", CardKind::FrontEvent, "f1"}}) {
        EXPECT_EQ(parseCardLink(ref.toUri()), ref) << ref.toUri();
    }
}

}  // namespace
}  // namespace tambrel::graph
