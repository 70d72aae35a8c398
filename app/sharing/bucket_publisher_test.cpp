/*
 * Runs BucketPublisher against a test server and pins the text formats and keys that friends rely
 * on. The fixture's helper publishes over one session and returns the new ledger; a test hands
 * that ledger to its next publish, since the ledger decides which rows count as changed. What
 * arrived is read back through a friend's grant rather than taken from the publisher's own answer.
 * A put counter shared by the publishes of a test shows how much was sent and can refuse chosen
 * paths. The last test needs no server and compares labels, records and derived keys with fixed
 * values.
 */
#include "sharing/bucket_publisher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/willow_keystore_interface.h"
#include "sharing/friends_test_support.h"
#include "sharing/sharing_test_support.h"
#include "sync/owned_content_key.h"
#include "sync/wtp/wtp_errors.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::runTask;

// As long as 32 bytes written in hex. The scope of 64 "f" used further down has the same length,
// so the two differ in content alone.
const std::string kScope(64, 'e');

// Serves both as publish input and as input to rowDigest, so an expected digest is computed from
// the same kind of row that was sent.
BucketRow row(const std::string& id, Json data, PrivacyBucket bucket = PrivacyBucket::front) {
    return BucketRow{bucket, id, std::move(data)};
}

class BucketPublisherTest : public testing::FriendsServerTest {
protected:
    // Runs one publish to its end. Without a session it opens one for `address`; a session passed
    // in is closed here as well, so a caller cannot use it for a second publish.
    PublishResult publish(const willow::WillowAddress& address, std::vector<BucketRow> rows,
                          const PublishedLedger& ledger, bool deleteMissing = true,
                          PrivacyBucket bucket = PrivacyBucket::front,
                          std::optional<std::string> scope = kScope,
                          std::shared_ptr<sync::wtp::WtpSession> session = nullptr) {
        if (!session) session = openSystemSession(address);
        BucketPublisher::Parts parts;
        parts.session = session;
        parts.keystore = m_keystore;
        parts.clock = &clock;
        parts.put = puts.entry();
        // A new publisher for each call: what one publish knows about an earlier one comes from
        // the ledger argument alone.
        BucketPublisher publisher(std::move(parts));
        // The failure is held back so that the session is closed on both paths; rethrowing it
        // afterwards keeps its type for EXPECT_THROW.
        std::exception_ptr failure;
        PublishResult result;
        try {
            result = runTask(
                publisher.publish(bucket, std::move(rows), address, ledger, scope, deleteMissing));
        } catch (...) {
            failure = std::current_exception();
        }
        runTask(session->close());
        if (failure) std::rethrow_exception(failure);
        return result;
    }

    // Lives as long as the fixture, so its count adds up over several publishes until a test sets
    // it back to zero.
    testing::CountingPut puts;
};

