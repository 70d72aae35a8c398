/*
 * Publishes the rows of a bucket as encrypted, signed entries and keeps a ledger of what was
 * stored, so that unchanged rows aren't sent again. publish() prepares the keys and the write
 * capability once, then puts changed rows, deletion records and finally the index, one after
 * another through putRow(). A put that is refused or throws doesn't end the run: the row keeps its
 * former ledger state and its id is reported as refused. The caller must pass the returned ledger
 * to the next call, which then tries such rows again.
 */
#include "sharing/bucket_publisher.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "keys/willow_keystore.h"
#include "sync/owned_content_key.h"
#include "sync/path_encryption.h"
#include "sync/payload_transfer.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_session.h"
#include "willow/mc_capability.h"
#include "willow/willow_entry.h"

namespace tambrel::sharing {
namespace {

base::Bytes bytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

// The revision of a new version after `previous`: the clock when it is ahead, else one more.
int64_t nextRev(std::optional<int64_t> previous, int64_t now) {
    // The result is always above `previous`, even if the clock stands still or goes back. With a
    // previous revision of 500, a clock at 800 gives 800, while 500 or 300 gives 501.
    if (!previous || *previous < now) return now;
    return *previous + 1;
}

std::string joinedComponents(const willow::WillowPath& path) {
    std::string out;
    for (std::string_view component : path.components()) {
        if (!out.empty()) out += '/';
        out += component;
    }
    return out;
}

}  // namespace

// Each scope gets a content key of its own, except in the link bucket, whose label ignores the
// scope although bucketRowComponents() still puts it in the path. A changed label means a
// different key, so rows already published would no longer open with it.
std::string bucketContentKeyLabel(PrivacyBucket bucket, const std::optional<std::string>& scope) {
    const std::string name(nameOf(bucket));
    if (scope && bucket != PrivacyBucket::link) {
        return "tambrel/bucket/content/" + name + "/scope/" + *scope + "/v1";
    }
    return "tambrel/bucket/content/" + name + "/v1";
}

// Neither bucket nor scope enters this label, so one path key serves everything published under
// the address.
QCoro::Task<SecretBuffer> deriveBucketPathKey(keys::WillowKeystore& keystore,
                                              willow::WillowAddress address) {
    auto deriving =
        sync::deriveOwnedContentKey(keystore, address, std::string(kBucketPathKeyLabel));
    SecretBuffer key = co_await std::move(deriving);
    co_return key;
}

QCoro::Task<SecretBuffer> deriveBucketContentKey(keys::WillowKeystore& keystore,
                                                 willow::WillowAddress address,
                                                 PrivacyBucket bucket,
                                                 std::optional<std::string> scope) {
    auto deriving =
        sync::deriveOwnedContentKey(keystore, address, bucketContentKeyLabel(bucket, scope));
    SecretBuffer key = co_await std::move(deriving);
    co_return key;
}

std::vector<std::string> bucketRowComponents(PrivacyBucket bucket,
                                             const std::optional<std::string>& scope,
                                             const std::string& rowId) {
    // Scope "s1" and row "r7" give pub, the bucket's name, s1, r7; without a scope there are three
    // components.
    std::vector<std::string> components{"pub", std::string(nameOf(bucket))};
    if (scope) components.push_back(*scope);
    components.push_back(rowId);
    return components;
}

// putRow() reads bucket, id and rev back out of this record, so their names and types must stay in
// step with it. A live row has no `deleted` member at all, rather than a false one.
Json bucketRowRecord(PrivacyBucket bucket, const std::string& id, int64_t rev, const Json& data,
                     bool deleted) {
    Json record = Json::object();
    record["v"] = 1;
    record["bucket"] = std::string(nameOf(bucket));
    record["id"] = id;
    record["rev"] = rev;
    if (deleted) record["deleted"] = true;
    record["data"] = data;
    return record;
}

BucketPublisher::BucketPublisher(Parts parts) : m_parts(std::move(parts)) {
    if (!m_parts.session || !m_parts.keystore) {
        throw ArgumentError("the bucket publisher needs a session and the keystore");
    }
    if (!m_parts.put) m_parts.put = sync::putPayloadChunked;
}

const Clock& BucketPublisher::clock() const {
    return m_parts.clock != nullptr ? *m_parts.clock : systemClock();
}

QCoro::Task<base::Bytes> BucketPublisher::mintWriteCapability(willow::WillowAddress address) {
    std::optional<willow::Signature64> minted;
    // The keystore signs asynchronously, but the signer given to mintCapability() must answer at
    // once, so the signature is made beforehand. For an address that isn't owned `minted` stays
    // empty, which relies on the signer not being called then.
    if (address.isOwned()) {
        base::Bytes message =
            willow::minting_message(willow::McAccessMode::Write, address.subspaceId);
        auto signing = m_parts.keystore->sign(address, std::move(message));
        minted = co_await std::move(signing);
    }
    // Ignores the message it is handed, so the one signed above must be exactly what
    // mintCapability() asks for: same access mode, same subspace.
    const willow::MessageSigner signer =
        [&minted](base::ByteView) -> base::Result<willow::Signature64> { return *minted; };
    auto capability = willow::mintCapability(address, willow::McAccessMode::Write, signer);
    if (!capability.ok()) throw StateError(QStringLiteral("could not mint a write capability"));
    auto encoded = capability->encode();
    if (!encoded.ok()) throw StateError(QStringLiteral("could not encode a write capability"));
    co_return std::move(encoded).value();
}

QCoro::Task<PublishResult> BucketPublisher::publish(
    PrivacyBucket bucket, std::vector<BucketRow> rows, willow::WillowAddress address,
    PublishedLedger ledger, std::optional<std::string> scope, bool deleteMissing) {
    auto derivingPath = deriveBucketPathKey(*m_parts.keystore, address);
    const SecretBuffer pathKey = co_await std::move(derivingPath);
    auto derivingContent = deriveBucketContentKey(*m_parts.keystore, address, bucket, scope);
    SecretBuffer contentKey = co_await std::move(derivingContent);
    const sync::OwnedPayloadCipher cipher(std::move(contentKey), m_parts.native, m_parts.digests);
    auto minting = mintWriteCapability(address);
    const base::Bytes writeCapability = co_await std::move(minting);
    // Read once, so rows changed in the same run share a revision unless an earlier one is already
    // at or past the clock.
    const int64_t now = clock().nowMicros();

    // Row ids in code-unit order, as every walk below and the index take them.
    std::map<std::string, const BucketRow*, graph::TextLess> byId;
    for (const BucketRow& row : rows) {
        // This id is reserved for the index written at the end; a row using it is left out and not
        // reported as refused.
        if (row.id == kIndexRowId) continue;
        // Points into `rows`, which the coroutine owns and leaves unchanged, so the pointers hold
        // across every await. Of rows with the same id the last one wins.
        byId[row.id] = &row;
    }

    PublishResult result;
    // Starts as a copy, so skipped and refused rows keep their state. The loops read `ledger` and
    // write only here, which keeps their iterators valid.
    result.ledger = ledger;
    const auto indexState = ledger.find(std::string(kIndexRowId));
    // Collects the highest revision for the index. Starting from the index's own keeps it from
    // going back: 900 stays 900 if nothing changed, and a row stored at 950 raises it to 950.
    int64_t last = indexState != ledger.end() ? indexState->second.rev : 0;

    for (const auto& [id, row] : byId) {
        const auto prev = ledger.find(id);
        const std::string digest = rowDigest(*row);
        // A row marked deleted is sent again even with an equal digest, because what was last
        // stored for it is the deletion record.
        if (prev != ledger.end() && !prev->second.deleted && prev->second.digest == digest) {
            last = std::max(last, prev->second.rev);
            continue;
        }
        const int64_t rev = nextRev(
            prev != ledger.end() ? std::optional<int64_t>(prev->second.rev) : std::nullopt, now);
        const Json record = bucketRowRecord(bucket, id, rev, row->data);
        auto putting = putRow(writeCapability, cipher, address, pathKey, record, scope);
        const bool stored = co_await std::move(putting);
        if (stored) {
            result.ledger[id] = PublishedRowState{rev, digest, false};
            last = std::max(last, rev);
        } else {
            result.refused.push_back(id);
        }
    }

    if (deleteMissing) {
        for (const auto& [id, prev] : ledger) {
            // Rows already marked deleted are passed over, so a deletion record is not sent again
            // once it has been stored.
            if (id == kIndexRowId || byId.contains(id) || prev.deleted) continue;
            const int64_t rev = nextRev(prev.rev, now);
            const Json record = bucketRowRecord(bucket, id, rev, Json::object(), true);
            auto putting = putRow(writeCapability, cipher, address, pathKey, record, scope);
            const bool stored = co_await std::move(putting);
            if (stored) {
                result.ledger[id] = PublishedRowState{rev, prev.digest, true};
                last = std::max(last, rev);
            } else {
                result.refused.push_back(id);
            }
        }
    }

    Json revs = Json::object();
    // Lists the rows of this call at the revision that was really stored. A row at 500 whose
    // update to 800 was refused stays listed at 500, and a new row that was refused is absent.
    for (const auto& [id, row] : byId) {
        const auto state = result.ledger.find(id);
        if (state != result.ledger.end() && !state->second.deleted) {
            appendNewMember(revs, id, state->second.rev);
        }
    }
    Json data = Json::object();
    data["revs"] = std::move(revs);
    const std::string indexId(kIndexRowId);
    const Json indexRecord = bucketRowRecord(bucket, indexId, last, data);
    // The index goes last, when the fate of every row is known, and is put on each call, even if
    // no row changed.
    auto puttingIndex = putRow(writeCapability, cipher, address, pathKey, indexRecord, scope);
    const bool indexStored = co_await std::move(puttingIndex);
    if (indexStored) {
        result.ledger[indexId] = PublishedRowState{last, "", false};
    } else {
        result.refused.push_back(indexId);
    }
    co_return result;
}

QCoro::Task<bool> BucketPublisher::putRow(const base::Bytes& writeCapability,
                                          const sync::OwnedPayloadCipher& cipher,
                                          willow::WillowAddress address,
                                          const SecretBuffer& pathKey, const Json& record,
                                          std::optional<std::string> scope) {
    const std::string category = record.at("bucket").get<std::string>();
    const std::string id = record.at("id").get<std::string>();
    const int64_t rev = record.at("rev").get<int64_t>();
    const std::optional<PrivacyBucket> bucket = privacyBucketNamed(category);
    if (!bucket) throw ArgumentError("not a category: " + category);

    auto encrypting = sync::encryptPathComponents(m_parts.native,
                                                  bucketRowComponents(*bucket, scope, id), pathKey);
    willow::WillowPath path = co_await std::move(encrypting);
    base::Bytes plaintext = bytesOf(toJsonText(record));
    // Built from the encrypted path, and before that path is moved into the entry below.
    base::Bytes context = bytesOf(joinedComponents(path));
    auto sealing =
        cipher.encryptWithDigest(std::move(plaintext), std::move(context), /*keepEnvelope=*/true);
    sync::SealedDigest sealed = co_await std::move(sealing);
    // Relies on keepEnvelope being true above; the envelope is dereferenced without a check.
    base::Bytes payload = std::move(*sealed.envelope);
    // Length and digest describe the sealed payload, not the plain text, and the size is read
    // before the payload is moved into the request.
    auto made =
        willow::WillowEntry::create(address.namespaceId, address.subspaceId, std::move(path), rev,
                                    static_cast<int64_t>(payload.size()), sealed.digest);
    if (!made.ok()) throw StateError(QStringLiteral("could not make the entry of a shared row"));
    willow::WillowEntry entry = std::move(made).value();
    auto signing = m_parts.keystore->sign(address, entry.encode());
    const crypto::Ed25519Signature signature = co_await std::move(signing);

    // Errors up to this point, such as in encryption or signing, leave publish() altogether. From
    // here on a failure costs only this row: it is logged and comes back as false.
    try {
        willow::AuthorisedEntry authorised(std::move(entry), signature);
        sync::wtp::WtpPutRequest request{std::move(authorised), writeCapability, 0,
                                         std::move(payload)};
        auto putting = m_parts.put(m_parts.session, std::move(request));
        const sync::wtp::WtpPutResponse response = co_await std::move(putting);
        if (response.status == sync::wtp::WtpResponsePutStatus::Yay) co_return true;
        log(kLogTag, "PUT " + category + "/" + id + " -> " +
                         std::string(sync::wtp::toText(response.status)));
    } catch (...) {
        log(kLogTag,
            "PUT " + category + "/" + id + " failed: " + errorMessage(std::current_exception()));
    }
    co_return false;
}

}  // namespace tambrel::sharing
