/*
 * Runs picture sync between devices that share one namespace and one local server, and checks what
 * their stores, caches and log hold afterwards. The fixture builds device a with native crypto and
 * device b without it, each with its own keystore, image store, session and sync object. In the
 * usual flow a picture is put in one store and pushed, then pulled on the other device; the two
 * stores meet only through the server, so the push has to come first. Other tests seal a blob by
 * hand, put it straight on the server and look at what a later pull or push makes of it.
 */
#include "images/image_blob_sync.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "bridge/native_client_provider.h"
#include "core/log.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "graph/willow_keystore_interface.h"
#include "images/image_format.h"
#include "images/image_store_providers.h"
#include "keys/key_derivation.h"
#include "keys/willow_keystore.h"
#include "online/lan_mirror.h"
#include "sync/owned_content_key.h"
#include "sync/path_encryption.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/case_name.h"
#include "testing/run_task.h"
#include "willow/mc_capability.h"

namespace tambrel::images {
namespace {

using tambrel::testing::runTask;

// The id and the byte count both come from `bytes`, so two calls with the same bytes and different
// owners describe one picture used in two slots. With `mirrored` false the record stays out of
// what a push sends.
ImageAsset pictureRecord(const std::string& bytes, const std::string& owner, ImageRole role,
                         bool mirrored = true) {
    ImageAsset a;
    a.id = imageHashKey(bytes);
    a.ownerType = "member";
    a.ownerId = owner;
    a.role = role;
    a.format = ImageFormat::Png;
    a.width = 2;
    a.height = 2;
    a.bytes = static_cast<int64_t>(bytes.size());
    a.createdAt = ImageDateTime::fromParts(2024, 3, 4);
    a.isPrimary = true;
    a.wantsEncryptedSync = mirrored;
    return a;
}

// Two different contents, hence two different picture ids; the forged cases mix them to make the
// path, the header and the bytes disagree.
const std::string kBytes = "the picture";
const std::string kOtherBytes = "another picture";

// Gives the header text for a picture with a single record, in the form frameImageBlob takes in
// front of the bytes.
std::string header(const ImageAsset& a) { return toJsonText(a.toSyncJson()); }
// Changes the id alone; the size and the other fields go on describing the bytes the record was
// made from.
ImageAsset withId(ImageAsset a, std::string id) {
    a.id = std::move(id);
    return a;
}

// One device of the test system: its own keystore (the system's namespace seed, a subspace of its
// own), its own image store folder and a session to the shared LAN server.
struct Device {
    // Member order matters here: the keystore is built over `storage`, and `sync`, declared after
    // what its parts point to, is destroyed before the keystore, registry, native crypto and seal
    // cache.
    MemorySecureStorage storage;
    keys::WillowKeystore keystore{storage};
    willow::WillowAddress address;
    QTemporaryDir folder;
    ImageAssetStoreRegistry registry{folder.path()};
    std::shared_ptr<ImageAssetStore> store;
    std::shared_ptr<sync::wtp::WtpSession> session;
    std::unique_ptr<sync::NativeClientCrypto> native;
    // Handed to the sync by pointer, so a test can count the sealed blobs held for this device.
    ImageBlobSealCache sealCache;
    std::unique_ptr<ImageBlobSync> sync;

    // Entry signatures go through here, so a test can spoil them.
    bool spoilEntrySignatures = false;

    using Opener = std::function<std::shared_ptr<sync::wtp::WtpSession>(willow::WillowAddress,
                                                                        sync::wtp::SubspaceSigner)>;

