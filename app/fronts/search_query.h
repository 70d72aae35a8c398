#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace tambrel::fronts {

// One node of a parsed search query: a term (a word or a quoted phrase), NOT of one child, AND or
// OR of an ordered list of children, the query of a blank text (Empty) or of a text that does not
// parse (Invalid). The search palette asks each node whether one text per candidate matches.
struct SearchQuery {
    enum class Kind { Term, Not, And, Or, Empty, Invalid };
    Kind kind = Kind::Term;
    std::string term;
    std::vector<SearchQuery> children;

    // The shared values of a blank text and of a text that does not parse.
    [[nodiscard]] static SearchQuery empty() { return {Kind::Empty, {}, {}}; }
    [[nodiscard]] static SearchQuery invalid() { return {Kind::Invalid, {}, {}}; }
    [[nodiscard]] bool isEmpty() const { return kind == Kind::Empty; }
    [[nodiscard]] bool isInvalid() const { return kind == Kind::Invalid; }

    // Term: an empty term matches every text; otherwise the text, lower-cased, must hold the
    // term, lower-cased, as a plain substring (no word boundaries, no wildcards). NOT: the child
    // does not match (a NOT without a child matches everything). AND: every child matches, tried
    // in order up to the first that does not. OR: some child matches, tried in order up to the
    // first that does. Empty and Invalid match nothing: a blank search lists nothing, and a
    // query that does not parse finds nothing rather than everything.
    [[nodiscard]] bool matches(std::string_view text) const;

    bool operator==(const SearchQuery&) const = default;
};

// A query made ready for many texts that were lower-cased once (`lowerForSearch`): its terms
// are lower-cased here, once, so each text costs only the substring tests.
class PreparedQuery {
public:
    explicit PreparedQuery(const SearchQuery& query);
    [[nodiscard]] bool matchesLowered(QStringView loweredText) const;
    // Whether the query can match anything at all (Empty and Invalid cannot).
    [[nodiscard]] bool canMatch() const;

private:
    struct Node {
        SearchQuery::Kind kind = SearchQuery::Kind::Term;
        QString term;
        std::vector<size_t> children;  // indexes into m_nodes
    };
    size_t add(const SearchQuery& query);
    [[nodiscard]] bool matchesAt(size_t index, QStringView text) const;

    std::vector<Node> m_nodes;  // m_nodes[0] is the root
};

// The locale-independent Unicode lower-casing that matching uses ("Ä" finds "ä" in any locale;
// no accent folding).
[[nodiscard]] QString lowerForSearch(std::string_view text);

// ---- Query text --------------------------------------------------------------------------

enum class QueryTokenKind { LParen, RParen, And, Or, Not, Term };

// One token of a query text; only terms carry text.
struct QueryToken {
    QueryTokenKind kind = QueryTokenKind::Term;
    std::string text;
    bool operator==(const QueryToken&) const = default;
};

// Blanks (space, tab, line feed, carriage return) separate tokens; "(" and ")" are tokens of
// their own, also inside a word; a double quote starts a phrase up to the next double quote (or
// the end of the text), one term with everything in it, possibly empty; any other run of
// characters is a word: AND, OR or NOT in any letter case is that operator, else a term as typed.
[[nodiscard]] std::vector<QueryToken> tokenizeQuery(std::string_view text);

// The query of a search text: Empty when the text is blank, else the tokens parsed by
// QueryParser::parseAll. Never throws: every problem ends in Invalid.
[[nodiscard]] SearchQuery parseQuery(std::string_view text);

// What the grammar's primary rule throws inside the parser ("unexpected end of input",
// "unexpected )"); parseAll turns it into the Invalid query, so it never reaches a person.
class QueryParseError : public Error {
    TAMBREL_ERROR_CLASS(QueryParseError)
public:
    using Error::Error;
};

// Recursive descent over the tokens of one query text, made per parse:
//   or   := and { OR and }
//   and  := unary { [AND] ( NOT unary | primary ) }   until the end, OR or ")"
//   unary:= NOT unary | primary
//   primary := "(" or ")" | term | operator word (an Invalid operand) ;
// an unmatched "(" is searched for as the literal text "(" and the tokens after it are parsed
// again as ordinary operands; ")" where an operand is expected, or the end, throws.
class QueryParser {
public:
    explicit QueryParser(std::vector<QueryToken> tokens) : m_tokens(std::move(tokens)) {}

    // No tokens: Empty. Otherwise an or-expression that must use every token; a throw or tokens
    // left over (a stray ")") give Invalid.
    [[nodiscard]] SearchQuery parseAll();
    [[nodiscard]] SearchQuery parseOr();
    [[nodiscard]] SearchQuery parseAnd();
    [[nodiscard]] SearchQuery parseUnary();
    [[nodiscard]] SearchQuery parsePrimary();
    // The token at the position; moves past it. Requires a token left.
    const QueryToken& advance();

    [[nodiscard]] size_t position() const { return m_pos; }

private:
    [[nodiscard]] bool atEnd() const { return m_pos >= m_tokens.size(); }
    [[nodiscard]] bool nextIs(QueryTokenKind kind) const {
        return !atEnd() && m_tokens[m_pos].kind == kind;
    }

    // Groups and NOTs nest at most this deep; deeper text parses as Invalid (or, inside a
    // group, as a literal "("), so a pasted wall of brackets cannot exhaust the stack.
    static constexpr size_t kMaxDepth = 200;
    class DepthGuard {
    public:
        explicit DepthGuard(size_t& depth);
        ~DepthGuard() { --m_depth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        size_t& m_depth;
    };

    std::vector<QueryToken> m_tokens;
    size_t m_pos = 0;
    size_t m_depth = 0;
    // Positions of "(" whose group did not close.
    std::vector<bool> m_failedGroups;
};

}  // namespace tambrel::fronts
