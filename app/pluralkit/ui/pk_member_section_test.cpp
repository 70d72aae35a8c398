/*
 * Checks the member editor's PluralKit pieces by building each widget without showing its window,
 * driving it with clicks and keys, and then reading both the caller's values and the widgets.
 * Plain local variables play the owner's part: they are declared before the widget that points to
 * them, so they outlive it. Counters in the callbacks show how often a change or an answer was
 * reported. Controls are found by object name or accessible name, so renaming one in the widgets
 * breaks these tests. The system profile's conflict card is covered here as well, next to the
 * member's.
 */
#include "pluralkit/ui/pk_member_section.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/text.h"
#include "pluralkit/ui/pk_system_privacy_panel.h"
#include "testing/run_task.h"
#include "widgets/switch_toggle.h"

namespace tambrel::pluralkit::ui {
namespace {

using members::ProxyTagRow;
using tambrel::testing::drainEvents;

// One row of the heading table; `name` is printed when an expectation fails, to tell which row it
// was.
struct HeadingCase {
    const char* name;
    bool isTemplate;
    const char* id;
    bool frontOnly;
    const char* title;
    const char* badge;
    const char* subtitle;
};

TEST(PkMemberSectionHeading, FollowsTheTemplateTheIdAndTheFrontOnlyLink) {
    // The rows mix inputs that compete: the template has an id and a front-only link that must
    // both be ignored, the linked id is padded with spaces that must go, and the blank id carries
    // a front-only flag that must not show.
    const HeadingCase cases[] = {
        {"template, even with an id", true, "abcde", true, "Template defaults", "LOCAL ONLY", ""},
        {"linked", false, "abcde", false, "PluralKit", "LINKED", "abcde"},
        {"linked, front only", false, " abcde ", true, "PluralKit", "LINKED",
         "abcde · fronting only"},
        {"blank id", false, "  ", true, "PluralKit", "NOT LINKED",
         "No PluralKit member linked yet."},
    };
    for (const HeadingCase& c : cases) {
        const PkMemberSectionHeading h = pkMemberSectionHeading(c.isTemplate, c.id, c.frontOnly);
        EXPECT_EQ(h.title, QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(h.badge, QString::fromUtf8(c.badge)) << c.name;
        // Decoded as UTF-8 because the middle dot is not ASCII. The template's default QString
        // compares equal to the empty expected text.
        EXPECT_EQ(h.subtitle, QString::fromUtf8(c.subtitle)) << c.name;
    }
}

TEST(PkShortenedCopyNote, NamesTheShortenedFieldsAsPeopleSayThem) {
    EXPECT_EQ(pkShortenedCopyText({"displayName"}),
              QStringLiteral("PluralKit only has a shortened copy of: display name. Tambrel "
                             "keeps the full version."));
    // The fields go in as name, pronouns, desc and come out sorted by key. "desc" has no spoken
    // name and appears unchanged.
    EXPECT_EQ(pkShortenedCopyText({"name", "pronouns", "desc"}),
              QStringLiteral("PluralKit only has a shortened copy of: desc, name, pronouns. "
                             "Tambrel keeps the full version."));
    const PkShortenedCopyNote note({"displayName", "name"});
    // "displayName" sorts before "name", so the longer name is listed first.
    EXPECT_TRUE(note.text()->text().contains(QStringLiteral("display name, name.")));
}

// Collects the spoken names of one kind of field, row by row, which reveals how the rows are
// numbered at the moment.
QStringList accessibleNames(const ProxyTagsEditor& editor, const QString& objectName) {
    QStringList names;
    for (const QWidget* row : editor.findChildren<QWidget*>(QStringLiteral("proxyTagRow"))) {
        if (row->isHidden()) continue;  // a removed row waits for its deletion
        for (const QLineEdit* field : row->findChildren<QLineEdit*>(objectName)) {
            names << field->accessibleName();
        }
    }
    return names;
}

TEST(ProxyTagsEditor, RemovingARowKeepsTheOthersAndNumbersThemAgain) {
    std::vector<ProxyTagRow> rows = {{"a:", ""}, {"b:", ""}, {"", "-c"}};
    int edits = 0;
    ProxyTagsEditor editor(&rows, QStringLiteral("none"), true, [&edits] { ++edits; });
    // isHidden() reads the label's own flag. isVisible() would be false here in any case, since
    // the editor is never shown.
    EXPECT_TRUE(editor.emptyText()->isHidden());
    EXPECT_EQ(
        accessibleNames(editor, QStringLiteral("proxyTagSuffix")),
        (QStringList{QStringLiteral("Proxy tag 1 suffix"), QStringLiteral("Proxy tag 2 suffix"),
                     QStringLiteral("Proxy tag 3 suffix")}));
    auto removes = editor.findChildren<QToolButton*>(QStringLiteral("removeProxyTag"));
    ASSERT_EQ(removes.size(), 3);
    EXPECT_EQ(removes[1]->toolTip(), QStringLiteral("Remove proxy tag"));
    // Removes the middle row, the case where a later row has to move to a new index.
    removes[1]->click();
    EXPECT_EQ(rows, (std::vector<ProxyTagRow>{{"a:", ""}, {"", "-c"}}));
    EXPECT_EQ(
        accessibleNames(editor, QStringLiteral("proxyTagPrefix")),
        (QStringList{QStringLiteral("Proxy tag 1 prefix"), QStringLiteral("Proxy tag 2 prefix")}));
    // The search below does not skip hidden rows, and an old row also carries the name "Proxy tag
    // 2 suffix", so the old widgets must be deleted first.
    drainEvents();  // the removed row is gone
    // An edit of the second row's suffix reaches the second row, not a stale index.
    QLineEdit* suffix = nullptr;
    for (QLineEdit* f : editor.findChildren<QLineEdit*>(QStringLiteral("proxyTagSuffix"))) {
        if (f->accessibleName() == QStringLiteral("Proxy tag 2 suffix")) suffix = f;
    }
    ASSERT_NE(suffix, nullptr);
    // The cursor starts at the end of the field's text, so the key turns "-c" into "-c!".
    QTest::keyClicks(suffix, QStringLiteral("!"));
    EXPECT_EQ(rows[1].suffix, "-c!");
    // One removal and one typed key make two reports.
    EXPECT_EQ(edits, 2);
    editor.addButton()->click();
    EXPECT_EQ(rows.size(), 3u);
    // The new row is appended at the end with both its parts at their defaults.
    EXPECT_EQ(rows.back(), ProxyTagRow{});
}

TEST(ProxyTagsEditor, AReadOnlyEditorChangesNothingAndShowsItsNote) {
    std::vector<ProxyTagRow> rows = {{"a:", ""}};
    // The null callback is allowed, as the editor tests it before each call.
    ProxyTagsEditor editor(&rows, QStringLiteral("none"), false, nullptr, nullptr,
                           QStringLiteral("Read from the bot."));
    EXPECT_FALSE(editor.addButton()->isEnabled());
    for (const QWidget* w : editor.findChildren<QLineEdit*>()) EXPECT_FALSE(w->isEnabled());
    for (QToolButton* remove :
         editor.findChildren<QToolButton*>(QStringLiteral("removeProxyTag"))) {
        EXPECT_FALSE(remove->isEnabled());
        // click() does nothing on a disabled button, so neither this nor the add button below may
        // change the rows.
        remove->click();
    }
    editor.addButton()->click();
    EXPECT_EQ(rows, (std::vector<ProxyTagRow>{{"a:", ""}}));
    auto* note = editor.findChild<QLabel*>(QStringLiteral("proxyTagsNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Read from the bot."));
    std::vector<ProxyTagRow> none;
    // The opposite case: no rows shows the empty text, and no note means that no note label
    // exists.
    const ProxyTagsEditor empty(&none, QStringLiteral("No proxy tags."), true, nullptr);
    EXPECT_FALSE(empty.emptyText()->isHidden());
    EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("proxyTagsNote")), nullptr);
}

// Plays the member editor's pending values. The panel receives pointers to these fields; an unset
// `autoproxy` stands for "Inherit".
struct Pending {
    std::string webhook;
    std::vector<ProxyTagRow> tags;
    bool keepProxy = false;
    bool tts = false;
    std::optional<bool> autoproxy;
};

TEST(PkMemberAdvancedPanel, AutoproxySegmentsShowAndSetTheThreeValues) {
    // Each value is paired with the index of its segment; the same table gives both the starting
    // values and the clicks.
    const std::pair<std::optional<bool>, int> cases[] = {{std::nullopt, 0}, {true, 1}, {false, 2}};
    for (const auto& [value, segment] : cases) {
        Pending p;
        p.autoproxy = value;
        int changes = 0;
        PkMemberAdvancedPanel panel({&p.webhook, &p.tags, &p.keepProxy, &p.tts, &p.autoproxy},
                                    nullptr, [&changes] { ++changes; });
        EXPECT_TRUE(panel.autoproxySegment(segment)->isChecked()) << segment;
        // Every segment writes its own value, whatever was stored.
        for (const auto& [chosen, index] : cases) {
            panel.autoproxySegment(index)->click();
            EXPECT_EQ(p.autoproxy, chosen) << index;
        }
        // One of the three clicks may land on the segment that is already checked, and it is
        // reported like the others.
        EXPECT_EQ(changes, 3);
    }
}

TEST(PkMemberAdvancedPanel, WritesItsValuesAndShowsThemAgainAfterATake) {
    Pending p;
    p.webhook = "https://example.org/a.png";
    int changes = 0;
    // The label has no parent when it is passed in; the panel takes it over and deletes it, so the
    // test does not.
    PkMemberAdvancedPanel panel({&p.webhook, &p.tags, &p.keepProxy, &p.tts, &p.autoproxy},
                                new QLabel(QStringLiteral("birthday")), [&changes] { ++changes; });
    panel.resize(480, 600);
    EXPECT_FALSE(panel.isExpanded());
    EXPECT_EQ(panel.webhookField()->placeholderText(),
              QStringLiteral("Separate avatar shown by PK's proxy webhook"));
    EXPECT_EQ(panel.webhookField()->text(), QStringLiteral("https://example.org/a.png"));
    QTest::mouseClick(panel.header(), Qt::LeftButton);
    EXPECT_TRUE(panel.isExpanded());
    // The panel is never shown, so this asks whether the field would be visible if the panel were.
    EXPECT_TRUE(panel.webhookField()->isVisibleTo(&panel));
    panel.keepProxySwitch()->click();
    panel.ttsSwitch()->click();
    // clear() does not raise textEdited(), so the stored address stays until the key below is
    // typed. That edit then stores the field's whole text, "x".
    panel.webhookField()->clear();
    QTest::keyClicks(panel.webhookField(), QStringLiteral("x"));
    EXPECT_TRUE(p.keepProxy);
    EXPECT_TRUE(p.tts);
    EXPECT_EQ(p.webhook, "x");
    // Two switches and one key give at least three reports.
    EXPECT_GE(changes, 3);

    // A value taken from a conflict replaces the pending ones; the panel shows them.
    p.keepProxy = false;
    // Written straight into the values, past the panel, so the controls show the old state until
    // refresh() runs.
    p.autoproxy = false;
    p.tags = {{"p:", ""}};
    p.webhook = "https://example.org/b.png";
    panel.refresh();
    EXPECT_FALSE(panel.keepProxySwitch()->isChecked());
    EXPECT_TRUE(panel.autoproxySegment(2)->isChecked());
    EXPECT_EQ(panel.webhookField()->text(), QStringLiteral("https://example.org/b.png"));
    // The panel started without tags, so no old row waiting for deletion adds to this count.
    EXPECT_EQ(panel.proxyTags()->findChildren<QLineEdit*>(QStringLiteral("proxyTagPrefix")).size(),
              1);
}

// The system profile's card heads itself as the member's does: the sync-problem mark, then the
// sentence on its own.
TEST(PkSystemFieldConflictCard, HeadsWithTheSyncProblemMarkAndItsSentence) {
    int kept = 0;
    int taken = 0;
    PkSystemFieldConflictCard card(
        QStringLiteral("she/her"), [&kept] { ++kept; }, [&taken] { ++taken; });
    QStringList texts;
    // Gathers the text of every label; the icon's label has a pixmap and adds only an empty entry.
    for (const QLabel* label : card.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("PluralKit has a different value")))
        << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("she/her")));
    auto* mark = card.findChild<QLabel*>(QStringLiteral("pkSystemConflictIcon"));
    ASSERT_NE(mark, nullptr);
    // Finding the label is not enough: it must actually carry an image.
    EXPECT_FALSE(mark->pixmap().isNull());
    card.keepButton()->click();
    card.takeButton()->click();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(taken, 1);
}

TEST(FieldConflictCard, NamesTheSourceAndRunsItsTwoAnswers) {
    int kept = 0;
    int taken = 0;
    // Passes a field label, which the card shows as a label of its own above the sentence.
    FieldConflictCard card(
        QStringLiteral("PluralKit"), QStringLiteral("she/her"), [&kept] { ++kept; },
        [&taken] { ++taken; }, nullptr, QStringLiteral("Pronouns"));
    QStringList texts;
    for (const QLabel* label : card.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("PluralKit has a different value")));
    EXPECT_TRUE(texts.contains(QStringLiteral("she/her")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Pronouns")));
    EXPECT_EQ(card.takeButton()->text(), QStringLiteral("Take from PluralKit"));
    EXPECT_EQ(card.keepButton()->text(), QStringLiteral("Keep mine"));
    card.keepButton()->click();
    card.takeButton()->click();
    // A second click on the same button runs its callback again, as the card neither closes nor
    // disables itself; hence two takes and one keep.
    card.takeButton()->click();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(taken, 2);
}

}  // namespace
}  // namespace tambrel::pluralkit::ui
