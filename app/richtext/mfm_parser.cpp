/*
 * Turns MFM text into a tree of nodes. The UTF-8 overload of parse converts to UTF-16 and calls
 * the other, which lets fullToEnd walk the text with one MfmGrammar. At a position the rules are
 * tried in a fixed order; one that matches returns a value and the index after it, and the reading
 * position travels in arguments and results, not in the grammar. Values go into a Runs, which
 * merges neighbouring text, and container rules fill a Runs of their own for their children. The
 * rules share a ParseState, whose depth bounds the recursion, and the grammar remembers link
 * labels that failed.
 */
#include "richtext/mfm_parser.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "richtext/emoji_pattern.h"
#include "richtext/utf16_text.h"

namespace tambrel::richtext {
namespace {

using graph::MfmNode;
using Text = std::u16string_view;

// What a rule gives: a node, or plain text that the merge joins with its neighbours.
struct Value {
    // Counts when node is empty; Runs::add ignores it otherwise, and nodeResult leaves it empty.
    std::u16string text;
    std::optional<MfmNode> node;
};

// A successful match. The end is an index into the grammar's whole text, not a length, and must
// lie past the start position, because the loops that consume items advance by it.
struct Result {
    Value value;
    size_t end;
};

using Rule = std::optional<Result>;

Result textResult(Text s, size_t from, size_t to) {
    return Result{Value{std::u16string(s.substr(from, to - from)), std::nullopt}, to};
}

Result nodeResult(MfmNode node, size_t end) { return Result{Value{{}, std::move(node)}, end}; }

// Joins values into nodes: consecutive texts (and "text" nodes) become one "text" node, empty
// texts vanish.
class Runs {
public:
    // Plain text is gathered as UTF-16 and converted late. A character outside the BMP can arrive
    // as two values, one for each surrogate, since anyChar and plainRun may cut between them;
    // joined here first, the pair is whole again when it is converted.
    void add(Value&& value) {
        if (!value.node) {
            m_pending += value.text;
        } else if (value.node->type == "text") {
            // The node's text is already UTF-8, so the UTF-16 text waiting before it has to be
            // converted first or the two would change places.
            appendUtf8(m_pendingUtf8, m_pending);
            m_pending.clear();
            m_pendingUtf8 += value.node->props->at("text").get_ref<const std::string&>();
        } else {
            // Text read before this node must become a node ahead of it, which keeps the source
            // order.
            flush();
            m_nodes.push_back(std::move(*value.node));
        }
    }
    // Flushes first so that trailing text is not lost, then moves the list out; call it once, when
    // the run is finished.
    [[nodiscard]] std::vector<MfmNode> take() {
        flush();
        return std::move(m_nodes);
    }

private:
    void flush() {
        appendUtf8(m_pendingUtf8, m_pending);
        m_pending.clear();
        // Nothing but empty texts came in, so no node is made. This also makes a second flush in a
        // row harmless.
        if (m_pendingUtf8.empty()) return;
        m_nodes.push_back(
            MfmNode{"text", Json::object_t{{"text", std::move(m_pendingUtf8)}}, std::nullopt});
        // A moved-from string has an unspecified value, so it is emptied explicitly before it is
        // used again.
        m_pendingUtf8.clear();
    }

    std::vector<MfmNode> m_nodes;
    std::u16string m_pending;
    // Comes before m_pending in source order: flush and add append the converted m_pending to its
    // end.
    std::string m_pendingUtf8;
};

// Containers carry children and no props, leaves the reverse; fn and link nodes have both and are
// built directly.
MfmNode container(std::string type, std::vector<MfmNode> children) {
    return MfmNode{std::move(type), std::nullopt, std::move(children)};
}

MfmNode leaf(std::string type, Json::object_t props) {
    return MfmNode{std::move(type), std::move(props), std::nullopt};
}

MfmNode textNode(Text text) { return leaf("text", Json::object_t{{"text", utf8Of(text)}}); }

bool isLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }
// Line breaks are not space characters here, so emphasis made of letters and spaces cannot run
// over a line end.
bool isSpaceChar(char16_t c) { return c == u' ' || c == u'\u3000' || c == u'\t'; }
bool isAsciiAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}
bool isNameChar(char16_t c) { return isAsciiAlnum(c) || c == u'_'; }
bool isUserChar(char16_t c) { return isNameChar(c) || c == u'.' || c == u'-'; }
// Wider than the set for argument keys: a value may contain "." and "-", as in "1.5s" or "-2",
// while a key stops at them.
bool isArgValueChar(char16_t c) { return isUserChar(c); }
bool isEmojiCodeChar(char16_t c) { return isNameChar(c) || c == u'+' || c == u'-'; }

// Brackets are left out on purpose of the pairing in urlItem, which accepts them only when
// matched. Non-ASCII characters end a bare URL.
bool isUrlChar(char16_t c) {
    constexpr std::u16string_view kPunctuation = u".,_/:%#@$&?!~=+-";
    return isAsciiAlnum(c) || kPunctuation.find(c) != std::u16string_view::npos;
}

// Everything outside the stop list counts, surrogate halves included, so non-ASCII tags work. The
// bracket characters are stops because hashtagItem takes them as matched pairs.
bool isHashtagChar(char16_t c) {
    constexpr std::u16string_view kStops =
        u" \u3000\t.,!?'\"#:/[]\u3010\u3011()\u300C\u300D\uFF08\uFF09<>";
    return !isLineBreak(c) && kStops.find(c) == std::u16string_view::npos;
}

