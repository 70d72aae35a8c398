/*
 * Checks the alter section in two ways: its badge and status texts as plain functions, and the
 * live section inside a member editor that talks to a fake bot server. An editor test signs in,
 * stores a member, usually puts alters on the fake server, and opens the editor. It then spins the
 * event loop until the section shows the expected state, since reads, matches and saves finish
 * asynchronously. Results are checked in three places: the widgets, the member's stored properties
 * and the alter held by the server. Signing in comes before opening the editor, and the page must
 * be gone before the base fixture is torn down.
 */
#include "companion_bot/ui/tallowquill_alter_section.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/ui/companion_avatar_source.h"
#include "core/async/pending_work.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_tallowquill_server.h"
#include "core/text.h"
#include "images/image_upload_config.h"
#include "members/ui/connected_avatars_section.h"
#include "members/ui/member_edit_screen.h"
#include "members/ui/members_ui_test_support.h"
#include "pluralkit/pk_member_push_target.h"
#include "widgets/editor_save_button.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::companion_bot::ui {
namespace {

using graph::NodeType;
using graph::testing::node;
using members::ui::testing::spinUntil;

// The rows pin the order of precedence as well as the words. A read-only grant gives "READ-ONLY"
// even for an alter that was found, and without an id the badge is "NOT LINKED" although the read
// state still says Reading.
TEST(AlterSectionTexts, BadgeAndStatusPerLinkState) {
    const QString label = QStringLiteral("Mossvane");
    const std::optional<std::string> id = std::string("42");
    const struct {
        bool canWrite;
        bool hasId;
        AlterRead read;
        const char* badge;
        const char* status;
    } cases[] = {
        {false, true, AlterRead::Found, "READ-ONLY", "Ann"},
        {true, true, AlterRead::Reading, "", "Reading this alter…"},
        {true, false, AlterRead::Reading, "NOT LINKED", "No alter on Mossvane yet."},
        {true, true, AlterRead::Missing, "MISSING", "No alter 42 on Mossvane."},
        {true, true, AlterRead::Failed, "MISSING", "Could not read this alter."},
        {true, true, AlterRead::Found, "LINKED", "Ann"},
    };
    for (const auto& c : cases) {
        // The last argument is the match by name, held false here, so a found alter reads
        // "LINKED"; the "BY NAME" badge is checked in an editor test below.
        EXPECT_EQ(alterSectionBadge(c.canWrite, c.hasId, c.read, false), QString::fromUtf8(c.badge))
            << c.status;
        // The id is passed only where the row has one, so the "No alter on Mossvane yet." row
        // really runs without an id. The difference count is 0, which must leave the bare name
        // "Ann" with no suffix.
        EXPECT_EQ(alterSectionStatus(label, c.hasId ? id : std::nullopt, c.read, {},
                                     QStringLiteral("Ann"), 0),
                  QString::fromUtf8(c.status));
    }
    // A non-empty error replaces the general sentence "Could not read this alter." that the table
    // expects for an empty one.
    EXPECT_EQ(alterSectionStatus(label, id, AlterRead::Failed, QStringLiteral("Refused."), {}, 0),
              QStringLiteral("Refused."));
    // One difference takes the singular "field differs", and three take the plural.
    EXPECT_EQ(alterSectionStatus(label, id, AlterRead::Found, {}, QStringLiteral("Ann"), 1),
              QStringLiteral("Ann · 1 field differs"));
    EXPECT_EQ(alterSectionStatus(label, id, AlterRead::Found, {}, QStringLiteral("Ann"), 3),
              QStringLiteral("Ann · 3 fields differ"));
    // With neither a creation time nor a last message set, both places show a dash, so the
    // expected text does not depend on the machine's time zone. A count of 1 checks the singular
    // "message".
    TallowquillAlter alter;
    alter.messageCount = 1;
    EXPECT_EQ(alterStatisticsLine(alter), QStringLiteral("Created — · 1 message · last —"));
}

// The member editor of a real system with the Mossvane instance signed in at a loopback fake of
// the bot, the real push target and alter writers behind the save.
class AlterSectionEditorTest : public members::ui::testing::MembersUiFixture {
protected:
    std::vector<state::Override> extraOverrides() override {
        (void)tambrel::testing::runTask(prefs->setBool("wizmode_unlocked", true));
        // Both base-address keys are pointed at the same fake server, so a lookup through either
        // one ends there.
        for (const char* key : {kMossvaneBaseUrlOverrideKey, kTallowquillBaseUrlOverrideKey}) {
            (void)tambrel::testing::runTask(prefs->setString(key, server.baseUrl()));
        }
        // The cast gives the override the interface pointer rather than the concrete type. It
        // points at the fixture's own storage, so what signIn writes is what the code under test
        // reads.
        return {images::uploadSecureStorageProvider.overrideWithValue(
                    static_cast<SecureStorage*>(&storage)),
                tallowquillInstancesOverride(), pluralkit::pkMemberPushTargetOverride(),
                companionAlterSectionsOverride(), companionAvatarSourceOverride()};
    }
    // The base set-up runs first because the snack bar host is built on the fixture's window and
    // clock.
    void SetUp() override {
        MembersUiFixture::SetUp();
        snacks = std::make_unique<widgets::SnackBarHost>(window.get(), clock);
    }
    // The order matters: wait for the visible reads, destroy the page, then the snack bar host,
    // then settle whatever is still pending, and only then let the base fixture go.
    void TearDown() override {
        // Requests still out at the bot (alter reads, the tag list) end before their clock goes.
        if (page) {
            // Waiting goes by the texts on screen: one section still starting with "Reading", or
            // one "Reading tags…" label, keeps the loop going. The result is not checked, so a
            // timeout here does not fail the test by itself.
            spinUntil([this] {
                for (auto* section : page->findChildren<TallowquillAlterSection*>()) {
                    if (section->statusText().startsWith(QStringLiteral("Reading"))) return false;
                }
                for (auto* label : page->findChildren<QLabel*>()) {
                    if (label->text() == QStringLiteral("Reading tags…")) return false;
                }
                return true;
            });
        }
        // The page is owned by this pointer but also has the window as its Qt parent. Deleting it
        // first takes it out of the window's children, so the window does not delete it a second
        // time.
        page.reset();
        snacks.reset();
        // A lookup the page started may still be out (a name made only of signs reads no alter
        // status): it ends here, while the clock its time limit runs on is still alive.
        tambrel::settlePendingWork();
        MembersUiFixture::TearDown();
    }
    // Writes the stored sign-in the instance is read from: access token, expiry, refresh token and
    // granted scope. The scope is a space-separated list, and "alters:read" without "alters:write"
    // makes the section read-only.
    void signIn(const std::string& scope) {
        const TallowquillInstance i =
            tallowquillInstanceFor(TallowquillInstanceId::MossVane, prefs.get());
        const auto put = [this](const std::string& key, const std::string& value) {
            tambrel::testing::runTask(storage.write(key, value));
        };
        // The tokens are issued by the fake server itself, so they are ones it knows.
        put(i.accessTokenKey(), server.issueAccessToken());
        // The expiry lies 3,600,000 ms, one hour, after the fixture's clock rather than the system
        // clock, so the token counts as fresh however the two differ.
        put(i.expiresAtKey(), toUtf8(QDateTime::fromMSecsSinceEpoch(clock.nowMs() + 3'600'000)
                                         .toString(Qt::ISODateWithMs)));
        put(i.refreshTokenKey(), server.issueRefreshToken());
        put(i.grantedScopeKey(), scope);
    }
    // Opens the editor and waits for the section to appear; the result is null if it never does,
    // which is why callers assert on it. The section belongs to the page, so the pointer is dead
    // once the page is reset or another editor is opened.
    TallowquillAlterSection* openEditor(const std::string& memberId) {
        page = std::make_unique<members::ui::MemberEditPage>(memberId, Json::object(), std::nullopt,
                                                             window.get());
        page->bind(*container);
        page->resize(900, 900);
        page->show();
        TallowquillAlterSection* section = nullptr;
        spinUntil([&] {
            section = page->findChild<TallowquillAlterSection*>();
            return section != nullptr;
        });
        return section;
    }
    // True as soon as the status no longer starts with "Reading". A section without an id is
    // settled at once, so this alone does not show that a match by name has finished.
    bool settled(TallowquillAlterSection* section) {
        return spinUntil([section] { return !section->statusText().startsWith("Reading"); });
    }
    // Finds a descendant by its Qt object name, or null. Tests look widgets up again after a state
    // change, because the section's content can be rebuilt and an older pointer would then dangle.
    template <typename W>
    W* child(QWidget* in, const char* name) {
        return in->findChild<W*>(QString::fromLatin1(name));
    }
    // Whether the notice whose text is `text` is led by the warning-coloured `kind` mark.
    static bool ledBy(const QLabel* text, widgets::IconKind kind) {
        // The mark is looked for under the text's own parent, so another notice's mark in the
        // section is not mistaken for it. A hidden mark counts as none.
        const QLabel* mark = text->parentWidget()->findChild<QLabel*>(QStringLiteral("noticeMark"));
        if (mark == nullptr || mark->isHidden()) return false;
        const QColor ink = widgets::toQColor(widgets::currentThemeLook().warning);
        // A label keeps only the pixmap, not the kind of icon, so the expected icon is rendered in
        // the same colour and size and the two are compared pixel by pixel.
        return mark->pixmap().toImage() == widgets::icon(kind, ink, 18).pixmap(18, 18).toImage();
    }

