#include "graph/systems/graph_files.h"

#include "base/file_system.h"
#include "persistence/graph_persistence_provider.h"

namespace tambrel::systems {

namespace {

// The old file keeps its bytes under a name nothing loads: the system's content now lives under
// the new address, but the old signatures stay available should the old key ever come back.
QCoro::Task<void> retire(std::shared_ptr<persistence::GraphPersistence> persistence,
                         WillowAddress from, WillowAddress to) {
    const std::string suffix = ".rekeyed-" + to.namespaceHex();
    for (const QString& path :
         {persistence->dropFileFor(from), persistence->graphJsonFileFor(from)}) {
        const std::string file = path.toStdString();
        if (!persistence->fileSystem().exists(file)) continue;
        auto renamed = persistence->fileSystem().renameFile(file, file + suffix);
        if (!renamed.ok()) {
            throw FileSystemError(QString::fromStdString(renamed.error().text), path);
        }
    }
    auto removal = persistence->removeIndexEntry(from.namespaceHex());
    co_await std::move(removal);
}

}  // namespace

std::shared_ptr<const GraphFileOps> defaultGraphFileOps(state::Ref& ref) {
    std::shared_ptr<persistence::GraphPersistence> persistence =
        ref.read(persistence::graphPersistenceProvider);
    auto ops = std::make_shared<GraphFileOps>();
    ops->save = [persistence](StoreRef store, WillowAddress address) {
        return persistence->saveGraph(std::move(store), address);
    };
    ops->retireMoved = [persistence](WillowAddress from, WillowAddress to) {
        return retire(persistence, from, to);
    };
    return ops;
}

}  // namespace tambrel::systems
