/*
 * Keeps one process-wide keystore pointer in a function-local static, created empty on first use,
 * so the order in which source files initialise their globals does not matter.
 */
#include "graph/willow_keystore.h"

namespace tambrel::graph {
namespace {

std::shared_ptr<WillowKeystore>& slot() {
    static std::shared_ptr<WillowKeystore> keystore;
    return keystore;
}

}  // namespace

void installWillowKeystore(std::shared_ptr<WillowKeystore> keystore) {
    slot() = std::move(keystore);
}

bool isWillowKeystoreInstalled() { return slot() != nullptr; }

WillowKeystore& installedWillowKeystore() {
    if (!slot()) throw WillowKeystoreException(kKeystoreNotInstalledMessage);
    return *slot();
}

}  // namespace tambrel::graph
