#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tambrel {
class Clock;
class PreferenceStore;
class SecureStorage;
namespace state {
class Container;
class Override;
}  // namespace state
namespace graph {
class WillowKeystoreInterface;
}
namespace keys {
class PasskeyChannel;
}
namespace devmode {
class PerfHud;
}
namespace images {
class ImageAssetStoreRegistry;
}
}  // namespace tambrel

namespace tambrel::shell {

class AppLinkSource;
class ErrorReportController;

// ---- Start-up steps ---------------------------------------------------------------------------

// The start-up steps in the order they run. Each is a slot that one subsystem fills; an empty
// slot is skipped, so a subsystem that is not built yet simply does not take part.
enum class BootStep {
    CreateAppLinkSource,     // shell: links are received from here on
    EnsureNativeReady,       // online: load the native library once (awaited)
    InstallLogCapture,       // shell: every line is recorded from here on
    InstallKeystore,         // keys
    PurgeIntegrationTokens,  // shell: fresh-install purge (awaited)
    InstallDeviceClock,      // graph: device id and hybrid logical clock (awaited)
    StartErrorReporting,     // shell: error reporting when opted in (started)
    LoadWizmodeOverrides,    // shell: developer endpoint overrides, wearable publishing (started)
    WarmImageStore,          // images (started)
    RestorePerfHud,          // developer mode (started)
    CreateStateContainer,    // core: the container the root view runs in
    LoadLookSettings,        // shell: dark look, theme profiles, front confirmation (awaited)
    AttachSessionUnlock,     // keys
    InitSodium,              // keys: libsodium, friend communication (started)
    StartLanMirror,          // online: LAN mirroring
};

// Awaited: start-up waits for the step, and its failure fails start-up. Started: the step is
// begun and start-up goes on; only a failure before the step's first wait fails start-up, later
// ones are the owner's to handle.
enum class BootStepMode { Awaited, Started };

struct BootStepInfo {
    BootStep step;
    std::string_view name;
    BootStepMode mode;
};
[[nodiscard]] std::span<const BootStepInfo> bootStepInfos();
[[nodiscard]] const BootStepInfo& infoOf(BootStep step);

// The developer endpoint overrides, read once at start-up; none where nothing (or only blanks)
// is stored.
struct WizmodeOverrides {
    std::optional<std::string> pluralKitBaseUrl;
    std::optional<std::string> mossvaneBaseUrl;
    std::optional<std::string> tallowquillBaseUrl;
    std::optional<std::string> wakeBaseUrl;
    std::optional<std::string> vaultBaseUrl;

    bool operator==(const WizmodeOverrides&) const = default;
};

// What the start-up steps share. Steps read what earlier steps put here; the root view keeps it
// (and with it the process's services) once start-up has succeeded. Fields are added as the
// subsystems that own them arrive.
struct BootContext {
    BootContext();
    ~BootContext();
    BootContext(const BootContext&) = delete;
    BootContext& operator=(const BootContext&) = delete;

