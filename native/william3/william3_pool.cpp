#include "william3/william3_pool.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "william3/multi_lane.h"

namespace tambrel::william3 {

namespace detail {

namespace {

// A job's life: queued, then taken (by a worker or by its join) and hashed, then done. Only the
// holder of the job's queue lock moves it out of Queued; only the thread that took it sets Done.
enum JobState : uint32_t { kQueued = 0, kRunning = 1, kDone = 2 };

}  // namespace

struct Shard;

struct PoolJobRecord {
    PoolJobRecord() = default;
    PoolJobRecord(const PoolJobRecord&) = delete;
    PoolJobRecord& operator=(const PoolJobRecord&) = delete;
    ~PoolJobRecord() { explicit_bzero(digest.data(), digest.size()); }

    // A string job ends in `digest`. A run job (inputs set) belongs to batch_digest and writes
    // the digests of inputs[0 .. count - 1] to out, which the batch owns.
    [[nodiscard]] bool is_short() const { return inputs == nullptr && length <= kChunkLen; }

    PoolJobRecord* prev = nullptr;  // guarded by shard->mutex while queued
    PoolJobRecord* next = nullptr;  // guarded by shard->mutex while queued
    Shard* shard = nullptr;
    const uint8_t* bytes = nullptr;  // borrowed from the submitter
    size_t length = 0;
    const base::ByteView* inputs = nullptr;  // borrowed from the batch
    size_t count = 0;
    William3Digest* out = nullptr;
    std::atomic<uint32_t> state{kQueued};
    William3Digest digest{};  // written before state becomes Done
};

// One queue, with the wake-up word of the joins that wait for its jobs. Its own cache line, so
// submitters on different queues do not slow each other down.
struct alignas(64) Shard {
    std::mutex mutex;
    PoolJobRecord* head = nullptr;      // guarded by mutex; first in, first out
    PoolJobRecord* tail = nullptr;      // guarded by mutex
    std::atomic<size_t> queued{0};      // written under mutex; read without it as a hint
    std::atomic<uint32_t> done{0};      // bumped after jobs finish while joins sleep
    std::atomic<uint32_t> sleepers{0};  // joins asleep on `done`
    PoolState* state = nullptr;
};

struct PoolState {
    PoolState(size_t shardCount, SimdLevel simdLevel)
        : level(simdLevel),
          lanes(lane_count(simdLevel)),
          shard_count(shardCount),
          shards(std::make_unique<Shard[]>(shardCount)) {
        for (size_t i = 0; i < shard_count; ++i) shards[i].state = this;
    }

    const SimdLevel level;
    const size_t lanes;
    const size_t shard_count;
    std::unique_ptr<Shard[]> shards;
    alignas(64) std::atomic<uint32_t> job_signal{0};  // bumped to wake workers; they sleep on it
    std::atomic<uint32_t> idle_workers{0};
    std::atomic<bool> waking{false};  // a worker was woken and has not run yet
    std::atomic<bool> stop{false};    // workers end once the queues are empty

