/*
 * Turns a typed search text into a SearchQuery tree and tests texts against it. parseQuery passes
 * the tokens of tokenizeQuery to a QueryParser, whose rules call each other from the loosest
 * binding, OR, down to NOT and single operands. They share the position, the nesting depth and the
 * record of failed groups, and a QueryParseError travels up to the nearest open group or to
 * parseAll. A tree is matched directly, or flattened into a PreparedQuery for texts lower-cased
 * beforehand; the two matchers follow the same rules and must change together.
 */
#include "fronts/search_query.h"

#include <cctype>

namespace tambrel::fronts {

QString lowerForSearch(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

bool SearchQuery::matches(std::string_view text) const {
    switch (kind) {
        case Kind::Term:
            if (term.empty()) return true;
            return lowerForSearch(text).contains(lowerForSearch(term));
        case Kind::Not:
            return children.empty() || !children.front().matches(text);
        case Kind::And:
            // Without children this loop falls through to true, and the Or loop below to false.
            for (const SearchQuery& child : children) {
                if (!child.matches(text)) return false;
            }
            return true;
        case Kind::Or:
            for (const SearchQuery& child : children) {
                if (child.matches(text)) return true;
            }
            return false;
        case Kind::Empty:
        case Kind::Invalid:
            return false;
    }
    return false;
}

// ---- PreparedQuery -------------------------------------------------------------------------

PreparedQuery::PreparedQuery(const SearchQuery& query) { (void)add(query); }

// Appends a node ahead of its children, so the root gets index 0. For NOT (a OR b) the Not is 0,
// the Or 1, a 2 and b 3.
size_t PreparedQuery::add(const SearchQuery& query) {
    const size_t index = m_nodes.size();
    m_nodes.push_back(
        Node{query.kind,
             query.kind == SearchQuery::Kind::Term ? lowerForSearch(query.term) : QString(),
             {}});
    // Collected in a local list because the recursive calls grow m_nodes and may move its
    // elements; a reference to the node held across them would dangle. The node is looked up again
    // by index afterwards.
    std::vector<size_t> children;
    children.reserve(query.children.size());
    for (const SearchQuery& child : query.children) children.push_back(add(child));
    m_nodes[index].children = std::move(children);
    return index;
}

// Looks at the root alone: an And with an Invalid operand, as parsed from "a AND OR b", answers
// true here and then matches no text.
bool PreparedQuery::canMatch() const {
    const SearchQuery::Kind root = m_nodes.front().kind;
    return root != SearchQuery::Kind::Empty && root != SearchQuery::Kind::Invalid;
}

bool PreparedQuery::matchesLowered(QStringView loweredText) const {
    return matchesAt(0, loweredText);
}

bool PreparedQuery::matchesAt(size_t index, QStringView text) const {
    const Node& node = m_nodes[index];
    switch (node.kind) {
        case SearchQuery::Kind::Term:
            // The comparison is exact, so an upper-case letter left in the text would not be found
            // by a lower-cased term.
            return node.term.isEmpty() || text.contains(node.term);
        case SearchQuery::Kind::Not:
            return node.children.empty() || !matchesAt(node.children.front(), text);
        case SearchQuery::Kind::And:
            for (size_t child : node.children) {
                if (!matchesAt(child, text)) return false;
            }
            return true;
        case SearchQuery::Kind::Or:
            for (size_t child : node.children) {
                if (matchesAt(child, text)) return true;
            }
            return false;
        case SearchQuery::Kind::Empty:
        case SearchQuery::Kind::Invalid:
            return false;
    }
    return false;
}

// ---- Tokens ----------------------------------------------------------------------------------

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string upperAscii(std::string_view word) {
    std::string out(word);
    // toupper needs a value that fits unsigned char; without the inner cast, a UTF-8 byte above
    // 127 could arrive as a negative number, which is undefined behaviour.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::vector<QueryToken> tokenizeQuery(std::string_view text) {
    std::vector<QueryToken> tokens;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == '(') {
            tokens.push_back({QueryTokenKind::LParen, {}});
            ++i;
        } else if (c == ')') {
            tokens.push_back({QueryTokenKind::RParen, {}});
            ++i;
        } else if (c == '"') {
            const size_t close = text.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? text.size() : close;
            // For "red fox" in quotes at i = 0 the closing quote is at 8: substr(1, 7) takes the
            // phrase and i moves to 9.
            tokens.push_back({QueryTokenKind::Term, std::string(text.substr(i + 1, end - i - 1))});
            // An unclosed phrase needs its own case: npos + 1 wraps to 0 and would start the scan
            // over without end.
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            // The character at i is no separator, so at least one is consumed and the loop moves
            // on. A quote ends a word: ab"cd gives the terms ab and cd.
            size_t end = i;
            while (end < text.size() && !isBlank(text[end]) && text[end] != '(' &&
                   text[end] != ')' && text[end] != '"') {
                ++end;
            }
            const std::string_view word = text.substr(i, end - i);
            // Only ASCII letters spell an operator, so upper-casing the bytes is enough.
            const std::string upper = upperAscii(word);
            // Quoted text took the branch above, so a quoted "AND" remains a term.
            if (upper == "AND") {
                tokens.push_back({QueryTokenKind::And, {}});
            } else if (upper == "OR") {
                tokens.push_back({QueryTokenKind::Or, {}});
            } else if (upper == "NOT") {
                tokens.push_back({QueryTokenKind::Not, {}});
            } else {
                tokens.push_back({QueryTokenKind::Term, std::string(word)});
            }
            i = end;
        }
    }
    return tokens;
}

