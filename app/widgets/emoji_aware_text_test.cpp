/*
 * Checks how a label divides text with emoji into runs, which runs carry the shadow, and how a
 * line too long for its width is cut. The tests ask the label for runs or lines at a given width
 * and compare texts, flags and origins. The first test also renders labels into images, so that
 * the flags are held against the painted pixels.
 */
#include "widgets/emoji_aware_text.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

namespace tambrel::widgets {
namespace {

// The image has a fixed size and starts transparent, so two results can be compared pixel by
// pixel. Passing DrawChildren alone leaves out the widget's window background, which would
// otherwise count as ink.
QImage rendered(const QString& text, bool outline) {
    EmojiAwareText label(text, {.size = 20, .color = Qt::white, .outline = outline, .maxLines = 1});
    label.resize(200, 40);
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool anyInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return true;
    return false;
}

TEST(EmojiAwareTextTest, EmojiRunsNeverTakeTheShadow) {
    EmojiAwareText label(QStringLiteral("Ada \U0001F600!"),
                         {.color = Qt::white, .outline = true, .maxLines = 1});
    const auto runs = label.runsAt(400);
    // An ASSERT, since the lines below index three runs: "Ada ", the emoji and "!".
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, QStringLiteral("Ada "));
    EXPECT_TRUE(runs[0].shadowed);
    EXPECT_EQ(runs[1].text, QStringLiteral("\U0001F600"));
    EXPECT_TRUE(runs[1].isEmoji);
    EXPECT_FALSE(runs[1].shadowed);
    EXPECT_FALSE(runs[2].isEmoji);
    EXPECT_TRUE(runs[2].shadowed);
    // The runs stand side by side on one baseline.
    EXPECT_LT(runs[0].origin.x(), runs[1].origin.x());
    EXPECT_LT(runs[1].origin.x(), runs[2].origin.x());
    EXPECT_EQ(runs[0].origin.y(), runs[2].origin.y());

    // What is painted agrees: an emoji-only name looks the same with and without the shadow,
    // while a letter's shadow changes the picture.
    const QImage emojiShadowed = rendered(QStringLiteral("\U0001F600"), true);
    // Two blank images would also be equal, so the comparison below means something only once the
    // emoji has left ink.
    ASSERT_TRUE(anyInk(emojiShadowed));
    EXPECT_EQ(emojiShadowed, rendered(QStringLiteral("\U0001F600"), false));
    EXPECT_NE(rendered(QStringLiteral("A"), true), rendered(QStringLiteral("A"), false));
}

TEST(EmojiAwareTextTest, PlainTextIsOneRunWithoutLetterSpacing) {
    EmojiAwareText label(QStringLiteral("Ada Lovelace"), {.outline = true, .maxLines = 2});
    QFont spaced = label.font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    label.setFont(spaced);
    EXPECT_EQ(label.textFont().letterSpacing(), 0);
    const auto runs = label.runsAt(400);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, QStringLiteral("Ada Lovelace"));
    EXPECT_TRUE(runs[0].shadowed);
    // Empty text gives no runs at all, not one empty run.
    EXPECT_TRUE(EmojiAwareText(QString(), {}).runsAt(400).empty());
}

TEST(EmojiAwareTextTest, ElidesTheLastLineAcrossEmoji) {
    EmojiAwareText label(
        QStringLiteral("\U0001F600 a rather long name that cannot fit on one line"),
        {.size = 12, .maxLines = 1});
    const QStringList lines = label.linesAt(80);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
    const auto runs = label.runsAt(80);
    // At least the emoji and one run of the shortened text after it.
    ASSERT_GE(runs.size(), 2u);
    EXPECT_TRUE(runs[0].isEmoji);
}

}  // namespace
}  // namespace tambrel::widgets
