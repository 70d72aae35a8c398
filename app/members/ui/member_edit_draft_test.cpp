#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <memory>
#include <string>

#include "core/secure_storage/memory_secure_storage.h"
#include "keys/keys_providers.h"
#include "members/ui/member_edit_screen.h"
#include "members/ui/members_ui_test_support.h"
#include "persistence/editor_draft_store.h"
#include "widgets/editor_draft_keeper.h"
#include "widgets/editor_save_button.h"
#include "widgets/snack_bar.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::members::ui {
namespace {

using graph::NodeType;
using graph::testing::node;
using tambrel::testing::drainEvents;

// The member editor over system A with a draft store on an in-memory keyring; every editor is
// the page the route builds, and "closing" one is destroying it as a killed process would
// leave it: no save and no question asked.
class MemberEditDraftTest : public testing::MembersUiFixture {
protected:
    std::vector<state::Override> extraOverrides() override {
        vault = std::make_shared<keys::CredentialVaultContext>(keyring, root() + "/credentials",
                                                               keys::secureRandom(), clock);
        drafts = std::make_shared<persistence::EditorDraftStore>(vault, root() + "/drafts");
        return {persistence::editorDraftStoreProvider.overrideWithValue(drafts)};
    }
    void SetUp() override {
        MembersUiFixture::SetUp();
        storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Ash","color":"#112233"})"));
        drainEvents();
    }
    void TearDown() override {
        page.reset();
        drainEvents();
        MembersUiFixture::TearDown();
    }

