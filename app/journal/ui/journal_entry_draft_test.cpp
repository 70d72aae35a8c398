#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <memory>
#include <string>

#include "core/secure_storage/memory_secure_storage.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_entry_screen.h"
#include "journal/ui/waiting_draft_notice.h"
#include "keys/keys_providers.h"
#include "persistence/editor_draft_store.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/editor_draft_keeper.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::journal::ui {
namespace {

using namespace tambrel::tags::ui::testing;
using tambrel::testing::drainEvents;

// The journal editor over system A with a draft store on an in-memory keyring. Destroying a
// screen is what a killed process leaves: no save and no question asked.
class JournalEntryDraftTest : public TagsUiFixture {
protected:
    std::vector<state::Override> moreOverrides() override {
        vault = std::make_shared<keys::CredentialVaultContext>(keyring, root() + "/credentials",
                                                               keys::secureRandom(), clock);
        drafts = std::make_shared<persistence::EditorDraftStore>(vault, root() + "/drafts");
        return {persistence::editorDraftStoreProvider.overrideWithValue(drafts)};
    }
    // Opens the screen and waits until it has loaded and looked for a kept draft.
    JournalEntryScreen* open(std::optional<std::string> id) {
        auto* screen = new JournalEntryScreen(std::move(id), window.get());
        screen->resize(700, 800);
        screen->show();
        tambrel::testing::waitUntil([&] { return screen->isLoaded(); });
        EXPECT_TRUE(screen->isLoaded());
        EXPECT_NE(screen->draftKeeper(), nullptr);
        awaitStore(screen);
        return screen;
    }
    void awaitStore(JournalEntryScreen* screen, int64_t advanceMs = 0) {
        widgets::EditorDraftKeeper* keeper = screen->draftKeeper();
        if (keeper == nullptr) {
            ADD_FAILURE() << "the editor keeps no draft";
            return;
        }
        QSignalSpy settled(keeper, &widgets::EditorDraftKeeper::settled);
        if (advanceMs > 0) clock.advance(advanceMs);
        drainEvents();
        if (keeper->waitingForStore()) {
            EXPECT_TRUE(settled.wait(10'000));
        }
        drainEvents();
    }
    bool offered(JournalEntryScreen* screen) {
        auto* bar = screen->findChild<QWidget*>(QStringLiteral("draftOffer"));
        return bar != nullptr && bar->isVisibleTo(screen);
    }
    void answer(JournalEntryScreen* screen, const char* button) {
        auto* pressed = screen->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(pressed, nullptr);
        QTest::mouseClick(pressed, Qt::LeftButton);
        drainEvents();
    }
    QString draftFile(const std::string& key) { return drafts->fileFor(a, "journalEntry", key); }
    QByteArray bytesOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::string savedEntry(const QString& title, const QString& content) {
        JournalEntryScreen* creator = open(std::nullopt);
        creator->titleField()->setText(title);
        creator->contentField()->setPlainText(content);
        EXPECT_TRUE(runTask(creator->save()));
        settle();
        awaitStore(creator);
        std::string id = creator->createdId().value_or("");
        delete creator;
        drainEvents();
        return id;
    }

    MemorySecureStorage keyring;
    std::shared_ptr<keys::CredentialVaultContext> vault;
    std::shared_ptr<persistence::EditorDraftStore> drafts;
};

// A new entry typed and never saved comes back after its screen died: offered in one sentence,
// and Restore gives back the title and the content, still unsaved.
TEST_F(JournalEntryDraftTest, ANewEntryThatWasNeverSavedIsOfferedAndRestored) {
    JournalEntryScreen* s = open(std::nullopt);
    EXPECT_FALSE(offered(s));
    QTest::keyClicks(s->titleField(), QStringLiteral("Harbour"));
    QTest::keyClicks(s->contentField(), QStringLiteral("Gulls over the pier"));
    EXPECT_FALSE(QFile::exists(draftFile("new")));  // not on every key
    awaitStore(s, widgets::kDraftWriteDelayMs);
    const QByteArray raw = bytesOf(draftFile("new"));
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_FALSE(raw.contains("Harbour"));
    EXPECT_FALSE(raw.contains("Gulls"));
    delete s;
    drainEvents();

    s = open(std::nullopt);
    ASSERT_TRUE(offered(s));
    EXPECT_EQ(s->findChild<QLabel*>(QStringLiteral("draftOfferText"))->text(),
              QStringLiteral("Edits made here last time were never saved."));
    EXPECT_EQ(s->titleField()->text(), QString());
    answer(s, "draftRestore");
    EXPECT_FALSE(offered(s));
    EXPECT_EQ(s->titleField()->text(), QStringLiteral("Harbour"));
    EXPECT_EQ(s->contentField()->toPlainText(), QStringLiteral("Gulls over the pier"));
    EXPECT_TRUE(s->hasChanges());
    EXPECT_TRUE(journalEntriesOf(*storeA).empty());
}

// A new entry's draft, left by a screen that died, waits to be offered until the editor opens
// again: as the system opens, one notice says that it is waiting, and its OPEN opens the editor
// that offers it. Said once a session.
TEST_F(JournalEntryDraftTest, AWaitingDraftIsSaidAsTheSystemOpensWithAWayToIt) {
    JournalEntryScreen* s = open(std::nullopt);
    QTest::keyClicks(s->titleField(), QStringLiteral("Harbour"));
    awaitStore(s, widgets::kDraftWriteDelayMs);
    ASSERT_TRUE(QFile::exists(draftFile("new")));
    delete s;
    drainEvents();

    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    widgets::SnackBarHost snacks(window.get(), clock);
    bindWaitingJournalDraftNotice(window.get(), *container);
    drainEvents();
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("A journal entry you were writing last time was never saved; it is "
                             "kept for you."));
    auto* openIt = snacks.current()->findChild<QPushButton*>(QStringLiteral("snackBarAction"));
    ASSERT_NE(openIt, nullptr);
    EXPECT_EQ(openIt->text(), QStringLiteral("OPEN"));
    QTest::mouseClick(openIt, Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(router.location(), "/journal/new");

    // Once a session: the next change of the systems says nothing again.
    registry().notifyListeners();
    drainEvents();
    EXPECT_EQ(snacks.current(), nullptr);
    // The opened editor offers it, as before.
    s = open(std::nullopt);
    EXPECT_TRUE(offered(s));
}

// An opened entry's edits are kept under its id; Discard removes them and the stored text stays.
TEST_F(JournalEntryDraftTest, DiscardRemovesTheDraftOfAnOpenedEntry) {
    const std::string id = savedEntry(QStringLiteral("Trip"), QStringLiteral("first day"));
    ASSERT_FALSE(id.empty());
    JournalEntryScreen* s = open(id);
    EXPECT_FALSE(offered(s));
    s->editPill()->click();
    s->contentField()->moveCursor(QTextCursor::End);
    QTest::keyClicks(s->contentField(), QStringLiteral(", rain"));
    awaitStore(s, widgets::kDraftWriteDelayMs);
    ASSERT_TRUE(QFile::exists(draftFile(id)));
    delete s;
    drainEvents();

    s = open(id);
    ASSERT_TRUE(offered(s));
    answer(s, "draftDiscard");
    awaitStore(s);
    EXPECT_FALSE(offered(s));
    EXPECT_FALSE(QFile::exists(draftFile(id)));
    EXPECT_EQ(s->contentField()->toPlainText(), QStringLiteral("first day"));
    EXPECT_FALSE(s->hasChanges());
    delete s;
    drainEvents();
    EXPECT_FALSE(offered(open(id)));
}

// A save removes the draft, also the one a new entry was kept under before it had an id.
TEST_F(JournalEntryDraftTest, ASaveRemovesTheDraft) {
    JournalEntryScreen* s = open(std::nullopt);
    QTest::keyClicks(s->titleField(), QStringLiteral("Harbour"));
    awaitStore(s, widgets::kDraftWriteDelayMs);
    ASSERT_TRUE(QFile::exists(draftFile("new")));
    ASSERT_TRUE(runTask(s->save()));
    settle();
    awaitStore(s, widgets::kDraftWriteDelayMs);
    const std::string id = s->createdId().value_or("");
    EXPECT_FALSE(QFile::exists(draftFile("new")));
    EXPECT_FALSE(QFile::exists(draftFile(id)));
    delete s;
    drainEvents();
    EXPECT_FALSE(offered(open(std::nullopt)));
    EXPECT_FALSE(offered(open(id)));
}

}  // namespace
}  // namespace tambrel::journal::ui