    MemorySecureStorage storage;
    // The fake is given the instance's own client id, the same id under which the note is later
    // expected in the alter's fields.
    testing::FakeTallowquillServer server{
        tallowquillInstanceFor(TallowquillInstanceId::MossVane).clientId};
    std::unique_ptr<widgets::SnackBarHost> snacks;
    std::unique_ptr<members::ui::MemberEditPage> page;
};

TEST_F(AlterSectionEditorTest, ALinkedAlterShowsItsDifferencesAndTheSaveSendsItsSettings) {
    signIn("alters:read alters:write");
    storeA->upsertNode(node("m1", NodeType::Member,
                            R"({"name":"Ann Lee","displayName":"Mine","color":"#112233",
                                "tqAlterIds":{"mossVane":"101"}})"));
    server.putAlter(Json::parse(R"({"alterId":"101","username":"AnnLee","displayName":"Annie",
        "pronouns":"she/her","color":"#00ff00","alterMode":"webhook","public":1,
        "fields":{"other":"kept"},"messageCount":3})"));
    TallowquillAlterSection* section = openEditor("m1");
    ASSERT_NE(section, nullptr);
    // The other system becomes active while the alter is being read.
    EXPECT_EQ(section->statusText(), QStringLiteral("Reading this alter…"));
    // Switching here, before the read is awaited, makes the answer arrive while system b is
    // active. What is recorded must still go to system a, whose member is being edited.
    registry().setActive(b);
    ASSERT_TRUE(settled(section));
    members::ui::MemberEditScreen* screen = page->screen();
    // Pronouns were empty: adopted. The username counts as the name (the bot's cleaned form).
    ASSERT_TRUE(spinUntil([&] { return screen->form().pronouns == "she/her"; }));
    EXPECT_EQ(section->badgeText(), QStringLiteral("LINKED"));
    // The two are the display name, "Mine" against "Annie", and the colour, #112233 against
    // #00ff00.
    EXPECT_EQ(section->statusText(), QStringLiteral("Annie · 2 fields differ"));
    // The differences are recorded by a separate task after the read, so the stored property has
    // to be waited for.
    ASSERT_TRUE(spinUntil([&] {
        const Json props = storeA->nodeById("m1")->properties.json();
        return props.contains("fieldConflicts");
    }));
    // Each differing field maps the instance's label to the alter's value, not the member's.
    // Pronouns are absent because the empty field took the alter's value.
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["fieldConflicts"],
              Json::parse(R"({"displayName":{"Mossvane":"Annie"},
                              "color":{"Mossvane":"#00ff00"}})"));
    EXPECT_FALSE(storeB->nodeById("m1"));

