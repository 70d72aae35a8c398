#include "sharing/public_share_links.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/net/uri.h"
#include "core/preferences/preference_store.h"
#include "core/testing/fake_online_server.h"
#include "core/testing/fake_sharing_server.h"
#include "images/gif_writer.h"
#include "images/png_writer.h"
#include "keys/byte_text.h"
#include "sharing/friends_service.h"
#include "sharing/projection_publisher.h"
#include "sharing/projection_test_support.h"
#include "sharing/public_link_viewer_model.h"
#include "sharing/sharing_test_support.h"
#include "testing/fake_clock.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeSharingServer;
using tambrel::testing::runTask;

constexpr int64_t kDay = int64_t{24} * 3600 * 1'000'000;
const QString kPrefsPath = QStringLiteral("/support/preferences.json");

// ---- Formats -------------------------------------------------------------------------------

TEST(PublicShareFormatTest, ShareEndpointRule) {
    struct Case {
        const char* url;
        const char* endpoint;  // null: refused
    };
    const Case cases[] = {
        {"wss://sync.example.org/wtp", "https://sync.example.org/projection"},
        {"ws://localhost:3000/wtp", "http://localhost:3000/projection"},
        {"http://127.0.0.1:8080/x/y", "http://127.0.0.1:8080/projection"},
        {"https://share.example.org:444/", "https://share.example.org:444/projection"},
        {"http://example.org/wtp", nullptr},
        {"ws://10.0.0.5/wtp", nullptr},
        {"ftp://example.org/wtp", nullptr},
        {"wss://user:secret@sync.example.org/wtp", nullptr},
        {"wss://sync.example.org/wtp?token=1", nullptr},
        {"not a url", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.endpoint != nullptr) {
            EXPECT_EQ(shareEndpointFor(c.url), c.endpoint);
            continue;
        }
        try {
            (void)shareEndpointFor(c.url);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.reason(), QStringLiteral("Invalid argument(s): Public links need an "
                                                 "HTTPS share server."));
        }
    }
}

TEST(PublicShareFormatTest, SnapshotNamesAndJson) {
    for (const char* bad : {"", "   ", "\t\n"}) {
        EXPECT_THROW((void)PublicProfileSnapshot::build("member", bad, {}, {}, {}, {}),
                     ArgumentError);
    }
    EXPECT_THROW((void)PublicProfileSnapshot::build("group", "Ash", {}, {}, {}, {}),
                 ArgumentError);
    const PublicProfileSnapshot bare =
        PublicProfileSnapshot::build("system", "  Grove", {}, {}, {}, {});
    // 2026-01-02T03:04:05.006 UTC, then the same with 7 more microseconds.
    const int64_t at = int64_t{1'767'323'045'006} * 1000;
    EXPECT_EQ(bare.toJsonText(at),
              R"({"version":1,"kind":"system","name":"  Grove","expiresAt":"2026-01-02T03:04:05.006Z"})");
    const PublicProfileSnapshot full = PublicProfileSnapshot::build(
        "member", "Ash", "they/them", "hi", SharedImage{"cA==", "image/png"},
        SharedImage{"Yg==", "image/gif"});
    EXPECT_EQ(full.toJsonText(at + 7),
              R"({"version":1,"kind":"member","name":"Ash","pronouns":"they/them",)"
              R"("description":"hi","portrait":"cA==","portraitType":"image/png",)"
              R"("banner":"Yg==","bannerType":"image/gif","expiresAt":"2026-01-02T03:04:05.006007Z"})");
    EXPECT_EQ(parseIsoDateTimeMicros("2026-01-02T03:04:05.006007Z"), at + 7);
    EXPECT_EQ(parseIsoDateTimeMicros(isoLocalText(at + 7)), at + 7);
    EXPECT_EQ(parseIsoDateTimeMicros(isoLocalText(at)), at);
    for (const char* bad : {"2026-13-02T03:04:05Z", "2026-01-02 03:04:05", "yesterday", ""}) {
        EXPECT_EQ(parseIsoDateTimeMicros(bad), std::nullopt) << bad;
    }
}

