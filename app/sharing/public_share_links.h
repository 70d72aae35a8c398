#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "keys/secure_random.h"
#include "sharing/share_subject.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
class PreferenceStore;
}  // namespace tambrel
namespace tambrel::keys {
class WillowKeystore;
}
namespace tambrel::state {
class Container;
}

// Public links: a frozen copy of one member or system profile, sealed on the device under a key
// that only the link carries, stored as an entry of the system on the friends' sync server and
// registered there as an expiring projection. The device remembers each link it made (never its
// key or read token) so that it can be listed and revoked:
//
//   "public_share_records_v1"   JSON array of {"id", "owner", "endpoint", "name", "expiresAt"}

namespace tambrel::sharing {

class FriendsService;

inline constexpr std::string_view kPublicShareRecordsKey = "public_share_records_v1";
// The system id of every public link's grant, and the second path component of its entry.
inline constexpr std::string_view kPublicShareSystemId = "public-share";
// The https origin of the web viewer that links point to.
inline constexpr std::string_view kPublicLinkOrigin = "https://tambrel.app";
// The longest lifetime a link may get: 30 days.
inline constexpr int64_t kMaxPublicLinkLifetimeMicros = int64_t{30} * 24 * 3600 * 1'000'000;
// The longest base64 text of a picture in a snapshot: that of 10 MiB.
inline constexpr size_t kSnapshotPictureBase64Limit = 13'981'016;
// The largest picture download for a snapshot: 30 MiB within 30 seconds.
inline constexpr int64_t kSnapshotPictureDownloadBytes = int64_t{30} * 1024 * 1024;
inline constexpr int64_t kSnapshotPictureDownloadMs = 30'000;
// A sealed snapshot: a 12-byte nonce, the ciphertext and a 16-byte tag.
inline constexpr size_t kSealedSnapshotNonceBytes = 12;
inline constexpr size_t kSealedSnapshotMinBytes = 28;
inline constexpr size_t kPublicLinkKeyBytes = 32;

inline constexpr std::string_view kSelectProfileMessage =
    "Select a member or system profile to share.";
inline constexpr std::string_view kOwnedAndExpiryMessage =
    "An owned system and an expiry within 30 days are required.";
inline constexpr std::string_view kHttpsShareServerMessage =
    "Public links need an HTTPS share server.";
inline constexpr std::string_view kUploadRefusedMessage =
    "The encrypted item could not be uploaded. No link was created.";
inline constexpr std::string_view kSaveRecordMessage = "Could not save the public link.";
inline constexpr std::string_view kMakeActiveMessage =
    "Make this system active before creating its public link.";
inline constexpr std::string_view kConnectOnlineMessage =
    "Connect this system to Tambrel Online first.";

// An argument failure of the public links, shown as "Invalid argument(s): " + message.
[[nodiscard]] QString invalidArgumentText(std::string_view message);

// A picture inside a snapshot: standard padded base64 and its media type.
struct SharedImage {
    std::string data;
    std::string type;
    bool operator==(const SharedImage&) const = default;
};

// What a link shows. Built only through build(), which refuses another kind or a name that is
// empty once trimmed (ArgumentError kSelectProfileMessage); the name is kept as given.
struct PublicProfileSnapshot {
    std::string kind;
    std::string name;
    std::optional<std::string> pronouns;
    std::optional<std::string> description;
    std::optional<SharedImage> portrait;
    std::optional<SharedImage> banner;

    [[nodiscard]] static PublicProfileSnapshot build(std::string kind, std::string name,
                                                     std::optional<std::string> pronouns,
                                                     std::optional<std::string> description,
                                                     std::optional<SharedImage> portrait,
                                                     std::optional<SharedImage> banner);
    // The sealed JSON: "version", "kind", "name", ["pronouns"], ["description"], ["portrait",
    // "portraitType"], ["banner", "bannerType"], "expiresAt" (UTC).
    [[nodiscard]] std::string toJsonText(int64_t expiresAtMicros) const;
};

// "YYYY-MM-DDTHH:MM:SS.mmm" with three more digits when the microseconds are not zero; the UTC
// form ends in "Z", the local form has no zone.
[[nodiscard]] std::string isoUtcText(int64_t micros);
[[nodiscard]] std::string isoLocalText(int64_t micros);
// An ISO-8601 date-time (date, "T", time with up to six fraction digits, then "Z", an offset or
// nothing for local time) as microseconds since the epoch; none for anything else.
[[nodiscard]] std::optional<int64_t> parseIsoDateTimeMicros(std::string_view text);

// Nonce, AES-256-GCM ciphertext without associated data, tag. The nonce comes from `random`.
[[nodiscard]] base::Bytes sealSnapshot(std::string_view plaintext, base::ByteView key,
                                       const keys::RandomSource& random);
// The plaintext; throws FormatError for a key that is not 32 bytes, input under 28 bytes or a
// tag that does not match.
[[nodiscard]] base::Bytes openSealedSnapshot(base::ByteView sealed, base::ByteView key);

// The HTTP address of the share server: "https"/"wss" (or "http"/"ws" on "localhost" and
// "127.0.0.1" only) with the path "/projection". ArgumentError kHttpsShareServerMessage for
// anything else.
[[nodiscard]] std::string shareEndpointFor(std::string_view serverUrl);

// origin + "/s/" + id + "#k=…&t=…&e=…", every name and value percent-encoded.
[[nodiscard]] std::string publicLinkText(std::string_view projectionId, base::ByteView key,
                                         std::string_view readToken, std::string_view endpoint);

// What the device remembers of one link.
struct PublicShareRecord {
    std::string id;
    std::string owner;
    std::string endpoint;
    std::string name;
    int64_t expiresAtMicros = 0;

