/*
 * Prepares markdown for Qt's engine and turns small values of the markup, such as sizes, colours,
 * times and addresses, into ones that can be drawn. markdownSource goes through the text once from
 * left to right and tries the constructs in a fixed order: those whose characters must not be
 * touched are copied whole, so that later branches don't see inside them. Underline delimiters are
 * first copied as text and noted by their place in the output, then the paired ones are replaced
 * by marks at the end. The other functions share no state and answer input they can't read with an
 * empty result or with the text unchanged.
 */
#include "richtext/ui/rich_text_markup.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <vector>

namespace tambrel::richtext::ui {

namespace {

// The places before the start and after the end count as space, so a delimiter at the very start
// can open but not close, and one at the very end can close but not open.
bool isSpaceAt(const QString& s, qsizetype i) {
    return i < 0 || i >= s.size() || s.at(i).isSpace();
}

// Outside the text there is no word, the opposite of isSpaceAt, so "__" at either end of the text
// isn't treated as inside a word.
bool isWordAt(const QString& s, qsizetype i) {
    return i >= 0 && i < s.size() && (s.at(i).isLetterOrNumber() || s.at(i) == u'_');
}

// The four ASCII ranges that markdown lets a backslash escape.
bool isAsciiPunct(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') || (u >= u'[' && u <= u'`') ||
           (u >= u'{' && u <= u'~');
}

bool isUrlEnd(QChar c) {
    return c.isSpace() || c == u'<' || c == u'>' || c == u'*' || c == u'_' || c == u'`';
}

// The length of a bare web address starting at `i` ("http" with an optional "s", "://" and at
// least one more character), 0 when none starts there.
qsizetype bareUrlLength(const QString& s, qsizetype i) {
    qsizetype j = i;
    if (s.mid(j, 4) != QLatin1String("http")) return 0;
    j += 4;
    if (j < s.size() && s.at(j) == u's') ++j;
    if (s.mid(j, 3) != QLatin1String("://")) return 0;
    j += 3;
    const qsizetype bodyStart = j;
    while (j < s.size() && !isUrlEnd(s.at(j))) ++j;
    return j > bodyStart ? j - i : 0;
}

// Appends the address of length `n` at `i` as an autolink with its trailing punctuation after it.
void appendWrappedUrl(QString& out, const QString& s, qsizetype i, qsizetype n) {
    static const QString kTrailing = QStringLiteral(".,!?;:)]}");
    qsizetype end = i + n;
    while (end > i && kTrailing.contains(s.at(end - 1))) --end;
    out += u'<';
    out += QStringView(s).mid(i, end - i);
    out += u'>';
    out += QStringView(s).mid(end, i + n - end);
}

// The length of a bare in-app link at `i` ("tambrel:", an optional "//", then at least one
// character that is none of white space, "<", ">", ")" and "]"), 0 when none starts there.
qsizetype bareCardLinkLength(const QString& s, qsizetype i) {
    if (s.mid(i, 8) != QLatin1String("tambrel:")) return 0;
    qsizetype j = i + 8;
    if (s.mid(j, 2) == QLatin1String("//")) j += 2;
    const qsizetype bodyStart = j;
    while (j < s.size()) {
        const QChar c = s.at(j);
        if (c.isSpace() || c == u'<' || c == u'>' || c == u')' || c == u']') break;
        ++j;
    }
    if (j == bodyStart) {
        // "tambrel:" followed by "//" and nothing: the optional "//" gives the body back.
        if (j == i + 10) return 10;
        return 0;
    }
    // The length counts the scheme and the slashes, not just the body.
    return j - i;
}

bool isBlankLine(const QString& s, qsizetype from) {
    // Spaces and tabs alone still make a blank line; so does the end of the text.
    for (qsizetype j = from; j < s.size() && s.at(j) != u'\n'; ++j) {
        if (!s.at(j).isSpace()) return false;
    }
    return true;
}

// A fence line: up to three spaces, then three or more backticks or tildes. Gives the fence
// character and its run length, or 0.
std::pair<QChar, qsizetype> fenceAt(const QString& s, qsizetype lineStart) {
    qsizetype j = lineStart;
    // Only three spaces are skipped; a fourth then stands where the fence should be and the line
    // isn't one.
    int spaces = 0;
    while (j < s.size() && s.at(j) == u' ' && spaces < 3) ++j, ++spaces;
    if (j >= s.size() || (s.at(j) != u'`' && s.at(j) != u'~')) return {QChar(), 0};
    const QChar c = s.at(j);
    qsizetype n = 0;
    while (j + n < s.size() && s.at(j + n) == c) ++n;
    // A run of one or two can't be a fence, so "``" at the start of a line is left to the code
    // span branch.
    return n >= 3 ? std::pair{c, n} : std::pair{QChar(), qsizetype(0)};
}

// A run of exactly two "+" or "_" that may turn into an underline mark. It holds its place in the
// output, because that is the string the marks are put into.
struct Delimiter {
    qsizetype at;  // index in the output of the run's first character
    bool underscore;
    bool canOpen;
    bool canClose;
    // Stays false for a run without a partner, which then remains as the two characters that were
    // typed.
    bool paired = false;
    bool opens = false;
};

}  // namespace

QString markdownSource(const QString& input, MarkdownFlavor flavor, MarkdownReading reading) {
    QString s = input;
    // The marks this function adds must mean one thing to whoever reads the result, so the same
    // characters in the input are replaced first. One character replaces one, so the length stays
    // the same.
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u == kUnderlineOpenMark || u == kUnderlineCloseMark || u == kMentionOpenMark ||
            u == kMentionCloseMark || u == kLineBreakMark) {
            c = QChar(0xFFFD);
        }
    }
    const bool preview = reading == MarkdownReading::Preview;
    const bool pluses = flavor != MarkdownFlavor::Mfm;
    // In CommonMark "__" is left to the engine, which makes it bold.
    const bool underscores =
        flavor == MarkdownFlavor::Gfm || flavor == MarkdownFlavor::SimplyPlural;
    const bool hardBreaks = flavor == MarkdownFlavor::SimplyPlural || flavor == MarkdownFlavor::Mfm;

