/*
 * Checks plainJournalText() against a table of markdown sources and the plain text each should
 * give, and once more without a name lookup.
 */
#include "journal/journal_excerpt.h"

#include <gtest/gtest.h>

#include <map>

namespace tambrel::journal {
namespace {

// The map is static, so the returned lambda can use it without capturing it and after this
// function has returned. std::less<> lets find() take the string_view without building a string.
MemberNameLookup names() {
    static const std::map<std::string, std::string, std::less<>> known = {{"mA", "Ash"},
                                                                          {"m b", "Bea Lin"}};
    return [](std::string_view id) -> std::optional<std::string> {
        const auto it = known.find(id);
        if (it == known.end()) return std::nullopt;
        return it->second;
    };
}

// The known ids give a name, "mA" becoming "Ash", while "zz" and the tag link check that other
// links are left as written. "m%20b" finds "m b", so the id reaches the lookup decoded.
TEST(PlainJournalText, DropsTheMarksAndNamesTheMentionedMembers) {
    const struct Case {
        const char* markdown;
        const char* plain;
    } cases[] = {
        {"", ""},
        {"  plain words  ", "plain words"},
        {"# Harbour\n\nWe **sailed** _far_ and *fast*, ~~late~~ `on time`.",
         "Harbour We sailed far and fast, late on time."},
        {"hi tambrel:///members/mA how are you", "hi Ash how are you"},
        {"with tambrel:///members/mA.", "with Ash."},
        {"(tambrel:///members/mA) and <tambrel:///members/mA>", "(Ash) and Ash"},
        {"a [friend](tambrel:///members/mA) and [](tambrel:///members/mA)", "a friend and Ash"},
        {"two words tambrel:///members/m%20b", "two words Bea Lin"},
        {"gone tambrel:///members/zz stays", "gone tambrel:///members/zz stays"},
        {"a tag tambrel:///tags/t1", "a tag tambrel:///tags/t1"},
        {"> quoted\n- one\n- [x] two\n1. three\n## four", "quoted one two three four"},
        {"before\n```\ncode line\n```\n---\nafter", "before code line after"},
        {"snake_case_name and 2 * 3 and \\*stars\\*", "snake_case_name and 2 * 3 and *stars*"},
        {"see ![a boat](asset:p1) ![](asset:p2) [the site](https://example.org \"t\")",
         "see a boat the site"},
        {"__under__ ++also++ <https://example.org>", "under also https://example.org"},
        {"line one\r\nline  two", "line one line two"},
    };
    // The markdown is added to the failure message, since all the rows share one line of code.
    for (const Case& c : cases) {
        EXPECT_EQ(plainJournalText(c.markdown, names()), c.plain) << c.markdown;
    }
}

// `{}` is an empty std::function: the link must stay and the lookup must not be called.
TEST(PlainJournalText, WithoutALookupKeepsMemberLinks) {
    EXPECT_EQ(plainJournalText("hi tambrel:///members/mA", {}), "hi tambrel:///members/mA");
}

}  // namespace
}  // namespace tambrel::journal
