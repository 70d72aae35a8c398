/*
 * Checks the documents the two builders make by reading them back: their text, the formats of
 * their fragments and blocks, and the returned links. Helpers walk a document block by block and
 * fragment by fragment and join or collect what matches, so a table row can describe a whole
 * document in a few short strings. The fixture keeps one document and one context per test, and
 * each build replaces the document's content, so a result has to be read before the next build.
 * One test outside the fixture checks the search box geometry on its own.
 */
#include "richtext/ui/rich_text_document.h"

#include <gtest/gtest.h>

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <functional>

#include "richtext/ui/mfm_motion.h"
#include "richtext/ui/rich_text_markup.h"
#include "richtext/ui/rich_text_objects.h"
#include "widgets/look.h"

namespace tambrel::richtext::ui {
namespace {

using Kind = RichTextLink::Kind;

// The texts of the document's runs that `keep` accepts, joined.
QString textWhere(const QTextDocument& doc,
                  const std::function<bool(const QTextCharFormat&)>& keep) {
    // Nothing is put between fragments or blocks: accepted runs from two paragraphs come out as
    // one string, so "a" and "b" give "ab".
    QString out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (keep(it.fragment().charFormat())) out += it.fragment().text();
        }
    }
    return out;
}

// The dot and the label of a chip both carry this property, so one chip can span two fragments.
bool isChip(const QTextCharFormat& f) { return f.hasProperty(kChipProperty); }

// Links and chips are left out, so an underline that comes from their own style is not mistaken
// for an underline run of the text.
QString underlined(const QTextDocument& doc) {
    return textWhere(doc, [](const QTextCharFormat& f) {
        return f.fontUnderline() && !f.isAnchor() && !isChip(f);
    });
}
// 700 is Qt's weight for bold; heavier text counts too.
QString bold(const QTextDocument& doc) {
    return textWhere(doc, [](const QTextCharFormat& f) { return f.fontWeight() >= 700; });
}
// The chip labels, without their dots.
QString chipLabels(const QTextDocument& doc) {
    return textWhere(doc, isChip).remove(QChar::ObjectReplacementCharacter);
}
// A tip found on several fragments, such as a chip's dot and its label, is added once. The check
// is by substring, so a tip contained in an earlier one is skipped as well.
QString chipToolTips(const QTextDocument& doc) {
    QString out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (isChip(f) && !f.toolTip().isEmpty() && !out.contains(f.toolTip())) {
                out += f.toolTip();
            }
        }
    }
    return out;
}
// The formats come in document order, which lets a test match them to the pictures of its text by
// index.
std::vector<QTextImageFormat> pictures(const QTextDocument& doc) {
    std::vector<QTextImageFormat> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat()) {
                out.push_back(it.fragment().charFormat().toImageFormat());
            }
        }
    }
    return out;
}

// The test framework makes a fresh fixture for each test, so a test may change the context without
// affecting the others.
class RichTextDocumentTest : public ::testing::Test {
protected:
    RichTextDocumentTest() {
        context.theme = widgets::currentThemeData();
        graph::Member ada;
        ada.id = "m1";
        ada.name = "Ada";
        context.members =
            std::make_shared<const std::vector<graph::Member>>(std::vector<graph::Member>{ada});
        context.activePkSystemId = "pkA";
    }
    // Uses the default View reading, in which bare addresses and card links are turned into links
    // and chips.
    std::vector<RichTextLink> markdown(const char* text, MarkdownFlavor flavor) {
        return buildMarkdownDocument(doc, QString::fromUtf8(text), flavor, context);
    }
    std::vector<RichTextLink> mfm(const char* text) {
        return buildMfmDocument(doc, QString::fromUtf8(text), context);
    }

    // Read at build time: a change to it shows only after the next markdown() or mfm() call.
    RichTextContext context;
    QTextDocument doc;
};

// Mfm is missing because the markdown builder takes it only for a preview, and the helper above
// builds a view.
constexpr MarkdownFlavor kMarkdownFlavors[] = {MarkdownFlavor::CommonMark, MarkdownFlavor::Gfm,
                                               MarkdownFlavor::SimplyPlural};