    QString out;
    out.reserve(s.size() + s.size() / 8 + 16);
    std::vector<Delimiter> delims;
    // Delimiters waiting for a partner, per kind; a blank line ends the paragraph and them.
    std::optional<size_t> openPlus;
    std::optional<size_t> openUnderscore;
    const auto endParagraph = [&] {
        openPlus.reset();
        openUnderscore.reset();
    };
    // Closing comes before opening. In "in++side++word" both runs could do either: the first finds
    // nothing pending and opens, the second closes it. A new opener replaces a pending one, so in
    // "++a ++b++" the last two pair and the first stays text.
    const auto addDelimiter = [&](bool underscore, bool canOpen, bool canClose) {
        std::optional<size_t>& pending = underscore ? openUnderscore : openPlus;
        // Must run before the two characters are added to the output, so that the size is the
        // index of the first one.
        delims.push_back({out.size(), underscore, canOpen, canClose});
        if (canClose && pending) {
            delims[*pending].paired = true;
            delims[*pending].opens = true;
            delims.back().paired = true;
            // The partner is used up; a later run has to open a new pair.
            pending.reset();
        } else if (canOpen) {
            pending = delims.size() - 1;
        }
    };

    QChar fenceChar;
    qsizetype fenceLength = 0;
    bool lineStart = true;
    for (qsizetype i = 0; i < s.size();) {
        if (lineStart) {
            lineStart = false;
            const auto [c, n] = fenceAt(s, i);
            if (fenceLength > 0) {
                // Only a run of the same character and at least the opening length closes the
                // block, so "```" inside a "````" block is code.
                if (c == fenceChar && n >= fenceLength) fenceLength = 0;
            } else if (n > 0) {
                fenceChar = c;
                fenceLength = n;
                // A fence ends the paragraph, so an underline can't reach across a code block.
                endParagraph();
            }
            // The second condition covers the closing line: the length is already 0 there, but the
            // line must still be copied whole.
            if (fenceLength > 0 || n > 0) {
                // A fence line or a line of code: copied as it stands.
                qsizetype end = s.indexOf(u'\n', i);
                end = end < 0 ? s.size() : end + 1;
                out += QStringView(s).mid(i, end - i);
                i = end;
                lineStart = true;
                continue;
            }
        }
        const QChar c = s.at(i);
        if (c == u'\n') {
            // The first test also guards the search: with i at 0 it would start from -1, which Qt
            // takes as the last character. The output is empty then, so the search isn't reached.
            const bool blankHere = out.isEmpty() || out.endsWith(u'\n') ||
                                   isBlankLine(s, s.lastIndexOf(u'\n', i - 1) + 1);
            const bool hasNext = i + 1 < s.size();
            const bool blankNext = !hasNext || isBlankLine(s, i + 1);
            // A break is marked only between two lines of text. Lines that already end in two
            // spaces or a backslash are hard breaks in markdown and would otherwise get two.
            if (hardBreaks && !blankHere && !blankNext && !out.endsWith(QLatin1String("  ")) &&
                !out.endsWith(u'\\')) {
                out += kLineBreakMark;
            }
            // Delimiters live across single line ends, so an underline may run over several lines
            // of one paragraph.
            if (blankNext) endParagraph();
            out += c;
            ++i;
            lineStart = true;
            continue;
        }
        if (c == u'\\' && i + 1 < s.size() && isAsciiPunct(s.at(i + 1))) {
            // Both characters are copied together, so an escaped "+", "_" or "<" never reaches the
            // branches below.
            out += QStringView(s).mid(i, 2);
            i += 2;
            continue;
        }
        if (c == u'`') {
            qsizetype n = 0;
            while (i + n < s.size() && s.at(i + n) == u'`') ++n;
            // A code span runs to the next run of exactly as many backticks.
            qsizetype j = i + n;
            qsizetype close = -1;
            while (j < s.size()) {
                if (s.at(j) != u'`') {
                    ++j;
                    continue;
                }
                qsizetype m = 0;
                while (j + m < s.size() && s.at(j + m) == u'`') ++m;
                if (m == n) {
                    close = j;
                    break;
                }
                j += m;
            }
            // Without a matching run only the backticks are copied, and the text after them is
            // read as usual. With one, the span is copied whole, so "++" in it stays code.
            const qsizetype end = close < 0 ? i + n : close + n;
            out += QStringView(s).mid(i, end - i);
            i = end;
            continue;
        }
        if (c == u'<') {
            // "\\G" ties the match to position i; without it the search would find an autolink
            // further on.
            static const QRegularExpression autolink(
                QStringLiteral("\\G<[A-Za-z][A-Za-z0-9+.\\-]{1,31}:[^\\s<>]*>"));
            const auto m = autolink.match(s, i);
            if (m.hasMatch()) {
                out += QStringView(s).mid(i, m.capturedLength());
                i += m.capturedLength();
                // Copied whole, so the address isn't wrapped again and an in-app link in angle
                // brackets doesn't become a chip.
                continue;
            }
            // What could open an HTML tag is escaped: the engine would drop a tag that starts a
            // line, and raw HTML from a text is only ever shown as written.
            const QChar next = i + 1 < s.size() ? s.at(i + 1) : QChar();
            if (next.isLetter() || next == u'/' || next == u'!' || next == u'?') out += u'\\';
            out += c;
            ++i;
            continue;
        }
        if (c == u']' && i + 1 < s.size() && s.at(i + 1) == u'(') {
            // A link or picture target: copied to its balancing ")" on the same line.
            qsizetype j = i + 2;
            int depth = 1;
            while (j < s.size() && s.at(j) != u'\n') {
                // An escaped bracket doesn't count towards the balance, so "a\\)b" stays one
                // target.
                if (s.at(j) == u'\\') {
                    j += 2;
                    continue;
                }
                if (s.at(j) == u'(') ++depth;
                if (s.at(j) == u')' && --depth == 0) {
                    ++j;
                    break;
                }
                ++j;
            }
            // The step over a backslash at the very end can go one past the text.
            j = std::min(j, s.size());
            out += QStringView(s).mid(i, j - i);
            i = j;
            continue;
        }
        if (c == u'!' && s.mid(i, 4) == QLatin1String("![](")) {
            // Fills in the empty alternative text. Only "![" is consumed, so the next round finds
            // "](" and copies the address unchanged.
            out += QLatin1String("![picture");
            i += 2;
            continue;
        }
        if (c == u'h' && !preview) {
            const qsizetype n = bareUrlLength(s, i);
            // An address right after "(" or "<" is taken to belong to a link that is already
            // written out.
            const bool linked = i > 0 && (s.at(i - 1) == u'(' || s.at(i - 1) == u'<');
            if (n > 0 && !linked) {
                appendWrappedUrl(out, s, i, n);
                i += n;
                continue;
            }
        }
        if (c == u't' && !preview) {
            qsizetype n = bareCardLinkLength(s, i);
            // A sentence's closing punctuation after a link is not part of it.
            static const QString kTrailing = QStringLiteral(".,!?;:");
            while (n > 10 && kTrailing.contains(s.at(i + n - 1))) --n;
            const bool linked = i > 0 && (s.at(i - 1) == u'(' || s.at(i - 1) == u'<');
            if (n > 0 && !linked) {
                out += kMentionOpenMark;
                for (qsizetype j = i; j < i + n; ++j) {
                    // Punctuation is escaped so that the engine reads nothing in the link as
                    // markup and gives back its exact characters between the two marks.
                    if (isAsciiPunct(s.at(j))) out += u'\\';
                    out += s.at(j);
                }
                out += kMentionCloseMark;
                i += n;
                if (i < s.size() && s.at(i) == u'>') ++i;
                continue;
            }
        }
        if ((c == u'+' && pluses) || (c == u'_' && underscores)) {
            qsizetype n = 0;
            while (i + n < s.size() && s.at(i + n) == c) ++n;
            // Runs of other lengths are copied whole: "____" is one run of four, not two
            // delimiters.
            if (n == 2) {
                const bool nextSpace = isSpaceAt(s, i + 2);
                const bool prevSpace = isSpaceAt(s, i - 1);
                if (c == u'+') {
                    // A plus run needs only text on the side it faces, so it works inside words.
                    addDelimiter(false, !nextSpace, !prevSpace);
                } else {
                    // An underscore run must also have no word character on its outer side. In
                    // "a__b__c" the first can't open after "a" and the second can't close before
                    // "c", so both stay.
                    addDelimiter(true, !nextSpace && !isWordAt(s, i - 1),
                                 !prevSpace && !isWordAt(s, i + 2));
                }
            }
            out += QStringView(s).mid(i, n);
            i += n;
            continue;
        }
        out += c;
        ++i;
    }
    // Paired runs become one mark each; from the end, so earlier indexes stay valid.
    for (auto it = delims.rbegin(); it != delims.rend(); ++it) {
        if (!it->paired) continue;
        // Two characters become one, which moves what comes after but not what comes before.
        out.replace(it->at, 2, QChar(it->opens ? kUnderlineOpenMark : kUnderlineCloseMark));
    }
    return out;
}

