#pragma once

// Test doubles shared by the system registry and history tests (header only; used by
// *_test.cpp files).

#include <qcoro/qcorotask.h>

#include <QtCore/QTimer>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/secret_bytes.h"
#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/state/state_container.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "persistence/persistence_test_support.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "testing/fake_clock.h"

namespace tambrel::systems::testing {

// An address whose ids are `fill` repeated; the namespace is owned unless asked otherwise.
inline WillowAddress address(uint8_t fill, bool owned = true) {
    WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    a.namespaceId[31] = owned ? static_cast<uint8_t>(fill | 1) : static_cast<uint8_t>(fill & 0xFE);
    return a;
}

// A store whose system node has the given properties (none: no system node).
inline StoreRef storeWith(std::optional<std::string_view> systemProps = std::nullopt) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    if (systemProps)
        store->upsertNode(graph::testing::node("sys", graph::NodeType::System, *systemProps));
    return store;
}

// A keystore that holds key material for the addresses it is told about and mints owned
// addresses 0xA1, 0xA3, … in turn. Minting owned addresses can be held until released.
class FakeKeystore final : public graph::WillowKeystoreInterface {
public:
    std::set<WillowAddress> withKeys;
    int mints = 0;
    int communalMints = 0;
    bool holdMints = false;

    void release() {
        auto gates = std::move(m_gates);
        m_gates.clear();
        for (auto& g : gates) g->resolve(true);
    }

    QCoro::Task<WillowAddress> mintOwnedAddress() override {
        if (holdMints) {
            auto gate = std::make_shared<SharedResult<bool>>();
            m_gates.push_back(gate);
            (void)co_await *gate;
        }
        const WillowAddress minted = address(static_cast<uint8_t>(0xA1 + 2 * mints++));
        withKeys.insert(minted);
        co_return minted;
    }
    // Communal addresses 0x30, 0x32, … in turn, with key material.
    QCoro::Task<WillowAddress> mintCommunalAddress() override {
        const WillowAddress minted =
            address(static_cast<uint8_t>(0x30 + 2 * communalMints++), false);
        withKeys.insert(minted);
        co_return minted;
    }
    QCoro::Task<void> ensureUnlocked(WillowAddress) override { co_return; }
    QCoro::Task<bool> hasKeyMaterial(WillowAddress a) override {
        const bool has = withKeys.contains(a);
        co_return has;
    }
    QCoro::Task<base::SecretBytes> keyBlob(WillowAddress) override {
        throw graph::WillowKeystoreException("no blobs in this fake");
        co_return base::SecretBytes();
    }
    [[nodiscard]] std::optional<graph::SeedKeyPair> matchSeedToPublicKey(
        const base::SecretBytes&, const WillowAddress&) const override {
        return std::nullopt;
    }

private:
    std::vector<std::shared_ptr<SharedResult<bool>>> m_gates;
};

// Records every save (store object and address). With hold set, each save waits until
// releaseOne() or releaseAll(); failNext makes the next save throw.
struct RecordingFiles {
    struct Save {
        const graph::InMemoryGraphStore* store;
        WillowAddress address;
        uint64_t version;
    };
    std::vector<Save> saves;
    std::vector<std::pair<WillowAddress, WillowAddress>> retired;
    bool hold = false;
    bool failNext = false;
    std::vector<std::shared_ptr<SharedResult<bool>>> gates;

    void releaseAll() {
        auto g = std::move(gates);
        gates.clear();
        for (auto& gate : g) gate->resolve(true);
    }

    std::shared_ptr<const GraphFileOps> ops() {
        auto o = std::make_shared<GraphFileOps>();
        o->save = [this](StoreRef store, WillowAddress a) -> QCoro::Task<void> {
            if (failNext) {
                failNext = false;
                throw FileSystemError(QStringLiteral("disk full"), QStringLiteral("graph"));
            }
            if (hold) {
                auto gate = std::make_shared<SharedResult<bool>>();
                gates.push_back(gate);
                (void)co_await *gate;
            }
            saves.push_back({store.get(), a, store->version()});
        };
        o->retireMoved = [this](WillowAddress from, WillowAddress to) -> QCoro::Task<void> {
            retired.emplace_back(from, to);
            co_return;
        };
        return o;
    }
};

// Collects the console lines while it lives.
using persistence::testing::LogLines;

}  // namespace tambrel::systems::testing
