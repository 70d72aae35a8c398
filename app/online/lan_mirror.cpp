/*
 * Runs the LAN mirror as a mode machine around one timer. Triggers set the dirty flag, re-arm the
 * timer or both; when it fires, runPass walks each target and system and hands the pair to
 * mirrorTarget, which starts from a stored record and writes back a synced or a failed one.
 * Changes to the records go through publish, which folds them into the status and tells the
 * listener if it differs. Passes suspend often, so a shared alive flag tells resumed code whether
 * the mirror still exists, and a serial on each slot tells whether its record was replaced or
 * cleared meanwhile. There are no locks: everything relies on running on one thread.
 */
#include "online/lan_mirror.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "online/lan_urls.h"
#include "online/mirror_failure.h"
#include "sync/pass_side_sync.h"
#include "sync/remote_wtp_sync.h"
#include "sync/wtp/wtp_errors.h"
#include "willow/willow_entry.h"

namespace tambrel::online {

namespace {

constexpr std::string_view kTag = "lan";

}  // namespace

std::vector<LanMirrorTarget> lanMirrorTargets(const std::optional<LanServerInfo>& ownServer,
                                              const std::vector<SyncEndpoint>& saved) {
    std::vector<LanMirrorTarget> targets;
    std::set<std::string> skip;
    if (ownServer) {
        targets.push_back(
            {"ws://127.0.0.1:" + std::to_string(ownServer->port) + "/wtp", kThisDeviceLabel, true});
        skip.insert(ownServer->urls.begin(), ownServer->urls.end());
    }
    for (const auto& endpoint : saved) {
        if (!isLanTargetUrl(endpoint.url) || skip.contains(endpoint.url)) continue;
        // URLs are compared as exact text, and the first of two equal entries wins, along with its
        // label.
        const bool listed = std::any_of(targets.begin(), targets.end(),
                                        [&](const auto& t) { return t.url == endpoint.url; });
        if (listed) continue;
        std::string label = endpoint.label ? trimmedAscii(*endpoint.label) : std::string();
        targets.push_back({endpoint.url, label.empty() ? endpoint.url : label, false});
    }
    return targets;
}

int64_t lanBackoffDelayMs(int previousAttempts) {
    // The clamp treats a negative count as 0 and keeps the shift small. Four or more attempts give
    // 16 minutes, or 960,000 ms, which the cap brings down to 600,000.
    const int exponent = std::clamp(previousAttempts, 0, 4);
    return std::min<int64_t>((int64_t{1} << exponent) * 60'000, kLanMaxBackoffMs);
}

LanTargetRecord lanMirrorBackoff(const LanTargetRecord& record, std::string reason, int64_t nowMs) {
    // Failures count only in an unbroken row. A failed record with 2 attempts becomes one with 3
    // that waits 240 s; a synced or fresh one becomes one with 1 that waits 60 s.
    const int previous = record.state == LanTargetState::failed ? record.attempts : 0;
    // Copying the whole record keeps the synced version, the fingerprint and the pulled flag, so a
    // later success can still build on the last good exchange.
    LanTargetRecord failed = record;
    failed.state = LanTargetState::failed;
    failed.attempts = previous + 1;
    failed.retryAtMs = nowMs + lanBackoffDelayMs(previous);
    failed.reason = std::move(reason);
    // A synced record's time becomes the last success; a failed one keeps its own.
    return failed;
}

// XOR gives the same result in whatever order the entries are listed. Two equal digests cancel out
// to zero bytes, as an empty list does, and the count (2 against 0) tells them apart.
OutgoingFingerprint entryFingerprint(const std::vector<willow::WillowEntry>& entries) {
    willow::Id32 xored{};
    for (const auto& entry : entries) {
        const auto& bytes = entry.payloadDigest().bytes();
        for (size_t i = 0; i < xored.size(); ++i) xored[i] ^= bytes[i];
    }
    // The string holds raw bytes, zeros included, and is not readable text.
    return {std::string(xored.begin(), xored.end()), static_cast<int64_t>(entries.size())};
}

QCoro::Task<LanSideOutcome> mirrorBlobsAndSecrets(LanSideSyncs sides, willow::WillowAddress address,
                                                  LanTargetRecord previous,
                                                  MirrorPullSummary pull) {
    sync::PassSideSync* secrets = sides.withSecrets ? sides.secrets : nullptr;
    std::vector<willow::WillowEntry> outgoing;
    for (sync::PassSideSync* side : {sides.images, secrets}) {
        if (!side) continue;
        auto listing = side->localEntries(address);
        auto entries = co_await std::move(listing);
        outgoing.insert(outgoing.end(), entries.begin(), entries.end());
    }
    // Taken before anything is pushed, so an entry added during the push shows up as a difference
    // at the next full exchange.
    const OutgoingFingerprint current = entryFingerprint(outgoing);
    if (!previous.fingerprint || *previous.fingerprint != current) {
        if (sides.images) {
            auto pushing = sides.images->push(address);
            (void)co_await std::move(pushing);
        }
        // The hook receives both fingerprints, the recorded one and the current one; the plain
        // push in the other branch gets neither.
        if (sides.withSecrets && sides.pushSecrets) {
            auto pushing =
                pushSecretsIfChanged(sides.pushSecrets, address, previous.fingerprint, current);
            (void)co_await std::move(pushing);
        } else if (secrets) {
            auto pushing = secrets->push(address);
            (void)co_await std::move(pushing);
        }
    }
    // The pull is left out only if both hold: nothing new came with the graph, and an earlier pull
    // was complete. A record that was never pulled completely is therefore pulled even when the
    // graph brought nothing.
    if (!pull.sawNewRemote && previous.pulled) co_return LanSideOutcome{true, current};
    for (sync::PassSideSync* side : {sides.images, secrets}) {
        if (!side) continue;
        auto pulling = side->pull(address);
        (void)co_await std::move(pulling);
    }
    // An incomplete graph pull leaves the flag false, which forces the pictures and secrets to be
    // pulled again at the next full exchange.
    co_return LanSideOutcome{pull.complete, current};
}

std::vector<willow::WillowAddress> LanMirrorHost::mirroredAddresses() const {
    std::vector<willow::WillowAddress> out;
    if (auto active = activeAddress()) out.push_back(*active);
    return out;
}

QCoro::Task<void> LanMirrorHost::loadStore(willow::WillowAddress) { co_return; }

QCoro::Task<LanSideOutcome> LanMirrorHost::exchangeSides(std::shared_ptr<sync::wtp::WtpSession>,
                                                         willow::WillowAddress,
                                                         LanTargetRecord previous,
                                                         MirrorPullSummary) {
    co_return LanSideOutcome{previous.pulled, previous.fingerprint};
}

// ---- LanMirror --------------------------------------------------------------------------------

LanMirror::LanMirror(LanMirrorHost& host, Clock& clock, MirrorPassRunner pass)
    : m_host(host), m_clock(clock), m_pass(std::move(pass)) {}

// Timer callbacks and suspended coroutines hold their own copy of the alive pointer, so they can
// still read it, and see false, after the members are gone.
LanMirror::~LanMirror() {
    dispose();
    *m_alive = false;
}

void LanMirror::start() {
    std::shared_ptr<bool> alive = m_alive;
    // This timer's id is not kept, so neither schedule nor dispose can cancel it; the callback has
    // to check for itself that the mirror exists and is not stopped.
    m_clock.startTimer(0, [this, alive] {
        if (!*alive || m_mode.kind == LanMirrorModeKind::stopped) return;
        startDetached(m_host.ensureOwnServerRunning(), "lan", "LAN server check");
    });
    schedule(kLanStartDelayMs);
}

// May run more than once, as the destructor calls it again. Once stopped, schedule, markDirty and
// runPass do nothing, and onForeground acts only on a paused mirror, so no trigger brings it back.
void LanMirror::dispose() {
    if (m_timer) m_clock.cancelTimer(*m_timer);
    m_timer.reset();
    m_mode = LanMirrorMode{LanMirrorModeKind::stopped, std::nullopt, false, 0, false};
}

bool LanMirror::stoppedOrPaused() const {
    return m_mode.kind == LanMirrorModeKind::stopped || m_mode.kind == LanMirrorModeKind::paused;
}

void LanMirror::schedule(int64_t delayMs, bool tick) {
    if (stoppedOrPaused()) return;
    // A new call replaces the pending timer, whatever its delay or kind. Two saves one second
    // apart thus give a single pass, two seconds after the second save.
    if (m_timer) m_clock.cancelTimer(*m_timer);
    std::shared_ptr<bool> alive = m_alive;
    m_timer = m_clock.startTimer(delayMs, [this, alive, tick] {
        if (!*alive) return;
        // Cleared before firing, so that timerArmed is right and a later schedule does not try to
        // cancel a timer that has already fired.
        m_timer.reset();
        fire(tick);
    });
}

void LanMirror::fire(bool tick) {
    if (stoppedOrPaused()) return;
    if (tick) {
        m_mode.ticks += 1;
        // The count is carried through pauses and passes, so periodic passes 1 to 4 stay quick
        // unless something else set the flag, and those from the fifth on are full.
        m_mode.dirty = m_mode.dirty || m_mode.ticks >= kLanFullExchangeTicks;
        // If a pass is already running, this stays set until the next pass starts and takes it.
        m_periodicPending = true;
    }
    startDetached(runPass(), "lan", "mirror pass");
}

void LanMirror::markDirty() {
    if (stoppedOrPaused()) return;
    // A running pass took its own copy of the flag and cleared it at the start, so setting it now
    // makes the next pass a full one.
    m_mode.dirty = true;
}

void LanMirror::onServerPortChanged() {
    markDirty();
    schedule(kLanPortChangeDelayMs);
}

// While paused only the clearing takes effect; onForeground later sets the dirty flag and arms the
// timer.
void LanMirror::onTargetsChanged() {
    clearRecords();
    markDirty();
    schedule(kLanChangeDelayMs);
}

void LanMirror::onActiveSystemChanged() { onTargetsChanged(); }

void LanMirror::onGraphSaved() { schedule(kLanChangeDelayMs); }

// An exchange already under way is not cut off: runPass notices the pause before it takes the next
// target and system.
void LanMirror::onBackground() {
    if (stoppedOrPaused()) return;
    if (m_timer) m_clock.cancelTimer(*m_timer);
    m_timer.reset();
    m_mode = LanMirrorMode{LanMirrorModeKind::paused, m_mode.systemKey, m_mode.dirty, m_mode.ticks,
                           false};
}

void LanMirror::onForeground() {
    if (m_mode.kind != LanMirrorModeKind::paused) return;
    // Back on the network after a while: every target gets a fresh chance.
    for (auto& [url, slot] : m_records) {
        if (slot.record.state != LanTargetState::failed) continue;
        // The state stays failed, so the status keeps showing the failure until an exchange
        // succeeds. A target that was waiting out 480 s is tried in the next pass, and another
        // failure then waits just 60 s.
        slot.record.attempts = 0;
        slot.record.retryAtMs.reset();
        // A new serial makes an exchange begun before the pause unable to overwrite the reset
        // record.
        slot.serial = m_nextSerial++;
    }
    startDetached(m_host.ensureOwnServerRunning(), "lan", "LAN server check");
    m_mode = LanMirrorMode{LanMirrorModeKind::idle, m_mode.systemKey, true, m_mode.ticks, false};
    schedule(kLanForegroundDelayMs);
}

std::vector<LanTargetRecord> LanMirror::records() const {
    const std::optional<willow::WillowAddress> active = m_host.activeAddress();
    if (!active) return {};
    return recordsFor(*active);
}

std::vector<LanTargetRecord> LanMirror::recordsFor(const willow::WillowAddress& address) const {
    const std::string system = address.key();
    std::vector<LanTargetRecord> out;
    for (const auto& [url, slot] : m_records) {
        if (slot.system == system) out.push_back(slot.record);
    }
    return out;
}

// The reference points into a vector that grows and is cleared, so it is good only until the next
// change of the records. Callers must copy what they need before they suspend.
LanMirror::Slot& LanMirror::slotFor(const LanMirrorTarget& target, const std::string& system) {
    for (auto& [url, slot] : m_records) {
        if (url == target.url && slot.system == system) return slot;
    }
    LanTargetRecord fresh;
    fresh.label = target.label;
    fresh.url = target.url;
    fresh.local = target.local;
    m_records.emplace_back(target.url, Slot{m_nextSerial++, system, std::move(fresh)});
    publish();
    return m_records.back().second;
}

void LanMirror::record(const std::string& url, const std::string& system, uint64_t fromSerial,
                       LanTargetRecord next) {
    for (auto& [key, slot] : m_records) {
        if (key != url || slot.system != system) continue;
        if (slot.serial != fromSerial) return;  // replaced or cleared meanwhile
        // Storing moves the serial on, so of two exchanges that began from the same record only
        // the first to finish is kept.
        slot.serial = m_nextSerial++;
        slot.record = std::move(next);
        publish();
        return;
    }
}

void LanMirror::clearRecords() {
    m_records.clear();
    publish();
}

void LanMirror::publish() {
    // One line per target: it shows a failure when the exchange of any of its systems failed.
    LanMirrorStatus status;
    // Runs parallel to status.others: the position of a URL here is the position of its entry
    // there.
    std::vector<std::string> otherUrls;
    for (const auto& [url, slot] : m_records) {
        std::optional<std::string> failure;
        if (slot.record.state == LanTargetState::failed) failure = slot.record.reason;
        LanMirrorStatusEntry* entry = nullptr;
        if (slot.record.local) {
            if (status.local) entry = &*status.local;
        } else if (const auto at = std::find(otherUrls.begin(), otherUrls.end(), url);
                   at != otherUrls.end()) {
            entry = &status.others[static_cast<size_t>(at - otherUrls.begin())];
        }
        if (entry) {
            // The first failure in record order is the one shown. With two systems on one target,
            // the first fine and the second failed, the line carries the second one's reason.
            if (!entry->failure) entry->failure = std::move(failure);
            continue;
        }
        LanMirrorStatusEntry fresh{slot.record.label, std::move(failure)};
        if (slot.record.local) {
            status.local = std::move(fresh);
        } else {
            otherUrls.push_back(url);
            status.others.push_back(std::move(fresh));
        }
    }
    // Passes that end the same way as before do not reach the listener.
    if (status == m_status) return;
    m_status = std::move(status);
    if (m_listener) m_listener(m_status);
}

QCoro::Task<void> LanMirror::runPass() {
    if (m_mode.kind == LanMirrorModeKind::running) {
        // The running pass reads this at its end and then schedules another in 2 s, so two passes
        // do not overlap here.
        m_mode.rerun = true;
        co_return;
    }
    if (stoppedOrPaused()) co_return;
    std::shared_ptr<bool> alive = m_alive;
    // Both flags are read and cleared before the first suspension; a trigger that arrives during
    // the pass sets them anew for the next one.
    const bool full = m_mode.dirty;
    const bool periodic = std::exchange(m_periodicPending, false);
    m_mode =
        LanMirrorMode{LanMirrorModeKind::running, m_mode.systemKey, false, m_mode.ticks, false};
    std::exception_ptr failure;
    // An exception that left this coroutine would skip the scheduling at its end, and with no
    // timer armed the periodic passes would stop.
    try {
        const std::vector<willow::WillowAddress> addresses = m_host.mirroredAddresses();
        if (auto active = m_host.activeAddress()) {
            const std::string key = active->namespace_hex();
            // The records belong to the earlier active system. Once they are cleared no synced
            // version is known, so even a quick pass exchanges with each target whose store is
            // ready.
            if (m_mode.systemKey != key) {
                m_mode.systemKey = key;
                clearRecords();
            }
        }
        if (!addresses.empty()) {
            const std::vector<LanMirrorTarget> targets =
                lanMirrorTargets(m_host.ownServer(), m_host.savedTargets());
            if (std::any_of(targets.begin(), targets.end(),
                            [](const auto& t) { return t.local; })) {
                // Done once ahead of the loop, because mirrorTarget does not probe the local
                // target.
                auto checking = m_host.ensureOwnServerRunning();
                co_await std::move(checking);
                if (!*alive) co_return;
            }
            for (const auto& target : targets) {
                for (const auto& address : addresses) {
                    if (stoppedOrPaused()) co_return;  // resuming schedules the next pass
                    auto mirroring = mirrorTarget(target, address, full, periodic);
                    const bool answered = co_await std::move(mirroring);
                    if (!*alive) co_return;
                    if (!answered) break;  // its other systems wait for the next pass
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) log(LogLevel::Warning, kTag, "mirror pass failed: " + errorMessage(failure));
    // A pause or a stop during the pass has already set the mode; going back to idle here would
    // undo it and arm the timer again.
    if (m_mode.kind != LanMirrorModeKind::running) co_return;
    const bool rerun = m_mode.rerun;
    m_mode =
        LanMirrorMode{LanMirrorModeKind::idle, m_mode.systemKey, m_mode.dirty, m_mode.ticks, false};
    if (rerun) {
        schedule(kLanRerunDelayMs);
    } else {
        schedule(kLanIdleDelayMs, /*tick=*/true);
    }
}

// The result tells runPass whether to go on with the target's other systems. A pair that is
// skipped because it is backing off, has no store or is blocked returns true, since that says
// nothing about the others. The parameters are taken by value, as they must outlast the
// suspensions.
QCoro::Task<bool> LanMirror::mirrorTarget(LanMirrorTarget target, willow::WillowAddress address,
                                          bool full, bool periodic) {
    std::shared_ptr<bool> alive = m_alive;
    const std::string system = address.key();
    Slot& slot = slotFor(target, system);
    const uint64_t serial = slot.serial;
    // The serial and the record are copied here because the slot may move or vanish during the
    // awaits below.
    const LanTargetRecord previous = slot.record;
    if (previous.retryAtMs && *previous.retryAtMs > m_clock.nowMs()) co_return true;
    {
        // Must come before the version is read: a system that was not opened may have no store in
        // memory yet.
        auto loading = m_host.loadStore(address);
        co_await std::move(loading);
        if (!*alive) co_return false;
    }
    const std::optional<int64_t> version = m_host.storeVersion(address);
    if (!version) co_return true;
    if (m_host.mirrorBlocked(address)) co_return true;
    // A save elsewhere on this device leaves this system's exchange for later; the minute's
    // pass still pulls what the other devices wrote meanwhile.
    if (!full && !periodic && previous.syncedVersion == version) co_return true;

    std::shared_ptr<sync::wtp::WtpSession> session;
    std::exception_ptr failure;
    bool answered = true;
    try {
        if (!target.local) {
            auto probing = m_host.probeTarget(target.url);
            answered = co_await std::move(probing);
            // Thrown instead of returned, so that a silent target is recorded as failed and backs
            // off; answered stays false for the caller.
            if (!answered) throw TargetUnreachable(target.url + " did not answer /health");
        }
        auto opening = m_host.openSession(address, target.url);
        session = co_await std::move(opening);
        MirrorPassCallbacks callbacks;
        LanMirrorHost* host = &m_host;
        // The pass may call this after the mirror is gone, so it checks the flag before it uses
        // the host.
        callbacks.storeChanged = [host, alive, address](bool changed) {
            if (*alive) host->storeChanged(address, changed);
        };
        if (!m_pass) throw StateError(QStringLiteral("no sync pass to run"));
        // The local copy stays intact if setPassRunner replaces the member while this exchange is
        // suspended.
        MirrorPassRunner pass = m_pass;
        auto passing = pass(session, address,
                            full ? MirrorPassKind::lanFull : MirrorPassKind::lanQuick, callbacks);
        const MirrorPassReport report = co_await std::move(passing);
        if (!*alive) co_return false;
        // The pass reports a lost session or a partial push as a normal result. Throwing turns
        // both into failures; otherwise the record would be marked synced.
        if (report.pull.sessionLost) throw sync::wtp::WtpSessionException("the connection dropped");
        if (report.partialPush) {
            throw sync::IncompletePushException(report.partialPush->first,
                                                report.partialPush->second);
        }
        // A quick pass exchanges no pictures or secrets, so it carries over what the last full one
        // left.
        LanSideOutcome sides{previous.pulled, previous.fingerprint};
        if (full) {
            auto exchanging = m_host.exchangeSides(session, address, previous, report.pull);
            sides = co_await std::move(exchanging);
            if (!*alive) co_return false;
        }
        LanTargetRecord next = previous;
        next.state = LanTargetState::synced;
        next.successMs = m_clock.nowMs();
        // Read again because the exchange may have changed the store; the version from the start
        // is used only if the store has none any more.
        next.syncedVersion = m_host.storeVersion(address).value_or(*version);
        next.pulled = sides.pulled;
        next.fingerprint = sides.fingerprint;
        next.attempts = 0;
        next.retryAtMs.reset();
        next.reason.clear();
        record(target.url, system, serial, std::move(next));
    } catch (...) {
        // C++ does not allow co_await in a handler, so the exception is kept and the session is
        // finished further down.
        failure = std::current_exception();
    }
    if (!*alive) co_return false;
    if (failure) {
        log(LogLevel::Warning, kTag,
            "mirror " + target.label + " (" + target.url + ") failed: " + errorMessage(failure));
        // Built on the record from before the exchange, so a failure does not lose the last synced
        // version. It is dropped if the slot has changed since.
        record(target.url, system, serial,
               lanMirrorBackoff(previous, lanMirrorFailureMessage(failure), m_clock.nowMs()));
    }
    // Null when the probe or the opening failed; otherwise the session is finished after a success
    // and a failure alike.
    if (session) {
        auto finishing = m_host.finishSession(session);
        co_await std::move(finishing);
    }
    // Still true when the target answered but the exchange failed, so its other systems get their
    // turn in this pass.
    co_return answered;
}

const state::NotifierProvider<state::SimpleValueNotifier<bool>> rawImportInFlightProvider =
    state::simpleValueProvider<bool>("rawImportInFlightProvider", false);

const state::NotifierProvider<LanMirrorNotifier> lanMirrorProvider{"lanMirrorProvider"};

}  // namespace tambrel::online
