/*
 * Hands out one shared store per folder string through weak references, so a store ends with its
 * last user and the next open() goes back to its log.
 */
#include "lurren_embed/store_registry.h"

#include "willow_store/entry_log_format.h"

namespace tambrel::lurren_embed {

base::Result<std::shared_ptr<willow_store::FileStore>> StoreRegistry::open(
    const std::string& folder) {
    // Held during the opening too, so two simultaneous calls for one folder cannot both open its
    // log.
    std::lock_guard lock(m_mutex);
    for (auto it = m_stores.begin(); it != m_stores.end();) {
        it = it->second.expired() ? m_stores.erase(it) : std::next(it);
    }
    if (auto it = m_stores.find(folder); it != m_stores.end()) {
        // The last user may let go after the sweep above, so lock() can still come back empty.
        if (auto live = it->second.lock()) return live;
    }
    const std::string path = folder + "/" + std::string(willow_store::log_format::kFileName);
    auto opened = willow_store::persist_store_log(m_fs, path);
    if (!opened.ok()) return base::Error::io_error(opened.error().to_text());
    m_stores[folder] = *opened;
    return std::move(opened).value();
}

}  // namespace tambrel::lurren_embed