SearchQuery parseQuery(std::string_view text) {
    // Form feed and vertical tab count as blank here, though tokenizeQuery would make a word of
    // them, so a text of nothing else is Empty.
    const size_t first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return SearchQuery::empty();
    return QueryParser(tokenizeQuery(text)).parseAll();
}

// ---- Parser ----------------------------------------------------------------------------------

namespace {

// Both callers pass at least one part. A lone part comes back unwrapped, which is why "((a))"
// parses to the plain term a.
SearchQuery joined(SearchQuery::Kind kind, std::vector<SearchQuery> parts) {
    if (parts.size() == 1) return std::move(parts.front());
    return {kind, {}, std::move(parts)};
}

}  // namespace

const QueryToken& QueryParser::advance() { return m_tokens[m_pos++]; }

// When this constructor throws, the destructor does not run, so the count is put back here.
// Otherwise each refused level would leave the depth one too high for the tokens read afterwards.
QueryParser::DepthGuard::DepthGuard(size_t& depth) : m_depth(depth) {
    if (++m_depth > kMaxDepth) {
        --m_depth;
        throw QueryParseError("nested too deeply");
    }
}

SearchQuery QueryParser::parseAll() {
    if (m_tokens.empty()) return SearchQuery::empty();
    try {
        SearchQuery query = parseOr();
        // What can be left here is a ")" that no group claimed, as in "cat)".
        if (!atEnd()) return SearchQuery::invalid();
        return query;
    } catch (const QueryParseError&) {
        return SearchQuery::invalid();
    }
}

SearchQuery QueryParser::parseOr() {
    std::vector<SearchQuery> parts;
    parts.push_back(parseAnd());
    while (nextIs(QueryTokenKind::Or)) {
        (void)advance();
        parts.push_back(parseAnd());
    }
    return joined(SearchQuery::Kind::Or, std::move(parts));
}

SearchQuery QueryParser::parseAnd() {
    std::vector<SearchQuery> parts;
    parts.push_back(parseUnary());
    // Operands standing side by side are joined as if by AND. OR is left for parseOr and ")" for
    // the group that opened it, so "a OR b c" becomes a OR (b AND c).
    while (!atEnd() && !nextIs(QueryTokenKind::Or) && !nextIs(QueryTokenKind::RParen)) {
        // After an AND an operand is required: "a AND" reaches parsePrimary at the end and throws.
        if (nextIs(QueryTokenKind::And)) (void)advance();
        if (nextIs(QueryTokenKind::Not)) {
            (void)advance();
            parts.push_back({SearchQuery::Kind::Not, {}, {parseUnary()}});
        } else {
            parts.push_back(parsePrimary());
        }
    }
    return joined(SearchQuery::Kind::And, std::move(parts));
}

SearchQuery QueryParser::parseUnary() {
    if (nextIs(QueryTokenKind::Not)) {
        (void)advance();
        // Each NOT counts as a level, so a long run of them stops at the limit instead of adding a
        // call per word.
        const DepthGuard guard(m_depth);
        return {SearchQuery::Kind::Not, {}, {parseUnary()}};
    }
    return parsePrimary();
}

SearchQuery QueryParser::parsePrimary() {
    if (atEnd()) throw QueryParseError("unexpected end of input");
    const size_t start = m_pos;
    switch (m_tokens[m_pos].kind) {
        case QueryTokenKind::LParen: {
            (void)advance();
            // A group that failed once fails again from the same place: remembering that keeps
            // a run of unclosed "(" from being tried again at every level.
            if (m_failedGroups.size() < m_tokens.size()) m_failedGroups.resize(m_tokens.size());
            if (!m_failedGroups[start]) {
                try {
                    const DepthGuard guard(m_depth);
                    SearchQuery inner = parseOr();
                    if (nextIs(QueryTokenKind::RParen)) {
                        (void)advance();
                        return inner;
                    }
                } catch (const QueryParseError&) {
                    // Read again below as a literal "(".
                }
                // Reached after a throw and also when the inner query ended without a ")". The
                // guard is gone in both cases, so the depth is back at this level's value.
                m_failedGroups[start] = true;
            }
            // Whatever the failed attempt consumed is read again: "(a OR b" becomes ("(" AND a) OR
            // b.
            m_pos = start + 1;
            return {SearchQuery::Kind::Term, "(", {}};
        }
        case QueryTokenKind::Term:
            return {SearchQuery::Kind::Term, advance().text, {}};
        case QueryTokenKind::And:
        case QueryTokenKind::Or:
        case QueryTokenKind::Not:
            (void)advance();
            // The operator is consumed and parsing goes on, so "a AND OR b" yields an And of a,
            // Invalid and b. It matches nothing, as an And needs every child.
            return SearchQuery::invalid();
        case QueryTokenKind::RParen:
            // The ")" is not consumed. In "()" the group catches this and falls back to a literal
            // "(", and the leftover ")" then makes the whole query Invalid.
            throw QueryParseError("unexpected )");
    }
    throw QueryParseError("unexpected end of input");
}

}  // namespace tambrel::fronts
