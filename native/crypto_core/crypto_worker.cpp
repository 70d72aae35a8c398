#include "crypto_core/crypto_worker.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

namespace tambrel::crypto_core {

namespace {

constexpr size_t kWorkerStackSize = size_t{2} << 20;

base::Error stopped() { return base::Error::unavailable(std::string(kCryptoWorkerStopped)); }

// One queued request: answered through `reply`, or through `done` or `framedDone` when it was
// posted (a framed take carries its receiver id as `request.g`).
struct Message {
    CryptoRequest request;
    std::promise<CryptoResult> reply;
    CryptoWorker::Done done;
    CryptoWorker::FramedDone framedDone;
};

}  // namespace

// The queue shared by the senders and the worker thread.
struct CryptoWorker::State {
    State(PayloadStreamVerifierFactory verifiers_, size_t capacity_)
        : verifiers(std::move(verifiers_)), capacity(capacity_) {}

    const PayloadStreamVerifierFactory verifiers;  // for the worker thread's receiver table
    const size_t capacity;
    std::mutex mutex;
    std::condition_variable notEmpty;
    std::condition_variable notFull;
    std::deque<Message> queue;
    bool receiverAlive = true;  // false once the worker thread has ended
    bool senderClosed = false;  // the CryptoWorker is gone: no more messages will come
    size_t postedOpen = 0;      // posted messages not yet answered
    std::condition_variable postedAnswered;
};

namespace {

// Counts a posted message answered (the worker's owner waits for that).
void count_answered(CryptoWorker::State& state, Message& message) {
    message.done = nullptr;
    message.framedDone = nullptr;
    {
        std::lock_guard lock(state.mutex);
        --state.postedOpen;
    }
    state.postedAnswered.notify_all();
}

// Hands a posted message its result and counts it answered. A posted command's answer is its
// sender's to deliver; nothing may leave the worker.
void answer_posted(CryptoWorker::State& state, Message& message, CryptoResult result) {
    try {
        message.done(std::move(result));
    } catch (...) {
    }
    count_answered(state, message);
}

void answer_framed(CryptoWorker::State& state, Message& message,
                   base::Result<std::span<uint8_t>> result) {
    try {
        message.framedDone(std::move(result));
    } catch (...) {
    }
    count_answered(state, message);
}

// Answers a message the worker will not run: a sender waiting on its reply learns it from the
// dropped promise, a posted one is told here.
void answer_stopped(CryptoWorker::State& state, Message& message) {
    if (message.done) {
        answer_posted(state, message, stopped());
    } else if (message.framedDone) {
        answer_framed(state, message, stopped());
    }
}

// Runs a framed take and answers it while its bytes are still where the table keeps them: the
// next command may change or free them. A fault ends the thread as in serve_messages.
bool serve_framed_take(CryptoWorker::State& state, Message& message, const CryptoState& here) {
    std::optional<base::Result<std::span<uint8_t>>> framed;
    try {
        framed.emplace(here.receivers->take_framed(message.request.g));
    } catch (...) {
        answer_stopped(state, message);
        return false;
    }
    answer_framed(state, message, std::move(*framed));
    return true;
}

// Runs queued requests in order until the queue has no sender left or an operation faults.
void serve_messages(CryptoWorker::State& state, const CryptoState& here) {
    for (;;) {
        Message message;
        {
            std::unique_lock lock(state.mutex);
            state.notEmpty.wait(lock, [&] { return !state.queue.empty() || state.senderClosed; });
            if (state.queue.empty()) break;
            message = std::move(state.queue.front());
            state.queue.pop_front();
        }
        state.notFull.notify_one();
        if (message.framedDone) {
            if (!serve_framed_take(state, message, here)) return;
            continue;
        }
        std::optional<CryptoResult> result;
        try {
            result.emplace(run_crypto_operation(message.request, here));
        } catch (...) {
            // The fault ends this thread and with it its receiver table. Waiting senders and the
            // request at hand learn it from their dropped reply channels.
            answer_stopped(state, message);
            return;
        }
        if (message.done) {
            answer_posted(state, message, std::move(*result));
        } else {
            message.reply.set_value(std::move(*result));
        }
    }
}

// Queues a posted message; false (the message left as it was) when the worker has ended.
bool enqueue_posted(CryptoWorker::State& state, Message& message) {
    std::unique_lock lock(state.mutex);
    if (!state.receiverAlive) return false;
    state.queue.push_back(std::move(message));
    ++state.postedOpen;
    lock.unlock();
    state.notEmpty.notify_one();
    return true;
}

// The worker thread's body. The receiver table is the thread's own and ends with it.
void crypto_worker_loop(CryptoWorker::State& state) {
    std::optional<ReceiverTable> receivers;
    try {
        receivers.emplace(state.verifiers);
    } catch (...) {
        // Without its table the thread can serve nothing: it ends as after a fault.
    }
    if (receivers) serve_messages(state, CryptoState{&*receivers, nullptr});
    std::deque<Message> dropped;
    {
        std::lock_guard lock(state.mutex);
        state.receiverAlive = false;
        dropped.swap(state.queue);
    }
    state.notFull.notify_all();
    for (Message& message : dropped) answer_stopped(state, message);
}

void* worker_thread_main(void* arg) {
    std::unique_ptr<std::shared_ptr<CryptoWorker::State>> state(
        static_cast<std::shared_ptr<CryptoWorker::State>*>(arg));
    pthread_setname_np(pthread_self(), "tambrel-crypto");
    crypto_worker_loop(**state);
    return nullptr;
}

}  // namespace

CryptoWorker::CryptoWorker(william3::LazyWilliam3Pool& batchPool,
                           PayloadStreamVerifierFactory verifiers, size_t capacity)
    : m_batchPool(batchPool), m_state(std::make_shared<State>(std::move(verifiers), capacity)) {}

CryptoWorker::~CryptoWorker() {
    std::unique_lock lock(m_state->mutex);
    m_state->senderClosed = true;
    m_state->notEmpty.notify_all();
    // Posted commands answer through what their senders own: they are all answered before the
    // worker goes.
    m_state->postedAnswered.wait(lock, [&] { return m_state->postedOpen == 0; });
}

bool CryptoWorker::started() const {
    std::lock_guard lock(m_startMutex);
    return m_started;
}

size_t CryptoWorker::queued_for_testing() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->queue.size();
}