// One underscore or one star around a word is emphasis in every markdown flavour: italic, never
// underlined.
TEST_F(RichTextDocumentTest, SingleUnderscoresAndStarsAreItalic) {
    // The joined italic runs, one from the underscores and one from the star.
    const QString italicOnly = QStringLiteral("ab");
    for (const MarkdownFlavor flavor :
         {MarkdownFlavor::CommonMark, MarkdownFlavor::Gfm, MarkdownFlavor::SimplyPlural}) {
        // Runs of one character are no underline delimiters for markdownSource, which pairs runs
        // of exactly two, so both reach the engine unchanged.
        markdown("x _a_ y *b* z", flavor);
        const std::string where(enumName(flavor));
        EXPECT_EQ(doc.toPlainText().toStdString(), "x a y b z") << where;
        EXPECT_EQ(textWhere(doc, [](const QTextCharFormat& f) { return f.fontItalic(); }),
                  italicOnly)
            << where;
        EXPECT_EQ(underlined(doc).toStdString(), "") << where;
    }
}

// The same text is built under several flavours because "__" changes meaning: it is bold in
// CommonMark and underline in the other two. "++" is underline in all three, also inside a word,
// while "__" between word characters stays text.
TEST_F(RichTextDocumentTest, UnderlineRunsAndLineBreaksFollowTheFlavour) {
    using F = MarkdownFlavor;
    // Each row gives the input and three views of the result: the plain text, then the parts of it
    // that are underlined and bold. An empty string means no such run.
    struct Case {
        const char* text;
        F flavor;
        const char* plain;
        const char* underlined;
        const char* bold;
    } cases[] = {
        {"a __b__ c", F::CommonMark, "a b c", "", "b"},
        {"a __b__ c", F::Gfm, "a b c", "b", ""},
        {"a __b__ c", F::SimplyPlural, "a b c", "b", ""},
        {"a__b__c", F::CommonMark, "a__b__c", "", ""},
        {"a__b__c", F::Gfm, "a__b__c", "", ""},
        {"a__b__c", F::SimplyPlural, "a__b__c", "", ""},
        {"x ++y++ z", F::CommonMark, "x y z", "y", ""},
        {"x ++y++ z", F::Gfm, "x y z", "y", ""},
        {"x ++y++ z", F::SimplyPlural, "x y z", "y", ""},
        {"in++side++word", F::Gfm, "insideword", "side", ""},
        {"++**hi**++", F::Gfm, "hi", "hi", "hi"},
        {"`++code++`", F::Gfm, "++code++", "", ""},
        {"one\ntwo", F::CommonMark, "one two", "", ""},
        {"one\ntwo", F::Gfm, "one two", "", ""},
        {"one\ntwo", F::SimplyPlural, "one\ntwo", "", ""},
        {"- a\n- b", F::SimplyPlural, "a\nb", "", ""},
        {"```\nx\ny\n```", F::SimplyPlural, "x\ny", "", ""},
    };
    for (const auto& c : cases) {
        // Rebuilds the shared document, so the three checks below look at this row alone.
        markdown(c.text, c.flavor);
        const std::string where = std::string(c.text) + " in " + std::string(enumName(c.flavor));
        EXPECT_EQ(doc.toPlainText().toStdString(), c.plain) << where;
        EXPECT_EQ(underlined(doc).toStdString(), c.underlined) << where;
        EXPECT_EQ(bold(doc).toStdString(), c.bold) << where;
    }
    // The kept line break stays inside its paragraph.
    markdown("one\ntwo", F::SimplyPlural);
    // toPlainText() gives "\n" both for a line separator and for a new block, so the table above
    // can't tell a break from a second paragraph. The block count and the separator character can.
    EXPECT_EQ(doc.blockCount(), 1);
    EXPECT_TRUE(doc.begin().text().contains(QChar::LineSeparator));
}