TEST_F(BucketPublisherTest, AGrantHolderOpensTheRowsAndTheIndexOfOwnedAndCommunalSystems) {
    // The two kinds of system get their capabilities in different ways (an owned one needs a
    // signature for the root), so the whole round trip runs for both.
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "owned" : "communal");
        const willow::WillowAddress system = owned ? m_address : mintCommunalAddress();
        ASSERT_EQ(system.isOwned(), owned);
        // Read before the publish and compared for equality afterwards, which works because the
        // test clock moves only when a test moves it.
        const int64_t now = clock.nowMicros();
        // The rows go in as m2, m1, while the index text expected below has m1 first: the index
        // does not follow the input order.
        const PublishResult result = publish(
            system, {row("m2", Json{{"name", "Birch"}}), row("m1", Json{{"name", "Ash"}})}, {});
        EXPECT_TRUE(result.refused.empty());
        EXPECT_EQ(result.ledger.at("m1"),
                  (PublishedRowState{now, rowDigest(row("m1", Json{{"name", "Ash"}})), false}));
        // The index has a ledger entry under its own id, with a revision like any row.
        EXPECT_EQ(result.ledger.at("_index"), (PublishedRowState{now, "", false}));

        const Json grant = grantFor(system, {{PrivacyBucket::front, BucketAccess::read}}, kScope);
        const Json front = bucketGrantOf(grant, "front");
        // The record's exact bytes are the friends' format.
        EXPECT_EQ(toJsonText(readRow(front, "m1", system)),
                  R"({"v":1,"bucket":"front","id":"m1","rev":)" + std::to_string(now) +
                      R"(,"data":{"name":"Ash"}})");
        // Compared as text, so the order of the keys counts too: a friend's view of the index is
        // fixed down to the byte.
        EXPECT_EQ(toJsonText(readRow(front, "_index", system)),
                  R"({"v":1,"bucket":"front","id":"_index","rev":)" + std::to_string(now) +
                      R"(,"data":{"revs":{"m1":)" + std::to_string(now) + R"(,"m2":)" +
                      std::to_string(now) + "}}}");
        // Sealed with the tag byte 49.
        const base::Bytes sealed = fetchSealedRow(front, "m2", system);
        // An assertion rather than an expectation, because the next lines read the first four
        // bytes.
        ASSERT_GT(sealed.size(), 4u);
        EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 3), "TEP");
        // 49 is the character code of "1", the tag named in the header; it follows the three
        // letters directly.
        EXPECT_EQ(sealed[3], 49);
        // Sealing is deterministic: the same record under the content key, with the encrypted
        // components joined by "/" as nonce context, gives the same bytes.
        const std::vector<std::string> path = rowPathOf(front, "m2");
        // The separator is added only once something is there: four encrypted components give
        // c1/c2/c3/c4, with no slash at either end.
        std::string context;
        for (const std::string& c : path) context += (context.empty() ? "" : "/") + c;
        const base::Bytes key = *keys::base64Decode(front.at("contentKey").get<std::string>());
        const sync::OwnedPayloadCipher cipher(
            SecretBuffer(std::span<const uint8_t>(key.data(), key.size())));
        // Rebuilt from the id, revision and data instead of being taken from the server, so a
        // change in the record's layout shows up here as different bytes.
        const std::string record =
            toJsonText(bucketRowRecord(PrivacyBucket::front, "m2", now, Json{{"name", "Birch"}}));
        EXPECT_EQ(sealed, runTask(cipher.encrypt(base::Bytes(record.begin(), record.end()),
                                                 base::Bytes(context.begin(), context.end()))));

        // The capability reaches only below its prefix: another scope's rows stay closed.
        const Json other = bucketGrantOf(
            grantFor(system, {{PrivacyBucket::front, BucketAccess::read}}, std::string(64, 'f')),
            "front");
        // The mix asks for the right path, since it has the path grant of scope "e", but shows the
        // capability for scope "f". The failure therefore comes from the fetch itself and not from
        // a wrong path or a record that will not open.
        Json mixed = other;
        mixed["pathGrant"] = front.at("pathGrant");
        EXPECT_THROW(fetchSealedRow(mixed, "m1", system), sync::wtp::WtpGetFailedException);
    }
}