    // Take the colour; change the note and the proxy mode.
    for (QPushButton* take : section->findChildren<QPushButton*>("takeAlterValue")) {
        // The buttons share one object name, so the accessible name, which carries field and
        // instance, picks out the colour's.
        if (take->accessibleName() == QStringLiteral("Take Color from Mossvane")) take->click();
    }
    EXPECT_EQ(screen->form().color, "#00ff00");
    // Taking the colour makes both sides equal in the form, so the count falls from 2 to 1 before
    // anything is saved.
    EXPECT_EQ(section->statusText(), QStringLiteral("Annie · 1 field differs"));
    auto* note = child<QLineEdit>(section, "alterNote");
    ASSERT_NE(note, nullptr);
    QTest::keyClicks(note, QStringLiteral("hello"));
    EXPECT_EQ(screen->form().alterForms.at(TallowquillInstanceId::MossVane).note, "hello");
    child<QToolButton>(section, "alterMode_both")->click();
    EXPECT_TRUE(screen->form().hasChanges());
    EXPECT_TRUE(tambrel::testing::runTask(screen->requestSave()));
    // The server is polled for the new mode, so the check does not rely on the alter having been
    // written by the time the save returns.
    ASSERT_TRUE(spinUntil([&] {
        const auto alter = server.alter("101");
        return alter && alter->value("alterMode", "") == "both";
    }));
    const Json sent = *server.alter("101");
    // The alter's fields are merged, not replaced: a key set by someone else survives when the
    // note is added beside it.
    EXPECT_EQ(sent["fields"]["other"], "kept");
    // The note is kept under the application's client id, which the bot accepts as a key.
    EXPECT_EQ(
        sent["fields"].value(tallowquillInstanceFor(TallowquillInstanceId::MossVane).clientId, ""),
        "hello");
    EXPECT_FALSE(screen->form().hasChanges());
}