    // Opens the editor of `id` and waits until it has looked for a kept draft.
    MemberEditScreen* open(const std::string& id) {
        page = std::make_unique<MemberEditPage>(id, Json::object(), std::nullopt);
        page->setParent(window.get());
        page->resize(800, 800);
        page->bind(*container);
        page->show();
        drainEvents();
        EXPECT_TRUE(page->screen()->isLoaded());
        MemberEditScreen* screen = page->screen();
        EXPECT_NE(screen->draftKeeper(), nullptr);
        awaitStore(screen);
        return screen;
    }
    // Waits for the store to answer the keeper's last request.
    void awaitStore(MemberEditScreen* screen, int64_t advanceMs = 0) {
        widgets::EditorDraftKeeper* keeper = screen->draftKeeper();
        if (keeper == nullptr) {
            ADD_FAILURE() << "the editor keeps no draft";
            return;
        }
        QSignalSpy settled(keeper, &widgets::EditorDraftKeeper::settled);
        if (advanceMs > 0) clock.advance(advanceMs);
        if (keeper->waitingForStore()) {
            EXPECT_TRUE(settled.wait(10'000));
        }
        drainEvents();
    }
    void typeInto(MemberEditScreen* screen, const char* field, const QString& text) {
        auto* edit = screen->findChild<QLineEdit*>(QString::fromLatin1(field));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        edit->end(false);
        QTest::keyClicks(edit, text);
    }
    QString textOf(MemberEditScreen* screen, const char* field) {
        auto* edit = screen->findChild<QLineEdit*>(QString::fromLatin1(field));
        return edit != nullptr ? edit->text() : QString();
    }
    QWidget* offer(MemberEditScreen* screen) {
        return screen->findChild<QWidget*>(QStringLiteral("draftOffer"));
    }
    bool offered(MemberEditScreen* screen) {
        QWidget* bar = offer(screen);
        return bar != nullptr && bar->isVisibleTo(page.get());
    }
    QString draftFile() { return drafts->fileFor(a, "member", "m1"); }
    std::string storedName() {
        return storeA->nodeById("m1")->properties.json()["name"].get<std::string>();
    }
    // Types into the name and pronouns fields of a fresh editor and lets the draft be written.
    void typeAndKeep() {
        MemberEditScreen* screen = open("m1");
        typeInto(screen, "nameField", QStringLiteral(" Juniper"));
        typeInto(screen, "pronounsField", QStringLiteral("fae/faer"));
        awaitStore(screen, widgets::kDraftWriteDelayMs);
        ASSERT_TRUE(QFile::exists(draftFile()));
        page.reset();
        drainEvents();
    }

    MemorySecureStorage keyring;
    std::shared_ptr<keys::CredentialVaultContext> vault;
    std::shared_ptr<persistence::EditorDraftStore> drafts;
    std::unique_ptr<MemberEditPage> page;
};

// Typing pauses, the draft is written sealed; the editor dies unsaved; the next editor of the
// member offers the draft in one sentence, and Restore gives back what was typed, unsaved.
TEST_F(MemberEditDraftTest, TypedTextOfAnEditorThatDiedIsOfferedAndRestored) {
    MemberEditScreen* screen = open("m1");
    EXPECT_FALSE(offered(screen));
    typeInto(screen, "nameField", QStringLiteral(" Juniper"));
    // Not on every key: nothing is written before typing pauses.
    EXPECT_FALSE(QFile::exists(draftFile()));
    awaitStore(screen, widgets::kDraftWriteDelayMs);
    ASSERT_TRUE(QFile::exists(draftFile()));
    QFile file(draftFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    EXPECT_FALSE(raw.contains("Juniper"));
    EXPECT_FALSE(raw.contains("Ash"));
    page.reset();
    drainEvents();
    EXPECT_EQ(storedName(), "Ash");

    screen = open("m1");
    ASSERT_TRUE(offered(screen));
    auto* sentence = offer(screen)->findChild<QLabel*>(QStringLiteral("draftOfferText"));
    ASSERT_NE(sentence, nullptr);
    EXPECT_EQ(sentence->text(), QStringLiteral("Edits made here last time were never saved."));
    EXPECT_EQ(textOf(screen, "nameField"), QStringLiteral("Ash"));
    auto* restore = offer(screen)->findChild<QPushButton*>(QStringLiteral("draftRestore"));
    ASSERT_NE(restore, nullptr);
    QTest::mouseClick(restore, Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(offered(screen));
    EXPECT_EQ(textOf(screen, "nameField"), QStringLiteral("Ash Juniper"));
    EXPECT_TRUE(screen->form().hasChanges());
    EXPECT_TRUE(screen->saveButton()->isVisibleTo(screen));
    EXPECT_EQ(storedName(), "Ash");  // still unsaved
}

// A draft kept for every typed text field comes back into each of them.
TEST_F(MemberEditDraftTest, EveryTypedFieldComesBack) {
    typeAndKeep();
    MemberEditScreen* screen = open("m1");
    ASSERT_TRUE(offered(screen));
    QTest::mouseClick(offer(screen)->findChild<QPushButton*>(QStringLiteral("draftRestore")),
                      Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(textOf(screen, "nameField"), QStringLiteral("Ash Juniper"));
    EXPECT_EQ(textOf(screen, "pronounsField"), QStringLiteral("fae/faer"));
}

// The custom fields that are typed in (a text, a link) are kept and come back too.
TEST_F(MemberEditDraftTest, TypedCustomFieldsComeBack) {
    storeA->upsertNode(
        node("cf_note", NodeType::CustomField, R"({"label":"Note","order":1,"type":"text"})"));
    storeA->upsertNode(
        node("cf_site", NodeType::CustomField, R"({"label":"Site","order":2,"type":"hyperlink"})"));
    drainEvents();
    MemberEditScreen* screen = open("m1");
    auto* note = screen->findChild<QPlainTextEdit*>(QStringLiteral("textValueEditor"));
    auto* site = screen->findChild<QLineEdit*>(QStringLiteral("linkValueEditor"));
    ASSERT_NE(note, nullptr);
    ASSERT_NE(site, nullptr);
    QTest::keyClicks(note, QStringLiteral("likes rain"));
    QTest::keyClicks(site, QStringLiteral("https://a.org"));
    awaitStore(screen, widgets::kDraftWriteDelayMs);
    page.reset();
    drainEvents();

    screen = open("m1");
    ASSERT_TRUE(offered(screen));
    QTest::mouseClick(offer(screen)->findChild<QPushButton*>(QStringLiteral("draftRestore")),
                      Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(screen->findChild<QPlainTextEdit*>(QStringLiteral("textValueEditor"))->toPlainText(),
              QStringLiteral("likes rain"));
    EXPECT_EQ(screen->findChild<QLineEdit*>(QStringLiteral("linkValueEditor"))->text(),
              QStringLiteral("https://a.org"));
    ASSERT_TRUE(tambrel::testing::runTask(screen->requestSave()));
    EXPECT_EQ(storeA->nodeById("m1")->properties.json()["customFields"],
              Json::parse(R"({"cf_note":"likes rain","cf_site":"https://a.org"})"));
}

// Discard removes the draft: the fields stay as stored and no later editor offers it.
TEST_F(MemberEditDraftTest, DiscardRemovesTheDraft) {
    typeAndKeep();
    MemberEditScreen* screen = open("m1");
    ASSERT_TRUE(offered(screen));
    ASSERT_NE(screen->draftKeeper(), nullptr);
    QSignalSpy settled(screen->draftKeeper(), &widgets::EditorDraftKeeper::settled);
    QTest::mouseClick(offer(screen)->findChild<QPushButton*>(QStringLiteral("draftDiscard")),
                      Qt::LeftButton);
    if (screen->draftKeeper()->waitingForStore()) {
        EXPECT_TRUE(settled.wait(10'000));
    }
    EXPECT_FALSE(offered(screen));
    EXPECT_FALSE(QFile::exists(draftFile()));
    EXPECT_EQ(textOf(screen, "nameField"), QStringLiteral("Ash"));
    EXPECT_FALSE(screen->form().hasChanges());
    page.reset();
    drainEvents();
    EXPECT_FALSE(offered(open("m1")));
}

// Leaving the editor with "Discard" at the unsaved-edits question removes the draft too.
TEST_F(MemberEditDraftTest, DiscardingAtTheLeavingQuestionRemovesTheDraft) {
    MemberEditScreen* screen = open("m1");
    typeInto(screen, "nameField", QStringLiteral(" Juniper"));
    awaitStore(screen, widgets::kDraftWriteDelayMs);
    ASSERT_TRUE(QFile::exists(draftFile()));
    auto* guard = page->findChild<widgets::UnsavedEditsGuard*>();
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(screen->draftKeeper(), nullptr);
    QSignalSpy settled(screen->draftKeeper(), &widgets::EditorDraftKeeper::settled);
    tambrel::testing::runTask(guard->resolve(shell::UnsavedEditsChoice::Discard));
    if (screen->draftKeeper()->waitingForStore()) {
        EXPECT_TRUE(settled.wait(10'000));
    }
    EXPECT_FALSE(QFile::exists(draftFile()));
    EXPECT_EQ(storedName(), "Ash");
}

// A save removes the draft, so the next editor has nothing to offer.
TEST_F(MemberEditDraftTest, ASaveRemovesTheDraft) {
    MemberEditScreen* screen = open("m1");
    typeInto(screen, "nameField", QStringLiteral(" Juniper"));
    awaitStore(screen, widgets::kDraftWriteDelayMs);
    ASSERT_TRUE(QFile::exists(draftFile()));
    ASSERT_NE(screen->draftKeeper(), nullptr);
    QSignalSpy settled(screen->draftKeeper(), &widgets::EditorDraftKeeper::settled);
    ASSERT_TRUE(tambrel::testing::runTask(screen->requestSave()));
    if (screen->draftKeeper()->waitingForStore()) {
        EXPECT_TRUE(settled.wait(10'000));
    }
    EXPECT_EQ(storedName(), "Ash Juniper");
    EXPECT_FALSE(QFile::exists(draftFile()));
    page.reset();
    drainEvents();
    EXPECT_FALSE(offered(open("m1")));
}

// While the offer waits for an answer, new typing never overwrites the kept draft.
TEST_F(MemberEditDraftTest, TypingBeforeAnsweringKeepsTheOldDraft) {
    typeAndKeep();
    MemberEditScreen* screen = open("m1");
    ASSERT_TRUE(offered(screen));
    typeInto(screen, "pronounsField", QStringLiteral("they"));
    clock.advance(widgets::kDraftWriteDelayMs * 2);
    drainEvents();
    page.reset();
    drainEvents();
    screen = open("m1");
    ASSERT_TRUE(offered(screen));
    QTest::mouseClick(offer(screen)->findChild<QPushButton*>(QStringLiteral("draftRestore")),
                      Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(textOf(screen, "pronounsField"), QStringLiteral("fae/faer"));
}

// A draft the keyring cannot open now is left in place and the editor says so.
TEST_F(MemberEditDraftTest, ADraftThatCannotBeOpenedIsSaidAndLeftInPlace) {
    typeAndKeep();
    const QByteArray before = [&] {
        QFile f(draftFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    keyring.setUnreadable(std::string(keys::KeyStorage::kVaultMasterKey), true);
    widgets::SnackBarHost snacks(window.get(), clock);
    MemberEditScreen* screen = open("m1");
    EXPECT_FALSE(offered(screen));
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_TRUE(snacks.current()->definition().text.startsWith(
        QStringLiteral("Couldn't open the unsaved edits kept from last time")));
    typeInto(screen, "nameField", QStringLiteral(" Rowan"));
    clock.advance(widgets::kDraftWriteDelayMs * 2);
    drainEvents();
    QFile f(draftFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

// With the keyring locked no copy of the typing can be sealed: the editor says that this is why,
// and what to do, instead of only that it failed.
TEST_F(MemberEditDraftTest, ACopyTheLockedKeyringRefusesSaysTheKeyringIsWhy) {
    keyring.setLocked(true);
    widgets::SnackBarHost snacks(window.get(), clock);
    MemberEditScreen* screen = open("m1");
    typeInto(screen, "nameField", QStringLiteral(" Juniper"));
    awaitStore(screen, widgets::kDraftWriteDelayMs);
    EXPECT_FALSE(QFile::exists(draftFile()));
    ASSERT_NE(snacks.current(), nullptr);
    const QString said = snacks.current()->definition().text;
    EXPECT_TRUE(said.startsWith(QStringLiteral("Couldn't keep a copy of your unsaved edits")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("because the system keyring is locked")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Unlock the keyring"))) << said.toStdString();
    EXPECT_EQ(textOf(screen, "nameField"), QStringLiteral("Ash Juniper"));
}

}  // namespace
}  // namespace tambrel::members::ui
