/*
 * Checks the MFM parser by comparing whole node trees, or by testing rules that a tree must keep
 * whatever the input. Small builders make the expected nodes in the shape the parser returns, and
 * tables of named cases run one input after another against them. Two further tests leave the
 * tables: one measures how deep nesting may go, the other feeds in generated and badly unbalanced
 * markup and walks the results recursively. The tests share no state, since each makes its own
 * parser, so they may run in any order.
 */
#include "richtext/mfm_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tambrel::richtext {
namespace {

using graph::MfmNode;
using Nodes = std::vector<MfmNode>;

// A text node has props and no children: the list is absent, not empty. The helpers below keep the
// same distinction between an absent part and an empty one.
MfmNode text(std::string t) { return MfmNode{"text", Json::object_t{{"text", t}}, std::nullopt}; }
// For nodes that hold no other nodes, such as code, formulas, hashtags and emoji; whatever they
// say is in the props.
MfmNode leaf(std::string type, Json::object_t props) {
    return MfmNode{std::move(type), std::move(props), std::nullopt};
}
// For constructs that are described by their type and content alone. Props are left absent rather
// than set to an empty object.
MfmNode box(std::string type, Nodes children) {
    return MfmNode{std::move(type), std::nullopt, std::move(children)};
}
MfmNode emoji(std::string e) { return leaf("unicodeEmoji", {{"emoji", e}}); }
MfmNode url(std::string u, bool brackets) {
    return leaf("url", {{"url", u}, {"brackets", brackets}});
}
// A silent link is the form that starts with "?[". The label is a list of nodes, so markup inside
// it can be expected too.
MfmNode link(bool silent, std::string u, Nodes label) {
    return MfmNode{"link", Json::object_t{{"silent", silent}, {"url", u}}, std::move(label)};
}
// The host is a Json value so that a mention without one can be given nullptr, which becomes a
// JSON null and not an empty string. The acct keeps the leading "@" and, where there is one, the
// host: "@user@host-" gives "@user@host".
MfmNode mention(std::string user, Json host, std::string acct) {
    return leaf("mention", {{"username", user}, {"host", host}, {"acct", acct}});
}
// The arguments form an object inside the props. One written without a value maps to an empty
// string, so "speed=2s,left" becomes speed "2s" and left "".
MfmNode fn(std::string name, Json::object_t args, Nodes children) {
    return MfmNode{"fn", Json::object_t{{"name", name}, {"args", args}}, std::move(children)};
}

// Used for the failure messages, where it puts the actual and the expected list on lines of their
// own for comparison.
std::string dump(const Nodes& nodes) {
    std::string out = "[";
    for (const MfmNode& n : nodes) out += n.toString() + "; ";
    return out + "]";
}

// Writes all the openings, then the inner text, then all the closings: two levels of "<b>" around
// "x" give "<b><b>x</b></b>".
std::string nested(const std::string& open, const std::string& close, int levels,
                   const std::string& inner) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += open;
    out += inner;
    for (int i = 0; i < levels; ++i) out += close;
    return out;
}

// The tree that matches nested bold tags, built from the inside out. The first bold is made before
// the loop, so the loop starts at 1 and adds the other levels - 1; the function expects at least
// one level.
MfmNode boldTower(int levels, const std::string& inner) {
    MfmNode node = box("bold", {text(inner)});
    for (int i = 1; i < levels; ++i) node = box("bold", {node});
    return node;
}

// One row of a table: the name is used in the failure message, and expected is the complete
// top-level list, including any plain text left around a construct.
struct Case {
    const char* name;
    std::string input;
    Nodes expected;
};