TEST_F(RichTextDocumentTest, RawHtmlShowsAsTextInEveryFlavour) {
    // "<b", "</" and "<img" each have a character after "<" that could begin a tag, so each gets a
    // backslash before the engine sees it; the engine removes the backslash and the text comes out
    // as typed.
    const char* html = "<b>hi</b> <img src=x onerror=alert(1)>";
    for (MarkdownFlavor flavor : kMarkdownFlavors) {
        markdown(html, flavor);
        EXPECT_EQ(doc.toPlainText().toStdString(), html) << enumName(flavor);
        EXPECT_TRUE(pictures(doc).empty());
    }
    // MFM has its own "<b>" and "<small>" tags; any other HTML is text there too.
    const char* other = "<img src=x onerror=alert(1)> <script>x</script>";
    mfm(other);
    EXPECT_EQ(doc.toPlainText().toStdString(), other);
}

TEST_F(RichTextDocumentTest, MarkdownCardLinksBecomeChipsOnlyWhenBare) {
    for (MarkdownFlavor flavor : kMarkdownFlavors) {
        // Four ways to write an address in one text. The bare card link becomes a chip, while
        // angle brackets or a label keep a card link an ordinary link.
        const auto links = markdown(
            "bare tambrel:///members/m1 angled <tambrel:///members/m1> labelled "
            "[L](tambrel:///tags/t1) web https://e.com/a).",
            flavor);
        // Listed in text order, which is also the order of the indexes in the anchors.
        const std::vector<RichTextLink> expected = {
            {Kind::Chip, QStringLiteral("tambrel:///members/m1")},
            {Kind::Link, QStringLiteral("tambrel:///members/m1")},
            {Kind::Link, QStringLiteral("tambrel:///tags/t1")},
            {Kind::Link, QStringLiteral("https://e.com/a")},
        };
        EXPECT_EQ(links, expected) << enumName(flavor);
        // One "Ada" in the joined labels shows that only one of the three card links became a
        // chip.
        EXPECT_EQ(chipLabels(doc), QStringLiteral("Ada")) << enumName(flavor);
        // The bare address first matches up to the white space or the end, taking ")." with it.
        // Those two characters are then handed back as text, so the link ends at "a".
        EXPECT_TRUE(doc.toPlainText().endsWith(QStringLiteral("https://e.com/a).")));
    }
}

TEST_F(RichTextDocumentTest, ChipsThatCannotOpenAreInertAndSayWhy) {
    // The three rows cover another system's card, a kind of card that has no place to open, and a
    // media card.
    struct Case {
        const char* text;
        const char* label;
        const char* why;
    } cases[] = {
        {"tambrel://other/members/m1", "Ada", "Ada, in another system and cannot be opened here"},
        {"tambrel:///front-events/f1", "event:f1", "event:f1, this link cannot be opened"},
        {"tambrel:///media/abcdefghijk", "media:abcdefgh",
         "media:abcdefgh, this link cannot be opened"},
    };
    for (const auto& c : cases) {
        const auto links = markdown(c.text, MarkdownFlavor::Gfm);
        // An inert chip adds no entry to the list, so there is nothing for a tap to find.
        EXPECT_TRUE(links.empty()) << c.text;
        // A member keeps its name even when the link is for another system. Without a name the
        // label is the kind's prefix and the first eight characters of the id: "abcdefghijk" gives
        // "media:abcdefgh".
        EXPECT_EQ(chipLabels(doc).toStdString(), c.label) << c.text;
        EXPECT_EQ(chipToolTips(doc).toStdString(), c.why) << c.text;
    }
    // Closing punctuation after a bare link stays text.
    EXPECT_EQ(markdown("see tambrel:///members/m1.", MarkdownFlavor::Gfm).front().target,
              QStringLiteral("tambrel:///members/m1"));
    // The full stop is cut from the link before the chip is made, so it follows the label instead
    // of becoming part of the id.
    EXPECT_TRUE(doc.toPlainText().endsWith(QStringLiteral("Ada.")));
    // The active system's own PluralKit id is this system.
    EXPECT_EQ(markdown("tambrel://pkA/tags/t1", MarkdownFlavor::Gfm).size(), 1u);
}

