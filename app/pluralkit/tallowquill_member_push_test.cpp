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

// One companion-bot instance in memory: its alters by id, and what it does with edits.
class FakeAlterApi final : public TallowquillAlterApi {
public:
    std::map<std::string, Json> alters;
    std::vector<Json> sent;
    std::set<std::string> dropsField;  // kept out of the alter when sent
    std::exception_ptr failWith;

    QCoro::Task<std::optional<Json>> getAlter(std::string id) override {
        if (failWith) std::rethrow_exception(failWith);
        const auto it = alters.find(id);
        std::optional<Json> found =
            it == alters.end() ? std::nullopt : std::optional<Json>(it->second);
        co_return found;
    }
    QCoro::Task<void> updateAlter(std::string id, Json body) override {
        sent.push_back(body);
        for (auto it = body.begin(); it != body.end(); ++it) {
            if (!dropsField.contains(it.key())) alters[id][it.key()] = it.value();
        }
        co_return;
    }
};

class FakeInstances final : public TallowquillInstances {
public:
    std::vector<TallowquillInstanceTarget> instances;
    QCoro::Task<std::vector<TallowquillInstanceTarget>> editableInstances() override {
        auto copy = instances;
        co_return copy;
    }
};

class TallowquillMemberPushTest : public ::testing::Test {
public:
    void SetUp() override {
        moss = std::make_shared<FakeAlterApi>();
        upstream = std::make_shared<FakeAlterApi>();
        fake = std::make_shared<FakeInstances>();
        moss->alters["a1"] = J(R"({"name":"Ana","pronouns":"she/her"})");
        upstream->alters["u1"] = J(R"({"name":"Ana"})");
        fake->instances = {{TallowquillInstanceId::MossVane, "Mossvane", true, moss},
                           {TallowquillInstanceId::Upstream, "Tallowquill", true, upstream}};
        log = std::make_unique<state::Container>();
        installed = fake;
    }
    std::vector<AlterWriteResult> push(const char* changed, const char* member) {
        return runTask(pushMemberToTallowquillInstances(
            installed, log->notifier(tallowQuillAlterWriteLogProvider), J(changed), J(member), {}));
    }
    std::vector<AlterWriteResult> logged() { return log->read(tallowQuillAlterWriteLogProvider); }

    std::shared_ptr<FakeAlterApi> moss = std::make_shared<FakeAlterApi>();
    std::shared_ptr<FakeAlterApi> upstream = std::make_shared<FakeAlterApi>();
    std::shared_ptr<FakeInstances> fake = std::make_shared<FakeInstances>();
    std::shared_ptr<TallowquillInstances> installed;
    std::unique_ptr<state::Container> log;
};

TEST_F(TallowquillMemberPushTest, OnlyAlterFieldsSendAnythingAndAnOlderIdReachesMossvaneOnly) {
    EXPECT_TRUE(push(R"({"birthday":"2000-01-01"})", R"({"tqAlterId":"a1"})").empty());
    EXPECT_TRUE(logged().empty());

    const auto results = push(R"({"pronouns":"they/them","birthday":"x"})",
                              R"({"tqAlterId":" a1 "})");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, AlterWriteStatus::pushed);
    EXPECT_EQ(results[0].fields, (std::set<std::string>{"pronouns"}));
    EXPECT_EQ(results[1].status, AlterWriteStatus::unlinked);
    ASSERT_EQ(moss->sent.size(), 1u);
    EXPECT_EQ(moss->sent[0], J(R"({"pronouns":"they/them"})"));
    EXPECT_EQ(logged(), results);
}

TEST_F(TallowquillMemberPushTest, EachInstanceEndsWithTheOutcomeItsAlterGives) {
    struct Case {
        const char* what;
        std::function<void(TallowquillMemberPushTest&)> arrange;
        const char* changed;
        AlterWriteStatus status;
    };
    const std::vector<Case> cases = {
        {"nothing differs", [](auto&) {}, R"({"name":"Ana"})", AlterWriteStatus::unchanged},
        {"the alter is gone", [](auto& t) { t.upstream->alters.clear(); }, R"({"name":"Bo"})",
         AlterWriteStatus::missing},
        {"the user may not edit there",
         [](auto& t) { t.fake->instances[1].mayEditAlters = false; }, R"({"name":"Bo"})",
         AlterWriteStatus::notPermitted},
        {"the token lacks the scope",
         [](auto& t) {
             t.upstream->failWith =
                 std::make_exception_ptr(TallowquillApiException("no", "invalid-scopes", 400));
         },
         R"({"name":"Bo"})", AlterWriteStatus::notPermitted},
        {"the bot fails",
         [](auto& t) {
             t.upstream->failWith = std::make_exception_ptr(std::runtime_error("offline"));
         },
         R"({"name":"Bo"})", AlterWriteStatus::failed},
        {"the bot drops a field", [](auto& t) { t.upstream->dropsField = {"color"}; },
         R"({"color":"#ff0000"})", AlterWriteStatus::notKept},
        {"an empty name", [](auto&) {}, R"({"name":""})", AlterWriteStatus::invalidLocalValue},
        {"a name of only spaces and slashes", [](auto&) {}, R"({"name":" @\\/ "})",
         AlterWriteStatus::invalidLocalValue},
        {"a change the bot keeps", [](auto&) {}, R"({"name":"Bo"})", AlterWriteStatus::pushed},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange(*this);
        const auto results = push(c.changed, R"({"tqAlterIds":{"upstream":"u1","mossVane":""}})");
        ASSERT_EQ(results.size(), 2u) << c.what;
        EXPECT_EQ(results[0].status, AlterWriteStatus::unlinked) << c.what;
        EXPECT_EQ(results[1].status, c.status) << c.what;
        if (c.status == AlterWriteStatus::notKept) {
            EXPECT_EQ(results[1].fields, (std::set<std::string>{"color"}));
        }
        if (c.status == AlterWriteStatus::invalidLocalValue) {
            EXPECT_TRUE(upstream->sent.empty()) << c.what;
            EXPECT_FALSE(results[1].message.empty()) << c.what;
        }
    }
}

TEST_F(TallowquillMemberPushTest, NoInstancesInstalledSendsNothing) {
    installed.reset();
    EXPECT_TRUE(push(R"({"name":"Bo"})", R"({"tqAlterId":"a1"})").empty());
}

}  // namespace
}  // namespace tambrel::pluralkit