    // The signer, the namespace signer and the store lookup below capture `this`, so a Device has
    // to stay at one address for its whole life; the tests hold it by unique_ptr or as a local.
    Device(const SecretBuffer& namespaceSeed, const Opener& open, bridge::NativeClient& client,
           bool natively) {
        // Devices made from the same seed share a namespace, which is what lets one read what
        // another sealed.
        address = runTask(keystore.mintWithNamespaceSeed(namespaceSeed.clone()));
        // Keyed by the namespace hex. The tests read this pointer to see what the sync wrote
        // through the lookup given in `storeFor`.
        store = registry.forKey(address.namespace_hex());
        sync::wtp::SubspaceSigner signer = [this](willow::WillowAddress a, base::Bytes message) {
            return keystore.signAsSubspace(a, std::move(message));
        };
        session = open(address, signer);
        // When not native, the pointer stays null and the sync does its crypto in the app.
        if (natively) native = std::make_unique<sync::NativeClientCrypto>(client);
        ImageBlobSync::Parts parts;
        parts.session = session;
        parts.keystore = &keystore;
        // The namespace key signs both capabilities and entries, and this function sees only
        // bytes, so it tells them apart by length: a message as long as a minting message counts
        // as a capability, any other as an entry. This relies on read and write minting messages
        // being equally long.
        parts.signNamespace = [this](willow::WillowAddress a,
                                     base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
            const bool isEntry =
                message.size() !=
                willow::minting_message(willow::McAccessMode::Read, a.subspaceId).size();
            crypto::Ed25519Signature signature = co_await keystore.sign(a, std::move(message));
            // Flipping the lowest bit of the first byte (0xA0 becomes 0xA1) makes the signature
            // wrong for the entry. Capabilities keep their good signature, so a refusal can be put
            // down to the entry.
            if (isEntry && spoilEntrySignatures) signature[0] ^= 1;
            co_return signature;
        };
        parts.storeFor = [this](const std::string& key) { return registry.forKey(key); };
        parts.native = native.get();
        parts.sealCache = &sealCache;
        parts.verification =
            natively ? sync::payloadVerificationOf(client) : sync::PayloadVerification{};
        parts.listing = {&systemClock(), client.payloadDigests(), {}};
        sync = std::make_unique<ImageBlobSync>(std::move(parts));
    }
    // The destructor body runs before the members go, so the session closes while the keystore its
    // signer uses is still there.
    ~Device() { runTask(session->close()); }

