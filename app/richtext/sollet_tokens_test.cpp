/*
 * Holds node lists built by hand against what the token functions return. Three tests are tables
 * of input and expected nodes, going from plain text (findSolletTokens) over a list of siblings
 * (findSolletImages) to a tree out of MfmParser (convertSolletNodes). Expected token nodes take
 * their name from placeholder() itself, so these tables do not depend on its bytes; the round-trip
 * test pins those with literals. The last test covers remapMemberLinks, which works on strings
 * instead of nodes.
 */
#include "richtext/sollet_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richtext/mfm_parser.h"

namespace tambrel::richtext {
namespace {

using graph::MfmNode;
using Nodes = std::vector<MfmNode>;
using Kind = SolletMfmTokenKind;

// Leaves carry nullopt in place of a child list, while link() and box() hand over a list even when
// it is empty.
MfmNode text(std::string t) { return MfmNode{"text", Json::object_t{{"text", t}}, std::nullopt}; }
MfmNode token(Kind kind, std::string payload) {
    return MfmNode{"emojiCode",
                   Json::object_t{{"name", SolletMfmToken{kind, payload}.placeholder()}},
                   std::nullopt};
}
MfmNode link(bool silent, std::string url, Nodes label) {
    return MfmNode{"link", Json::object_t{{"silent", silent}, {"url", url}}, std::move(label)};
}
MfmNode box(std::string type, Nodes children) {
    return MfmNode{std::move(type), std::nullopt, std::move(children)};
}

// Puts "; " after each node, the last one too: two nodes read "[a; b; ]" and an empty list "[]".
std::string dump(const Nodes& nodes) {
    std::string out = "[";
    for (const MfmNode& n : nodes) out += n.toString() + "; ";
    return out + "]";
}

TEST(SolletTokensTest, FindsLinkFormsInText) {
    struct Case {
        const char* input;
        Nodes expected;
    };
    // The ")" after "m1" ends the bare link and comes back as a text node of its own, while the
    // "." of the next row is no end mark and stays in the payload. The row with "++a++" and
    // "[b](...)" shows the scan going on after a match: the single space between the two becomes
    // its own text node.
    const Case cases[] = {
        {"", {}},
        {"no links", {text("no links")}},
        {"[Ada](tambrel:///members/m1)", {token(Kind::Mention, "tambrel:///members/m1")}},
        {"see <tambrel:///tags/t7> now",
         {text("see "), token(Kind::Mention, "tambrel:///tags/t7"), text(" now")}},
        {"ping tambrel:///members/m1)",
         {text("ping "), token(Kind::Mention, "tambrel:///members/m1"), text(")")}},
        {"ping tambrel:///members/m1.",
         {text("ping "), token(Kind::Mention, "tambrel:///members/m1.")}},
        {"++a++", {token(Kind::Underline, "a")}},
        {"++a\nb++", {text("++a\nb++")}},
        {"x ++a++ [b](tambrel:///tags/t)",
         {text("x "), token(Kind::Underline, "a"), text(" "),
          token(Kind::Mention, "tambrel:///tags/t")}},
        // At one place the labelled form wins over the bare link inside it.
        {"[x](tambrel:a) tambrel:b",
         {token(Kind::Mention, "tambrel:a"), text(" "), token(Kind::Mention, "tambrel:b")}},
        // A bracket that is not closed leaves the bare link inside it.
        {"<tambrel:x y>", {text("<"), token(Kind::Mention, "tambrel:x"), text(" y>")}},
        {"++++", {text("++++")}},
        {"\U0001F600 tambrel:///m/\u00E9 \U0001F600",
         {text("\U0001F600 "), token(Kind::Mention, "tambrel:///m/\u00E9"), text(" \U0001F600")}},
    };
    // EXPECT_EQ lets the loop go on after a failed row, so one run reports each broken form
    // together with its input.
    for (const Case& c : cases) {
        const Nodes actual = findSolletTokens(c.input);
        EXPECT_EQ(actual, c.expected) << c.input << "\n got " << dump(actual);
    }
}

TEST(SolletTokensTest, PicturesOnlyFromTheWeb) {
    const std::string picture = "https://example.org/a.png";
    struct Case {
        const char* name;
        Nodes input;
        Nodes expected;
    };
    const Case cases[] = {
        {"text before the picture",
         {text("Look!"), link(false, picture, {text("alt")})},
         {text("Look"), token(Kind::Image, picture)}},
        {"only the mark",
         {text("!"), link(false, picture, {text("alt")})},
         {token(Kind::Image, picture)}},
        {"upper-case scheme",
         {text("!"), link(false, "HTTP://e.org/p", {text("a")})},
         {token(Kind::Image, "HTTP://e.org/p")}},
        {"ftp stays",
         {text("!"), link(false, "ftp://e.org/a.png", {text("a")})},
         {text("!"), link(false, "ftp://e.org/a.png", {text("a")})}},
        {"a file address never becomes a picture",
         {text("!"), link(false, "file:///etc/passwd", {text("a")})},
         {text("!"), link(false, "file:///etc/passwd", {text("a")})}},
        {"silent link stays",
         {text("!"), link(true, picture, {text("a")})},
         {text("!"), link(true, picture, {text("a")})}},
        {"no mark",
         {text("Look"), link(false, picture, {text("a")})},
         {text("Look"), link(false, picture, {text("a")})}},
        {"mark at the end", {text("Look!")}, {text("Look!")}},
    };
    for (const Case& c : cases) {
        const Nodes actual = findSolletImages(c.input);
        EXPECT_EQ(actual, c.expected) << c.name << "\n got " << dump(actual);
    }
}

TEST(SolletTokensTest, ConvertsAParsedTree) {
    const MfmParser parser;
    struct Case {
        const char* input;
        Nodes expected;
    };
    // The rows go through the real parser, so they also depend on the shape it gives a tree:
    // "Look![cat](...)" has to arrive as a text ending in "!" with the link as its next sibling,
    // or no picture is found. "plain" and "inlineCode" keep "++a++" as written, while "fn" keeps
    // its name and args around the converted child.
    const Case cases[] = {
        {"**hi [Ada](tambrel:///members/m1)**",
         {box("bold", {text("hi "), token(Kind::Mention, "tambrel:///members/m1")})}},
        {"<plain>++a++</plain>", {box("plain", {text("++a++")})}},
        {"> ++u++", {box("quote", {token(Kind::Underline, "u")})}},
        {"Look![cat](https://e.org/c.png) ok",
         {text("Look"), token(Kind::Image, "https://e.org/c.png"), text(" ok")}},
        {"<i>x![c](https://e.org/c.png)</i>",
         {box("italic", {text("x"), token(Kind::Image, "https://e.org/c.png")})}},
        {"$[spin ++a++]",
         {MfmNode{"fn", Json::object_t{{"name", "spin"}, {"args", Json::object_t{}}},
                  Nodes{token(Kind::Underline, "a")}}}},
        {"`++a++`", {MfmNode{"inlineCode", Json::object_t{{"code", "++a++"}}, std::nullopt}}},
    };
    for (const Case& c : cases) {
        const Nodes actual = convertSolletNodes(parser.parse(c.input));
        EXPECT_EQ(actual, c.expected) << c.input << "\n got " << dump(actual);
    }
    // A link or address to a card becomes a mention, whatever node carries it.
    const Nodes links = {
        link(false, "tambrel:///tags/t1", {text("t")}),
        MfmNode{"url", Json::object_t{{"url", "tambrel:x"}, {"brackets", false}}, std::nullopt}};
    // The parentheses around Nodes{...} are needed: the preprocessor does not group by braces and
    // would split the macro's argument at the comma.
    EXPECT_EQ(convertSolletNodes(links), (Nodes{token(Kind::Mention, "tambrel:///tags/t1"),
                                                token(Kind::Mention, "tambrel:x")}));
}

TEST(SolletTokensTest, PlaceholderRoundTrip) {
    using namespace std::string_literals;
    for (const Kind kind : {Kind::Mention, Kind::Image, Kind::Underline}) {
        // The "s" suffix keeps the whole literal: "a\0b"s has three characters, where a plain C
        // string would end after "a". That payload proves that decoding does not cut at a later
        // NUL.
        for (const std::string& payload : {""s, "tambrel:///members/m1"s, "a\0b"s}) {
            const SolletMfmToken t{kind, payload};
            EXPECT_EQ(decodeSolletPlaceholder(t.placeholder()), t) << t.toString();
        }
    }
    // Pins the layout byte by byte: NUL, 7 letters, NUL, 7 letters, NUL and "x" make 18
    // characters.
    EXPECT_EQ((SolletMfmToken{Kind::Mention, "x"}.placeholder()), "\0tambrel\0mention\0x"s);
    EXPECT_EQ((SolletMfmToken{Kind::Image, "u"}.toString()), "SolletMfmToken(image, u)");
    // In order: an ordinary emoji name, an unknown kind, a kind without its closing NUL, a start
    // that differs in case, and an empty name.
    for (const std::string& bad :
         {"smile"s, "\0tambrel\0video\0x"s, "\0tambrel\0mention"s, "\0Tambrel\0mention\0x"s, ""s}) {
        EXPECT_FALSE(decodeSolletPlaceholder(bad)) << bad;
    }
}

TEST(SolletTokensTest, RemapsMemberLinks) {
    const std::vector<std::string> links = {"tambrel:///members/a", "tambrel:///members/b"};
    // "a" becomes "b", which makes the first link equal to the second, so one entry is left.
    EXPECT_EQ(remapMemberLinks(links, {{"a", "b"}}),
              (std::vector<std::string>{"tambrel:///members/b"}));
    EXPECT_EQ(remapMemberLinks(links, {{"z", "y"}}), std::nullopt);
    EXPECT_EQ(
        remapMemberLinks({"tambrel://sys/members/a", "tambrel:///tags/a", "plain"}, {{"a", "c"}}),
        (std::vector<std::string>{"tambrel://sys/members/c", "tambrel:///tags/a", "plain"}));
    // Duplicates go even when no id changes.
    EXPECT_EQ(remapMemberLinks({"x", "x"}, {}), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace tambrel::richtext
