/*
 * Drives the journal and space services through a real provider container on top of the history
 * fixture. The fixture supplies the keystore, clock, file operations and root folder; the
 * container hands them to the services, which find their system through the identity registry. The
 * single test first calls the services with no active system, then activates one and runs a poll
 * from posting to closing. The checks at the end read the store, the undo labels and the recorded
 * saves, so they depend on every earlier step in order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fronts/front_service.h"
#include "fronts/sync_scope_front_target.h"
#include "history/history_test_support.h"
#include "journal/journal_queries.h"
#include "journal/journal_service.h"
#include "journal/space_service.h"
#include "testing/run_task.h"

namespace tambrel::journal {
namespace {

using history::testing::labelsOf;
using tambrel::testing::runTask;

// The services as the app builds them: over the notifier's default scope (the active system),
// saving through it and recording undo steps in the container's history.
class NotifierServices : public history::testing::HistoryFixture {
protected:
    // The base set-up goes first because the overrides below take their values from members of the
    // fixture, such as keystore, clock and files.
    void SetUp() override {
        HistoryFixture::SetUp();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            fronts::frontServiceFactoryOverride(), journalServiceFactoryOverride(),
            spaceServiceFactoryOverride()});
        runTask(stack()->startArchiveLoad());
    }
    // Waits for the archive load begun in SetUp to settle while the container and the fixture's
    // files still exist; only then is the base torn down.
    void TearDown() override {
        runTask(stack()->archiveSettled());
        HistoryFixture::TearDown();
    }
};

TEST_F(NotifierServices, OperationsWriteTheActiveSystemAsUndoableSteps) {
    const auto journals = notifier().service(journalServiceSlot);
    const auto spaces = notifier().service(spaceServiceSlot);
    // A second lookup gives the same instance, so the service is created once per container.
    EXPECT_EQ(notifier().service(journalServiceSlot), journals);

    // No system yet: an entry is not created, a space is refused.
    EXPECT_FALSE(runTask(journals->createJournalEntry("x", {}, {}, {}, "t")).has_value());
    // The cast to void discards a result that is never produced, since the call is expected to
    // throw.
    EXPECT_THROW((void)runTask(spaces->createSpace("Chat")), StateError);

    const auto store = load(history::testing::address(0x10));
    // The services write to whichever system is active, so the address just loaded must also be
    // made active before the next call.
    registry().setActive(history::testing::address(0x10));
    // Put straight into the store rather than through a service, so the member adds no label to
    // the undo list checked below.
    store->upsertNode(graph::testing::node("ann", graph::NodeType::Member, R"({"name":"Ann"})"));
    const auto entry = runTask(journals->createJournalEntry("hello", {}, {}, {}, "Day"));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(journalEntryById(*store, *entry)->content, "hello");

    const std::string space = runTask(spaces->createSpace("Chat"));
    Poll poll;
    poll.kind = PollKind::FronterPicker;
    // The third value ties the option to member "ann"; a front can be set from the poll's result
    // through that link.
    poll.options = {{"o_ann", "Ann", std::string("ann")}};
    const std::string message = runTask(spaces->postPoll(std::nullopt, poll, space));
    runTask(spaces->voteInPoll(message, "o_ann", "ann"));
    runTask(spaces->closePoll(message));
    // Lets the front service finish its outstanding pushes before the store is inspected.
    runTask(notifier().frontService()->pendingPushes());

    const auto live = fronts::FrontService::currentLiveEvent(*store);
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(live->memberIds, std::vector<std::string>{"ann"});
    // The front event's id is computed from the poll's message id alone, so the test can find the
    // event without being told its id.
    EXPECT_TRUE(store->nodeById(graph::atomIdFor(pollFrontEventId(message))).has_value());
    // Five service calls leave six labels in the order they ran: closing the poll records "close
    // poll" and then "set front" as a step of its own.
    EXPECT_EQ(labelsOf(stack()->undoView()),
              (std::vector<std::string>{"create journal entry", "create space", "post poll", "vote",
                                        "close poll", "set front"}));
    EXPECT_FALSE(files.saves.empty());
}

}  // namespace
}  // namespace tambrel::journal