    // Lists plain files directly in the blob folder, so the tests can check what reached the disk
    // apart from what the records say.
    [[nodiscard]] QStringList blobFiles() const {
        return QDir(store->paths().blobs).entryList(QDir::Files);
    }
};

// Collects the log lines written while it lives.
class LogLines {
public:
    // The sink takes the place of the earlier one, so captured lines are not passed on. Two
    // collectors alive at once must end in reverse order, or the wrong sink is put back.
    LogLines() {
        m_previous = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogLines() { setConsoleSink(m_previous); }
    // Looks for the text within single lines; a text spread over two lines is not found.
    [[nodiscard]] bool has(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> lines;

private:
    ConsoleSink m_previous;
};

// `Param` is the test parameter type: the carrier, a case struct, or int for the tests that take
// no parameter.
template <typename Param>
class BlobSyncFixture : public sync::testpeer::WtpPeerFixture<Param> {
protected:
    BlobSyncFixture() : sync::testpeer::WtpPeerFixture<Param>(41) {}

    void SetUp() override {
        // The base fixture is set up first, because the port, native client and diagnostics used
        // below belong to it.
        sync::testpeer::WtpPeerFixture<Param>::SetUp();
        base::Bytes root(32);
        // A fixed root of the bytes 0x40 to 0x5F, so each run derives the same namespace seed.
        for (size_t i = 0; i < root.size(); ++i) root[i] = static_cast<uint8_t>(0x40 + i);
        m_seed = keys::deriveNamespaceSeed(SecretBuffer(root)).seed.clone();
        using sync::testpeer::Carrier;
        Carrier carrier = Carrier::WebSocket;
        // The parameter is read only where its type is a carrier; with any other type the branch
        // is not compiled and the WebSocket stays chosen.
        if constexpr (std::is_same_v<Param, Carrier>) carrier = this->GetParam();
        const std::string endpoint = "ws://127.0.0.1:" + std::to_string(this->m_port) + "/wtp";
        // Carrier and endpoint are captured by value because the function is kept in `m_open` and
        // called again after SetUp has returned.
        const Device::Opener open = [this, carrier, endpoint](willow::WillowAddress address,
                                                              sync::wtp::SubspaceSigner signer) {
            if (carrier == Carrier::Http) {
                auto c = sync::wtp::wtpSessionContext(systemClock(), this->m_native,
                                                      *this->m_diagnostics);
                return runTask(sync::wtp::openWtpSession(address, signer, endpoint, c));
            }
            auto transport = runTask(sync::wtp::openWtpWebSocketTransport(endpoint));
            // On this carrier the handshake is a step of its own and is run before the session is
            // handed out.
            auto session = sync::wtp::WtpSession::create(transport, signer, systemClock());
            (void)runTask(session->handshake(address));
            return session;
        };
        m_open = open;
        // One device is native and the other in-app, so a blob going from a to b is sealed by one
        // implementation and opened by the other, and the two have to agree.
        a = std::make_unique<Device>(m_seed, open, this->m_native, /*natively=*/true);
        b = std::make_unique<Device>(m_seed, open, this->m_native, /*natively=*/false);
    }
    void TearDown() override {
        // The devices go first: their destructors close sessions to the server, which belongs to
        // the base fixture.
        a.reset();
        b.reset();
        sync::testpeer::WtpPeerFixture<Param>::TearDown();
    }

    // Puts a blob sealed with the system's keys at ("i", pathId) in device A's subspace, as a
    // device holding the keys but not following the rules would.
    void putForged(const std::string& pathId, const std::string& plaintext,
                   std::optional<int64_t> timestamp = std::nullopt, Device* by = nullptr) {
        // With `by` given, the blob lands in that device's subspace instead of the one of a.
        Device& d = by != nullptr ? *by : *a;
        // Derived just as a member device can derive them, so the receiver is able to decrypt the
        // path and the payload, and a refusal then rests on the contents.
        const sync::GraphSyncKeys k = runTask(sync::deriveGraphSyncKeys(d.keystore, d.address));
        const willow::WillowPath path = sync::encryptPathComponentsInApp({"i", pathId}, k.pathKey);
        const sync::OwnedPayloadCipher cipher(k.contentKey.clone());
        // The nonce is taken from the encrypted path, which the receiver learns from the entry
        // itself.
        const std::string nonce = path.textKey();
        const sync::SealedDigest sealed =
            cipher.encryptWithDigestInApp(base::Bytes(plaintext.begin(), plaintext.end()),
                                          base::Bytes(nonce.begin(), nonce.end()), true);
        // The entry commits to the length and digest of the sealed bytes, not of the plaintext.
        // Without a timestamp it is stamped with the present time.
        auto entry = willow::WillowEntry::create(d.address.namespaceId, d.address.subspaceId, path,
                                                 timestamp.value_or(systemClock().nowMicros()),
                                                 int64_t(sealed.length), sealed.digest)
                         .value();
        // Signs with the key pair directly and not through the device's namespace signer, so
        // `spoilEntrySignatures` has no effect on forged blobs.
        const auto pair = runTask(d.keystore.namespaceKeyPair(d.address));
        const willow::MessageSigner signer =
            [&pair](base::ByteView m) -> base::Result<willow::Signature64> { return pair.sign(m); };
        const base::Bytes writeCap =
            willow::mintCapability(d.address, willow::McAccessMode::Write, signer)
                .value()
                .encode()
                .value();
        // The token has to be made before the next statement, which moves the entry away.
        const auto token = pair.sign(entry.encode());
        const auto put = runTask(d.session->putOne(
            {willow::AuthorisedEntry(std::move(entry), token), writeCap, 0, *sealed.envelope}));
        // The server must accept the forged blob, otherwise a later pull of 0 would prove nothing
        // about the receiver. A failure here leaves this helper but does not stop the calling
        // test.
        ASSERT_EQ(put.status, sync::wtp::WtpResponsePutStatus::Yay);
    }

    SecretBuffer m_seed;
    // Kept so that a test can open a session for a third device.
    Device::Opener m_open;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

using ImageBlobSyncTest = BlobSyncFixture<int>;

using BlobSyncOverCarrierTest = BlobSyncFixture<sync::testpeer::Carrier>;

// Pictures and a removal reach the other device over either carrier; what stays on one device
// stays there.
TEST_P(BlobSyncOverCarrierTest, PicturesAndTheirRemovalReachTheOtherDevice) {
    const std::string avatar = "avatar bytes";
    const std::string card = "card bytes";
    const std::string local = "only here";
    runTask(a->store->putAsset(pictureRecord(avatar, "m1", ImageRole::Avatar), avatar));
    runTask(a->store->putAsset(pictureRecord(card, "m2", ImageRole::Card), card));
    // Stored with `mirrored` false, which is why the push below counts 2 and not 3.
    runTask(a->store->putAsset(pictureRecord(local, "m3", ImageRole::Banner, false), local));

    EXPECT_EQ(runTask(a->sync->push(a->address)), 2);
    EXPECT_FALSE(runTask(a->store->pictureSyncState(imageHashKey(avatar))).hasLocalChanges);
    EXPECT_EQ(runTask(a->sync->push(a->address)), 0);  // nothing new

    EXPECT_EQ(runTask(b->sync->pull(b->address)), 2);
    const auto received = runTask(b->store->load());
    ASSERT_EQ(received.size(), 2u);
    for (const ImageAsset& record : received) {
        // The order of the loaded records is not relied on; the owner tells which bytes to expect.
        const std::string& bytes = record.ownerId == "m1" ? avatar : card;
        EXPECT_EQ(record.id, imageHashKey(bytes));
        EXPECT_TRUE(record.wantsEncryptedSync);
        EXPECT_EQ(runTask(b->store->readBytes(record)), bytes);
        // The path must lie in b's own folder, although the record came from a.
        EXPECT_TRUE(QString::fromStdString(record.localPath).startsWith(b->store->paths().blobs));
    }
    EXPECT_EQ(runTask(b->sync->pull(b->address)), 0);  // already here

    ASSERT_TRUE(runTask(a->store->deleteFromSlot(imageHashKey(avatar), "m1", ImageRole::Avatar)));
    // The removal travels as one pushed blob, a tombstone, and counts like a picture in both the
    // push and the pull.
    EXPECT_EQ(runTask(a->sync->push(a->address)), 1);
    EXPECT_EQ(runTask(b->sync->pull(b->address)), 1);
    const auto after = runTask(b->store->load());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].ownerId, "m2");
    // One file is left, that of the card; the avatar's file went with its last record.
    EXPECT_EQ(b->blobFiles().size(), 1);
    EXPECT_TRUE(b->store->mirror().deleted.contains(imageHashKey(avatar)));
}

INSTANTIATE_TEST_SUITE_P(Carriers, BlobSyncOverCarrierTest,
                         ::testing::Values(sync::testpeer::Carrier::WebSocket,
                                           sync::testpeer::Carrier::Http),
                         [](const ::testing::TestParamInfo<sync::testpeer::Carrier>& param) {
                             // Names the instances by carrier instead of by index.
                             return param.param == sync::testpeer::Carrier::Http
                                        ? std::string("Http")
                                        : std::string("WebSocket");
                         });

struct ForgedCase {
    const char* name;
    std::string pathId;
    // A function, so the blob text is built when the test runs and not together with the case
    // table.
    std::function<std::string()> plaintext;
};

using ForgedBlobTest = BlobSyncFixture<ForgedCase>;

// A header whose picture id breaks any of the three rules is refused, and nothing is written.
TEST_P(ForgedBlobTest, IsRefusedAndWritesNoFile) {
    // Set up before the pull so that the refusal line is caught.
    LogLines log;
    putForged(GetParam().pathId, GetParam().plaintext());
    EXPECT_EQ(runTask(b->sync->pull(b->address)), 0);
    EXPECT_TRUE(runTask(b->store->load()).empty());
    EXPECT_TRUE(b->blobFiles().isEmpty());
    // Either line will do, since the cases break different rules and may be stopped at different
    // checks.
    EXPECT_TRUE(log.has("[ImageBlobSync] skip path") || log.has("[ImageBlobSync] malformed blob"))
        << (log.lines.empty() ? "" : log.lines.back());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedBlobTest,
    ::testing::Values(
        // An id that is a safe file name but no content id, in the path and the header alike.
        ForgedCase{"IdNotAContentId", "Picture-One",
                   [] {
                       // Path and header agree on the id here, so comparing the two would pass; it
                       // is refused because "Picture-One" is not 16 lower-case hex digits.
                       return frameImageBlob(
                           header(withId(pictureRecord(kBytes, "m1", ImageRole::Avatar),
                                         "Picture-One")),
                           kBytes);
                   }},
        ForgedCase{"HeaderNamesAnotherPicture", imageHashKey(kBytes),
                   [] {
                       // The bytes fit the path, while the header carries the id of the other
                       // content.
                       return frameImageBlob(
                           header(pictureRecord(kOtherBytes, "m1", ImageRole::Avatar)), kBytes);
                   }},
        ForgedCase{"BytesAreNotThePicture", imageHashKey(kBytes),
                   [] {
                       // Path and header agree, but the bytes hash to a different id.
                       return frameImageBlob(header(pictureRecord(kBytes, "m1", ImageRole::Avatar)),
                                             kOtherBytes);
                   }},
        ForgedCase{"OwnerIdSplitsSlotKeys", imageHashKey(kBytes),
                   [] {
                       ImageAsset a = pictureRecord(kBytes, "m1", ImageRole::Avatar);
                       // The length 3 keeps the U+0000, where a plain C string would end after
                       // "m1"; the owner id becomes four characters: m, 1, U+0000, x. Id, path and
                       // bytes all agree, so the owner id is the one thing wrong.
                       a.ownerId = std::string("m1\0", 3) + "x";
                       return frameImageBlob(header(a), kBytes);
                   }},
        ForgedCase{"TombstoneOfAnotherPicture", imageHashKey(kBytes),
                   [] {
                       // A tombstone is a header text that ends in the picture id, with no bytes
                       // after it; here that id differs from the one in the path.
                       return frameImageBlob("tambrel-image-deleted:" + imageHashKey(kOtherBytes),
                                             "");
                   }}),
    tambrel::testing::ByCaseName());

// A removal from the other device takes the picture only out of the slots without a change made
// here since; the rest keep it and its file.
TEST_F(ImageBlobSyncTest, ARemovalLeavesSlotsWithUnpushedChanges) {
    const std::string bytes = "shared";
    const std::string id = imageHashKey(bytes);
    runTask(a->store->putAsset(pictureRecord(bytes, "m1", ImageRole::Avatar), bytes));
    ASSERT_EQ(runTask(a->sync->push(a->address)), 1);
    ASSERT_EQ(runTask(b->sync->pull(b->address)), 1);
    // The same bytes give the same id, so b now has one picture in two slots: m1, which came from
    // a, and m9, which b has not pushed.
    runTask(b->store->putAsset(pictureRecord(bytes, "m9", ImageRole::Card), bytes));

    ASSERT_TRUE(runTask(a->store->deleteFromSlot(id, "m1", ImageRole::Avatar)));
    ASSERT_EQ(runTask(a->sync->push(a->address)), 1);
    // The removal counts as applied although the picture itself stays.
    EXPECT_EQ(runTask(b->sync->pull(b->address)), 1);
    const auto kept = runTask(b->store->load());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].ownerId, "m9");
    EXPECT_EQ(runTask(b->store->readBytes(kept[0])), bytes);
    // A picture still used by a slot must not be recorded as deleted.
    EXPECT_FALSE(b->store->mirror().deleted.contains(id));
}

// A blob from a third device that is older than what this device recorded for the picture is
// not fetched, though its content differs.
TEST_F(ImageBlobSyncTest, ARemoteBlobNotNewerThanTheRecordedTimeIsNotFetched) {
    const std::string bytes = "recorded";
    const ImageAsset mine = pictureRecord(bytes, "m1", ImageRole::Avatar);
    runTask(a->store->putAsset(mine, bytes));
    ASSERT_EQ(runTask(a->sync->push(a->address)), 1);
    ASSERT_EQ(runTask(b->sync->pull(b->address)), 1);
    // The time b recorded for the picture when it pulled; the pull above makes sure there is one.
    const MirrorMicros recorded = *b->store->mirror().pictureTime(mine.id);

    // Built from the same seed, so it joins the namespace with a subspace of its own, and its
    // entry does not replace the one a pushed.
    Device c(m_seed, m_open, m_native, /*natively=*/false);
    ImageAsset older = mine;
    older.ownerId = "m7";
    // Well formed and with a different owner, so its time, 5 microseconds before the recorded one,
    // is the only ground for leaving it.
    putForged(mine.id, frameImageBlob(header(older), bytes), recorded.value - 5, &c);
    EXPECT_EQ(runTask(b->sync->pull(b->address)), 0);
    const auto records = runTask(b->store->load());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ownerId, "m1");

