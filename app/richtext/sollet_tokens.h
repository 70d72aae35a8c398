#pragma once

// The app's own markup inside MFM trees: card links ("tambrel:" addresses, bare, bracketed or
// as the target of a "[label](...)"), pictures written as "!" before a web link, and underline
// written "++text++". A pass over a parsed tree turns each into a token, carried through the tree
// as an "emojiCode" node whose name is the token's placeholder; the view draws the token where it
// meets that name.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/mfm_node.h"

namespace tambrel::richtext {

enum class SolletMfmTokenKind { Mention, Image, Underline };

// "mention", "image", "underline".
[[nodiscard]] std::string_view toText(SolletMfmTokenKind kind);

// One token: a card link (the link's text), a picture (its URL) or an underlined text.
struct SolletMfmToken {
    SolletMfmTokenKind kind = SolletMfmTokenKind::Mention;
    std::string payload;

    // NUL "tambrel" NUL kind NUL payload: the name of the "emojiCode" node that carries it.
    [[nodiscard]] std::string placeholder() const;
    // "SolletMfmToken(" kind ", " payload ")".
    [[nodiscard]] std::string toString() const;
    bool operator==(const SolletMfmToken&) const = default;
};

// The token an emoji-code name stands for; none when the name is not a placeholder (another
// start, no NUL after the kind, an unknown kind). The payload may itself hold NULs.
[[nodiscard]] std::optional<SolletMfmToken> decodeSolletPlaceholder(std::string_view name);

// A text cut into "text" nodes and token nodes at the first match, again and again, of: a
// labelled card link "[label](tambrel:...)" (the label is dropped), a bracketed "<tambrel:...>" or
// bare "tambrel:..." link (a bare one ends at white space or one of "<", ">", ")", "]"), and
// "++text++" on one line. At one place the earlier of those forms wins. An empty text gives no
// nodes.
[[nodiscard]] std::vector<graph::MfmNode> findSolletTokens(std::string_view text);

// The list with every "text" node ending in "!" that is followed by a non-silent "link" to an
// http or https address turned into the text without its "!" (when anything is left) and a
// picture token of the link's URL; the link's label is dropped. Other schemes (a "file" address
// among them) stay as written: a picture is only ever fetched from the web.
[[nodiscard]] std::vector<graph::MfmNode> findSolletImages(
    const std::vector<graph::MfmNode>& nodes);

// The pass over a parsed tree, at every level: pictures first, then the tokens of every "text"
// node, and every "link" or "url" to a "tambrel:" address as a card-link token. Containers are
// rebuilt around their converted children, except "plain" (and kinds that hold no inline
// markup), whose content stays as written.
[[nodiscard]] std::vector<graph::MfmNode> convertSolletNodes(
    const std::vector<graph::MfmNode>& nodes);

// The list with each member link (a card link of kind member) whose id the map holds pointing at
// the new id ("tambrel://" + its system + "/members/" + new id), keeping each text once at its
// first place. None when nothing was rewritten or dropped.
[[nodiscard]] std::optional<std::vector<std::string>> remapMemberLinks(
    const std::vector<std::string>& texts, const std::map<std::string, std::string>& idMap);

}  // namespace tambrel::richtext