    static William3PoolJob make_job(std::unique_ptr<PoolJobRecord> record) {
        return William3PoolJob(std::move(record));
    }
};

}  // namespace detail

namespace {

using detail::kDone;
using detail::kQueued;
using detail::kRunning;
using detail::PoolJobRecord;
using detail::PoolState;
using detail::Shard;

constexpr size_t kWorkerStackSize = 2 * 1024 * 1024;
constexpr char kThreadNamePrefix[] = "bab-w3-pool-";
// Linux thread names hold 15 characters; longer pool names are cut for the OS only.
constexpr size_t kMaxOsThreadName = 15;
// Most lanes a multi-lane call takes, and so the longest batch of short jobs.
constexpr size_t kMaxLanes = 8;
// Spins of a join before it sleeps on a job a worker is hashing: about what a one-chunk job
// takes (a pause is some tens of cycles), so short jobs are seldom slept on and long ones do not
// keep a core busy waiting.
constexpr int kJoinSpins = 200;
// Short strings hashed per multi-lane call of digest_each (the call groups them by lanes).
constexpr size_t kDigestEachRun = 64;
// The least a batch run handed to a worker should hold, so a hand-off pays for itself.
constexpr size_t kBatchRunBytes = 64 * 1024;

std::atomic<size_t> g_nextSubmitter{0};

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Each submitting thread keeps to one queue, so its jobs stay in order and other threads' locks
// are not touched.
Shard& shard_of_this_thread(PoolState& state) {
    thread_local const size_t submitter = g_nextSubmitter.fetch_add(1, std::memory_order_relaxed);
    return state.shards[submitter % state.shard_count];
}

// Requires: shard.mutex held.
void push_back(Shard& shard, PoolJobRecord* record) {
    record->prev = shard.tail;
    record->next = nullptr;
    if (shard.tail) {
        shard.tail->next = record;
    } else {
        shard.head = record;
    }
    shard.tail = record;
    shard.queued.store(shard.queued.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Requires: shard.mutex held and record queued in shard.
void unlink(Shard& shard, PoolJobRecord* record) {
    if (record->prev) {
        record->prev->next = record->next;
    } else {
        shard.head = record->next;
    }
    if (record->next) {
        record->next->prev = record->prev;
    } else {
        shard.tail = record->prev;
    }
    record->prev = record->next = nullptr;
    shard.queued.store(shard.queued.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

// Takes `first` and, when it is short and the level has lanes, further short jobs from the
// front up to `capacity`; longer jobs stay queued in their order. Every job taken is Running.
// Requires: shard.mutex held and `first` queued in shard.
size_t take_batch(Shard& shard, PoolJobRecord* first, size_t capacity, PoolJobRecord** batch) {
    unlink(shard, first);
    first->state.store(kRunning, std::memory_order_relaxed);
    batch[0] = first;
    size_t count = 1;
    if (capacity < 2 || !first->is_short()) return 1;
    for (PoolJobRecord* it = shard.head; it && count < capacity;) {
        PoolJobRecord* next = it->next;
        if (it->is_short()) {
            unlink(shard, it);
            it->state.store(kRunning, std::memory_order_relaxed);
            batch[count++] = it;
        }
        it = next;
    }
    return count;
}

// Hashes a taken batch, marks each job Done and wakes the joins sleeping on its queue. A job's
// handle may be destroyed the moment its job is Done, so nothing of a job is touched after.
void run_batch(const PoolState& state, PoolJobRecord** batch, size_t count) {
    Shard& shard = *batch[0]->shard;
    PoolJobRecord& first = *batch[0];
    if (count == 1 && first.inputs != nullptr) {
        digest_each(state.level, {first.inputs, first.count}, first.out);
    } else if (count == 1 && !first.is_short()) {
        first.digest = william3_hash(state.level, first.bytes, first.length,
                                     william3_default_key_words, 0, true);
    } else {
        // Each job is a whole string of one chunk or less: its chunk, hashed as the root.
        ChunkInput inputs[kMaxLanes];
        William3Digest digests[kMaxLanes];
        for (size_t i = 0; i < count; ++i) {
            inputs[i] = {batch[i]->bytes,
                         batch[i]->length,
                         0,
                         0,
                         kChunkStart,
                         static_cast<uint8_t>(kChunkEnd | kRoot)};
        }
        detail::hash_chunk_lanes(state.level, inputs, count, william3_default_key_words.data(),
                                 digests[0].data());
        for (size_t i = 0; i < count; ++i) {
            batch[i]->digest = digests[i];
            explicit_bzero(digests[i].data(), digests[i].size());
        }
    }
    // Pairs with the sleepers count a join raises before its last look at its job's state.
    for (size_t i = 0; i < count; ++i) batch[i]->state.store(kDone, std::memory_order_seq_cst);
    if (shard.sleepers.load(std::memory_order_seq_cst) > 0) {
        shard.done.fetch_add(1, std::memory_order_seq_cst);
        shard.done.notify_all();
    }
}

bool any_queued(const PoolState& state) {
    for (size_t i = 0; i < state.shard_count; ++i) {
        if (state.shards[i].queued.load(std::memory_order_relaxed) > 0) return true;
    }
    return false;
}

// Wakes one idle worker unless one is already on its way (that one wakes the next itself when
// it finds more work).
void wake_one(PoolState& state) {
    if (state.idle_workers.load(std::memory_order_seq_cst) == 0) return;
    if (state.waking.exchange(true, std::memory_order_seq_cst)) return;
    state.job_signal.fetch_add(1, std::memory_order_seq_cst);
    state.job_signal.notify_one();
}

// A batch from the first queue with work, starting with the worker's own.
size_t take_work(PoolState& state, size_t index, PoolJobRecord** batch) {
    for (size_t k = 0; k < state.shard_count; ++k) {
        Shard& shard = state.shards[(index + k) % state.shard_count];
        if (shard.queued.load(std::memory_order_relaxed) == 0) continue;
        std::lock_guard lock(shard.mutex);
        if (shard.head) return take_batch(shard, shard.head, state.lanes, batch);
    }
    return 0;
}

void run_worker(PoolState& state, size_t index) {
    PoolJobRecord* batch[kMaxLanes];
    for (;;) {
        size_t count = take_work(state, index, batch);
        if (count == 0 && state.stop.load(std::memory_order_seq_cst)) {
            // Every submit happened before the stop; one more look sees all of them.
            count = take_work(state, index, batch);
            if (count == 0) return;
        }
        if (count > 0) {
            if (any_queued(state)) wake_one(state);
            run_batch(state, batch, count);
            continue;
        }
        // Raising the idle count before the last look pairs with the submitter's ordering
        // between its queueing and its look at the idle count: one of the two sees the other.
        const uint32_t seen = state.job_signal.load(std::memory_order_seq_cst);
        state.idle_workers.fetch_add(1, std::memory_order_seq_cst);
        if (!any_queued(state) && !state.stop.load(std::memory_order_seq_cst)) {
            state.job_signal.wait(seen, std::memory_order_seq_cst);
        }
        state.idle_workers.fetch_sub(1, std::memory_order_seq_cst);
        state.waking.store(false, std::memory_order_seq_cst);
    }
}

struct WorkerStart {
    PoolState* state;
    size_t index;
};

void* worker_main(void* arg) {
    const WorkerStart start = *static_cast<WorkerStart*>(arg);
    std::unique_ptr<WorkerStart>(static_cast<WorkerStart*>(arg)).reset();
    run_worker(*start.state, start.index);
    return nullptr;
}

void stop_workers(PoolState& state, const std::vector<William3Pool::Worker>& workers) {
    state.stop.store(true, std::memory_order_seq_cst);
    state.job_signal.fetch_add(1, std::memory_order_seq_cst);
    state.job_signal.notify_all();
    for (const auto& worker : workers) pthread_join(worker.thread, nullptr);
}

// Between queueing a job and looking at the idle count: pairs with a worker's raising the count
// before its last look at the queues, so that one of the two sees the other. A missed wake-up
// would only leave the job to its join, never lose it. The thread sanitizer has no model of
// fences, so there a read-modify-write of the count does the same (it would make every submitter
// write one shared line if used everywhere).
void order_queueing_before_idle_check([[maybe_unused]] PoolState& state) {
#if defined(__SANITIZE_THREAD__)
    (void)state.idle_workers.fetch_add(0, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

William3PoolJob queue_record(PoolState& state, std::unique_ptr<PoolJobRecord> record) {
    Shard& shard = shard_of_this_thread(state);
    record->shard = &shard;
    const bool isShort = record->is_short();
    size_t depth = 0;
    {
        std::lock_guard lock(shard.mutex);
        push_back(shard, record.get());
        depth = shard.queued.load(std::memory_order_relaxed);
    }
    order_queueing_before_idle_check(state);
    // A lone short job is cheaper for its join to hash than for a worker to wake up to.
    if (!isShort || depth >= 2) wake_one(state);
    return PoolState::make_job(std::move(record));
}

void wait_done(Shard& shard, const PoolJobRecord& record) {
    for (int i = 0; i < kJoinSpins; ++i) {
        if (record.state.load(std::memory_order_acquire) == kDone) return;
        cpu_relax();
    }
    for (;;) {
        const uint32_t seen = shard.done.load(std::memory_order_seq_cst);
        shard.sleepers.fetch_add(1, std::memory_order_seq_cst);
        const bool finished = record.state.load(std::memory_order_seq_cst) == kDone;
        if (!finished) shard.done.wait(seen, std::memory_order_seq_cst);
        shard.sleepers.fetch_sub(1, std::memory_order_seq_cst);
        if (finished || record.state.load(std::memory_order_acquire) == kDone) return;
    }
}

// Brings a job to Done: hashed here when it is still queued (`hash` false: only taken out of
// its queue), else waited for.
void finish(PoolJobRecord& record, bool hash) {
    if (record.state.load(std::memory_order_acquire) == kDone) return;
    Shard& shard = *record.shard;
    PoolJobRecord* batch[kMaxLanes];
    size_t count = 0;
    {
        std::lock_guard lock(shard.mutex);
        if (record.state.load(std::memory_order_relaxed) == kQueued) {
            if (hash) {
                count = take_batch(shard, &record, shard.state->lanes, batch);
            } else {
                unlink(shard, &record);
                record.state.store(kDone, std::memory_order_relaxed);
                return;
            }
        }
    }
    if (count > 0) {
        run_batch(*shard.state, batch, count);
        return;
    }
    wait_done(shard, record);
}

}  // namespace

// The handle.

William3PoolJob::William3PoolJob() noexcept = default;

William3PoolJob::William3PoolJob(std::unique_ptr<detail::PoolJobRecord> record) noexcept
    : m_record(std::move(record)) {}

William3PoolJob::William3PoolJob(William3PoolJob&& other) noexcept = default;

William3PoolJob& William3PoolJob::operator=(William3PoolJob&& other) noexcept {
    if (this != &other) {
        release();
        m_record = std::move(other.m_record);
    }
    return *this;
}

William3PoolJob::~William3PoolJob() { release(); }

void William3PoolJob::release() noexcept {
    if (!m_record) return;
    finish(*m_record, false);
    m_record.reset();
}

// The pool.

William3Pool::William3Pool(std::unique_ptr<detail::PoolState> state, std::vector<Worker> workers)
    : m_state(std::move(state)), m_workers(std::move(workers)) {}

William3Pool::~William3Pool() { stop_workers(*m_state, m_workers); }

base::Result<std::unique_ptr<William3Pool>> spawn_william3_pool(size_t worker_count) {
    if (worker_count == 0) {
        worker_count = std::thread::hardware_concurrency();
        if (worker_count == 0) worker_count = 1;
    }
    auto state = std::make_unique<PoolState>(worker_count, william3_simd_level());
    std::vector<William3Pool::Worker> workers;
    workers.reserve(worker_count);

    pthread_attr_t attr;
    bool failed = pthread_attr_init(&attr) != 0;
    if (!failed) failed = pthread_attr_setstacksize(&attr, kWorkerStackSize) != 0;
    for (size_t i = 0; i < worker_count && !failed; ++i) {
        auto start = std::make_unique<WorkerStart>(WorkerStart{state.get(), i});
        pthread_t thread;
        if (pthread_create(&thread, &attr, worker_main, start.get()) != 0) {
            failed = true;
            break;
        }
        start.release();  // the thread owns it now
        std::string name = kThreadNamePrefix + std::to_string(i);
        pthread_setname_np(thread, name.substr(0, kMaxOsThreadName).c_str());
        workers.push_back({thread, std::move(name)});
    }
    pthread_attr_destroy(&attr);
    if (failed) {
        stop_workers(*state, workers);
        return base::Error::unavailable("spawning a pool worker failed");
    }
    return std::make_unique<William3Pool>(std::move(state), std::move(workers));
}

William3PoolJob william3_pool_submit(William3Pool& pool, base::ByteView bytes) {
    auto record = std::make_unique<PoolJobRecord>();
    record->bytes = bytes.data();
    record->length = bytes.size();
    return queue_record(*pool.m_state, std::move(record));
}

William3Digest william3_pool_join(William3PoolJob job) {
    // A join without a job is a fault of the caller that no result could report.
    if (!job.m_record) std::abort();
    finish(*job.m_record, true);
    const William3Digest digest = job.m_record->digest;
    job.m_record.reset();
    return digest;
}

base::Result<William3Pool*> LazyWilliam3Pool::get() {
    std::lock_guard lock(m_mutex);
    if (!m_pool) {
        auto spawned = spawn_william3_pool(m_workerCount);
        if (!spawned.ok()) return std::move(spawned).error();
        m_pool = std::move(spawned).value();
    }
    return m_pool.get();
}

bool LazyWilliam3Pool::started() const {
    std::lock_guard lock(m_mutex);
    return m_pool != nullptr;
}

void digest_each(SimdLevel level, std::span<const base::ByteView> inputs, William3Digest* out) {
    ChunkInput run[kDigestEachRun];
    size_t i = 0;
    while (i < inputs.size()) {
        if (inputs[i].size() > kChunkLen) {
            out[i] = william3_hash(level, inputs[i].data(), inputs[i].size(),
                                   william3_default_key_words, 0, true);
            ++i;
            continue;
        }
        const size_t first = i;
        size_t n = 0;
        while (i < inputs.size() && n < kDigestEachRun && inputs[i].size() <= kChunkLen) {
            run[n++] = {inputs[i].data(),
                        inputs[i].size(),
                        0,
                        0,
                        kChunkStart,
                        static_cast<uint8_t>(kChunkEnd | kRoot)};
            ++i;
        }
        detail::hash_chunk_lanes(level, run, n, william3_default_key_words.data(),
                                 out[first].data());
    }
}

base::Result<std::vector<William3Digest>> batch_digest(LazyWilliam3Pool& lazyPool,
                                                       std::span<const base::ByteView> inputs) {
    auto pool = lazyPool.get();
    if (!pool.ok()) return std::move(pool).error();
    std::vector<William3Digest> digests(inputs.size());
    if (inputs.empty()) return digests;
    PoolState& state = *(*pool)->m_state;

    size_t total = 0;
    for (const base::ByteView input : inputs) total += input.size();
    size_t runs = 1;
    if (total > kBatchInlineBytes) {
        runs = std::min({(*pool)->workers().size() + 1, total / kBatchRunBytes, inputs.size()});
    }
    if (runs <= 1) {
        digest_each(state.level, inputs, digests.data());
        return digests;
    }

    // Runs of consecutive inputs of about total / runs bytes each; the first stays here.
    std::vector<size_t> ends;
    ends.reserve(runs);
    size_t sum = 0;
    for (size_t i = 0; i < inputs.size() && ends.size() + 1 < runs; ++i) {
        sum += inputs[i].size();
        if (sum * runs >= total * (ends.size() + 1)) ends.push_back(i + 1);
    }
    ends.push_back(inputs.size());
    std::vector<William3PoolJob> jobs;
    jobs.reserve(ends.size());
    for (size_t r = 1; r < ends.size(); ++r) {
        if (ends[r] == ends[r - 1]) continue;
        auto record = std::make_unique<PoolJobRecord>();
        record->inputs = inputs.data() + ends[r - 1];
        record->count = ends[r] - ends[r - 1];
        record->out = digests.data() + ends[r - 1];
        jobs.push_back(queue_record(state, std::move(record)));
    }
    digest_each(state.level, inputs.first(ends[0]), digests.data());
    for (auto& job : jobs) (void)william3_pool_join(std::move(job));
    return digests;
}

base::Result<std::vector<William3Digest>> batch_digest(LazyWilliam3Pool& pool,
                                                       const std::vector<base::Bytes>& inputs) {
    std::vector<base::ByteView> views(inputs.begin(), inputs.end());
    return batch_digest(pool, std::span<const base::ByteView>(views));
}

}  // namespace tambrel::william3
