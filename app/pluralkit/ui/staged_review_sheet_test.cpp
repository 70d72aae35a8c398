/*
 * Drives the review sheet as a user would, with real clicks on its cards, the local member picker
 * and the detail pages, and reads back the decisions, labels and selected rows. The
 * StagedReviewSheetTest fixture builds a sheet over its own window from one shared plan of four
 * members; LocalMemberPickerTest adds an image store and a state container, so that avatars can
 * load pictures. Two tests go through the coroutine openers instead, which need the event loop to
 * run before a sheet appears. The text, search and colour helpers are checked from tables without
 * any sheet.
 */
#include "pluralkit/ui/staged_review_sheet.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <chrono>

#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "images/image_asset_store.h"
#include "images/image_store_providers.h"
#include "images/ui/member_avatar.h"
#include "images/ui/review_pieces.h"
#include "pluralkit/ui/review_member_detail_page.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/look.h"

namespace tambrel::pluralkit::ui {
namespace {

using tambrel::testing::drainEvents;

// Sets the id and name alone; the other fields keep their defaults, so such a candidate has no
// display name unless MemberCandidate gives it one.
MemberCandidate local(std::string id, std::string name) {
    MemberCandidate c;
    c.id = std::move(id);
    c.name = std::move(name);
    return c;
}

// The uuid is derived from the short id ("zzzzz" gives "zzzzz-uuid"), so the two differ and a
// mix-up of them shows in the tests that look decisions up by "zzzzz".
PkMemberResolution pkMember(std::string pkId, std::string name,
                            std::vector<PkMemberMatch> matches = {},
                            std::optional<std::string> exact = std::nullopt) {
    PkMemberResolution r;
    r.pkId = pkId;
    r.pkUuid = pkId + "-uuid";
    r.name = std::move(name);
    r.matches = std::move(matches);
    r.exactLocalId = std::move(exact);
    // Only a single match becomes the suggestion: Zed gets "m_zed", while Ash with two matches and
    // Nova with none get no suggested id.
    if (!r.matches.empty() && r.matches.size() == 1)
        r.suggestedLocalId = r.matches[0].localMemberId;
    return r;
}

// Four PluralKit members: "Zed" and "Ash" are uncertain (Ash has two similar local members),
// "Kai" is already linked and "Nova" has no local look-alike.
PkMemberResolutionPlan plan() {
    PkMemberResolutionPlan p;
    // "m_other" (Quill) is in no member's matches, so it can be reached only through the local
    // search.
    p.candidates = {local("m_ash", "Ash"), local("m_ashe", "Ashe"), local("m_zed", "Zed"),
                    local("m_kai", "Kai"), local("m_other", "Quill")};
    // Zed stands before Ash here, so cards left in plan order would fail the check for name order.
    p.resolutions = {
        pkMember("zzzzz", "Zed", {{"m_zed", "Zed", "same name"}}),
        pkMember("aaaaa", "Ash", {{"m_ash", "Ash", "same name"}, {"m_ashe", "Ashe", "similar"}}),
        pkMember("kkkkk", "Kai", {}, "m_kai"),
        pkMember("nnnnn", "Nova"),
    };
    p.pkSystemId = "sysaa";
    return p;
}

// The count of 4 equals the number of resolutions in plan(). It stays 4 when a test opens the
// sheet with an empty plan.
StagedReviewSummary summary() { return pkStagedReviewSummary(4, PkImportOptions{}); }

class StagedReviewSheetTest : public ::testing::Test {
protected:
    // Shows the window first, then the sheet as its child at the same size, and lets pending
    // events run so that layout is done before a test clicks anything.
    void open(PkMemberResolutionPlan p = plan()) {
        window = std::make_unique<QWidget>();
        window->resize(700, 900);
        // This has to come before the sheet is constructed: widgets that look up their container
        // while being built would otherwise find none.
        if (windowContainer) ::tambrel::ui::setContainerOf(window.get(), windowContainer);
        window->show();
        sheet = new StagedReviewSheet(std::move(p), summary(), QStringLiteral("sub"),
                                      QStringLiteral("Review PluralKit sync"), Terminology(),
                                      window.get());
        sheet->resize(window->size());
        sheet->show();
        drainEvents();
    }
    template <typename D>
    static D* shownDialog() {
        // Answers the first visible top-level widget of type D. Checking visibility skips a dialog
        // that was closed but not yet deleted, which Qt still lists here.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) return d;
        }
        return nullptr;
    }
    // Returns a copy of the current decision, so it must be called again after each click. A key
    // without a decision throws from at().
    PkMemberDecision decision(const std::string& key) { return sheet->decisions().at(key); }
    // Deleting the window deletes the sheet too, since the window is its parent.
    void TearDown() override { window.reset(); }

