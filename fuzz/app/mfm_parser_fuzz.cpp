// MfmParser, the parser of the rich text members and notes carry. It never fails; no list it
// returns (at any level) holds an empty "text" node or two in a row, it reads UTF-8 as the same
// text in UTF-16, and its trees print.

#include <string>
#include <vector>

#include "app_fuzz.h"
#include "graph/mfm_node.h"
#include "richtext/mfm_parser.h"
#include "richtext/utf16_text.h"

using namespace tambrel;

namespace {

void checkLevel(const std::vector<graph::MfmNode>& nodes, int depth) {
    FUZZ_CHECK(depth <= richtext::kMfmNestLimit + 1);
    bool previousText = false;
    for (const graph::MfmNode& node : nodes) {
        FUZZ_CHECK(!node.type.empty());
        const bool text = node.type == "text";
        if (text) {
            FUZZ_CHECK(!previousText);
            FUZZ_CHECK(node.props && node.props->count("text") == 1);
            const Json& value = node.props->at("text");
            FUZZ_CHECK(value.is_string() && !value.get<std::string>().empty());
        }
        previousText = text;
        if (node.children) checkLevel(*node.children, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const richtext::MfmParser parser;
    const std::string_view text = fuzz::textOf(data, size);
    const std::vector<graph::MfmNode> nodes = parser.parse(text);
    FUZZ_CHECK(text.empty() == nodes.empty());
    checkLevel(nodes, 0);
    FUZZ_CHECK(parser.parse(richtext::utf16Of(text)) == nodes);
    for (const graph::MfmNode& node : nodes) (void)node.toString();
    return 0;
}