// The steps form one history and cannot be reordered: each check compares with the ledger the step
// before left behind, and the clock offsets add up.
TEST_F(BucketPublisherTest, RevisionsFollowTheClockAndNeverGoBack) {
    // Each step publishes `rows` over the ledger of the step before it.
    struct Step {
        const char* name;
        // In milliseconds, while revisions are microseconds: an advance of 5 raises a fresh
        // revision by 5000.
        int64_t clockAdvanceMs;  // negative: the clock is set back
        std::vector<BucketRow> rows;
        bool deleteMissing;
        // Changed rows plus deletions plus one for the index, which goes out on every call: two
        // new rows make 3, an unchanged set makes 1.
        int puts;  // the index included
        std::function<void(const PublishedLedger& before, const PublishedLedger& after,
                           int64_t now)>
            check;
    };
    const Json a1{{"v", 1}}, a2{{"v", 2}}, a3{{"v", 3}}, b1{{"w", 1}};
    const std::vector<Step> steps = {
        {"first publish",
         0,
         {row("a", a1), row("b", b1)},
         true,
         3,
         [](const PublishedLedger&, const PublishedLedger& after, int64_t now) {
             EXPECT_EQ(after.at("a").rev, now);
             EXPECT_EQ(after.at("_index").rev, now);
         }},
        {"the same rows send only the index",
         5,
         {row("b", b1), row("a", a1)},
         true,
         1,
         [](const PublishedLedger& before, const PublishedLedger& after, int64_t) {
             // The index was sent again but kept its revision, although the clock had moved on by
             // 5 ms. The swapped row order makes no difference either.
             EXPECT_EQ(after, before);
         }},
        {"a change takes the clock",
         5,
         {row("a", a2), row("b", b1)},
         true,
         2,
         [](const PublishedLedger& before, const PublishedLedger& after, int64_t now) {
             EXPECT_EQ(after.at("a").rev, now);
             // Revisions belong to single rows: b did not change, so it keeps the one from the
             // first step even though a and the index move on.
             EXPECT_EQ(after.at("b"), before.at("b"));
             EXPECT_EQ(after.at("_index").rev, now);
         }},
        {"with the clock set back a change counts up by one",
         -60'000,
         {row("a", a3), row("b", b1), row("_index", a1)},
         true,
         2,
         [](const PublishedLedger& before, const PublishedLedger& after, int64_t now) {
             // Counted from the start, a was last sent at +10 ms and the clock now stands at
             // -59,990 ms, so taking the clock would put the new version below the old one.
             EXPECT_LT(now, before.at("a").rev);
             // From 10,000 microseconds after the start to 10,001. The "_index" row among the
             // input adds no put: the two counted are a and the real index.
             EXPECT_EQ(after.at("a").rev, before.at("a").rev + 1);
             // The index had the same revision as a before this step, so counting up by one brings
             // both to the same number.
             EXPECT_EQ(after.at("_index").rev, before.at("a").rev + 1);
         }},
        {"without deleteMissing a missing row keeps its state",
         120'000,
         {row("a", a3)},
         false,
         1,
         [](const PublishedLedger& before, const PublishedLedger& after, int64_t) {
             // b is absent from the input but stays live, and with nothing changed the index keeps
             // its revision too, even with the clock ahead again at +60,010 ms.
             EXPECT_EQ(after, before);
         }},
        {"a missing row is deleted above its last rev",
         0,
         {row("a", a3)},
         true,
         2,
         [](const PublishedLedger& before, const PublishedLedger& after, int64_t now) {
             // The entry stays in the ledger, marked deleted, with the digest of the last live
             // version. The clock is ahead of b's old revision, so the deletion takes the clock.
             EXPECT_EQ(after.at("b"), (PublishedRowState{now, before.at("b").digest, true}));
             EXPECT_EQ(after.at("_index").rev, now);
         }},
        {"a deleted row stays deleted",
         1,
         {row("a", a3)},
         true,
         1,
         [](const PublishedLedger& before, const PublishedLedger& after, int64_t) {
             // Only live ledger rows are candidates for deletion, so b, still missing, is not
             // deleted a second time and the single put is the index.
             EXPECT_EQ(after, before);
         }},
        {"a row that comes back is sent with a new rev",
         1,
         {row("a", a3), row("b", b1)},
         true,
         2,
         [](const PublishedLedger& before, const PublishedLedger& after, int64_t now) {
             // b returns with the same data and so the same digest. Comparing digests alone would
             // skip it; the deleted mark is what makes it count as changed.
             EXPECT_EQ(after.at("b"), (PublishedRowState{now, before.at("b").digest, false}));
         }},
    };
    PublishedLedger ledger;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.clockAdvanceMs >= 0) {
            clock.advance(step.clockAdvanceMs);
        } else {
            clock.setNowMs(clock.nowMs() + step.clockAdvanceMs);
        }
        // The counter belongs to the fixture, so without this the puts of earlier steps would be
        // added to this one's.
        puts.puts = 0;
        const PublishResult result = publish(m_address, step.rows, ledger, step.deleteMissing);
        EXPECT_TRUE(result.refused.empty());
        EXPECT_EQ(puts.puts, step.puts);
        EXPECT_FALSE(result.ledger.contains("_index") && result.ledger.at("_index").digest != "");
        // Must run before `ledger` is replaced, because the checks compare the old ledger with the
        // new one.
        step.check(ledger, result.ledger, clock.nowMicros());
        ledger = result.ledger;
    }

    // The friend sees the last state: a live, the index listing both, b's newest version.
    const Json front = bucketGrantOf(
        grantFor(m_address, {{PrivacyBucket::front, BucketAccess::read}}, kScope), "front");
    EXPECT_EQ(readRow(front, "_index", m_address).at("data").at("revs"),
              (Json{{"a", ledger.at("a").rev}, {"b", ledger.at("b").rev}}));
    EXPECT_EQ(readRow(front, "b", m_address).at("data"), b1);
}