    std::unique_ptr<QWidget> window;
    // Not owned here: it is valid only as long as the window lives, and stays null in tests that
    // never call open().
    StagedReviewSheet* sheet = nullptr;
    // The container the window is under from the start, when a test needs one.
    state::Container* windowContainer = nullptr;
};

TEST_F(StagedReviewSheetTest, OnlyUncertainMembersGetCardsInNameOrder) {
    open();
    // Two of the four members: Kai has an exact link and Nova has no match, so neither needs a
    // choice.
    ASSERT_EQ(sheet->memberCards().size(), 2u);
    EXPECT_EQ(sheet->memberCards()[0]->key(), "aaaaa");
    EXPECT_EQ(sheet->memberCards()[1]->key(), "zzzzz");
    EXPECT_EQ(sheet->noMembersLabel(), nullptr);
    // Defaults: the exact link is kept, the single look-alike proposed, the stranger created.
    EXPECT_EQ(decision("kkkkk").action, PkMemberResolutionAction::LinkExact);
    // Zed's decision comes from suggestedLocalId, which pkMember() fills because there is one
    // match.
    EXPECT_EQ(decision("zzzzz").localMemberId, "m_zed");
    EXPECT_EQ(decision("nnnnn").action, PkMemberResolutionAction::CreateLocal);
    auto* zed = sheet->memberCard("zzzzz");
    // The label has two spaces after the colon; the comparisons in the other tests rely on the
    // same text.
    EXPECT_EQ(zed->linkLabel()->text(), QStringLiteral("Link to:  Zed"));
    ASSERT_EQ(zed->choiceRows().size(), 1u);
    EXPECT_TRUE(zed->choiceRows()[0]->selected());
}

TEST_F(StagedReviewSheetTest, WithoutUncertainMembersTheSheetSaysSo) {
    // summary() still counts 4 members here, so it is the plan's lack of resolutions, not the
    // count, that brings up the label.
    open(PkMemberResolutionPlan{});
    EXPECT_TRUE(sheet->memberCards().empty());
    ASSERT_NE(sheet->noMembersLabel(), nullptr);
    EXPECT_EQ(sheet->noMembersLabel()->text(), QStringLiteral("No ambiguous members need review."));
}

TEST_F(StagedReviewSheetTest, EachActionSetsTheDecisionAndTheLinkLine) {
    open();
    struct Case {
        const char* what;
        std::function<void(PkMemberReviewCard&)> press;
        PkMemberResolutionAction action;
        std::optional<std::string> localId;
        QString link;
    };
    // The cases run one after another on the same sheet, so each starts from the decision the last
    // one left. "second match" therefore also shows that a skipped member can be linked again.
    const std::vector<Case> cases = {
        {"create",
         [](PkMemberReviewCard& c) { QTest::mouseClick(c.createButton(), Qt::LeftButton); },
         PkMemberResolutionAction::CreateLocal, std::nullopt, "Create new local member"},
        {"skip", [](PkMemberReviewCard& c) { QTest::mouseClick(c.skipButton(), Qt::LeftButton); },
         PkMemberResolutionAction::Skip, std::nullopt, "Skip this PK member"},
        {"second match",
         [](PkMemberReviewCard& c) {
             // Match rows keep the plan's order, so index 1 is "m_ashe".
             QTest::mouseClick(c.choiceRows()[1]->radio(), Qt::LeftButton);
         },
         PkMemberResolutionAction::LinkExisting, "m_ashe", "Ashe"},
    };
    for (const Case& c : cases) {
        // Looked up anew in each round, because a decision makes the card rebuild its rows and
        // buttons and pointers kept from before could be stale.
        auto* card = sheet->memberCard("aaaaa");
        c.press(*card);
        drainEvents();
        card = sheet->memberCard("aaaaa");
        EXPECT_EQ(decision("aaaaa").action, c.action) << c.what;
        EXPECT_EQ(decision("aaaaa").localMemberId, c.localId) << c.what;
        EXPECT_EQ(card->linkLabel()->text(), QStringLiteral("Link to:  ") + c.link) << c.what;
        for (size_t i = 0; i < card->choiceRows().size(); ++i) {
            // For create and skip, localId is empty and equals neither id, so both rows must be
            // off. For "m_ashe", row 0 expects false and row 1 true. The choice between two ids
            // fits only a card with two rows.
            const bool on = c.localId == std::optional<std::string>(i == 0 ? "m_ash" : "m_ashe");
            EXPECT_EQ(card->choiceRows()[i]->selected(), on) << c.what << " row " << i;
        }
    }
    // The other member's decision never moved.
    EXPECT_EQ(decision("zzzzz").localMemberId, "m_zed");
}

TEST(LocalMemberLinkRows, EveryWordMustBeInTheNameOrEveryWordInTheDisplayName) {
    auto candidate = [](std::string name, std::optional<std::string> shown) {
        MemberCandidate c;
        c.name = std::move(name);
        c.displayName = std::move(shown);
        return c;
    };
    // The expected rows below are positions in this list, so inserting or moving a candidate
    // changes every table entry.
    const std::vector<MemberCandidate> candidates = {
        candidate("Alice Smith", std::nullopt), candidate("Alice", std::string("Smithy")),
        candidate("bea", std::nullopt), candidate("Cyd", std::string("Ali Sm"))};
    // "ali sm" finds row 3 by its display name and row 0 by its name, where "ali" is in "Alice"
    // and "sm" in "Smith". "ali  smithy" finds nothing: row 1 has "ali" only in its name and
    // "smithy" only in its display name, and words are not gathered across the two fields. The
    // doubled space adds no empty word.
    struct Case {
        const char* search;
        std::vector<size_t> rows;  // in label order
    } cases[] = {
        // Labels: "Ali Sm (Cyd)", "Alice Smith", "Smithy (Alice)", "bea" (upper case first).
        {"", {3, 0, 1, 2}}, {"  ", {3, 0, 1, 2}}, {"ali sm", {3, 0}},
        {"SMITH", {0, 1}},  {"ali  smithy", {}},  {"be", {2}},
    };
    for (const Case& c : cases) {
        // Compares order as well as content, so a right set of rows in the wrong order fails too.
        EXPECT_EQ(localMemberLinkRows(candidates, QString::fromUtf8(c.search)), c.rows)
            << "\"" << c.search << "\"";
    }
}

// The picker's rows: the local members under the viewed system's images, so that a member
// with a stored picture shows it as the other member lists do.
class LocalMemberPickerTest : public StagedReviewSheetTest {
protected:
    // The container hands out this registry in place of the default one, so avatars beneath it
    // read pictures from the temporary folder that storePicture() writes to.
    void SetUp() override {
        images = std::make_shared<images::ImageAssetStoreRegistry>(dir.path());
        root = std::make_unique<state::Container>(std::vector<state::Override>{
            images::imageStoreRegistryProvider.overrideWithValue(images)});
    }
    void TearDown() override {
        // Detaches the container while the window still exists; the base class deletes the window
        // next. A test that stopped before opening a window has nothing to detach.
        if (window) ::tambrel::ui::setContainerOf(window.get(), nullptr);
        StagedReviewSheetTest::TearDown();
    }
    // Stores an 8 by 8 blue PNG as the primary avatar of the given local member, under the id "p-"
    // plus the owner ("p-m_zed" for "m_zed").
    void storePicture(const std::string& owner) {
        QImage picture(8, 8, QImage::Format_ARGB32);
        // One plain colour, so that a single pixel of the drawn avatar tells whether the picture
        // was used.
        picture.fill(Qt::blue);
        QByteArray bytes;
        // The buffer writes straight into `bytes`, which therefore holds the finished PNG once
        // save() returns.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        images::ImageAsset a;
        a.id = "p-" + owner;
        a.ownerType = "member";
        a.ownerId = owner;
        a.role = images::ImageRole::Avatar;
        a.format = images::ImageFormat::Png;
        a.createdAt = images::ImageDateTime::fromParts(2024, 1, 1);
        a.isPrimary = true;
        // Runs the store's task to its end, so the picture is in place before the caller opens a
        // sheet.
        tambrel::testing::runTask(images->defaultStore()->putAsset(a, bytes.toStdString()));
    }
    void openUnderTheContainer() {
        // The container is attached only after open() returns, which is early enough for the
        // picker, built on a later click. A test that needs it while the cards are built sets
        // windowContainer beforehand.
        open();
        ::tambrel::ui::setContainerOf(window.get(), root.get());
    }
    // Opens the picker from Zed's card and answers its list, or null when no visible picker has
    // come up.
    QListWidget* openPicker() {
        QTest::mouseClick(sheet->memberCard("zzzzz")->searchButton(), Qt::LeftButton);
        drainEvents();
        // The picker is a top-level window, so it is searched for by object name among those
        // rather than beneath the sheet.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("localMemberPicker") && w->isVisible()) {
                return w->findChild<QListWidget*>(QStringLiteral("localMemberList"));
            }
        }
        return nullptr;
    }
    // Finds a row by its accessible text, since what the row displays is drawn by a widget set on
    // the item. Null when no label matches exactly.
    static QListWidgetItem* row(QListWidget* list, const QString& label) {
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::AccessibleTextRole).toString() == label) {
                return list->item(i);
            }
        }
        return nullptr;
    }

    // Declared first and so destroyed last: the container and the registry are gone before the
    // folder is deleted.
    QTemporaryDir dir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images;
    std::unique_ptr<state::Container> root;
};

