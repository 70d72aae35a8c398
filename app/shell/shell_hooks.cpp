/*
 * Keeps the fixed tables that describe the start-up, first-frame and lifecycle steps, and the
 * lists of bodies that subsystems register for them. A registration goes through one shared
 * helper, which stores the first body for a slot and turns a second one into a fault text carrying
 * the step's name from its table. Lookups hand back a pointer to the stored body, or null for an
 * empty slot. Nothing here runs a step: callers read the tables for order and mode, and the lists
 * for bodies.
 */
#include "shell/shell_hooks.h"

#include "core/preferences/preference_store.h"
#include "core/secure_storage/secure_storage.h"
#include "core/state/state_container.h"
#include "graph/willow_keystore_interface.h"
#include "keys/passkey_channel.h"
#include "shell/error_reporter.h"

namespace tambrel::shell {

namespace {

// Rows must stand in the order of the BootStep enumerators, because infoOf uses the enumerator's
// value as the index. InstallKeystore has the value 3 and so reads the fourth row. A step added to
// the enum needs its row at the same position, or the steps after it get a neighbour's name and
// mode.
constexpr BootStepInfo kBootSteps[] = {
    {BootStep::CreateAppLinkSource, "app-link source", BootStepMode::Awaited},
    {BootStep::EnsureNativeReady, "native library", BootStepMode::Awaited},
    {BootStep::InstallLogCapture, "log capture", BootStepMode::Awaited},
    {BootStep::InstallKeystore, "keystore", BootStepMode::Awaited},
    {BootStep::PurgeIntegrationTokens, "fresh-install token purge", BootStepMode::Awaited},
    {BootStep::InstallDeviceClock, "device id and clock", BootStepMode::Awaited},
    {BootStep::StartErrorReporting, "error reporting", BootStepMode::Started},
    {BootStep::LoadWizmodeOverrides, "developer endpoint overrides", BootStepMode::Started},
    {BootStep::WarmImageStore, "image store warm-up", BootStepMode::Started},
    {BootStep::RestorePerfHud, "performance overlay", BootStepMode::Started},
    {BootStep::CreateStateContainer, "state container", BootStepMode::Awaited},
    {BootStep::LoadLookSettings, "look and front confirmation settings", BootStepMode::Awaited},
    {BootStep::AttachSessionUnlock, "session unlock", BootStepMode::Awaited},
    {BootStep::InitSodium, "libsodium", BootStepMode::Started},
    {BootStep::StartLanMirror, "LAN mirror", BootStepMode::Awaited},
};

// Follows the same index rule for RootStep: ImmediateSyncPass has the value 10 and reads the
// eleventh row, whose guard is Logged.
constexpr RootStepInfo kRootSteps[] = {
    {RootStep::LaunchFile, "launch file", RootStepGuard::Started},
    {RootStep::UpdateChecks, "update checks", RootStepGuard::Started},
    {RootStep::AttachSyncBridges, "sync bridges", RootStepGuard::NeedsView},
    {RootStep::ProjectionPublishing, "projection publishing", RootStepGuard::NeedsView},
    {RootStep::DiscordPresence, "Discord presence", RootStepGuard::NeedsView},
    {RootStep::SignInFollowUps, "sign-in follow-ups", RootStepGuard::NeedsView},
    {RootStep::ActiveSystemTokenMirror, "active token mirror", RootStepGuard::Dropped},
    {RootStep::IntegrationSecretSync, "integration-secret sync", RootStepGuard::Dropped},
    {RootStep::ImageStoreWarmup, "image store warm-up", RootStepGuard::Dropped},
    {RootStep::PkWakeSocketBoot, "PluralKit wake clean-up", RootStepGuard::Dropped},
    {RootStep::ImmediateSyncPass, "immediate sync pass", RootStepGuard::Logged},
    {RootStep::NotificationChannel, "notification channel", RootStepGuard::Started},
    {RootStep::FrontDisplayRefresh, "front display refresh", RootStepGuard::Started},
    {RootStep::IdentityHydrated, "identity registry load", RootStepGuard::Dropped},
    {RootStep::PkTokenBookkeeping, "PluralKit token bookkeeping", RootStepGuard::Started},
    {RootStep::PkBackgroundSyncStart, "PluralKit background sync", RootStepGuard::Dropped},
    {RootStep::SnapshotScheduler, "snapshot scheduler", RootStepGuard::Logged},
};

// The two flags are pause, then guarded: StopWakeSocket (true, false) runs on going to the
// background and has its failure logged. setLifecycleStep indexes this table by enumerator, so its
// order must match LifecycleStep too.
constexpr LifecycleStepInfo kLifecycleSteps[] = {
    {LifecycleStep::PausePkWakeSockets, "pause PluralKit wake sockets", true, true},
    {LifecycleStep::PauseTallowquillSwitchSync, "pause companion-bot switch sync", true, true},
    {LifecycleStep::StopWakeSocket, "stop online wake socket", true, false},
    {LifecycleStep::PauseLanMirror, "pause LAN mirror", true, false},
    {LifecycleStep::PauseSnapshotScheduler, "pause snapshot scheduler", true, true},
    {LifecycleStep::RefreshFrontDisplay, "refresh front display", false, false},
    {LifecycleStep::ResumePkBackgroundSync, "resume PluralKit background sync", false, false},
    {LifecycleStep::ResumePkWakeSockets, "resume PluralKit wake sockets", false, true},
    {LifecycleStep::RequestImmediateSyncPass, "immediate sync pass", false, false},
    {LifecycleStep::ResumeWakeSocket, "resume online wake socket", false, false},
    {LifecycleStep::ResumeLanMirror, "resume LAN mirror", false, false},
    {LifecycleStep::ScheduleSnapshotSoon, "re-arm snapshot scheduler", false, true},
    {LifecycleStep::MaybeCheckForUpdate, "update check when due", false, false},
    {LifecycleStep::StoreUpdateCheck, "store update check when due", false, false},
};

template <typename Map, typename Key, typename Body>
void fill(Map& map, Key key, Body body, std::string_view name, std::vector<std::string>& faults) {
    // An empty function leaves the slot free and records no fault, so a later registration can
    // still take it.
    if (!body) return;
    // emplace never replaces an existing entry, which is what keeps the first body. The rejected
    // body may already be moved from, so only the name is used afterwards.
    if (!map.emplace(key, std::move(body)).second) {
        // A second body for InitSodium, for example, records: two subsystems registered the step
        // "libsodium".
        faults.push_back("two subsystems registered the step \"" + std::string(name) + "\"");
    }
}

// The pointer refers into the map itself. Adding other slots later does not invalidate it, but it
// must not outlive the list.
template <typename Map, typename Key>
auto find(const Map& map, Key key) -> const typename Map::mapped_type* {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Defined here rather than in the header because the unique_ptr members point to types that are
// only forward-declared there, and destroying them needs the complete types included above.
BootContext::BootContext() = default;
BootContext::~BootContext() = default;

void handKeystoreToContainer(BootContext& ctx) {
    // In table order the keystore step comes before the state-container step, so its call finds no
    // container and leaves the keystore waiting in ctx.
    if (ctx.keystore && ctx.container) {
        graph::installWillowKeystore(*ctx.container, std::move(ctx.keystore));
    }
}

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const BootStepInfo> bootStepInfos() { return kBootSteps; }
// There is no range check: step must be a declared enumerator.
const BootStepInfo& infoOf(BootStep step) { return kBootSteps[static_cast<size_t>(step)]; }
std::span<const RootStepInfo> rootStepInfos() { return kRootSteps; }
const RootStepInfo& infoOf(RootStep step) { return kRootSteps[static_cast<size_t>(step)]; }
std::span<const LifecycleStepInfo> lifecycleStepInfos() { return kLifecycleSteps; }

void ShellHooks::setBootStep(BootStep step, BootStepBody body) {
    fill(m_boot, step, std::move(body), infoOf(step).name, m_faults);
}

void ShellHooks::setRootStep(RootStep step, RootStepBody body) {
    fill(m_root, step, std::move(body), infoOf(step).name, m_faults);
}

void ShellHooks::setLifecycleStep(LifecycleStep step, LifecycleStepBody body) {
    fill(m_lifecycle, step, std::move(body), kLifecycleSteps[static_cast<size_t>(step)].name,
         m_faults);
}

const BootStepBody* ShellHooks::bootStep(BootStep step) const { return find(m_boot, step); }
const RootStepBody* ShellHooks::rootStep(RootStep step) const { return find(m_root, step); }
const LifecycleStepBody* ShellHooks::lifecycleStep(LifecycleStep step) const {
    return find(m_lifecycle, step);
}

// Bodies are copied, so other keeps its own. Going through the setters applies the same
// first-body-wins check as a direct registration.
void ShellHooks::merge(const ShellHooks& other) {
    for (const auto& [step, body] : other.m_boot) setBootStep(step, body);
    for (const auto& [step, body] : other.m_root) setRootStep(step, body);
    for (const auto& [step, body] : other.m_lifecycle) setLifecycleStep(step, body);
    // Faults other had already collected are carried over, after any clashes found just above.
    m_faults.insert(m_faults.end(), other.m_faults.begin(), other.m_faults.end());
}

}  // namespace tambrel::shell