TEST_F(RichTextDocumentTest, MarkdownPicturesKeepTheirAddressForTheView) {
    // The first picture has no alternative text, which markdownSource handles apart from the rest;
    // its address must come through like the second one's.
    markdown("![](asset:abc) ![x](https://e.com/p.png#200x100)", MarkdownFlavor::SimplyPlural);
    const auto found = pictures(doc);
    ASSERT_EQ(found.size(), 2u);
    // The address stays as written, with its own scheme, in the image name.
    EXPECT_EQ(found[0].name(), QStringLiteral("asset:abc"));
    // The size suffix is still in the name, so splitImageSize can take it apart later: 200 wide
    // and 100 high.
    EXPECT_EQ(found[1].name(), QStringLiteral("https://e.com/p.png#200x100"));
    for (const auto& f : found) {
        // The property is stored as an int, so the enum has to be cast to compare.
        EXPECT_EQ(f.intProperty(kPictureRulesProperty), static_cast<int>(PictureRules::Markdown));
    }
}

TEST_F(RichTextDocumentTest, MarkdownStyleSheet) {
    // One block of each styled kind, in a fixed order; the checks below step through them with
    // next(), so a new piece in this text shifts all that follow it.
    markdown("# One\n\n## Two\n\n> quoted\n\n```\ncode\n```\n\n*soft*", MarkdownFlavor::Gfm);
    const shell::ThemeLook& look = context.theme.look;
    QTextBlock b = doc.begin();
    EXPECT_EQ(b.begin().fragment().charFormat().foreground().color(),
              widgets::toQColor(look.textPrimary));
    b = b.next();
    // Stops here if the steps and the blocks have come apart, since the later checks would then
    // read the wrong block.
    ASSERT_EQ(b.text(), QStringLiteral("Two"));
    EXPECT_EQ(b.begin().fragment().charFormat().foreground().color(),
              widgets::toQColor(look.accent));
    b = b.next();
    // The depth is on the block, not on its text, and is 1 for a single ">".
    EXPECT_EQ(b.blockFormat().intProperty(kQuoteDepthProperty), 1);
    b = b.next();
    // The code has one line and so one block, which is why a single step reaches the last
    // paragraph.
    EXPECT_TRUE(b.blockFormat().boolProperty(kCodeBlockProperty));
    b = b.next();
    EXPECT_EQ(b.begin().fragment().charFormat().foreground().color(),
              widgets::toQColor(look.textSecondary));
}

TEST_F(RichTextDocumentTest, MfmTokensAndNodes) {
    // Each row gives the input and what the document then holds: its plain text, the underlined
    // and bold parts, and the chip labels. A scale of 0 on either axis removes the content
    // altogether, a function name that isn't known leaves its content as plain text, and a hashtag
    // gets zero-width spaces between its characters so that it can wrap anywhere.
    struct Case {
        const char* text;
        const char* plain;
        const char* underlined;
        const char* bold;
        const char* chips;
    } cases[] = {
        {"++hi++", "hi", "hi", "", ""},
        // The parser makes the bold first; the underline form works inside one text run only.
        {"++**hi**++", "++hi++", "", "hi", ""},
        {"[Ada](tambrel:///members/m1)", "\uFFFCAda", "", "", "Ada"},
        {":smile:", ":smile:", "", "", ""},
        {"$[scale.x=0 gone] kept", " kept", "", "", ""},
        {"$[scale.y=0 gone]", "", "", "", ""},
        {"$[unixtime word]", "", "", "", ""},
        {"$[font.serif plain]", "plain", "", "", ""},
        {"$[spin.speed=2s round]", "round", "", "", ""},
        {"$[nosuchfn text]", "text", "", "", ""},
        // The reading is drawn over the base, not in the text.
        {"$[ruby \u6F22\u5B57 kanji]", "\u6F22\u5B57", "", "", ""},
        {"`++x++`", "++x++", "", "", ""},
        {"#tag", "#\u200Bt\u200Ba\u200Bg", "", "", ""},
    };
    for (const auto& c : cases) {
        mfm(c.text);
        // The plain text includes invisible characters: U+FFFC for a chip's dot and U+200B for
        // break points.
        EXPECT_EQ(doc.toPlainText().toStdString(), c.plain) << c.text;
        EXPECT_EQ(underlined(doc).toStdString(), c.underlined) << c.text;
        EXPECT_EQ(bold(doc).toStdString(), c.bold) << c.text;
        EXPECT_EQ(chipLabels(doc).toStdString(), c.chips) << c.text;
    }
}

