#include "wtp_server/staged_uploads.h"

#include <algorithm>

namespace tambrel::wtp_server {

namespace {

// What an upload of `size` staged bytes is counted at: its blocks at their full capacity (each
// block is reserved whole when its first byte arrives, the last one only up to the payload's
// end), their headers, and the key.
size_t held_bytes_of(const base::Bytes& key, uint64_t payloadLength, uint64_t size) {
    const uint64_t blocks = (size + kStagedBlockSize - 1) / kStagedBlockSize;
    const uint64_t capacity = std::min<uint64_t>(blocks * kStagedBlockSize, payloadLength);
    return static_cast<size_t>(kHeldItemOverhead + key.size() + capacity +
                               blocks * sizeof(base::Bytes));
}

}  // namespace

StagedUploads::StagedUploads() : StagedUploads(std::make_shared<HeldMemory>()) {}

StagedUploads::StagedUploads(std::shared_ptr<HeldMemory> memory)
    : m_account(std::move(memory), HeldMemory::Kind::Upload,
                [this](uint64_t serial) { drop_evicted(serial); }) {}

void StagedUploads::drop_evicted(uint64_t serial) {
    // At most kMaxStagedUploads to look through.
    for (auto it = m_uploads.begin(); it != m_uploads.end(); ++it) {
        if (it->second.serial != serial) continue;
        m_stagedBytes -= std::min(m_stagedBytes, it->second.size);
        m_uploads.erase(it);
        return;
    }
}

StagedUploads::Result StagedUploads::stage(const base::Bytes& key, uint64_t payloadLength,
                                           uint64_t offset, base::ByteView chunk) {
    HeldMemory::Lock lock = m_account.lock();
    auto it = m_uploads.find(key);
    if (it == m_uploads.end()) {
        if (m_uploads.size() >= kMaxStagedUploads || offset != 0) return {};
        const uint64_t serial = m_nextSerial++;
        if (!m_account.hold(lock, serial, held_bytes_of(key, payloadLength, 0))) {
            return {Outcome::NoRoom, {}};
        }
        it = m_uploads.emplace(key, Upload{serial, payloadLength, 0, {}}).first;
    }
    // Evictions made for this chunk drop other uploads only; `it` stays valid.
    Upload& upload = it->second;
    const uint64_t have = upload.size;
    if (have < offset) return {};  // a gap

    // The part of the chunk that covers bytes already staged must repeat them exactly; a client
    // may resend a chunk whose answer it did not see.
    const size_t overlap = static_cast<size_t>(std::min<uint64_t>(have - offset, chunk.size()));
    for (size_t done = 0; done < overlap;) {
        const uint64_t at = offset + done;
        const base::Bytes& block = upload.blocks[static_cast<size_t>(at / kStagedBlockSize)];
        const size_t within = static_cast<size_t>(at % kStagedBlockSize);
        const size_t take = std::min(overlap - done, block.size() - within);
        if (!std::equal(chunk.begin() + static_cast<ptrdiff_t>(done),
                        chunk.begin() + static_cast<ptrdiff_t>(done + take),
                        block.begin() + static_cast<ptrdiff_t>(within))) {
            return {};
        }
        done += take;
    }
    const base::ByteView fresh = chunk.subspan(overlap);
    if (fresh.size() > kMaxStagedBytes - m_stagedBytes) return {};
    if (!fresh.empty()) {
        if (!m_account.hold(lock, upload.serial,
                            held_bytes_of(key, payloadLength, have + fresh.size()))) {
            return {Outcome::NoRoom, {}};
        }
        for (size_t done = 0; done < fresh.size();) {
            const uint64_t index = upload.size / kStagedBlockSize;
            const uint64_t blockEnd =
                std::min<uint64_t>((index + 1) * kStagedBlockSize, payloadLength);
            if (index == upload.blocks.size()) {
                upload.blocks.emplace_back();
                upload.blocks.back().reserve(
                    static_cast<size_t>(blockEnd - index * kStagedBlockSize));
            }
            base::Bytes& block = upload.blocks.back();
            const size_t take = static_cast<size_t>(
                std::min<uint64_t>(blockEnd - upload.size, fresh.size() - done));
            block.insert(block.end(), fresh.begin() + static_cast<ptrdiff_t>(done),
                         fresh.begin() + static_cast<ptrdiff_t>(done + take));
            upload.size += take;
            done += take;
        }
        m_stagedBytes += fresh.size();
    }

    if (upload.size != payloadLength) return {Outcome::Incomplete, {}};
    std::vector<base::Bytes> blocks = std::move(upload.blocks);
    m_stagedBytes -= std::min(m_stagedBytes, upload.size);
    m_account.release(lock, upload.serial);
    m_uploads.erase(it);
    lock.unlock();

    // The upload has left the held memory; its payload belongs to the request from here on.
    if (blocks.size() == 1) return {Outcome::Complete, std::move(blocks.front())};
    base::Bytes payload;
    payload.reserve(static_cast<size_t>(payloadLength));
    for (const base::Bytes& block : blocks)
        payload.insert(payload.end(), block.begin(), block.end());
    return {Outcome::Complete, std::move(payload)};
}

uint64_t StagedUploads::staged_bytes() const {
    HeldMemory::Lock lock = m_account.lock();
    return m_stagedBytes;
}

size_t StagedUploads::upload_count() const {
    HeldMemory::Lock lock = m_account.lock();
    return m_uploads.size();
}

std::optional<uint64_t> StagedUploads::staged_length(const base::Bytes& key) const {
    HeldMemory::Lock lock = m_account.lock();
    auto it = m_uploads.find(key);
    if (it == m_uploads.end()) return std::nullopt;
    return it->second.size;
}

}  // namespace tambrel::wtp_server
