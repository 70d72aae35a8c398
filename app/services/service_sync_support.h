#pragma once

// What the Simply Plural and Florality pulls share: their errors and the sentence each failure
// shows, the reason phrase of an HTTP status, the avatar download bounds, and the guard that lets
// one pull at a time run per system.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "pluralkit/sync_error_message.h"
#include "systems/sync_notifier.h"

namespace tambrel::services {

// What went wrong with a service's answer, for the sentence a person reads; the exception's
// message keeps the technical cause for the log.
enum class ServiceFailure {
    TokenRefused,      // 401 (and Simply Plural's 403)
    MissingScope,      // Florality's 403: the key lacks a permission
    RateLimited,       // 429 after the retries
    ServerTrouble,     // 500 and above
    Refused,           // any other error status
    UnreadableAnswer,  // an answer of the wrong shape
};

// A Simply Plural answer other than 200, or one of the wrong shape; message() is the technical
// cause ("API error 500: Internal Server Error"), never shown.
class SpApiException : public Error {
    TAMBREL_ERROR_CLASS(SpApiException)
public:
    SpApiException(ServiceFailure failure, std::string message)
        : Error("SimplyPlural error - " + message),
          m_failure(failure),
          m_message(std::move(message)) {}
    [[nodiscard]] ServiceFailure failure() const { return m_failure; }
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    ServiceFailure m_failure;
    std::string m_message;
};

// A Florality error answer, an answer of the wrong shape or an exhausted retry; message() is
// the technical cause, never shown.
class FloralityApiException : public Error {
    TAMBREL_ERROR_CLASS(FloralityApiException)
public:
    FloralityApiException(ServiceFailure failure, std::string message)
        : Error("Florality error - " + message),
          m_failure(failure),
          m_message(std::move(message)) {}
    [[nodiscard]] ServiceFailure failure() const { return m_failure; }
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    ServiceFailure m_failure;
    std::string m_message;
};

// The failure of an error status: 401 refuses the token, 429 limits, 500 and above is the
// service's own trouble, anything else a refusal.
[[nodiscard]] ServiceFailure serviceFailureOfStatus(int status);

// Another pull of the same system is still running.
class PullInProgressError : public Error {
    TAMBREL_ERROR_CLASS(PullInProgressError)
public:
    using Error::Error;
};

// The sentence a failed pull or token check shows: for the services' own errors one plain
// sentence by their ServiceFailure (what went wrong, that nothing was imported, what to do; the
// technical cause is the caller's to log), "A sync of this system is already running." for a
// pull refused by the guard, else the integrations' shared sentences (pluralkit::syncErrorMessage).
[[nodiscard]] std::string serviceSyncErrorMessage(const std::exception_ptr& error);

// Why a Simply Plural or Florality import brought nothing in, as the screens word it.
enum class PulledService { SimplyPlural, Florality };
enum class ServicePullFailureKind {
    Service,         // the service's own answer: `failure`
    PullRunning,     // another pull of the same system is running
    ReadOnlySystem,  // the system may not be edited
    NoSystemOpen,    // the system to import into is not loaded
    NotAnExport,     // the picked file is no Florality export Tambrel can read
    Other,           // anything else: `other`, as the integrations word it
};
struct ServicePullFailure {
    PulledService service = PulledService::SimplyPlural;
    ServicePullFailureKind kind = ServicePullFailureKind::Other;
    ServiceFailure failure = ServiceFailure::Refused;
    pluralkit::SyncFailure other;
    bool operator==(const ServicePullFailure&) const = default;
};

// The kind of a failed import's error. `service` names the import where the error does not
// (a Simply Plural or Florality error names its own).
[[nodiscard]] ServicePullFailure servicePullFailureOf(PulledService service,
                                                      const std::exception_ptr& error);

// The sentence of a failure in the source language, for the job's message and the log.
[[nodiscard]] std::string servicePullFailureText(const ServicePullFailure& failure);

// SyncFailed from an integration other than PluralKit, its message the failure's text.
[[nodiscard]] systems::SyncJobState servicePullFailedState(ServicePullFailure failure);

// The failure a failed job state carries, none when it carries another cause.
[[nodiscard]] const ServicePullFailure* servicePullFailureOf(const systems::SyncJobState& state);

// Waits until the settings a pull reads (default member tags, keeping local edits, and the
// service's own import-tags switch) have their stored values, so that a pull started early in a
// session does not run on their defaults.
enum class PullSettings { SimplyPlural, Florality };
[[nodiscard]] QCoro::Task<void> waitForPullSettings(state::Container& container,
                                                    PullSettings service);

// The standard reason phrase of a status ("Not Found"); empty for one it does not know.
[[nodiscard]] std::string httpReasonPhrase(int status);

// Avatar downloads: larger bodies are refused, and so are pictures that would take more pixels
// than this once decoded (a small file can declare a huge picture).
inline constexpr int64_t kAvatarMaxBytes = 10 * 1024 * 1024;
inline constexpr int64_t kAvatarMaxPixels = 40'000'000;
inline constexpr int64_t kAvatarTimeoutMs = 20'000;

// The systems whose pull is running, by address key ("" for none open). One per container.
struct PullRegistry {
    std::set<std::string> running;
};
extern const state::Provider<std::shared_ptr<PullRegistry>> pullRegistryProvider;

// Holds the system's place in the registry for the life of one pull. Throws PullInProgressError
// when another pull of the same system holds it.
class PullGuard {
public:
    PullGuard(std::shared_ptr<PullRegistry> registry, std::string key);
    ~PullGuard();
    PullGuard(const PullGuard&) = delete;
    PullGuard& operator=(const PullGuard&) = delete;

private:
    std::shared_ptr<PullRegistry> m_registry;
    std::string m_key;
};

}  // namespace tambrel::services
