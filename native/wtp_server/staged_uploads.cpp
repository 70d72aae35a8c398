#include "wtp_server/staged_uploads.h"

#include <algorithm>

namespace tambrel::wtp_server {

StagedUploads::Result StagedUploads::stage(const base::Bytes& key, uint64_t payloadLength,
                                           uint64_t offset, base::ByteView chunk) {
    std::lock_guard lock(m_mutex);
    auto it = m_uploads.find(key);
    if (it == m_uploads.end()) {
        if (m_uploads.size() >= kMaxStagedUploads || offset != 0) return {};
        it = m_uploads.emplace(key, base::Bytes{}).first;
    }
    base::Bytes& staged = it->second;
    const uint64_t have = staged.size();
    if (have < offset) return {};  // a gap

    // The part of the chunk that covers bytes already staged must repeat them exactly; a client
    // may resend a chunk whose answer it did not see.
    const uint64_t overlap = std::min<uint64_t>(have - offset, chunk.size());
    if (!std::equal(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(overlap),
                    staged.begin() + static_cast<ptrdiff_t>(offset))) {
        return {};
    }
    const base::ByteView fresh = chunk.subspan(static_cast<size_t>(overlap));
    if (fresh.size() > kMaxStagedBytes - m_stagedBytes) return {};
    staged.insert(staged.end(), fresh.begin(), fresh.end());
    m_stagedBytes += fresh.size();

    if (staged.size() != payloadLength) return {Outcome::Incomplete, {}};
    Result done{Outcome::Complete, std::move(staged)};
    m_stagedBytes -= std::min<uint64_t>(m_stagedBytes, done.payload.size());
    m_uploads.erase(it);
    return done;
}

uint64_t StagedUploads::stagedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_stagedBytes;
}

size_t StagedUploads::uploadCount() const {
    std::lock_guard lock(m_mutex);
    return m_uploads.size();
}

std::optional<uint64_t> StagedUploads::stagedLength(const base::Bytes& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_uploads.find(key);
    if (it == m_uploads.end()) return std::nullopt;
    return it->second.size();
}

}  // namespace tambrel::wtp_server