// A tag id the bot no longer lists reads as an italic chip, heard as its bare id; with
// "Visible at all" off the other visibility rows are muted as well as disabled, and switching it
// on brings them back.
TEST_F(AlterSectionEditorTest, UnlistedTagsAndLockedVisibilityRowsLookSo) {
    signIn("alters:read alters:write tags:read");
    server.putTag("t1", "Choir");
    storeA->upsertNode(
        node("m1", NodeType::Member, R"({"name":"Ann","tqAlterIds":{"mossVane":"101"}})"));
    // The alter carries two tag ids but the server lists only "t1", which leaves "gone" as the
    // unlisted one. A public value of 0 starts "Visible at all" switched off.
    server.putAlter(Json::parse(R"({"alterId":"101","username":"Ann","public":0,
        "tagIds":["t1","gone"]})"));
    TallowquillAlterSection* section = openEditor("m1");
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(settled(section));
    const auto chip = [&](const QString& text) -> QToolButton* {
        for (auto* button : section->findChildren<QToolButton*>()) {
            if (button->text() == text) return button;
        }
        return nullptr;
    };
    // The tag names come from a request of their own, so the test waits for "Choir" before it
    // looks for the chip of the unlisted id.
    ASSERT_TRUE(spinUntil([&] { return chip(QStringLiteral("Choir")) != nullptr; }));
    QToolButton* unlisted = chip(QStringLiteral("Tag gone"));
    ASSERT_NE(unlisted, nullptr);
    EXPECT_TRUE(unlisted->font().italic());
    EXPECT_EQ(unlisted->accessibleName(), QStringLiteral("Mossvane tag gone"));
    EXPECT_FALSE(chip(QStringLiteral("Choir"))->font().italic());
    EXPECT_EQ(chip(QStringLiteral("Choir"))->accessibleName(),
              QStringLiteral("Mossvane tag Choir"));

    // Looks the switch up anew on each call by its accessible name, so a rebuild after a click
    // cannot leave a stale pointer behind.
    const auto row = [&](const char* flag) {
        for (auto* toggle : section->findChildren<widgets::SwitchToggle*>()) {
            if (toggle->accessibleName() == QStringLiteral("Mossvane public ") + flag)
                return toggle;
        }
        // The cast is needed because a lambda's return statements must all deduce the same type,
        // and a bare nullptr would not match the pointer returned above.
        return static_cast<widgets::SwitchToggle*>(nullptr);
    };
    // Reads the text role of the first label in the switch's row: "secondary" is the muted look,
    // "primary" the normal one.
    const auto captionRole = [&](const char* flag) {
        return row(flag)->parentWidget()->findChild<QLabel*>()->property("tbText").toString();
    };
    ASSERT_NE(row("Pronouns"), nullptr);
    EXPECT_FALSE(row("Pronouns")->isEnabled());
    EXPECT_EQ(captionRole("Pronouns"), QStringLiteral("secondary"));
    EXPECT_EQ(captionRole("Visible at all"), QStringLiteral("primary"));
    row("Visible at all")->click();
    // The null check covers a moment in which the row does not exist because its block is being
    // rebuilt.
    ASSERT_TRUE(spinUntil([&] { return row("Pronouns") && row("Pronouns")->isEnabled(); }));
    EXPECT_EQ(captionRole("Pronouns"), QStringLiteral("primary"));
}