TEST(PublicShareFormatTest, LinkTextOrderAndEncoding) {
    const base::Bytes key(32, 0xfb);
    const std::string link = publicLinkText("proj-1", key, "tok_en-1", "https://h.example/projection");
    const std::string keyText = keys::base64UrlEncode(key) + "%3D";
    EXPECT_EQ(link, std::string(kPublicLinkOrigin) + "/s/proj-1#k=" + keyText +
                        "&t=tok_en-1&e=https%3A%2F%2Fh.example%2Fprojection");
    EXPECT_EQ(keys::base64UrlEncode(key).size() + 1, 44u);
}

TEST(PublicShareFormatTest, SealedSnapshotOpensOnlyWithItsKey) {
    const base::Bytes key(32, 7);
    const base::Bytes sealed = sealSnapshot("{}", key, {});
    EXPECT_EQ(sealed.size(), 2u + 28u);
    const base::Bytes plain = openSealedSnapshot(sealed, key);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "{}");
    EXPECT_THROW((void)openSealedSnapshot(sealed, base::Bytes(32, 8)), FormatError);
    base::Bytes damaged = sealed;
    damaged.back() ^= 1;
    EXPECT_THROW((void)openSealedSnapshot(damaged, key), FormatError);
    EXPECT_THROW((void)openSealedSnapshot(sealed, base::Bytes(31, 7)), FormatError);
}

// ---- Pictures ------------------------------------------------------------------------------

std::string smallPng() {
    images::RgbaImage picture = images::RgbaImage::blank(64, 48);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = uint8_t(i * 7);
    return images::encodePng(picture);
}

TEST(PublicSharePictureTest, LimitsDecideBetweenKeepingAndReencoding) {
    const std::string png = smallPng();
    const std::string gif = images::encodeGif({images::RgbaImage::blank(40, 30)});
    struct Case {
        const char* name;
        std::string bytes;
        size_t size;           // padded with trailing zeros to this size
        const char* type;      // expected; null: none
        bool unchanged;
    };
    const std::vector<Case> cases = {
        {"png at the limit", png, 10'485'760, "image/png", true},
        {"png over the limit", png, 10'485'763, "image/jpeg", false},
        {"still gif over the limit", gif, 10'485'763, "image/jpeg", false},
        {"small gif", gif, 0, "image/gif", true},
        {"not a picture", std::string(100, 'x'), 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.bytes;
        if (c.size > bytes.size()) bytes.resize(c.size, '\0');
        const std::optional<SharedImage> image =
            runTask(prepareSharedImage(bytes, ShareImageRole::Portrait, std::nullopt, nullptr));
        if (c.type == nullptr) {
            EXPECT_EQ(image, std::nullopt);
            continue;
        }
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->type, c.type);
        EXPECT_LE(image->data.size(), kSnapshotPictureBase64Limit);
        if (c.unchanged) {
            EXPECT_EQ(image->data, keys::base64Encode(base::Bytes(bytes.begin(), bytes.end())));
        }
    }
}

TEST(PublicSharePictureTest, DownloadsOnlyWithoutStoredBytes) {
    tambrel::testing::FakeOnlineServer host;
    const std::string png = smallPng();
    host.setHttpHandler([&](const tambrel::testing::FakeHttpRequest& request) {
        if (request.target == "/a.png") return FakeHttpAnswer{200, {}, QByteArray::fromStdString(png)};
        return FakeHttpAnswer{404, {}, "gone"};
    });
    std::unique_ptr<HttpClient> http = buildHttpClient();
    const auto got = runTask(
        prepareSharedImage(std::nullopt, ShareImageRole::Banner, host.httpUrl("/a.png"), http.get()));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->type, "image/png");
    EXPECT_EQ(runTask(prepareSharedImage(std::nullopt, ShareImageRole::Banner,
                                         host.httpUrl("/missing.png"), http.get())),
              std::nullopt);
    const size_t before = host.httpRequests().size();
    EXPECT_TRUE(runTask(prepareSharedImage(png, ShareImageRole::Banner, host.httpUrl("/a.png"),
                                           http.get()))
                    .has_value());
    EXPECT_EQ(host.httpRequests().size(), before);
}

// ---- Against the fake sharing server and our LAN server ------------------------------------

