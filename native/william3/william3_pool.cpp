#include "william3/william3_pool.h"

#include <string.h>  // explicit_bzero

#include <thread>
#include <utility>

#include "william3/multi_lane.h"

namespace tambrel::william3 {

namespace {

constexpr size_t kWorkerStackSize = 2 * 1024 * 1024;
constexpr char kThreadNamePrefix[] = "bab-w3-pool-";
// Linux thread names hold 15 characters; longer pool names are cut for the OS only.
constexpr size_t kMaxOsThreadName = 15;

void wipe(William3Digest& digest) { explicit_bzero(digest.data(), digest.size()); }

void store_digest(DigestSlot& slot, const William3Digest& digest) {
    {
        std::lock_guard lock(slot.mutex);
        if (slot.digest) wipe(*slot.digest);
        slot.digest = digest;
    }
    slot.wake.fetch_add(1, std::memory_order_release);
    slot.wake.notify_all();
}

// Takes the job at the front and, when it is one chunk or less and the level has lanes, every
// further job of one chunk or less up to `capacity`; longer jobs stay queued in their order.
// Requires: shared.mutex held and the queue not empty.
size_t take_batch(William3PoolShared& shared, size_t capacity, bool packShortJobs,
                  William3Job* batch) {
    batch[0] = std::move(shared.queue.front());
    shared.queue.pop_front();
    size_t count = 1;
    if (!packShortJobs || batch[0].bytes->size() > kChunkLen) return 1;
    for (auto it = shared.queue.begin(); it != shared.queue.end() && count < capacity;) {
        if (it->bytes->size() <= kChunkLen) {
            batch[count++] = std::move(*it);
            it = shared.queue.erase(it);
        } else {
            ++it;
        }
    }
    return count;
}

void hash_batch(SimdLevel level, William3Job* batch, size_t count) {
    if (count == 1 && batch[0].bytes->size() > kChunkLen) {
        const base::Bytes& bytes = *batch[0].bytes;
        William3Digest digest =
            william3_hash(level, bytes.data(), bytes.size(), william3_default_key_words, 0, true);
        store_digest(*batch[0].slot, digest);
        wipe(digest);
        return;
    }
    // Each job is a whole string of one chunk or less: its chunk, hashed as the root.
    ChunkInput inputs[8];
    for (size_t i = 0; i < count; ++i) {
        inputs[i] = {batch[i].bytes->data(),
                     batch[i].bytes->size(),
                     0,
                     0,
                     kChunkStart,
                     static_cast<uint8_t>(kChunkEnd | kRoot)};
    }
    William3Digest digests[8];
    detail::hash_chunk_lanes(level, inputs, count, william3_default_key_words.data(),
                             digests[0].data());
    for (size_t i = 0; i < count; ++i) {
        store_digest(*batch[i].slot, digests[i]);
        wipe(digests[i]);
    }
}

void run_worker(const std::shared_ptr<William3PoolShared>& sharedPtr) {
    William3PoolShared& shared = *sharedPtr;
    const SimdLevel level = william3_simd_level();
    const size_t capacity = lane_count(level);
    William3Job batch[8];
    std::unique_lock lock(shared.mutex);
    for (;;) {
        while (shared.queue.empty()) {
            if (shared.stop) return;
            // Read under the lock; a submit after the unlock bumps it, so the wait returns.
            const uint32_t seen = shared.job_signal.load(std::memory_order_acquire);
            lock.unlock();
            shared.job_signal.wait(seen, std::memory_order_acquire);
            lock.lock();
        }
        const size_t count = take_batch(shared, capacity, level != SimdLevel::Portable, batch);
        lock.unlock();
        hash_batch(level, batch, count);
        for (size_t i = 0; i < count; ++i) batch[i] = {};
        lock.lock();
    }
}

struct WorkerStart {
    std::shared_ptr<William3PoolShared> shared;
};

void* worker_main(void* arg) {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
    run_worker(start->shared);
    return nullptr;
}

void stop_workers(William3PoolShared& shared, const std::vector<William3Pool::Worker>& workers) {
    {
        std::lock_guard lock(shared.mutex);
        shared.stop = true;
    }
    shared.job_signal.fetch_add(1, std::memory_order_release);
    shared.job_signal.notify_all();
    for (const auto& worker : workers) pthread_join(worker.thread, nullptr);
}

}  // namespace

DigestSlot::~DigestSlot() {
    if (digest) wipe(*digest);
}

William3Pool::William3Pool(std::shared_ptr<William3PoolShared> shared, std::vector<Worker> workers)
    : m_shared(std::move(shared)), m_workers(std::move(workers)) {}

William3Pool::~William3Pool() { stop_workers(*m_shared, m_workers); }

base::Result<std::unique_ptr<William3Pool>> spawn_william3_pool(size_t worker_count) {
    if (worker_count == 0) {
        worker_count = std::thread::hardware_concurrency();
        if (worker_count == 0) worker_count = 1;
    }
    auto shared = std::make_shared<William3PoolShared>();
    std::vector<William3Pool::Worker> workers;
    workers.reserve(worker_count);

    pthread_attr_t attr;
    bool failed = pthread_attr_init(&attr) != 0;
    if (!failed) failed = pthread_attr_setstacksize(&attr, kWorkerStackSize) != 0;
    for (size_t i = 0; i < worker_count && !failed; ++i) {
        auto start = std::make_unique<WorkerStart>(WorkerStart{shared});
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
        stop_workers(*shared, workers);
        return base::Error::unavailable("spawning a pool worker failed");
    }
    return std::make_unique<William3Pool>(std::move(shared), std::move(workers));
}

std::shared_ptr<DigestSlot> william3_pool_submit(William3Pool& pool, base::ByteView bytes) {
    auto slot = std::make_shared<DigestSlot>();
    William3Job job{std::make_shared<const base::Bytes>(bytes.begin(), bytes.end()), slot};
    William3PoolShared& shared = *pool.m_shared;
    {
        std::lock_guard lock(shared.mutex);
        shared.queue.push_back(std::move(job));
    }
    shared.job_signal.fetch_add(1, std::memory_order_release);
    shared.job_signal.notify_one();
    return slot;
}

William3Digest william3_pool_join(std::shared_ptr<DigestSlot> slot) {
    DigestSlot& s = *slot;
    std::unique_lock lock(s.mutex);
    while (!s.digest) {
        const uint32_t seen = s.wake.load(std::memory_order_acquire);
        lock.unlock();
        s.wake.wait(seen, std::memory_order_acquire);
        lock.lock();
    }
    const William3Digest digest = *s.digest;
    wipe(*s.digest);
    s.digest.reset();
    lock.unlock();
    slot.reset();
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

base::Result<std::vector<William3Digest>> batch_digest(LazyWilliam3Pool& lazyPool,
                                                       std::span<const base::ByteView> inputs) {
    auto pool = lazyPool.get();
    if (!pool.ok()) return std::move(pool).error();
    std::vector<William3Digest> digests;
    if (inputs.empty()) return digests;
    std::vector<std::shared_ptr<DigestSlot>> slots;
    slots.reserve(inputs.size());
    for (const base::ByteView input : inputs) slots.push_back(william3_pool_submit(**pool, input));
    digests.reserve(inputs.size());
    for (auto& slot : slots) {
        William3Digest digest = william3_pool_join(std::move(slot));
        digests.push_back(digest);
        wipe(digest);
    }
    return digests;
}

base::Result<std::vector<William3Digest>> batch_digest(LazyWilliam3Pool& pool,
                                                       const std::vector<base::Bytes>& inputs) {
    std::vector<base::ByteView> views(inputs.begin(), inputs.end());
    return batch_digest(pool, std::span<const base::ByteView>(views));
}

}  // namespace tambrel::william3
