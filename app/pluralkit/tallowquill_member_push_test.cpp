/*
 * Runs the push against recording writers and a fake instance list, then checks the sentences and
 * filters for the results. The fixture lists Mossvane before Upstream, so results[0] is Mossvane's
 * and results[1] is Upstream's throughout. Tests feed JSON through push(), then look at what the
 * writers recorded, what came back and what the log holds. Failures are set up by giving a fake an
 * exception to throw.
 */
#include "pluralkit/tallowquill_member_push.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graph/graph_test_util.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::testing::J;
using tambrel::testing::runTask;

// One instance's writer that records what it was asked to write and answers pushed.
class RecordingWriter final : public TallowquillAlterWriting {
public:
    explicit RecordingWriter(TallowquillInstanceId kind) : m_kind(kind) {}
    // What one write received. The fill flag is not recorded.
    struct Call {
        std::optional<std::string> alterId;
        Json changes;
        Json hostOnly;
    };
    std::vector<Call> calls;
    // While this is null the writer answers normally; once set, each write throws it.
    std::exception_ptr failWith;

    QCoro::Task<AlterWriteResult> write(std::optional<std::string> alterId, Json changes, bool,
                                        Json hostOnly) override {
        // Recorded before the throw below, so a write that fails still shows up in calls.
        calls.push_back({alterId, changes, hostOnly});
        // Thrown inside a coroutine body, so the task carries the exception and it comes out where
        // the push awaits it, as with a failure partway through a real write.
        if (failWith) std::rethrow_exception(failWith);
        AlterWriteResult result;
        result.instance = m_kind;
        result.alterId = alterId;
        // The status shows whether an alter id arrived, so a test can read the id lookup from the
        // results alone.
        result.status = alterId ? AlterWriteStatus::pushed : AlterWriteStatus::unlinked;
        co_return result;
    }

private:
    TallowquillInstanceId m_kind;
};

// Hands out a fixed list of instances, or throws failWith to stand for a listing that fails.
class FakeInstances final : public TallowquillInstances {
public:
    std::vector<TallowquillInstanceTarget> instances;
    std::exception_ptr failWith;
    QCoro::Task<std::vector<TallowquillInstanceTarget>> editableInstances() override {
        if (failWith) std::rethrow_exception(failWith);
        // A copy is returned, so the same targets are there for the next push in a test.
        auto copy = instances;
        co_return copy;
    }
};

class TallowquillMemberPushTest : public ::testing::Test {
public:
    // The order of this list is the push order. The members used here have initializers of their
    // own, so they exist before this body runs.
    TallowquillMemberPushTest() {
        fake->instances = {{TallowquillInstanceId::MossVane, moss},
                           {TallowquillInstanceId::Upstream, upstream}};
        installed = fake;
    }
    // Runs one push to its end, with both JSON texts parsed first. Without a third argument there
    // are no per-instance values.
    std::vector<AlterWriteResult> push(const char* changed, const char* member,
                                       std::map<TallowquillInstanceId, Json> own = {}) {
        return runTask(pushMemberToTallowquillInstances(installed,
                                                        log.notifier(tallowQuillAlterWriteLogProvider),
                                                        J(changed), J(member), std::move(own)));
    }
    std::vector<AlterWriteResult> logged() { return log.read(tallowQuillAlterWriteLogProvider); }

    std::shared_ptr<RecordingWriter> moss =
        std::make_shared<RecordingWriter>(TallowquillInstanceId::MossVane);
    std::shared_ptr<RecordingWriter> upstream =
        std::make_shared<RecordingWriter>(TallowquillInstanceId::Upstream);
    std::shared_ptr<FakeInstances> fake = std::make_shared<FakeInstances>();
    // Kept apart from fake so that a test can take the source away and push with a null pointer.
    std::shared_ptr<TallowquillInstances> installed;
    // The container that holds the alter write log, shared by all pushes of one test.
    state::Container log;
};

TEST_F(TallowquillMemberPushTest, OnlyAlterFieldsSendAnythingAndAnOlderIdReachesMossvaneOnly) {
    // "birthday" is not a field an alter carries, so the push ends before a writer is called, even
    // though the member has an id.
    EXPECT_TRUE(push(R"({"birthday":"2000-01-01"})", R"({"tqAlterId":"a1"})").empty());
    EXPECT_TRUE(moss->calls.empty());
    EXPECT_TRUE(logged().empty());

    // Of the two changed fields only "pronouns" is passed on. The id is padded on purpose: " a1 "
    // must reach the writer as "a1".
    const auto results = push(R"({"pronouns":"they/them","birthday":"x"})",
                              R"({"tqAlterId":" a1 "})");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, AlterWriteStatus::pushed);
    // Upstream has no id but is still called, with none, and its unlinked answer is kept as a
    // result.
    EXPECT_EQ(results[1].status, AlterWriteStatus::unlinked);
    ASSERT_EQ(moss->calls.size(), 1u);
    EXPECT_EQ(moss->calls[0].alterId, std::optional<std::string>("a1"));
    EXPECT_EQ(moss->calls[0].changes, J(R"({"pronouns":"they/them"})"));
    ASSERT_EQ(upstream->calls.size(), 1u);
    EXPECT_EQ(upstream->calls[0].alterId, std::nullopt);
    EXPECT_EQ(logged(), results);

    // A later update that writes nothing leaves the log empty.
    EXPECT_TRUE(push(R"({"birthday":"2000-01-02"})", R"({"tqAlterId":"a1"})").empty());
    EXPECT_TRUE(logged().empty());
}

