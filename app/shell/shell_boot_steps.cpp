#include "shell/shell_boot_steps.h"

#include <QtCore/QRegularExpression>
#include <algorithm>
#include <optional>

#include "companion_bot/tallowquill_instance.h"
#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/tallowquill_wiring.h"
#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/perf_spans.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/wizmode_gate.h"
#include "core/secure_storage/secure_storage.h"
#include "core/state/state_container.h"
#include "core/state/update_observer.h"
#include "core/text.h"
#include "devmode/perf_hud.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/device_id.h"
#include "graph/hlc.h"
#include "images/image_store_providers.h"
#include "images/image_upload_config.h"
#include "import/import_sources.h"
#include "journal/journal_service.h"
#include "journal/space_service.h"
#include "members/system_profile_service.h"
#include "online/device_online_sync.h"
#include "online/integration_pk_wake.h"
#include "online/integration_secrets.h"
#include "online/online_sync_service.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_dispatch.h"
#include "pluralkit/pk_front_pushes.h"
#include "pluralkit/pk_group_link.h"
#include "pluralkit/pk_member_push_target.h"
#include "pluralkit/pk_system_link.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_snapshots.h"
#include "services/discord/discord_cdn.h"
#include "services/pluralsync/pluralsync_account.h"
#include "services/pluralsync/pluralsync_front_push.h"
#include "services/service_clients_wiring.h"
#include "sharing/space_sharing.h"
#include "sharing/watch_upstream_credentials.h"
#include "shell/build_info.h"
#include "shell/desktop_notifications.h"
#include "shell/error_reporter.h"
#include "shell/front_portrait_images.h"
#include "shell/import_result.h"
#include "shell/integration_secret_refreshes.h"
#include "shell/online_sync_steps.h"
#include "shell/pk_sync_steps.h"
#include "shell/report_update_steps.h"
#include "shell/theme_profiles_backup.h"
#include "shell/theme_settings.h"
#include "shell/watch_intake.h"
#include "systems/device_identity_provider.h"
#include "systems/store_memory_return.h"

