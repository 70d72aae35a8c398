/*
 * Pins the text rules of rich text with tables of inputs and expected outputs: web addresses and
 * marks in markdown, size suffixes, MFM arguments, border shades, times, card labels and
 * percent-decoding. The functions under test depend on their inputs alone, apart from the local
 * time zone in the time test, so the tests share no state and can run in any order. Rows sit on
 * both sides of a rule's limit, so changing a rule shows up as one named row.
 */
#include "richtext/ui/rich_text_markup.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>

namespace tambrel::richtext::ui {
namespace {

using graph::CardKind;
using graph::CardRef;

TEST(MarkdownSource, BareAddressesBecomeAutolinksWithTrailingPunctuationOutside) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://example.com", "<https://example.com>"},
        {"see https://e.com/a).", "see <https://e.com/a>)."},
        {"end http://e.com/x?y=1!?", "end <http://e.com/x?y=1>!?"},
        // Already a link target or an autolink.
        {"[site](https://e.com/a)", "[site](https://e.com/a)"},
        {"<https://e.com>", "<https://e.com>"},
        // Emphasis characters and backticks end the address.
        {"https://e.com/a_b", "<https://e.com/a>_b"},
        {"**https://e.com**", "**<https://e.com>**"},
        {"two https://a.io and https://b.io.", "two <https://a.io> and <https://b.io>."},
        // Nothing after the slashes, another scheme or case: left alone.
        {"https:// x", "https:// x"},
        {"HTTPS://e.com ftp://e.com", "HTTPS://e.com ftp://e.com"},
    };
    // The input is printed with a failure, since the rows share one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(markdownSource(QString::fromUtf8(c.in), MarkdownFlavor::Gfm).toStdString(), c.out)
            << c.in;
    }
}

// Looks only for the four underline and mention marks in the result, not for unchanged text, so
// escapes added elsewhere would pass here.
TEST(MarkdownSource, LeavesCodeAndLinkTargetsAsWritten) {
    const QString marks = QString(QChar(kUnderlineOpenMark)) + QChar(kUnderlineCloseMark) +
                          QChar(kMentionOpenMark) + QChar(kMentionCloseMark);
    struct Case {
        const char* in;
    } unchanged[] = {
        {"`a ++b++ c`"},
        {"```\n__x__ ++y++ tambrel:///members/m1\n```"},
        {"[l](https://e.com/__a__)"},
        {"[l](tambrel:///members/m1)"},
        {"<tambrel:///members/m1>"},
        {"a\\+\\+b\\+\\+"},
        {"a++ b ++c"},  // neither run can open and close around text
    };
    for (const auto& c : unchanged) {
        const QString out = markdownSource(QString::fromUtf8(c.in), MarkdownFlavor::Gfm);
        for (QChar m : marks) EXPECT_FALSE(out.contains(m)) << c.in;
    }
    // A source that already holds a mark character cannot fake one.
    const QString forged = QStringLiteral("a") + QChar(kUnderlineOpenMark) + QStringLiteral("b") +
                           QChar(kUnderlineCloseMark);
    // Each source mark becomes U+FFFD before it can count as one of the engine's marks, so the
    // text keeps its length and the letters between stay plain.
    const QString out = markdownSource(forged, MarkdownFlavor::CommonMark);
    EXPECT_EQ(out, QStringLiteral("a\uFFFDb\uFFFD"));
}

