/*
 * Registers the bodies that connect the subsystem libraries to start-up, the first frame and the
 * foreground and background changes. The boot steps pass objects along through BootContext: the
 * keystore is built over the secure storage and handed on, and session unlock, libsodium and the
 * LAN mirror then work on the state container. The root and lifecycle steps reach their services
 * through that container's providers and do nothing when there is none. The lambdas capture
 * nothing, so what they share lives in the contexts or the container.
 */
#include "shell/subsystem_steps.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/secure_storage/secure_storage.h"
#include "core/state/state_container.h"
#include "export/snapshot_scheduler.h"
#include "images/image_blob_sync.h"
#include "images/image_store_providers.h"
#include "keys/keys_providers.h"
#include "keys/passkey_channel.h"
#include "keys/session_unlock.h"
#include "keys/willow_keystore.h"
#include "online/lan_mirror.h"
#include "services/discord/discord_presence.h"
#include "shell/build_info.h"
#include "shell/front_display_steps.h"
#include "shell/online_sync_steps.h"
#include "systems/system_session.h"

namespace tambrel::shell {

void addSubsystemSteps(ShellHooks& hooks) {
    hooks.setBootStep(BootStep::InstallKeystore, [](BootContext& ctx) -> QCoro::Task<void> {
        // Checked first because the next statement dereferences the pointer. The throw ends
        // start-up with this step as the failed one.
        if (!ctx.secureStorage) {
            throw StateError(QStringLiteral("no secure storage to install the keystore over"));
        }
        // The keystore is built on a reference to the storage, which the context goes on owning.
        ctx.keystore = std::make_shared<keys::WillowKeystore>(*ctx.secureStorage);
        // With a container already present this moves the keystore into it and leaves ctx.keystore
        // null. Without one the keystore stays in the context until a later call.
        handKeystoreToContainer(ctx);
        co_return;
    });

    hooks.setBootStep(BootStep::AttachSessionUnlock, [](BootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container == nullptr) {
            throw StateError(QStringLiteral("session unlock attaches after the state container"));
        }
        // A clock given in the context, such as a test's fake one, takes precedence over the
        // system clock.
        Clock& clock = ctx.clock != nullptr ? *ctx.clock : systemClock();
        // This desktop build has no passkey bridge, so the channel is never available.
        if (!ctx.passkeyChannel) {
            ctx.passkeyChannel = std::make_unique<keys::PasskeyChannel>(
                nullptr, systemClock(), std::string(kProductDomain));
        }
        (void)keys::SessionUnlockRegistry::attach(*ctx.container, *ctx.passkeyChannel, clock);
        co_return;
    });

    // Not a coroutine itself: it makes sure a registry exists, then returns the warm-up's own
    // task. The registry stays in the context as a shared pointer, so later steps can use the same
    // one.
    hooks.setBootStep(BootStep::WarmImageStore, [](BootContext& ctx) {
        if (!ctx.imageStores) ctx.imageStores = std::make_shared<images::ImageAssetStoreRegistry>();
        return images::warmDefaultImageStoreAtStartup(ctx.imageStores);
    });

    // Started, not awaited: the keys provider logs the outcome and never fails.
    hooks.setBootStep(BootStep::InitSodium, [](BootContext& ctx) -> QCoro::Task<void> {
        // This throw comes before the first wait, so it fails start-up even though the step is
        // only started.
        if (ctx.container == nullptr) {
            throw StateError(QStringLiteral("libsodium starts after the state container"));
        }
        auto starting = keys::awaitSodiumAtStartup(*ctx.container);
        co_await std::move(starting);
    });

    // LAN mirroring is a convenience: its failure to start is logged, never a failed start-up.
    hooks.setBootStep(BootStep::StartLanMirror, [](BootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container == nullptr) co_return;
        try {
            // The image sync factory is set before the mirror provider is read, so it is already
            // in place for whatever that read builds.
            ctx.container->notifier(online::imageSideSyncFactoryProvider)
                .set(images::imageSideSyncFactory(*ctx.container));
            (void)ctx.container->read(online::lanMirrorProvider);
        } catch (const std::exception& e) {
            log(LogLevel::Warning, "lan", std::string("LAN mirror did not start: ") + e.what());
        }
    });
    hooks.setLifecycleStep(LifecycleStep::PauseLanMirror, [](RootContext& ctx) {
        // Pausing changes the foreground flag on the same notifier that the resume step sets back,
        // so the pair works on one mirror.
        if (ctx.container) ctx.container->notifier(online::lanMirrorProvider).setForeground(false);
    });
    hooks.setLifecycleStep(LifecycleStep::ResumeLanMirror, [](RootContext& ctx) {
        if (ctx.container) ctx.container->notifier(online::lanMirrorProvider).setForeground(true);
    });

    hooks.setRootStep(RootStep::ImageStoreWarmup, [](RootContext& ctx) -> QCoro::Task<void> {
        // The value is dropped on purpose: the read is made for its effect on the provider.
        if (ctx.container != nullptr) (void)ctx.container->read(images::imageStoreWarmupProvider);
        co_return;
    });

    // Discord Rich Presence follows the front model from the first frame on; once per container.
    hooks.setRootStep(RootStep::DiscordPresence, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr) services::startDiscordPresence(*ctx.container);
        co_return;
    });

    // Reading the provider starts the load; its failures are the registry's to log.
    hooks.setRootStep(RootStep::IdentityHydrated, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr) (void)ctx.container->read(systems::identityRegistryProvider);
        co_return;
    });

    // The first snapshot pass runs a minute after the first frame, then hourly; the background
    // cancels only the pending one-minute pass.
    hooks.setRootStep(RootStep::SnapshotScheduler, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr)
            ctx.container->read(exporting::snapshotSchedulerProvider)->start();
        co_return;
    });
    hooks.setLifecycleStep(LifecycleStep::PauseSnapshotScheduler, [](RootContext& ctx) {
        if (ctx.container) ctx.container->read(exporting::snapshotSchedulerProvider)->pause();
    });
    hooks.setLifecycleStep(LifecycleStep::ScheduleSnapshotSoon, [](RootContext& ctx) {
        if (ctx.container)
            ctx.container->read(exporting::snapshotSchedulerProvider)->scheduleSoon();
    });

    // These two add further steps to the same hook list. A step filled twice makes start-up fail,
    // so neither may register a boot step already set above.
    addOnlineSyncSteps(hooks);
    addFrontDisplaySteps(hooks);
}

}  // namespace tambrel::shell