// A link's parts, read back from its text.
PublicLinkArgs argsOf(const std::string& link) {
    const std::optional<Uri> uri = Uri::parse(link);
    EXPECT_TRUE(uri.has_value());
    PublicLinkArgs args;
    args.id = uri->path.substr(3);
    for (auto& [name, value] : parseQuery(uri->fragment.value_or(""))) args.parameters[name] = value;
    return args;
}

class PublicShareLinksTest : public testing::ProjectionServerTest {
protected:
    void SetUp() override {
        ProjectionServerTest::SetUp();
        prefs = runTask(PreferenceStore::open(kPrefsPath, &faults));
        FriendsService::Parts parts;
        parts.keystore = m_keystore;
        parts.store = std::make_shared<FriendsPrefsStore>(*prefs);
        parts.serverUrl = serverUrl();
        parts.clock = &clock;
        parts.openSession =
            [this](willow::WillowAddress address,
                   std::string) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            auto session = openSession();
            if (closeSessionEarly) runTask(session->close());
            (void)address;
            co_return session;
        };
        friends = std::make_unique<FriendsService>(std::move(parts));
    }
    void TearDown() override {
        friends.reset();
        if (prefs) (void)runTask(prefs->flush());
        ProjectionServerTest::TearDown();
    }

    // The session goes to our LAN server; grants and revokes to the fake beside it.
    [[nodiscard]] std::string serverUrl() const {
        return "ws://" + sharing.projectionBaseUrl().substr(7, sharing.projectionBaseUrl().size() -
                                                                   7 - 11) + "/wtp";
    }

    PublicShareLinks links() {
        PublicShareLinks::Parts parts;
        parts.preferences = prefs.get();
        parts.keystore = m_keystore;
        parts.clock = &clock;
        return PublicShareLinks(std::move(parts));
    }

    std::string create(int64_t lifetime = kDay, const std::string& name = "Ash") {
        PublicShareLinks l = links();
        return runTask(l.create(lifetime, m_address, serverUrl(),
                                PublicProfileSnapshot::build("member", name, "they/them", {}, {}, {}),
                                *friends));
    }

    // The entry at the grant's path as our server holds it; none when it has no payload.
    std::optional<base::Bytes> storedEntry(const std::vector<std::string>& path) {
        auto session = openSession();
        const willow::Signature64 minted = runTask(m_keystore->sign(
            m_address, willow::minting_message(willow::McAccessMode::Read, m_address.subspaceId)));
        const willow::MessageSigner signer =
            [&minted](base::ByteView) -> base::Result<willow::Signature64> { return minted; };
        base::Bytes readCap = willow::mintCapability(m_address, willow::McAccessMode::Read, signer)
                                  .value()
                                  .encode()
                                  .value();
        auto request = sync::wtp::WtpGetRequest::create(m_address.namespaceId, m_address.subspaceId,
                                                        willow::WillowPath::create(path).value(),
                                                        std::move(readCap));
        std::optional<base::Bytes> out;
        try {
            out = runTask(
                sync::fetchPayloadVerified(session, request, {}, {uint64_t{16} * 1024 * 1024}));
        } catch (const std::exception&) {
        }
        runTask(session->close());
        if (out && out->empty()) return std::nullopt;
        return out;
    }

    [[nodiscard]] std::string storedText() const {
        return prefs->getString(std::string(kPublicShareRecordsKey)).value_or("");
    }

    tambrel::testing::FakeClock clock{1'767'323'045'006};
    FakeSharingServer sharing;
    tambrel::testing::MemoryFileSystem memory;
    tambrel::testing::FaultInjectionFileSystem faults{memory};
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<FriendsService> friends;
    bool closeSessionEarly = false;
};