// One part above 0 is enough to take the suffix off: "#0x100" drops the width yet keeps height
// 100, and "#-5x7" gives height 7. With no part that counts, as in "#abc" or "#1x2x3", the address
// keeps its "#".
TEST(SplitImageSize, ReadsTheSuffixOnlyWhenAPartCounts) {
    struct Case {
        const char* in;
        const char* url;
        std::optional<double> width;
        std::optional<double> height;
    } cases[] = {
        {"https://e.com/a.png#200x100", "https://e.com/a.png", 200, 100},
        {"https://e.com/a.png#0x100", "https://e.com/a.png", std::nullopt, 100},
        {"https://e.com/a.png#300", "https://e.com/a.png", 300, std::nullopt},
        {"https://e.com/a.png#200X", "https://e.com/a.png", 200, std::nullopt},
        {"https://e.com/a.png#abc", "https://e.com/a.png#abc", std::nullopt, std::nullopt},
        {"https://e.com/a.png#x", "https://e.com/a.png#x", std::nullopt, std::nullopt},
        {"https://e.com/a.png#1x2x3", "https://e.com/a.png#1x2x3", std::nullopt, std::nullopt},
        {"asset:abc#-5x7", "asset:abc", std::nullopt, 7},
        {"asset:abc", "asset:abc", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ImageAddress got = splitImageSize(QString::fromUtf8(c.in));
        EXPECT_EQ(got.url.toStdString(), c.url) << c.in;
        // An absent part must be nullopt and not 0, because callers choose a size by whether a
        // value is there.
        EXPECT_EQ(got.width, c.width) << c.in;
        EXPECT_EQ(got.height, c.height) << c.in;
    }
}

// Short colours double each digit: "f008" is red FF, green 00, blue 00 and alpha 88, which gives
// 0x88FF0000. An absent colour means red, but one that is present and empty gives none.
TEST(MfmArguments, ColoursAndDurations) {
    struct ColorCase {
        std::optional<QString> in;
        std::optional<shell::Argb> out;
    } colors[] = {
        {std::nullopt, 0xFFFF0000u},
        {QStringLiteral("f00"), 0xFFFF0000u},
        {QStringLiteral("f008"), 0x88FF0000u},
        {QStringLiteral("00Ff00"), 0xFF00FF00u},
        {QStringLiteral("5"), std::nullopt},
        {QStringLiteral("12345"), std::nullopt},
        {QStringLiteral("12345678"), std::nullopt},
        {QStringLiteral("ggg"), std::nullopt},
        {QStringLiteral("#fff"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : colors) {
        EXPECT_EQ(parseMfmColor(c.in), c.out) << (c.in ? c.in->toStdString() : "(absent)");
    }
    struct SecondsCase {
        std::optional<QString> in;
        std::optional<double> out;
    } durations[] = {
        {QStringLiteral("2s"), 2.0},           {QStringLiteral("1.5s"), 1.5},
        {QStringLiteral("2"), std::nullopt},   {QStringLiteral("1..2s"), std::nullopt},
        {QStringLiteral("-1s"), std::nullopt}, {QStringLiteral("2ms"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // An absent duration gives none, unlike an absent colour; there is no default here.
    for (const auto& c : durations) {
        EXPECT_EQ(parseMfmSeconds(c.in), c.out) << (c.in ? c.in->toStdString() : "(absent)");
    }
}

// Each channel moves a third of the way to its end. For dark red, 0x80 is 128, and 128 + 127 / 3
// is about 170, or 0xAA, while 0 becomes 85, or 0x55.
TEST(BorderShades, LightensDarkColoursAndDarkensLightOnes) {
    // Dark red: its light shade is a third of the way to white, its dark shade itself.
    EXPECT_EQ(borderShades(0xFF800000u), (BorderShades{0xFFAA5555u, 0xFF800000u}));
    // White: itself as the light shade, a third darker as the dark one.
    EXPECT_EQ(borderShades(0xFFFFFFFFu), (BorderShades{0xFFFFFFFFu, 0xFFAAAAAAu}));
    // Black: a third of the way to white is 85 in every channel.
    EXPECT_EQ(borderShades(0xFF000000u), (BorderShades{0xFF555555u, 0xFF000000u}));
}

TEST(MfmUnixTime, LocalTimeOfWholeSecondsOnly) {
    // The expected text goes through the same local time conversion, so the test holds in whatever
    // time zone it runs.
    const QString epoch = QDateTime::fromMSecsSinceEpoch(0).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    EXPECT_EQ(mfmUnixTimeText(QStringLiteral("0")), epoch);
    EXPECT_EQ(mfmUnixTimeText(QStringLiteral("word")), QString());
    EXPECT_EQ(mfmUnixTimeText(QStringLiteral("1.5")), QString());
    // This value and the next line's are the first second refused and the last one accepted; for
    // the accepted one only a non-empty text is checked.
    EXPECT_EQ(mfmUnixTimeText(QStringLiteral("8640000000001")), QString());
    EXPECT_FALSE(mfmUnixTimeText(QStringLiteral("8640000000000")).isEmpty());
}

// The cut counts the id alone, without its prefix, and adds no ellipsis: nine letters lose the
// last one, eight stay whole.
TEST(CardLinkLabel, PrefixByKindAndIdCutToEight) {
    struct Case {
        CardRef ref;
        const char* label;
    } cases[] = {
        {{"", CardKind::Member, "abcdefgh"}, "@abcdefgh"},
        {{"", CardKind::Member, "abcdefghi"}, "@abcdefgh"},
        {{"", CardKind::Tag, "t1"}, "#t1"},
        {{"", CardKind::CustomFront, "c1"}, "custom-front:c1"},
        {{"", CardKind::JournalEntry, "j1"}, "entry:j1"},
        {{"", CardKind::FrontEvent, "f1"}, "event:f1"},
        {{"", CardKind::Media, "p1"}, "media:p1"},
        {{"", CardKind::Unknown, "x1"}, "x1"},
    };
    for (const auto& c : cases) EXPECT_EQ(cardLinkLabel(c.ref).toStdString(), c.label);
}

// Decoding is all or nothing. C3 A9 together are the UTF-8 bytes of one letter, but a lone %C3 is
// a well-formed escape with incomplete UTF-8, so the text comes back as written.
TEST(SafeDecodeUri, DecodesOrKeepsTheText) {
    EXPECT_EQ(safeDecodeUri(QStringLiteral("https://e.com/caf%C3%A9")),
              QStringLiteral("https://e.com/caf\u00e9"));
    EXPECT_EQ(safeDecodeUri(QStringLiteral("https://e.com/100%")),
              QStringLiteral("https://e.com/100%"));
    EXPECT_EQ(safeDecodeUri(QStringLiteral("https://e.com/%zz")),
              QStringLiteral("https://e.com/%zz"));
    EXPECT_EQ(safeDecodeUri(QStringLiteral("https://e.com/%C3")),
              QStringLiteral("https://e.com/%C3"));
}

}  // namespace
}  // namespace tambrel::richtext::ui
