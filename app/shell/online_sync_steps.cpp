/*
 * Builds the online sync of a container once and hooks it into the app's first-frame and lifecycle
 * steps. The steps share one holder, read from the container through its provider: the first-frame
 * step fills it, and the lifecycle steps only use the service they find there. Each step does
 * nothing without a container.
 */
#include "shell/online_sync_steps.h"

#include "core/clock.h"
#include "core/preferences/preference_notifier.h"
#include "images/image_blob_sync.h"
#include "online/device_online_sync.h"
#include "online/integration_secrets.h"
#include "online/online_setup.h"
#include "online/online_sync_service.h"
#include "online/wake_socket.h"
#include "services/discord/discord_cdn.h"
#include "sharing/projection_pairing.h"
#include "sharing/projection_publish.h"
#include "systems/clock_provider.h"

namespace tambrel::shell {

// Defined here because the header only forward-declares the two held types, and unique_ptr needs
// them complete to delete them.
OnlineSyncHolder::OnlineSyncHolder() = default;
OnlineSyncHolder::~OnlineSyncHolder() {
    // The service's driver reads the device's context: it goes first.
    service.reset();
    device.reset();
}

void startOnlineSync(state::Container& container) {
    auto holder = container.read(onlineSyncHolderProvider);
    if (!holder->service) {
        // The holder stays empty on this path, so a later call can still build the service.
        if (container.read(preferenceStoreProvider) == nullptr) return;
        auto device = std::make_unique<online::DeviceOnlineSync>(container);
        // Both side syncs are put into the context before makeDriver builds the driver that reads
        // it.
        device->context().images = images::imageSideSyncFactory(container);
        device->context().secrets = online::integrationSecretSideSyncFactory(container);
        Clock& clock = *container.read(systems::clockProvider);
        const online::GateClient::Signer signer = device->context().namespaceSigner;
        // The signer is captured by value, so it outlasts this call. The clock is captured by
        // reference and must outlive the service that keeps making sockets with it.
        auto makeWake = [signer, &clock](std::function<void()> onChange) {
            return std::make_unique<online::WakeSocket>(signer, std::move(onChange), clock);
        };
        holder->service = std::make_unique<online::OnlineSyncService>(
            container, device->makeDriver(), clock, makeWake);
        // Moving the pointer leaves the device at the same address, so what the driver refers to
        // stays valid. If building the service throws, neither member has been set.
        holder->device = std::move(device);
    }
    holder->service->start();
}

void addOnlineSyncSteps(ShellHooks& hooks) {
    hooks.setRootStep(RootStep::ProjectionPublishing, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr) sharing::startProjectionPublishing(*ctx.container);
        co_return;
    });
    hooks.setRootStep(RootStep::SignInFollowUps, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container == nullptr) co_return;
        // The callback runs after this step has ended, so it captures the container pointer and
        // not the step's context. The container must outlive the callback.
        state::Container* container = ctx.container;
        container->read(online::signInFollowUpsProvider)->setRefreshAfterSignIn([container] {
            services::afterDiscordSignIn(*container);
            sharing::requestProjectionPublish(*container);
        });
        // Installed after the refresh is set, so a sign-in that arrives through these hooks finds
        // it in place.
        online::installSignInFollowUpHooks(*container);
        // A companion-bot sign-in pairs the active system's projection.
        sharing::installProjectionAutoPairing(*container);
        co_return;
    });
    hooks.setRootStep(RootStep::ImmediateSyncPass, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr) startOnlineSync(*ctx.container);
        co_return;
    });
    hooks.setLifecycleStep(LifecycleStep::StopWakeSocket, [](RootContext& ctx) {
        if (ctx.container == nullptr) return;
        const auto holder = ctx.container->read(onlineSyncHolderProvider);
        // Before the first-frame step has run the holder has no service, and going to the
        // background is then a no-op.
        if (holder->service) holder->service->onBackground();
    });
    // Asks for the pass and then resumes the wake socket, in that order.
    hooks.setLifecycleStep(LifecycleStep::RequestImmediateSyncPass, [](RootContext& ctx) {
        if (ctx.container == nullptr) return;
        const auto holder = ctx.container->read(onlineSyncHolderProvider);
        if (holder->service) holder->service->onForeground();
    });
}

// Starts out empty on purpose: reading the provider never starts a sync, only startOnlineSync
// does.
const state::Provider<std::shared_ptr<OnlineSyncHolder>> onlineSyncHolderProvider{
    "onlineSyncHolderProvider", [](state::Ref&) { return std::make_shared<OnlineSyncHolder>(); }};

}  // namespace tambrel::shell
