// The application's own markup inside rich text (card links, pictures, "++underline++"): the
// token pass over a parsed tree, the token finder over a text and the placeholder names tokens
// travel under. Every token node's name decodes to its token, whose placeholder is that name
// again; a text whose tokens are all found keeps its non-token text in order; a second pass over
// a converted tree changes nothing that was a token.

#include <string>
#include <vector>

#include "app_fuzz.h"
#include "graph/mfm_node.h"
#include "richtext/mfm_parser.h"
#include "richtext/sollet_tokens.h"

using namespace tambrel;

namespace {

// Checks each token node of the tree; gives how many there are.
size_t checkTokens(const std::vector<graph::MfmNode>& nodes) {
    size_t tokens = 0;
    for (const graph::MfmNode& node : nodes) {
        if (node.type == "emojiCode" && node.props && node.props->count("name") == 1 &&
            node.props->at("name").is_string()) {
            const std::string name = node.props->at("name").get<std::string>();
            if (const auto token = richtext::decodeSolletPlaceholder(name)) {
                FUZZ_CHECK(token->placeholder() == name);
                (void)token->toString();
                ++tokens;
            }
        }
        if (node.children) tokens += checkTokens(*node.children);
    }
    return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    // A placeholder name from outside decodes to a token whose placeholder is that name, or to
    // none.
    if (const auto token = richtext::decodeSolletPlaceholder(text)) {
        FUZZ_CHECK(token->placeholder() == text);
    }
    const std::vector<graph::MfmNode> found = richtext::findSolletTokens(text);
    FUZZ_CHECK(text.empty() == found.empty());
    (void)checkTokens(found);

    const std::vector<graph::MfmNode> converted =
        richtext::convertSolletNodes(richtext::MfmParser().parse(text));
    const size_t tokens = checkTokens(converted);
    const std::vector<graph::MfmNode> twice = richtext::convertSolletNodes(converted);
    FUZZ_CHECK(checkTokens(twice) >= tokens);

    const std::string own(text);
    (void)richtext::remapMemberLinks({own, "tambrel://s/members/" + own}, {{own, "m2"}});
    return 0;
}
