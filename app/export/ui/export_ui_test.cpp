#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/secure_storage/memory_secure_storage.h"
#include "core/ui/container_lookup.h"
#include "export/ui/action_history_page.h"
#include "export/ui/data_file_notice_overlay.h"
#include "export/ui/storage_problem_notice.h"
#include "export/ui/undo_history_tile.h"
#include "history/history_test_support.h"
#include "online/integration_secrets.h"
#include "persistence/graph_persistence.h"
#include "pluralkit/pk_tokens.h"
#include "systems/systems_test_support.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::exporting::ui {
namespace {

using persistence::GraphLoadFailure;
using persistence::GraphLoadFailureKind;
using tambrel::testing::runTask;

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

GraphLoadFailure failure(GraphLoadFailureKind kind, char fill) {
    return GraphLoadFailure{kind, std::string(64, fill), "detail", 3};
}

std::vector<std::string> shown(const DataFileNoticeOverlay& overlay) {
    std::vector<std::string> out;
    for (StorageProblemNotice* card : overlay.cards()) {
        out.push_back(card->titleLabel()->text().toStdString() + " | " +
                      card->systemLabel()->text().toStdString());
    }
    return out;
}

TEST(DataFileNoticeOverlay, OneCardPerSystemUntilDismissed) {
    QTemporaryDir dir;
    persistence::GraphPersistenceOptions options;
    options.supportDirectory = dir.path();
    auto persistence = std::make_shared<persistence::GraphPersistence>(options);
    QWidget root;
    root.resize(800, 600);
    DataFileNoticeOverlay overlay(persistence, &root);
    root.show();
    EXPECT_TRUE(overlay.cards().empty());
    EXPECT_FALSE(overlay.isVisible());

    persistence->loadFailures().record(failure(GraphLoadFailureKind::Unreadable, 'a'));
    persistence->loadFailures().record(failure(GraphLoadFailureKind::Foreign, 'b'));
    persistence->loadFailures().record(failure(GraphLoadFailureKind::Malformed, 'a'));
    settle();
    EXPECT_EQ(shown(overlay),
              (std::vector<std::string>{"That file belongs to another system | System bbbbbbbb",
                                        "Could not understand your data file | System aaaaaaaa"}));
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_LT(overlay.height(), root.height() / 2);

    overlay.cards()[0]->dismissButton()->click();
    settle();
    EXPECT_EQ(shown(overlay),
              (std::vector<std::string>{"Could not understand your data file | System aaaaaaaa"}));
    EXPECT_EQ(persistence->loadFailures().failures().size(), 1u);
    overlay.cards()[0]->dismissButton()->click();
    settle();
    EXPECT_TRUE(overlay.cards().empty());
    EXPECT_FALSE(overlay.isVisible());
}

TEST(StorageProblemNotice, TextsByKind) {
    const struct {
        GraphLoadFailureKind kind;
        const char* explanation;  // how the explanation starts
    } cases[] = {
        {GraphLoadFailureKind::Unreadable, "The file is still there and has not been changed."},
        {GraphLoadFailureKind::Malformed, "The file is still there and has not been changed."},
        {GraphLoadFailureKind::Foreign, "The file is still there and has not been changed."},
        // What happened and what the user can do about it.
        {GraphLoadFailureKind::IdentityCollision,
         "Two systems on this device claim to be the same system. Nothing was deleted."}};
    for (const auto& c : cases) {
        StorageProblemNotice card(failure(c.kind, 'c'), [] {});
        EXPECT_TRUE(card.explanationLabel()->isVisibleTo(&card));
        EXPECT_TRUE(card.explanationLabel()->text().startsWith(c.explanation))
            << card.explanationLabel()->text().toStdString();
        EXPECT_EQ(card.dismissButton()->toolTip(), "Dismiss");
    }
    GraphLoadFailure shortHex = failure(GraphLoadFailureKind::Unreadable, 'd');
    shortHex.addressHex = "abc";
    EXPECT_EQ(failureShortId(shortHex), "abc");
}

// A collision names the system by the name the user gave it, beside its short id.
TEST(StorageProblemNotice, ACollisionNamesTheSystem) {
    GraphLoadFailure named = failure(GraphLoadFailureKind::IdentityCollision, 'e');
    named.systemName = "Example";
    StorageProblemNotice card(named, [] {});
    EXPECT_TRUE(card.explanationLabel()->text().startsWith(
        QStringLiteral("Two systems on this device claim to be “Example”.")))
        << card.explanationLabel()->text().toStdString();
    EXPECT_TRUE(card.explanationLabel()->text().contains(QStringLiteral("Settings → Systems")));
    EXPECT_EQ(failureSystemLine(named), QStringLiteral("System “Example” (eeeeeeee)"));
    EXPECT_EQ(failureSystemLine(failure(GraphLoadFailureKind::Unreadable, 'e')),
              QStringLiteral("System eeeeeeee"));
}

TEST(RelativeAgeLabel, TruncatesIntoUnits) {
    constexpr int64_t s = 1'000'000;
    const struct {
        int64_t age;
        const char* text;
    } cases[] = {{0, "just now"},           {59 * s, "just now"},     {60 * s, "1m ago"},
                 {3599 * s, "59m ago"},     {3600 * s, "1h ago"},     {23 * 3600 * s, "23h ago"},
                 {24 * 3600 * s, "1d ago"}, {49 * 3600 * s, "2d ago"}};
    for (const auto& c : cases) {
        EXPECT_EQ(relativeAgeLabel(1'000 * s, 1'000 * s + c.age).toStdString(), c.text) << c.age;
    }
}

class ActionHistoryUi : public history::testing::HistoryFixture {};

TEST_F(ActionHistoryUi, UndoThroughARowThenRedoAndTheTileFollows) {
    std::vector<std::string> applied;
    stack()->setApplier([&](history::HistoryEntryPtr entry, bool isUndo) -> QCoro::Task<bool> {
        applied.push_back((isUndo ? "undo " : "redo ") + entry->label());
        co_return true;
    });
    stack()->push(history::testing::nodeEntry("first"));
    stack()->push(history::testing::nodeEntry("second"));
    stack()->push(history::testing::nodeEntry("third"));

    QWidget root;
    tambrel::ui::setContainerOf(&root, container.get());
    auto* page = new ActionHistoryPage(&root);
    auto* tile = new UndoHistoryTile(&root);
    root.resize(480, 900);
    page->resize(480, 800);
    root.show();
    settle();
    EXPECT_EQ(tile->subtitleText(), "3 undoable");
    auto texts = [&] {
        std::vector<std::string> out;
        for (QPushButton* b : page->rowButtons()) out.push_back(b->text().toStdString());
        return out;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"UNDO", "UNDO ×2", "UNDO ×3"}));

    page->rowButtons()[1]->click();  // "second" and the newer "third"
    settle();
    EXPECT_EQ(applied, (std::vector<std::string>{"undo third", "undo second"}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"REDO ×2", "REDO", "UNDO"}));
    EXPECT_EQ(tile->subtitleText(), "1 undoable · 2 rewound");
    ASSERT_NE(page->findChild<QWidget*>("syncPausedBanner"), nullptr);

    page->rowButtons()[1]->click();  // the older rewound step only
    settle();
    EXPECT_EQ(applied.back(), "redo second");
    EXPECT_EQ(texts(), (std::vector<std::string>{"REDO", "UNDO", "UNDO ×2"}));

    page->findChild<QPushButton*>("resumeSyncButton")->click();
    settle();
    EXPECT_FALSE(stack()->syncPaused());
    EXPECT_EQ(page->findChild<QWidget*>("syncPausedBanner"), nullptr);
}

