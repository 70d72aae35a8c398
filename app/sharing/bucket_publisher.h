#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/json.h"
#include "core/secret_buffer.h"
#include "drop/payload_digest.h"
#include "sharing/friends_store.h"
#include "willow/willow_address.h"
#include "willow/willow_path.h"

namespace tambrel {
class Clock;
}
namespace tambrel::keys {
class WillowKeystore;
}
namespace tambrel::sync {
class NativeCrypto;
class OwnedPayloadCipher;
namespace wtp {
class WtpSession;
struct WtpPutRequest;
struct WtpPutResponse;
}  // namespace wtp
}  // namespace tambrel::sync

// The rows a system shares with its friends, as entries of its own namespace: each row's path
// ("pub", category, [scope], row id) is encrypted component by component under the bucket path
// key, its record is sealed under the category's content key (tag "1", the encrypted components
// joined by "/" as nonce context), and an index row "_index" lists the live rows with their
// revisions. Revisions are microseconds since the epoch and also the entries' timestamps; they
// follow the clock and never go backwards while the ledger survives.

namespace tambrel::sharing {

inline constexpr std::string_view kBucketPathKeyLabel = "tambrel/bucket/path/key0/v1";
inline constexpr uint8_t kBucketRecordTag = 49;

// "tambrel/bucket/content/<category>/scope/<scope>/v1", or without "/scope/<scope>" when there
// is no scope and always for link.
[[nodiscard]] std::string bucketContentKeyLabel(PrivacyBucket bucket,
                                                const std::optional<std::string>& scope);
// Requires: `keystore` outlives the tasks. Fail as the keystore does (locked, no key material).
[[nodiscard]] QCoro::Task<SecretBuffer> deriveBucketPathKey(keys::WillowKeystore& keystore,
                                                            willow::WillowAddress address);
[[nodiscard]] QCoro::Task<SecretBuffer> deriveBucketContentKey(keys::WillowKeystore& keystore,
                                                               willow::WillowAddress address,
                                                               PrivacyBucket bucket,
                                                               std::optional<std::string> scope);

// "pub", the category, the scope when there is one, the row id.
[[nodiscard]] std::vector<std::string> bucketRowComponents(PrivacyBucket bucket,
                                                           const std::optional<std::string>& scope,
                                                           const std::string& rowId);
// {"v": 1, "bucket", "id", "rev", ["deleted": true], "data"}.
[[nodiscard]] Json bucketRowRecord(PrivacyBucket bucket, const std::string& id, int64_t rev,
                                   const Json& data, bool deleted = false);

struct PublishResult {
    std::vector<std::string> refused;  // ids whose put failed, in processing order
    PublishedLedger ledger;            // the ledger to store
};

// Writes the rows of one category over a live, handshaken session. One publisher serves every
// category of one session; puts go one after another.
//
// Requires: the keystore and session are shared; the clock and the native crypto (may be null)
// outlive the publisher. UI thread only.
class BucketPublisher {
public:
    using PutEntry = std::function<QCoro::Task<sync::wtp::WtpPutResponse>(
        std::shared_ptr<sync::wtp::WtpSession>, sync::wtp::WtpPutRequest)>;

    struct Parts {
        std::shared_ptr<sync::wtp::WtpSession> session;
        std::shared_ptr<keys::WillowKeystore> keystore;
        const Clock* clock = nullptr;  // none: the system clock
        sync::NativeCrypto* native = nullptr;
        drop::PayloadDigests digests;
        PutEntry put;  // none: the whole payload in chunks over the session
    };
    // Throws ArgumentError without a session or a keystore.
    explicit BucketPublisher(Parts parts);

    // Sends the rows whose digest changed (rev = now, or the previous rev + 1 when the clock is
    // not ahead of it), deletions of the ledger's live rows missing from `rows` when
    // `deleteMissing`, and the index on every call. A row id "_index" is ignored; of two rows
    // with one id the later counts. A refused put leaves the row's old state in the ledger and
    // its id in `refused`. Key derivation, path encryption, sealing and signing failures end the
    // publish with that failure.
    [[nodiscard]] QCoro::Task<PublishResult> publish(
        PrivacyBucket bucket, std::vector<BucketRow> rows, willow::WillowAddress address,
        PublishedLedger ledger, std::optional<std::string> scope, bool deleteMissing = true);

    // Encrypts the path, seals the record, signs the entry and puts it with `writeCapability`;
    // true when the server answered yay. Refusals and put failures are logged and answered
    // false; failures before the put pass on. Requires: the arguments outlive the task.
    [[nodiscard]] QCoro::Task<bool> putRow(const base::Bytes& writeCapability,
                                           const sync::OwnedPayloadCipher& cipher,
                                           willow::WillowAddress address,
                                           const SecretBuffer& pathKey, const Json& record,
                                           std::optional<std::string> scope);

    static constexpr std::string_view kLogTag = "BucketPublisher";

private:
    QCoro::Task<base::Bytes> mintWriteCapability(willow::WillowAddress address);
    [[nodiscard]] const Clock& clock() const;

    Parts m_parts;
};

}  // namespace tambrel::sharing