TEST_F(BucketPublisherTest, ARefusedRowKeepsItsStateAndIsSentAgainNextTime) {
    const PublishResult first =
        publish(m_address, {row("a", Json{{"v", 1}}), row("b", Json{{"v", 1}})}, {});
    ASSERT_TRUE(first.refused.empty());

    // The server refuses b's new version and the new row c (their payloads arrive changed).
    clock.advance(10);
    // Refusals are chosen by row path, which takes the keystore to work out because the components
    // are encrypted.
    puts.refusedPaths = {
        testing::systemRowPath(*m_keystore, m_address, PrivacyBucket::front, kScope, "b"),
        testing::systemRowPath(*m_keystore, m_address, PrivacyBucket::front, kScope, "c")};
    // Collects log lines until the end of the test, so it also covers the publish over the closed
    // session.
    sharing::testing::LogLines log;
    // One publish with three outcomes: b changed and is refused, c is new and is refused, and a is
    // missing and gets deleted.
    const PublishResult second =
        publish(m_address, {row("b", Json{{"v", 2}}), row("c", Json{{"v", 1}})}, first.ledger);
    EXPECT_EQ(second.refused, (std::vector<std::string>{"b", "c"}));
    // The old digest stays with the old revision. It still differs from the new data, and that is
    // what makes the next publish send b again.
    EXPECT_EQ(second.ledger.at("b"), first.ledger.at("b"));
    EXPECT_FALSE(second.ledger.contains("c"));
    // Refusals do not stop the publish: the deletion of a and the index still go through after b
    // and c have failed.
    EXPECT_TRUE(second.ledger.at("a").deleted);
    // The index lists b with its old rev (it was live) and not c; a refusal does not raise it.
    EXPECT_EQ(second.ledger.at("_index").rev, second.ledger.at("a").rev);
    const Json front = bucketGrantOf(
        grantFor(m_address, {{PrivacyBucket::front, BucketAccess::read}}, kScope), "front");
    EXPECT_EQ(readRow(front, "_index", m_address).at("data").at("revs"),
              (Json{{"b", first.ledger.at("b").rev}}));
    EXPECT_TRUE(log.has("[BucketPublisher] PUT front/b -> WtpResponsePutStatus."));
    EXPECT_EQ(readRow(front, "b", m_address).at("data"), (Json{{"v", 1}}));

    // Next time both are sent again and arrive.
    puts.refusedPaths.clear();
    clock.advance(10);
    // Same rows as the second publish. b differs from its ledger digest and c has no ledger entry,
    // so both are due again.
    const PublishResult third =
        publish(m_address, {row("b", Json{{"v", 2}}), row("c", Json{{"v", 1}})}, second.ledger);
    EXPECT_TRUE(third.refused.empty());
    EXPECT_EQ(readRow(front, "b", m_address).at("data"), (Json{{"v", 2}}));
    EXPECT_EQ(readRow(front, "c", m_address).at("rev"), clock.nowMicros());

    // Over a closed session every put fails, is logged and keeps the ledger.
    clock.advance(10);
    auto closed = openSystemSession(m_address);
    runTask(closed->close());
    const PublishResult fourth = publish(m_address, {row("b", Json{{"v", 3}})}, third.ledger, true,
                                         PrivacyBucket::front, kScope, closed);
    // This is the processing order: the changed row b, then the deletion of c, which is missing
    // from the input, then the index. a is already deleted and does not appear.
    EXPECT_EQ(fourth.refused, (std::vector<std::string>{"b", "c", "_index"}));
    EXPECT_EQ(fourth.ledger, third.ledger);
    EXPECT_TRUE(log.has("[BucketPublisher] PUT front/b failed: "));
}