namespace tambrel::shell {

namespace {

// The removal of the last system deletes its secure keys from the context's secure storage,
// which outlives the container.
members::SystemProfileCallbacks systemProfileCallbacks(BootContext& ctx) {
    members::SystemProfileCallbacks callbacks;
    // VERIFY, the profile push and the last system's wipe reach PluralKit through the container.
    pluralkit::fillPkSystemProfileCallbacks(callbacks, [&ctx] { return ctx.container.get(); });
    callbacks.reloadImportResult = [](state::Container& container) {
        container.invalidate(importResultProvider);
    };
    callbacks.clearCompanionData = [&ctx]() -> QCoro::Task<void> {
        if (!ctx.container) co_return;
        state::Container* container = ctx.container.get();
        // The wearable drops the signed-out instances' tokens it was handed.
        auto clearing =
            companion_bot::clearCompanionData(*container, [container]() -> QCoro::Task<void> {
                const auto credentials = container->read(sharing::watchUpstreamCredentialsProvider);
                if (!credentials) co_return;
                auto refreshing = credentials->refresh();
                co_await std::move(refreshing);
            });
        co_await std::move(clearing);
    };
    if (SecureStorage* storage = ctx.secureStorage.get()) {
        callbacks.removeSecret = [storage](std::string key) {
            return storage->remove(std::move(key));
        };
    }
    // The PluralKit snapshots sit in the container's support folder; the removal runs while the
    // container and the preferences are open.
    callbacks.deletePkSnapshots = [&ctx]() -> QCoro::Task<void> {
        if (!ctx.container || !ctx.preferences) co_return;
        const QString folder = ctx.container->read(pluralkit::pkSnapshotSupportDirectoryProvider);
        auto deleting = pluralkit::deleteAllPkSnapshots(folder, *ctx.preferences);
        co_await std::move(deleting);
    };
    callbacks.deletePkSnapshotsOf = [&ctx](std::string pkSystemId) -> QCoro::Task<void> {
        if (!ctx.container || !ctx.preferences) co_return;
        const QString folder = ctx.container->read(pluralkit::pkSnapshotSupportDirectoryProvider);
        auto deleting =
            pluralkit::deletePkSnapshots(folder, *ctx.preferences, std::move(pkSystemId));
        co_await std::move(deleting);
    };
    return callbacks;
}

[[nodiscard]] bool mayBeStored(const StoredKeys& stored, const std::string& key) {
    return !stored || std::ranges::binary_search(*stored, key);
}

// Deletes each of `keys` in order, passing over those the listing shows are not stored.
QCoro::Task<void> removeAll(SecureStorage& storage, std::vector<std::string> keys,
                            StoredKeys stored) {
    for (auto& key : keys) {
        if (!mayBeStored(stored, key)) continue;
        QCoro::Task<void> removal = storage.remove(std::move(key));
        co_await std::move(removal);
    }
}

}  // namespace

QCoro::Task<PreferenceStore*> ensurePreferences(BootContext& ctx) {
    if (!ctx.preferences) {
        auto opening = PreferenceStore::open(PreferenceStore::defaultPath());
        ctx.preferences = co_await std::move(opening);
    }
    co_return ctx.preferences.get();
}

std::vector<std::string> tallowquillSecureStorageKeys() { return online::companionSecureKeys(); }

namespace {

// The sign-ins developer servers gave: every key bound to an overriding host.
QCoro::Task<void> removeHostBound(SecureStorage& storage, StoredKeys stored) {
    const std::string prefix(kHostBoundKeyPrefix);
    std::vector<std::string> bound;
    if (stored) {
        for (const std::string& key : *stored) {
            if (key.starts_with(prefix)) bound.push_back(key);
        }
    } else {
        QCoro::Task<std::vector<std::string>> listing = storage.keysWithPrefix(prefix);
        bound = co_await std::move(listing);
    }
    QCoro::Task<void> removing = removeAll(storage, std::move(bound), std::nullopt);
    co_await std::move(removing);
}

}  // namespace

std::vector<PurgeStep> furtherPurgeSteps(SecureStorage& storage) {
    std::vector<std::string> discord(kDiscordTokenKeys.begin(), kDiscordTokenKeys.end());
    return {
        [&storage](const StoredKeys& stored) {
            return removeAll(storage, tallowquillSecureStorageKeys(), stored);
        },
        [&storage, discord](const StoredKeys& stored) {
            return removeAll(storage, discord, stored);
        },
        [&storage](const StoredKeys& stored) { return removeHostBound(storage, stored); },
    };
}

QCoro::Task<void> purgeIntegrationTokensOnFreshInstall(
    PreferenceStore& preferences, SecureStorage& storage,
    const std::function<void(const std::string&)>& forgetToken,
    const std::vector<PurgeStep>& furtherSteps) {
    if (preferences.contains(std::string(kInstallStampKey))) co_return;
    if (preferences.isEmpty()) {
        StoredKeys stored;
        try {
            QCoro::Task<std::vector<std::string>> listing = storage.keysWithPrefix({});
            stored = co_await std::move(listing);
        } catch (...) {
            // Without a listing every key is deleted as it stands: the store then answers each
            // deletion itself, and the first that fails is the one the log names.
        }
        for (const std::string_view key : kIntegrationTokenKeys) {
            std::exception_ptr error;
            try {
                if (mayBeStored(stored, std::string(key))) {
                    QCoro::Task<void> removal = storage.remove(std::string(key));
                    co_await std::move(removal);
                }
                if (forgetToken) forgetToken(std::string(key));
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                log("IntegrationTokenStore", "fresh-install purge " + std::string(key) +
                                                 " failed: " + describeException(error));
                co_return;
            }
        }
        for (const auto& step : furtherSteps) {
            std::exception_ptr error;
            try {
                QCoro::Task<void> running = step(stored);
                co_await std::move(running);
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                log("IntegrationTokenStore",
                    "fresh-install purge failed: " + describeException(error));
                co_return;
            }
        }
    }
    QCoro::Task<bool> stamp = preferences.setBool(std::string(kInstallStampKey), true);
    co_await std::move(stamp);
}

WizmodeOverrides loadWizmodeOverrides(const PreferenceStore& preferences,
                                      const std::function<void(bool)>& setWatchPublishing) {
    if (setWatchPublishing) setWatchPublishing(true);
    // Only while developer mode is unlocked, and only https (plain http to the loopback): an
    // override carries the service's tokens to wherever it points.
    auto read = [&preferences](const char* key) -> std::optional<std::string> {
        return unlockedOverride(preferences, key);
    };
    WizmodeOverrides o;
    o.pluralKitBaseUrl = read("wizmode.pk_base_url_override");
    o.mossvaneBaseUrl = read("wizmode.mossvane_base_url_override");
    o.tallowquillBaseUrl = read("wizmode.tallowquill_base_url_override");
    o.wakeBaseUrl = read("wizmode.wake_base_url_override");
    o.vaultBaseUrl = read("wizmode.vault_base_url_override");
    return o;
}

QCoro::Task<void> countAppSession(PreferenceStore& preferences) {
    const std::string key(kAppSessionCountKey);
    int64_t count = 0;
    try {
        count = preferences.getInt(key).value_or(0);
    } catch (...) {
        count = 0;  // a value of another type counts as none
    }
    QCoro::Task<bool> write = preferences.setInt(key, count + 1);
    co_await std::move(write);
}

std::vector<std::string> ownOriginPatterns() {
    std::vector<std::string> out;
    for (const std::string_view domain : {kProductDomain, kImageHostDomain}) {
        out.push_back("^https://([a-z0-9-]+\\.)*" +
                      QRegularExpression::escape(toQString(domain)).toStdString() + "(:\\d+)?/");
    }
    return out;
}

bool isOwnOrigin(std::string_view url) {
    for (const auto& pattern : ownOriginPatterns()) {
        const QRegularExpression re(toQString(pattern));
        if (re.match(toQString(url)).hasMatch()) return true;
    }
    return false;
}

HttpClientMaker reportingHttpClientMaker(std::shared_ptr<ErrorReportController> reports) {
    return [reports = std::move(reports)] {
        FailedRequestReporter failedReporter;
        EndedRequestReporter endedReporter;
        if (reports) {
            failedReporter = [reports](const FailedRequest& failed) {
                reports->reportFailedRequest(failed);
            };
            endedReporter = [reports](const EndedRequest& ended) { reports->recordRequest(ended); };
        }
        return buildHttpClient({}, std::move(failedReporter), isOwnOrigin,
                               std::move(endedReporter));
    };
}

namespace {

QCoro::Task<void> pullActiveSystemSecretsNow(state::Container& container,
                                             std::optional<std::string> slot) {
    // The online sync's passes share their context with the pull; before the online sync
    // started there is nothing to pull with.
    const auto holder = container.read(onlineSyncHolderProvider);
    if (!holder->device) co_return;
    auto pulling =
        online::pullActiveSystemSecrets(container, holder->device->context(), std::move(slot));
    co_await std::move(pulling);
}

}  // namespace

void addIntegrationSecretSteps(ShellHooks& hooks) {
    hooks.setRootStep(RootStep::ActiveSystemTokenMirror, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr)
            (void)ctx.container->read(online::activeSystemTokenMirrorProvider);
        co_return;
    });
    // Received secrets reload what uses them; secrets changed here ask for a pass, which carries
    // them to the system's other devices.
    hooks.setRootStep(RootStep::IntegrationSecretSync, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container == nullptr) co_return;
        const auto secrets = ctx.container->read(online::integrationSecretsProvider);
        if (!secrets) co_return;
        state::Container* container = ctx.container;
        services::addPluralSyncSecretsRefresh(*container);
        addReceivedConnectionRefreshes(*container);
        secrets->onApplied(
            [container](const online::SecretsApplied& applied) {
                startDetached(online::refreshIntegrationSecretsAfterSync(*container, applied),
                              "integration-secrets", "refresh after sync");
            },
            "first frame");
        secrets->onChanged(
            [container] {
                const auto holder = container->read(onlineSyncHolderProvider);
                if (holder->service) holder->service->scheduler().requestPass({});
            },
            "first frame");
        container->notifier(online::integrationSecretPullHookProvider)
            .set([container](std::optional<std::string> slot) {
                return pullActiveSystemSecretsNow(*container, std::move(slot));
            });
    });
    hooks.setRootStep(RootStep::PkWakeSocketBoot, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container == nullptr) co_return;
        PreferenceStore* preferences = ctx.container->read(preferenceStoreProvider);
        if (preferences == nullptr) co_return;
        state::Container* container = ctx.container;
        online::PkWake wake(*preferences, [container](std::string addressKey,
                                                      online::PkDispatchSubscription) {
            const HttpClientMaker maker = container->read(httpClientMakerProvider);
            std::unique_ptr<HttpClient> http = maker ? maker() : nullptr;
            if (!http) http = buildHttpClient();
            return pluralkit::tearDownPkDispatch(
                *container, std::move(addressKey),
                std::make_unique<pluralkit::PkDispatchRelayClient>(
                    pluralkit::defaultPkDispatchRelayBase(container->read(preferenceStoreProvider)),
                    std::move(http)));
        });
        auto windingDown = wake.windDownRetired();
        co_await std::move(windingDown);
    });
    // No wake connection is opened any more: leaving and returning only keep every system idle.
    hooks.setLifecycleStep(LifecycleStep::PausePkWakeSockets, [](RootContext& ctx) {
        if (ctx.container != nullptr)
            ctx.container->read(pluralkit::pkWakeSocketProvider)->pauseAll();
    });
    hooks.setLifecycleStep(LifecycleStep::ResumePkWakeSockets, [](RootContext& ctx) {
        if (ctx.container != nullptr)
            ctx.container->read(pluralkit::pkWakeSocketProvider)->stopAll();
    });
}