TEST_F(PublicShareLinksTest, CreatedLinkOpensInTheViewerAndKeepsItsKeyToItself) {
    const std::string link = create(kDay);
    const PublicLinkArgs args = argsOf(link);
    const PublicLinkTarget target = checkPublicLink(args);
    ASSERT_EQ(sharing.grants().size(), 1u);
    const FakeSharingServer::Grant& grant = sharing.grants().front();
    EXPECT_EQ(grant.projectionId, args.id);
    EXPECT_EQ(grant.systemId, "public-share");
    EXPECT_EQ(grant.expiresAtMs, clock.nowMs() + kDay / 1000);
    EXPECT_EQ(target.endpoint, sharing.projectionBaseUrl());

    // The record names the link but holds neither its key nor its token.
    const std::vector<PublicShareRecord> records = links().load();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, grant.projectionId);
    EXPECT_EQ(records[0].owner, m_address.key());
    EXPECT_EQ(records[0].name, "Ash");
    EXPECT_EQ(records[0].expiresAtMicros, clock.nowMicros() + kDay);
    const std::string keyText = args.parameters.at("k");
    const std::string bareKey = keyText.substr(0, 43);
    EXPECT_EQ(storedText().find(bareKey), std::string::npos);
    EXPECT_EQ(storedText().find(target.token), std::string::npos);
    const std::string fileText = [&] {
        const auto bytes = memory.read_file(kPrefsPath.toStdString());
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
    }();
    EXPECT_EQ(fileText.find(bareKey), std::string::npos);
    for (const auto& request : sharing.requests()) {
        EXPECT_EQ(request.body.toStdString().find(bareKey), std::string::npos);
        EXPECT_EQ(request.body.toStdString().find(keys::base64Encode(target.key).substr(0, 40)),
                  std::string::npos);
    }

    // The reader fetches the stored entry through the fake and opens it with the link alone.
    const std::optional<base::Bytes> entry = storedEntry(grant.pathComponents);
    ASSERT_TRUE(entry.has_value());
    sharing.serveProjection(grant.projectionId, QByteArray(reinterpret_cast<const char*>(entry->data()),
                                                          qsizetype(entry->size())));
    std::unique_ptr<HttpClient> http = buildHttpClient();
    const Json snapshot = runTask(fetchPublicSnapshot(target, *http, clock));
    EXPECT_EQ(snapshot.at("name"), "Ash");
    EXPECT_EQ(snapshot.at("pronouns"), "they/them");
    EXPECT_EQ(snapshot.at("kind"), "member");
    EXPECT_FALSE(snapshot.contains("description"));
}

TEST_F(PublicShareLinksTest, LifetimeMustBeWithinThirtyDaysOnAnOwnedSystem) {
    struct Case {
        const char* name;
        int64_t lifetime;
        bool accepted;
    };
    const Case cases[] = {
        {"30 days", 30 * kDay, true},        {"1 microsecond", 1, true},
        {"30 days and 1 microsecond", 30 * kDay + 1, false},
        {"zero", 0, false},                  {"negative", -kDay, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t grants = sharing.grants().size();
        try {
            (void)create(c.lifetime);
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(sharing.grants().size(), grants + 1);
        } catch (const ArgumentError& e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(e.reason(), QStringLiteral("Invalid argument(s): An owned system and an "
                                                 "expiry within 30 days are required."));
            EXPECT_EQ(sharing.grants().size(), grants);
        }
    }
    willow::WillowAddress communal = m_address;
    communal.namespaceId[31] &= 0xfe;
    PublicShareLinks l = links();
    EXPECT_THROW((void)runTask(l.create(kDay, communal, serverUrl(),
                                        PublicProfileSnapshot::build("system", "G", {}, {}, {}, {}),
                                        *friends)),
                 ArgumentError);
}

TEST_F(PublicShareLinksTest, FailuresAfterTheUploadLeaveNothingBehind) {
    // A refused upload: no grant, no record.
    closeSessionEarly = true;
    try {
        (void)create();
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Bad state: The encrypted item could not be "
                                             "uploaded. No link was created."));
    }
    closeSessionEarly = false;
    EXPECT_TRUE(sharing.grants().empty());

    // A refused grant: the uploaded entry is emptied again, no record.
    sharing.queueAnswer(FakeHttpAnswer{503, {}, "{}"});
    try {
        (void)create();
        ADD_FAILURE();
    } catch (const ProjectionPublisherException& e) {
        EXPECT_EQ(e.message(),
                  "The sharing server didn't accept the request (503). Try again in a moment.");
    }
    EXPECT_TRUE(links().load().empty());

    // A record that cannot be saved: the new projection is revoked again.
    faults.fail_nth_write(1, /*sticky=*/true);
    try {
        (void)create();
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("Bad state: Could not save the public link."));
    }
    faults.fail_nth_write(0);
    ASSERT_EQ(sharing.grants().size(), 1u);
    EXPECT_TRUE(sharing.grants().back().revoked);
    EXPECT_EQ(storedText(), "");
}