// With PluralKit linked, RESUME asks first; only "Resume sync" lifts the pause.
TEST_F(ActionHistoryUi, ResumeAsksFirstWhenPluralKitIsLinked) {
    stack()->setApplier(
        [](history::HistoryEntryPtr, bool) -> QCoro::Task<bool> { co_return true; });
    stack()->push(history::testing::nodeEntry("first"));
    // A PluralKit token stored for one system, in the process's token store.
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    MemorySecureStorage keyring;
    const std::string key = systems::testing::address(1).key();
    runTask(
        keyring.write(std::string(pluralkit::kPkTokensByAddressKey), Json{{key, "tok"}}.dump()));
    container->notifier(online::integrationSecretsProvider)
        .set(std::make_shared<online::IntegrationSecrets>(keyring, *prefs, clock,
                                                          "https://sync.test/projection"));
    QWidget root;
    tambrel::ui::setContainerOf(&root, container.get());
    auto* page = new ActionHistoryPage(&root);
    root.resize(480, 900);
    page->resize(480, 800);
    root.show();
    settle();
    page->rowButtons()[0]->click();
    settle();
    ASSERT_TRUE(stack()->syncPaused());
    for (const char* answer : {"Keep paused", "Resume sync"}) {
        page->findChild<QPushButton*>("resumeSyncButton")->click();
        settle();
        auto* box = root.window()->findChild<QMessageBox*>("resumeSyncConfirmation");
        ASSERT_NE(box, nullptr) << answer;
        EXPECT_TRUE(box->informativeText().startsWith(
            "Background PluralKit sync is paused while undo history is active."));
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QString::fromUtf8(answer)) b->click();
        }
        settle();
        EXPECT_EQ(stack()->syncPaused(), std::string(answer) == "Keep paused") << answer;
    }
}

TEST_F(ActionHistoryUi, AnEmptyHistorySaysSo) {
    QWidget root;
    tambrel::ui::setContainerOf(&root, container.get());
    auto* page = new ActionHistoryPage(&root);
    auto* tile = new UndoHistoryTile(&root);
    root.show();
    settle();
    EXPECT_NE(page->findChild<QLabel*>("historyEmptyTitle"), nullptr);
    EXPECT_TRUE(page->rowButtons().empty());
    EXPECT_EQ(tile->subtitleText(), "Nothing to undo yet.");
}

}  // namespace
}  // namespace tambrel::exporting::ui
