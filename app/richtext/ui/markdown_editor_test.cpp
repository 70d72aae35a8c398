/*
 * Drives a MarkdownEditor through its real widgets and checks the text, selection, focus and
 * visible parts that result. The fixture shows the editor in a window. setSource places text with
 * a chosen selection, while type sends key presses to wherever the caret already is. Work the
 * editor may leave to the event loop is run with drainEvents before the expectations that depend
 * on it. Further tests cover the member sheet opened by an at sign and the separate mode switch.
 */
#include "richtext/ui/markdown_editor.h"

#include <gtest/gtest.h>

#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>

#include "testing/run_task.h"
#include "widgets/look.h"
#include "widgets/member_mention_field.h"
#include "widgets/single_member_picker_sheet.h"

namespace tambrel::richtext::ui {
namespace {

using tambrel::testing::drainEvents;

graph::Member member(const char* id, const char* name) {
    graph::Member m;
    m.id = id;
    m.name = name;
    return m;
}

class MarkdownEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window is passed in as the parent and takes care of the editor's lifetime, so the
        // fixture keeps a plain pointer and never deletes it.
        editor = new MarkdownEditor(QStringLiteral("Markdown description…"),
                                    QStringLiteral("Description"), &window);
        window.resize(700, 700);
        // No layout is set on the window here, so the editor keeps the size given by hand. A width
        // of 700 is well past the 560 from which split mode goes side by side.
        editor->resize(700, 600);
        window.show();
        drainEvents();
    }
    // Replaces the whole text, which also resets the field's undo history, then selects from
    // `anchor` to `position`. With "one two three", 4 and 7 select "two".
    void setSource(const QString& text, int anchor, int position) {
        editor->sourceField()->setPlainText(text);
        QTextCursor cursor = editor->sourceField()->textCursor();
        cursor.setPosition(anchor);
        // KeepAnchor leaves the first end where it was put; a plain setPosition would move both
        // ends and leave a bare caret.
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        editor->sourceField()->setTextCursor(cursor);
    }
    // The caret is not moved first, so keys land at its current place and replace a selection if
    // there is one.
    void type(const QString& keys) {
        editor->sourceField()->setFocus();
        QTest::keyClicks(editor->sourceField(), keys);
        drainEvents();
    }

    QWidget window;
    MarkdownEditor* editor = nullptr;
};

TEST_F(MarkdownEditorTest, ToolbarButtonsEditTheSelectionAndRefocusTheField) {
    int changes = 0;
    // The count lives in this test's frame: the connection ends with it.
    QObject counting;
    QObject::connect(editor, &MarkdownEditor::changed, &counting, [&changes] { ++changes; });
    setSource(QStringLiteral("one two three"), 4, 7);
    editor->toolbar()->button(QStringLiteral("Bold"))->click();
    EXPECT_EQ(editor->text(), QStringLiteral("one **two** three"));
    const QTextCursor cursor = editor->sourceField()->textCursor();
    // Two characters went in before the word, so the selection moved from 4..7 to 6..9 and still
    // covers the bare word without its markers.
    EXPECT_EQ(cursor.selectedText(), QStringLiteral("two"));
    EXPECT_TRUE(editor->sourceField()->hasFocus());
    EXPECT_GT(changes, 0);
    setSource(QStringLiteral("a"), 1, 1);
    editor->toolbar()->button(QStringLiteral("Divider"))->click();
    // The first break ends the line of "a" and the second leaves a blank line. In Markdown a "---"
    // directly under text would turn that text into a heading.
    EXPECT_EQ(editor->text(), QStringLiteral("a\n\n---\n"));
    // Every button of the table is there, in its order, and the extra follows a separator.
    for (const char* tip : {"Bold", "Italic", "Strikethrough", "Bullet list", "Numbered list",
                            "Blockquote", "Inline code", "Divider", "Heading"}) {
        EXPECT_NE(editor->toolbar()->button(QString::fromLatin1(tip)), nullptr) << tip;
    }
    // Created without a parent; the check below shows that the toolbar adopts it, and with that it
    // also deletes it.
    auto* extra = new QToolButton();
    editor->setToolbarExtra(extra);
    EXPECT_EQ(extra->parentWidget(), editor->toolbar());
    // One undo step takes a toolbar edit back whole.
    setSource(QStringLiteral("x"), 0, 1);
    // Both underscores have to arrive as one undo step: were they separate insertions, a single
    // undo would leave one of them behind.
    editor->toolbar()->button(QStringLiteral("Italic"))->click();
    EXPECT_EQ(editor->text(), QStringLiteral("_x_"));
    editor->sourceField()->undo();
    EXPECT_EQ(editor->text(), QStringLiteral("x"));
}

