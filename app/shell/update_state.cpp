/*
 * Asks the update server how this build stands on the chosen track, keeps the answer as state for
 * the update page, and passes on restart requests. UpdateCheckNotifier runs manual checks,
 * installs and background checks through one slot, m_slot, holding the token of the run in charge.
 * Runs suspend while they wait, so each compares its token and liveness again before writing a
 * result, and one that was overtaken writes nothing. The service's nextPatch() repeats what the
 * last answered check() stored, so it has to be asked afterwards.
 */
#include "shell/update_state.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>

#include "core/async/next_turn.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "shell/build_info.h"
#include "systems/clock_provider.h"

#ifndef TAMBREL_UPDATE_SERVER_URL
#define TAMBREL_UPDATE_SERVER_URL ""
#endif

namespace tambrel::shell {

namespace {

// What a failure says on the update page: the user-safe reason of our own failures.
std::string failureText(const std::exception_ptr& error) {
    // An exception_ptr shows its type only when rethrown. Error is caught first so that its
    // reason() is used and not a general what().
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return toUtf8(e.reason());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Null means no patch; anything else must be a whole number from 0 up. 12 and 0 pass, while -1,
// 3.5 and the string "12" throw. An unsigned number too big for int64_t turns negative in the
// conversion and is refused as well.
std::optional<int64_t> patchOf(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_number_integer() || value.get<int64_t>() < 0) {
        throw UpdateAnswerError("the update server named no valid patch number");
    }
    return value.get<int64_t>();
}

}  // namespace

// ---- Tracks -----------------------------------------------------------------------------------

std::string_view trackChannel(BetaTrack track) { return enumName(track); }

// The macro only marks the text for translation and returns it unchanged; the page translates it
// when drawing. Private leaves the switch for the shared return, which also gives any value
// outside the enum a label.
const char* trackLabel(BetaTrack track) {
    switch (track) {
        case BetaTrack::Stable:
            return QT_TRANSLATE_NOOP("tambrel::shell::UpdateTrack", "Stable");
        case BetaTrack::Beta:
            return QT_TRANSLATE_NOOP("tambrel::shell::UpdateTrack", "Beta");
        case BetaTrack::Private:
            break;
    }
    return QT_TRANSLATE_NOOP("tambrel::shell::UpdateTrack", "Private alpha");
}

const char* trackDescription(BetaTrack track) {
    switch (track) {
        case BetaTrack::Stable:
            return QT_TRANSLATE_NOOP("tambrel::shell::UpdateTrack",
                                     "The default release track. Recommended for everyone.");
        case BetaTrack::Beta:
            return QT_TRANSLATE_NOOP("tambrel::shell::UpdateTrack",
                                     "Patches a little earlier than stable, once they passed "
                                     "the team's own use.");
        case BetaTrack::Private:
            break;
    }
    return QT_TRANSLATE_NOOP("tambrel::shell::UpdateTrack",
                             "Unreleased, unfinished, possibly on fire. You asked for this.");
}

std::string patchNotes(int64_t) {
    // No patch of this build has notes of its own yet; a patch that brings notes adds its entry
    // here.
    return "No additional patch notes; just fixes";
}

// ---- The update service -----------------------------------------------------------------------

std::optional<std::string> configuredUpdateServerUrl() {
    // Trailing slashes go because check() appends a path that begins with one; a base ending in
    // two slashes loses both.
    std::string url = TAMBREL_UPDATE_SERVER_URL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.empty()) return std::nullopt;
    return url;
}