TEST_F(LocalMemberPickerTest, EachRowShowsTheMembersStoredPictureElseItsInitial) {
    // Only Quill gets a picture. Zed in the same list has none and covers the fallback.
    storePicture("m_other");
    openUnderTheContainer();
    QListWidget* list = openPicker();
    ASSERT_NE(list, nullptr);
    struct Case {
        QString label;
        images::ui::AvatarSource shown;
        QString initial;
    } cases[] = {
        {QStringLiteral("Quill"), images::ui::AvatarSource::Stored, {}},
        {QStringLiteral("Zed"), images::ui::AvatarSource::Fallback, QStringLiteral("Z")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        QListWidgetItem* item = row(list, c.label);
        ASSERT_NE(item, nullptr);
        auto* avatar = list->itemWidget(item)->findChild<images::ui::MemberAvatar*>();
        ASSERT_NE(avatar, nullptr);
        // The picture comes from the store and need not be there when the row appears, so the
        // source is awaited before it is compared.
        tambrel::testing::waitUntil([&] { return avatar->shown() == c.shown; });
        EXPECT_EQ(avatar->shown(), c.shown);
        // The two sources are proved differently: a stored picture by an image that is not null,
        // the fallback by its initial, "Z" for Zed.
        if (c.shown == images::ui::AvatarSource::Stored) {
            EXPECT_FALSE(avatar->picture().isNull());
        } else {
            EXPECT_EQ(avatar->fallback().text, c.initial.toStdString());
        }
    }
}

// A choice row offering a local member draws that member's stored picture, as the picker does;
// one without a picture shows its initial.
TEST_F(LocalMemberPickerTest, EachChoiceRowShowsTheMembersStoredPicture) {
    storePicture("m_zed");
    // Must be set before opening, because the choice rows are built together with the sheet.
    windowContainer = root.get();
    openUnderTheContainer();
    struct Case {
        const char* card;
        const char* row;
        images::ui::AvatarSource shown;
    } cases[] = {
        {"zzzzz", "pkChoice_m_zed", images::ui::AvatarSource::Stored},
        {"aaaaa", "pkChoice_m_ash", images::ui::AvatarSource::Fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Choice rows are named "pkChoice_" plus the local member's id.
        auto* row = sheet->memberCard(c.card)->findChild<images::ui::PkReviewChoiceRow*>(
            QString::fromLatin1(c.row));
        ASSERT_NE(row, nullptr);
        images::ui::MemberAvatar* avatar = row->memberAvatar();
        ASSERT_NE(avatar, nullptr);
        tambrel::testing::waitUntil([&] { return avatar->shown() == c.shown; });
        ASSERT_EQ(avatar->shown(), c.shown);
        // Renders the avatar as it appears on screen, so this also catches a picture that was
        // loaded but never painted.
        const QImage drawn = avatar->grab().toImage();
        const QColor middle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
        // Compares two truth values: the middle must be blue for the stored picture and must not
        // be blue for the fallback.
        EXPECT_EQ(middle == QColor(Qt::blue), c.shown == images::ui::AvatarSource::Stored)
            << middle.name().toStdString();
    }
}

// Why each local member is offered reads in the app's language.
TEST_F(StagedReviewSheetTest, TheReasonOfEachChoiceIsTranslated) {
    // In place before open(), because the cards get their texts while the sheet is built.
    tambrel::testing::WordTranslator words({{"same name", QStringLiteral("gleicher Name")}});
    open();
    auto* row = sheet->memberCard("zzzzz")->findChild<QWidget*>(QStringLiteral("pkChoice_m_zed"));
    ASSERT_NE(row, nullptr);
    QStringList texts;
    // Gathers the text of every label in the row, so the checks do not depend on which label holds
    // the reason.
    for (const QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("gleicher Name"))) << texts.join(" | ").toStdString();
    // Guards against the untranslated reason standing beside the translated one.
    EXPECT_FALSE(texts.contains(QStringLiteral("same name")));
}

TEST_F(StagedReviewSheetTest, SearchLocalAddsASelectedManualPickRow) {
    open();
    QTest::mouseClick(sheet->memberCard("zzzzz")->searchButton(), Qt::LeftButton);
    drainEvents();
    QDialog* picker = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QStringLiteral("localMemberPicker") && w->isVisible()) {
            picker = qobject_cast<QDialog*>(w);
        }
    }
    ASSERT_NE(picker, nullptr);
    // The checks for null come before each use because ASSERT ends the test there, where going on
    // would crash.
    auto* list = picker->findChild<QListWidget*>(QStringLiteral("localMemberList"));
    ASSERT_NE(list, nullptr);
    QListWidgetItem* quill = nullptr;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::AccessibleTextRole).toString() == QStringLiteral("Quill")) {
            quill = list->item(i);
        }
    }
    ASSERT_NE(quill, nullptr);
    // A list receives mouse events on its viewport, and visualItemRect() answers in viewport
    // coordinates, so both must be used together for the click to hit Quill.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(quill).center());
    drainEvents();
    EXPECT_EQ(decision("zzzzz").action, PkMemberResolutionAction::LinkExisting);
    EXPECT_EQ(decision("zzzzz").localMemberId, "m_other");
    auto* card = sheet->memberCard("zzzzz");
    // Row 0 is still the match "m_zed", now unselected; row 1 is the manual pick, which comes
    // after the matches.
    ASSERT_EQ(card->choiceRows().size(), 2u);
    EXPECT_FALSE(card->choiceRows()[0]->selected());
    EXPECT_TRUE(card->choiceRows()[1]->selected());
    EXPECT_EQ(card->linkLabel()->text(), QStringLiteral("Link to:  Quill"));
}