ImageAddress splitImageSize(const QString& address) {
    const qsizetype hash = address.indexOf(u'#');
    if (hash < 0) return {address, std::nullopt, std::nullopt};
    // Lower case first, so "200X100" splits too.
    const QStringList parts = address.mid(hash + 1).toLower().split(u'x');
    const auto positive = [](const QString& part) -> std::optional<double> {
        bool ok = false;
        const double v = part.toDouble(&ok);
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // numbers.
        if (!ok || !(v > 0)) return std::nullopt;
        return v;
    };
    ImageAddress result{address, std::nullopt, std::nullopt};
    // The sides are read separately: "#x100" gives a height and no width.
    if (parts.size() == 2) {
        result.width = positive(parts[0]);
        result.height = positive(parts[1]);
    } else if (parts.size() == 1) {
        result.width = positive(parts[0]);
    }
    // The part after "#" is cut off only if it gave a size. With "#top" neither side is a number,
    // and the address keeps its fragment.
    if (result.width || result.height) result.url = address.left(hash);
    return result;
}

std::optional<shell::Argb> parseMfmColor(const std::optional<QString>& value) {
    // A missing value is opaque red, whereas an unreadable one is empty, so the caller can use its
    // own fallback for it.
    if (!value) return 0xFFFF0000u;
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]+?$"));
    if (!hex.match(*value).hasMatch()) return std::nullopt;
    const auto digit = [&](int i) {
        return static_cast<uint32_t>(value->mid(i, 1).toUInt(nullptr, 16));
    };
    // A single digit d stands for dd, which is d times 17: 8 gives 136, or 0x88.
    const auto doubled = [&](int i) { return digit(i) * 17u; };
    switch (value->size()) {
        case 3:
            return 0xFF000000u | doubled(0) << 16 | doubled(1) << 8 | doubled(2);
        case 4:
            // Alpha is the last digit in the text but the top byte in the result: "f008" gives
            // 0x88FF0000.
            return doubled(3) << 24 | doubled(0) << 16 | doubled(1) << 8 | doubled(2);
        case 6:
            return 0xFF000000u | value->toUInt(nullptr, 16);
        default:
            return std::nullopt;
    }
}