TEST_F(PublicShareLinksTest, RefusedGrantEmptiesTheUploadedEntry) {
    // Record the path the put used through the grant that follows a good upload, then refuse
    // the grant of a second link at the same name: the snapshot must not stay readable.
    std::vector<std::string> path;
    keys::RandomSource fixed = [](std::span<uint8_t> out) {
        for (auto& b : out) b = 0x42;
    };
    PublicShareLinks::Parts parts;
    parts.preferences = prefs.get();
    parts.keystore = m_keystore;
    parts.clock = &clock;
    parts.random = fixed;
    const auto snapshot = PublicProfileSnapshot::build("member", "Ash", {}, {}, {}, {});
    {
        PublicShareLinks l(parts);
        (void)runTask(l.create(kDay, m_address, serverUrl(), snapshot, *friends));
        path = sharing.grants().back().pathComponents;
    }
    ASSERT_TRUE(storedEntry(path).has_value());
    clock.advance(1);
    sharing.queueAnswer(FakeHttpAnswer{500, {}, "{}"});
    PublicShareLinks l(parts);
    EXPECT_THROW((void)runTask(l.create(kDay, m_address, serverUrl(), snapshot, *friends)),
                 ProjectionPublisherException);
    EXPECT_EQ(storedEntry(path), std::nullopt);
}

TEST_F(PublicShareLinksTest, UnreadableRecordsAreLeftOutAndKept) {
    const std::string odd = R"({"id":"x","owner":5})";
    ASSERT_TRUE(runTask(prefs->setString(std::string(kPublicShareRecordsKey), "[" + odd + "]")));
    EXPECT_TRUE(links().load().empty());
    (void)create();
    (void)create(kDay, "Birch");
    std::vector<PublicShareRecord> records = links().load();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(storedText().find(odd), std::string::npos);

    // Revoking removes every record with the id (a copy included) and keeps the order.
    records.insert(records.begin(), records[1]);
    runTask(links().save(records));
    ASSERT_EQ(links().load().size(), 3u);
    PublicShareLinks l = links();
    runTask(l.revoke(records[0]));
    records = links().load();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Ash");
    EXPECT_NE(storedText().find(odd), std::string::npos);
    EXPECT_TRUE(sharing.grant(sharing.grants()[1].projectionId)->revoked);

    // A server that forgot the link makes the revoke fail; the record stays.
    try {
        runTask(l.revoke(PublicShareRecord{"proj-unknown", m_address.key(),
                                           sharing.projectionBaseUrl(), "Gone", 0}));
        ADD_FAILURE();
    } catch (const ProjectionPublisherException& e) {
        EXPECT_EQ(e.message(),
                  "The sharing server didn't confirm the revoke (404). Try again in a moment.");
    }
    EXPECT_EQ(links().load().size(), 1u);
}

TEST_F(PublicShareLinksTest, AListThatIsNoArrayFailsAndIsNeverWrittenOver) {
    ASSERT_TRUE(runTask(prefs->setString(std::string(kPublicShareRecordsKey), R"({"a":1})")));
    EXPECT_THROW((void)links().load(), StateError);
    EXPECT_THROW((void)create(), StateError);
    ASSERT_EQ(sharing.grants().size(), 1u);
    EXPECT_TRUE(sharing.grants().front().revoked);
    EXPECT_EQ(storedText(), R"({"a":1})");
}

TEST_F(PublicShareLinksTest, OverlappingRevokesLoseNoRemoval) {
    (void)create(kDay, "A");
    (void)create(kDay, "B");
    const std::vector<PublicShareRecord> records = links().load();
    ASSERT_EQ(records.size(), 2u);
    PublicShareLinks first = links();
    PublicShareLinks second = links();
    auto a = first.revoke(records[0]);
    auto b = second.revoke(records[1]);
    runTask(std::move(a));
    runTask(std::move(b));
    EXPECT_TRUE(links().load().empty());
}

}  // namespace
}  // namespace tambrel::sharing