TEST_F(AlterSectionEditorTest, CreatingAnAlterLinksTheMemberOnSave) {
    signIn("alters:read alters:write");
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Bo Ray"})"));
    TallowquillAlterSection* section = openEditor("m1");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->badgeText(), QStringLiteral("NOT LINKED"));
    auto* text = child<QLabel>(section, "createAlterText");
    ASSERT_NE(text, nullptr);
    // The username offered is the member's name with the space taken out: "Bo Ray" becomes
    // "BoRay".
    EXPECT_TRUE(text->text().contains(QStringLiteral("\"BoRay\"")));
    EXPECT_FALSE(ledBy(text, widgets::IconKind::ErrorOutline));
    auto* create = child<QPushButton>(section, "createAlter");
    ASSERT_TRUE(create->isEnabled());
    EXPECT_EQ(create->text(), QStringLiteral("Create on Mossvane"));
    EXPECT_FALSE(create->icon().isNull());
    auto* spinner = child<QWidget>(section, "createAlterSpinner");
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isHidden());
    create->click();
    // While the bot is asked, the spinner stands in for the add sign.
    if (auto* asking = child<QPushButton>(section, "createAlter")) {
        // Runs only if the create button still exists after the click; once the alter is linked,
        // the create block may already have been replaced.
        EXPECT_TRUE(asking->icon().isNull());
        EXPECT_FALSE(child<QWidget>(section, "createAlterSpinner")->isHidden());
    }
    ASSERT_TRUE(spinUntil([&] { return section->badgeText() == QStringLiteral("LINKED"); }));
    const std::string id = page->screen()
                               ->form()
                               .alterForms.at(TallowquillInstanceId::MossVane)
                               .alterIdDigits()
                               .value_or("");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(server.alter(id)->value("username", ""), "BoRay");
    EXPECT_TRUE(page->screen()->form().hasChanges());  // its other fields fill in on save
    EXPECT_TRUE(tambrel::testing::runTask(page->screen()->requestSave()));
    // The save writes the id twice: in the map keyed by instance and in the single "tqAlterId"
    // property.
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["tqAlterIds"]["mossVane"], id);
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["tqAlterId"], id);
}