void CryptoWorker::start_crypto_worker() {
    std::lock_guard lock(m_startMutex);
    if (m_started) return;

    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        throw std::runtime_error("starting crypto worker: " + std::string(std::strerror(rc)));
    }
    pthread_attr_setstacksize(&attr, kWorkerStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto arg = std::make_unique<std::shared_ptr<State>>(m_state);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &worker_thread_main, arg.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        throw std::runtime_error("starting crypto worker: " + std::string(std::strerror(rc)));
    }
    arg.release();  // the thread owns it now
    m_started = true;
}

CryptoResult CryptoWorker::call(CryptoRequest request) {
    if (!is_receiver_op(request.op)) return run_crypto_operation(request, {nullptr, &m_batchPool});
    start_crypto_worker();

    Message message;
    message.request = std::move(request);
    std::future<CryptoResult> reply = message.reply.get_future();
    {
        std::unique_lock lock(m_state->mutex);
        m_state->notFull.wait(lock, [&] {
            return !m_state->receiverAlive || m_state->queue.size() < m_state->capacity;
        });
        if (!m_state->receiverAlive) return stopped();
        m_state->queue.push_back(std::move(message));
    }
    m_state->notEmpty.notify_one();
    try {
        return reply.get();
    } catch (const std::future_error&) {
        return stopped();  // the worker ended before or while handling this request
    }
}

void CryptoWorker::post(CryptoRequest request, Done done) {
    start_crypto_worker();
    Message message;
    message.request = std::move(request);
    message.done = std::move(done);
    if (!enqueue_posted(*m_state, message)) message.done(stopped());
}

void CryptoWorker::post_framed_take(uint64_t id, FramedDone done) {
    start_crypto_worker();
    Message message;
    message.request.op = CryptoOp::ReceiverTake;
    message.request.g = id;
    message.framedDone = std::move(done);
    if (!enqueue_posted(*m_state, message)) message.framedDone(stopped());
}

}  // namespace tambrel::crypto_core