// One parse's state, shared by every rule of that parse (and by the parses of quote bodies):
// the nesting depth, and whether one item of a link label is being read.
struct ParseState {
    // Raised by nested, hashtagItem, urlItem and quote around their inner reads and lowered again
    // afterwards. They share the one counter, so mixed nesting is bounded too.
    int depth = 0;
    // While set, mentions, hashtags, URLs and further links refuse to match, at whatever depth
    // inside the item.
    bool inLinkLabel = false;
};

// An ASCII character at which no rule can start when it does not begin a line (as the search
// line can), and with which no content mark begins. Any other character goes through the
// choice one at a time.
constexpr std::array<bool, 128> kInert = [] {
    std::array<bool, 128> table{};
    // Digits are not inert because a keycap emoji starts with the digit itself: "1", U+FE0F,
    // U+20E3.
    for (char16_t c = 0; c < 128; ++c) table[c] = !(c >= u'0' && c <= u'9');
    // These are first characters of rules and of closing marks, such as "h" for a URL scheme and
    // "]" for the end of a function or label. A new rule or mark that starts with another ASCII
    // character must be added here, or plainRun will run over it.
    for (char16_t c : std::u16string_view(u"\r\n<*_`>\\~$@#:?[]h")) table[c] = false;
    return table;
}();
// The range test must come first, as the table covers ASCII alone.
bool isInert(char16_t c) { return c < 128 && kInert[c]; }

// The rules over one text, as plain functions tried in the grammar's order of choice; each gives
// a value (a node or plain text) and the position after it, or fails and consumes nothing.
class MfmGrammar {
public:
    // Neither argument is copied in depth: the text is a view and the state a reference, so both
    // must outlive the grammar.
    MfmGrammar(Text s, ParseState& state) : m_s(s), m_st(state) {}

    // "full" repeated from `pos` to the end, each value handed to `runs`.
    void fullToEnd(size_t pos, Runs& runs) {
        // Ends because full cannot fail: its last choice takes at least one code unit, so pos
        // grows on each turn.
        while (pos < m_s.size()) {
            Result r = full(pos);
            pos = r.end;
            runs.add(std::move(r.value));
        }
    }

private:
    // ---- primitives ----
    [[nodiscard]] bool at(size_t i, char16_t c) const { return i < m_s.size() && m_s[i] == c; }
    [[nodiscard]] bool startsWith(size_t i, Text lit) const {
        // The first size test keeps the subtraction from wrapping and substr from throwing, so
        // callers may pass an index past the end.
        return m_s.size() >= i && m_s.size() - i >= lit.size() && m_s.substr(i, lit.size()) == lit;
    }
    // The end of a line break at i (CR LF counts as one), or none.
    [[nodiscard]] std::optional<size_t> lineBreak(size_t i) const {
        // With CR LF at 5 and 6 the result is 7; with a lone CR at 5 it is 6.
        if (at(i, u'\r')) return at(i + 1, u'\n') ? i + 2 : i + 1;
        if (at(i, u'\n')) return i + 1;
        return std::nullopt;
    }
    [[nodiscard]] size_t optLineBreak(size_t i) const { return lineBreak(i).value_or(i); }
    // Looks at the unit before i, so i may equal the text length but must not exceed it.
    [[nodiscard]] bool atLineStart(size_t i) const { return i == 0 || isLineBreak(m_s[i - 1]); }
    [[nodiscard]] bool atLineEnd(size_t i) const { return i >= m_s.size() || isLineBreak(m_s[i]); }
    // The text before `start` ends with an ASCII letter or digit.
    [[nodiscard]] bool letterDigitBefore(size_t start) const {
        return start > 0 && isAsciiAlnum(m_s[start - 1]);
    }
    [[nodiscard]] bool outsideLinkLabel() const { return !m_st.inLinkLabel; }

    // `nested` around `item` with one plain character as the fallback (or `fallback`).
    template <typename Item, typename Fallback>
    Rule nested(size_t pos, Item&& item, Fallback&& fallback) {
        // Depth rises before the test, so items run at depths below kMfmNestLimit and the fallback
        // takes over at the limit. The fallback does not recurse, which bounds the stack on deeply
        // nested input. The counter is restored whether or not the item matched.
        ++m_st.depth;
        Rule r;
        if (m_st.depth < kMfmNestLimit) r = item(pos);
        if (!r) r = fallback(pos);
        --m_st.depth;
        return r;
    }
    Rule anyChar(size_t pos) const {
        if (pos >= m_s.size()) return std::nullopt;
        // One UTF-16 unit, which can be half a surrogate pair; Runs puts the halves together.
        return textResult(m_s, pos, pos + 1);
    }
    Rule nestedInline(size_t pos) {
        return nested(
            pos, [this](size_t p) { return inlineChoice(p); },
            [this](size_t p) { return anyChar(p); });
    }

    // Nested inline items from `pos` while `atMark(pos)` is false and an item succeeds. Returns
    // the position after the last item and the count of items.
    template <typename Mark>
    std::pair<size_t, size_t> inlineItemsUpTo(size_t pos, Runs& runs, Mark&& atMark) {
        size_t count = 0;
        // The mark is tested between items, not inside them. In "**a `**` b**" the inline code is
        // one item, so the "**" within it does not close the bold text.
        while (pos < m_s.size() && !atMark(pos)) {
            Rule r = nestedInline(pos);
            if (!r) break;
            pos = r->end;
            runs.add(std::move(r->value));
            ++count;
        }
        return {pos, count};
    }