// A create the bot answers without an alter links nothing and says how to go on.
TEST_F(AlterSectionEditorTest, ACreateAnsweredWithoutAnAlterSaysSo) {
    signIn("alters:read alters:write");
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Bo Ray"})"));
    TallowquillAlterSection* section = openEditor("m1");
    ASSERT_NE(section, nullptr);
    // The alters are listed for the name match first; the answer below is the create's.
    ASSERT_TRUE(spinUntil([&] {
        // Waits until the listing has reached the server. A queued answer goes to the next API
        // request, so one queued earlier could be used up by the listing instead of the create.
        for (const auto& r : server.requests()) {
            if (r.target.find("list-alters") != std::string::npos) return true;
        }
        return false;
    }));
    ASSERT_TRUE(settled(section));
    // Both answers are a successful status with valid JSON that holds no alter, so neither the
    // status nor the parsing reports a failure.
    for (const char* answer : {"null", "[]"}) {
        SCOPED_TRACE(answer);
        // Clears the message of the previous round; otherwise the wait below would end at once on
        // the old one.
        snacks->hideCurrent();
        server.queueApiAnswer(200, answer);
        child<QPushButton>(section, "createAlter")->click();
        ASSERT_TRUE(spinUntil([&] { return snacks->current() != nullptr; }));
        EXPECT_EQ(snacks->current()->definition().text,
                  QStringLiteral("Mossvane did not send back the new alter, so this member is not "
                                 "linked to one. If it was made there, paste its ID here; "
                                 "otherwise try again."));
        // The button coming back shows that the create has ended, so the next round can click it
        // again.
        ASSERT_TRUE(
            spinUntil([&] { return child<QPushButton>(section, "createAlter")->isEnabled(); }));
        EXPECT_EQ(section->badgeText(), QStringLiteral("NOT LINKED"));
        EXPECT_TRUE(section->alterIdField()->text().isEmpty());
    }
}

// A name the bot cannot make a username of blocks the create, saying why in the section.
TEST_F(AlterSectionEditorTest, ANameOfOnlySignsBlocksTheCreateAndSaysWhy) {
    signIn("alters:read alters:write");
    // The raw string keeps both backslashes and JSON reads them as one, so the name is made of
    // spaces, @, / and a single backslash.
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":" @ / \\ "})"));
    TallowquillAlterSection* section = openEditor("m1");
    ASSERT_NE(section, nullptr);
    auto* text = child<QLabel>(section, "createAlterText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(),
              QStringLiteral("This name is only spaces, @, \\ or / \u2014 Tallowquill "
                             "needs at least one other character for the username."));
    EXPECT_FALSE(child<QPushButton>(section, "createAlter")->isEnabled());
    EXPECT_TRUE(ledBy(text, widgets::IconKind::ErrorOutline));
}

