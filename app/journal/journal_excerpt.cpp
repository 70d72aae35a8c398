/*
 * Turns markdown into one line of plain text in two steps. plainJournalText() goes line by line,
 * skips fence and rule lines and strips the marks at a line's start; plainInline() then scans what
 * is left character by character. The small helpers find where a link ends and swap a member link
 * for its name. Whatever they do not recognise is copied as written, so odd markdown comes out as
 * text and not as an error.
 */
#include "journal/journal_excerpt.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "graph/card_ref.h"

namespace tambrel::journal {

namespace {

// An index outside the text counts as no word character, so callers may pass i - 1 at the very
// start.
bool isWordChar(const QString& s, qsizetype i) {
    return i >= 0 && i < s.size() && s.at(i).isLetterOrNumber();
}

// Both ends of the text count as white space, so a mark at a line's edge is judged as if a blank
// stood beside it.
bool isSpaceAt(const QString& s, qsizetype i) {
    return i < 0 || i >= s.size() || s.at(i).isSpace();
}

// The length of an in-app link starting at i ("tambrel:" up to white space or a closing
// bracket), 0 when none starts there. A sentence's closing punctuation stays outside it.
qsizetype cardLinkLength(const QString& s, qsizetype i) {
    // mid() gives a shorter string near the end of the text, which simply does not match.
    if (s.mid(i, 8).compare(QLatin1String("tambrel:"), Qt::CaseInsensitive) != 0) return 0;
    qsizetype j = i + 8;
    while (j < s.size()) {
        const QChar c = s.at(j);
        if (c.isSpace() || c == u'<' || c == u'>' || c == u')' || c == u']') break;
        ++j;
    }
    static const QString kTrailing = QStringLiteral(".,!?;:");
    while (j > i + 8 && kTrailing.contains(s.at(j - 1))) --j;
    return j > i + 8 ? j - i : 0;
}

// The member's name for a member link, none for anything else.
std::optional<QString> mentionName(const QString& link, const MemberNameLookup& nameOf) {
    // Must come first: calling an empty std::function throws.
    if (!nameOf) return std::nullopt;
    const auto ref = graph::parseCardLink(link.toStdString());
    if (!ref || ref->kind != graph::CardKind::Member) return std::nullopt;
    const auto name = nameOf(ref->id);
    if (!name) return std::nullopt;
    return QString::fromStdString(*name);
}

// Falls back to the link as written when it names no known member.
QString linkShown(const QString& link, const MemberNameLookup& nameOf) {
    return mentionName(link, nameOf).value_or(link);
}

// The index of the ")" that closes a link target opened just before `from`, on the same line;
// -1 when there is none.
qsizetype closingParen(const QString& s, qsizetype from) {
    // Counts nested pairs. In "a(b)c)" the depth goes to 2 at index 1, back to 1 at 3 and to 0 at
    // 5, so 5 is returned.
    int depth = 1;
    for (qsizetype j = from; j < s.size() && s.at(j) != u'\n'; ++j) {
        // An escaped character is stepped over, so a "\)" does not close the target.
        if (s.at(j) == u'\\') {
            ++j;
            continue;
        }
        if (s.at(j) == u'(') ++depth;
        if (s.at(j) == u')' && --depth == 0) return j;
    }
    return -1;
}

// The index of the "]" that closes a link text opened just before `from`, on the same line,
// when a "(" follows it; -1 otherwise.
qsizetype closingBracket(const QString& s, qsizetype from) {
    int depth = 1;
    for (qsizetype j = from; j < s.size() && s.at(j) != u'\n'; ++j) {
        if (s.at(j) == u'\\') {
            ++j;
            continue;
        }
        if (s.at(j) == u'[') ++depth;
        if (s.at(j) == u']' && --depth == 0) {
            // The first balanced "]" decides. In "[x] done" no "(" follows it, so the result is -1
            // and the caller keeps the bracket as text.
            return j + 1 < s.size() && s.at(j + 1) == u'(' ? j : -1;
        }
    }
    return -1;
}

QString plainInline(const QString& s, const MemberNameLookup& nameOf);

// A link's target without a title ("url \"title\"") or angle brackets.
QString linkTarget(QString target) {
    target = target.trimmed();
    if (const qsizetype blank = target.indexOf(u' '); blank > 0) target.truncate(blank);
    if (target.startsWith(u'<') && target.endsWith(u'>')) target = target.mid(1, target.size() - 2);
    return target;
}

// Each branch either deals with a mark, moves `i` past it and continues, or falls through to the
// plain copy at the end. `i` grows in every round, so the scan comes to an end.
QString plainInline(const QString& s, const MemberNameLookup& nameOf) {
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        // Comes before the other branches so that an escaped mark is not taken for a real one.
        // isSymbol() is needed beside isPunct() because Unicode classes "+", "~", "=" and "`" as
        // symbols.
        if (c == u'\\' && i + 1 < s.size() && (s.at(i + 1).isPunct() || s.at(i + 1).isSymbol())) {
            out += s.at(i + 1);
            i += 2;
            continue;
        }
        // [text](target) and ![text](target): the text; a member link without text: the name.
        const bool picture = c == u'!' && i + 1 < s.size() && s.at(i + 1) == u'[';
        if (c == u'[' || picture) {
            const qsizetype open = picture ? i + 1 : i;
            const qsizetype close = closingBracket(s, open + 1);
            if (close > 0) {
                // Example "[a](b)": open is 0, close 2 and end 5, so the text is the 1 character
                // at 1, the target the 1 character at 4, and the scan goes on at 6.
                const qsizetype end = closingParen(s, close + 2);
                if (end > 0) {
                    const QString text = plainInline(s.mid(open + 1, close - open - 1), nameOf);
                    const QString target = linkTarget(s.mid(close + 2, end - close - 2));
                    // The text has been through this same function, so marks and mentions inside
                    // it are resolved. A picture without text leaves nothing behind.
                    if (!text.trimmed().isEmpty()) {
                        out += text;
                    } else if (!picture) {
                        out += linkShown(target, nameOf);
                    }
                    i = end + 1;
                    continue;
                }
            }
        }
        if (c == u'<') {
            const qsizetype end = s.indexOf(u'>', i + 1);
            if (end > i + 1) {
                const QString inner = s.mid(i + 1, end - i - 1);
                // The link must fill the brackets completely: "tambrel:x y" matches 9 of its 11
                // characters and is not taken here.
                if (cardLinkLength(inner, 0) == inner.size()) {
                    out += linkShown(inner, nameOf);
                    i = end + 1;
                    continue;
                }
                if (inner.contains(QLatin1String("://")) && !inner.contains(u' ')) {
                    out += inner;
                    i = end + 1;
                    continue;
                }
            }
        }
        if (c == u't' || c == u'T') {
            // The test of the character before keeps a word that merely ends in "tambrel:" from
            // becoming a link.
            if (const qsizetype n = cardLinkLength(s, i); n > 0 && !isWordChar(s, i - 1)) {
                out += linkShown(s.mid(i, n), nameOf);
                i += n;
                continue;
            }
        }
        if (c == u'`') {
            ++i;
            continue;
        }
        // Only doubled marks are dropped, so the plus in "1 + 2" stays.
        if (c == u'~' || c == u'+' || c == u'=') {
            if (i + 1 < s.size() && s.at(i + 1) == c) {
                i += 2;
                continue;
            }
        }
        if (c == u'*' || c == u'_') {
            qsizetype n = 0;
            while (i + n < s.size() && s.at(i + n) == c) ++n;
            // An emphasis run touches a word on one side; "a * b" and snake_case stay.
            const bool opens = !isSpaceAt(s, i + n);
            const bool closes = !isSpaceAt(s, i - 1);
            const bool intraword = isWordChar(s, i - 1) && isWordChar(s, i + n);
            if ((opens || closes) && !(c == u'_' && intraword)) {
                i += n;
                continue;
            }
            out += s.mid(i, n);
            i += n;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

std::string plainJournalText(std::string_view markdown, const MemberNameLookup& nameOf) {
    static const QRegularExpression kFence(QStringLiteral("^\\s{0,3}(```|~~~)"));
    // The back reference asks for the same character three times or more, so "- - -" is a rule and
    // "- * -" is not. It is tested before the block marks go, which would otherwise eat the first
    // two dashes as list marks.
    static const QRegularExpression kRule(QStringLiteral("^\\s{0,3}([-*_])(\\s*\\1){2,}\\s*$"));
    // The outer group repeats, so nested marks go together: "> - [x] two" leaves "two". A blank
    // must follow the "#", so "#tag" is kept.
    static const QRegularExpression kBlockMarks(
        QStringLiteral("^\\s{0,3}(?:(?:>\\s?)+|#{1,6}\\s+|[-*+]\\s+(?:\\[[ xX]\\]\\s+)?|"
                       "\\d{1,9}[.)]\\s+)*"));
    const QString text =
        QString::fromUtf8(markdown.data(), static_cast<qsizetype>(markdown.size()));
    QStringList lines;
    for (QString line : text.split(u'\n')) {
        // Only the fence lines themselves are skipped; the code between them stays in the text.
        if (kFence.match(line).hasMatch() || kRule.match(line).hasMatch()) continue;
        line.remove(kBlockMarks);
        lines.push_back(plainInline(line, nameOf));
    }
    // simplified() also removes the "\r" that a Windows line ending leaves at the end of each
    // line, and the gaps from empty lines.
    return lines.join(u' ').simplified().toStdString();
}

}  // namespace tambrel::journal