// The member colour reads only six hexadecimal digits (number signs aside); anything else is
// the look's accent.
TEST(ReviewMemberColor, SixHexDigitsOrTheAccent) {
    // Read from the current look rather than written as a fixed colour, so the test holds under
    // whichever look is active.
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    EXPECT_EQ(reviewMemberColor(std::string("#ff8800")), QColor(0xff, 0x88, 0x00));
    EXPECT_EQ(reviewMemberColor(std::string("ff8800")), QColor(0xff, 0x88, 0x00));
    // QColor itself would read "#f80" as a short form of "#ff8800"; here three digits are not
    // enough and give the accent.
    EXPECT_EQ(reviewMemberColor(std::string("#f80")), accent);
    // Six characters, but "g" is no hexadecimal digit: the right length alone does not do.
    EXPECT_EQ(reviewMemberColor(std::string("#ggggg0")), accent);
    EXPECT_EQ(reviewMemberColor(std::nullopt), accent);
}

// The header: 380 tall, the pronouns in italics, a 40-wide bar in the member colour; scrolling
// the page folds it down to its collapsed height, where it stays in view.
TEST(ReviewMemberDetailPageLook, TheHeaderCollapsesAndStaysPinned) {
    ReviewMemberDetails details;
    details.label = "Ashe";
    details.pronouns = "she/her";
    details.color = "#ff8800";
    // Long enough to make the page taller than its 700 pixels; without a scroll range the header
    // would never fold.
    details.description = std::string(4000, 'x');
    ReviewMemberDetailPage page(details);
    page.resize(420, 700);
    page.show();
    drainEvents();
    ASSERT_NE(page.header(), nullptr);
    EXPECT_EQ(page.header()->height(), ReviewMemberDetailPage::kExpandedHeaderHeight);
    auto* pronouns = page.findChild<QLabel*>(QStringLiteral("reviewDetailPronouns"));
    ASSERT_NE(pronouns, nullptr);
    EXPECT_TRUE(pronouns->font().italic());
    ASSERT_NE(page.colorBar(), nullptr);
    EXPECT_EQ(page.colorBar()->width(), 40);
    EXPECT_TRUE(page.colorBar()->styleSheet().contains(QStringLiteral("#ff8800")));
    // The kind of member in bold on a tinted tag: the tag's padding differs from the header.
    auto* role = page.findChild<QLabel*>(QStringLiteral("reviewDetailRole"));
    ASSERT_NE(role, nullptr);
    EXPECT_TRUE(role->font().bold());
    const QImage header = page.header()->grab().toImage();
    // One pixel below the tag's top edge, at half its width: inside the padding, above the
    // letters, so the sampled colour is the tag's background and not its text.
    const QPoint tag = role->mapTo(page.header(), QPoint(role->width() / 2, 1));
    // Twelve pixels left of the tag at half its height, which lies on the bare header.
    const QPoint beside = role->mapTo(page.header(), QPoint(-12, role->height() / 2));
    EXPECT_NE(header.pixelColor(tag), header.pixelColor(beside));
    auto* scroll = page.findChild<QScrollArea*>(QStringLiteral("reviewDetailScroll"));
    ASSERT_NE(scroll, nullptr);
    // Scrolling to the very end passes the point where folding is complete, whatever the exact
    // height of the text.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    drainEvents();
    EXPECT_EQ(page.header()->height(), ReviewMemberDetailPage::kCollapsedHeaderHeight);
    // The height alone would not show that the header is still in view after scrolling.
    EXPECT_TRUE(page.header()->isVisible());
}