    // ---- choices ----
    Result full(size_t pos) {
        // The order of these calls is part of the grammar: the first match wins and later rules
        // are not asked. Rules that may begin at a line break, such as centerTag and quote, must
        // precede plainRun, which would take the break as text.
        if (Rule r = unicodeEmoji(pos)) return std::move(*r);
        if (Rule r = centerTag(pos)) return std::move(*r);
        if (Rule r = tagRule(pos, u"<small>", u"</small>", "small")) return std::move(*r);
        if (Rule r = plainTag(pos)) return std::move(*r);
        if (Rule r = tagRule(pos, u"<b>", u"</b>", "bold")) return std::move(*r);
        if (Rule r = tagRule(pos, u"<i>", u"</i>", "italic")) return std::move(*r);
        if (Rule r = tagRule(pos, u"<s>", u"</s>", "strike")) return std::move(*r);
        if (Rule r = urlAlt(pos)) return std::move(*r);
        // The longer mark goes first. If boldAsta saw "***a***" before big, it would open with two
        // asterisks, read "*a*" as an italic item and close with the last two, giving bold around
        // italic instead of the fn node.
        if (Rule r = big(pos)) return std::move(*r);
        if (Rule r = boldAsta(pos)) return std::move(*r);
        if (Rule r = simpleEmphasis(pos, u"*", "italic", true)) return std::move(*r);
        // Two underscores are tried ahead of one, in step with the asterisk marks.
        if (Rule r = simpleEmphasis(pos, u"__", "bold", false)) return std::move(*r);
        if (Rule r = simpleEmphasis(pos, u"_", "italic", true)) return std::move(*r);
        if (Rule r = codeBlock(pos)) return std::move(*r);
        if (Rule r = inlineCode(pos)) return std::move(*r);
        if (Rule r = quote(pos)) return std::move(*r);
        if (Rule r = mathBlock(pos)) return std::move(*r);
        if (Rule r = mathInline(pos)) return std::move(*r);
        if (Rule r = strikeWave(pos)) return std::move(*r);
        if (Rule r = fn(pos)) return std::move(*r);
        if (Rule r = mention(pos)) return std::move(*r);
        if (Rule r = hashtag(pos)) return std::move(*r);
        if (Rule r = emojiCode(pos)) return std::move(*r);
        if (Rule r = link(pos)) return std::move(*r);
        if (Rule r = url(pos)) return std::move(*r);
        // Comes late, so at the very start of the text "@foo search" gives a mention, and the rest
        // is no longer at a line start. When an unread line break precedes the same line, the rule
        // starts at the break and takes the line with the query "@foo".
        if (Rule r = search(pos)) return std::move(*r);
        return plainRun(pos);
    }

    // The text rule, taking along the characters after it that no rule can start at and no
    // content mark begins with: each of them would be read as one more plain character.
    [[nodiscard]] Result plainRun(size_t pos) const {
        // The first unit is taken untested, since the rules before have turned it down; pos must
        // be inside the text. From the start of "a b:c" the run is "a b" and stops at the colon,
        // where an emoji code could begin.
        size_t end = pos + 1;
        while (end < m_s.size() && isInert(m_s[end])) ++end;
        return textResult(m_s, pos, end);
    }

    // The order of full without the block rules: center, code block, quote, math block and search
    // cannot appear inside another inline item, and line breaks met here become text.
    Rule inlineChoice(size_t pos) {
        // plainRun reads its first unit without a check, so the end of the text has to be caught
        // here.
        if (pos >= m_s.size()) return std::nullopt;
        if (Rule r = unicodeEmoji(pos)) return r;
        if (Rule r = tagRule(pos, u"<small>", u"</small>", "small")) return r;
        if (Rule r = plainTag(pos)) return r;
        if (Rule r = tagRule(pos, u"<b>", u"</b>", "bold")) return r;
        if (Rule r = tagRule(pos, u"<i>", u"</i>", "italic")) return r;
        if (Rule r = tagRule(pos, u"<s>", u"</s>", "strike")) return r;
        if (Rule r = urlAlt(pos)) return r;
        if (Rule r = big(pos)) return r;
        if (Rule r = boldAsta(pos)) return r;
        if (Rule r = simpleEmphasis(pos, u"*", "italic", true)) return r;
        if (Rule r = simpleEmphasis(pos, u"__", "bold", false)) return r;
        if (Rule r = simpleEmphasis(pos, u"_", "italic", true)) return r;
        if (Rule r = inlineCode(pos)) return r;
        if (Rule r = mathInline(pos)) return r;
        if (Rule r = strikeWave(pos)) return r;
        if (Rule r = fn(pos)) return r;
        if (Rule r = mention(pos)) return r;
        if (Rule r = hashtag(pos)) return r;
        if (Rule r = emojiCode(pos)) return r;
        if (Rule r = link(pos)) return r;
        if (Rule r = url(pos)) return r;
        return plainRun(pos);
    }

    // ---- emoji and emoji codes ----
    Rule unicodeEmoji(size_t pos) const {
        const size_t n = matchEmoji(m_s, pos);
        if (n == 0) return std::nullopt;
        // A variation selector matched on its own is kept as text and makes no emoji node.
        if (n == 1 && m_s[pos] == u'\uFE0F') return textResult(m_s, pos, pos + 1);
        return nodeResult(leaf("unicodeEmoji", {{"emoji", utf8Of(m_s.substr(pos, n))}}), pos + n);
    }

    Rule emojiCode(size_t pos) const {
        if (!at(pos, u':')) return std::nullopt;
        size_t i = pos + 1;
        while (i < m_s.size() && isEmojiCodeChar(m_s[i])) ++i;
        // Rejects an empty name, so "::" stays text.
        if (i == pos + 1 || !at(i, u':')) return std::nullopt;
        // A letter or digit right after the closing colon rules the code out: in "10:30:45" the
        // part ":30:" is followed by "4" and stays text. What stands before the opening colon is
        // not tested.
        if (i + 1 < m_s.size() && isAsciiAlnum(m_s[i + 1])) return std::nullopt;
        return nodeResult(leaf("emojiCode", {{"name", utf8Of(m_s.substr(pos + 1, i - pos - 1))}}),
                          i + 1);
    }

