#include "crypto_core/receiver_table.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "bab/huge_pages.h"
#include "base/coding.h"

namespace tambrel::crypto_core {

namespace {

base::Error failure(std::string_view text) {
    return base::Error::invalid_argument(std::string(text));
}

base::Bytes u64_bytes(uint64_t v) {
    base::Bytes out;
    base::put_fixed64_le(out, v);
    return out;
}

}  // namespace

ReceiverTable::~ReceiverTable() { wipe_bytes(m_framedCopy); }

void ReceiverTable::drop_framed_copy() {
    wipe_bytes(m_framedCopy);
    m_framedCopy = base::Bytes{};
}

CryptoResult ReceiverTable::open(base::ByteView digest, uint64_t length) {
    if (digest.size() != 32) return failure(kDigestSize);
    if (length > kMaxReceiverPayloadLength) return failure(kReceiverPayloadTooLarge);
    if (m_nextId == UINT64_MAX) return failure(kReceiverIdExhausted);

    Receiver receiver;
    std::copy(digest.begin(), digest.end(), receiver.expectedDigest.begin());
    receiver.length = length;
    receiver.chunkCount = length == 0 ? 1 : (length + 1023) / 1024;
    auto verifier = m_factory(receiver.expectedDigest, length);
    if (!verifier.ok()) return std::move(verifier).error();
    receiver.verifier = std::move(*verifier);

    const uint64_t id = ++m_nextId;
    m_receivers.emplace(id, std::move(receiver));
    return u64_bytes(id);
}

CryptoResult ReceiverTable::feed(uint64_t id, base::ByteView command) {
    auto it = m_receivers.find(id);
    if (it == m_receivers.end()) return failure(kUnknownReceiver);
    if (command.size() < 8) return failure(kShortReceiverCommand);
    PayloadStreamVerifier& verifier = *it->second.verifier;
    const uint64_t resume = base::decode_fixed64_le(command.data());
    if (verifier.is_complete() || resume != verifier.committed_frontier()) {
        return failure(kResumeMismatch);
    }
    auto status = verifier.feed(command.subspan(8));
    if (!status.ok()) {
        return base::Error::corruption(std::string(kBabVerificationFailed) + status.error().text);
    }
    return u64_bytes(verifier.is_complete() ? UINT64_MAX : verifier.committed_frontier());
}

CryptoResult ReceiverTable::take(uint64_t id, size_t frameRoom) const {
    auto it = m_receivers.find(id);
    if (it == m_receivers.end()) return failure(kUnknownReceiver);
    if (!it->second.verifier->is_complete()) return failure(kPayloadIncomplete);
    auto payload = it->second.verifier->payload();
    if (!payload.ok()) return std::move(payload).error();
    // Copied from the verifier's store straight behind the frame room, without zero-filling
    // what the copy overwrites: a large payload is the only pass over its bytes here. Its fresh
    // pages are huge ones where the system allows: their faults cost more than the copy.
    base::Bytes out;
    out.reserve(frameRoom + payload->size());
    bab::advise_huge_pages(out.data(), out.capacity());
    out.resize(frameRoom);
    out.insert(out.end(), payload->begin(), payload->end());
    return out;
}

base::Result<std::span<uint8_t>> ReceiverTable::take_framed(uint64_t id) {
    auto it = m_receivers.find(id);
    if (it == m_receivers.end()) return failure(kUnknownReceiver);
    PayloadStreamVerifier& verifier = *it->second.verifier;
    if (!verifier.is_complete()) return failure(kPayloadIncomplete);
    auto framed = verifier.framed_payload();
    if (!framed.ok()) return std::move(framed).error();
    if (!framed->empty()) return *framed;
    auto copy = take(id, kTakeFrameRoom);
    if (!copy.ok()) return std::move(copy).error();
    drop_framed_copy();
    m_framedCopy = std::move(*copy);
    return std::span<uint8_t>(m_framedCopy);
}

CryptoResult ReceiverTable::close(uint64_t id) {
    m_receivers.erase(id);
    // The copy is lent only until the next command; a closed download leaves no payload behind.
    drop_framed_copy();
    return base::Bytes{};
}

CryptoResult ReceiverTable::run(CryptoOp op, base::ByteView a, uint64_t g, size_t frameRoom) {
    switch (op) {
        case CryptoOp::ReceiverOpen:
            return open(a, g);
        case CryptoOp::ReceiverFeed:
            return feed(g, a);
        case CryptoOp::ReceiverTake:
            return take(g, frameRoom);
        case CryptoOp::ReceiverClose:
            return close(g);
        default:
            return failure(kUnknownCryptoOperation);
    }
}

struct ThreadReceiverTables::Tables {
    explicit Tables(PayloadStreamVerifierFactory f) : factory(std::move(f)) {}

    // Takes the table of thread `thread` out; the caller releases it outside the lock.
    std::unique_ptr<ReceiverTable> take(std::thread::id thread) {
        std::lock_guard lock(mutex);
        auto it = byThread.find(thread);
        if (it == byThread.end()) return nullptr;
        auto table = std::move(it->second);
        byThread.erase(it);
        return table;
    }

    const PayloadStreamVerifierFactory factory;
    std::mutex mutex;
    std::map<std::thread::id, std::unique_ptr<ReceiverTable>> byThread;  // guarded by mutex
};

namespace {

// What a thread must give back when it ends: its table in each owner that made it one. Only
// weak references, so an owner that went first is skipped. Else a finished thread's receivers
// would stay held for the owner's life, and a later thread that the system gives the same id
// would inherit them.
class ThreadEnd {
public:
    ThreadEnd() = default;
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;
    ~ThreadEnd() {
        const auto self = std::this_thread::get_id();
        for (auto& owner : m_owners) {
            if (auto tables = owner.lock()) tables->take(self).reset();
        }
    }

    void add(const std::shared_ptr<ThreadReceiverTables::Tables>& tables) {
        std::erase_if(m_owners, [](const auto& owner) { return owner.expired(); });
        m_owners.push_back(tables);
    }

private:
    std::vector<std::weak_ptr<ThreadReceiverTables::Tables>> m_owners;
};

// Per thread by nature: it exists to run at the thread's end. It owns no table.
thread_local ThreadEnd t_threadEnd;

}  // namespace

ThreadReceiverTables::ThreadReceiverTables(PayloadStreamVerifierFactory factory)
    : m_tables(std::make_shared<Tables>(std::move(factory))) {}

ThreadReceiverTables::~ThreadReceiverTables() = default;

ReceiverTable& ThreadReceiverTables::for_calling_thread() {
    ReceiverTable* created = nullptr;
    {
        std::lock_guard lock(m_tables->mutex);
        auto& table = m_tables->byThread[std::this_thread::get_id()];
        if (table) return *table;
        table = std::make_unique<ReceiverTable>(m_tables->factory);
        created = table.get();
    }
    // Only this thread's end, or this object's, takes the table away again.
    t_threadEnd.add(m_tables);
    return *created;
}

}  // namespace tambrel::crypto_core