TEST_F(StagedReviewSheetTest, AMatchsDetailsSelectItAndApplyAnswersCopies) {
    open();
    // openArea() opens the match's details, whereas a click on radio() selects the match at once.
    // Index 1 is "m_ashe".
    QTest::mouseClick(sheet->memberCard("aaaaa")->choiceRows()[1]->openArea(), Qt::LeftButton);
    drainEvents();
    auto* details = shownDialog<ReviewMemberDetailPage>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->roleChip()->text(), QStringLiteral("Local member"));
    ASSERT_NE(details->selectButton(), nullptr);
    QTest::mouseClick(details->selectButton(), Qt::LeftButton);
    // Lets the first details page close; shownDialog() would otherwise find it again when the next
    // page is looked for.
    drainEvents();
    EXPECT_EQ(decision("aaaaa").localMemberId, "m_ashe");

    // The PluralKit member's own details have no select action.
    QTest::mouseClick(sheet->memberCard("aaaaa")->header(), Qt::LeftButton);
    drainEvents();
    details = shownDialog<ReviewMemberDetailPage>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->roleChip()->text(), QStringLiteral("PluralKit member"));
    // Null rather than hidden: the button does not exist on this page, so callers must check
    // before using it.
    EXPECT_EQ(details->selectButton(), nullptr);
    ASSERT_NE(details->pkIdLabel(), nullptr);
    EXPECT_EQ(details->pkIdLabel()->text(), QStringLiteral("PK: aaaaa"));
    QTest::mouseClick(details->backButton(), Qt::LeftButton);
    drainEvents();

    // Unchecking takes "frontHistory" out of chosenSections(); the other three sections remain in
    // the expected answer below.
    sheet->sectionRow("frontHistory")->setChecked(false);
    std::optional<StagedReviewResult> result;
    // Copies the sections and decisions at the moment of acceptance, so the result no longer
    // depends on the sheet.
    QObject::connect(sheet, &QDialog::accepted, [&] {
        result = StagedReviewResult{sheet->chosenSections(), sheet->decisions()};
    });
    QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
    // No events are drained first: Apply emits accepted() within the click, and an empty result
    // here means it did not.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->chosenSections, (SectionKeys{"members", "system", "currentFront"}));
    EXPECT_EQ(result->decisions.at("aaaaa").localMemberId, "m_ashe");
    // Kai has no card and was never touched, yet his exact link is among the answered decisions.
    EXPECT_EQ(result->decisions.at("kkkkk").action, PkMemberResolutionAction::LinkExact);
}