void addShellBootSteps(ShellHooks& hooks) {
    addIntegrationSecretSteps(hooks);
    addReportAndUpdateSteps(hooks);
    addPkSyncSteps(hooks);
    hooks.setBootStep(BootStep::InstallLogCapture, [](BootContext&) -> QCoro::Task<void> {
        LogCapture::instance().install();
        co_return;
    });

    hooks.setBootStep(BootStep::PurgeIntegrationTokens, [](BootContext& ctx) -> QCoro::Task<void> {
        PreferenceStore* preferences = nullptr;
        try {
            QCoro::Task<PreferenceStore*> opening = ensurePreferences(ctx);
            preferences = co_await std::move(opening);
        } catch (...) {
            co_return;  // nothing purged, no stamp: the next start tries again
        }
        if (!ctx.secureStorage) co_return;
        if (!ctx.forgetIntegrationToken) {
            BootContext* context = &ctx;
            ctx.forgetIntegrationToken = [context](const std::string& key) {
                if (!context->container) return;
                if (auto secrets = context->container->read(online::integrationSecretsProvider)) {
                    secrets->tokens.forget(key);
                }
            };
        }
        const std::vector<PurgeStep> further = furtherPurgeSteps(*ctx.secureStorage);
        QCoro::Task<void> purge = purgeIntegrationTokensOnFreshInstall(
            *preferences, *ctx.secureStorage, ctx.forgetIntegrationToken, further);
        co_await std::move(purge);
    });

    hooks.setBootStep(BootStep::InstallDeviceClock, [](BootContext& ctx) -> QCoro::Task<void> {
        PreferenceStore* preferences = co_await ensurePreferences(ctx);
        systems::PreferenceDeviceIdStore store(preferences);
        graph::DeviceIdentity identity(store);
        QCoro::Task<std::string> reading = identity.currentDeviceId();
        const std::string id = co_await std::move(reading);
        graph::installDeviceClock(id);
    });

    hooks.setBootStep(BootStep::LoadWizmodeOverrides, [](BootContext& ctx) -> QCoro::Task<void> {
        PreferenceStore* preferences = co_await ensurePreferences(ctx);
        ctx.wizmodeOverrides = loadWizmodeOverrides(*preferences);
    });

    hooks.setBootStep(BootStep::CreateStateContainer, [](BootContext& ctx) -> QCoro::Task<void> {
        PreferenceStore* preferences = co_await ensurePreferences(ctx);
        // Every sync notifier of the container builds its front service with this factory. Every
        // HTTP client made in the container comes from its maker: the trace headers are removed
        // and failed requests to our own services are seen by the error reporter.
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(preferences),
            exporting::themeProfilesAccessProvider.overrideWithValue(themeProfilesBackupAccess()),
            fronts::frontServiceFactoryOverride(), journal::journalServiceFactoryOverride(),
            journal::spaceServiceFactoryOverride(),
            members::systemProfileServiceFactoryOverride(systemProfileCallbacks(ctx)),
            pluralkit::pkGroupClientMakerOverride(), pluralkit::pkConnectionLookupOverride(),
            pluralkit::pkMemberPushTargetOverride(),
            // The member push writes each saved member's alters through these.
            companion_bot::tallowquillInstancesOverride(),
            // The picture uploads read the broker's token from here; the storage outlives the
            // container.
            images::uploadSecureStorageProvider.overrideWithValue(ctx.secureStorage.get()),
            httpClientMakerOverride(reportingHttpClientMaker(ctx.errorReports)),
            // The front display's portraits from the picture stores.
            imageFrontPortraitsOverride(),
            // Imports outside the import room (the companion bot's pull) reload the systems.
            importing::importResultRefreshProvider.overrideWithValue(importing::ImportResultRefresh(
                [](state::Container& c) { c.invalidate(importResultProvider); })),
            // The integrations page's Simply Plural and Florality clients.
            services::serviceClientsOverride(),
            // The space access sheet's privacy buckets, friends and republish.
            sharing::spaceSharingOverride()};
        // PluralKit's pushes with the PluralSync push filled in and the companion bot's AI/AP
        // pushes joined to them (one set of front pushes), and the companion link pass after a
        // PluralKit apply.
        for (state::Override& o :
             companion_bot::tallowquillWiringOverrides([](state::Container& c) {
                 return std::shared_ptr<fronts::FrontPushes>(
                     std::make_shared<services::ServiceFrontPushes>(c));
             })) {
            overrides.push_back(std::move(o));
        }
        // The front display and its permission through the desktop's notification service.
        for (state::Override& o : desktopNotificationOverrides()) overrides.push_back(std::move(o));
        // The developer's PluralKit endpoint, when one is set, for every client the container
        // opens; the token store keeps that host's tokens apart (below).
        if (const auto pkBase = ctx.wizmodeOverrides.pluralKitBaseUrl) {
            overrides.push_back(pluralkit::pkBaseUrlProvider.overrideWithValue(*pkBase));
        }
        // The process's performance recorder with its stored switch (the restore does not
        // write it back). Made here rather than in the performance-overlay slot, which stays
        // free for start-up's own seams.
        if (!ctx.perfHud) {
            ctx.perfHud = std::make_shared<devmode::PerfHud>(preferences);
            startDetached(ctx.perfHud->restore(), "PerfHud", "restore the HUD switch");
        }
        overrides.push_back(devmode::perfHudModelProvider.overrideWithValue(ctx.perfHud));
        // The rooms below the recorder time their work through it.
        overrides.push_back(
            spanRecorderProvider.overrideWithValue(std::shared_ptr<SpanRecorder>(ctx.perfHud)));
        overrides.push_back(
            state::providerUpdateObserverProvider.overrideWithValue(state::ProviderUpdateObserver(
                [hud = std::weak_ptr<devmode::PerfHud>(ctx.perfHud)](const std::string& name) {
                    if (const auto recorder = hud.lock()) recorder->providerUpdated(name);
                })));
        // The picture stores the warm-up step began loading, so the container reads that load.
        if (!ctx.imageStores) ctx.imageStores = std::make_shared<images::ImageAssetStoreRegistry>();
        overrides.push_back(images::imageStoreRegistryProvider.overrideWithValue(ctx.imageStores));
        // The container's reporter is the one start-up already began.
        if (ctx.errorReports) {
            overrides.push_back(errorReportControllerProvider.overrideWithValue(ctx.errorReports));
        }
        overrides.insert(overrides.end(), ctx.screenOverrides.begin(), ctx.screenOverrides.end());
        if (ctx.containerOverrides) ctx.containerOverrides(overrides);
        ctx.container = std::make_unique<state::Container>(std::move(overrides));
        // The recorder counts provider updates by name while it runs.
        (void)ctx.container->read(state::providerUpdateObserverProvider);
        handKeystoreToContainer(ctx);
        if (ctx.secureStorage) {
            online::installIntegrationSecrets(*ctx.container, *ctx.secureStorage);
            pluralkit::bindPkTokensToClientHost(*ctx.container);
        }
        companion_bot::installMossvaneRefresher(*ctx.container);
        services::installDiscordImageLinkHook(*ctx.container);
        startWatchLink(*ctx.container);
        // A closed or replaced system's memory goes back to the system once its store is freed.
        (void)ctx.container->read(systems::storeMemoryReturnProvider);
    });

    // The first frame needs the look and the front-confirmation choice: wait for their loads.
    hooks.setBootStep(BootStep::LoadLookSettings, [](BootContext& ctx) -> QCoro::Task<void> {
        QCoro::Task<PreferenceStore*> opening = ensurePreferences(ctx);
        PreferenceStore* preferences = co_await std::move(opening);
        if (!ctx.container) throw StateError(QStringLiteral("no state container to load into"));
        QCoro::Task<std::optional<ThemeProfiles>> migrating =
            migrateHighContrastAccentPreference(*preferences);
        const std::optional<ThemeProfiles> unsaved = co_await std::move(migrating);
        state::Container& container = *ctx.container;
        QCoro::Task<void> dark = container.notifier(darkLookProvider).waitLoaded();
        co_await std::move(dark);
        QCoro::Task<void> profiles = container.notifier(themeProfilesProvider).waitLoaded();
        co_await std::move(profiles);
        if (unsaved) {
            // The migrated profiles could not be written: keep them for this run (set() tries
            // the write once more).
            QCoro::Task<bool> keep =
                container.notifier(themeProfilesProvider).set(unsaved->toJson());
            co_await std::move(keep);
        }
        QCoro::Task<void> front = container.notifier(frontConfirmationProvider).waitLoaded();
        co_await std::move(front);
    });
}

}  // namespace tambrel::shell