TEST_F(RichTextDocumentTest, MfmTapsAndMentions) {
    // One text with each kind of tap that isn't a chip. The mention's target is the user name
    // alone, without "@" and host.
    const auto links = mfm("@Ada@example.com https://e.com/a%20b [x](https://e.com/l) $[blur s]");
    // The blur entry has no target, because a tap on it concerns all blurred runs and not this
    // one.
    const std::vector<RichTextLink> expected = {
        {Kind::Mention, QStringLiteral("Ada")},
        {Kind::Link, QStringLiteral("https://e.com/a%20b")},
        {Kind::Link, QStringLiteral("https://e.com/l")},
        {Kind::BlurToggle, QString()},
    };
    EXPECT_EQ(links, expected);
    // URLs show decoded, breakable anywhere.
    EXPECT_TRUE(doc.toPlainText().contains(QStringLiteral("a\u200B \u200Bb")));
}

TEST_F(RichTextDocumentTest, MfmFunctionStyles) {
    // Looks at the first fragment of the first block, so the styled text must stand at the start
    // of the input.
    const auto foregroundOf = [&](const char* text) {
        mfm(text);
        return doc.begin().begin().fragment().charFormat().foreground().color();
    };
    const auto backgroundOf = [&](const char* text) {
        mfm(text);
        return doc.begin().begin().fragment().charFormat().background().color();
    };
    // Four digits are red, green, blue and alpha, each doubled: f is 0xFF, 0 is 0 and 8 is 0x88.
    EXPECT_EQ(foregroundOf("$[fg.color=f008 a]"), QColor(0xFF, 0, 0, 0x88));
    // Without a colour, "fg" and "bg" differ: "fg" takes the same fallback as a bad value, "bg"
    // takes pure red.
    EXPECT_EQ(foregroundOf("$[fg a]"), QColor(0xF4, 0x43, 0x36));
    // Five hex digits fit none of the accepted lengths of three, four and six.
    EXPECT_EQ(foregroundOf("$[fg.color=12345 a]"), QColor(0xF4, 0x43, 0x36));
    EXPECT_EQ(backgroundOf("$[bg a]"), QColor(0xFF, 0, 0));
    // "zz" isn't hex, so the fallback is used here, not the red of a missing value.
    EXPECT_EQ(backgroundOf("$[bg.color=zz a]"), QColor(0xF4, 0x43, 0x36));
    EXPECT_EQ(backgroundOf("$[bg.color=00f a]"), QColor(0, 0, 0xFF));

    // Rounded first because the size in the format is a whole number of pixels; the multiples
    // below are taken from the rounded value.
    const int base =
        static_cast<int>(std::lround(context.theme.text.style(shell::TextRole::BodyMedium).size));
    const auto sizeOf = [&](const char* text) {
        mfm(text);
        const QTextCharFormat f = doc.begin().begin().fragment().charFormat();
        return f.intProperty(QTextFormat::FontPixelSize);
    };
    // The three functions enlarge by 2, 4 and 6, not by the number in their names.
    EXPECT_EQ(sizeOf("$[x2 a]"), 2 * base);
    EXPECT_EQ(sizeOf("$[x3 a]"), 4 * base);
    EXPECT_EQ(sizeOf("$[x4 a]"), 6 * base);
    // x4 takes the surrounding default size, x2 its own span's.
    EXPECT_EQ(sizeOf("$[x2 $[x2 a]]"), 4 * base);
    // The result is 6 times the base and not 12: the inner x4 doesn't multiply the doubled size
    // around it, unlike the nested x2 above, where 2 times 2 gives 4.
    EXPECT_EQ(sizeOf("$[x2 $[x4 a]]"), 6 * base);

    // A border run carries its frame for the view to draw, in the accent shade by default.
    mfm("$[border.style=dashed,width=2 hi]");
    // Found by its text and not by position, since the border may put other fragments beside the
    // content.
    QVariantList shape;
    for (auto it = doc.begin().begin(); !it.atEnd(); ++it) {
        if (it.fragment().text().contains(QStringLiteral("hi"))) {
            shape = it.fragment().charFormat().property(kBorderProperty).toList();
        }
    }
    // Stops the test before at() is called on a list that is too short.
    ASSERT_EQ(shape.size(), 6);
    EXPECT_EQ(shape.at(1).toInt(), 2);  // dashed
    EXPECT_EQ(shape.at(2).toDouble(), 2.0);
    // The input names no colour, so this is the default.
    EXPECT_EQ(shape.at(3).toUInt(), accentShadeOf(context.theme.look));

    // A blurred run hides its text until the text's blur is toggled.
    mfm("$[blur secret]");
    // Alpha 0 hides the text but keeps its place in the layout.
    EXPECT_EQ(doc.begin().begin().fragment().charFormat().foreground().color().alpha(), 0);
    // The flag belongs to the context, so the text has to be built again to show the change.
    context.blurred = false;
    mfm("$[blur secret]");
    EXPECT_NE(doc.begin().begin().fragment().charFormat().foreground().color().alpha(), 0);
}