    // The same blob, newer than the record, is taken.
    ImageAsset newer = mine;
    newer.ownerId = "m8";
    // Goes to the same path in c's subspace with the present time, which is later than both c's
    // first entry and the time b recorded.
    putForged(mine.id, frameImageBlob(header(newer), bytes), std::nullopt, &c);
    EXPECT_EQ(runTask(b->sync->pull(b->address)), 1);
    // The blob adds the slot of m8; the record of m1 stays beside it.
    EXPECT_EQ(runTask(b->store->load()).size(), 2u);
}

// A blob the server will not take marks the picture's records and stays to be pushed.
TEST_F(ImageBlobSyncTest, ARefusedPushMarksThePictureAndKeepsItPending) {
    const std::string bytes = "refused";
    runTask(a->store->putAsset(pictureRecord(bytes, "m1", ImageRole::Avatar), bytes));
    a->spoilEntrySignatures = true;
    EXPECT_EQ(runTask(a->sync->push(a->address)), 0);
    const auto records = runTask(a->store->load());
    // The reason is kept on the record, while the change below still counts as unpushed.
    EXPECT_EQ(records.at(0).lastSyncError, "the mirror would not take it");
    EXPECT_TRUE(runTask(a->store->pictureSyncState(records[0].id)).hasLocalChanges);

    a->spoilEntrySignatures = false;
    // No new change is made in between: the picture goes out because the refused push left it
    // pending.
    EXPECT_EQ(runTask(a->sync->push(a->address)), 1);
    const auto after = runTask(a->store->load());
    EXPECT_EQ(after.at(0).lastSyncError, std::nullopt);
    EXPECT_TRUE(after[0].encryptedSyncedAt.has_value());
    EXPECT_FALSE(runTask(a->store->pictureSyncState(after[0].id)).hasLocalChanges);
}