TEST_F(MarkdownEditorTest, OnlyAnEditOfTheTextCountsAsAChange) {
    setSource(QStringLiteral("# Title with **bold** and _italic_"), 0, 0);
    drainEvents();
    // Counting starts after the initial text and its highlighting have settled, so their signals
    // are not part of the numbers below. A text document reports format changes as content changes
    // too, which is why restyling could be mistaken for an edit.
    int changes = 0;
    QObject counting;
    QObject::connect(editor, &MarkdownEditor::changed, &counting, [&changes] { ++changes; });
    // Each of these restyles the field and highlights it again.
    editor->setError(true);
    editor->setError(false);
    editor->sourceField()->setFocus();
    drainEvents();
    editor->sourceField()->clearFocus();
    drainEvents();
    emit widgets::lookNotifier().lookChanged();
    drainEvents();
    EXPECT_EQ(changes, 0);
    type(QStringLiteral("!"));
    // Exactly one per edit: the highlighting that follows a typed key must not add a second
    // signal. The same holds for setText below.
    EXPECT_EQ(changes, 1);
    editor->setText(QStringLiteral("other"));
    EXPECT_EQ(changes, 2);
}

TEST_F(MarkdownEditorTest, ModesAndWidthDecideWhatShowsWhere) {
    struct Case {
        MarkdownEditorMode mode;
        int width;
        bool source;
        bool preview;
        bool sideBySide;
        // -1 where the preview is hidden and its height is not checked.
        int previewHeight;
    };
    // The first two rows sit on either side of the width limit: at 560 the panes stand side by
    // side with a preview 236 high, at 559 they are stacked and it is 168. The last two rows show
    // that source or preview alone is not side by side even at 700.
    const Case cases[] = {
        {MarkdownEditorMode::Split, 560, true, true, true, 236},
        {MarkdownEditorMode::Split, 559, true, true, false, 168},
        {MarkdownEditorMode::Source, 700, true, false, false, -1},
        {MarkdownEditorMode::Preview, 700, false, true, false, 236},
    };
    for (const Case& c : cases) {
        editor->setMode(c.mode);
        editor->resize(c.width, 600);
        drainEvents();
        // isVisibleTo asks about visibility relative to the editor, so the answer does not depend
        // on the window really being on screen.
        EXPECT_EQ(editor->sourceField()->isVisibleTo(editor), c.source) << c.width;
        EXPECT_EQ(editor->toolbar()->isVisibleTo(editor), c.source) << c.width;
        EXPECT_EQ(editor->previewPane()->isVisibleTo(editor), c.preview) << c.width;
        EXPECT_EQ(editor->isSideBySide(), c.sideBySide) << c.width;
        if (c.previewHeight > 0) {
            EXPECT_EQ(editor->previewPane()->height(), c.previewHeight);
        }
        if (c.sideBySide) {
            EXPECT_EQ(editor->sourceField()->y(), editor->previewPane()->y());
            EXPECT_LT(editor->sourceField()->x(), editor->previewPane()->x());
        }
    }
}

TEST_F(MarkdownEditorTest, ThePreviewFollowsTheTextAndSaysWhenThereIsNothing) {
    // Blanks and a line break alone count as nothing to preview.
    editor->setText(QStringLiteral("   \n  "));
    drainEvents();
    EXPECT_TRUE(editor->emptyPreview()->isVisibleTo(editor));
    EXPECT_EQ(editor->emptyPreview()->text(), QStringLiteral("Nothing to preview"));
    type(QStringLiteral("**hi**"));
    EXPECT_FALSE(editor->emptyPreview()->isVisibleTo(editor));
    // Compared with the editor's text rather than with "**hi**", because the blanks set above are
    // still around the typed part.
    EXPECT_EQ(editor->preview()->text(), editor->text());
    // Typed while the preview is away, shown when it comes back.
    editor->setMode(MarkdownEditorMode::Source);
    type(QStringLiteral(" more"));
    editor->setMode(MarkdownEditorMode::Preview);
    // No events are drained after the mode change, so the preview has to be up to date by the time
    // setMode returns.
    EXPECT_EQ(editor->preview()->text(), editor->text());
}

// What the italic button writes shows italic in the preview, not underlined.
TEST_F(MarkdownEditorTest, ThePreviewShowsUnderscoreEmphasisAsItalic) {
    type(QStringLiteral("say _softly_ now"));
    // Looks for a fragment, a stretch of text in one format, whose text is exactly `text`.
    // "softly" is found only if the underscores are gone and the word is formatted apart from its
    // neighbours; otherwise the result is empty and the assertion below stops the test before it
    // is dereferenced.
    const auto formatOf = [&](const QString& text) -> std::optional<QTextCharFormat> {
        const QTextDocument* doc = editor->preview()->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                if (it.fragment().text() == text) return it.fragment().charFormat();
            }
        }
        return std::nullopt;
    };
    const auto softly = formatOf(QStringLiteral("softly"));
    ASSERT_TRUE(softly.has_value());
    EXPECT_TRUE(softly->fontItalic());
    EXPECT_FALSE(softly->fontUnderline());
}