TEST_F(RichTextDocumentTest, MfmMovingFunctionsLeaveTheirTextToTheView) {
    mfm("$[rotate.deg=45 $[jelly.speed=2s in]] out $[tada big]");
    // What one fragment says about its motion. Each pair is the function's number in the text and
    // the motion it makes.
    struct Run {
        QString text;
        std::vector<std::pair<int, MfmMotion>> motions;
        // True when the document itself draws the text with alpha 0.
        bool hidden;
        QColor drawnIn;
    };
    std::vector<Run> runs;
    for (auto it = doc.begin().begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        runs.push_back({it.fragment().text(),
                        f.property(kMotionProperty).value<MfmMotionStack>().motions,
                        f.foreground().color().alpha() == 0,
                        f.property(kMotionColorProperty).value<QColor>()});
    }
    // The three runs are "in", " out " and "big". The count is asserted because the checks below
    // use fixed indexes.
    ASSERT_EQ(runs.size(), 3u);
    // Outermost first, each function with its own number.
    EXPECT_EQ(runs[0].text, QStringLiteral("in"));
    // A fragment without the property would give an empty stack here, and the indexes below would
    // be out of range.
    ASSERT_EQ(runs[0].motions.size(), 2u);
    EXPECT_EQ(runs[0].motions[0].second.kind, MfmMotionKind::Rotate);
    EXPECT_EQ(runs[0].motions[0].second.x, 45);
    EXPECT_EQ(runs[0].motions[1].second.kind, MfmMotionKind::Jelly);
    EXPECT_EQ(runs[0].motions[1].second.speed, 2);
    // The numbers tell two functions apart even where their motions are equal, so the view can
    // group the fragments of one function.
    EXPECT_NE(runs[0].motions[0].first, runs[0].motions[1].first);
    EXPECT_TRUE(runs[0].hidden);
    // The ink the text would have had without the motion moves to this property, since the
    // foreground is now transparent.
    EXPECT_EQ(runs[0].drawnIn, widgets::toQColor(context.theme.look.textPrimary));
    // Text outside keeps its own ink.
    EXPECT_TRUE(runs[1].motions.empty());
    EXPECT_FALSE(runs[1].hidden);
    // Tada also enlarges by half.
    EXPECT_EQ(runs[2].motions.size(), 1u);
    // The first fragment is "in", which is turned but not enlarged, so its size serves as the
    // base: 14 pixels would give 21.
    EXPECT_EQ(
        doc.begin().begin().fragment().charFormat().intProperty(QTextFormat::FontPixelSize) * 3 / 2,
        [&] {
            QTextCursor c(&doc);
            // A cursor's character format is that of the character before it, so it must stand
            // after the "b" and not in front of it.
            c.setPosition(doc.toPlainText().indexOf(QStringLiteral("big")) + 1);
            return c.charFormat().intProperty(QTextFormat::FontPixelSize);
        }());

    // Blurred text inside a moving function is the blur's to draw.
    mfm("$[spin $[blur hush]]");
    // Both functions would hide the text and keep its ink in a property of their own. Only the
    // blur's property may be set, or the text would be drawn twice.
    const QTextCharFormat f = doc.begin().begin().fragment().charFormat();
    EXPECT_TRUE(f.hasProperty(kBlurColorProperty));
    EXPECT_FALSE(f.hasProperty(kMotionColorProperty));
}