std::optional<double> parseMfmSeconds(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    static const QRegularExpression seconds(QStringLiteral("^([0-9\\.]+)s$"));
    const auto m = seconds.match(*value);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);
    // The pattern lets "1.2.3s" through; the conversion refuses it.
    if (!ok) return std::nullopt;
    return v;
}

BorderShades borderShades(shell::Argb color) {
    const int r = static_cast<int>((color >> 16) & 0xFF);
    const int g = static_cast<int>((color >> 8) & 0xFF);
    const int b = static_cast<int>(color & 0xFF);
    // Weighted brightness from 0 to about 1; green counts most and blue least.
    const double luminance = (0.298912 * r + 0.586611 * g + 0.114478 * b) / 255.0;
    const auto pack = [](int rr, int gg, int bb) {
        return 0xFF000000u | static_cast<uint32_t>(rr) << 16 | static_cast<uint32_t>(gg) << 8 |
               static_cast<uint32_t>(bb);
    };
    // One shade is the colour itself and the other is moved by a third. Black gives a light shade
    // of 0xFF555555, white a dark one of 0xFFAAAAAA. The moved shade is opaque, while the unmoved
    // one keeps its alpha.
    BorderShades shades;
    shades.light =
        luminance > 0.5 ? color : pack(r + (255 - r) / 3, g + (255 - g) / 3, b + (255 - b) / 3);
    shades.dark = luminance <= 0.5 ? color : pack(r - r / 3, g - g / 3, b - b / 3);
    return shades;
}