    AppLinkSource* appLinks = nullptr;
    Clock* clock = nullptr;
    // Answers true once start-up is no longer wanted (the window closed): no further step runs.
    std::function<bool()> cancelled;
    // Declared in the order they must be destroyed in reverse: the container's providers use
    // the preferences and secure storage.
    std::unique_ptr<SecureStorage> secureStorage;  // made before start-up begins
    std::unique_ptr<PreferenceStore> preferences;  // opened by the first step that needs it
    // The process's error reporter, made by the error-reporting step over the preferences; the
    // container and every HTTP client it makes share it.
    std::shared_ptr<ErrorReportController> errorReports;
    // The channel the session-unlock registry in the container prompts through.
    std::unique_ptr<keys::PasskeyChannel> passkeyChannel;
    // The picture stores of the application's support folder, made by the image-store warm-up
    // step (or the state-container step when that one did not) and handed to the container.
    // A store's read or save still running when this goes keeps its store until it ends.
    std::shared_ptr<images::ImageAssetStoreRegistry> imageStores;
    std::unique_ptr<state::Container> container;  // made by the state-container step
    // The keystore over secureStorage. The keystore step runs before the container exists, so the
    // keystore waits here until handKeystoreToContainer moves it into the container, which owns
    // it from then on.
    std::shared_ptr<graph::WillowKeystoreInterface> keystore;
    WizmodeOverrides wizmodeOverrides;  // read by the developer-overrides step
    // The process's performance recorder, made (and its stored switch restored) by the
    // state-container step, which hands it to the container.
    std::shared_ptr<devmode::PerfHud> perfHud;
    // Forgets the in-memory copy of one integration token (the fresh-install purge calls it for
    // every key it deletes); set by the subsystem that keeps those copies.
    std::function<void(const std::string& key)> forgetIntegrationToken;
    // Adds providers to replace in the container the state-container step makes; empty in the
    // application (a test puts stand-ins for outside services here in an earlier step).
    std::function<void(std::vector<state::Override>&)> containerOverrides;
    // The screens' own providers (hooks a screen room fills for a room below it), added by the
    // application before containerOverrides.
    std::vector<state::Override> screenOverrides;
};

// Installs ctx.keystore into ctx.container once both exist; does nothing before that. The
// keystore step and the state-container step both call it, whichever runs second hands over.
void handKeystoreToContainer(BootContext& ctx);

using BootStepBody = std::function<QCoro::Task<void>(BootContext&)>;

// ---- First-frame steps ------------------------------------------------------------------------

// What the root view runs after its first frame, in this order: the launch file, the update
// checks, then its services.
enum class RootStep {
    LaunchFile,
    UpdateChecks,
    AttachSyncBridges,
    ProjectionPublishing,
    DiscordPresence,
    SignInFollowUps,
    ActiveSystemTokenMirror,
    IntegrationSecretSync,
    ImageStoreWarmup,
    PkWakeSocketBoot,
    ImmediateSyncPass,
    NotificationChannel,
    FrontDisplayRefresh,
    IdentityHydrated,
    PkTokenBookkeeping,
    PkBackgroundSyncStart,
    SnapshotScheduler,
};

// How a failing first-frame step is treated; no failure ever stops the next step.
enum class RootStepGuard {
    Dropped,    // the failure is dropped
    NeedsView,  // dropped, and the step is skipped once the root view is gone
    Started,    // begun without waiting; the owner handles its failures
    Logged,     // the failure is written to the log
};

struct RootStepInfo {
    RootStep step;
    std::string_view name;
    RootStepGuard guard;
};
[[nodiscard]] std::span<const RootStepInfo> rootStepInfos();
[[nodiscard]] const RootStepInfo& infoOf(RootStep step);

// What the first-frame and lifecycle steps share with the root view.
struct RootContext {
    std::function<bool()> mounted = [] { return true; };
    // The container the root view runs in; null until start-up handed it over (and in tests
    // that need none).
    state::Container* container = nullptr;
    // Opens a route a tapped notification asks for in the root view (and brings its window
    // forward); does nothing once the view is gone.
    std::function<void(const std::string& route)> openNotificationRoute = [](const std::string&) {};
};

using RootStepBody = std::function<QCoro::Task<void>(RootContext&)>;

// ---- Lifecycle steps --------------------------------------------------------------------------

// What going to the background pauses and coming back resumes, each list in its order.
enum class LifecycleStep {
    PausePkWakeSockets,
    PauseTallowquillSwitchSync,
    StopWakeSocket,
    PauseLanMirror,
    PauseSnapshotScheduler,
    RefreshFrontDisplay,
    ResumePkBackgroundSync,
    ResumePkWakeSockets,
    RequestImmediateSyncPass,
    ResumeWakeSocket,
    ResumeLanMirror,
    ScheduleSnapshotSoon,
    MaybeCheckForUpdate,
    StoreUpdateCheck,
};

struct LifecycleStepInfo {
    LifecycleStep step;
    std::string_view name;
    bool pause;    // runs on going to the background, else on coming back
    bool guarded;  // a failure is dropped; else it is logged
};
[[nodiscard]] std::span<const LifecycleStepInfo> lifecycleStepInfos();

using LifecycleStepBody = std::function<void(RootContext&)>;

// ---- The hook list ----------------------------------------------------------------------------

// The one list through which subsystems take part in start-up, the root view's first frame and
// the window's lifecycle: one body per slot. Filling a slot twice keeps the first body and
// records a fault, which start-up then reports as its failure (two subsystems claiming one step
// is a build mistake that must not go unseen).
//
// The application object builds its list (the shell's own steps, every subsystem's, then those
// its host adds) and keeps it as long as it runs, so two applications in one process never run
// each other's steps. Tests build their own lists.
class ShellHooks {
public:
    void setBootStep(BootStep step, BootStepBody body);
    void setRootStep(RootStep step, RootStepBody body);
    void setLifecycleStep(LifecycleStep step, LifecycleStepBody body);

    // The body of a slot, or null when no subsystem filled it.
    [[nodiscard]] const BootStepBody* bootStep(BootStep step) const;
    [[nodiscard]] const RootStepBody* rootStep(RootStep step) const;
    [[nodiscard]] const LifecycleStepBody* lifecycleStep(LifecycleStep step) const;

    [[nodiscard]] const std::vector<std::string>& faults() const { return m_faults; }

    // This list with the slots of `other` added (other's bodies lose to ours on a clash, which
    // is recorded as a fault).
    void merge(const ShellHooks& other);

private:
    std::map<BootStep, BootStepBody> m_boot;
    std::map<RootStep, RootStepBody> m_root;
    std::map<LifecycleStep, LifecycleStepBody> m_lifecycle;
    std::vector<std::string> m_faults;
};

}  // namespace tambrel::shell