// Opening the sheet as the integrations page does: over the window, window-modal, at the
// window's size, and Apply answers through openPkMemberMatching.
TEST_F(StagedReviewSheetTest, OpeningPutsTheSheetOverTheWindowAndApplyAnswers) {
    // Does not use open(), because the sheet must be created by openPkMemberMatching() itself.
    window = std::make_unique<QWidget>();
    window->resize(640, 820);
    window->show();
    // The task starts running at the call and is kept, because its answer is collected only after
    // the sheet has been used.
    auto matching = openPkMemberMatching(window.get(), plan(), summary(), QStringLiteral("sub"),
                                         QStringLiteral("Review PluralKit sync"));
    // It shows once its fonts are loaded on a worker.
    bool waited = false;
    // Ends the wait below after ten seconds. The timeout is itself an event, so it also wakes
    // processEvents(), which could otherwise block forever with WaitForMoreEvents.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&waited] { waited = true; });
    limit.start(std::chrono::seconds(10));
    StagedReviewSheet* shown = shownDialog<StagedReviewSheet>();
    while (!shown && !waited) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        shown = shownDialog<StagedReviewSheet>();
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->parentWidget(), window.get());
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    EXPECT_EQ(shown->size(), window->size());
    ASSERT_EQ(shown->memberCards().size(), 2u);
    QTest::mouseClick(shown->memberCard("zzzzz")->skipButton(), Qt::LeftButton);
    QTest::mouseClick(shown->applyButton(), Qt::LeftButton);
    // Awaited only after Apply was clicked: the task completes when the sheet closes, so waiting
    // for it earlier would never end.
    const std::optional<StagedReviewResult> result = tambrel::testing::runTask(std::move(matching));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->decisions.at("zzzzz").action, PkMemberResolutionAction::Skip);
}

