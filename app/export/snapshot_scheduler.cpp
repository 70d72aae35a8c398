#include "export/snapshot_scheduler.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <exception>

#include "core/errors.h"
#include "core/log.h"
#include "export/portable_export.h"
#include "graph/store_records.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::exporting {
namespace {

constexpr char kTag[] = "snapshots";

// The portable document of the records, as text. Runs on a worker, reading the records where
// they lie. Pictures are left as their links (the image store belongs to the UI thread).
std::shared_ptr<PortableDocumentText> portableDocumentText(graph::StoreRecords records,
                                                           int64_t nowMicros) {
    return std::make_shared<PortableDocumentText>(portableDocumentTextNow(records, nowMicros));
}

bool isUsersOwn(graph::SystemKind kind) {
    return kind == graph::SystemKind::UserOwned || kind == graph::SystemKind::UserLockedPrivate;
}

}  // namespace

SnapshotScheduler::SnapshotScheduler(std::shared_ptr<systems::SystemRegistry> registry,
                                     std::shared_ptr<const SnapshotStore> store, Clock& clock)
    : m_registry(std::move(registry)), m_store(std::move(store)), m_clock(clock) {}

SnapshotScheduler::~SnapshotScheduler() { dispose(); }

void SnapshotScheduler::start() {
    if (!m_hourly) armHourly();
    scheduleSoon();
}

void SnapshotScheduler::armHourly() {
    // A periodic timer made of one-shots: each firing arms the next before the pass starts.
    std::weak_ptr<SnapshotScheduler> weak = weak_from_this();
    m_hourly = m_clock.startTimer(kSnapshotIntervalMs, [weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->armHourly();
        self->startPassInBackground();
    });
}

void SnapshotScheduler::scheduleSoon() {
    if (m_soon) m_clock.cancelTimer(*m_soon);
    std::weak_ptr<SnapshotScheduler> weak = weak_from_this();
    m_soon = m_clock.startTimer(kSnapshotFirstDelayMs, [weak] {
        const auto self = weak.lock();
        if (!self) return;
        self->m_soon.reset();
        self->startPassInBackground();
    });
}

void SnapshotScheduler::pause() {
    if (m_soon) m_clock.cancelTimer(*m_soon);
    m_soon.reset();
}

void SnapshotScheduler::dispose() {
    pause();
    if (m_hourly) m_clock.cancelTimer(*m_hourly);
    m_hourly.reset();
}

void SnapshotScheduler::startPassInBackground() {
    // Fire and forget: the task keeps the scheduler alive and swallows what it throws.
    [](std::shared_ptr<SnapshotScheduler> self) -> QCoro::Task<void> {
        try {
            (void)co_await self->runPass();
        } catch (const std::exception& e) {
            log(LogLevel::Warning, kTag, std::string("pass failed: ") + e.what());
        }
    }(shared_from_this());
}

QCoro::Task<int> SnapshotScheduler::runPass() {
    if (m_running) co_return 0;
    m_running = true;
    const auto self = shared_from_this();
    const int64_t now = m_clock.nowMs();
    int written = 0;
    try {
        for (const WillowAddress& address : m_registry->addresses()) {
            const SnapshotOutcome outcome = co_await snapshotSystem(address, now);
            if (outcome.kind == SnapshotOutcome::Kind::Written) ++written;
        }
    } catch (...) {
        m_running = false;
        throw;
    }
    m_running = false;
    co_return written;
}

QCoro::Task<SnapshotOutcome> SnapshotScheduler::snapshotSystem(WillowAddress address, int64_t nowMs,
                                                               bool forced) {
    const auto self = shared_from_this();
    SnapshotOutcome skipped;
    const auto store = m_registry->storeFor(address);
    if (!store) co_return skipped;
    const std::optional<systems::SystemRegistryEntry> entry = m_registry->entryFor(address);
    if (!forced && (!entry || !isUsersOwn(entry->kind))) co_return skipped;
    try {
        if (!forced) {
            const std::optional<int64_t> last = co_await m_store->lastSavedAt(address);
            if (last && nowMs - *last < kSnapshotIntervalMs) co_return skipped;
        }
        // The document is built from a snapshot of the records on a worker: for a large system
        // that takes seconds, which the window must not wait for.
        // (A shared result: awaiting a future copies its value on this thread. A named future:
        // g++ 12 mishandles some temporaries inside co_await.)
        QFuture<std::shared_ptr<PortableDocumentText>> building =
            QtConcurrent::run(portableDocumentText, store->records(), m_clock.nowMicros());
        const std::shared_ptr<PortableDocumentText> document = co_await building;
        std::string text = std::move(document->text);
        // What the record would read from the text, known from the build.
        SnapshotRecord known;
        known.title = entry ? entry->name : document->displayName;
        known.digest = std::move(document->digest);
        known.appId = std::move(document->appId);
        known.memberCount = document->memberCount;
        known.groupCount = document->groupCount;
        known.frontPeriodCount = document->frontPeriodCount;
        known.noteCount = document->noteCount;
        // A snapshot a person asked for is kept beside the automatic ones: the hourly slots thin
        // only what the scheduler took, so the one taken earlier in the hour stays too.
        const SnapshotOrigin origin = forced ? SnapshotOrigin::Kept : SnapshotOrigin::Auto;
        std::optional<SnapshotRecord> record;
        std::exception_ptr notWritten;
        try {
            record = co_await m_store->writeAuto(address, nowMs, std::move(text), std::move(known),
                                                 origin);
        } catch (...) {
            notWritten = std::current_exception();
        }
        // The older snapshots are thinned even when this one could not be written.
        (void)co_await m_store->prune(address, nowMs);
        if (notWritten) std::rethrow_exception(notWritten);
        SnapshotOutcome outcome;
        if (record) {
            outcome.kind = SnapshotOutcome::Kind::Written;
            outcome.record = record;
        }
        co_return outcome;
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kTag,
            "scheduler failed for " + address.namespace_hex() + ": " + e.what());
    }
    SnapshotOutcome failed;
    failed.kind = SnapshotOutcome::Kind::Failed;
    co_return failed;
}

const state::Provider<std::shared_ptr<const SnapshotStore>> systemSnapshotStoreProvider{
    "systemSnapshotStoreProvider",
    [](state::Ref&) { return std::make_shared<const SnapshotStore>(); }};

const state::Provider<std::shared_ptr<SnapshotScheduler>> snapshotSchedulerProvider{
    "snapshotSchedulerProvider", [](state::Ref& ref) {
        auto scheduler = std::make_shared<SnapshotScheduler>(
            ref.read(systems::systemRegistryProvider), ref.read(systemSnapshotStoreProvider),
            *ref.read(systems::clockProvider));
        ref.onDispose([weak = std::weak_ptr<SnapshotScheduler>(scheduler)] {
            if (const auto s = weak.lock()) s->dispose();
        });
        return scheduler;
    }};

}  // namespace tambrel::exporting