// Turns a body such as {"status":"outdated","patch":7} into Outdated with patch 7. A malformed
// answer throws UpdateAnswerError, the type checkNow() singles out to reset the status, so other
// exception types must not escape for bad content.
UpdateAnswer parseUpdateAnswer(std::string_view body) {
    Json json;
    try {
        json = Json::parse(body);
    } catch (const std::exception&) {
        throw UpdateAnswerError("the update server's answer could not be read");
    }
    // The order matters: indexing works only on an object, and looking up a missing key on a
    // non-const value would insert it.
    if (!json.is_object() || !json.contains("status") || !json["status"].is_string()) {
        throw UpdateAnswerError("the update server's answer names no status");
    }
    const std::string status = json["status"].get<std::string>();
    UpdateAnswer out{UpdateStatus::Unavailable, std::nullopt};
    if (status == "up_to_date") {
        out.status = UpdateStatus::UpToDate;
    } else if (status == "outdated") {
        out.status = UpdateStatus::Outdated;
    } else if (status == "restart_required") {
        out.status = UpdateStatus::RestartRequired;
    } else if (status == "unavailable") {
        out.status = UpdateStatus::Unavailable;
    } else {
        throw UpdateAnswerError("the update server's answer names an unknown status");
    }
    // A missing "patch" is treated like an explicit null, so both give no number.
    out.patch = patchOf(json.contains("patch") ? json["patch"] : Json(nullptr));
    return out;
}

HttpUpdateService::HttpUpdateService(std::optional<std::string> baseUrl, HttpClientMaker http,
                                     std::string version)
    : m_base(std::move(baseUrl)), m_http(std::move(http)), m_version(std::move(version)) {}

QCoro::Task<std::optional<int64_t>> HttpUpdateService::currentPatch() {
    co_return std::nullopt;  // this build runs as it was released
}

// Sends no request: it returns the number kept by the last check() that got a readable answer.
QCoro::Task<std::optional<int64_t>> HttpUpdateService::nextPatch() { co_return m_offered; }