// The pass driver's way in: a blob sync made from a container's keystore, stores and library.
TEST_F(ImageBlobSyncTest, ASyncMadeFromTheContainerPullsWhatTheOtherDevicePushed) {
    const std::string bytes = "through the container";
    runTask(a->store->putAsset(pictureRecord(bytes, "m1", ImageRole::Avatar), bytes));
    ASSERT_EQ(runTask(a->sync->push(a->address)), 1);

    // The container wants shared pointers, but the device and the fixture own these objects, so
    // the deleter does nothing. The owners have to outlive the container.
    auto unowned = [](auto* p) {
        return std::shared_ptr<std::remove_pointer_t<decltype(p)>>(p, [](auto*) {});
    };
    state::Container container(
        {graph::willowKeystoreOverride(unowned(&b->keystore)),
         imageStoreRegistryProvider.overrideWithValue(unowned(&b->registry)),
         bridge::nativeClientProvider.overrideWithValue(unowned(&m_native))});
    // Declared after the container and so destroyed before it, as the sync needs the container to
    // outlive it.
    const auto pass = imageBlobSyncFor(container, b->session);
    EXPECT_EQ(runTask(pass->pull(b->address)), 1);
    EXPECT_EQ(runTask(b->store->load()).size(), 1u);
}

// The control for the cases above: a blob that keeps the rules is taken, and its file is named
// by the checked id alone, whatever path its header carries.
TEST_F(ImageBlobSyncTest, AWellFormedBlobIsTakenUnderItsCheckedId) {
    Json h = parseJson(header(pictureRecord(kBytes, "m1", ImageRole::Avatar)));
    // A path that climbs two folders up, to show that the header's path has no say in where the
    // file goes.
    h["localPath"] = "../../outside.png";
    putForged(imageHashKey(kBytes), frameImageBlob(toJsonText(h), kBytes));
    EXPECT_EQ(runTask(b->sync->pull(b->address)), 1);
    // The name is the content id plus the extension of the record's PNG format.
    EXPECT_EQ(b->blobFiles(), QStringList{QString::fromStdString(imageHashKey(kBytes) + ".png")});
    EXPECT_FALSE(QFile::exists(b->store->paths().blobs + "/../../outside.png"));
}