TEST_F(RichTextDocumentTest, MfmRubyCarriesItsReadingOnItsBase) {
    // The rows follow how the content is split into children. A single text child is split at its
    // spaces, and the second word is the reading, so "ji" is dropped in the first row. With
    // several children the last one is the reading whole, and a single child that isn't text has
    // none.
    struct Case {
        const char* text;
        const char* base;     // the text carrying the reading
        const char* reading;  // empty: no reading to draw
    } cases[] = {
        {"$[ruby \u6F22\u5B57 kan ji]", "\u6F22\u5B57", "kan"},
        {"$[ruby \u6F22\u5B57]", "\u6F22\u5B57", ""},
        {"a $[ruby **\u6F22\u5B57** kanji ] b", "\u6F22\u5B57", "kanji"},
        // Only the last child is the reading, all of it.
        {"$[ruby **\u6F22**\u5B57 kan ji]", "\u6F22", "\u5B57 kan ji"},
        {"$[ruby $[x2 big] tiny]", "big", "tiny"},
        {"$[ruby **bold**]", "", ""},
    };
    for (const auto& c : cases) {
        mfm(c.text);
        QString base;
        QString reading;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QVariantList ruby =
                    it.fragment().charFormat().property(kRubyProperty).toList();
                // A fragment without the property gives an empty list and is skipped.
                if (ruby.size() != 2) continue;
                // The base can be spread over several fragments, so its text is added up, while
                // the reading is the same for the whole ruby and is simply set.
                base += it.fragment().text();
                reading = ruby.at(1).toString();
            }
        }
        EXPECT_EQ(base.toStdString(), c.base) << c.text;
        EXPECT_EQ(reading.toStdString(), c.reading) << c.text;
        // A reading gets room above its paragraph.
        EXPECT_EQ(doc.documentLayout()->blockBoundingRect(doc.begin()).top() > doc.documentMargin(),
                  *c.reading != 0)
            << c.text;
    }
    // A reading wider than its base spaces the base out to its width.
    mfm("$[ruby \u6F22 kanjikanji]");
    const QTextCharFormat f = doc.begin().begin().fragment().charFormat();
    // One base character is narrower than ten letters at half size, so the builder has to spread
    // it.
    EXPECT_GT(f.fontLetterSpacing(), 0);
}

TEST_F(RichTextDocumentTest, MfmSearchIsOneBoxAndChipDotsAreDrawn) {
    mfm("find: cats search");
    // The whole box is one object character in the text; what it shows is kept in that character's
    // format.
    ASSERT_EQ(doc.toPlainText(), QString(QChar::ObjectReplacementCharacter));
    const QTextCharFormat box = doc.begin().begin().fragment().charFormat();
    EXPECT_EQ(box.objectType(), kSearchBoxObject);
    // The query is all that stands before the closing search word, so the colon and "find" belong
    // to it.
    EXPECT_EQ(box.stringProperty(kSearchQueryProperty), QStringLiteral("find: cats"));
    // The box is no link, so it takes no place in the list of links.
    EXPECT_FALSE(box.isAnchor());
    const SearchBoxGeometry g = searchBoxGeometry(box.font(), QStringLiteral("find: cats"));
    // Laid out at its drawn size: the document knows how to draw it.
    EXPECT_GE(doc.idealWidth(), g.size().width());

    // The dot of a member's chip in the member's colour, the label after it.
    std::vector<graph::Member> coloured = *context.members;
    coloured[0].hasColor = true;
    coloured[0].color = 0xFF00AA00u;
    context.members = std::make_shared<const std::vector<graph::Member>>(std::move(coloured));
    mfm("[Ada](tambrel:///members/m1)");
    const QTextCharFormat dot = doc.begin().begin().fragment().charFormat();
    EXPECT_EQ(dot.objectType(), kChipDotObject);
    // The member's colour is packed as ARGB: 0xFF00AA00 is opaque, with 0xAA of green only.
    EXPECT_EQ(dot.property(kObjectColorProperty).value<QColor>(), QColor(0, 0xAA, 0));
    // The dot can be tapped like the label beside it.
    EXPECT_TRUE(dot.isAnchor());
    RichTextObjects objects(nullptr);
    // The gap to the label is part of the dot object's width but not of its height.
    EXPECT_EQ(objects.intrinsicSize(&doc, 0, dot),
              QSizeF(kChipDotSize + kChipDotGap, kChipDotSize));
}

