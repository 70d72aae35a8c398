#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/state/state_container.h"
#include "export/zip_archive.h"

namespace tambrel {
class Clock;
class HttpClient;
class PreferenceStore;
}  // namespace tambrel
namespace tambrel::graph {
class InMemoryGraphStore;
}
namespace tambrel::images {
class ImageAssetStore;
class RemoteImageCache;
}  // namespace tambrel::images

namespace tambrel::exporting {

inline constexpr const char* kAppJsonFormat = "tambrel";
inline constexpr int kAppJsonVersion = 3;
inline constexpr const char* kArchiveEnvelopeEntry = "tambrel.json";
inline constexpr const char* kArchiveExtension = ".tbr.zip";
// Avatar downloads during an export: https only, bounded in size and time.
inline constexpr int64_t kAvatarDownloadMaxBytes = int64_t{32} * 1024 * 1024;
inline constexpr int64_t kAvatarDownloadTimeoutMs = 20'000;

enum class ExportStage { Serializing, BundlingImages, Compressing };
// "ExportStage." + member name.
[[nodiscard]] std::string toText(ExportStage stage);

struct ExportProgress {
    ExportStage stage = ExportStage::Serializing;
    int64_t done = 0;
    int64_t total = 0;
    bool operator==(const ExportProgress&) const = default;
};
using ExportProgressCallback = std::function<void(const ExportProgress&)>;

// How the preferences block reads and restores the theme profiles, whose rules live in the
// shell (a room above this one). Start-up installs both by overriding themeProfilesAccessProvider;
// without them the stored "theme_profiles" object is carried as it is.
struct ThemeProfilesAccess {
    // The profiles object the looks use now (stored, else derived from "high_contrast_accent").
    std::function<Json(const PreferenceStore&)> read;
    // Stores a profiles object read from a backup.
    std::function<QCoro::Task<void>(PreferenceStore&, Json)> restore;
    bool operator==(const ThemeProfilesAccess&) const { return false; }
};
extern const state::Provider<ThemeProfilesAccess> themeProfilesAccessProvider;

// The JSON object a stored text holds, or none when it is absent, empty, malformed or not an
// object.
[[nodiscard]] std::optional<Json> decodeJsonObject(const std::optional<std::string>& text);
// The stored card order: the text form of each element of a JSON list, none for anything else.
[[nodiscard]] std::optional<std::vector<std::string>> decodeCardCustomOrder(
    const std::optional<std::string>& text);
// The file extension of an avatar from its MIME type when that names png, jpeg, gif or webp,
// else from the path or URL (before any "?"): webp, png, jpg (also for jpeg) or gif; else webp.
[[nodiscard]] std::string avatarFileExtension(const std::string& pathOrUrl,
                                              const std::optional<std::string>& mimeType = {});

// {"version": 1, "preferences": {...}} of the 26 backed-up settings in their fixed order, the
// defaults standing in for what is not stored (a stored value of the wrong kind counts as not
// stored). Reads only. `addressKey` scopes the deck sort mode.
[[nodiscard]] Json buildPreferencesBlock(const PreferenceStore& prefs,
                                         const std::optional<std::string>& addressKey,
                                         const ThemeProfilesAccess& themes = {});

// The app's own backup of one system: the graph as an app JSON envelope, the preferences block
// and, when asked, its pictures, in one ZIP archive. Everything stays in memory. The stores must
// outlive every task; UI thread.
// The bytes of the cache's saved copy of a URL, none when it holds none or the file cannot be
// read. The cache must outlive the function.
[[nodiscard]] std::function<QCoro::Task<std::optional<std::string>>(std::string url)>
cachedAvatarFrom(const images::RemoteImageCache& cache);

// Fetches remote avatars through `client` (https only, kAvatarDownloadMaxBytes,
// kAvatarDownloadTimeoutMs, with the browser's picture headers); a platform client of its own
// when none is given. The function holds its share of the client.
[[nodiscard]] std::function<QCoro::Task<std::optional<std::string>>(std::string url)>
avatarDownloadThrough(std::shared_ptr<HttpClient> client);

class AppArchiveExporter {
public:
    AppArchiveExporter(const graph::InMemoryGraphStore& store,
                       std::shared_ptr<images::ImageAssetStore> imageStore, const Clock& clock);

    // {"format": "tambrel", "version": 3, "exportedAt" (local time, milliseconds, no zone),
    // "graph", "appState" (only when given)}.
    [[nodiscard]] QCoro::Task<Json> buildAppJsonEnvelope(std::optional<Json> appState = {},
                                                         ExportProgressCallback onProgress = {});
    // The envelope as JSON text indented by two spaces.
    [[nodiscard]] QCoro::Task<std::string> appJsonEnvelopeText(
        std::optional<Json> appState = {}, ExportProgressCallback onProgress = {});
    // "tambrel.json" and, with images, the asset blobs with their index and the avatars of
    // members, systems and custom fronts. importedAvatars maps node ids to avatar texts an import
    // left (data URIs are used).
    [[nodiscard]] QCoro::Task<Archive> writeExportArchive(
        Json preferencesBlock, bool includeImages, ExportProgressCallback onProgress,
        std::map<std::string, std::string> importedAvatars = {});
    // The ZIP bytes; the encoding runs on a worker.
    [[nodiscard]] QCoro::Task<std::string> compressExportArchive(Archive archive,
                                                                 ExportProgressCallback onProgress);
    // writeExportArchive, then compressExportArchive.
    [[nodiscard]] QCoro::Task<std::string> buildExportArchive(
        Json preferencesBlock, bool includeImages, ExportProgressCallback onProgress,
        std::map<std::string, std::string> importedAvatars = {});

    // Fetches a remote avatar; avatarDownloadThrough a platform client of its own unless set.
    // None for anything that did not give bytes.
    std::function<QCoro::Task<std::optional<std::string>>(std::string url)> downloadAvatar;
    // The saved copy of a remote avatar, asked before downloading it (cachedAvatarFrom gives the
    // remote picture cache's). A lookup that fails counts as no copy: the writer downloads.
    std::function<QCoro::Task<std::optional<std::string>>(std::string url)> cachedAvatar;

private:
    const graph::InMemoryGraphStore& m_store;
    std::shared_ptr<images::ImageAssetStore> m_imageStore;
    const Clock& m_clock;
};

}  // namespace tambrel::exporting