// Each row pins one rule or one limit of a rule. Many come in pairs, so that a change which
// loosens a rule breaks the neighbouring row: "#123" stays text while "#1a" is a hashtag, and
// "#tag(x)" keeps its brackets while "#tag(x" stops before the open one.
TEST(MfmParserTest, RulesTable) {
    const Case cases[] = {
        {"empty text", "", {}},
        {"plain word", "hello", {text("hello")}},
        {"bold then text", "**bold** text", {box("bold", {text("bold")}), text(" text")}},
        {"unclosed tag swallows inner markup as text", "<b>**x** y", {text("<b>**x** y")}},
        {"bold may span a line break", "**a\nb**", {box("bold", {text("a\nb")})}},
        {"wave strike stops at a line break", "~~a\nb~~", {text("~~a\nb~~")}},
        {"function without a body is text", "$[x]", {text("$[x]")}},
        {"function with arguments",
         "$[spin.speed=2s,left text]",
         {fn("spin", {{"speed", "2s"}, {"left", ""}}, {text("text")})}},
        {"repeated argument keeps the last value",
         "$[x.a=1,a=2 y]",
         {fn("x", {{"a", "2"}}, {text("y")})}},
        {"big", "***big***", {fn("tada", {}, {text("big")})}},
        {"tags",
         "<small>s</small><i>i</i><s>x</s>",
         {box("small", {text("s")}), box("italic", {text("i")}), box("strike", {text("x")})}},
        {"italic underscore after a letter", "a_b_", {text("a_b_")}},
        {"italic asterisk after a digit", "1*b*", {text("1*b*")}},
        {"bold underscore ignores the letter before",
         "x__a__",
         {text("x"), box("bold", {text("a")})}},
        {"italic underscore with a space", "_a b_", {box("italic", {text("a b")})}},
        {"hyphen not allowed in asterisk italic", "*a-b*", {text("*a-b*")}},
        {"digits only is no hashtag", "#123", {text("#123")}},
        {"hashtag with a digit first", "#1a", {leaf("hashtag", {{"hashtag", "1a"}})}},
        {"hashtag after a letter", "a#tag", {text("a#tag")}},
        {"hashtag ends at a full stop",
         "#tag.",
         {leaf("hashtag", {{"hashtag", "tag"}}), text(".")}},
        {"hashtag takes a matched bracket pair",
         "#tag(x)",
         {leaf("hashtag", {{"hashtag", "tag(x)"}})}},
        {"hashtag leaves an open bracket",
         "#tag(x",
         {leaf("hashtag", {{"hashtag", "tag"}}), text("(x")}},
        {"mention with a host, trailing hyphen parsed again",
         "@user@host-",
         {mention("user", "host", "@user@host"), text("-")}},
        {"mention drops a trailing full stop",
         "@user.",
         {mention("user", nullptr, "@user"), text(".")}},
        {"trailing hyphen before a host is invalid", "@user-@host", {text("@user-@host")}},
        {"user starting with a full stop", "@.user", {text("@.user")}},
        {"mention after a letter", "a@user", {text("a@user")}},
        {"url drops trailing full stop, keeps brackets",
         "https://a/b(c)d.",
         {url("https://a/b(c)d", false), text(".")}},
        {"url of punctuation only", "https://.,", {text("https://.,")}},
        {"bracketed url", "<https://a/b>", {url("https://a/b", true)}},
        {"link", "[a](https://a/b)", {link(false, "https://a/b", {text("a")})}},
        {"silent link", "?[a](https://a/b)", {link(true, "https://a/b", {text("a")})}},
        {"link whose url loses its full stop",
         "[a](https://a/b.)",
         {text("[a]("), url("https://a/b", false), text(".)")}},
        {"no mention inside a link label",
         "[@a #b](https://x)",
         {link(false, "https://x", {text("@a #b")})}},
        {"a label takes a bracket it cannot open",
         "[a [b](https://x)",
         {link(false, "https://x", {text("a [b")})}},
        {"failed labels leave a later link alone",
         "[a [b\n[c](https://x) [d",
         {text("[a [b\n"), link(false, "https://x", {text("c")}), text(" [d")}},
        {"a failed label inside bold, a link after it",
         "**[a** [b](https://x)",
         {box("bold", {text("[a")}), text(" "), link(false, "https://x", {text("b")})}},
        {"emoji code", ":smile:", {leaf("emojiCode", {{"name", "smile"}})}},
        {"emoji code after a letter", "a:b:", {text("a"), leaf("emojiCode", {{"name", "b"}})}},
        {"emoji code before a letter", ":b:c", {text(":b:c")}},
        {"code block", "```js\ncode\n```", {leaf("blockCode", {{"code", "code"}, {"lang", "js"}})}},
        {"code block without a language",
         "```\ncode\n```",
         {leaf("blockCode", {{"code", "code"}, {"lang", nullptr}})}},
        {"code block language of spaces only",
         "```  \na\nb\n```",
         {leaf("blockCode", {{"code", "a\nb"}, {"lang", nullptr}})}},
        {"code block takes the line breaks around it",
         "a\n```\nx\n```\nb",
         {text("a"), leaf("blockCode", {{"code", "x"}, {"lang", nullptr}}), text("b")}},
        {"quote of two lines", ">a\n>b", {box("quote", {text("a\nb")})}},
        {"empty quote line alone", ">", {text(">")}},
        {"quote line of one space", "> ", {text("> ")}},
        {"quote holds markup", "> **a**\nb", {box("quote", {box("bold", {text("a")})}), text("b")}},
        {"search", "abc search", {leaf("search", {{"query", "abc"}, {"content", "abc search"}})}},
        {"search in brackets",
         "abc [\u691C\u7D22]",
         {leaf("search", {{"query", "abc"}, {"content", "abc [\u691C\u7D22]"}})}},
        {"search on its own line",
         "x\nabc SEARCH\ny",
         {text("x"), leaf("search", {{"query", "abc"}, {"content", "abc SEARCH"}}), text("y")}},
        {"inline code", "`a*b*`", {leaf("inlineCode", {{"code", "a*b*"}})}},
        {"inline formula", "\\(x^2\\)", {leaf("mathInline", {{"formula", "x^2"}})}},
        {"formula block", "\\[\nx\n\\]", {leaf("mathBlock", {{"formula", "x"}})}},
        {"center", "<center>c</center>", {box("center", {text("c")})}},
        {"plain keeps markup", "<plain>**a**</plain>", {box("plain", {text("**a**")})}},
        {"variation selector alone", "\uFE0F", {text("\uFE0F")}},
        {"emoji alone", "\U0001F600", {emoji("\U0001F600")}},
    };
    // One parser serves all the rows, so a result that depended on an earlier input would show up
    // here as a failing row.
    const MfmParser parser;
    for (const Case& c : cases) {
        const Nodes actual = parser.parse(c.input);
        // EXPECT and not ASSERT, so a failing row is reported and the rows after it still run.
        EXPECT_EQ(actual, c.expected)
            << c.name << "\n got " << dump(actual) << "\nwant " << dump(c.expected);
    }
}