    // ---- tags and emphasis ----
    // "<small>", "<b>", "<i>", "<s>": items up to the closing tag; plain text when not closed.
    Rule tagRule(size_t pos, Text open, Text close, const char* type) {
        if (!startsWith(pos, open)) return std::nullopt;
        return delimited(
            pos, open.size(), close, [this, close](size_t p) { return startsWith(p, close); },
            [type](std::vector<MfmNode> c) { return container(type, std::move(c)); });
    }

    // The shape shared by the tags, "***", "**" and "~~": an opening of `openLength` characters,
    // one or more nested inline items up to `atMark`, then `close`; with literal fallback.
    template <typename Mark, typename Build>
    Rule delimited(size_t pos, size_t openLength, Text close, Mark&& atMark, Build&& build) {
        Runs runs;
        const auto [end, count] = inlineItemsUpTo(pos + openLength, runs, atMark);
        // With no content only the opening becomes text, and reading goes on after it. "<b></b>"
        // yields "<b>" here, and "</b>" is read next.
        if (count == 0) return textResult(m_s, pos, pos + openLength);
        // Without a closing mark the whole stretch read so far returns to literal source, nodes
        // inside it included: "**a :b:" becomes that same text. Consuming it in one piece also
        // keeps the content from being read again.
        if (!startsWith(end, close)) return textResult(m_s, pos, end);
        return nodeResult(build(runs.take()), end + close.size());
    }

    Rule big(size_t pos) {
        if (!startsWith(pos, u"***")) return std::nullopt;
        return delimited(
            pos, 3, u"***", [this](size_t p) { return startsWith(p, u"***"); },
            [](std::vector<MfmNode> c) {
                // The same node that "$[tada ...]" gives, with an empty args object and not a
                // missing one.
                return MfmNode{"fn", Json::object_t{{"name", "tada"}, {"args", Json::object_t{}}},
                               std::move(c)};
            });
    }

    Rule boldAsta(size_t pos) {
        if (!startsWith(pos, u"**")) return std::nullopt;
        return delimited(
            pos, 2, u"**", [this](size_t p) { return startsWith(p, u"**"); },
            [](std::vector<MfmNode> c) { return container("bold", std::move(c)); });
    }

    Rule strikeWave(size_t pos) {
        if (!startsWith(pos, u"~~")) return std::nullopt;
        // A line break counts as a mark as well, so the items stop there and the test for the
        // closing "~~" fails: "~~a" before a break becomes text. A break inside a nested item is
        // not seen by this test.
        return delimited(
            pos, 2, u"~~", [this](size_t p) { return startsWith(p, u"~~") || isLineBreak(m_s[p]); },
            [](std::vector<MfmNode> c) { return container("strike", std::move(c)); });
    }

    // "*a b*", "_a b_" (with the letter-digit test) and "__a b__" (without).
    Rule simpleEmphasis(size_t pos, Text mark, const char* type, bool letterDigitTest) const {
        if (!startsWith(pos, mark)) return std::nullopt;
        // The content may hold ASCII letters, digits and space characters and nothing else, so it
        // needs no inner parse and becomes a single text child. "*a-b*" does not match.
        size_t i = pos + mark.size();
        while (i < m_s.size() && (isAsciiAlnum(m_s[i]) || isSpaceChar(m_s[i]))) ++i;
        if (i == pos + mark.size() || !startsWith(i, mark)) return std::nullopt;
        // Keeps marks inside words literal: in "snake_case_name" the first underscore follows a
        // letter. The "__" form skips this test, so "a__b__" has a bold "b".
        if (letterDigitTest && letterDigitBefore(pos)) return std::nullopt;
        const Text inner = m_s.substr(pos + mark.size(), i - pos - mark.size());
        return nodeResult(container(type, {textNode(inner)}), i + mark.size());
    }

    Rule plainTag(size_t pos) const {
        if (!startsWith(pos, u"<plain>")) return std::nullopt;
        // One line break after the opening tag and one before the closing tag are dropped. A tag,
        // a break, "*a*", a break and the closing tag give the text "*a*".
        const size_t from = optLineBreak(pos + 7);
        auto closing = [this](size_t p) { return startsWith(optLineBreak(p), u"</plain>"); };
        size_t i = from;
        while (i < m_s.size() && !closing(i)) ++i;
        // The scan stops at the start of the closing part, so i equal to from means empty content,
        // which is refused.
        if (i == from || !closing(i)) return std::nullopt;
        const size_t end = optLineBreak(i) + 8;
        return nodeResult(container("plain", {textNode(m_s.substr(from, i - from))}), end);
    }

    // ---- code, formulas, functions ----
    Rule inlineCode(size_t pos) const {
        if (!at(pos, u'`')) return std::nullopt;
        size_t i = pos + 1;
        while (i < m_s.size() && m_s[i] != u'`' && m_s[i] != u'\u00B4' && !isLineBreak(m_s[i])) ++i;
        // The scan also stops at U+00B4 and at a line break, but a backquote alone closes the
        // code; either of the others makes the rule fail.
        if (i == pos + 1 || !at(i, u'`')) return std::nullopt;
        return nodeResult(leaf("inlineCode", {{"code", utf8Of(m_s.substr(pos + 1, i - pos - 1))}}),
                          i + 1);
    }

    Rule mathInline(size_t pos) const {
        if (!startsWith(pos, u"\\(")) return std::nullopt;
        size_t i = pos + 2;
        while (i < m_s.size() && !startsWith(i, u"\\)") && !isLineBreak(m_s[i])) ++i;
        // The formula must be non-empty and closed on the same line, as the scan ends at a line
        // break.
        if (i == pos + 2 || !startsWith(i, u"\\)")) return std::nullopt;
        return nodeResult(
            leaf("mathInline", {{"formula", utf8Of(m_s.substr(pos + 2, i - pos - 2))}}), i + 2);
    }

