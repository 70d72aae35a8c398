// Build-time tool: reads the Unicode emoji data files and writes the C++ source of the emoji
// matcher's tables (a trie over UTF-16 code units) and of the same set written as one regular
// expression alternation (for comparison runs).
//
// Usage: emoji_table_gen <emoji-sequences.txt> <emoji-zwj-sequences.txt> <emoji-data.txt> <out>
//
// The set, in the groups the matcher keeps:
//  - every RGI sequence of both sequence files (ZWJ, modifier, keycap, flag, tag sequences and
//    the basic emoji with their variation selector), keycaps also without U+FE0F;
//  - the characters whose default presentation is text (basic emoji listed with U+FE0F) also on
//    their own, unless U+FE0E follows; U+00A9, U+00AE, U+2122 and U+265F only with U+FE0F;
//  - every code point with Emoji_Presentation (single regional indicators, skin tones) and U+E50A.
// Emoji newer than the data files are not in the set and read as text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Sequence = std::vector<char32_t>;

enum Accept : uint8_t { kNone = 0, kAlways = 1, kUnlessTextSelector = 2 };

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The data lines of a file: "code points ; property ; ...", comments dropped. Ranges "A..B" are
// expanded into one single-code-point sequence each.
std::vector<std::pair<Sequence, std::string>> readFile(const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "emoji_table_gen: cannot read " << path << "\n";
        std::exit(1);
    }
    std::vector<std::pair<Sequence, std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line = line.substr(0, hash);
        const size_t semi = line.find(';');
        if (semi == std::string::npos) continue;
        const std::string points = trim(line.substr(0, semi));
        std::string property = line.substr(semi + 1);
        const size_t semi2 = property.find(';');
        if (semi2 != std::string::npos) property = property.substr(0, semi2);
        property = trim(property);
        const size_t dots = points.find("..");
        if (dots != std::string::npos) {
            const auto first =
                static_cast<char32_t>(std::stoul(points.substr(0, dots), nullptr, 16));
            const auto last =
                static_cast<char32_t>(std::stoul(points.substr(dots + 2), nullptr, 16));
            for (char32_t c = first; c <= last; ++c) out.push_back({Sequence{c}, property});
            continue;
        }
        std::istringstream words(points);
        Sequence seq;
        std::string word;
        while (words >> word) seq.push_back(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
        if (!seq.empty()) out.push_back({seq, property});
    }
    return out;
}

std::u16string utf16(const Sequence& seq) {
    std::u16string out;
    for (char32_t c : seq) {
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

struct Node {
    std::map<char16_t, int> next;
    uint8_t accept = kNone;
};

std::string escaped(const std::u16string& units) {
    std::string out;
    char buf[8];
    for (char16_t u : units) {
        std::snprintf(buf, sizeof buf, "\\\\u%04X", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: emoji_table_gen <sequences> <zwj-sequences> <emoji-data> <out>\n";
        return 2;
    }
    std::map<std::u16string, uint8_t> entries;
    auto add = [&](const Sequence& seq, uint8_t accept) {
        uint8_t& slot = entries[utf16(seq)];
        if (accept == kAlways || slot == kNone) slot = accept;
    };
    const std::set<char32_t> onlyWithSelector = {0x00A9, 0x00AE, 0x2122, 0x265F};
    for (const char* path : {argv[1], argv[2]}) {
        for (const auto& [seq, property] : readFile(path)) {
            add(seq, kAlways);
            if (property == "Emoji_Keycap_Sequence" && seq.size() == 3 && seq[1] == 0xFE0F) {
                add(Sequence{seq[0], seq[2]}, kAlways);
            }
            if (property == "Basic_Emoji" && seq.size() == 2 && seq[1] == 0xFE0F &&
                !onlyWithSelector.count(seq[0])) {
                add(Sequence{seq[0]}, kUnlessTextSelector);
            }
        }
    }
    for (const auto& [seq, property] : readFile(argv[3])) {
        if (property == "Emoji_Presentation") add(seq, kAlways);
    }
    add(Sequence{0xE50A}, kAlways);

    std::vector<Node> nodes(1);
    for (const auto& [units, accept] : entries) {
        int at = 0;
        for (char16_t u : units) {
            auto it = nodes[at].next.find(u);
            if (it == nodes[at].next.end()) {
                nodes.push_back({});
                const int child = static_cast<int>(nodes.size()) - 1;
                nodes[at].next[u] = child;
                at = child;
            } else {
                at = it->second;
            }
        }
        nodes[at].accept = accept;
    }

    std::ofstream out(argv[4]);
    out << "// Generated by emoji_table_gen from the Unicode emoji data files. Do not edit.\n";
    out << "#include \"richtext/emoji_pattern.h\"\n\n";
    out << "namespace tambrel::richtext::detail {\n\n";
    out << "extern const EmojiTrieNode kEmojiTrieNodes[] = {\n";
    int edge = 0;
    for (const Node& n : nodes) {
        out << "    {" << edge << ", " << n.next.size() << ", " << int(n.accept) << "},\n";
        edge += static_cast<int>(n.next.size());
    }
    out << "};\n";
    out << "extern const size_t kEmojiTrieNodeCount = " << nodes.size() << ";\n\n";
    out << "extern const EmojiTrieEdge kEmojiTrieEdges[] = {\n";
    for (const Node& n : nodes) {
        for (const auto& [unit, child] : n.next) {
            out << "    {0x" << std::hex << unsigned(unit) << std::dec << ", " << child << "},\n";
        }
    }
    out << "};\n\n";

    // The alternation, longest sequences first so that an ordered choice finds the longest one.
    std::vector<std::pair<std::u16string, uint8_t>> sorted(entries.begin(), entries.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    out << "extern const char kEmojiPatternSource[] =\n    \"";
    bool first = true;
    int column = 0;
    for (const auto& [units, accept] : sorted) {
        std::string alt = escaped(units);
        if (accept == kUnlessTextSelector) alt += "(?!\\\\uFE0E)";
        if (!first) alt = "|" + alt;
        first = false;
        if (column > 80) {
            out << "\"\n    \"";
            column = 0;
        }
        out << alt;
        column += static_cast<int>(alt.size());
    }
    out << "\";\n\n}  // namespace tambrel::richtext::detail\n";
    return out ? 0 : 1;
}
