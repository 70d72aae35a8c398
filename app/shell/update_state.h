#pragma once

// Update tracks and the state of the update checks: the update service of this build (an
// update server named by the build's configuration, or none), the check state the update page
// shows, the background check on start and on coming back to the foreground, the store-update
// state (always unsupported here) and the restart request.
//
// This desktop build never runs downloaded code: the service checks the chosen track for a
// newer patch, but installing one is reported as unavailable, with where to get the new
// version instead.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"

namespace tambrel {
class Clock;
}

namespace tambrel::shell {

// ---- Tracks -----------------------------------------------------------------------------------

// The text the update service is asked for and error reports carry: "stable", "beta",
// "private".
[[nodiscard]] std::string_view trackChannel(BetaTrack track);
// The label and description shown on the update page (untranslated source texts).
[[nodiscard]] const char* trackLabel(BetaTrack track);
[[nodiscard]] const char* trackDescription(BetaTrack track);

// The notes of a patch: this build's own table, or "No additional patch notes; just fixes".
[[nodiscard]] std::string patchNotes(int64_t patch);

// ---- The update service -----------------------------------------------------------------------

enum class UpdateStatus { UpToDate, Outdated, RestartRequired, Unavailable };
enum class UpdatePhase { Idle, Checking, Applying };

enum class UpdateInstallReason { Unknown, NoUpdate, DownloadFailed, InstallFailed };

// The service could not install a patch; reason() is the message the update page shows.
class UpdateInstallError : public Error {
    TAMBREL_ERROR_CLASS(UpdateInstallError)
public:
    UpdateInstallError(UpdateInstallReason kind, const QString& message)
        : Error(message), m_kind(kind) {}
    [[nodiscard]] UpdateInstallReason kind() const { return m_kind; }

private:
    UpdateInstallReason m_kind;
};

// The update server's answer could not be read.
class UpdateAnswerError : public Error {
    TAMBREL_ERROR_CLASS(UpdateAnswerError)
public:
    using Error::Error;
};

// The handle on the update service. UI thread only.
class UpdateService {
public:
    virtual ~UpdateService() = default;
    [[nodiscard]] virtual bool isAvailable() const = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<int64_t>> currentPatch() = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<int64_t>> nextPatch() = 0;
    [[nodiscard]] virtual QCoro::Task<UpdateStatus> check(std::string channel) = 0;
    // Throws UpdateInstallError when the patch cannot be installed.
    [[nodiscard]] virtual QCoro::Task<void> downloadAndInstall(std::string channel) = 0;
};

// The update server this build was configured with ("TAMBREL_UPDATE_SERVER_URL"), none when
// the build has none.
[[nodiscard]] std::optional<std::string> configuredUpdateServerUrl();

// The message an install gets on this platform.
inline constexpr const char* kInstallUnavailableMessage = QT_TRANSLATE_NOOP(
    "tambrel::shell::UpdateService",
    "Installing updates from inside Tambrel is not available on Linux. Install the new version "
    "with your package manager or from tambrel.app.");

// The service over an update server. A check is
//   GET <base>/v1/tracks/<channel>?version=<version>
// answered by {"status": "up_to_date" | "outdated" | "restart_required" | "unavailable",
// "patch": <number, optional>}: the patch the track offers, which becomes the next patch. Any
// other answer is an UpdateAnswerError. The running build carries no patch. Installing always
// fails with kInstallUnavailableMessage: no downloaded code is run.
class HttpUpdateService final : public UpdateService {
public:
    HttpUpdateService(std::optional<std::string> baseUrl, HttpClientMaker http,
                      std::string version);

    [[nodiscard]] bool isAvailable() const override { return m_base.has_value(); }
    [[nodiscard]] QCoro::Task<std::optional<int64_t>> currentPatch() override;
    [[nodiscard]] QCoro::Task<std::optional<int64_t>> nextPatch() override;
    [[nodiscard]] QCoro::Task<UpdateStatus> check(std::string channel) override;
    [[nodiscard]] QCoro::Task<void> downloadAndInstall(std::string channel) override;

private:
    std::optional<std::string> m_base;
    HttpClientMaker m_http;
    std::string m_version;
    std::optional<int64_t> m_offered;
};

// The status and patch of one server answer; throws UpdateAnswerError for anything else.
struct UpdateAnswer {
    UpdateStatus status;
    std::optional<int64_t> patch;
};
[[nodiscard]] UpdateAnswer parseUpdateAnswer(std::string_view body);

// The handle of this build, created once per container.
extern const state::Provider<std::shared_ptr<UpdateService>> codePushUpdaterProvider;

// ---- Check state ------------------------------------------------------------------------------

struct UpdateCheckState {
    UpdateStatus status = UpdateStatus::Unavailable;
    UpdatePhase phase = UpdatePhase::Idle;
    std::optional<std::string> message;
    std::optional<int64_t> currentPatch;
    std::optional<int64_t> nextPatch;

    struct Changes {
        std::optional<UpdateStatus> status;
        std::optional<UpdatePhase> phase;
        std::optional<std::string> message;
        std::optional<int64_t> currentPatch;
        std::optional<int64_t> nextPatch;
        bool clearMessage = false;