TEST_F(BucketPublisherTest, WithoutKeysThePublishFailsBeforeAnythingIsSent) {
    auto session = openSystemSession(m_address);
    // The gate turns down every address, so key derivation fails, and that comes before the first
    // put.
    m_keystore->setGate([](const willow::WillowAddress&) -> QCoro::Task<bool> { co_return false; });
    EXPECT_THROW(publish(m_address, {row("a", Json::object())}, {}, true, PrivacyBucket::front,
                         kScope, session),
                 graph::WillowKeystoreException);
    EXPECT_EQ(puts.puts, 0);
    // Without this the second case would fail because of the gate and prove nothing about the
    // unknown namespace.
    m_keystore->clearGate();
    willow::WillowAddress stranger = m_address;
    // XOR with 0xFF changes the byte whatever its value, so the address is sure to differ from the
    // one the keystore knows.
    stranger.namespaceId[0] ^= 0xFF;
    // The session is opened for m_address, so the failure expected here comes from the publish for
    // the stranger and not from opening a session.
    EXPECT_THROW(publish(stranger, {row("a", Json::object())}, {}, true, PrivacyBucket::front,
                         kScope, openSystemSession(m_address)),
                 graph::WillowKeystoreException);
    EXPECT_EQ(puts.puts, 0);
}

TEST(BucketPublisherFormatTest, LabelsComponentsAndRecordsAreTheFriendsFormat) {
    EXPECT_EQ(kBucketPathKeyLabel, "tambrel/bucket/path/key0/v1");
    EXPECT_EQ(bucketContentKeyLabel(PrivacyBucket::front, "s1"),
              "tambrel/bucket/content/front/scope/s1/v1");
    EXPECT_EQ(bucketContentKeyLabel(PrivacyBucket::profile, std::nullopt),
              "tambrel/bucket/content/profile/v1");
    // For link the scope is dropped even though one is passed.
    EXPECT_EQ(bucketContentKeyLabel(PrivacyBucket::link, "ff"), "tambrel/bucket/content/link/v1");
    EXPECT_EQ(bucketRowComponents(PrivacyBucket::space, "s1", "r"),
              (std::vector<std::string>{"pub", "space", "s1", "r"}));
    EXPECT_EQ(bucketRowComponents(PrivacyBucket::member, std::nullopt, "r"),
              (std::vector<std::string>{"pub", "member", "r"}));
    // `deleted` stands between `rev` and `data`, and only when true; the record texts of live rows
    // above do not have it.
    EXPECT_EQ(toJsonText(bucketRowRecord(PrivacyBucket::member, "m", 12, Json::object(), true)),
              R"({"v":1,"bucket":"member","id":"m","rev":12,"deleted":true,"data":{}})");

    // The keys are HKDF-SHA-256 of the namespace secret with these labels.
    base::Bytes secretBytes(32);
    // The secret is the bytes 0 to 31, a fixed input, so the keys below can be compared with
    // constants.
    for (size_t i = 0; i < 32; ++i) secretBytes[i] = static_cast<uint8_t>(i);
    const SecretBuffer secret(std::span<const uint8_t>(secretBytes.data(), secretBytes.size()));
    auto hexOf = [](const SecretBuffer& key) { return base::to_hex(key.view()); };
    // If this value changes, path keys in grants already handed out no longer match newly
    // published rows.
    EXPECT_EQ(hexOf(sync::deriveOwnedKeyFromSecret(secret, kBucketPathKeyLabel)),
              "756cf7ec7cc22aa77d26e5771a884612ed7faafb848495818af7401d70a9376d");
    std::string scope;
    for (int i = 0; i < 32; ++i) scope += "ab";
    EXPECT_EQ(hexOf(sync::deriveOwnedKeyFromSecret(
                  secret, bucketContentKeyLabel(PrivacyBucket::front, scope))),
              "cd96b5a87ceac986698da24ae2dca6adcda597c966402d3642dfbac5793515c9");
    // The scope is passed but is not part of the link label, so any other scope would give this
    // same key.
    EXPECT_EQ(hexOf(sync::deriveOwnedKeyFromSecret(
                  secret, bucketContentKeyLabel(PrivacyBucket::link, scope))),
              "3f804f4566d694ecac82eddb1ba8872e7b118cc166df075a676000759a7fcd6d");
}

}  // namespace
}  // namespace tambrel::sharing