TEST_F(AlterSectionEditorTest, AMemberMatchedByNameIsLinkedAtOnceInTheEditedSystem) {
    signIn("alters:read alters:write");
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Cara"})"));
    // The member is "Cara" and the alter "cara", so the match must ignore case. The second alter,
    // "Dee", matches nothing and serves as the one pasted later.
    server.putAlter(Json::parse(R"({"alterId":"202","username":"cara","displayName":""})"));
    server.putAlter(Json::parse(R"({"alterId":"303","username":"Dee","displayName":""})"));
    TallowquillAlterSection* section = openEditor("m1");
    ASSERT_NE(section, nullptr);
    registry().setActive(b);  // the link still goes to the system being edited
    ASSERT_TRUE(spinUntil([&] {
        const auto member = storeA->nodeById("m1");
        const Json props = member->properties.json();
        return props.contains("tqAlterIds");
    }));
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["tqAlterIds"]["mossVane"], "202");
    EXPECT_FALSE(storeB->nodeById("m1"));
    EXPECT_EQ(section->alterIdField()->text(), QStringLiteral("202"));
    ASSERT_TRUE(settled(section));
    EXPECT_EQ(section->badgeText(), QStringLiteral("BY NAME"));
    const auto helpSays = [&](const QString& start) {
        for (auto* label : section->findChildren<QLabel*>()) {
            if (label->text().startsWith(start)) return true;
        }
        return false;
    };
    EXPECT_TRUE(helpSays(QStringLiteral("Matched to the Mossvane alter with this member's name.")));

    // A pasted id pins another alter: no longer a match by name.
    QLineEdit* id = section->alterIdField();
    id->clear();
    // The keys arrive one by one, so the field passes through 3 and 30 before it holds 303; the
    // checks below apply to the last id.
    QTest::keyClicks(id, QStringLiteral("303"));
    ASSERT_TRUE(settled(section));
    EXPECT_EQ(section->badgeText(), QStringLiteral("LINKED"));
    EXPECT_TRUE(helpSays(QStringLiteral("Usually matched automatically by name.")));
}

// The link the editor makes on its own is one step of the undo history, and a system opened
// read-only takes none.
TEST_F(AlterSectionEditorTest, TheLinkByNameIsOneUndoableStepAndNoneOnAReadOnlySystem) {
    signIn("alters:read alters:write");
    server.putAlter(Json::parse(R"({"alterId":"202","username":"cara","displayName":""})"));
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Cara"})"));
    // Taken after the member is stored, so the comparison below counts only what opening the
    // editor adds.
    const std::vector<std::string> before = undoLabels();
    TallowquillAlterSection* section = openEditor("m1");
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(spinUntil(
        [&] { return storeA->nodeById("m1")->properties.json().contains("tqAlterIds"); }));
    ASSERT_TRUE(settled(section));
    std::vector<std::string> after = before;
    after.push_back("link alter");
    EXPECT_EQ(undoLabels(), after);
    // One undo must take the whole link away again, which shows that it was recorded as a single
    // step.
    ASSERT_TRUE(tambrel::testing::runTask(stack()->undo()));
    EXPECT_FALSE(registry().storeFor(a)->nodeById("m1")->properties.json().contains("tqAlterIds"));
    // Closes the first editor before the other system becomes active; the section pointer is
    // invalid until it is assigned again below.
    page.reset();

    const systems::WillowAddress collection = history::testing::address(0x30);
    const systems::StoreRef held = load(
        collection, systems::testing::storeWith(R"({"username":"Shelf"})"),
        systems::SystemRegistryEntry{.name = "Shelf", .mode = graph::SystemMode::Collectathon});
    held->upsertNode(node("m2", NodeType::Member, R"({"name":"Cara"})"));
    registry().setActive(collection);
    tambrel::testing::drainEvents();
    // Counts only the saves of this one system, since the list holds the saves of the others too.
    const auto savesOfCollection = [&] {
        return std::count_if(files.saves.begin(), files.saves.end(),
                             [&](const auto& save) { return save.address == collection; });
    };
    const auto saved = savesOfCollection();
    const std::vector<std::string> steps = undoLabels();
    section = openEditor("m2");
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(settled(section));
    // The match is still shown in the field; what a read-only system refuses is storing it.
    EXPECT_EQ(section->alterIdField()->text(), QStringLiteral("202"));
    // Gives a link or save that was queued by mistake the chance to run, so the checks that
    // nothing changed mean something.
    tambrel::testing::drainEvents();
    EXPECT_FALSE(held->nodeById("m2")->properties.json().contains("tqAlterIds"));
    EXPECT_EQ(savesOfCollection(), saved);
    EXPECT_EQ(undoLabels(), steps);
}