// The mirror carries pictures up to exactly 16 MiB; one byte more is left out with its line.
TEST_F(ImageBlobSyncTest, TheCapAdmitsSixteenMebibytesAndNotOneByteMore) {
    const std::string atCap(kImageMirrorCapBytes, 'x');
    // One byte over 16,777,216 gives the 16,777,217 expected in the log line below. The extra byte
    // also gives the picture another id, so the two are listed separately.
    std::string overCap(kImageMirrorCapBytes + 1, 'x');
    runTask(a->store->putAsset(pictureRecord(atCap, "m1", ImageRole::Banner), atCap));
    runTask(a->store->putAsset(pictureRecord(overCap, "m2", ImageRole::Banner), overCap));
    LogLines log;
    EXPECT_EQ(runTask(a->sync->push(a->address)), 1);
    EXPECT_TRUE(log.has("[ImageBlobSync] skip " + imageHashKey(overCap) +
                        ": 16777217 bytes is over the mirror cap"));
    EXPECT_EQ(runTask(b->sync->pull(b->address)), 1);
    const auto received = runTask(b->store->load());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(runTask(b->store->readBytes(received[0])), atCap);
}

// A picture whose file went away after it was listed is left out of the next listing, and its
// sealed form is forgotten.
TEST_F(ImageBlobSyncTest, AMissingFileDropsThePictureFromTheListing) {
    const std::string bytes = "soon gone";
    // The returned record is kept because it holds the local path the store gave the file.
    const ImageAsset stored =
        runTask(a->store->putAsset(pictureRecord(bytes, "m1", ImageRole::Avatar), bytes));
    ASSERT_EQ(runTask(a->sync->listLocalBlobs(a->address)).size(), 1u);
    const size_t cached = a->sealCache.size();
    ASSERT_EQ(cached, 1u);
    // Removed without telling the store, so its record still names the file when the next listing
    // runs.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(stored.localPath)));
    EXPECT_TRUE(runTask(a->sync->listLocalBlobs(a->address)).empty());
    EXPECT_EQ(a->sealCache.size(), cached - 1);
}

