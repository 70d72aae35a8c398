#include "systems/graph_files.h"

#include <exception>
#include <map>
#include <optional>
#include <string>

#include "base/file_system.h"
#include "core/async/shared_result.h"
#include "core/errors.h"
#include "persistence/graph_persistence_provider.h"

namespace tambrel::systems {

namespace {

using Signal = SharedResult<bool>;

// Keeps the saves and the retirement of one namespace apart. GraphPersistence orders the file
// writes of a namespace under its own write lock, but the encoding of a save runs before that
// lock is taken and the index summary is written after it: a retirement that only waited for
// the lock could still see a save finish behind it and put a graph file (and an index entry)
// back at the old address. So a retirement waits until every save of its namespace that started
// before it has completed; saves that arrive while it runs wait for it, and are then written to
// the address the system was moved to.
//
// Owned (shared) by the operations of one GraphFileOps. UI thread only.
class NamespaceGates {
public:
    static QCoro::Task<void> save(std::shared_ptr<NamespaceGates> self,
                                  std::shared_ptr<persistence::GraphPersistence> persistence,
                                  StoreRef store, WillowAddress address) {
        auto& gates = self->m_gates;
        WillowAddress target = address;
        while (true) {
            Gate& gate = gates[target.namespace_hex()];
            if (gate.retiring) {
                auto retired = gate.retired;
                (void)co_await *retired;
                continue;
            }
            if (gate.movedTo) {
                target = *gate.movedTo;
                continue;
            }
            break;
        }
        const std::string hex = target.namespace_hex();
        ++gates[hex].saves;
        std::exception_ptr failure;
        try {
            auto task = persistence->saveGraph(std::move(store), target);
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        Gate& gate = gates[hex];
        if (--gate.saves == 0 && gate.idle) {
            auto idle = std::move(gate.idle);
            idle->resolve(true);
        }
        if (failure) std::rethrow_exception(failure);
    }

    static QCoro::Task<void> retire(std::shared_ptr<NamespaceGates> self,
                                    std::shared_ptr<persistence::GraphPersistence> persistence,
                                    WillowAddress from, WillowAddress to) {
        auto& gates = self->m_gates;
        const std::string hex = from.namespace_hex();
        while (gates[hex].retiring) {
            auto retired = gates[hex].retired;
            (void)co_await *retired;
        }
        auto retired = std::make_shared<Signal>();
        gates[hex].retiring = true;
        gates[hex].retired = retired;
        std::exception_ptr failure;
        try {
            while (gates[hex].saves > 0) {
                auto& idle = gates[hex].idle;
                if (!idle) idle = std::make_shared<Signal>();
                auto waitFor = idle;
                (void)co_await *waitFor;
            }
            auto task = renameAside(persistence, from, to);
            co_await std::move(task);
            gates[hex].movedTo = to;
        } catch (...) {
            failure = std::current_exception();
        }
        gates[hex].retiring = false;
        retired->resolve(true);
        if (failure) std::rethrow_exception(failure);
    }

private:
    struct Gate {
        int saves = 0;
        bool retiring = false;
        std::optional<WillowAddress> movedTo;
        std::shared_ptr<Signal> idle;     // settled when the last running save ends
        std::shared_ptr<Signal> retired;  // settled when the running retirement ends
    };

    // The old file keeps its bytes under a name nothing loads: the system's content now lives
    // under the new address, but the old signatures stay available should the old key ever
    // come back.
    static QCoro::Task<void> renameAside(std::shared_ptr<persistence::GraphPersistence> persistence,
                                         WillowAddress from, WillowAddress to) {
        const std::string suffix = ".rekeyed-" + to.namespace_hex();
        for (const QString& path :
             {persistence->dropFileFor(from), persistence->graphJsonFileFor(from)}) {
            const std::string file = path.toStdString();
            if (!persistence->fileSystem().exists(file)) continue;
            auto renamed = persistence->fileSystem().rename_file(file, file + suffix);
            if (!renamed.ok()) {
                throw FileSystemError(QString::fromStdString(renamed.error().text), path);
            }
        }
        auto removal = persistence->removeIndexEntry(from.namespace_hex());
        co_await std::move(removal);
    }

    std::map<std::string, Gate> m_gates;
};

}  // namespace

std::shared_ptr<const GraphFileOps> defaultGraphFileOps(state::Ref& ref) {
    std::shared_ptr<persistence::GraphPersistence> persistence =
        ref.read(persistence::graphPersistenceProvider);
    auto gates = std::make_shared<NamespaceGates>();
    auto ops = std::make_shared<GraphFileOps>();
    ops->save = [persistence, gates](StoreRef store, WillowAddress address) {
        return NamespaceGates::save(gates, persistence, std::move(store), address);
    };
    ops->retireMoved = [persistence, gates](WillowAddress from, WillowAddress to) {
        return NamespaceGates::retire(gates, persistence, from, to);
    };
    return ops;
}

const state::Provider<std::shared_ptr<const GraphFileOps>> graphFileOpsProvider{
    "graphFileOpsProvider", defaultGraphFileOps};

}  // namespace tambrel::systems
