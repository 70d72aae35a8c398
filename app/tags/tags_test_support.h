#pragma once

// Fixtures shared by the tags tests (header only; used by *_test.cpp files): a root container
// with two loaded systems (a active, b not) and undo, and an in-process fake of the PluralKit
// group link that records the requests it is sent.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "graph/graph_test_util.h"
#include "history/history_providers.h"
#include "history/history_test_support.h"
#include "tags/group_ops.h"
#include "tags/tag_service.h"
#include "testing/run_task.h"

namespace tambrel::tags::testing {

using graph::EdgeType;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

struct PkRequest {
    std::string kind;  // "create", "update", "delete", "members"
    std::string pkGroupId;
    Json body;
    bool operator==(const PkRequest&) const = default;
};

// The PluralKit side as the tests set it: switches, token, the answer to a create, and a
// failure to raise on the next request.
struct FakePk {
    bool backgroundSync = false;
    bool writeBack = true;
    std::optional<std::string> token = "tok";
    PkGroupCreated created{"Abc-De", "uuid-1"};
    bool failNext = false;
    std::vector<PkRequest> requests;
    std::vector<std::string> echoNotes;

    void maybeFail() {
        if (failNext) {
            failNext = false;
            throw PkGroupRequestError(500, "down for maintenance");
        }
    }
};

class FakePkClient final : public PkGroupClient {
public:
    explicit FakePkClient(FakePk& pk) : m_pk(pk) {}
    QCoro::Task<PkGroupCreated> createGroup(Json body) override {
        m_pk.requests.push_back({"create", "", body});
        m_pk.maybeFail();
        // A named copy: QCoro's co_return moves from a non-const lvalue, emptying the fake's answer.
        PkGroupCreated created = m_pk.created;
        co_return created;
    }
    QCoro::Task<void> updateGroup(std::string id, Json body) override {
        m_pk.requests.push_back({"update", id, body});
        m_pk.maybeFail();
        co_return;
    }
    QCoro::Task<void> deleteGroup(std::string id) override {
        m_pk.requests.push_back({"delete", id, Json()});
        m_pk.maybeFail();
        co_return;
    }
    QCoro::Task<void> setGroupMembers(std::string id, std::vector<std::string> ids) override {
        m_pk.requests.push_back({"members", id, Json(ids)});
        m_pk.maybeFail();
        co_return;
    }

private:
    FakePk& m_pk;
};

class FakePkLink final : public PkGroupLink {
public:
    explicit FakePkLink(FakePk& pk) : m_pk(pk) {}
    std::optional<std::string> token(const std::optional<WillowAddress>&) override {
        return m_pk.token;
    }
    bool writeBackEnabled(const std::optional<WillowAddress>&) override { return m_pk.writeBack; }
    bool backgroundSyncEnabled() override { return m_pk.backgroundSync; }
    std::unique_ptr<PkGroupClient> makeClient(const std::string&) override {
        return std::make_unique<FakePkClient>(m_pk);
    }
    void noteGroupWrite(const WillowAddress&, const std::string& uuid,
                        const std::vector<std::string>&) override {
        m_pk.echoNotes.push_back(uuid);
    }

private:
    FakePk& m_pk;
};

class TagsFixture : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        (void)container->read(history::historyApplierBootstrapProvider);
        runTask(stack()->startArchiveLoad());
        storeA = load(a);
        storeB = load(b);
        registry().setActive(a);
        link = std::make_shared<FakePkLink>(pk);
    }
    void TearDown() override {
        runTask(stack()->archiveSettled());
        HistoryFixture::TearDown();
    }

    // The container's link is overridden by handing the fake to the operations directly.
    GroupOps groups(std::optional<SyncScope> scope = std::nullopt) {
        return GroupOps(scope ? *scope : notifier().scopeFor(), link);
    }
    TagService tags(std::optional<SyncScope> scope = std::nullopt) {
        return TagService(scope ? *scope : notifier().scopeFor(), groups(scope), clock);
    }
    std::vector<std::string> undoLabels() {
        return history::testing::labelsOf(stack()->undoView());
    }
    void member(const std::string& id, std::string_view props = R"({"name":"x"})",
                const StoreRef& store = nullptr) {
        (store ? store : storeA)->upsertNode(node(id, NodeType::Member, props));
    }
    void tag(const std::string& id, std::string_view props, const StoreRef& store = nullptr) {
        (store ? store : storeA)->upsertNode(node(id, NodeType::Tag, props));
    }
    // Ids of the live edges of one kind, in store order.
    std::vector<std::string> edgeIds(EdgeType type, const StoreRef& store = nullptr) {
        std::vector<std::string> ids;
        for (const auto& e : (store ? store : storeA)->liveEdges()) {
            if (e.type == type) ids.push_back(e.id);
        }
        return ids;
    }

    WillowAddress a = history::testing::address(0x10), b = history::testing::address(0x20);
    StoreRef storeA, storeB;
    FakePk pk;
    std::shared_ptr<FakePkLink> link;
};

}  // namespace tambrel::tags::testing