// Positions count UTF-16 code units: a character outside the BMP is two, which the
// letter-digit tests, the emoji sequences and the line-end checks must all survive.
TEST(MfmParserTest, Utf16PositionsAndLineEnds) {
    // In the underscore row the emoji fills units 0 and 1 and the underscore is unit 2. The unit
    // before it is half of a surrogate pair, which must not count as a letter; with a real letter
    // there, as in "a_b_", the italic is refused. The line-end rows give the same construct with
    // and without something after the break, because a final line feed may belong to the construct
    // or stay as text.
    const Case cases[] = {
        {"emoji then bold", "\U0001F600**a**", {emoji("\U0001F600"), box("bold", {text("a")})}},
        {"an emoji before an underscore is no letter",
         "\U0001F600_a_",
         {emoji("\U0001F600"), box("italic", {text("a")})}},
        {"hashtag keeps a non-BMP character whole",
         "#tag\U0001F600",
         {leaf("hashtag", {{"hashtag", "tag\U0001F600"}})}},
        {"family joined by ZWJ is one emoji",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467!",
         {emoji("\U0001F468\u200D\U0001F469\u200D\U0001F467"), text("!")}},
        {"skin tone stays with its hand",
         "Hi \U0001F44B\U0001F3FD",
         {text("Hi "), emoji("\U0001F44B\U0001F3FD")}},
        {"flag pair", "\U0001F1EF\U0001F1F5", {emoji("\U0001F1EF\U0001F1F5")}},
        {"keycap with and without the selector",
         "1\uFE0F\u20E3#\u20E3",
         {emoji("1\uFE0F\u20E3"), emoji("#\u20E3")}},
        {"text-default character alone is emoji", "\u263A", {emoji("\u263A")}},
        {"text selector keeps it text", "\u263A\uFE0E", {text("\u263A\uFE0E")}},
        {"copyright needs the emoji selector",
         "\u00A9 \u00A9\uFE0F",
         {text("\u00A9 "), emoji("\u00A9\uFE0F")}},
        {"text ending in a line feed", "a\n", {text("a\n")}},
        {"quote at the end takes its line break", "> a\n", {box("quote", {text("a")})}},
        {"search before a final line feed",
         "abc search\n",
         {leaf("search", {{"query", "abc"}, {"content", "abc search"}})}},
        {"search needs the line's end", "abc search x\n", {text("abc search x\n")}},
        {"CR LF counts as one line break",
         "**a**\r\n```\r\nx\r\n```\r\nb",
         {box("bold", {text("a")}), leaf("blockCode", {{"code", "x"}, {"lang", nullptr}}),
          text("b")}},
        {"emoji code before a line feed",
         ":a:\n",
         {leaf("emojiCode", {{"name", "a"}}), text("\n")}},
    };
    const MfmParser parser;
    for (const Case& c : cases) {
        const Nodes actual = parser.parse(c.input);
        // The row's name goes into the message, since the inputs hold joiners and selectors that
        // cannot be seen when printed.
        EXPECT_EQ(actual, c.expected)
            << c.name << "\n got " << dump(actual) << "\nwant " << dump(c.expected);
    }
}