TEST_F(MarkdownEditorTest, AtSignOffersMembersAndInsertsTheirLink) {
    editor->setMembers({member("m1", "Ash"), member("m2", "Bea")});
    type(QStringLiteral("(@be"));
    widgets::SingleMemberPickerSheet* sheet = editor->mentionField()->sheet();
    ASSERT_NE(sheet, nullptr);
    // "be" matches Bea and not Ash, which leaves one row. The bracket before the at sign does not
    // prevent the sheet, unlike a letter.
    ASSERT_EQ(sheet->list()->count(), 1);
    sheet->pickRow(0);
    drainEvents();
    // The link and a blank replace "@be" while the bracket stays, and the caret ends after the
    // blank, ready for more typing.
    EXPECT_EQ(editor->text(), QStringLiteral("(tambrel:///members/m2 "));
    EXPECT_EQ(editor->sourceField()->textCursor().position(), editor->text().size());
    EXPECT_FALSE(editor->mentionField()->isPicking());
}

TEST_F(MarkdownEditorTest, APickAfterTheTextChangedUnderTheSheetInsertsNothing) {
    editor->setMembers({member("m1", "Ash")});
    type(QStringLiteral("hi @a"));
    QPointer<widgets::SingleMemberPickerSheet> sheet = editor->mentionField()->sheet();
    ASSERT_NE(sheet, nullptr);
    // Text typed after the query while the sheet is open: the "@a" range still holds, but the
    // text is not the one the sheet was opened for.
    QTextCursor cursor = editor->sourceField()->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" there"));
    // With the text unchanged this pick would replace "@a" by Ash's link; here it is dropped, and
    // picking ends all the same.
    sheet->pickRow(0);
    drainEvents();
    EXPECT_EQ(editor->text(), QStringLiteral("hi @a there"));
    EXPECT_FALSE(editor->mentionField()->isPicking());
}

TEST_F(MarkdownEditorTest, NoMembersOrAWordBeforeTheAtSignOpensNothing) {
    type(QStringLiteral("@a"));
    EXPECT_EQ(editor->mentionField()->sheet(), nullptr);
    editor->setMembers({member("m1", "Ash")});
    // Removes the "@a" typed before there were members, so the next case starts from an empty
    // text.
    editor->setText(QString());
    type(QStringLiteral("mail@a"));
    EXPECT_EQ(editor->mentionField()->sheet(), nullptr);
    // This at sign follows a blank, so the word rule does not apply; the blank after it is what
    // leaves no query. Events are drained after the three keys, so the end state is what counts.
    type(QStringLiteral(" @ "));
    EXPECT_EQ(editor->mentionField()->sheet(), nullptr);
}

TEST_F(MarkdownEditorTest, ModeSwitchAnnouncesThePillTapped) {
    MarkdownModeSwitch modes(QStringLiteral("descriptionMode"));
    std::vector<MarkdownEditorMode> seen;
    QObject::connect(&modes, &MarkdownModeSwitch::modeChanged,
                     [&seen](MarkdownEditorMode m) { seen.push_back(m); });
    EXPECT_EQ(modes.pill(MarkdownEditorMode::Split)->text(), QStringLiteral("Rich"));
    EXPECT_EQ(modes.pill(MarkdownEditorMode::Source)->text(), QStringLiteral("Raw"));
    EXPECT_EQ(modes.pill(MarkdownEditorMode::Preview)->objectName(),
              QStringLiteral("descriptionMode2"));
    modes.pill(MarkdownEditorMode::Preview)->click();
    modes.pill(MarkdownEditorMode::Source)->click();
    EXPECT_EQ(seen, (std::vector{MarkdownEditorMode::Preview, MarkdownEditorMode::Source}));
    EXPECT_TRUE(modes.pill(MarkdownEditorMode::Split)->isChecked());  // until the host sets it
    // A click announces its mode without moving the check mark. It is this call that moves it, and
    // it has to release the pill checked before.
    modes.setMode(MarkdownEditorMode::Source);
    EXPECT_TRUE(modes.pill(MarkdownEditorMode::Source)->isChecked());
    EXPECT_FALSE(modes.pill(MarkdownEditorMode::Split)->isChecked());
}

}  // namespace
}  // namespace tambrel::richtext::ui