    [[nodiscard]] Json toJson() const;
    // None unless "id", "owner", "endpoint" and "name" are strings and "expiresAt" reads as a
    // date-time.
    [[nodiscard]] static std::optional<PublicShareRecord> fromJson(const Json& value);
    bool operator==(const PublicShareRecord&) const = default;
};

// A picture for a snapshot: the stored bytes, else a download of the web address; kept as they
// are when of a shared type within the base64 limit, else re-encoded (an animated GIF as a
// smaller GIF, anything else as JPEG) on a worker. None when there is nothing usable; never a
// failure.
[[nodiscard]] QCoro::Task<std::optional<SharedImage>> prepareSharedImage(
    std::optional<std::string> storedBytes, ShareImageRole role,
    std::optional<std::string> webAddress, HttpClient* http);

// The links this device made, over the preferences file. Records that do not read are left out
// of the list but stay in the file where they are; every change of the list reads, changes and
// writes it within one step of the UI thread, so changes never overlap and none is lost. A list
// text that is no JSON array fails every read (StateError) and is never written over.
//
// Made on demand; the preferences, the clock and the keystore must outlive it. UI thread only.
class PublicShareLinks {
public:
    struct Parts {
        PreferenceStore* preferences = nullptr;
        std::shared_ptr<keys::WillowKeystore> keystore;
        const Clock* clock = nullptr;  // none: the system clock
        HttpClientMaker http;          // none: a platform client
        keys::RandomSource random;     // none: the secure source
    };
    // Throws the keystore's "WillowKeystore.install(...) must be called before use" without a
    // keystore, StateError without the preferences.
    explicit PublicShareLinks(Parts parts);

    [[nodiscard]] std::vector<PublicShareRecord> load() const;
    // Replaces the readable records by `records`, keeping the unreadable ones in the file.
    // StateError kSaveRecordMessage when the file refuses the write.
    [[nodiscard]] QCoro::Task<void> save(std::vector<PublicShareRecord> records);

    // Seals the snapshot, uploads it as the entry "a/public-share/<random name>" of the system
    // over a session of the friends' server, grants it until now + lifetime and records it.
    // Answers the link. A grant that fails after the upload removes the entry again; a record
    // that cannot be stored revokes the grant. Failures pass on with their own text.
    [[nodiscard]] QCoro::Task<std::string> create(int64_t lifetimeMicros,
                                                  willow::WillowAddress address,
                                                  std::string serverUrl,
                                                  PublicProfileSnapshot snapshot,
                                                  FriendsService& friends);
    // Asks the record's server to end the link, then drops every record with its id. A failed
    // revoke leaves the records alone.
    [[nodiscard]] QCoro::Task<void> revoke(PublicShareRecord record);

    static constexpr std::string_view kLogTag = "PublicShareLinks";

private:
    [[nodiscard]] Json storedArray() const;
    [[nodiscard]] QCoro::Task<void> appendRecord(PublicShareRecord record);
    [[nodiscard]] QCoro::Task<void> writeArray(Json array);
    [[nodiscard]] const Clock& clock() const;

    Parts m_parts;
};

// The share dialog's create action: checks that the subject's system is active and connected,
// gathers its pictures when asked, builds the snapshot and creates the link with the container's
// preferences, keystore, friends service and server URL.
struct ShareRequest {
    ShareSubject subject;
    int64_t lifetimeMicros = 0;
    bool includeDescription = false;
    bool includePictures = true;
};
[[nodiscard]] QCoro::Task<std::string> createPublicLink(state::Container& container,
                                                        ShareRequest request);

// The links store of the container's preferences and keystore (failing as the constructor does).
[[nodiscard]] std::unique_ptr<PublicShareLinks> publicShareLinksOf(state::Container& container);

}  // namespace tambrel::sharing