// What one device sealed is its own: the seal cache lives in the container, one per container,
// and a device's listing fills its own cache only.
TEST_F(ImageBlobSyncTest, EachContainerKeepsItsOwnSealCache) {
    state::Container one, two;
    const auto first = one.read(imageBlobSealCacheProvider);
    ASSERT_NE(first, nullptr);
    // A second read must give the same cache, or nothing sealed in one pass would be found by the
    // next.
    EXPECT_EQ(one.read(imageBlobSealCacheProvider), first);
    EXPECT_NE(two.read(imageBlobSealCacheProvider), first);

    const std::string bytes = "sealed once";
    runTask(a->store->putAsset(pictureRecord(bytes, "m1", ImageRole::Avatar), bytes));
    // Listing alone seals the picture and fills the cache; no push is needed.
    ASSERT_EQ(runTask(a->sync->listLocalBlobs(a->address)).size(), 1u);
    EXPECT_EQ(a->sealCache.size(), 1u);
    EXPECT_EQ(b->sealCache.size(), 0u);
}

// Where the server already holds a copy in this device's subspace, a push is stamped after it
// so the server takes it as newer; a copy stamped more than a day ahead, or at the last
// timestamp there is (one more would overflow), is not followed and the picture stays pending.
struct RestampCase {
    std::string name;
    int64_t aheadMicros;  // the server copy's stamp, from now; max: the last timestamp itself
    bool pushed;
};

class PushRestampTest : public BlobSyncFixture<RestampCase> {};

TEST_P(PushRestampTest, FollowsTheServersCopyWithinBounds) {
    const RestampCase& c = GetParam();
    const std::string bytes = "restamped " + c.name;
    const ImageAsset record = pictureRecord(bytes, "m1", ImageRole::Avatar);
    constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
    // The last timestamp is used as it stands, since adding it to the present time would overflow.
    const int64_t serverAt =
        c.aheadMicros == kLast ? kLast : systemClock().nowMicros() + c.aheadMicros;
    // The copy on the server names another owner, so its header, and with it its content, differs
    // from what this device is about to send.
    ImageAsset earlier = record;
    earlier.ownerId = "m0";
    // With no device named it lands in a's own subspace, at the very path the push will write to.
    putForged(record.id, frameImageBlob(header(earlier), bytes), serverAt);
    runTask(a->store->putAsset(record, bytes));

    EXPECT_EQ(runTask(a->sync->push(a->address)), c.pushed ? 1 : 0);
    const PictureSyncState state = runTask(a->store->pictureSyncState(record.id));
    EXPECT_EQ(state.hasLocalChanges, !c.pushed);
    if (!c.pushed) {
        // An unsent picture must not get a recorded time either.
        EXPECT_EQ(state.at, std::nullopt);
    } else if (c.aheadMicros > 0) {
        // With the server an hour ahead at time T, the push is stamped exactly T + 1 microsecond,
        // the smallest step that makes it newer.
        EXPECT_EQ(state.at, MirrorMicros{serverAt + 1});
    } else {
        // The server copy is an hour old, so the present time is already later and is used instead
        // of T + 1. An empty time would compare as less and fail here.
        EXPECT_GT(state.at, MirrorMicros{serverAt + 1});
    }
}