        Changes& withStatus(UpdateStatus v) {
            status = v;
            return *this;
        }
        Changes& withPhase(UpdatePhase v) {
            phase = v;
            return *this;
        }
        Changes& withMessage(std::string v) {
            message = std::move(v);
            return *this;
        }
        Changes& withCurrentPatch(std::optional<int64_t> v) {
            currentPatch = v;
            return *this;
        }
        Changes& withNextPatch(std::optional<int64_t> v) {
            nextPatch = v;
            return *this;
        }
        Changes& clearingMessage() {
            clearMessage = true;
            return *this;
        }
    };
    [[nodiscard]] UpdateCheckState copyWith(const Changes& changes) const;
    bool operator==(const UpdateCheckState&) const = default;
};

// The state of the update page and the runs that change it. One run owns the slot at a time:
// a background run only from idle; a manual check takes over from a background run; an install
// from either. A run writes only while its notifier is live and the slot still holds its token;
// a run that lost the slot ends without writing.
class UpdateCheckNotifier : public state::Notifier<UpdateCheckState> {
public:
    enum class RunKind { Idle, Background, Check, Install };
    static constexpr int64_t kBackgroundIntervalMicros = 21'600'000'000;

    // "Check for updates".
    QCoro::Task<void> checkNow();
    // "Install".
    QCoro::Task<void> installNow();
    // The background run (after the first frame, and when due on coming back).
    QCoro::Task<void> checkForUpdate(std::optional<int64_t> nowMicros = std::nullopt);
    // On coming back to the foreground: a background run when none ran yet or the last began
    // 6 hours or more ago.
    void maybeCheckForUpdate();

    [[nodiscard]] RunKind running() const { return m_slot->kind; }
    [[nodiscard]] std::optional<int64_t> lastBackgroundCheck() const { return m_lastBackground; }

protected:
    UpdateCheckState build(state::Ref& ref) override;

private:
    struct Token {
        RunKind kind;
    };
    [[nodiscard]] bool isCurrent(const std::shared_ptr<Token>& token,
                                 const state::Liveness& alive) const;
    void release(const std::shared_ptr<Token>& token);
    void update(const UpdateCheckState::Changes& changes);
    QCoro::Task<void> readCurrentPatch(state::Liveness alive);

    std::shared_ptr<UpdateService> m_service;
    state::Container* m_container = nullptr;
    const Clock* m_clock = nullptr;
    std::shared_ptr<Token> m_slot = std::make_shared<Token>(Token{RunKind::Idle});
    std::optional<int64_t> m_lastBackground;
    std::optional<QCoro::Task<void>> m_reading;
};
extern const state::NotifierProvider<UpdateCheckNotifier> updateCheckProvider;

// Chooses a track on the update page: stores it and starts the check state over.
QCoro::Task<void> selectUpdateTrack(state::Container& container, BetaTrack track);

// ---- Store updates ----------------------------------------------------------------------------

enum class StoreUpdatePhase {
    Unsupported,
    Checking,
    Available,
    Downloading,
    ReadyToRestart,
    Starting,
    Error
};
struct StoreUpdateState {
    StoreUpdatePhase phase = StoreUpdatePhase::Unsupported;
    std::optional<double> progress;
    std::optional<std::string> message;
    bool operator==(const StoreUpdateState&) const = default;
};

// No store offers in-app updates to this build: every check answers unsupported.
class StoreUpdateNotifier : public state::Notifier<StoreUpdateState> {
public:
    void recheck() { setState(StoreUpdateState{}); }

protected:
    StoreUpdateState build(state::Ref&) override { return {}; }
};
extern const state::NotifierProvider<StoreUpdateNotifier> storeUpdateProvider;

// ---- Restart ----------------------------------------------------------------------------------

struct RestartResult {
    bool success = false;
    std::optional<std::string> message;
    bool operator==(const RestartResult&) const = default;
};

// A failure the restart component reported; without a handler the call throws
// RestartNotRegistered.
class RestartPlatformError : public Error {
    TAMBREL_ERROR_CLASS(RestartPlatformError)
public:
    using Error::Error;
};
class RestartNotRegistered : public Error {
    TAMBREL_ERROR_CLASS(RestartNotRegistered)
public:
    using Error::Error;
};

// The failure text of a restart asked for where no restart component is registered. It names
// the missing piece for the log; a screen says what to do instead.
inline constexpr std::string_view kRestartNotRegistered = "Restart plugin is not registered.";

// The restart component's channel "restart": given the method and its arguments, the answer.
using RestartChannel = std::function<QCoro::Task<Json>(std::string method, Json arguments)>;
// None in this build: no restart component is registered.
extern const state::Provider<RestartChannel> restartChannelProvider;

// The arguments of "restartApp".
[[nodiscard]] Json restartArguments();
// The result an answer of the channel gives.
[[nodiscard]] RestartResult restartResultOf(const Json& answer);
QCoro::Task<RestartResult> requestAppRestart(const RestartChannel& channel);

}  // namespace tambrel::shell