// A window closed while the sheet's fonts load gets no sheet, and the opening answers none.
TEST_F(StagedReviewSheetTest, AWindowGoneBeforeTheSheetIsBuiltGetsNone) {
    window = std::make_unique<QWidget>();
    window->show();
    auto opening = openStagedReviewSheet(window.get(), plan(), summary(), QStringLiteral("sub"),
                                         QStringLiteral("Review PluralKit sync"));
    // The window goes before the event loop has turned since the call, so the coroutine resumes
    // with its context already deleted and must notice that.
    window.reset();
    EXPECT_EQ(tambrel::testing::runTask(std::move(opening)), nullptr);
    EXPECT_EQ(shownDialog<StagedReviewSheet>(), nullptr);
    // A null context from the start is treated the same way: the answer is empty and the task
    // still completes.
    auto matching = openPkMemberMatching(nullptr, plan(), summary(), QStringLiteral("sub"),
                                         QStringLiteral("Review PluralKit sync"));
    EXPECT_FALSE(tambrel::testing::runTask(std::move(matching)));
}

}  // namespace
}  // namespace tambrel::pluralkit::ui

namespace tambrel::pluralkit::ui {
namespace {

TEST(StagedSectionConsequence, TheFrontRowsSayWhatTheyReplaceAndEnd) {
    // The arguments are, in order, the periods here, the periods coming in, whether that number is
    // a lower bound, who fronts here, and whether PluralKit has a current front.
    const auto fronts = [](int64_t local, int64_t incoming, bool more,
                           std::vector<std::string> fronting, bool incomingNow) {
        PkFrontReplacement f;
        f.localPeriods = local;
        f.incomingPeriods = incoming;
        f.incomingAtLeast = more;
        f.localFronters = std::move(fronting);
        f.incomingCurrentFront = incomingNow;
        return f;
    };
    struct Case {
        const char* key;
        PkFrontReplacement fronts;
        const char* said;
    };
    // Empty texts have three causes: no periods here for "frontHistory" (even with Alder
    // fronting), no one fronting here for "currentFront" (even with 4 periods), and a key that is
    // not a front section. The lower bound turns 100 into "100 or more", and three names are
    // joined as "Alder, Birch and Cove".
    const Case cases[] = {
        {"frontHistory", fronts(14, 0, false, {}, false),
         "PluralKit has no front history: the 14 front periods here stay as they are."},
        {"frontHistory", fronts(3, 100, true, {}, false),
         "Adds 100 or more front periods from PluralKit; the 3 here stay."},
        {"frontHistory", fronts(3, 7, false, {}, false),
         "Adds 7 front periods from PluralKit; the 3 here stay."},
        {"frontHistory", fronts(0, 5, false, {"Alder"}, false), ""},
        {"currentFront", fronts(1, 0, false, {"Alder"}, false),
         "Ends Alder's front. PluralKit has no current front."},
        {"currentFront", fronts(1, 2, false, {"Alder", "Birch", "Cove"}, true),
         "Ends Alder, Birch and Cove's front and takes PluralKit's current one."},
        {"currentFront", fronts(4, 0, false, {}, false), ""},
        {"system", fronts(4, 0, false, {"Alder"}, false), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stagedSectionConsequence(c.key, c.fronts, Terminology()),
                  QString::fromUtf8(c.said))
            << c.key << " " << c.said;
    }
}

}  // namespace
}  // namespace tambrel::pluralkit::ui
