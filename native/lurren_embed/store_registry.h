#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/file_system.h"
#include "base/result.h"
#include "willow_store/file_store.h"

namespace tambrel::lurren_embed {

// One entry store per folder: a folder whose store is still alive (a stopped server's session
// may still hold it) gets that same store back, so that two writers never share one log.
//
// The file system must outlive every store. Thread-safe.
class StoreRegistry {
public:
    explicit StoreRegistry(base::FileSystem& fs) : m_fs(fs) {}

    // The store of "store.ndjson" in `folder` (a canonical path). Fails with the store's error
    // text.
    [[nodiscard]] base::Result<std::shared_ptr<willow_store::FileStore>> open(
        const std::string& folder);

private:
    base::FileSystem& m_fs;
    std::mutex m_mutex;
    std::map<std::string, std::weak_ptr<willow_store::FileStore>> m_stores;  // guarded
};

}  // namespace tambrel::lurren_embed