// 3,600,000,000 microseconds, which does not fit 32 bits, hence the 64-bit first factor. One hour
// is within the one-day bound, and the 48 hours used below are outside it.
constexpr int64_t kHourMicros = int64_t{3'600} * 1'000'000;
INSTANTIATE_TEST_SUITE_P(ServerCopies, PushRestampTest,
                         ::testing::Values(RestampCase{"Behind", -kHourMicros, true},
                                           RestampCase{"AnHourAhead", kHourMicros, true},
                                           RestampCase{"TwoDaysAhead", 48 * kHourMicros, false},
                                           RestampCase{"AtTheLastTimestamp",
                                                       std::numeric_limits<int64_t>::max(), false}),
                         tambrel::testing::ByCaseName());

// A full LAN exchange carries pictures both ways: the blob sync the LAN mirror's hook makes
// from the container pushes this device's picture and pulls the other's on the exchange's
// session, and an exchange with nothing changed since pushes and pulls no more.
TEST_F(ImageBlobSyncTest, ALanExchangeCarriesAPictureToTheOtherDevice) {
    const std::string bytes = "over the lan";
    const std::string theirs = "from the other device";
    runTask(a->store->putAsset(pictureRecord(bytes, "m1", ImageRole::Avatar), bytes));
    runTask(b->store->putAsset(pictureRecord(theirs, "m2", ImageRole::Card), theirs));
    // The server has to hold b's picture before the exchange, so that a finds something to pull.
    ASSERT_EQ(runTask(b->sync->push(b->address)), 1);
    auto unowned = [](auto* p) {
        return std::shared_ptr<std::remove_pointer_t<decltype(p)>>(p, [](auto*) {});
    };
    state::Container container(
        {graph::willowKeystoreOverride(unowned(&a->keystore)),
         imageStoreRegistryProvider.overrideWithValue(unowned(&a->registry)),
         bridge::nativeClientProvider.overrideWithValue(unowned(&m_native))});
    // The factory keeps referring to the container and is stored in that same container, as the
    // app's LAN mirror would find it.
    container.notifier(online::imageSideSyncFactoryProvider).set(imageSideSyncFactory(container));
    auto exchange = [&](online::LanTargetRecord previous, online::MirrorPullSummary pull) {
        const online::ImageSideSyncFactory make =
            container.read(online::imageSideSyncFactoryProvider);
        // `sides` takes a bare pointer, so this shared pointer must stay until the task has
        // finished.
        const std::shared_ptr<sync::PassSideSync> pictures = make(a->session);
        online::LanSideSyncs sides;
        sides.images = pictures.get();
        return runTask(
            online::mirrorBlobsAndSecrets(sides, a->address, std::move(previous), std::move(pull)));
    };

    // An empty previous record stands for a target with which nothing was exchanged before.
    const online::LanSideOutcome first = exchange({}, {});
    ASSERT_TRUE(first.fingerprint.has_value());
    // The count is 1 although a ends up with two pictures: it covers what a listed before the pull
    // brought in the second one.
    EXPECT_EQ(first.fingerprint->count, 1);
    EXPECT_TRUE(first.pulled);
    EXPECT_FALSE(runTask(a->store->pictureSyncState(imageHashKey(bytes))).hasLocalChanges);
    const auto fetched = runTask(a->store->load());
    ASSERT_EQ(fetched.size(), 2u);
    // Just a's picture is new to b; the other one is its own.
    EXPECT_EQ(runTask(b->sync->pull(b->address)), 1);
    const auto received = runTask(b->store->load());
    ASSERT_EQ(received.size(), 2u);
    for (const ImageAsset& record : received) {
        EXPECT_EQ(runTask(b->store->readBytes(record)), record.ownerId == "m1" ? bytes : theirs);
    }

    // What the pull brought changes what this device lists, so the next exchange pushes again;
    // the one after it finds nothing changed.
    online::LanTargetRecord previous;
    // Carries over what the first exchange left, so the next one can tell whether the local list
    // has changed.
    previous.fingerprint = first.fingerprint;
    previous.pulled = true;
    const online::LanSideOutcome second = exchange(previous, {});
    ASSERT_TRUE(second.fingerprint.has_value());
    // Now a lists its own picture and the fetched one.
    EXPECT_EQ(second.fingerprint->count, 2);
    previous.fingerprint = second.fingerprint;
    // Started after the second exchange, so the lines of its push are not mistaken for those of
    // the third.
    LogLines log;
    const online::LanSideOutcome again = exchange(previous, {});
    EXPECT_EQ(again.fingerprint, second.fingerprint);
    EXPECT_FALSE(log.has("push: accepted"));
    EXPECT_FALSE(log.has("pull: applied"));
}

}  // namespace
}  // namespace tambrel::images