TEST_F(TallowquillMemberPushTest, PerInstanceIdsAndValuesReachTheirOwnInstance) {
    // "hobby" is no alter field, so it is Upstream's own value, "public", that makes this push run
    // at all.
    const auto results =
        push(R"({"hobby":"x"})", R"({"tqAlterIds":{"upstream":" u1 ","mossVane":""},"tqAlterId":"a1"})",
             {{TallowquillInstanceId::Upstream, J(R"({"public":3})")}});
    ASSERT_EQ(results.size(), 2u);
    // The older single id still serves Mossvane when its own entry is blank.
    EXPECT_EQ(moss->calls[0].alterId, std::optional<std::string>("a1"));
    // An instance without values of its own gets an empty object rather than a JSON null.
    EXPECT_EQ(moss->calls[0].hostOnly, Json::object());
    EXPECT_EQ(upstream->calls[0].alterId, std::optional<std::string>("u1"));
    // The changed field was filtered out, so the writer gets the per-instance values with no
    // changes beside them.
    EXPECT_EQ(upstream->calls[0].changes, Json::object());
    EXPECT_EQ(upstream->calls[0].hostOnly, J(R"({"public":3})"));
}

TEST_F(TallowquillMemberPushTest, FailuresBecomeResultsAndNothingInstalledSendsNothing) {
    // A plain runtime_error, to show that the push catches more than the API's own exception type.
    upstream->failWith = std::make_exception_ptr(std::runtime_error("offline"));
    const auto results = push(R"({"name":"Bo"})", R"({"tqAlterIds":{"upstream":"u1"}})");
    // Mossvane has no id here and answers unlinked; Upstream's failure takes its place in the list
    // instead of ending the push.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].status, AlterWriteStatus::failed);
    EXPECT_EQ(results[1].alterId, std::optional<std::string>("u1"));

    // Now the listing itself fails, so neither writer is reached and there is not even a failed
    // result.
    fake->failWith = std::make_exception_ptr(std::runtime_error("no container"));
    EXPECT_TRUE(push(R"({"name":"Bo"})", R"({"tqAlterId":"a1"})").empty());

    // With no source at all the push must also end quietly.
    installed.reset();
    EXPECT_TRUE(push(R"({"name":"Bo"})", R"({"tqAlterId":"a1"})").empty());
}

TEST(AlterWriteMessages, EachProblemHasItsLineAndTheRestAreQuiet) {
    // Every result gets id "42", including those whose sentence does not use it, so an id that
    // slipped into another line would show.
    const auto result = [](TallowquillInstanceId instance, AlterWriteStatus status) {
        AlterWriteResult r;
        r.instance = instance;
        r.status = status;
        r.alterId = "42";
        return r;
    };
    using S = AlterWriteStatus;
    const auto moss = TallowquillInstanceId::MossVane;
    const auto up = TallowquillInstanceId::Upstream;
    AlterWriteResult apiFailed = result(up, S::failed);
    // Neither the code "bad" nor the status 400 may appear in the line, just the message.
    apiFailed.error = std::make_exception_ptr(TallowquillApiException("Too long.", "bad", 400));
    AlterWriteResult otherFailed = result(moss, S::failed);
    // The text "socket" must stay out of the line, because the error is not one from the API.
    otherFailed.error = std::make_exception_ptr(std::runtime_error("socket"));
    AlterWriteResult invalid = result(up, S::invalidLocalValue);
    invalid.message = "A name is needed before this can be linked.";
    // Covers all nine statuses, with a second row for invalidLocalValue without a message and for
    // failed with an unknown error. An empty line means the result is not shown.
    const struct {
        AlterWriteResult result;
        std::string line;
    } cases[] = {
        {result(moss, S::missing),
         "Mossvane has no alter 42 any more. It may have been deleted in Discord — clear or "
         "correct the link."},
        {result(up, S::notPermitted),
         "Editing on Tallowquill needs a fresh link: this one was made before Tambrel asked for "
         "permission to change alters."},
        {invalid, "A name is needed before this can be linked."},
        {result(up, S::invalidLocalValue), "Cannot save this value."},
        {result(moss, S::notKept), "Mossvane errored out while saving. Save again to retry?"},
        {apiFailed, "Tallowquill: Too long."},
        {otherFailed, "Mossvane could not be updated."},
        {result(up, S::pushed), ""},
        {result(up, S::unchanged), ""},
        {result(up, S::unlinked), ""},
        {result(up, S::unverified), ""},
    };
    std::vector<AlterWriteResult> all;
    std::vector<AlterWriteResult> problems;
    for (const auto& c : cases) {
        EXPECT_EQ(alterWriteMessage(c.result), c.line);
        all.push_back(c.result);
        if (!c.line.empty()) problems.push_back(c.result);
    }
    // Equality covers the error too. Copies of an exception_ptr point to the same exception
    // object, so they compare equal.
    EXPECT_EQ(problemWriteResults(all), problems);
    // One notKept is enough, even beside a result that was pushed.
    EXPECT_TRUE(alterWriteIncomplete({result(up, S::pushed), result(moss, S::notKept)}));
    // Two of these three do have a line to show, yet the save does not count as incomplete.
    EXPECT_FALSE(alterWriteIncomplete(
        {result(up, S::unverified), result(moss, S::missing), result(up, S::notPermitted)}));
}

}  // namespace
}  // namespace tambrel::pluralkit