TEST_F(AlterSectionEditorTest, BadIdsAndUnreadableAltersLinkNothing) {
    signIn("alters:read");  // read-only grant
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"@ /"})"));
    TallowquillAlterSection* section = openEditor("m1");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->badgeText(), QStringLiteral("READ-ONLY"));
    ASSERT_NE(child<QLabel>(section, "alterReadOnlyNotice"), nullptr);
    EXPECT_TRUE(ledBy(child<QLabel>(section, "alterReadOnlyNotice"), widgets::IconKind::Lock));
    EXPECT_FALSE(child<QPushButton>(section, "createAlter")->isEnabled());
    EXPECT_TRUE(child<QLabel>(section, "createAlterText")->text().contains("only spaces"));
    QLineEdit* id = section->alterIdField();
    QTest::keyClicks(id, QStringLiteral("ab"));
    EXPECT_EQ(id->text(), QString());  // no digits, nothing linked
    // Signs are dropped as they are typed and digits kept, so "9-9" leaves 99.
    QTest::keyClicks(id, QStringLiteral("9-9"));
    EXPECT_EQ(id->text(), QStringLiteral("99"));
    ASSERT_TRUE(settled(section));
    EXPECT_EQ(section->statusText(), QStringLiteral("No alter 99 on Mossvane."));
    ASSERT_NE(child<QLabel>(section, "alterStatusBlock"), nullptr);
    EXPECT_TRUE(ledBy(child<QLabel>(section, "alterStatusBlock"), widgets::IconKind::LinkOff));
    // An answer that is no alter reply at all: the alter cannot be read, the bot's words say why.
    server.queueApiAnswer(200, "not json");
    // The 7 is added to the 99 already there, giving 997. A new id starts a new read, and that
    // read receives the answer queued just before.
    QTest::keyClicks(id, QStringLiteral("7"));
    ASSERT_TRUE(settled(section));
    // Read-only comes first in the badge's order, so it hides the failed read; the status line and
    // the status block tell of it instead.
    EXPECT_EQ(section->badgeText(), QStringLiteral("READ-ONLY"));
    EXPECT_FALSE(section->statusText().isEmpty());
    auto* status = child<QLabel>(section, "alterStatusBlock");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().contains(QStringLiteral("could not be read")));
    EXPECT_TRUE(ledBy(status, widgets::IconKind::LinkOff));
    EXPECT_FALSE(storeA->nodeById("m1")->properties.json().contains("tqAlterIds"));
}

// The connected avatars list the alter's default and per-server avatars once the instance is
// known to be signed in.
TEST_F(AlterSectionEditorTest, ConnectedAvatarsShowTheAltersPictures) {
    signIn("alters:read alters:write");
    storeA->upsertNode(
        node("m1", NodeType::Member, R"({"name":"Ann","tqAlterIds":{"mossVane":"101"}})"));
    server.putAlter(Json::parse(R"({"alterId":"101","username":"Ann",
        "avatarUrl":"https://img.test/a.png","avatarUrlMap":{"55":"https://img.test/55.png"}})"));
    (void)tambrel::testing::runTask(
        container->future(tallowQuillLinkedProvider(TallowquillInstanceId::MossVane)));
    ASSERT_NE(openEditor("m1"), nullptr);
    auto* avatars = page->findChild<members::ui::ConnectedAvatarsSection*>();
    ASSERT_NE(avatars, nullptr);
    QStringList links;
    ASSERT_TRUE(spinUntil([&] {
        // The list is rebuilt on each pass, because the rows fill in as reads finish and links
        // kept from earlier passes would be counted twice. If the wait fails, the links found last
        // are printed.
        links.clear();
        for (members::ui::AvatarSourceRow* row : avatars->rows()) links << row->link();
        return links.size() == 3;
    })) << links.join(",").toStdString();
    EXPECT_TRUE(links.contains(QStringLiteral("https://img.test/55.png")));
}

}  // namespace
}  // namespace tambrel::companion_bot::ui
