/*
 * Finds "tambrel:" links, "++text++" underlines and pictures written as "!" before a link in
 * parsed MFM, and puts emojiCode nodes in their place, whose name is a placeholder carrying the
 * kind and the payload. A list of nodes is first searched for pictures, which span two neighbours;
 * then its nodes are converted one by one, splitting texts and going down into the children of
 * certain types. The placeholder can be decoded back into a token, and both directions rely on the
 * same kind names. Separately, member links in a list of strings can be moved to new ids.
 */
#include "richtext/sollet_tokens.h"

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <algorithm>
#include <array>

#include "graph/card_ref.h"
#include "richtext/utf16_text.h"

namespace tambrel::richtext {
namespace {

using graph::MfmNode;
using Text = std::u16string_view;

// The length is given because the text starts with a NUL, at which a plain C string would end. It
// counts two NULs and seven letters, 9 in all.
constexpr std::string_view kPlaceholderStart{"\0tambrel\0", 9};
constexpr Text kScheme = u"tambrel:";

// An emojiCode node is the carrier, so the tree needs no node type of its own for tokens; the name
// holds everything that decodeSolletPlaceholder needs.
MfmNode tokenNode(SolletMfmTokenKind kind, std::string payload) {
    const SolletMfmToken token{kind, std::move(payload)};
    return MfmNode{"emojiCode", Json::object_t{{"name", token.placeholder()}}, std::nullopt};
}

MfmNode textNode(std::string text) {
    return MfmNode{"text", Json::object_t{{"text", std::move(text)}}, std::nullopt};
}

// A match of one of the link forms: where it starts and ends, and the token's payload.
struct Match {
    // The ends are one past the last unit. For "++ab++" at 0 the match is 0 to 6 and the payload 2
    // to 4.
    size_t start;
    size_t end;
    size_t payloadStart;
    size_t payloadEnd;
};

// The position is compared with the size first, so the subtraction cannot wrap and substr cannot
// throw; a position at or past the end simply gives false for a non-empty literal.
bool startsWith(Text s, size_t i, Text lit) {
    return s.size() >= i && s.size() - i >= lit.size() && s.substr(i, lit.size()) == lit;
}

// The end of a run of at least one character after "tambrel:" at i for which `allowed` holds.
template <typename Allowed>
std::optional<size_t> linkEnd(Text s, size_t i, Allowed&& allowed) {
    if (!startsWith(s, i, kScheme)) return std::nullopt;
    size_t e = i + kScheme.size();
    while (e < s.size() && allowed(s[e])) ++e;
    // A bare "tambrel:" with nothing allowed after it is no link.
    if (e == i + kScheme.size()) return std::nullopt;
    return e;
}

// "[label](tambrel:...)": the label holds no "]" or line break, the link no ")" or white space.
std::optional<Match> labelledLinkAt(Text s, size_t p) {
    if (s[p] != u'[') return std::nullopt;
    size_t i = p + 1;
    while (i < s.size() && s[i] != u']' && s[i] != u'\n') ++i;
    // The loop stops at "]", a line feed or the end of the text, and only the first of these goes
    // on. The label may be empty.
    if (i >= s.size() || s[i] != u']' || i + 1 >= s.size() || s[i + 1] != u'(') {
        return std::nullopt;
    }
    const size_t from = i + 2;
    const auto e = linkEnd(s, from, [](char16_t c) { return c != u')' && !isEcmaSpace(c); });
    // The run also ends at white space or the end of the text, and then the link is not closed.
    if (!e || *e >= s.size() || s[*e] != u')') return std::nullopt;
    // The label is dropped and the link alone becomes the payload. For "[a](tambrel:x)" this is 0
    // to 14 with the payload 4 to 13.
    return Match{p, *e + 1, from, *e};
}

// "<tambrel:...>" or a bare "tambrel:...".
std::optional<Match> plainLinkAt(Text s, size_t p) {
    if (s[p] == u'<') {
        const auto e =
            linkEnd(s, p + 1, [](char16_t c) { return c != u'<' && c != u'>' && !isEcmaSpace(c); });
        if (e && *e < s.size() && s[*e] == u'>') return Match{p, *e + 1, p + 1, *e};
        // Without the closing ">" nothing matches here, but the search goes on at the next
        // position, where the bare form can match: in "<tambrel:x y" the "<" stays text.
        return std::nullopt;
    }
    // Closing brackets end the bare form, so in "(tambrel:x)" both brackets stay outside the
    // token.
    const auto e = linkEnd(s, p, [](char16_t c) {
        return c != u'<' && c != u'>' && c != u')' && c != u']' && !isEcmaSpace(c);
    });
    if (e) return Match{p, *e, p, *e};
    return std::nullopt;
}

// "++text++": the shortest inner text of one or more characters without a line feed.
std::optional<Match> underlineAt(Text s, size_t p) {
    if (!startsWith(s, p, u"++")) return std::nullopt;
    for (size_t k = p + 2; k < s.size(); ++k) {
        // The closing pair may not start right after the opening one, which keeps the inner text
        // from being empty. In "+++a++" the third plus therefore belongs to the payload, "+a".
        if (k > p + 2 && s[k] == u'+' && k + 1 < s.size() && s[k + 1] == u'+') {
            return Match{p, k + 2, p + 2, k};
        }
        if (s[k] == u'\n') return std::nullopt;
    }
    return std::nullopt;
}

using Finder = std::optional<Match> (*)(Text, size_t);
// Shares its order with kFinderKinds: the index of a finder is also the index of the kind its
// matches get, so the two arrays must change together.
constexpr std::array<Finder, 3> kFinders = {labelledLinkAt, plainLinkAt, underlineAt};
constexpr std::array<SolletMfmTokenKind, 3> kFinderKinds = {
    SolletMfmTokenKind::Mention, SolletMfmTokenKind::Mention, SolletMfmTokenKind::Underline};

// Tries the finder at each position in turn. It stays below the size, which the finders rely on
// when they read the unit at p.
std::optional<Match> firstFrom(Text s, size_t from, Finder finder) {
    for (size_t p = from; p < s.size(); ++p) {
        if (auto m = finder(s, p)) return m;
    }
    return std::nullopt;
}

// Only validity and the scheme are looked at; neither the path nor the file type plays a part.
bool isWebPicture(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Null when the prop is absent or not a string. The pointer leads into the node, so it must not
// outlive it.
const std::string* textOf(const MfmNode& node) {
    if (!node.props) return nullptr;
    const auto it = node.props->find("text");
    if (it == node.props->end() || !it->second.is_string()) return nullptr;
    return &it->second.get_ref<const std::string&>();
}

const std::string* stringProp(const MfmNode& node, const char* key) {
    if (!node.props) return nullptr;
    const auto it = node.props->find(key);
    if (it == node.props->end() || !it->second.is_string()) return nullptr;
    return &it->second.get_ref<const std::string&>();
}

// A missing or non-boolean prop reads as false, so a link without "silent" counts as an ordinary
// one.
bool boolProp(const MfmNode& node, const char* key) {
    if (!node.props) return false;
    const auto it = node.props->find(key);
    return it != node.props->end() && it->second.is_boolean() && it->second.get<bool>();
}

// Types left out keep their children untouched, for example "plain", whose content is meant to
// stay as written.
bool rebuiltAroundChildren(const std::string& type) {
    static constexpr std::array<std::string_view, 8> kKinds = {"center", "quote",  "link",  "fn",
                                                               "strike", "italic", "small", "bold"};
    return std::find(kKinds.begin(), kKinds.end(), type) != kKinds.end();
}

// Appends what takes the node's place: several nodes for a text with tokens in it, none for an
// empty text, otherwise one.
void convertNode(const MfmNode& node, std::vector<MfmNode>& out) {
    if (node.type == "text") {
        if (const std::string* text = textOf(node)) {
            for (MfmNode& n : findSolletTokens(*text)) out.push_back(std::move(n));
            return;
        }
    }
    // Comes before the step into children, so a link to "tambrel:" becomes a token as a whole and
    // its label is dropped.
    if (node.type == "link" || node.type == "url") {
        const std::string* url = stringProp(node, "url");
        if (url && url->starts_with("tambrel:")) {
            out.push_back(tokenNode(SolletMfmTokenKind::Mention, *url));
            return;
        }
    }
    if (node.children && !node.children->empty() && rebuiltAroundChildren(node.type)) {
        // Goes back through convertSolletNodes and not convertNode, so that pictures among the
        // children are found as well.
        out.push_back(MfmNode{node.type, node.props, convertSolletNodes(*node.children)});
        return;
    }
    out.push_back(node);
}

}  // namespace

// These words are part of the placeholder and are compared again on decoding, so they must differ
// from one another.
std::string_view toText(SolletMfmTokenKind kind) {
    switch (kind) {
        case SolletMfmTokenKind::Mention:
            return "mention";
        case SolletMfmTokenKind::Image:
            return "image";
        case SolletMfmTokenKind::Underline:
            return "underline";
    }
    return "mention";
}

// The kind ends with a NUL and the payload comes last, unescaped: a mention of "tambrel:x" is the
// start mark, "mention", a NUL and "tambrel:x".
std::string SolletMfmToken::placeholder() const {
    std::string out(kPlaceholderStart);
    out += toText(kind);
    out.push_back('\0');
    out += payload;
    return out;
}

std::string SolletMfmToken::toString() const {
    return "SolletMfmToken(" + std::string(toText(kind)) + ", " + payload + ")";
}

std::optional<SolletMfmToken> decodeSolletPlaceholder(std::string_view name) {
    // An ordinary emoji code such as "smile" ends here and gives no token.
    if (!name.starts_with(kPlaceholderStart)) return std::nullopt;
    const std::string_view rest = name.substr(kPlaceholderStart.size());
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    const std::string_view kindName = rest.substr(0, nul);
    for (const auto kind :
         {SolletMfmTokenKind::Mention, SolletMfmTokenKind::Image, SolletMfmTokenKind::Underline}) {
        if (kindName == toText(kind)) {
            // Takes everything after the first NUL that follows the kind, so a payload may be
            // empty or hold NULs itself.
            return SolletMfmToken{kind, std::string(rest.substr(nul + 1))};
        }
    }
    return std::nullopt;
}

std::vector<MfmNode> findSolletTokens(std::string_view text) {
    std::vector<MfmNode> out;
    if (text.empty()) return out;
    const std::u16string units = utf16Of(text);
    const Text s(units);
    // Each form's first match at or after the position. A match depends only on the text from
    // where it starts, so one that starts at or after the new position stays the first.
    std::array<std::optional<Match>, 3> next;
    // Tells a form not yet looked for from one looked for and not found. The latter is never
    // searched again: with no match from an earlier position, there is none from a later one.
    std::array<bool, 3> searched{};
    size_t pos = 0;
    while (pos < s.size()) {
        int best = -1;
        for (int f = 0; f < 3; ++f) {
            if (!searched[f] || (next[f] && next[f]->start < pos)) {
                next[f] = firstFrom(s, pos, kFinders[f]);
                searched[f] = true;
            }
            // The forms open with different characters, so two of them cannot start at the same
            // place and the order of the array decides nothing.
            if (next[f] && (best < 0 || next[f]->start < next[best]->start)) best = f;
        }
        if (best < 0) break;
        const Match m = *next[best];
        // In "a ++b++ c" the match runs from 2 to 7: "a " goes out as text, then the token with
        // "b", and the search goes on at 7, leaving " c" for the end.
        if (m.start > pos) out.push_back(textNode(utf8Of(s.substr(pos, m.start - pos))));
        out.push_back(tokenNode(kFinderKinds[best],
                                utf8Of(s.substr(m.payloadStart, m.payloadEnd - m.payloadStart))));
        pos = m.end;
    }
    if (pos < s.size()) out.push_back(textNode(utf8Of(s.substr(pos))));
    return out;
}

// A picture is a text ending in "!" with a link directly after it in the same list. The link must
// not be silent and must have a web address.
std::vector<MfmNode> findSolletImages(const std::vector<MfmNode>& nodes) {
    std::vector<MfmNode> out;
    out.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const MfmNode& node = nodes[i];
        const std::string* text = node.type == "text" ? textOf(node) : nullptr;
        if (text && text->ends_with('!') && i + 1 < nodes.size()) {
            const MfmNode& link = nodes[i + 1];
            const std::string* url = stringProp(link, "url");
            if (link.type == "link" && !boolProp(link, "silent") && url && isWebPicture(*url)) {
                // The "!" belongs to the picture and is cut off; a text made of nothing else is
                // left out, so no empty node appears.
                if (text->size() > 1) out.push_back(textNode(text->substr(0, text->size() - 1)));
                out.push_back(tokenNode(SolletMfmTokenKind::Image, *url));
                // Steps over the link, which the token has replaced together with its label.
                ++i;
                continue;
            }
        }
        out.push_back(node);
    }
    return out;
}

std::vector<MfmNode> convertSolletNodes(const std::vector<MfmNode>& nodes) {
    std::vector<MfmNode> out;
    out.reserve(nodes.size());
    // Pictures have to be found first, since convertNode sees one node at a time and cannot know
    // what follows a "!".
    for (const MfmNode& node : findSolletImages(nodes)) convertNode(node, out);
    return out;
}

// Gives nothing when the list would stay as it is, so a caller can tell that there is nothing to
// store. Otherwise it returns the whole list in its old order, not just the changed entries.
std::optional<std::vector<std::string>> remapMemberLinks(
    const std::vector<std::string>& texts, const std::map<std::string, std::string>& idMap) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    bool changed = false;
    for (const std::string& text : texts) {
        std::string value = text;
        if (const auto ref = graph::parseCardLink(text);
            ref && ref->kind == graph::CardKind::Member) {
            if (const auto it = idMap.find(ref->id); it != idMap.end()) {
                value = "tambrel://" + ref->system + "/members/" + it->second;
                changed = true;
            }
        }
        // Compared after the rewriting, so two links of one system whose ids map to the same new
        // id become one entry, at the place of the first. Dropping a repeat counts as a change
        // even when no id was mapped.
        if (std::find(out.begin(), out.end(), value) != out.end()) {
            changed = true;
            continue;
        }
        out.push_back(std::move(value));
    }
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace tambrel::richtext