    Rule fn(size_t pos) {
        if (!startsWith(pos, u"$[")) return std::nullopt;
        size_t i = pos + 2;
        while (i < m_s.size() && isNameChar(m_s[i])) ++i;
        // With no name, "$[" becomes text and the rest is read as usual.
        if (i == pos + 2) return textResult(m_s, pos, i);
        const Text name = m_s.substr(pos + 2, i - pos - 2);
        Json::object_t args;
        // When there are no arguments i stays on the ".", and the test for a space below then
        // turns "$[name" into text.
        if (auto parsed = fnArgs(i, args)) i = *parsed;
        if (!at(i, u' ')) return textResult(m_s, pos, i);
        ++i;
        Runs runs;
        const auto [end, count] =
            inlineItemsUpTo(i, runs, [this](size_t p) { return at(p, u']'); });
        // Content must follow the space: "$[tada ]" gives the text "$[tada " and leaves "]" to be
        // read next.
        if (count == 0) return textResult(m_s, pos, i);
        // An unclosed function returns its source as one text, in the same way as delimited.
        if (!at(end, u']')) return textResult(m_s, pos, end);
        return nodeResult(
            MfmNode{"fn", Json::object_t{{"name", utf8Of(name)}, {"args", args}}, runs.take()},
            end + 1);
    }

    // "." then key[=value] arguments separated by ","; the position after them, or none.
    std::optional<size_t> fnArgs(size_t i, Json::object_t& args) const {
        // For ".speed=2s,left" the result is speed with "2s" and left with an empty string, and
        // the position after "left".
        if (!at(i, u'.')) return std::nullopt;
        Json::object_t found;
        size_t end = i + 1;
        bool any = false;
        size_t p = i + 1;
        while (true) {
            size_t k = p;
            while (k < m_s.size() && isNameChar(m_s[k])) ++k;
            if (k == p) break;
            std::string key = utf8Of(m_s.substr(p, k - p));
            std::string value;
            // Unless a value follows, the argument ends right after its key. For "a=" the "=" is
            // left unread, and fn then finds no space there and falls back to text.
            size_t next = k;
            if (at(k, u'=')) {
                size_t v = k + 1;
                while (v < m_s.size() && isArgValueChar(m_s[v])) ++v;
                if (v > k + 1) {
                    value = utf8Of(m_s.substr(k + 1, v - k - 1));
                    next = v;
                }
            }
            // A repeated key keeps its last value.
            found[key] = value;
            any = true;
            // Moves on after a complete argument, so a trailing comma is not consumed.
            end = next;
            if (!at(next, u',')) break;
            p = next + 1;
        }
        if (!any) return std::nullopt;
        // The caller's object is written on success alone.
        args = std::move(found);
        return end;
    }

    // ---- mentions, hashtags, links, addresses ----
    Rule mention(size_t pos) const {
        if (!at(pos, u'@') || !outsideLinkLabel()) return std::nullopt;
        size_t i = pos + 1;
        while (i < m_s.size() && isUserChar(m_s[i])) ++i;
        if (i == pos + 1) return std::nullopt;
        Text user = m_s.substr(pos + 1, i - pos - 1);
        std::optional<Text> host;
        if (at(i, u'@')) {
            size_t h = i + 1;
            while (h < m_s.size() && isUserChar(m_s[h])) ++h;
            // An "@" with no host character after it is not consumed and stays outside the
            // mention.
            if (h > i + 1) {
                host = m_s.substr(i + 1, h - i - 1);
                i = h;
            }
        }
        if (letterDigitBefore(pos)) return std::nullopt;
        // Trailing "." and "-" usually belong to the sentence: "@alice." gives the user "alice"
        // and leaves the full stop as text.
        const auto trimmedTail = [](Text t) {
            size_t n = t.size();
            while (n > 0 && (t[n - 1] == u'.' || t[n - 1] == u'-')) --n;
            return t.substr(0, n);
        };
        bool invalid = false;
        if (host) {
            host = trimmedTail(*host);
            // A host made up of dots and hyphens, as in "@a@..", has nothing left after the cut.
            if (host->empty()) {
                invalid = true;
                host.reset();
            }
        }
        const Text trimmedUser = trimmedTail(user);
        if (trimmedUser.size() != user.size()) {
            // With a host the user name is in the middle, where nothing can be cut without
            // changing the address, so a name ending in "." or "-" makes the mention invalid.
            if (host)
                invalid = true;
            else
                user = trimmedUser;
        }
        // The user can be empty after the cut, as in "@...", so emptiness is tested before the
        // first character is read.
        if (user.empty() || user[0] == u'.' || user[0] == u'-') invalid = true;
        if (host && (host->front() == u'.' || host->front() == u'-')) invalid = true;
        // The full stretch up to i becomes text. If less of "@a.@b" were consumed, the "@b" in it
        // would be read as a mention of its own.
        if (invalid) return textResult(m_s, pos, i);
        std::string acct = "@" + utf8Of(user);
        // Counts the trimmed parts, so characters cut from the end remain in the input for the
        // next rule.
        size_t length = 1 + user.size();
        Json hostValue = nullptr;
        if (host) {
            acct += "@" + utf8Of(*host);
            length += 1 + host->size();
            hostValue = utf8Of(*host);
        }
        return nodeResult(
            leaf("mention", {{"username", utf8Of(user)}, {"host", hostValue}, {"acct", acct}}),
            pos + length);
    }