QCoro::Task<UpdateStatus> HttpUpdateService::check(std::string channel) {
    if (!m_base) co_return UpdateStatus::Unavailable;
    QUrl url(toQString(*m_base + "/v1/tracks/" + channel));
    // The version is escaped before it joins the query, so 1.2.0+5 travels as 1.2.0%2B5 and its
    // plus sign is not taken for a space.
    url.setQuery(QStringLiteral("version=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(toQString(m_version))));
    HttpRequest request;
    request.url = toUtf8(url.toString(QUrl::FullyEncoded));
    request.timeoutMs = 20000;
    // Both an empty maker and a maker that returns null fall back to the standard client. The
    // client is held in this coroutine's frame, so it lives until the response has arrived.
    std::unique_ptr<HttpClient> http = m_http ? m_http() : nullptr;
    if (!http) http = buildHttpClient();
    QCoro::Task<HttpResponse> sending = http->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    if (response.status != 200) {
        throw HttpProtocolError(
            QStringLiteral("the update server answered HTTP %1").arg(response.status));
    }
    const UpdateAnswer answer = parseUpdateAnswer(response.body);
    // Stored only after the answer was parsed, so a failed check leaves the earlier number in
    // place.
    m_offered = answer.patch;
    co_return answer.status;
}

QCoro::Task<void> HttpUpdateService::downloadAndInstall(std::string) {
    throw UpdateInstallError(
        UpdateInstallReason::InstallFailed,
        QCoreApplication::translate("tambrel::shell::UpdateService", kInstallUnavailableMessage));
    // Not reached, but it makes this function a coroutine. The error is therefore kept in the task
    // and comes out at the caller's co_await, not at the call itself.
    co_return;
}

const state::Provider<std::shared_ptr<UpdateService>> codePushUpdaterProvider{
    "codePushUpdaterProvider", [](state::Ref& ref) -> std::shared_ptr<UpdateService> {
        const HttpClientMaker maker = ref.read(httpClientMakerProvider);
        return std::make_shared<HttpUpdateService>(configuredUpdateServerUrl(), maker,
                                                   buildInfo().version);
    }};

// ---- Check state ------------------------------------------------------------------------------

UpdateCheckState UpdateCheckState::copyWith(const Changes& changes) const {
    // An absent field means "leave as it is", so a change cannot take a patch number away: a state
    // with next patch 7 keeps 7 when a check brings none. The message can be removed, through
    // clearMessage, which is applied last and wins over a new message.
    UpdateCheckState out = *this;
    if (changes.status) out.status = *changes.status;
    if (changes.phase) out.phase = *changes.phase;
    if (changes.currentPatch) out.currentPatch = changes.currentPatch;
    if (changes.nextPatch) out.nextPatch = changes.nextPatch;
    if (changes.message) out.message = changes.message;
    if (changes.clearMessage) out.message.reset();
    return out;
}

UpdateCheckState UpdateCheckNotifier::build(state::Ref& ref) {
    m_service = ref.read(codePushUpdaterProvider);
    m_clock = ref.read(systems::clockProvider);
    m_container = &ref.container();
    // Runs of an earlier build are no longer current; none holds the slot any more.
    m_slot = std::make_shared<Token>(Token{RunKind::Idle});
    // The fresh state is returned at once, and the running patch is filled in later by this task.
    if (m_service && m_service->isAvailable()) m_reading = readCurrentPatch(liveness());
    return UpdateCheckState{};
}

QCoro::Task<void> UpdateCheckNotifier::readCurrentPatch(state::Liveness alive) {
    // Tasks start running as soon as they are called, and the service may answer without
    // suspending. Waiting a turn keeps update() from running before build() has returned the first
    // state.
    co_await NextTurn{};
    if (!alive) co_return;
    try {
        std::shared_ptr<UpdateService> service = m_service;
        QCoro::Task<std::optional<int64_t>> reading = service->currentPatch();
        const std::optional<int64_t> patch = co_await std::move(reading);
        if (alive && patch) update(UpdateCheckState::Changes().withCurrentPatch(patch));
    } catch (...) {
        // Without the patch the page shows the base release.
    }
}

bool UpdateCheckNotifier::isCurrent(const std::shared_ptr<Token>& token,
                                    const state::Liveness& alive) const {
    // Compares the token's identity, not its kind: two checks are both of kind Check, yet only the
    // later one owns the slot.
    return alive && m_slot == token;
}

void UpdateCheckNotifier::release(const std::shared_ptr<Token>& token) {
    // Only the owner may empty the slot. If an install has overtaken a check, the check's release
    // must not remove the install's token, or a second install could start beside it.
    if (m_slot == token) m_slot = std::make_shared<Token>(Token{RunKind::Idle});
}

void UpdateCheckNotifier::update(const UpdateCheckState::Changes& changes) {
    setState(state().copyWith(changes));
}

// Runs the check the person asked for. It gives way to a running check or install but takes the
// slot from a background run, whose later results are then dropped.
QCoro::Task<void> UpdateCheckNotifier::checkNow() {
    if (!m_service || !m_service->isAvailable()) {
        update(UpdateCheckState::Changes().withStatus(UpdateStatus::Unavailable));
        co_return;
    }
    if (m_slot->kind == RunKind::Check || m_slot->kind == RunKind::Install) co_return;
    const state::Liveness alive = liveness();
    auto token = std::make_shared<Token>(Token{RunKind::Check});
    m_slot = token;
    // Written before the first wait, so the page shows the spinner and loses the old failure text
    // right away.
    update(UpdateCheckState::Changes().withPhase(UpdatePhase::Checking).clearingMessage());
    // A local share keeps the service alive through the waits, even if a new build() replaces
    // m_service meanwhile.
    std::shared_ptr<UpdateService> service = m_service;
    try {
        const std::string channel(trackChannel(m_container->read(selectedBetaTrackProvider)));
        QCoro::Task<UpdateStatus> checking = service->check(channel);
        const UpdateStatus status = co_await std::move(checking);
        // Leaves without releasing, because the slot already belongs to another run or the
        // notifier has been rebuilt.
        if (!isCurrent(token, alive)) co_return;
        QCoro::Task<std::optional<int64_t>> reading = service->nextPatch();
        const std::optional<int64_t> next = co_await std::move(reading);
        if (!isCurrent(token, alive)) co_return;
        update(UpdateCheckState::Changes()
                   .withStatus(status)
                   .withPhase(UpdatePhase::Idle)
                   .withNextPatch(next));
    } catch (...) {
        if (!isCurrent(token, alive)) co_return;
        const std::exception_ptr error = std::current_exception();
        UpdateCheckState::Changes changes;
        changes.phase = UpdatePhase::Idle;
        changes.message = "Couldn't check for updates: " + failureText(error);
        // An answer that cannot be read says nothing about the track.
        try {
            // Rethrown to sort by type: an unreadable answer sets Unavailable, while any other
            // failure, such as a timeout, keeps the last known status beside the message.
            std::rethrow_exception(error);
        } catch (const UpdateAnswerError&) {
            changes.status = UpdateStatus::Unavailable;
        } catch (...) {
        }
        update(changes);
    }
    if (alive) release(token);
}

QCoro::Task<void> UpdateCheckNotifier::installNow() {
    if (!m_service || !m_service->isAvailable()) co_return;
    // Only another install stops this one. A check under way loses the slot, and its late answer
    // cannot overwrite the Applying phase.
    if (m_slot->kind == RunKind::Install) co_return;
    const state::Liveness alive = liveness();
    auto token = std::make_shared<Token>(Token{RunKind::Install});
    m_slot = token;
    update(UpdateCheckState::Changes().withPhase(UpdatePhase::Applying).clearingMessage());
    std::shared_ptr<UpdateService> service = m_service;
    try {
        const std::string channel(trackChannel(m_container->read(selectedBetaTrackProvider)));
        QCoro::Task<void> installing = service->downloadAndInstall(channel);
        co_await std::move(installing);
        if (!isCurrent(token, alive)) co_return;
        QCoro::Task<std::optional<int64_t>> reading = service->nextPatch();
        const std::optional<int64_t> next = co_await std::move(reading);
        if (!isCurrent(token, alive)) co_return;
        update(UpdateCheckState::Changes()
                   .withStatus(UpdateStatus::RestartRequired)
                   .withPhase(UpdatePhase::Idle)
                   .withNextPatch(next));
    } catch (const UpdateInstallError& e) {
        if (!isCurrent(token, alive)) co_return;
        // The status is not touched, so an outdated build still counts as outdated after the
        // failure.
        update(UpdateCheckState::Changes()
                   .withPhase(UpdatePhase::Idle)
                   .withMessage(toUtf8(e.reason())));
    } catch (...) {
        if (!isCurrent(token, alive)) co_return;
        update(UpdateCheckState::Changes()
                   .withPhase(UpdatePhase::Idle)
                   .withMessage("Couldn't install the update: " +
                                failureText(std::current_exception())));
    }
    if (alive) release(token);
}

// The quiet variant: it starts only when the slot is idle, sets no phase, and writes state only
// once a restart is due. An up-to-date answer leaves the page as it was.
QCoro::Task<void> UpdateCheckNotifier::checkForUpdate(std::optional<int64_t> nowMicros) {
    if (m_slot->kind != RunKind::Idle) co_return;
    const state::Liveness alive = liveness();
    auto token = std::make_shared<Token>(Token{RunKind::Background});
    m_slot = token;
    // Noted at the start, so a run that fails also waits out the full interval. The caller's time
    // is used when given, which makes the time tested and the time stored the same.
    m_lastBackground = nowMicros ? *nowMicros : (m_clock ? m_clock : &systemClock())->nowMicros();
    std::shared_ptr<UpdateService> service = m_service;
    state::Container* container = m_container;
    try {
        if (service && service->isAvailable()) {
            // The stored track has to be loaded before it is read, or the check could ask for a
            // channel other than the one chosen.
            QCoro::Task<void> loading = container->notifier(selectedBetaTrackProvider).waitLoaded();
            co_await std::move(loading);
            if (!alive) co_return;
            const std::string channel(trackChannel(container->read(selectedBetaTrackProvider)));
            QCoro::Task<UpdateStatus> checking = service->check(channel);
            const UpdateStatus status = co_await std::move(checking);
            if (isCurrent(token, alive) &&
                (status == UpdateStatus::Outdated || status == UpdateStatus::RestartRequired)) {
                // RestartRequired means a patch is already in place, so only Outdated goes through
                // the install.
                if (status == UpdateStatus::Outdated) {
                    QCoro::Task<void> installing = service->downloadAndInstall(channel);
                    co_await std::move(installing);
                }
                if (isCurrent(token, alive)) {
                    // Written before nextPatch() is awaited: should that fail, the page still
                    // offers the restart, and only the patch number is missing.
                    update(UpdateCheckState::Changes()
                               .withStatus(UpdateStatus::RestartRequired)
                               .clearingMessage());
                    QCoro::Task<std::optional<int64_t>> reading = service->nextPatch();
                    const std::optional<int64_t> next = co_await std::move(reading);
                    if (isCurrent(token, alive)) {
                        update(UpdateCheckState::Changes()
                                   .withStatus(UpdateStatus::RestartRequired)
                                   .withNextPatch(next));
                    }
                }
            }
        }
    } catch (...) {
        // Nobody asked for this run, so its failure goes to the log and not onto the page.
        logError("update",
                 "background update failed: " + describeException(std::current_exception()));
    }
    if (alive) release(token);
}

void UpdateCheckNotifier::maybeCheckForUpdate() {
    const int64_t now = (m_clock ? m_clock : &systemClock())->nowMicros();
    // With no earlier run the check starts at once, and a gap of exactly the interval is enough. A
    // run turned away by a busy slot leaves m_lastBackground alone, so the next call may try
    // again.
    if (m_lastBackground && now - *m_lastBackground < kBackgroundIntervalMicros) return;
    startDetached(checkForUpdate(now), "update", "background update check");
}

const state::NotifierProvider<UpdateCheckNotifier> updateCheckProvider{"updateCheckProvider"};

// Stores first and invalidates second, so the old track's status, message and patch are dropped
// only once the choice is stored; if storing throws, the check state stays. The container is held
// by reference across the wait and must outlive the task.
QCoro::Task<void> selectUpdateTrack(state::Container& container, BetaTrack track) {
    QCoro::Task<bool> storing =
        container.notifier(selectedBetaTrackProvider).setSelectedUpdateTrack(track);
    co_await std::move(storing);
    container.invalidate(updateCheckProvider);
}

const state::NotifierProvider<StoreUpdateNotifier> storeUpdateProvider{"storeUpdateProvider"};

// ---- Restart ----------------------------------------------------------------------------------

const state::Provider<RestartChannel> restartChannelProvider{
    "restartChannelProvider", [](state::Ref&) { return RestartChannel(); }};

Json restartArguments() {
    return {{"mode", "platformDefault"},   {"webOrigin", nullptr}, {"notificationTitle", nullptr},
            {"notificationBody", nullptr}, {"forceKill", false},   {"structuredResult", true}};
}

// Accepts an object or a bare string. {"success":true} and "ok" succeed; {"success":"true"} fails
// because the value is not a boolean; the number 5 fails with "Unexpected restart result: 5". A
// string is shown without the quotes dump() would add.
RestartResult restartResultOf(const Json& answer) {
    if (answer.is_object()) {
        RestartResult out;
        out.success = answer.contains("success") && answer["success"].is_boolean() &&
                      answer["success"].get<bool>();
        if (answer.contains("message") && answer["message"].is_string()) {
            out.message = answer["message"].get<std::string>();
        }
        return out;
    }
    if (answer.is_string() && answer.get<std::string>() == "ok") return {true, std::nullopt};
    const std::string shown = answer.is_string() ? answer.get<std::string>() : answer.dump();
    return {false, "Unexpected restart result: " + shown};
}

QCoro::Task<RestartResult> requestAppRestart(const RestartChannel& channel) {
    // Answered here because calling an empty std::function would throw. The text is the one
    // UpdatePage::restart() recognises.
    if (!channel) co_return RestartResult{false, std::string(kRestartNotRegistered)};
    try {
        QCoro::Task<Json> calling = channel("restartApp", restartArguments());
        const Json answer = co_await std::move(calling);
        co_return restartResultOf(answer);
    } catch (const RestartNotRegistered& e) {
        const std::string text = toUtf8(e.reason());
        // An empty reason falls back to the same fixed text, so the page still shows its
        // instructions and not a blank message.
        co_return RestartResult{false, text.empty() ? std::string(kRestartNotRegistered) : text};
    } catch (const Error& e) {
        co_return RestartResult{false, toUtf8(e.reason())};
    } catch (const std::exception& e) {
        co_return RestartResult{false, std::string(e.what())};
    }
}

}  // namespace tambrel::shell