// Tests both sides of the limit: twenty levels must all be recognised and the twenty-first must
// not. The numbers here are written out, so a change of kMfmNestLimit has to be followed by hand.
TEST(MfmParserTest, NestingStopsAtTwentyLevels) {
    const MfmParser parser;
    // The parentheses around the expected list matter to the macro: a comma that stands between
    // braces only, as in the next check, would otherwise split it into two arguments.
    EXPECT_EQ(parser.parse(nested("<b>", "</b>", 20, "x")), (Nodes{boldTower(20, "x")}));
    // The twenty-first tag is read as plain text inside the twentieth; one closing tag is left.
    EXPECT_EQ(parser.parse(nested("<b>", "</b>", 21, "x")),
              (Nodes{boldTower(20, "<b>x"), text("</b>")}));
    // Quotes nest through the same limit: the body at the twentieth level is plain text.
    const Nodes deep = parser.parse(std::string(25, '>') + "a");
    // Must stop the test on failure, because the next line takes the address of the first element.
    ASSERT_EQ(deep.size(), 1u);
    // Points into deep, which stays alive and unchanged during the walk.
    const MfmNode* node = &deep[0];
    int quotes = 0;
    while (node->type == "quote") {
        ++quotes;
        // Also has to stop the test: front() on an absent or empty list is undefined. Requiring
        // exactly one child proves that nothing was split off beside the inner quote.
        ASSERT_TRUE(node->children && node->children->size() == 1) << node->toString();
        node = &node->children->front();
    }
    // Of the 25 marks, 20 became quotes, so the innermost text keeps the other 5 and reads
    // ">>>>>a".
    EXPECT_EQ(quotes, 20);
    EXPECT_EQ(*node, text(std::string(5, '>') + "a"));
}

// Checks one list, then goes into the children of its nodes. Neighbours are compared within a
// single list, so a text that ends a bold may well be followed by a text outside it.
void expectWellFormed(const Nodes& nodes, const std::string& input) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].type == "text") {
            EXPECT_FALSE(nodes[i].props->at("text").get<std::string>().empty()) << input;
            // The first node has no neighbour before it, and as i is unsigned, i - 1 would wrap
            // round at zero.
            if (i > 0) {
                EXPECT_NE(nodes[i - 1].type, "text") << input;
            }
        }
        // The recursion is as deep as the tree, which the parser's nesting limit keeps small even
        // for the very deep inputs below.
        if (nodes[i].children) expectWellFormed(*nodes[i].children, input);
    }
}

// The parser never fails: any mix of markup characters, however unbalanced, gives a tree whose
// lists hold no empty text and no two texts in a row, and very deep openings end.
TEST(MfmParserTest, BrokenInputGivesWellFormedNodes) {
    // Openings, closings, both kinds of line break, joiners and plain characters. Pieces can also
    // combine into others when they meet: "*" followed by "**" reads as "***".
    const std::vector<std::string> pieces = {
        "*",         "**",       "_",          "~~",     "<b>",    "</b>", "<center>", "</center>",
        "<plain>",   "</plain>", "$[",         "x",      ".a=1",   " ",    "]",        "[",
        "](",        ")",        "(",          "@",      "#",      ":",    "`",        "```",
        "\n",        "\r\n",     ">",          "\\(",    "\\)",    "\\[",  "\\]",      "https://",
        "<https://", "search",   "\U0001F600", "\uFE0F", "\u200D", "a",    "1"};
    // A fixed seed gives the same sequence on every run and platform, so a failure can be
    // repeated.
    std::mt19937 random(7);
    const MfmParser parser;
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        // From 0 to 23 pieces, so the empty input turns up as well.
        const int n = static_cast<int>(random() % 24);
        for (int i = 0; i < n; ++i) input += pieces[random() % pieces.size()];
        // The input goes along as the message, because nothing else would tell which round failed.
        expectWellFormed(parser.parse(input), input);
    }
    // Openings alone, 3000 in a row. A parser that recursed without a limit, or tried every
    // opening again from each position, would overflow the stack or take far too long here.
    for (const char* open : {"<b>", "[", "(", "#(", ">", "$[a ", "https://("}) {
        std::string deep;
        for (int i = 0; i < 3000; ++i) deep += open;
        // Passes the single opening as the message, not the repeated text, to keep a failure
        // readable.
        expectWellFormed(parser.parse(deep), open);
    }
}

}  // namespace
}  // namespace tambrel::richtext