    // Returns 0 for a character that opens no bracket, which hashtagItem uses as its condition.
    static char16_t closerOf(char16_t c) {
        switch (c) {
            case u'(':
                return u')';
            case u'[':
                return u']';
            case u'\u300C':
                return u'\u300D';
            case u'\uFF08':
                return u'\uFF09';
            default:
                return 0;
        }
    }

    // One hashtag item: a matched bracket pair around items, or one hashtag character. The end.
    std::optional<size_t> hashtagItem(size_t pos) {
        if (pos >= m_s.size()) return std::nullopt;
        if (const char16_t closer = closerOf(m_s[pos])) {
            size_t i = pos + 1;
            while (i < m_s.size()) {
                // Raises the depth shared with the inline rules. At the limit an inner bracket is
                // no longer followed, and just a plain hashtag character can continue the group.
                ++m_st.depth;
                std::optional<size_t> next;
                if (m_st.depth < kMfmNestLimit) next = hashtagItem(i);
                if (!next && isHashtagChar(m_s[i])) next = i + 1;
                --m_st.depth;
                if (!next) break;
                i = *next;
            }
            if (at(i, closer)) return i + 1;
        }
        // An opening bracket without its closer ends up here and fails, since brackets are stops.
        // So "#a(b)" has the tag "a(b)", while "#a(b" has the tag "a" and leaves "(b" as text.
        if (isHashtagChar(m_s[pos])) return pos + 1;
        return std::nullopt;
    }

    Rule hashtag(size_t pos) {
        if (!at(pos, u'#') || !outsideLinkLabel()) return std::nullopt;
        size_t i = pos + 1;
        while (auto next = hashtagItem(i)) i = *next;
        if (i == pos + 1) return std::nullopt;
        if (letterDigitBefore(pos)) return std::nullopt;
        const Text tag = m_s.substr(pos + 1, i - pos - 1);
        // A tag of digits alone is refused: "#123" stays text, "#1a" is a hashtag.
        bool digitsOnly = true;
        for (char16_t c : tag) digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        if (digitsOnly) return std::nullopt;
        return nodeResult(leaf("hashtag", {{"hashtag", utf8Of(tag)}}), i);
    }

    // The length of "http://" or "https://" at pos, 0 when neither.
    [[nodiscard]] size_t scheme(size_t pos) const {
        if (startsWith(pos, u"https://")) return 8;
        if (startsWith(pos, u"http://")) return 7;
        return 0;
    }

    // One URL item: a bracket pair around items, or one URL character. The end.
    std::optional<size_t> urlItem(size_t pos) {
        if (pos >= m_s.size()) return std::nullopt;
        const char16_t c = m_s[pos];
        if (c == u'(' || c == u'[') {
            const char16_t closer = c == u'(' ? u')' : u']';
            size_t i = pos + 1;
            while (i < m_s.size()) {
                ++m_st.depth;
                std::optional<size_t> next;
                if (m_st.depth < kMfmNestLimit) next = urlItem(i);
                if (!next && isUrlChar(m_s[i])) next = i + 1;
                --m_st.depth;
                if (!next) break;
                i = *next;
            }
            if (at(i, closer)) return i + 1;
        }
        if (isUrlChar(c)) return pos + 1;
        return std::nullopt;
    }

    Rule url(size_t pos) {
        if (!at(pos, u'h') || !outsideLinkLabel()) return std::nullopt;
        const size_t schemeLength = scheme(pos);
        if (schemeLength == 0) return std::nullopt;
        const size_t from = pos + schemeLength;
        size_t i = from;
        while (auto next = urlItem(i)) i = *next;
        if (i == from) return std::nullopt;
        // Full stops and commas at the end are given back to the text, so a URL can end a
        // sentence.
        size_t end = i;
        while (end > from && (m_s[end - 1] == u'.' || m_s[end - 1] == u',')) --end;
        // The scheme was followed by nothing but dots and commas, so the stretch is plain text;
        // link checks for this case.
        if (end == from) return textResult(m_s, pos, i);
        return nodeResult(
            leaf("url", {{"url", utf8Of(m_s.substr(pos, end - pos))}, {"brackets", false}}), end);
    }

    Rule urlAlt(size_t pos) const {
        if (!at(pos, u'<') || !outsideLinkLabel()) return std::nullopt;
        const size_t schemeLength = scheme(pos + 1);
        if (schemeLength == 0) return std::nullopt;
        size_t i = pos + 1 + schemeLength;
        // Between the angle brackets any character but ">" and the space characters is accepted,
        // non-ASCII included, so no bracket pairing is needed.
        const size_t from = i;
        while (i < m_s.size() && m_s[i] != u'>' && !isSpaceChar(m_s[i])) ++i;
        if (i == from || !at(i, u'>')) return std::nullopt;
        return nodeResult(
            leaf("url", {{"url", utf8Of(m_s.substr(pos + 1, i - pos - 1))}, {"brackets", true}}),
            i + 1);
    }

