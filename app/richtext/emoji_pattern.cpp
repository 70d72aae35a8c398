#include "richtext/emoji_pattern.h"

#include <algorithm>

namespace tambrel::richtext {
namespace detail {
extern const EmojiTrieNode kEmojiTrieNodes[];
extern const size_t kEmojiTrieNodeCount;
extern const EmojiTrieEdge kEmojiTrieEdges[];
extern const char kEmojiPatternSource[];
}  // namespace detail

namespace {

constexpr char16_t kTextSelector = 0xFE0E;

// The root has a few hundred edges and inner nodes a handful; a binary search serves both.
const detail::EmojiTrieEdge* findEdge(const detail::EmojiTrieNode& node, char16_t unit) {
    const detail::EmojiTrieEdge* first = detail::kEmojiTrieEdges + node.firstEdge;
    const detail::EmojiTrieEdge* last = first + node.edgeCount;
    const auto* it = std::lower_bound(
        first, last, unit, [](const detail::EmojiTrieEdge& e, char16_t u) { return e.unit < u; });
    return (it != last && it->unit == unit) ? it : nullptr;
}

}  // namespace

size_t matchEmoji(std::u16string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    // Most text is ASCII, where only keycap bases can start a sequence.
    const char16_t first = text[pos];
    if (first < 0x80 && first != u'#' && first != u'*' && !(first >= u'0' && first <= u'9')) {
        return 0;
    }
    size_t best = 0;
    const detail::EmojiTrieNode* node = &detail::kEmojiTrieNodes[0];
    for (size_t i = pos; i < text.size(); ++i) {
        const detail::EmojiTrieEdge* edge = findEdge(*node, text[i]);
        if (!edge) break;
        node = &detail::kEmojiTrieNodes[edge->child];
        if (node->accept == 1 ||
            (node->accept == 2 && (i + 1 >= text.size() || text[i + 1] != kTextSelector))) {
            best = i + 1 - pos;
        }
    }
    return best;
}

std::string_view emojiPatternSource() { return detail::kEmojiPatternSource; }

}  // namespace tambrel::richtext