TEST(SearchBoxGeometry, FieldHoldsTheQueryThenTheButton) {
    // A fixed pixel size keeps the comparisons free of the platform's default font size.
    QFont font;
    font.setPixelSize(14);
    const SearchBoxGeometry g = searchBoxGeometry(font, QStringLiteral("a long query"));
    const SearchBoxGeometry shortOne = searchBoxGeometry(font, QStringLiteral("q"));
    const SearchBoxGeometry empty = searchBoxGeometry(font, QString());
    EXPECT_TRUE(g.field.contains(g.queryText));
    EXPECT_TRUE(g.button.contains(g.buttonText));
    EXPECT_GT(g.button.left(), g.field.right());
    EXPECT_EQ(g.field.height(), g.button.height());
    // Only the field grows with the query; the button depends on its own text.
    EXPECT_GT(g.field.width(), shortOne.field.width());
    EXPECT_EQ(g.button.size(), shortOne.button.size());
    // An empty query still shows a field to type in.
    EXPECT_GT(empty.queryText.width(), 0);
    // The box starts at its own origin, so the button's right edge is the full width.
    EXPECT_EQ(g.size(), QSizeF(g.button.right(), g.field.height()));
}

TEST_F(RichTextDocumentTest, MfmCentreInsideAQuoteKeepsTheQuote) {
    mfm("> <center>mid</center>\nafter");
    // For each block: its text, its quote depth and whether it is centred.
    std::vector<std::tuple<QString, int, bool>> blocks;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        blocks.emplace_back(b.text(), b.blockFormat().intProperty(kQuoteDepthProperty),
                            b.blockFormat().alignment().testFlag(Qt::AlignHCenter));
    }
    ASSERT_GE(blocks.size(), 2u);
    // Searched by text, since the number of blocks around the centred one isn't fixed here.
    const auto mid = std::find_if(blocks.begin(), blocks.end(),
                                  [](const auto& t) { return std::get<0>(t) == "mid"; });
    // The iterator is used below, so the test must stop if the block wasn't found.
    ASSERT_NE(mid, blocks.end());
    EXPECT_EQ(std::get<1>(*mid), 1);
    EXPECT_TRUE(std::get<2>(*mid));
    EXPECT_EQ(std::get<0>(blocks.back()), QStringLiteral("after"));
    // Neither the depth nor the alignment may carry over into the text after the quote.
    EXPECT_EQ(std::get<1>(blocks.back()), 0);
    EXPECT_FALSE(std::get<2>(blocks.back()));
}

TEST_F(RichTextDocumentTest, AnyTextBuildsInEveryFlavour) {
    // Half-open or empty constructs: an unclosed function, link, picture or tag, a card link
    // without a body, a table without rows, a lone escape. "\xF0\x9F" is a cut-off UTF-8 sequence,
    // which Qt decodes to replacement characters.
    const char* texts[] = {"",         "$[",         "$[x2",    "**",         "[a](",
                           "<",        "\xF0\x9F",   "> > > >", "|a|\n|-|\n", "![",
                           "tambrel:", "tambrel://", "++",      "____",       "\\"};
    for (const char* t : texts) {
        // The same document is built over and over, so each text also meets what the one before
        // left behind.
        for (MarkdownFlavor flavor : kMarkdownFlavors) markdown(t, flavor);
        mfm(t);
    }
    // There is nothing to compare: the test passes when all the builds return without a crash or
    // an exception.
    SUCCEED();
}

}  // namespace
}  // namespace tambrel::richtext::ui