QString mfmUnixTimeText(const QString& seconds) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(seconds).hasMatch()) return {};
    bool ok = false;
    const qlonglong value = seconds.toLongLong(&ok);
    constexpr qlonglong kLimitSeconds = 8'640'000'000'000LL;  // 8.64e15 ms
    // Catches digits too many for 64 bits as well as times out of range, and keeps the product
    // with 1000 below from overflowing.
    if (!ok || value > kLimitSeconds || value < -kLimitSeconds) return {};
    return QDateTime::fromMSecsSinceEpoch(value * 1000)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString cardLinkLabel(const graph::CardRef& ref) {
    QString prefix;
    switch (ref.kind) {
        case graph::CardKind::Member:
            prefix = QStringLiteral("@");
            break;
        case graph::CardKind::Tag:
            prefix = QStringLiteral("#");
            break;
        case graph::CardKind::CustomFront:
            prefix = QStringLiteral("custom-front:");
            break;
        case graph::CardKind::JournalEntry:
            prefix = QStringLiteral("entry:");
            break;
        case graph::CardKind::FrontEvent:
            prefix = QStringLiteral("event:");
            break;
        case graph::CardKind::Media:
            prefix = QStringLiteral("media:");
            break;
        case graph::CardKind::Unknown:
            break;
    }
    // Ids of eight characters or fewer are shown whole; an unknown kind has no prefix.
    return prefix + QString::fromStdString(ref.id).left(8);
}

QString breakAnywhere(const QString& text) {
    QString out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // No break goes in front of a low surrogate, since that would split a character stored as
        // two units into two broken halves.
        if (i > 0 && !text.at(i).isLowSurrogate()) out += QChar(0x200B);
        out += text.at(i);
    }
    return out;
}

QString safeDecodeUri(const QString& text) {
    QByteArray bytes;
    // Decoding works on bytes, because one character outside ASCII is written as several escapes
    // that only make sense together.
    const QByteArray utf8 = text.toUtf8();
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != '%') {
            bytes += utf8.at(i);
            continue;
        }
        // An escape cut off by the end, such as "%4", makes the whole text come back undecoded,
        // not just that part.
        if (i + 2 >= utf8.size()) return text;
        bool ok = false;
        const int v = utf8.mid(i + 1, 2).toInt(&ok, 16);
        // The number conversion also takes a sign, so "%+4" would pass as 4 without the check of
        // the first digit.
        if (!ok || !std::isxdigit(static_cast<unsigned char>(utf8.at(i + 1)))) return text;
        bytes += static_cast<char>(v);
        i += 2;
    }
    // Stateless makes an unfinished sequence at the end an error instead of leaving it to wait for
    // more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    // "a%20b" gives "a b", while "%FF" isn't valid UTF-8 and comes back as typed.
    return decoder.hasError() ? text : decoded;
}

}  // namespace tambrel::richtext::ui