    Rule link(size_t pos) {
        if (!outsideLinkLabel()) return std::nullopt;
        size_t i = pos;
        bool silent = false;
        if (startsWith(pos, u"?[")) {
            silent = true;
            i += 2;
        } else if (at(pos, u'[')) {
            i += 1;
        } else {
            return std::nullopt;
        }
        // Failures are kept by depth because the nesting limit can cut the same items differently
        // at another depth. The clamp keeps the index within the array.
        FailedLabel& failed =
            m_failedLabels[static_cast<size_t>(std::min(m_st.depth, kMfmNestLimit))];
        // For "[[[" the label opened at 0 fails with the boundaries 1, 2 and 3. The link tried at
        // 1 would start its label at 2, finds that in the list and fails without reading on.
        if (std::binary_search(failed.boundaries.begin(), failed.boundaries.end(), i)) {
            return std::nullopt;
        }
        Runs runs;
        // The start is recorded as the first boundary, so a size of 1 later means that the label
        // had no items.
        std::vector<size_t> boundaries{i};
        while (i < m_s.size() && m_s[i] != u']' && !isLineBreak(m_s[i])) {
            m_st.inLinkLabel = true;
            Rule r = nestedInline(i);
            // Must be off again before the target is read, because url and urlAlt refuse to match
            // while it is set. Setting it to false is enough: a link inside a label is turned down
            // before it gets here.
            m_st.inLinkLabel = false;
            if (!r) break;
            i = r->end;
            runs.add(std::move(r->value));
            boundaries.push_back(i);
        }
        const auto fail = [&]() -> Rule {
            failed.boundaries = std::move(boundaries);
            return std::nullopt;
        };
        if (boundaries.size() == 1 || !at(i, u']') || !at(i + 1, u'(')) return fail();
        Rule target = urlAlt(i + 2);
        if (!target) {
            target = url(i + 2);
            if (target && !target->value.node) target.reset();
        }
        if (!target || !at(target->end, u')')) return fail();
        Json address = target->value.node->props->at("url");
        return nodeResult(
            MfmNode{"link", Json::object_t{{"silent", silent}, {"url", address}}, runs.take()},
            target->end + 1);
    }

    // ---- blocks ----
    Rule quote(size_t pos) {
        // Up to two line breaks before the first ">" are swallowed, so a blank line ahead of a
        // quote leaves no text behind.
        size_t i = optLineBreak(optLineBreak(pos));
        if (!atLineStart(i) || !at(i, u'>')) return std::nullopt;
        std::u16string body;
        size_t lines = 0;
        bool lastEmpty = false;
        while (true) {
            size_t p = i + 1;
            // One space character after ">" is dropped; further ones belong to the content.
            if (p < m_s.size() && isSpaceChar(m_s[p])) ++p;
            size_t e = p;
            while (e < m_s.size() && !isLineBreak(m_s[e])) ++e;
            // Lines are joined with LF whatever break the source used: "> a" and ">b" give a body
            // of "a", LF, "b".
            if (lines > 0) body += u'\n';
            body.append(m_s.substr(p, e - p));
            lastEmpty = e == p;
            ++lines;
            i = e;
            const auto next = lineBreak(i);
            if (!next || !at(*next, u'>')) break;
            i = *next;
        }
        // A lone ">" with nothing after it is no quote, but two such lines are.
        if (lines == 1 && lastEmpty) return std::nullopt;
        const size_t end = optLineBreak(optLineBreak(i));
        Runs runs;
        // The body is parsed as a text of its own, so its start is a line start: ">> a" has the
        // body "> a", which is a quote again. A separate grammar is needed since remembered label
        // positions refer to one text; the shared state keeps counting depth.
        MfmGrammar inner(body, m_st);
        size_t p = 0;
        while (p < body.size()) {
            ++m_st.depth;
            if (m_st.depth < kMfmNestLimit) {
                inner.fullToEnd(p, runs);
                p = body.size();
            } else {
                // At the nesting limit the body is not parsed but copied as text, one unit per
                // turn.
                runs.add(Value{body.substr(p, 1), std::nullopt});
                ++p;
            }
            --m_st.depth;
        }
        return nodeResult(container("quote", runs.take()), end);
    }

    // Where the line-start block rules begin: after one optional line break, at a line start.
    [[nodiscard]] std::optional<size_t> blockStart(size_t pos) const {
        // When pos is at a break, the index after it is a line start by itself; otherwise pos has
        // to be one already.
        const size_t i = optLineBreak(pos);
        if (!atLineStart(i)) return std::nullopt;
        return i;
    }

    // The search word ("[検索]", "検索", "[search]", "search" in any case) at i: its end, or none.
    [[nodiscard]] std::optional<size_t> searchWord(size_t i) const {
        const auto word = [this](size_t p) -> std::optional<size_t> {
            if (startsWith(p, u"\u691C\u7D22")) return p + 2;
            // The Japanese word is shorter, so the six-unit length check comes after it; without
            // it the loop could read past the end.
            if (m_s.size() < p + 6) return std::nullopt;
            constexpr char16_t kWord[] = u"search";
            for (size_t k = 0; k < 6; ++k) {
                char16_t c = m_s[p + k];
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
                if (c != kWord[k]) return std::nullopt;
            }
            return p + 6;
        };
        if (at(i, u'[')) {
            // The closing bracket is required when there is an opening one.
            if (auto e = word(i + 1); e && at(*e, u']')) return *e + 1;
        }
        return word(i);
    }

    // The ending of a search line at i: a space character, the search word, the line's end.
    [[nodiscard]] std::optional<size_t> searchEnding(size_t i) const {
        if (i >= m_s.size() || !isSpaceChar(m_s[i])) return std::nullopt;
        const auto e = searchWord(i + 1);
        if (!e || !atLineEnd(*e)) return std::nullopt;
        return e;
    }

    Rule search(size_t pos) const {
        // Turns away positions in the middle of a line early, before the scan to the line end,
        // which would otherwise run again for many characters of a long line.
        if (pos < m_s.size() && !isLineBreak(m_s[pos]) && !atLineStart(pos)) return std::nullopt;
        const auto start = blockStart(pos);
        if (!start) return std::nullopt;
        size_t i = *start;
        std::optional<size_t> ending;
        // Finds the first space followed by a search word that ends the line. In "cats search"
        // that is at 4, so the query is "cats" and the content the whole line; in "a search b
        // search" the first word does not end the line, and the query is "a search b".
        while (i < m_s.size() && !isLineBreak(m_s[i])) {
            ending = searchEnding(i);
            if (ending) break;
            ++i;
        }
        if (i == *start || !ending) return std::nullopt;
        const Text query = m_s.substr(*start, i - *start);
        const Text content = m_s.substr(*start, *ending - *start);
        return nodeResult(leaf("search", {{"query", utf8Of(query)}, {"content", utf8Of(content)}}),
                          optLineBreak(*ending));
    }

