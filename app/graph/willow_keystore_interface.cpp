/*
 * Keeps the keystore in a state container's provider, whose value starts as null. An override or
 * an install fills it, and both lookups pass what they read through requireWillowKeystore, so an
 * empty slot throws instead of yielding a null pointer.
 */
#include "graph/willow_keystore_interface.h"

#include <utility>

namespace tambrel::graph {

QCoro::Task<willow::WillowAddress> WillowKeystoreInterface::mintCommunalAddress() {
    throw WillowKeystoreException("this keystore mints no communal addresses");
    // Never reached, yet this co_return makes the function a coroutine: the exception above is
    // held in the task and surfaces at the co_await, not at the call.
    co_return willow::WillowAddress{};
}

state::Override willowKeystoreOverride(std::shared_ptr<WillowKeystoreInterface> keystore) {
    return willowKeystoreProvider.overrideWith(
        [keystore = std::move(keystore)] { return std::make_unique<KeystoreSlot>(keystore); });
}

void installWillowKeystore(state::Container& container,
                           std::shared_ptr<WillowKeystoreInterface> keystore) {
    container.notifier(willowKeystoreProvider).set(std::move(keystore));
}

WillowKeystoreInterface& requireWillowKeystore(
    const std::shared_ptr<WillowKeystoreInterface>& keystore) {
    if (!keystore) throw WillowKeystoreException(kKeystoreNotInstalledMessage);
    // The reference owns nothing, so the caller's shared pointer must outlive its use.
    return *keystore;
}

std::shared_ptr<WillowKeystoreInterface> installedWillowKeystore(state::Container& container) {
    auto keystore = container.read(willowKeystoreProvider);
    (void)requireWillowKeystore(keystore);
    return keystore;
}

std::shared_ptr<WillowKeystoreInterface> installedWillowKeystore(state::Ref& ref) {
    auto keystore = ref.read(willowKeystoreProvider);
    (void)requireWillowKeystore(keystore);
    return keystore;
}

const state::NotifierProvider<KeystoreSlot> willowKeystoreProvider =
    state::simpleValueProvider<std::shared_ptr<WillowKeystoreInterface>>("willowKeystoreProvider",
                                                                         nullptr);

}  // namespace tambrel::graph