    Rule codeBlock(size_t pos) const {
        // A block may begin at the line break before it, so a break passes this quick test as well
        // as a backquote.
        if (!at(pos, u'`') && !(pos < m_s.size() && isLineBreak(m_s[pos]))) return std::nullopt;
        const auto start = blockStart(pos);
        if (!start || !startsWith(*start, u"```")) return std::nullopt;
        size_t i = *start + 3;
        const size_t langFrom = i;
        while (i < m_s.size() && !isLineBreak(m_s[i])) ++i;
        Text lang = m_s.substr(langFrom, i - langFrom);
        const auto afterLang = lineBreak(i);
        // The opening line must end with a break; what follows the three backquotes on it is the
        // language.
        if (!afterLang) return std::nullopt;
        // The closing fence needs a break before it and the line's end after it, so backquotes
        // inside a code line do not close the block.
        const auto closing = [this](size_t p) -> std::optional<size_t> {
            const auto b = lineBreak(p);
            if (!b || !startsWith(*b, u"```") || !atLineEnd(*b + 3)) return std::nullopt;
            return *b + 3;
        };
        size_t c = *afterLang;
        std::optional<size_t> close;
        while (c < m_s.size()) {
            close = closing(c);
            if (close) break;
            ++c;
        }
        // For a fence with "js", a line "x" and a closing fence, afterLang is 6 and c stops at 7,
        // the break after "x", so the code is "x" without that break. Empty code is refused.
        if (c == *afterLang || !close) return std::nullopt;
        while (!lang.empty() && isEcmaSpace(lang.front())) lang.remove_prefix(1);
        while (!lang.empty() && isEcmaSpace(lang.back())) lang.remove_suffix(1);
        // A language of nothing but white space is trimmed to empty and reported as null.
        Json langValue = nullptr;
        if (!lang.empty()) langValue = utf8Of(lang);
        return nodeResult(
            leaf("blockCode",
                 {{"code", utf8Of(m_s.substr(*afterLang, c - *afterLang))}, {"lang", langValue}}),
            optLineBreak(*close));
    }

    Rule mathBlock(size_t pos) const {
        if (!at(pos, u'\\') && !(pos < m_s.size() && isLineBreak(m_s[pos]))) return std::nullopt;
        const auto start = blockStart(pos);
        if (!start || !startsWith(*start, u"\\[")) return std::nullopt;
        // One break inside each delimiter is left out of the formula, as in plainTag.
        const size_t from = optLineBreak(*start + 2);
        const auto closing = [this](size_t p) { return startsWith(optLineBreak(p), u"\\]"); };
        size_t i = from;
        while (i < m_s.size() && !closing(i)) ++i;
        if (i == from || !closing(i)) return std::nullopt;
        const size_t after = optLineBreak(i) + 2;
        // Text after the closing mark on the same line makes the rule fail, and the opening is
        // left to the rules after it.
        if (!atLineEnd(after)) return std::nullopt;
        return nodeResult(leaf("mathBlock", {{"formula", utf8Of(m_s.substr(from, i - from))}}),
                          optLineBreak(after));
    }

    Rule centerTag(size_t pos) {
        if (!at(pos, u'<') && !(pos < m_s.size() && isLineBreak(m_s[pos]))) return std::nullopt;
        const auto start = blockStart(pos);
        if (!start || !startsWith(*start, u"<center>")) return std::nullopt;
        const auto closing = [this](size_t p) { return startsWith(optLineBreak(p), u"</center>"); };
        Runs runs;
        const auto [end, count] = inlineItemsUpTo(optLineBreak(*start + 8), runs, closing);
        // Unlike delimited, there is no literal fallback: on failure nothing is consumed and the
        // position is tried with the remaining rules.
        if (count == 0 || !closing(end)) return std::nullopt;
        const size_t after = optLineBreak(end) + 9;
        if (!atLineEnd(after)) return std::nullopt;
        return nodeResult(container("center", runs.take()), optLineBreak(after));
    }

    // A label read item by item from any of these positions, at the same depth, ends where the
    // failed one ended and fails the same way: the items from a shared position on are the same.
    // Remembering the last failure at each depth keeps a line of unclosed "[" linear.
    struct FailedLabel {
        std::vector<size_t> boundaries;  // ascending: where the label's items started and ended
    };

    Text m_s;
    ParseState& m_st;
    // Indexed by depth from 0 to kMfmNestLimit inclusive, hence the extra slot. An entry holds the
    // last failure at its depth and starts empty, which matches no position.
    std::array<FailedLabel, kMfmNestLimit + 1> m_failedLabels;
};

}  // namespace

std::vector<graph::MfmNode> MfmParser::parse(std::u16string_view text) const {
    // Created anew for the call, so nothing carries over between parses. Empty text gives an empty
    // list.
    ParseState state;
    MfmGrammar grammar(text, state);
    Runs runs;
    grammar.fullToEnd(0, runs);
    return runs.take();
}

std::vector<graph::MfmNode> MfmParser::parse(std::string_view text) const {
    // Named so that it outlives the view passed on below; the returned nodes hold their own UTF-8
    // strings and do not refer to it.
    const std::u16string units = utf16Of(text);
    return parse(std::u16string_view(units));
}

}  // namespace tambrel::richtext
